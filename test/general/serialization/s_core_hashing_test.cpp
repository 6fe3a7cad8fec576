// HasherCore: what is fed and in which order, flat and non-flat levels, forced levels, the
// version and hash-type failures, pointer hashing and the annotations of a hashing run.
// Expected digests come from the hash functions called directly on the bytes the feeding
// rules give, or from constants computed outside the engine.
#include "general/serialization/s_core_hashing.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "general/hex.h"
#include "support/allocator_scope.h"
#include "support/error_state.h"
#include "support/hash_test_support.h"
#include "support/recording_allocator.h"

namespace {

using hash_test::Bytes;
using hash_test::fromHex;
using String = tarvo::basic_string<char>;

std::string str(const String& s) { return std::string(s.raw_data() ? s.raw_data() : "", s.length().v()); }
std::string upperHex(const HashDigest& d) {
  std::string h = hash_test::toHex(d.data(), d.size());
  for (char& c : h) c = char(toupper(c));
  return h;
}

Bytes blake(const Bytes& m) {
  Bytes out(32);
  crypto_generichash(out.data(), 32, m.data(), m.size(), nullptr, 0);
  return out;
}
Bytes sha256(const Bytes& m) {
  Bytes out(32);
  crypto_hash_sha256(out.data(), m.data(), m.size());
  return out;
}
Bytes bytesOf(const HashDigest& d) { return Bytes(d.begin(), d.end()); }
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Keyword indexed(kw::Entry entry, uint64_t index) {
  Keyword k = kw::get(entry);
  k.m_indexed = true;
  k.m_index = index;
  return k;
}
const Keyword& K(kw::Entry entry) { return kw::get(entry); }

// The calls the hashing streamer makes (levels: annotation first, then the core; scalars:
// the core, then the annotation; hash codes: a flat level with their 32 digest bytes), so
// that the core can be driven as in a real run.
struct MiniStreamer {
  using TCore = HasherCore;
  HasherCore& core;

  void push(const Keyword& k, bool flat) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(67);
    if (core.m_annotations.m_enabled) core.m_annotations.push(k.toString(), flat);
    TARVO_BARRIER(69);
    if (!flat) core.push(k);
  }
  void pop(bool flat) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(74);
    core.m_annotations.pop(flat);
    TARVO_BARRIER(76);
    if (!flat) core.pop();
  }
  template <typename T>
  void process(const T& value, const Keyword& k, bool flat) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(82);
    if constexpr (std::is_same_v<T, HashCode>) {
      push(k, true);
      TARVO_BARRIER(85);
      core.processMemory(value.data(), 32, 32, K(kw::Hash));
      TARVO_BARRIER(87);
      pop(true);
    } else if constexpr (std::is_scalar_v<T>) {
      core.process(value, k);
      TARVO_BARRIER(91);
      if (core.m_annotations.m_enabled) core.m_annotations.annotateValue(value, k);
    } else {
      push(k, flat);
      TARVO_BARRIER(95);
      value.doStream(*this);
      TARVO_BARRIER(97);
      pop(flat);
    }
  }
};

// A record reached through pointers, which reports the hashes it is given.
struct Node {
  explicit Node(long v) : value(v) {}
  long value;
  const Node* next = nullptr;
  mutable std::vector<HashCode> reported;

  void reportHash(const HashCode& hash) { reported.push_back(hash); }
  template <typename S>
  void doStream(S& s) const {
    s.process(value, K(kw::Value), false);
    s.core.processPtr(next, K(kw::Member), s);
  }
};

class HasherCoreTest : public ErrorStateTest {
 protected:
  void SetUp() override {
    ErrorStateTest::SetUp();
    m_savedSwitch = AnnotationHolder::isEnabled();
    AnnotationHolder::enableAnnotations(0);
  }
  void TearDown() override {
    AnnotationHolder::enableAnnotations(m_savedSwitch ? 1 : 0);
    ErrorStateTest::TearDown();
  }
  bool m_savedSwitch = false;
};

