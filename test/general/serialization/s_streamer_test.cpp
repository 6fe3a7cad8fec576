// The streamer front-end over the real cores: one description under all seven
// configurations, scalars, flat levels, the filter, exceptions, memory fields, GlobalID,
// the function-value rule, annotations, the version test and the hasher's nesting bound.
#include "general/serialization/s_streamer.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <deque>
#include <stdexcept>

#include "general/crypto_hash_stream.h"
#include "general/global_id.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;

const Keyword& K(kw::Entry e) { return kw::get(e); }

// Unkeyed 32-byte BLAKE2b straight from libsodium, which gives the tests an expected digest that
// does not pass through the hasher under test.
Bytes blake(const Bytes& m) {
  Bytes out(32);
  crypto_generichash(out.data(), 32, m.data(), m.size(), nullptr, 0);
  return out;
}
// Gives the low n bytes of v, lowest first. The cast to uint64_t sign-extends negative values, so
// le(-1, 4) is four FF bytes, and le(300, 4) is 2C 01 00 00.
template <typename T>
Bytes le(T v, size_t n = sizeof(T)) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(uint64_t(v) >> (8 * i));
  return b;
}
Bytes digestBytes(const HashCode& c) { return Bytes(c.digest().begin(), c.digest().end()); }

struct Inner {
  int a = 0;
  bool b = false;

  template <typename S>
  void doStream(S& s) const {
    describe(*this, s);
  }
  template <typename S>
  void doStream(S& s) {
    describe(*this, s);
  }
  // The one field list behind both doStream overloads. Changing the order here changes the stream
  // bytes and the digest together.
  template <typename Self, typename S>
  static void describe(Self& self, S& s) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(51);
    s.template process<int>(self.a, K(kw::Start), false);
    TARVO_BARRIER(53);
    s.template process<bool>(self.b, K(kw::IsLocal), false);
  }
};

// Every field kind the front-end carries itself.
struct Sample {
  bool flag = false;
  int i = 0;
  long l = 0;
  unsigned short us = 0;
  unsigned int ui = 0;
  tarvo::int_e<unsigned int> ue{0u};
  unsigned long ul = 0;  // no hashed record holds one: binary configurations only
  HashType ht = HashType::CNST;
  GlobalID id;
  std::array<unsigned char, 5> fixed{};
  std::array<unsigned char, 8> var{};
  // How many of the 8 bytes in var are in use. A reader sets it from the stored block, and bytes
  // past it are not part of the value.
  unsigned long varLength = 0;
  Inner nested;
  // Same type as nested but streamed with the flat flag, so one sample covers both a level of its
  // own and fields placed in the enclosing level.
  Inner flatNested;

  template <typename S>
  void doStream(S& s) const {
    describe(*this, s);
  }
  template <typename S>
  void doStream(S& s) {
    describe(*this, s);
  }
  template <typename Self, typename S>
  static void describe(Self& self, S& s) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(86);
    s.template process<bool>(self.flag, K(kw::Indicator), false);
    s.template process<int>(self.i, K(kw::Start), false);
    s.template process<long>(self.l, K(kw::Length), false);
    s.template process<unsigned short>(self.us, K(kw::Size), false);
    s.template process<unsigned int>(self.ui, K(kw::Day), false);
    s.template process<tarvo::int_e<unsigned int>>(self.ue, K(kw::Hour), false);
    // Decided at compile time, so the hasher never instantiates process for unsigned long. The
    // expected digest below therefore has no entry for ul.
    if constexpr (!S::kHashing) s.template process<unsigned long>(self.ul, K(kw::Minute), false);
    s.template process<HashType>(self.ht, K(kw::HashType), false);
    s.template process<GlobalID>(self.id, K(kw::SeriesID), false);
    s.processFixedSizeMemory(self.fixed.data(), self.fixed.size(), K(kw::Data));
    s.processVariableSizeMemory(self.var.data(), self.var.size(), self.varLength, K(kw::Contents));
    s.template process<Inner>(self.nested, K(kw::Sub), false);
    s.template process<Inner>(self.flatNested, K(kw::Root), true);
    TARVO_BARRIER(100);
  }
};

