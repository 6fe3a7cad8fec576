// INTEGER_SEQUENCE values: iteration to the edges of the 64-bit range, its refusals,
// comparison, rendering and the stream form in every configuration.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "domains/creators.h"
#include "domains/hash_code.h"
#include "domains/integer_sequence.h"
#include "eval/call_context.h"
#include "eval/data_element_stream.h"
#include "eval/packet.h"
#include "support/hash_test_support.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;

constexpr long kMax = std::numeric_limits<long>::max();
constexpr long kMin = std::numeric_limits<long>::min();

// A null raw_data() is replaced by "", because a std::string must not be built from a null
// pointer. The copy goes by length, so embedded zero bytes would survive.
std::string text(const tarvo::basic_string<char>& s) { return std::string(s.raw_data() ? s.raw_data() : "", s.length().v()); }

class SequenceTest : public ErrorStateTest {
 protected:
  // Declared before context, since members are initialised in declaration order and the
  // initialiser of context uses packet.
  Packet packet;
  EvalContext context{packet, true};

  // The (key, value) pairs an iteration yields, at most limit of them.
  std::vector<std::pair<long, long>> iterate(const RTElement& sequence, size_t limit = 100) {
    CallContext call(context, sequence);
    Domain& domain = *sequence.getDomain();
    // The two flags are reverse and fromKey, in that order. With both false the begin key is just
    // a placeholder, here an empty RTElement.
    void* it = domain.IBegin(call, false, false, RTElement());
    std::vector<std::pair<long, long>> pairs;
    // The limit keeps a progression that fails to end from hanging the test: at 100 pairs the loop
    // stops and the comparison with the expected list fails instead.
    while (domain.IMore(call, sequence, it) && pairs.size() < limit) {
      // Key and value both belong to the current position, so they are read before INext moves on.
      pairs.emplace_back(domain.IReducer(call, sequence, it).getInteger(), domain.IProduct(call, sequence, it).getInteger());
      domain.INext(call, sequence, it);
    }
    // The iterator is released here whether the sequence ran out or the limit stopped the loop.
    domain.IDestroy(call, it);
    return pairs;
  }
};