// The INTEGER value 5 as the value stream form gives it: the domain number 4 as int under
// Id, then a flat Data holding the 64-bit value under Value.
HashCode hashInteger5(HashType type) {
  HasherCore core(VersionNumber{1, 0}, type);
  MiniStreamer s{core};
  s.push(K(kw::Top), false);
  s.process(4, K(kw::Id), false);
  s.push(K(kw::Data), true);
  s.process(5l, K(kw::Value), false);
  s.pop(true);
  s.pop(false);
  EXPECT_EQ(core.openLevels(), 0u);
  return core.result();
}

TEST_F(HasherCoreTest, Integer5UnderBlake2bAndSha256) {
  // BLAKE2b-256 and SHA-256 of 04 00 00 00 05 00 00 00 00 00 00 00, computed outside.
  const HashCode blake = hashInteger5(HashType::BL2B);
  EXPECT_EQ(upperHex(blake.digest()), "100A67853F228427278AD8B9B4074D1A080E75C65BDE08904437C02CECB7C58F");
  EXPECT_EQ(blake.metadata(), (HashCode::Metadata{HashType::BL2B, VersionNumber{1, 0}}));
  const HashCode sha = hashInteger5(HashType::S256);
  EXPECT_EQ(upperHex(sha.digest()), "344B7B2C5D9E8262E9B97AEED11C4D4138E830BE5D06EE4D3EBAC60ED63A9CEC");
  EXPECT_EQ(sha.metadata(), (HashCode::Metadata{HashType::S256, VersionNumber{1, 0}}));
  EXPECT_EQ(logText(), "");
}

TEST_F(HasherCoreTest, DictionaryEntryFeedsTheDigestsOfItsLevels) {
  HasherCore core(VersionNumber{1, 0}, HashType::BL2B);
  MiniStreamer s{core};
  s.push(K(kw::Member), false);
  for (long v : {1l, 5l}) {
    s.push(K(v == 1 ? kw::Key : kw::Value), false);
    s.process(4, K(kw::Id), false);
    s.process(v, K(kw::Value), false);
    s.pop(false);
  }
  s.pop(false);
  EXPECT_EQ(upperHex(core.result().digest()), "5053B6C177E40A5958A0281901E4F761226774CA19CC8F38289C656753FA2109");
}

TEST_F(HasherCoreTest, ScalarsFeedTheirLittleEndianBytes) {
  enum class Kind32 : int32_t { Minus = -2 };
  struct Case {
    const char* name;
    void (*feed)(HasherCore&);
    const char* bytes;
  };
  const Case cases[] = {
      {"bool true", [](HasherCore& c) { c.process(true, K(kw::Value)); }, "01"},
      {"bool false", [](HasherCore& c) { c.process(false, K(kw::Value)); }, "00"},
      {"int -1", [](HasherCore& c) { c.process(-1, K(kw::Value)); }, "ffffffff"},
      {"unsigned int", [](HasherCore& c) { c.process(0x01020304u, K(kw::Value)); }, "04030201"},
      {"int_e", [](HasherCore& c) { c.process(tarvo::int_e<unsigned int>(0x01020304u), K(kw::Value)); }, "04030201"},
      {"unsigned short", [](HasherCore& c) { c.process(static_cast<unsigned short>(0x1234), K(kw::Value)); }, "3412"},
      {"long 1", [](HasherCore& c) { c.process(1l, K(kw::Value)); }, "0100000000000000"},
      {"long -2", [](HasherCore& c) { c.process(-2l, K(kw::Value)); }, "feffffffffffffff"},
      {"32-bit enum", [](HasherCore& c) { c.process(Kind32::Minus, K(kw::Kind)); }, "feffffff"},
      {"8-bit enum", [](HasherCore& c) { c.process(HashType::BL2B, K(kw::HashType)); }, "02"},
      {"memory", [](HasherCore& c) {
         const unsigned char b[3] = {0xAB, 0x01, 0xFF};
         c.processMemory(b, 3, K(kw::Data));
       }, "ab01ff"},
      {"variable memory, length below capacity", [](HasherCore& c) {
         const unsigned char b[4] = {0xAB, 0x01, 0xFF, 0xEE};
         c.processMemory(b, 4, 2, K(kw::Hash));
       }, "ab01"},
      {"empty memory", [](HasherCore& c) { c.processMemory(nullptr, 0, K(kw::Data)); }, ""},
  };
  for (const Case& c : cases) {
    for (HashType type : {HashType::BL2B, HashType::S256}) {
      HasherCore core(VersionNumber{1, 0}, type);
      core.push(K(kw::Top));
      c.feed(core);
      core.pop();
      const Bytes expected = type == HashType::BL2B ? blake(fromHex(c.bytes)) : sha256(fromHex(c.bytes));
      EXPECT_EQ(bytesOf(core.result().digest()), expected) << c.name;
    }
  }
  EXPECT_EQ(logText(), "");
}