// Picks values that show truncation or lost signs: -1, a long outside 32 bits, the largest
// unsigned short, an unsigned int above the int range, and a 64-bit value with every bit set.
Sample makeSample() {
  Sample s;
  s.flag = true;
  s.i = -1;
  s.l = -5000000000L;
  s.us = 65535;
  s.ui = 300;
  s.ue = tarvo::int_e<unsigned int>(4000000000u);
  s.ul = 0xFFFFFFFFFFFFFFFFul;
  s.ht = HashType::BL2B;
  std::array<unsigned char, 32> idBytes{};
  // Bytes 1 to 32 are all different, so a shifted, reordered or shortened id cannot compare equal.
  for (int k = 0; k < 32; ++k) idBytes[k] = uint8_t(k + 1);
  s.id = GlobalID(idBytes);
  s.fixed = {1, 2, 3, 4, 5};
  // Three used bytes in a block of eight, so length and capacity cannot be mistaken for each
  // other.
  s.var = {9, 8, 7, 0, 0, 0, 0, 0};
  s.varLength = 3;
  s.nested = {7, true};
  s.flatNested = {-2, false};
  return s;
}

void expectSame(const Sample& a, const Sample& b) {
  EXPECT_EQ(a.flag, b.flag);
  EXPECT_EQ(a.i, b.i);
  EXPECT_EQ(a.l, b.l);
  EXPECT_EQ(a.us, b.us);
  EXPECT_EQ(a.ui, b.ui);
  EXPECT_EQ(a.ue.v(), b.ue.v());
  EXPECT_EQ(a.ul, b.ul);
  EXPECT_EQ(a.ht, b.ht);
  EXPECT_TRUE(a.id == b.id);
  EXPECT_EQ(a.fixed, b.fixed);
  EXPECT_EQ(a.varLength, b.varLength);
  // Compares just the used part of var; what lies past varLength is not streamed.
  EXPECT_TRUE(std::equal(a.var.begin(), a.var.begin() + a.varLength, b.var.begin()));
  EXPECT_EQ(a.nested.a, b.nested.a);
  EXPECT_EQ(a.nested.b, b.nested.b);
  EXPECT_EQ(a.flatNested.a, b.flatNested.a);
  EXPECT_EQ(a.flatNested.b, b.flatNested.b);
}

class StreamerTest : public ErrorStateTest {};

// Writes the sample with W and reads it into a fresh Sample with R. The ASSERT macros return from
// this helper alone, so after a fatal failure the calling test still goes on to its next line.
template <typename W, typename R>
void roundTrip() {
  const Sample original = makeSample();
  const Bytes bytes = writeTop<W>(original);
  ASSERT_FALSE(failed()) << logText();
  Sample copy;
  readTop<R>(bytes, copy);
  ASSERT_FALSE(failed()) << logText();
  expectSame(original, copy);
}

TEST_F(StreamerTest, OneDescriptionUnderAllSevenConfigurations) {
  roundTrip<DataWriter, DataReader>();
  roundTrip<ExternalWriter, ExternalReader>();
  roundTrip<CodeWriter, CodeReader>();
  // The three writers agree byte for byte.
  const Sample s = makeSample();
  const Bytes data = writeTop<DataWriter>(s);
  EXPECT_EQ(data, writeTop<ExternalWriter>(s));
  EXPECT_EQ(data, writeTop<CodeWriter>(s));

  // The hasher feeds raw little-endian values, blocks without lengths, the nested level's
  // digest, and the flat level's values in place.
  const Bytes nestedDigest = blake(cat({le(7, 4), le(1, 1)}));
  // Follows the order of Sample::describe without ul. The sizes are 1+4+8+2+4+4+1 for the scalars,
  // 32+5+3 for the id and the two blocks, 32 for the nested digest and 4+1 for the flat record,
  // 101 bytes in all. A new field in describe needs its bytes added at the same place here.
  const Bytes fed = cat({le(1, 1), le(-1, 4), le(-5000000000L, 8), le(65535, 2), le(300, 4), le(4000000000u, 4),
                         le(2, 1), Bytes(s.id.data(), s.id.data() + 32), {1, 2, 3, 4, 5}, {9, 8, 7}, nestedDigest,
                         le(-2, 4), le(0, 1)});
  const HashCode h = hashTop(s);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(digestBytes(h), blake(fed));
  EXPECT_EQ(h.getHashType(), HashType::BL2B);
}

