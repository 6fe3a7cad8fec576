// BINARY values: order against key-code order, key codes, indexing by the full 64-bit
// number, iteration, the range slice and the slicing operator, rendering, the accessor,
// the factory entry and the typed pop.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "domains/binary.h"
#include "domains/creators.h"
#include "domains/integers.h"
#include "support/allocator_scope.h"
#include "support/recording_allocator.h"
#include "support/selector_domain.h"
#include "support/text_values.h"

namespace {

using namespace text_values;
using BinaryTest = TextValueTest;
using Bytes = tarvo::basic_string<unsigned char>;

// The vector dies when the function returns, so the string must hold its own copy of the bytes.
Bytes bytes(std::vector<uint8_t> b) {
  return Bytes(b.data(), tarvo::int_e<unsigned int>(static_cast<unsigned int>(b.size())), tarvo::allocator());
}
RTElement B(std::vector<uint8_t> b) { return Create::NewBinary(bytes(std::move(b))); }
RTElement I(int64_t i) { return Create::NewInteger(static_cast<long long>(i)); }
// Each byte is its position plus ten, so a wrong byte in a result shows which position was read.
const std::vector<uint8_t> kFive = {10, 11, 12, 13, 14};

TEST_F(BinaryTest, OrderIsUnsignedBytesThenLength) {
  // The first differing byte decides and length does not: 2 against 1 at position 0 puts the
  // longer string first. Length counts only when one string is a prefix of the other.
  EXPECT_FALSE(B({0x02}) < B({0x01, 0x00}));  // 0x02 after 0x0100
  EXPECT_TRUE(B({0x01, 0x00}) < B({0x02}));
  EXPECT_TRUE(B({0x01}) < B({0x01, 0x00}));
  // Compared as signed bytes, 0x80 would be -128 and come before 0x7F.
  EXPECT_TRUE(B({0x7F}) < B({0x80}));  // unsigned
  EXPECT_TRUE(B({}) < B({0x00}));
  EXPECT_TRUE(B({}) == B({}));
  // The same bytes in different buffers and at different starts.
  const Bytes wide = bytes({9, 1, 2, 3, 9});
  const RTElement window = Create::NewBinary(wide.substring(tarvo::int_e<unsigned int>(1u), tarvo::int_e<unsigned int>(3u), false));
  EXPECT_TRUE(window == B({1, 2, 3}));
  EXPECT_FALSE(window < B({1, 2, 3}));
  // Key codes order the same way here (unsigned, a proper prefix first).
  EXPECT_TRUE(keyBytes(B({0x01, 0x00})) < keyBytes(B({0x02})));
  EXPECT_TRUE(keyBytes(B({0x7F})) < keyBytes(B({0x80})));
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(BinaryTest, KeyCodesAreNumberAndBytesInOneAllocation) {
  EXPECT_EQ(keyBytes(B({})), (std::vector<uint8_t>{0x0D, 0x00}));
  EXPECT_EQ(keyBytes(B({0x01, 0xAB})), (std::vector<uint8_t>{0x0D, 0x00, 0x01, 0xAB}));
  // Made before the recorder is installed, so its own allocations are not among the requests
  // counted below.
  const RTElement big = B(std::vector<uint8_t>(500, 7));
  RecordingAllocator* recording = new RecordingAllocator();
  tarvo::allocator keep(recording);
  {
    AllocatorScope scope(recording);
    const TidbitVector code = D_Binary::instance().getKeyCode(big);
    // The length is in units of two bits, four to a byte: 2 leading bytes and 500 of content make
    // 502 bytes, or 2008 units.
    EXPECT_EQ(code.length(), 4u * 502u);
  }
  // One request means the buffer is sized in full beforehand and never grown.
  EXPECT_EQ(recording->m_requests.size(), 1u);
  // A refused allocation: its note whatever error is pending, and the empty key code.
  recording->m_refuse = true;
  {
    AllocatorScope scope(recording);
    FlagStack::FlagStackGuard guard;
    EXPECT_FALSE(D_Binary::instance().getKeyCode(big).hasBuffer());
  }
  EXPECT_NE(logText().find("binary:178 note: Allocation failed when generating string hash-code\n"), std::string::npos)
      << logText();
}

TEST_F(BinaryTest, IndexingUsesTheFull64BitIndex) {
  const RTElement five = B(kFive);
  EXPECT_EQ(index(five, I(0)).getInteger(), 10);
  EXPECT_EQ(index(five, I(4)).getInteger(), 14);
  // Cut to 32 bits, 4294967296 and INT64_MIN would both become 0 and give 10, and 4294967297 would
  // become 1 and give 11. All must give nil, without an error.
  for (int64_t outside : {int64_t(-1), int64_t(5), int64_t(4294967296), int64_t(4294967297), INT64_MIN})
    EXPECT_TRUE(index(five, I(outside)).isNil()) << outside;
  // A byte reads as 0 to 255, never as a negative number.
  EXPECT_EQ(index(B({0xFF}), I(0)).getInteger(), 255);
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(BinaryTest, IterationBothWaysAndFromAStart) {
  const RTElement five = B(kFive);
  EXPECT_EQ(walk(five, false), (Walk{{0, "10"}, {1, "11"}, {2, "12"}, {3, "13"}, {4, "14"}}));
  EXPECT_EQ(walk(five, true), (Walk{{4, "14"}, {3, "13"}, {2, "12"}, {1, "11"}, {0, "10"}}));
  const RTElement three = I(3), five_ = I(5), minus = I(-1), far = I(4294967296);
  EXPECT_EQ(walk(five, false, &three), (Walk{{3, "13"}, {4, "14"}}));
  EXPECT_EQ(walk(five, true, &three), (Walk{{3, "13"}, {2, "12"}, {1, "11"}, {0, "10"}}));
  // Position 5 is one past the last byte. A backward walk from there is empty; it is not pulled
  // back to position 4.
  EXPECT_EQ(walk(five, true, &five_), Walk{});
  EXPECT_EQ(walk(five, false, &minus), Walk{});
  EXPECT_EQ(walk(five, false, &far), Walk{});  // not byte 0
  EXPECT_EQ(walk(B({}), false), Walk{});
  EXPECT_EQ(walk(B({}), true), Walk{});
  EXPECT_FALSE(failed()) << logText();
  // A finished cursor refuses to move and to be read.
  CallContext call(context, five);
  // A start outside the value still gives a cursor, but one that is finished from the outset,
  // which the checks below need.
  void* it = D_Binary::instance().IBegin(call, false, true, five_);
  ASSERT_NE(it, nullptr);
  EXPECT_FALSE(D_Binary::instance().IMore(call, five, it));
  D_Binary::instance().INext(call, five, it);
  EXPECT_EQ(failure(), "EVAL_ERROR: Cannot move finished iterator\n");
  // The refused read returns integer 0, so a caller can tell it from a real zero byte only by the
  // error.
  EXPECT_EQ(D_Binary::instance().IProduct(call, five, it).getInteger(), 0);
  EXPECT_EQ(failure(), "EVAL_ERROR: Cannot read finished iterator\n");
  // A cursor has to be given back by hand, finished or not.
  D_Binary::instance().IDestroy(call, it);
}

TEST_F(BinaryTest, RangeSlicesShareTheBufferAndStopAtTheEnd) {
  const Bytes source = bytes(kFive);
  const RTElement five = Create::NewBinary(source);
  // The count may run past the end: from 2 with 100 asked for, the three bytes left are returned
  // and no error is raised.
  const RTElement tail = D_Binary::slice(five, tarvo::int_e<unsigned int>(2u), tarvo::int_e<unsigned int>(100u));
  EXPECT_TRUE(tail == B({12, 13, 14}));
  EXPECT_EQ(tail.getBinary().raw_data(), source.raw_data() + 2);
  EXPECT_FALSE(failed()) << logText();
  // A start at or past the end fails with the byte string's boundary error: the empty value.
  for (unsigned from : {5u, 6u}) {
    // A start equal to the length, 5, is refused just as 6 is, even though no bytes are asked for.
    const RTElement r = D_Binary::slice(five, tarvo::int_e<unsigned int>(from), tarvo::int_e<unsigned int>(0u));
    // The failed slice is still an empty value of domain 13, whereas an operand that is not binary
    // gives nil below.
    EXPECT_EQ(r.domainID(), 13);
    EXPECT_EQ(D_Binary::length(r).v(), 0u);
    EXPECT_NE(failure().find("Invalid substring"), std::string::npos);
  }
  // In an empty value, position 0 is already at the end, so no start is valid.
  D_Binary::slice(B({}), tarvo::int_e<unsigned int>(0u), tarvo::int_e<unsigned int>(0u));
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
  clearErrorState();
  EXPECT_TRUE(D_Binary::slice(I(1), tarvo::int_e<unsigned int>(0u), tarvo::int_e<unsigned int>(1u)).isNil());
  EXPECT_EQ(failure(), "EVAL_ERROR: Not a binary object\n");
}

TEST_F(BinaryTest, IterableSlices) {
  using Pairs = D_TestPairs::Pairs;
  // Builds a selector with keys 0, 1, 2 and so on, whose values are the positions to pick.
  auto array = [](std::vector<int64_t> positions) {
    Pairs pairs;
    for (size_t i = 0; i < positions.size(); ++i) pairs.emplace_back(I(int64_t(i)), I(positions[i]));
    return pairs;
  };
  struct Case {
    Pairs pairs;
    bool soft;
    std::vector<uint8_t> result;
    // Matched as a part of the log, not as the whole of it; result is not looked at when this is
    // set.
    const char* error;  // null: the result
  };
  const char* kContinuity =
      "Slices for binary must be continuously indexed by an integer value starting with zero, but got index ";
  // Strict mode refuses the first position outside the value. Soft mode ends the result there, so
  // 0, 1, 9 gives 10 and 11, but a valid position after the outside one, as in 0, 9, 1, is an
  // error again. Keys must run from 0, the previous one counting as -1 at the start, and are
  // compared in full: 4294967296 does not pass for 0. In soft mode key -1 is passed over when its
  // position 7 is outside, and refused when its position 0 is inside.
  const std::vector<Case> cases = {
      {array({4, 0}), false, {14, 10}, nullptr},
      {array({0, 1, 9}), false, {}, "Invalid slice (binary finished)"},
      {array({0, 1, 9}), true, {10, 11}, nullptr},
      {array({0, 9, 1}), true, {}, "Invalid slice (binary finished)"},
      {array({4294967296}), true, {}, nullptr},  // position 2^32 is outside, not byte 0
      {array({4294967296}), false, {}, "Invalid slice (binary finished)"},
      {Pairs{{I(1), I(0)}}, false, {}, "1 following previous index -1"},
      {Pairs{{I(4294967296), I(0)}}, false, {}, "4294967296 following previous index -1"},
      {Pairs{{I(-1), I(0)}}, true, {}, "Invalid binary slice"},
      {Pairs{{I(-1), I(7)}, {I(0), I(2)}}, true, {12}, nullptr},
      {Pairs{{I(-1), I(7)}}, false, {}, "Invalid binary slice"},
      {Pairs{{I(0), B({1})}}, false, {}, "Binary slices must have integer values, but found BINARY at index 0"},
      {Pairs{{B({1}), I(0)}}, false, {}, "Binary slices must have integer indices, but found BINARY"},
  };
  const RTElement five = B(kFive);
  for (const Case& c : cases) {
    const RTElement r = slice(five, D_TestPairs::make(c.pairs), c.soft);
    if (c.error == nullptr) {
      EXPECT_FALSE(failed()) << logText();
      EXPECT_TRUE(r == B(c.result)) << plain(r);
    } else {
      EXPECT_TRUE(r.isNil());
      const std::string log = failure();
      EXPECT_NE(log.find(c.error), std::string::npos) << log;
      // The rows on key order hold only the numbers at the end of the message; its common opening
      // is checked here.
      if (std::string(c.error).find("following") != std::string::npos) {
        EXPECT_NE(log.find(kContinuity), std::string::npos) << log;
      }
    }
  }
  // A BINARY selector picks the bytes at the positions its bytes name; keys 0, 1, 2, ...
  EXPECT_TRUE(slice(five, B({4, 4, 0}), false) == B({14, 14, 10}));
  // The result is dropped, as only the message matters: an integer cannot be iterated and so
  // cannot select.
  slice(five, I(2), false);
  EXPECT_EQ(failure(),
            "EVAL_ERROR: Domain INTEGER used as a slice (right) side of the slicing operator, is not iterable\n");
}

TEST_F(BinaryTest, RenderingIsUpperCaseHex) {
  // Each byte takes two digits, so 1 is written 01; 171 is AB.
  EXPECT_EQ(plain(B({1, 171})), "0x01AB");
  EXPECT_EQ(plain(B({})), "0x");
  EXPECT_EQ(quoted(B({0xFF, 0x00})), "0xFF00");
}

TEST_F(BinaryTest, CreationConcatenationAccessorAndPop) {
  const Bytes source = bytes({1, 2, 3});
  const RTElement v = Create::NewBinary(source);
  EXPECT_EQ(v.getBinary().raw_data(), source.raw_data());  // shared
  const unsigned char raw[] = {4, 5};
  const RTElement copied = D_Binary::create(raw, tarvo::int_e<unsigned int>(2u));
  // Creation from a raw pointer copies the bytes, unlike creation from a byte string above, which
  // shares the buffer.
  EXPECT_NE(copied.getBinary().raw_data(), raw);
  // A null pointer is accepted when the length is zero.
  EXPECT_TRUE(D_Binary::create(nullptr, tarvo::int_e<unsigned int>(0u)) == B({}));
  EXPECT_TRUE(D_Binary::Concat(v, copied) == B({1, 2, 3, 4, 5}));
  EXPECT_EQ(D_Binary::length(v).v(), 3u);
  EXPECT_FALSE(failed()) << logText();

  EXPECT_TRUE(RTElement().getBinary().isEmpty());
  EXPECT_EQ(failure(), "EVAL_ERROR: getBinary() - requires a binary domain, but have NIL instead (%%NIL)\n");
  EXPECT_EQ(D_Binary::length(I(1)).v(), 0u);
  EXPECT_EQ(failure(), "EVAL_ERROR: Not a binary object\n");
  EXPECT_TRUE(D_Binary::instance().c_bin(I(1)).isEmpty());
  EXPECT_EQ(failure(), "EVAL_ERROR: Not a binary object\n");

  CallContext call(context, RTElement());
  call.pushArgument(v);
  call.pushArgument(I(2));
  // Arguments come out in the order they were pushed, and the popped string still points into the
  // buffer of source.
  EXPECT_EQ(call.popBinaryArgument().raw_data(), source.raw_data());
  EXPECT_TRUE(call.popBinaryArgument().isEmpty());
  EXPECT_EQ(failure(), "<NO LOCATION> EVAL_ERROR: Parameter domain mismatch, expected BINARY but found INTEGER\n");

  ErrorStack::instance().signalError<CAssertFailed>("test", 1, "pending");
  FlagStack::FlagStackGuard scope;
  // With an error already pending, creation gives nil, not an empty binary, and leaves a note of
  // where it stopped.
  EXPECT_TRUE(Create::NewBinary(source).isNil());
  EXPECT_NE(logText().find("creators:78 note: Error barrier was hit\n"), std::string::npos) << logText();
}

}  // namespace

namespace {

using namespace text_values;
using BinarySequenceTest = TextValueTest;

TEST_F(BinarySequenceTest, StepOneSequencesAreViewsCutAtTheEnd) {
  const Bytes source = bytes({10, 11, 12, 13, 14});
  const RTElement five = Create::NewBinary(source);
  struct Case {
    // Both ends are positions and both are included, so 1 to 3 is three bytes.
    long from, to;
    bool soft;
    std::vector<uint8_t> result;
    bool refused;
  };
  // Soft mode cuts 3..10 down to 3..4 and turns 7..9, wholly outside, into the empty value; strict
  // mode refuses both. A negative start is refused in either mode, and a descending range such as
  // 3..1 is empty in either. The last case has 2^32 + 1 positions: narrowed to 32 bits before
  // clipping, that count would be 1 and the result just 11.
  for (const Case& c : {Case{1, 3, false, {11, 12, 13}, false}, Case{3, 10, true, {13, 14}, false},
                        Case{3, 10, false, {}, true}, Case{7, 9, true, {}, false}, Case{7, 9, false, {}, true},
                        Case{-1, 2, true, {}, true}, Case{-1, 2, false, {}, true}, Case{3, 1, true, {}, false},
                        Case{3, 1, false, {}, false},
                        // A far last is clipped before the count is narrowed.
                        Case{1, INT64_MAX, true, {11, 12, 13, 14}, false}, Case{1, 4294967296 + 1, true, {11, 12, 13, 14}, false}}) {
    const RTElement r = slice(five, Create::NewIntSequence(c.from, c.to, 1), c.soft);
    if (c.refused) {
      EXPECT_TRUE(r.isNil());
      EXPECT_EQ(failure(), "EVAL_ERROR: Invalid int-sequence slice over binary\n") << c.from << ".." << c.to;
    } else {
      EXPECT_FALSE(failed()) << logText();
      EXPECT_TRUE(r == B(c.result)) << c.from << ".." << c.to << " " << plain(r);
    }
  }
  // The range shares the buffer.
  EXPECT_EQ(slice(five, Create::NewIntSequence(1, 3, 1), false).getBinary().raw_data(), source.raw_data() + 1);
  // With step 2 the chosen bytes are not adjacent, so the result cannot be a view of one stretch
  // of the buffer as above.
  EXPECT_TRUE(slice(five, Create::NewIntSequence(0, 4, 2), false) == B({10, 12, 14}));
}

}  // namespace