// Two longs a and b in one level, with the given keywords, optionally inside a flat or a
// non-flat child level.
enum class Wrap { None, Flat, Nested };
HashDigest twoLongs(long a, long b, kw::Entry ka, kw::Entry kb, Wrap wrap = Wrap::None) {
  HasherCore core(VersionNumber{1, 0}, HashType::BL2B);
  MiniStreamer s{core};
  s.push(K(kw::Top), false);
  if (wrap != Wrap::None) s.push(K(kw::Sub), wrap == Wrap::Flat);
  s.process(a, K(ka), false);
  s.process(b, K(kb), false);
  if (wrap != Wrap::None) s.pop(wrap == Wrap::Flat);
  s.pop(false);
  return core.result().digest();
}

TEST_F(HasherCoreTest, OnlyValuesOrderWidthsAndNestingCount) {
  const HashDigest base = twoLongs(1, 2, kw::Key, kw::Value);
  EXPECT_EQ(bytesOf(base), blake(fromHex("0100000000000000" "0200000000000000")));
  EXPECT_EQ(twoLongs(1, 2, kw::Start, kw::Length), base);      // other keywords
  EXPECT_EQ(twoLongs(1, 2, kw::Key, kw::Value, Wrap::Flat), base);  // a flat level adds nothing
  EXPECT_NE(twoLongs(2, 1, kw::Key, kw::Value), base);          // swapped values
  const HashDigest nested = twoLongs(1, 2, kw::Key, kw::Value, Wrap::Nested);
  EXPECT_EQ(bytesOf(nested), blake(bytesOf(base)));
}

TEST_F(HasherCoreTest, EmptyLevelsFlatAndNonFlat) {
  for (bool flat : {false, true}) {
    HasherCore core(VersionNumber{1, 0}, HashType::BL2B);
    MiniStreamer s{core};
    s.push(K(kw::Top), false);
    s.push(K(kw::Sub), flat);
    s.pop(flat);
    s.pop(false);
    // Computed outside: BLAKE2b-256 of the empty message, and of that digest.
    EXPECT_EQ(upperHex(core.result().digest()),
              flat ? "0E5751C026E543B2E8AB2EB06099DAA1D1E5DF47778F7787FAAB45CDF12FE3A8"
                   : "7C09F7C4D76ACE86E1A7E1C7DC0A0C7EDCAA8B284949320081131976A87760C3");
  }
}

TEST_F(HasherCoreTest, ForcedLevelYieldsTheForcedCode) {
  const HashCode forced(HashDigest{0x11, 0x22, 0x33}, HashCode::Metadata(HashType::S256, VersionNumber{1, 0}));
  HasherCore core(VersionNumber{1, 0}, HashType::BL2B);
  core.push(K(kw::Top));
  core.push(K(kw::Member));
  core.process(99l, K(kw::Value));  // disregarded once forced
  core.currentLevel()->setForceResult(forced);
  core.pop();
  EXPECT_EQ(core.result().digest(), forced.digest());
  EXPECT_EQ(core.result().metadata(), forced.metadata());
  core.pop();
  // Only the forced digest reached the parent, never its metadata.
  EXPECT_EQ(bytesOf(core.result().digest()), blake(bytesOf(forced.digest())));
  EXPECT_EQ(core.result().getHashType(), HashType::BL2B);
  EXPECT_EQ(logText(), "");
}