TEST_F(StreamerTest, ScalarFieldsAndFlatLevels) {
  // int_e and unsigned int: one stream form, one hash.
  const Bytes a = write<DataWriter>([](DataWriter& s) { s.process(300u, K(kw::PtrID), false); });
  // The same 300 under the same keyword, this time wrapped in int_e. Comparing whole streams shows
  // that the wrapper leaves no trace, so a field can change between the two types without changing
  // stored data.
  const Bytes b = write<DataWriter>(
      [](DataWriter& s) { s.process(tarvo::int_e<unsigned int>(300u), K(kw::PtrID), false); });
  EXPECT_EQ(hex(body(a)), "C0 44 8F 05 91 2C");
  EXPECT_EQ(a, b);

  // -1 as int: a 64-bit varnum with all bits set; back as -1, refused as unsigned int.
  const Bytes minus = write<DataWriter>([](DataWriter& s) { s.process(-1, K(kw::Value), false); });
  // The int is widened to 64 bits before it is written, hence eight FF bytes for a 4-byte value.
  EXPECT_EQ(hex(body(minus)), "05 8F 05 F0 FF FF FF FF FF FF FF FF");
  int back = 0;
  read<DataReader>(minus, [&](DataReader& s) { s.process(back, K(kw::Value), false); });
  EXPECT_EQ(back, -1);
  // Read as unsigned, the stored bits stand for 2^64 - 1, far above what 32 bits hold, so the
  // reader reports overflow instead of cutting the value down.
  unsigned int wrong = 0;
  read<DataReader>(minus, [&](DataReader& s) { s.process(wrong, K(kw::Value), false); });
  EXPECT_TRUE(failed());
  EXPECT_TRUE(logHas("Integer overflow in stream")) << logText();
  clearErrorState();

  // A record streamed flat: the same bytes and digest as its members written in place.
  const Inner inner{5, true};
  const Bytes flat = write<DataWriter>([&](DataWriter& s) {
    PushGuard<DataWriter> top(s, K(kw::Top), false);
    s.process(inner, K(kw::Sub), true);
  });
  const Bytes direct = write<DataWriter>([&](DataWriter& s) {
    PushGuard<DataWriter> top(s, K(kw::Top), false);
    inner.doStream(s);
  });
  EXPECT_EQ(flat, direct);
  HasherCore c1(Version1::V, HashType::BL2B), c2(Version1::V, HashType::BL2B);
  {
    // The braces matter: the guard pops Top when it goes out of scope, and the digest is complete
    // only once that level is closed, before result() is called below.
    Hasher s(c1);
    PushGuard<Hasher> top(s, K(kw::Top), false);
    s.process(inner, K(kw::Sub), true);
  }
  {
    Hasher s(c2);
    PushGuard<Hasher> top(s, K(kw::Top), false);
    inner.doStream(s);
  }
  EXPECT_TRUE(c1.result() == c2.result());
}

// Refuses one type; every other type passes.
struct Refused {
  int x = 0;
  template <typename S>
  void doStream(S& s) const {
    s.template process<int>(x, K(kw::Value), false);
  }
  template <typename S>
  void doStream(S& s) {
    s.template process<int>(x, K(kw::Value), false);
  }
};
// Has an isAllowed overload for Refused alone. Inner has none and still streams, so a filter need
// only name the types it wants to judge. The returned text ends up in the error message.
struct RefusingFilter {
  static std::string isAllowed(const Refused&) { return "no refused records"; }
  static std::string isAllowedDomain(int) { return {}; }
};
using RefusingWriter = Streamer<Config<WriterCore, Version1, true, RefusingFilter>>;
using RefusingReader = Streamer<Config<ReaderCore, Version1, true, RefusingFilter>>;