TEST_F(SequenceTest, IterationYieldsKeysFromZeroAndTheProgression) {
  using Pairs = std::vector<std::pair<long, long>>;
  struct Case {
    long from, to, step;
    Pairs pairs;
  };
  // Larger than any 32-bit value, so a bound or a step cut down to 32 bits would give different
  // pairs.
  const long g = 5000000000L;
  // The end is inclusive but need not be hit: 1..9 step 3 gives 1, 4, 7 and stops because 10 is
  // past 9, while 1..10 step 3 still gives 10. A step pointing away from the end gives no pairs at
  // all. In the last case -1 + kMin is one below the 64-bit range, so a single pair is left.
  const std::vector<Case> cases = {
      {1, 3, 1, {{0, 1}, {1, 2}, {2, 3}}},
      {3, 1, -1, {{0, 3}, {1, 2}, {2, 1}}},
      {5, 5, 1, {{0, 5}}},
      {1, 10, 3, {{0, 1}, {1, 4}, {2, 7}, {3, 10}}},
      {1, 9, 3, {{0, 1}, {1, 4}, {2, 7}}},
      {10, 1, -3, {{0, 10}, {1, 7}, {2, 4}, {3, 1}}},
      {3, 1, 1, {}},
      {1, 3, -1, {}},
      {5, 4, 1, {}},
      {0, 10, -1, {}},
      {g, g + 2, 1, {{0, g}, {1, g + 1}, {2, g + 2}}},
      {0, 3000000000L, 1000000000L, {{0, 0}, {1, 1000000000L}, {2, 2000000000L}, {3, 3000000000L}}},
      // The next value would leave the 64-bit range: the iteration ends there.
      {kMax - 1, kMax, 2, {{0, kMax - 1}}},
      {kMax, kMax, 1, {{0, kMax}}},
      {kMax - 2, kMax, 1, {{0, kMax - 2}, {1, kMax - 1}, {2, kMax}}},
      {kMin + 1, kMin, -2, {{0, kMin + 1}}},
      {kMin, kMin, -1, {{0, kMin}}},
      {0, kMax, kMax, {{0, 0}, {1, kMax}}},
      {-1, kMin, kMin, {{0, -1}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(iterate(Create::NewIntSequence(c.from, c.to, c.step)), c.pairs)
        << "(" << c.from << ".." << c.to << " " << c.step << ")";
  }
  // Empty sequences and those ending at the edge of the range are normal results and must leave no
  // error behind.
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(SequenceTest, BeginPointReverseAndStepZeroAreRefused) {
  const RTElement sequence = Create::NewIntSequence(1, 3, 1);
  struct Case {
    RTElement value;
    bool reverse, fromKey;
    const char* message;
  };
  // The third entry sets both flags and expects the begin point message, which fixes the
  // precedence of the two refusals. Step 0 is refused for falling and rising bounds alike, so it
  // is not treated as an empty sequence.
  const Case cases[] = {
      {sequence, false, true, "Iterating over an integer sequence cannot have an explicit begin point (FROM... TO...)"},
      {sequence, true, false, "Reverse iteration over an integer sequence is not supported"},
      {sequence, true, true, "Iterating over an integer sequence cannot have an explicit begin point (FROM... TO...)"},
      {Create::NewIntSequence(5, 1, 0), false, false, "Iterating over an integer sequence with step 0 is refused"},
      {Create::NewIntSequence(1, 5, 0), false, false, "Iterating over an integer sequence with step 0 is refused"},
  };
  for (const Case& c : cases) {
    clearErrorState();
    CallContext call(context, c.value);
    void* it = nullptr;
    {
      // The guard covers just the refused call; its effects are looked at after the scope has
      // closed.
      FlagStack::FlagStackGuard scope;
      // A begin key of 1 is passed in every case, yet the step 0 cases expect their own message:
      // fromKey decides whether the key counts, not its presence.
      it = c.value.getDomain()->IBegin(call, c.reverse, c.fromKey, Create::NewInteger(1LL));
    }
    EXPECT_EQ(it, nullptr);
    EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
    EXPECT_EQ(logText(), std::string("EVAL_ERROR: ") + c.message + "\n");
    // IMore has to accept the null iterator of a refused IBegin and answer false, so that a loop
    // like the one in iterate() runs zero times.
    EXPECT_FALSE(c.value.getDomain()->IMore(call, c.value, it));
  }
}

TEST_F(SequenceTest, PendingAssertionsLeaveTheirBarrierNotes) {
  const RTElement sequence = Create::NewIntSequence(1, 3, 1);
  CallContext call(context, sequence);
  // Opened while no error is pending, because IReducer and IProduct below need a live iterator and
  // IBegin returns null once an error is pending.
  void* it = sequence.getDomain()->IBegin(call, false, false, RTElement());
  ASSERT_NE(it, nullptr);
  struct Case {
    std::function<void()> run;
    // Compared as literal text including the number after the colon, so a change to the position a
    // barrier reports must be repeated here.
    const char* note;
  };
  const Case cases[] = {
      {[&] { EXPECT_TRUE(Create::NewIntSequence(1, 2, 1).isNil()); }, "creators:33"},
      {[&] { EXPECT_TRUE(D_IntegerSequence::create(1, 2, 1).isNil()); }, "integer_sequence:89"},
      {[&] { EXPECT_EQ(sequence.getDomain()->IBegin(call, false, false, RTElement()), nullptr); },
       "integer_sequence:73"},
      {[&] { EXPECT_TRUE(sequence.getDomain()->IReducer(call, sequence, it).isNil()); }, "integer_sequence:38"},
      {[&] { EXPECT_TRUE(sequence.getDomain()->IProduct(call, sequence, it).isNil()); }, "integer_sequence:44"},
      {[&] { write<DataWriter>([&](DataWriter& s) { D_IntegerSequence::serialize(s, sequence); }); },
       "integer_sequence:77"},
  };
  for (const Case& c : cases) {
    clearErrorState();
    {
      FlagStack::FlagStackGuard scope;
      // The error is raised before the call under test, which therefore starts with it pending and
      // has to give up with NIL, a null iterator or, for serialize, just the note.
      ErrorStack::instance().signalError<CAssertFailed>("test", 1, "pending");
      c.run();
    }
    // A search rather than an exact match, so further log lines do not matter.
    EXPECT_TRUE(logHas(std::string(c.note) + " note: Error barrier was hit\n")) << logText();
  }
  // The last case leaves its error state behind; it is cleared so that IDestroy runs without it.
  clearErrorState();
  sequence.getDomain()->IDestroy(call, it);
}

TEST_F(SequenceTest, ComparisonRenderingAndCreation) {
  auto s = [](long from, long to, long step) { return Create::NewIntSequence(from, to, step); };
  EXPECT_FALSE(s(1, 3, 1) == s(1, 3, 2));
  EXPECT_TRUE(s(1, 3, 2) == s(1, 3, 2));
  EXPECT_TRUE(s(1, 3, 2) < s(1, 4, 1));  // to before step
  // Bounds compare as signed numbers: taken as unsigned, -1 would be the largest value and this
  // would fail. The next line asks the same of the step.
  EXPECT_TRUE(s(-1, 0, 1) < s(0, 0, 1));
  EXPECT_TRUE(s(0, 0, -1) < s(0, 0, 1));
  EXPECT_FALSE(s(1, 3, 2) < s(1, 3, 2));
  // The domain reports no ordering even though operator< gives a definite answer for two
  // sequences.
  EXPECT_FALSE(D_IntegerSequence::instance().supportsOrdering());
  EXPECT_EQ(text(s(-5, 5, 2).Visualize(false)), "(-5..5 2)");
  EXPECT_EQ(text(s(0, kMin, -1).Visualize(true)), "(0..-9223372036854775808 -1)");
  EXPECT_EQ(text(s(kMin, kMax, kMin).Visualize(false)),
            "(-9223372036854775808..9223372036854775807 -9223372036854775808)");
  // Started at 1 so that the zeros expected for from and step prove that Expose wrote them.
  long from = 1, to = 1, step = 1;
  D_IntegerSequence::Expose(s(0, 10, 0), from, to, step);
  EXPECT_EQ(from, 0);
  EXPECT_EQ(to, 10);
  EXPECT_EQ(step, 0);
  // An element built from the domain alone already holds a sequence, with all three numbers 0.
  const RTElement fresh(D_IntegerSequence::instance());
  EXPECT_EQ(text(fresh.Visualize(false)), "(0..0 0)");
  EXPECT_FALSE(failed()) << logText();
}

// ---- stream form ----------------------------------------------------------------------------

TEST_F(SequenceTest, StreamFormIsThreeFlatMembersAfterTheId) {
  // From and step are both 1 here, so swapping them would go unnoticed; the second value, with -1,
  // kMin and 0, has three different members and would show it.
  const RTElement v = Create::NewIntSequence(1, 10, 1);
  const Bytes data = writeTop<DataWriter>(v);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(hex(body(data)), "94 0B 8F 08 03 04 00 00 00 06 8F 05 08 01 00 05 01 01 01 05 0A 01 02 05 01");
  EXPECT_EQ(data, writeTop<CodeWriter>(v));
  // Negative members take the nine-byte form.
  EXPECT_EQ(hex(body(writeTop<DataWriter>(Create::NewIntSequence(-1, kMin, 0)))),
            "94 0B 8F 08 03 04 00 00 00 06 8F 05 08 01 00 05 F0 FF FF FF FF FF FF FF FF "
            "01 01 05 F0 00 00 00 00 00 00 00 80 01 02 05 00");
}

TEST_F(SequenceTest, DataAndCodeReadersGiveTheSequenceBackUnchecked) {
  // The second value has step 0, which IBegin refuses, and the third steps away from its end. Both
  // must survive the round trip, as reading does not judge whether a sequence can be iterated.
  for (const RTElement& v : {Create::NewIntSequence(1, 10, 1), Create::NewIntSequence(5, 1, 0),
                             Create::NewIntSequence(kMin, kMax, -7)}) {
    // Starts as an INTEGER, so the checks below also show that the reader replaces the element's
    // domain and not just its value.
    RTElement back = Create::NewInteger(3LL);
    readTop<DataReader>(writeTop<DataWriter>(v), back);
    ASSERT_FALSE(failed()) << logText();
    EXPECT_EQ(back.domainID(), 8);
    EXPECT_TRUE(back == v);
    RTElement code;
    readTop<CodeReader>(writeTop<CodeWriter>(v), code);
    ASSERT_FALSE(failed()) << logText();
    EXPECT_TRUE(code == v);
  }
}

TEST_F(SequenceTest, ExternalDataRefusesSequences) {
  const RTElement v = Create::NewIntSequence(1, 10, 1);
  writeTop<ExternalWriter>(v);
  EXPECT_TRUE(logHas("EVAL_ERROR: Serialization failure - blocked by filter with message: Domain INTEGER_SEQUENCE "
                     "is not allowed in externally streamed data\n"))
      << logText();
  clearErrorState();
  RTElement back = Create::NewInteger(42LL);
  // The bytes come from DataWriter because ExternalWriter refuses the value; this way the reader's
  // own filter is put to the test.
  readTop<ExternalReader>(writeTop<DataWriter>(v), back);
  EXPECT_TRUE(logHas("Domain INTEGER_SEQUENCE is not allowed in externally streamed data")) << logText();
  clearErrorState();
  // A refused read leaves the target as it was, with its 42.
  EXPECT_EQ(back.getInteger(), 42);
}

TEST_F(SequenceTest, ContentHashFeedsTheThreeNumbersAfterTheId) {
  // Id 8, then 1, 10, 1 as 8 bytes each, little-endian.
  uint8_t feed[4 + 24] = {8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 1};
  uint8_t expected[32];
  // Plain hash with no key and 32 bytes of output. The feed is 28 bytes long; the seven not listed
  // in the initialiser are zero and form the upper bytes of the step.
  crypto_generichash(expected, 32, feed, sizeof feed, nullptr, 0);
  const HashCode hash = Create::NewIntSequence(1, 10, 1).getHash(HashCode::Metadata(HashType::BL2B));
  EXPECT_EQ(std::memcmp(hash.data(), expected, 32), 0);
  EXPECT_FALSE(failed()) << logText();
}

// docs/sequence_hash_crypto_values.md shows what the engine writes and hashes.
TEST_F(SequenceTest, TheFormatPageShowsTheEnginesBytes) {
  std::string root = __FILE__;
  // Cuts at the last occurrence of the directory, so a checkout path that contains the same text
  // earlier still gives the right root.
  root = root.substr(0, root.rfind("test/domains/"));
  std::ifstream in(root + "docs/sequence_hash_crypto_values.md");
  ASSERT_TRUE(in.good());
  std::stringstream all;
  all << in.rdbuf();
  const std::string page = all.str();
  // The page's hex columns, comments left out.
  std::string compact;
  // Keeps just the words of exactly two hex digits, joined by single spaces, so line breaks and
  // side notes on the page do not split a byte run.
  std::istringstream words(page);
  for (std::string w; words >> w;)
    if (w.size() == 2 && std::isxdigit(static_cast<unsigned char>(w[0])) && std::isxdigit(static_cast<unsigned char>(w[1])))
      compact += w + " ";
  const RTElement sequence = Create::NewIntSequence(1, 10, 1);
  // The added space matches the one that follows each word in compact, the last one included.
  EXPECT_NE(compact.find(hex(body(writeTop<DataWriter>(sequence))) + " "), std::string::npos);
  const HashCode abc(HashCode("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                              HashCode::Metadata(HashType::S256), false));
  const RTElement code = Create::NewHashCode(abc);
  EXPECT_NE(compact.find(hex(body(writeTop<DataWriter>(code))) + " "), std::string::npos);
  for (const RTElement& v : {sequence, code})
    EXPECT_NE(page.find(hash_test::toHex(v.getHash(HashCode::Metadata(HashType::BL2B)).digest())), std::string::npos);
  EXPECT_FALSE(failed()) << logText();
}

}  // namespace