TEST_F(HasherCoreTest, FeedingAForcedLevelFails) {
  for (bool nestedChild : {false, true}) {
    HasherCore core(VersionNumber{1, 0}, HashType::BL2B);
    core.push(K(kw::Top));
    core.currentLevel()->setForceResult(HashCode::NullIndicator0);
    if (nestedChild) {
      core.push(K(kw::Sub));
      core.pop();  // its digest is fed to the forced level
    } else {
      core.process(1, K(kw::Value));
    }
    EXPECT_NE(logText().find("ASSERT_FAILED: cannot reuse the hash accumulator after forced result has been set(1)"),
              std::string::npos)
        << logText();
    clearErrorState();
  }
}

TEST_F(HasherCoreTest, WrongVersionIsRefused) {
  for (VersionNumber v : {VersionNumber{1, 1}, VersionNumber{2, 0}, VersionNumber{0, 0}, VersionNumber{0, 1}}) {
    HasherCore core(v, HashType::BL2B);
    core.Test(VersionNumber{1, 0});
    EXPECT_EQ(logText(), "s_core_hashing:31: ASSERT_FAILED: HasherCore: wrong version\n");
    core.push(K(kw::Top));  // nothing is hashed afterwards
    EXPECT_EQ(core.openLevels(), 0u);
    clearErrorState();
  }
  HasherCore good(VersionNumber{1, 0}, HashType::BL2B);
  good.Test(VersionNumber{1, 0});
  EXPECT_EQ(logText(), "");
}

TEST_F(HasherCoreTest, ConstantHashTypeFailsAtTheFirstLevel) {
  HasherCore core(VersionNumber{1, 0}, HashType::CNST);
  core.Test(VersionNumber{1, 0});
  EXPECT_EQ(logText(), "");
  core.push(K(kw::Top));
  const std::string log = logText();
  EXPECT_EQ(log.rfind("hash_calculator:166: ASSERT_FAILED: Invalid hash type.\n", 0), 0u) << log;
  EXPECT_NE(log.find("note: Error barrier was hit"), std::string::npos);
  EXPECT_EQ(core.openLevels(), 0u);
  EXPECT_EQ(core.result(), HashCode::MissingHash0);
}

TEST_F(HasherCoreTest, CallerErrorsAreReported) {
  {
    HasherCore core(VersionNumber{1, 0}, HashType::BL2B);
    core.process(1, K(kw::Value));  // no level open
    EXPECT_NE(logText().find("Attempting to get last() element of vector where it is empty"), std::string::npos);
    clearErrorState();
  }
  {
    HasherCore core(VersionNumber{1, 0}, HashType::BL2B);
    core.push(K(kw::Top));
    const unsigned char b[2] = {1, 2};
    core.processMemory(b, 2, 3, K(kw::Data));
    EXPECT_EQ(logText(), "s_core_hashing:93: ASSERT_FAILED: HasherCore: memory length exceeds its capacity\n");
    clearErrorState();
  }
  {
    HasherCore core(VersionNumber{1, 0}, HashType::BL2B);
    core.streamingFailed("Dynamic object type ", 7, " is not valid for field ", K(kw::Sub));
    // An exception error without a path note.
    EXPECT_EQ(logText(), "s_core_hashing:58: EXCEPTION_ERROR: Dynamic object type 7 is not valid for field Sub\n");
  }
}