TEST_F(StreamerTest, FilterRefusesDescribedValuesNotScalars) {
  const Bytes bytes = write<RefusingWriter>([](RefusingWriter& s) {
    PushGuard<RefusingWriter> top(s, K(kw::Top), false);
    s.process(1, K(kw::Start), false);  // scalars are never judged
    s.process(Inner{1, true}, K(kw::Sub), false);
    // The refusal leaves an error pending, which makes the next process call return early. That
    // call does not even put its keyword in the log, as the search for Length below checks.
    s.process(Refused{3}, K(kw::Data), false);
    s.process(2, K(kw::Length), false);  // nothing after the refusal is written
  });
  EXPECT_TRUE(failed());
  EXPECT_EQ(ErrorStack::instance().errorKind(), CError::EvalError);
  EXPECT_TRUE(logHas("EVAL_ERROR: Serialization failure - blocked by filter with message: no refused records"))
      << logText();
  EXPECT_EQ(logText().find("Length"), std::string::npos);
  clearErrorState();
  // The reader asks about the destination before anything is read into it.
  const Bytes valid = writeTop<DataWriter>(Refused{3});
  Refused target;
  readTop<RefusingReader>(valid, target);
  EXPECT_TRUE(logHas("blocked by filter with message: no refused records"));
  // The stream holds 3, so an x still at 0 shows that the filter was asked before the field was
  // read.
  EXPECT_EQ(target.x, 0);
}

// Throws with its own Sub level still open, so unwinding has to run the guard's destructor before
// the exception reaches the streamer.
struct Thrower {
  template <typename S>
  void doStream(S& s) const {
    PushGuard<S> inner(s, K(kw::Sub), false);
    s.template process<int>(1, K(kw::Value), false);
    throw std::runtime_error("description threw");
  }
};
struct HoldsThrower {
  template <typename S>
  void doStream(S& s) const {
    // The index becomes part of the object's name in the error note, which is how the log comes to
    // say Member__3.
    s.template process<Thrower>(Thrower{}, indexed(kw::Member, 3), false);
  }
};

TEST_F(StreamerTest, ExceptionBecomesExceptionErrorNamingTheObject) {
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  WriterCore core(out);
  core.init();
  const uint32_t depthBefore = core.depth();
  {
    DataWriter s(core);
    // At the throw three levels are open above depthBefore: Top, Member__3 and Sub. The inner two
    // are closed again, while Top stays open because an error is pending by then, which leaves one
    // more than before.
    s.process(HoldsThrower{}, K(kw::Top), false);
    // The guards inside the throwing description closed their levels on the way out.
    EXPECT_EQ(core.depth(), depthBefore + 1);
  }
  EXPECT_EQ(ErrorStack::instance().errorKind(), CError::ExceptionError);
  EXPECT_TRUE(logHas("EXCEPTION_ERROR: description threw")) << logText();
  EXPECT_TRUE(logHas("note: While processing object Member__3")) << logText();
  clearErrorState();

  HasherCore hcore(Version1::V, HashType::BL2B);
  Hasher h(hcore);
  h.process(HoldsThrower{}, K(kw::Top), false);
  EXPECT_TRUE(logHas("EXCEPTION_ERROR: description threw")) << logText();
}

TEST_F(StreamerTest, ErrorsStopTheTraversal) {
  // An error pending before a guard: no level opens and nothing pops.
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  WriterCore core(out);
  core.init();
  DataWriter s(core);
  // Signalled after the streamer was built, so what is tested is the guard's own check and not the
  // one at construction.
  ErrorStack::instance().signalError<CAssertFailed>("test", 1, "earlier");
  {
    PushGuard<DataWriter> guard(s, K(kw::Top), false);
    EXPECT_FALSE(guard.active());
  }
  // Two is the depth that init() leaves, the bottom and root entries, so the inactive guard
  // neither pushed nor popped.
  EXPECT_EQ(core.depth(), 2u);
  EXPECT_TRUE(logHas("note: Error barrier was hit"));
  clearErrorState();

  // A failure inside a level leaves it open; later calls return at once with notes.
  {
    PushGuard<DataWriter> top(s, K(kw::Top), false);
    // The value 7 lies outside the enum's range [0,2), so this call raises the error while Top is
    // open, and the call after it only hits the barrier.
    s.process(HashType(7), K(kw::HashType), false);
    s.process(1, K(kw::Start), false);
  }
  // The two entries from init() plus Top: once an error is pending, the guard's destructor does
  // not pop.
  EXPECT_EQ(core.depth(), 3u);
  EXPECT_TRUE(logHas("in stream falls outside of enum's limits [0,2)")) << logText();
  EXPECT_TRUE(logHas("note: Error barrier was hit"));
}

TEST_F(StreamerTest, VersionTestAtConstruction) {
  // A version other than Version1::V. The error is already pending when the Hasher exists, so the
  // process call below stops before it opens a level.
  HasherCore core(VersionNumber{1, 1}, HashType::BL2B);
  Hasher s(core);
  EXPECT_TRUE(logHas("HasherCore: wrong version")) << logText();
  s.process(Inner{1, true}, K(kw::Top), false);
  EXPECT_EQ(core.openLevels(), 0u);
  EXPECT_TRUE(logHas("Error barrier was hit"));
}

TEST_F(StreamerTest, MemoryFieldsAndTheirLengthChecks) {
  const std::array<unsigned char, 4> four{1, 2, 3, 4};
  const Bytes bytes = write<DataWriter>([&](DataWriter& s) { s.processFixedSizeMemory(four.data(), 4, K(kw::Data)); });
  // The length 04 stands in the stream before the data, which lets a reader compare it with what
  // the caller asked for.
  EXPECT_EQ(hex(body(bytes)), "07 8F 07 04 01 02 03 04");

  struct Case {
    unsigned long asked;
    const char* message;
  };
  // The stored block has 4 bytes. Asking for 4 fits. Asking for 5 fails the fixed-size check, as
  // the block is too short. Asking for 3 fails earlier, as the block does not fit, and so gives
  // the other message.
  const Case cases[] = {
      {4, nullptr},
      {5, "While reading fixed sized memory for field name Data: encountered value of invalid length"},
      {3, "processMemory: binary in stream is too long for the buffer (length 3) provided. Seen length 4"},
  };
  for (const Case& c : cases) {
    clearErrorState();
    // Eight bytes for every case, so the size passed in, not the real size of the array, decides
    // the outcome.
    std::array<unsigned char, 8> buffer{};
    read<DataReader>(bytes, [&](DataReader& s) { s.processFixedSizeMemory(buffer.data(), c.asked, K(kw::Data)); });
    if (c.message == nullptr) {
      EXPECT_FALSE(failed()) << logText();
      EXPECT_TRUE(std::equal(four.begin(), four.end(), buffer.begin()));
    } else {
      EXPECT_TRUE(logHas(c.message)) << c.asked << ": " << logText();
    }
  }
  clearErrorState();

  // A variable block shorter than its capacity reads without complaint and reports its length.
  std::array<unsigned char, 16> buffer{};
  // Starts at a value the stream does not contain, so the 4 checked below can only come from the
  // read.
  unsigned long length = 99;
  read<DataReader>(bytes,
                   [&](DataReader& s) { s.processVariableSizeMemory(buffer.data(), 16, length, K(kw::Data)); });
  EXPECT_FALSE(failed()) << logText();
  EXPECT_EQ(length, 4u);
  unsigned long small = 0;
  // For a variable block the size argument is an upper limit: 4 stored bytes fit in 16 but are
  // refused for 2.
  read<DataReader>(bytes, [&](DataReader& s) { s.processVariableSizeMemory(buffer.data(), 2, small, K(kw::Data)); });
  EXPECT_TRUE(logHas("too long for the buffer (length 2) provided. Seen length 4")) << logText();
  clearErrorState();

  // The hasher feeds the bytes alone: the keyword does not count.
  HasherCore c1(Version1::V, HashType::BL2B), c2(Version1::V, HashType::BL2B);
  {
    Hasher s(c1);
    PushGuard<Hasher> top(s, K(kw::Top), false);
    s.processFixedSizeMemory(four.data(), 4, K(kw::Data));
  }
  {
    Hasher s(c2);
    PushGuard<Hasher> top(s, K(kw::Top), false);
    // Differs from the first hasher in call, capacity and keyword. The length 4 alone decides what
    // is fed, so the digests must match.
    s.processVariableSizeMemory(four.data(), 8, 4, K(kw::Key));
  }
  EXPECT_TRUE(c1.result() == c2.result());
  EXPECT_EQ(digestBytes(c1.result()), blake({1, 2, 3, 4}));
}