TEST_F(HasherCoreTest, LevelsGoBackToTheirAllocator) {
  auto* recording = new RecordingAllocator();
  tarvo::allocator keep(recording);
  {
    AllocatorScope scope(recording);
    HasherCore core(VersionNumber{1, 0}, HashType::BL2B);
    core.push(K(kw::Top));
    core.push(K(kw::Sub));
    const int32_t withTwo = recording->liveCount();
    core.pop();
    // Closed levels are kept for the next ones: reopening allocates nothing.
    EXPECT_EQ(recording->liveCount(), withTwo);
    core.push(K(kw::Sub));
    EXPECT_EQ(recording->liveCount(), withTwo);
    {
      // A level of another allocator goes back to it when it closes.
      auto* other = new RecordingAllocator();
      tarvo::allocator keepOther(other);
      AllocatorScope inner(other);
      core.push(K(kw::Member));
      EXPECT_EQ(other->liveCount(), 2);  // an accumulator and its calculator
      core.pop();
      EXPECT_EQ(other->liveCount(), 0);
    }
    core.pop();
    // A failed run leaves its level open; the core's end releases it and the kept ones.
    core.streamingFailed("stop");
    core.pop();
    EXPECT_EQ(core.openLevels(), 1u);
  }
  EXPECT_EQ(recording->liveCount(), 0);
}

// A kept level starts afresh: no forced code, no earlier bytes.
TEST_F(HasherCoreTest, ReopenedLevelsHashAsNewOnes) {
  const HashCode forced(HashDigest{0x11, 0x22, 0x33}, HashCode::Metadata(HashType::S256, VersionNumber{1, 0}));
  for (HashType type : {HashType::BL2B, HashType::S256}) {
    HasherCore fresh(VersionNumber{1, 0}, type);
    fresh.push(K(kw::Top));
    fresh.push(K(kw::Member));
    fresh.process(7l, K(kw::Value));
    fresh.pop();
    fresh.pop();

    HasherCore core(VersionNumber{1, 0}, type);
    core.push(K(kw::Top));
    core.push(K(kw::Sub));
    core.process(99l, K(kw::Value));
    core.currentLevel()->setForceResult(forced);
    core.pop();
    core.push(K(kw::Sub));
    core.process(98l, K(kw::Value));
    core.pop();
    core.pop();
    core.push(K(kw::Top));
    core.push(K(kw::Member));
    core.process(7l, K(kw::Value));
    core.pop();
    core.pop();
    EXPECT_EQ(core.result(), fresh.result());
    EXPECT_EQ(core.result().getHashType(), type);
    EXPECT_EQ(logText(), "");
  }
}

// ---- pointers ---------------------------------------------------------------------------

struct Pair {
  const Node* a;
  const Node* b;
  template <typename S>
  void doStream(S& s) const {
    s.core.processPtr(a, K(kw::Key), s);
    s.core.processPtr(b, K(kw::Value), s);
  }
};

HashCode hashPair(const Pair& p, HasherCore& core) {
  MiniStreamer s{core};
  s.process(p, K(kw::Top), false);
  return core.result();
}

TEST_F(HasherCoreTest, PointersNullSharedAndRepeated) {
  Node n{7};
  const Bytes nodeDigest = blake(cat(fromHex("0700000000000000"), bytesOf(HashCode::NullIndicator0.digest())));

  HasherCore shared(VersionNumber{1, 0}, HashType::BL2B);
  const HashCode sharedHash = hashPair(Pair{&n, &n}, shared);
  EXPECT_EQ(bytesOf(sharedHash.digest()), blake(cat(nodeDigest, nodeDigest)));
  ASSERT_EQ(n.reported.size(), 1u);  // reported once, not for the repeat
  EXPECT_EQ(bytesOf(n.reported[0].digest()), nodeDigest);
  ASSERT_EQ(shared.memoSize(), 1u);
  ASSERT_NE(shared.remembered(&n), nullptr);  // closed, not left open
  EXPECT_EQ(bytesOf(shared.remembered(&n)->digest()), nodeDigest);

  Node n1{7}, n2{7};
  HasherCore distinct(VersionNumber{1, 0}, HashType::BL2B);
  EXPECT_EQ(hashPair(Pair{&n1, &n2}, distinct), sharedHash);
  EXPECT_EQ(distinct.memoSize(), 2u);

  HasherCore nulls(VersionNumber{1, 0}, HashType::BL2B);
  const Bytes null = bytesOf(HashCode::NullIndicator0.digest());
  EXPECT_EQ(bytesOf(hashPair(Pair{nullptr, nullptr}, nulls).digest()), blake(cat(null, null)));
  EXPECT_EQ(nulls.memoSize(), 0u);
  EXPECT_EQ(logText(), "");
}

TEST_F(HasherCoreTest, RepeatLeavesTheLastResultAlone) {
  Node n{1};
  HasherCore core(VersionNumber{1, 0}, HashType::BL2B);
  MiniStreamer s{core};
  s.push(K(kw::Top), false);
  core.processPtr(&n, K(kw::Member), s);
  const HashCode first = core.result();
  s.push(K(kw::Sub), false);
  s.pop(false);
  const HashCode sub = core.result();
  core.processPtr(&n, K(kw::Member), s);
  EXPECT_EQ(core.result(), sub);
  EXPECT_NE(core.result(), first);
  s.pop(false);
}

TEST_F(HasherCoreTest, PointerLoopIsRefused) {
  Node a{1}, b{2};
  a.next = &b;
  b.next = &a;
  HasherCore core(VersionNumber{1, 0}, HashType::BL2B);
  hashPair(Pair{&a, nullptr}, core);
  const std::string log = logText();
  EXPECT_EQ(log.rfind("s_core_hashing:58: EXCEPTION_ERROR: Detected pointer loop while calculating a hash\n", 0), 0u)
      << log;
  EXPECT_TRUE(a.reported.empty());
  EXPECT_EQ(core.remembered(&a), nullptr);
  EXPECT_EQ(core.remembered(&b), nullptr);
}

// Hashes its pointer in the other generation, as a blinded dictionary's shown value does.
template <typename T>
void inOtherGeneration(HasherCore& core, MiniStreamer& s, const T* object) {
  const HashGeneratorType was = core.generatorType();
  core.setGeneratorType(was == HashGeneratorType::Normal ? HashGeneratorType::RootHash : HashGeneratorType::Normal);
  core.processPtr(object, K(kw::Member), s);
  core.setGeneratorType(was);
}

// Hashed in the root-hash generation, it hashes itself in the normal one.
struct Reentrant {
  mutable std::vector<HashCode> reported;
  void reportHash(const HashCode& hash) { reported.push_back(hash); }
  template <typename S>
  void doStream(S& s) const {
    s.process(1L, K(kw::Value), false);
    if (s.core.generatorType() == HashGeneratorType::RootHash) inOtherGeneration(s.core, s, this);
  }
};

// An object is remembered once per generation; one open in either generation is a loop
// when met in the other, even when the other remembers it already.
TEST_F(HasherCoreTest, GenerationsRememberApartAndShareLoops) {
  Node n{3};
  HasherCore core(VersionNumber{1, 0}, HashType::BL2B);
  MiniStreamer s{core};
  s.push(K(kw::Top), false);
  core.processPtr(&n, K(kw::Member), s);
  inOtherGeneration(core, s, &n);
  core.processPtr(&n, K(kw::Member), s);
  s.pop(false);
  ASSERT_EQ(logText(), "");
  EXPECT_EQ(core.memoSize(), 2u);
  // Told once, in the normal generation its identity is made in; not for the repeat.
  EXPECT_EQ(n.reported.size(), 1u);

  for (bool rememberedFirst : {false, true}) {
    Reentrant x;
    HasherCore looping(VersionNumber{1, 0}, HashType::BL2B);
    MiniStreamer t{looping};
    t.push(K(kw::Top), false);
    if (rememberedFirst) looping.processPtr(&x, K(kw::Member), t);
    inOtherGeneration(looping, t, &x);
    const std::string log = logText();
    EXPECT_EQ(log.rfind("s_core_hashing:58: EXCEPTION_ERROR: Detected pointer loop while calculating a hash\n", 0), 0u)
        << rememberedFirst << log;
    EXPECT_EQ(x.reported.size(), rememberedFirst ? 1u : 0u);
    clearErrorState();
  }
}