TEST_F(StreamerTest, GlobalIdIsOneFlat37ByteField) {
  std::array<unsigned char, 32> raw{};
  raw.fill(0xAB);
  const GlobalID id(raw);
  const Bytes bytes = write<DataWriter>([&](DataWriter& s) {
    PushGuard<DataWriter> top(s, K(kw::Top), false);
    s.process(id, K(kw::SeriesID), false);  // flat whatever the caller says
  });
  const Bytes content = body(bytes);
  // Top's header (keyword 94 0B 8F, 08, 03, count 1), then the 37 bytes of Id.
  ASSERT_EQ(content.size(), 9u + 37u);
  // The field's own prefix, 06 8F 07 C0 20, takes 5 bytes and the raw id 32, which makes 37. The
  // raw bytes therefore start at 9 + 5 = 14. The size is asserted first because these iterators
  // must stay inside content.
  EXPECT_EQ(hex(Bytes(content.begin(), content.begin() + 14)), "94 0B 8F 08 03 01 00 00 00 06 8F 07 C0 20");
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), content.begin() + 14));
  GlobalID back;
  read<DataReader>(bytes, [&](DataReader& s) {
    PushGuard<DataReader> top(s, K(kw::Top), false);
    s.process(back, K(kw::SeriesID), false);
  });
  EXPECT_FALSE(failed()) << logText();
  EXPECT_TRUE(back == id);

  // 31 and 33 stored bytes are refused.
  for (int n : {31, 33}) {
    clearErrorState();
    std::vector<unsigned char> block(n, 1);
    const Bytes wrong = write<DataWriter>([&](DataWriter& s) {
      PushGuard<DataWriter> top(s, K(kw::Top), false);
      // Builds the stored form by hand. The id sits under Id and not under the caller's SeriesID,
      // so the reader finds the field and fails on its length alone: 31 is too short for the fixed
      // size, and 33 is too long for the buffer.
      s.processFixedSizeMemory(block.data(), block.size(), K(kw::Id));
    });
    read<DataReader>(wrong, [&](DataReader& s) {
      PushGuard<DataReader> top(s, K(kw::Top), false);
      s.process(back, K(kw::SeriesID), false);
    });
    EXPECT_TRUE(logHas(n == 31 ? "While reading fixed sized memory for field name Id" : "too long for the buffer"))
        << logText();
  }
  clearErrorState();

  // Hashed like a 32-byte block in the enclosing level.
  HasherCore c1(Version1::V, HashType::BL2B);
  {
    Hasher s(c1);
    PushGuard<Hasher> top(s, K(kw::Top), false);
    s.process(id, K(kw::SeriesID), false);
  }
  EXPECT_EQ(digestBytes(c1.result()), blake(Bytes(raw.begin(), raw.end())));
}

// A function value's description: refused in code streams.
struct FunctionValue {
  int body = 0;
  template <typename S>
  void doStream(S& s) const {
    // Asked before any field, so a refused value writes or reads nothing of its body. The call
    // raises the error itself; the description only has to return.
    if (!functionValuesAllowed(s)) return;
    s.template process<int>(body, K(kw::Value), false);
  }
  template <typename S>
  void doStream(S& s) {
    if (!functionValuesAllowed(s)) return;
    s.template process<int>(body, K(kw::Value), false);
  }
};

TEST_F(StreamerTest, FunctionValuesRefusedInCodeStreams) {
  const Bytes data = writeTop<DataWriter>(FunctionValue{4});
  ASSERT_FALSE(failed());
  FunctionValue back;
  readTop<DataReader>(data, back);
  EXPECT_EQ(back.body, 4);

  writeTop<CodeWriter>(FunctionValue{4});
  EXPECT_EQ(ErrorStack::instance().errorKind(), CError::AssertFailed);
  EXPECT_TRUE(logHas("ASSERT_FAILED: Found a lambda value in a stream in which it is not allowed")) << logText();
  clearErrorState();
  // Reuses the bytes from the data writer, since the code writer refuses to produce such a stream.
  // This shows that the reader makes the check on its own and does not rely on the writer.
  readTop<CodeReader>(data, back);
  EXPECT_TRUE(logHas("Found a lambda value in a stream in which it is not allowed"));
}

TEST_F(StreamerTest, AnnotationsOfValuesAndMemory) {
  const bool before = AnnotationHolder::isEnabled();
  AnnotationHolder::enableAnnotations(1);
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  WriterCore core(out);
  // Put back right after the core is built, because the setting is global and would leak into
  // other tests. The core keeps the choice it was built with, so the fields below are still
  // annotated.
  AnnotationHolder::enableAnnotations(before ? 1 : 0);
  core.init();
  const std::array<unsigned char, 2> two{0xAB, 0x01};
  {
    DataWriter s(core);
    PushGuard<DataWriter> top(s, K(kw::Top), false);
    s.process(tarvo::int_e<unsigned int>(7u), K(kw::Size), false);
    s.processFixedSizeMemory(two.data(), 2, K(kw::Root));
    s.processVariableSizeMemory(two.data(), 4, 2, K(kw::Hash));
    // Streamed flat, so it opens no level in the stream, yet the annotations still bracket it with
    // its name.
    s.process(Inner{3, false}, K(kw::Sub), true);
  }
  const tarvo::basic_string<char> text = core.m_annotations.get();
  // raw_data() can be null, and std::string must not be built from a null pointer, so an empty
  // literal takes its place. The length is passed along because the text is not assumed to end in
  // a zero byte.
  const std::string t(text.raw_data() ? text.raw_data() : "", text.length().v());
  EXPECT_NE(t.find("|Size=7"), std::string::npos) << t;
  EXPECT_NE(t.find("|Root.fsz=2"), std::string::npos) << t;
  EXPECT_NE(t.find("|Root.hex=AB01"), std::string::npos) << t;
  EXPECT_NE(t.find("|Hash.vsz=2"), std::string::npos) << t;
  EXPECT_NE(t.find("|--{{Sub"), std::string::npos) << t;
  EXPECT_NE(t.find("|}}"), std::string::npos) << t;
}

TEST_F(StreamerTest, HashCodeDescriptionThroughRealCores) {
  HashCode code(HashDigest{}, HashCode::Metadata(HashType::S256));
  // Marks the first and last digest bytes, so a digest that is shifted or one byte short cannot
  // compare equal.
  code.digest()[0] = 0x5A;
  code.digest()[31] = 0xA5;
  const Bytes bytes = writeTop<DataWriter>(code);
  ASSERT_FALSE(failed()) << logText();
  HashCode back;
  readTop<DataReader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(back == code);
  EXPECT_TRUE(back.metadata() == code.metadata());

  // Hashed flat: its 32 digest bytes and nothing else.
  HasherCore core(Version1::V, HashType::BL2B);
  {
    Hasher s(core);
    PushGuard<Hasher> top(s, K(kw::Top), false);
    s.process(code, K(kw::HashCode), true);
  }
  EXPECT_EQ(digestBytes(core.result()), blake(digestBytes(code)));

  // A digest block of another length is refused.
  const Bytes shortDigest = write<DataWriter>([&](DataWriter& s) {
    PushGuard<DataWriter> top(s, K(kw::Top), false);
    s.process(code.metadata(), K(kw::Metadata), false);
    // The record has the layout of a HashCode, metadata and then digest, but gives 31 as the
    // length. The read reaches the digest and fails on nothing but its size.
    s.processVariableSizeMemory(code.data(), 32, 31, K(kw::Hash));
  });
  readTop<DataReader>(shortDigest, back);
  EXPECT_TRUE(logHas("Invalid hash length 31 expecting 32")) << logText();
}

// A record holding the next one by value in its description: every link is one more native
// level of the traversal, as a nested value is.
struct Link {
  int n = 0;
  // Not owned. A null pointer ends the chain and with it the recursion in doStream.
  const Link* inner = nullptr;

  template <typename S>
  void doStream(S& s) const {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(536);
    s.template process<int>(n, K(kw::Value), false);
    TARVO_BARRIER(538);
    if (inner != nullptr) s.template process<Link>(*inner, K(kw::Member), false);
  }
};

// Link i holds n = i and points to link i + 1; the last one points to nothing. The pointers lead
// into the deque itself, so it may be moved, which keeps its elements in place, but a copy would
// still point into the original.
std::deque<Link> chain(int length) {
  // Sized once up front, so no element is added after its address has been taken.
  std::deque<Link> links(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    links[size_t(i)].n = i;
    if (i + 1 < length) links[size_t(i)].inner = &links[size_t(i) + 1];
  }
  return links;
}