// ---- annotations --------------------------------------------------------------------------

// The worked example of the annotations, fed by a hashing run. Length is fed as a 4-byte
// unsigned int (no hashed record holds an unsigned long) and annotated as the example has it;
// Start is recorded after the root level closed and feeds nothing.
HashCode hashWorkedExample(std::string* annotation) {
  HasherCore core(VersionNumber{1, 0}, HashType::BL2B);
  MiniStreamer s{core};
  AnnotationHolder& h = core.m_annotations;
  s.push(K(kw::Top), false);
  s.process(5, indexed(kw::Member, 0), false);
  s.push(indexed(kw::Member, 1), false);
  s.process(true, K(kw::IsLocal), false);
  core.process(3u, K(kw::Length));
  if (h.m_enabled) h.annotateValue(3ul, K(kw::Length));
  s.pop(false);
  const unsigned char block[2] = {0xAB, 0x01};
  core.processMemory(block, 2, K(kw::Root));
  if (h.m_enabled) {
    const String root = K(kw::Root).toString();
    h.annotateValue(2ul, root + ".fsz");
    h.annotateValue(HexPrint(block, 2), root + ".hex");
  }
  s.push(K(kw::Metadata), true);
  s.process(HashType::BL2B, K(kw::HashType), false);
  s.pop(true);
  s.pop(false);
  if (h.m_enabled) h.annotateValue(-1l, K(kw::Start));
  EXPECT_EQ(logText(), "");
  *annotation = str(h.get());
  return core.result();
}

TEST_F(HasherCoreTest, AnnotationsShowLevelsAndNeverChangeTheHash) {
  std::string quiet;
  const HashCode off = hashWorkedExample(&quiet);
  EXPECT_EQ(quiet, "");
  AnnotationHolder::enableAnnotations(1);
  std::string text;
  const HashCode on = hashWorkedExample(&text);
  EXPECT_EQ(on.digest(), off.digest());
  EXPECT_EQ(on.metadata(), off.metadata());
  // Digests computed outside: D1 = H(01 03000000), Top = H(05000000 D1 AB01 02).
  EXPECT_EQ(upperHex(on.digest()), "CC17A6AC0815A3C4BA97BAE2BF3F76910E149143AD8662D2B0EDA21BB7635B29");
  EXPECT_EQ(text,
            "|--Top==[BL2B]==CC17A6AC0815A3C4BA97BAE2BF3F76910E149143AD8662D2B0EDA21BB7635B29\n"
            "|  |Member__0=5\n"
            "|  |--Member__1==[BL2B]==82013B323433C8C716A93FFF1BBEA12B7309A9F33BB285C6A7A75B724BD14947\n"
            "|  |  |IsLocal=1\n"
            "|  |  |Length=3\n"
            "|  |\n"
            "|  |Root.fsz=2\n"
            "|  |\n"
            "|  |Root.hex=AB01\n"
            "|  |\n"
            "|  |--{{Metadata\n"
            "|     |HashType=2\n"
            "|     |}}\n"
            "|Start=-1\n");
}

TEST_F(HasherCoreTest, ForcedLevelAnnotation) {
  AnnotationHolder::enableAnnotations(1);
  HasherCore core(VersionNumber{1, 0}, HashType::S256);
  AnnotationHolder::enableAnnotations(0);
  MiniStreamer s{core};
  s.push(K(kw::Top), false);
  s.push(K(kw::Member), false);
  core.currentLevel()->setForceResult(HashCode::NullIndicator0);
  s.pop(false);
  s.pop(false);
  const std::string text = str(core.m_annotations.get());
  const std::string top = upperHex(core.result().digest());
  EXPECT_EQ(text, "|--Top==[S256]==" + top + "\n   |--Member==[FORCED]==" +
                      upperHex(HashCode::NullIndicator0.digest()) + "\n");
}

}  // namespace