// The digest of a chain as the feeding rules give it, computed without the engine: the
// innermost level hashes its int, each outer level its int and the inner digest.
Bytes chainDigest(int length) {
  Bytes digest;
  // Runs from the innermost link outwards. The digest is empty on the first pass, so a chain of
  // two gives blake(le(0) + blake(le(1))). Being a loop, it can also compute chains far longer
  // than the recursive traversal allows.
  for (int i = length - 1; i >= 0; --i) digest = blake(cat({le(i), digest}));
  return digest;
}

TEST_F(StreamerTest, HasherRefusesNestingTooDeepInsteadOfOverflowing) {
  // Longer than HasherCore::kMaxNesting, so the bound must stop the recursion before the native
  // stack runs out.
  const std::deque<Link> links = chain(20000);
  HasherCore core(Version1::V, HashType::BL2B);
  {
    Hasher s(core);
    s.process(links.front(), K(kw::Top), false);
  }
  EXPECT_TRUE(failed());
  EXPECT_TRUE(logHas("ASSERT_FAILED: HasherCore: object nesting too deep\n")) << logText().substr(0, 400);
  EXPECT_EQ(core.nesting(), 0u);  // every description entered was left on the way out
  EXPECT_EQ(core.openLevels(), HasherCore::kMaxNesting);  // left open for the destructor
}

TEST_F(StreamerTest, WhateverTheWriterWritesTheHasherHashes) {
  // The longest chain the writer takes (Top and its links under the bottom and root
  // entries), and one more.
  const int writable = int(BinaryWriterCore::kMaxDepth) - 2;
  // With extra 0 the chain just fits the writer's depth limit; with 1 the last link is one level
  // too many and the write must fail.
  for (int extra : {0, 1}) {
    const std::deque<Link> links = chain(writable + extra);
    writeTop<DataWriter>(links.front());
    EXPECT_EQ(failed(), extra == 1);
    clearErrorState();
  }
  // The first length ties the two limits together: if kMaxNesting were set below what the writer
  // accepts, data could be written that cannot be hashed, and this would fail. The second is the
  // hasher's own limit, which must still work; one link more is refused below.
  for (int length : {writable, int(HasherCore::kMaxNesting)}) {
    const std::deque<Link> links = chain(length);
    const HashCode code = hashTop(links.front());
    ASSERT_FALSE(failed()) << logText();
    EXPECT_EQ(digestBytes(code), chainDigest(length)) << length;
  }
  const std::deque<Link> deeper = chain(int(HasherCore::kMaxNesting) + 1);
  hashTop(deeper.front());
  EXPECT_TRUE(logHas("HasherCore: object nesting too deep")) << logText().substr(0, 400);
}

TEST_F(StreamerTest, LevelsOpenedFromALoopAreUnbounded) {
  // A walk over an explicit stack: the core's levels, through the streamer or directly.
  constexpr int kLevels = 20000;
  // The nesting bound counts descriptions entered inside one another, not open levels. These
  // pushes come from a loop and use no deeper native stack, so 20000 levels are accepted here
  // although a chain of 20000 links is refused above.
  for (bool direct : {false, true}) {
    HasherCore core(Version1::V, HashType::BL2B);
    Hasher s(core);
    for (int i = 0; i < kLevels; ++i) {
      if (direct)
        core.push(K(kw::Member));
      else
        s.push(K(kw::Member), false);
      // Each level gets its number before the next one opens, and each pop hands the finished
      // digest to the level outside it. That is the order chainDigest uses, so the results can be
      // compared.
      s.process(i, K(kw::Value), false);
    }
    EXPECT_EQ(core.openLevels(), unsigned(kLevels));
    for (int i = 0; i < kLevels; ++i) {
      if (direct)
        core.pop();
      else
        s.pop(false);
    }
    ASSERT_FALSE(failed()) << logText().substr(0, 400);
    EXPECT_EQ(core.openLevels(), 0u);
    EXPECT_EQ(digestBytes(core.result()), chainDigest(kLevels));
  }
}

}  // namespace
