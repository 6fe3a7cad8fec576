#include "general/merkle_set_string.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sodium.h>

#include <optional>
#include <string>
#include <vector>

#include "general/containers/tarvo_ostream_memory.h"
#include "general/sanitizer.h"
#include "support/counted_allocator_test.h"
#include "support/hash_test_support.h"
#include "support/merkle_test_entry.h"

namespace {

using BoolSet = StringMerkleSet<bool>;

tarvo::basic_string<char> text(const std::string& s) { return tarvo::basic_string<char>(s, tarvo::allocator()); }
// A key that may hold zero bytes (the text constructor refuses them).
tarvo::basic_string<char> rawKey(const std::string& s) {
  tarvo::basic_string<char> key;
  char* place = key.reserve_for_length(tarvo::int_e<unsigned int>(unsigned(s.size())), tarvo::allocator());
  if (place != nullptr) std::memcpy(place, s.data(), s.size());  // null for the empty key
  return key;
}

BoolSet boolSet(const std::vector<std::string>& keys) {
  BoolSet set;
  for (const std::string& k : keys) set = set.Insert(rawKey(k), true);
  return set;
}

std::string hexOf(const HashCode& h) { return hash_test::toHex(h.digest()); }

template <typename Unit>
uint64_t dirtyUnits(const Unit* u) {
  uint64_t count = u->template mem<HashMem>().m_dirty ? 1 : 0;
  if (u->isLeaf()) return count;
  const auto& n = static_cast<const typename BoolSet::Set::Node&>(*u);
  for (int s = 0; s < 5; ++s)
    if (n.slot(s)) count += dirtyUnits(n.slot(s).get());
  return count;
}

template <typename Unit>
uint64_t unitCount(const Unit* u) {
  if (u->isLeaf()) return 1;
  const auto& n = static_cast<const typename BoolSet::Set::Node&>(*u);
  uint64_t count = 1;
  for (int s = 0; s < 5; ++s)
    if (n.slot(s)) count += unitCount(n.slot(s).get());
  return count;
}

class StringMerkleSetTest : public CountedAllocatorTest {
 protected:
  void SetUp() override {
    CountedAllocatorTest::SetUp();
    savedType = DefaultHashType::instance();
  }
  void TearDown() override {
    DefaultHashType::instance() = savedType;
    CountedAllocatorTest::TearDown();
  }
  HashType savedType = HashType::BL2B;
};

// Frozen from test/tools/merkle_set_digests.py (hashlib).
// A set kept in a static dies during exit-time destruction, after thread-local objects with
// destructors are gone: its nodes' release queue must still work then (the run fails at exit
// if it does not).
TEST(StringMerkleSetAtExit, SetHeldInAStaticIsReleasedDuringExit) {
  static BoolSet kept;
  for (int i = 0; i < 500; ++i) kept = kept.Insert(text("key" + std::to_string(i)), true);
  EXPECT_EQ(kept.Size(), 500u);
}

TEST_F(StringMerkleSetTest, DigestsMatchAnIndependentComputation) {
  struct Case {
    HashType type;
    std::vector<std::string> keys;
    const char* digest;
  };
  const Case cases[] = {
      {HashType::BL2B, {"a"}, "7316827dd8bf86797c1492d64ff6b05806ec7db88c962f3e7faec75b809d8391"},
      {HashType::BL2B, {"ab", "a"}, "cc2bc14c8f9860b084cf4d6e92c64fe68d644f4a9368cad6854070579bca5dd3"},
      {HashType::BL2B, {"A", "B"}, "1150e22204a8fa7fdeaa3f9ce17dcf70e56b0cc6f5a5a4f8fd21864cc6cf55f2"},
      {HashType::BL2B, {"b", "ax", "abd", "abc"}, "2df07787e376f390550ecfd0a08857be1ec020107705609e685f6c70080965fc"},
      {HashType::BL2B, {"x\x80", "x\x7f", "xy", "x"}, "097dfcb1123c0752b4eda313115b55e10aa9a017e323b54fb0c86c21422a6935"},
      {HashType::S256, {"a"}, "e13208d74c9bfad09efe9a3158284af5e3b9e7607774b4c2acc06bd85adc4002"},
      {HashType::S256, {"a", "ab"}, "095338612a672769b87cc9895b145c8fac1157659fe3ee9e56e951976b445beb"},
      {HashType::S256, {"A", "B"}, "6f6f5c718e58ddc281ac5bb98e9a056d83dc99cf1612646d160125355a74cd2b"},
      {HashType::S256, {"abc", "abd", "ax", "b"}, "b4833814f5d693ab17d4c1974cdae9afd3ca7fd059f2ee4d51c2db869778aad2"},
      {HashType::S256, {"x", "xy", "x\x7f", "x\x80"}, "9836c67d3f0b98b361b5a70b70da997d3813196f88602fcb7185d1dfe0b2d63e"},
      // The empty key: a leaf alone, else the terminal of the top node whatever the order.
      {HashType::BL2B, {""}, "b1e0bb5d37c3ce27076a2add31df9bc77c7381ea5290f8904d3193f0c59e90b1"},
      {HashType::BL2B, {"a", ""}, "d4813197e300d0662f2635c3c726300ca9064fe075415c50208d42872683102b"},
      {HashType::BL2B, {"b", "", "ab"}, "ab9598a3b6061236e15b565f7b73b12fd192201ca2a26f5971b4f4f53486f4bb"},
      {HashType::BL2B, {"xy", "x", "\x80", ""}, "27bfafcb0c11ddde266025f4129711b15229232b27215b841003e986237e62dd"},
      {HashType::S256, {""}, "f51d86833bece0f5f7866c50819e46099c5c6a76e9b7ea17d666715f3a53f3d7"},
      {HashType::S256, {"", "a"}, "f4c2f8e939ca65d433140de6569986adb402c199853c1de9d266b004ebf53b20"},
      {HashType::S256, {"ab", "b", ""}, "d2f1fdd5b6eda00f2beb8481dbae9cba2501463fde4b228ceb7bf32a4b43c88b"},
      {HashType::S256, {"", "\x80", "x", "xy"}, "a85620e096c38b538802712b7d2019a6cd83a1a316a4824a6432230212611709"},
  };
  for (const Case& c : cases) {
    DefaultHashType::instance() = c.type;
    const HashCode h = boolSet(c.keys).Hash();
    EXPECT_EQ(hexOf(h), c.digest) << c.keys.front();
    EXPECT_EQ(h.getHashType(), c.type);
  }
  EXPECT_FALSE(ErrorStack::instance().hasError()) << logText();
}

TEST_F(StringMerkleSetTest, EmptySetsHashAsTheEmptySlotAndAsAnEmptyTop) {
  EXPECT_EQ(BoolSet().Hash(), HashCode::NullIndicator0);
  EXPECT_EQ(BoolSet().Hash().getHashType(), HashType::CNST);
  // Inside a value: the set's field holds the digest of an empty Top level.
  HasherCore core(VersionNumber{1, 0}, HashType::BL2B);
  HashStreamer streamer(core);
  { HashVis visitor(streamer); }
  EXPECT_EQ(hexOf(core.result()), "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");
  // And a non-empty set a Top level holding the root's digest.
  BoolSet one = boolSet({"a"});
  const HashCode rootDigest = one.Hash();
  HasherCore core2(VersionNumber{1, 0}, HashType::BL2B);
  HashStreamer streamer2(core2);
  {
    HashVis visitor(streamer2);
    EXPECT_EQ(one.set().ptr()->Visit(visitor), rootDigest);
  }
  HashDigest expected;
  crypto_generichash(expected.data(), 32, rootDigest.data(), 32, nullptr, 0);
  EXPECT_EQ(core2.result().digest(), expected);
}

TEST_F(StringMerkleSetTest, CachesAreReusedPerTypeAndOneInsertionRehashesOnlyItsPath) {
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) keys.push_back("key" + std::to_string(i * 7919 % 1000));
  BoolSet set = boolSet(keys);
  DefaultHashType::instance() = HashType::BL2B;
  const HashCode bl2b = set.Hash();
  {
    HashVis again(HashType::BL2B);
    set.set().ptr()->Visit(again);
    EXPECT_EQ(again.unitsRecomputed(), 0u);  // the root's cached digest only
  }
  DefaultHashType::instance() = HashType::S256;
  HashVis s256(HashType::S256);
  const HashCode first = set.set().ptr()->Visit(s256);
  EXPECT_EQ(s256.unitsRecomputed(), unitCount(set.set().ptr()));
  EXPECT_EQ(first, set.Hash());
  HashVis s256again(HashType::S256);
  set.set().ptr()->Visit(s256again);
  EXPECT_EQ(s256again.unitsRecomputed(), 0u);
  EXPECT_NE(bl2b, first);

  // One insertion: only the units it made (the new path, and the lower half of a split or
  // the re-made leaf where a leaf turned into a node) are hashed again.
  BoolSet more = set.Insert(text("key5000"), true);
  const uint64_t dirty = dirtyUnits(more.set().ptr());
  EXPECT_GE(dirty, 3u);
  EXPECT_LE(dirty, 12u);
  HashVis after(HashType::S256);
  more.set().ptr()->Visit(after);
  EXPECT_EQ(after.unitsRecomputed(), dirty);
  EXPECT_EQ(dirtyUnits(more.set().ptr()), 0u);

  // A forced walk recomputes everything and leaves every cache as it was.
  const HashMem rootCache = more.set().ptr()->mem<HashMem>();
  RootHashVis forced(HashType::S256);
  EXPECT_EQ(more.set().ptr()->Visit(forced), more.Hash());
  EXPECT_EQ(forced.unitsRecomputed(), unitCount(more.set().ptr()));
  EXPECT_EQ(more.set().ptr()->mem<HashMem>().m_hash, rootCache.m_hash);
  EXPECT_FALSE(ErrorStack::instance().hasError()) << logText();
}

// An entry whose hashing form fails while `failing` is set (for one key).
struct FlakyHashEntry : tarvo::RefCountableDecorator<FlakyHashEntry> {
  static inline bool failing = false;
  std::string key;
  explicit FlakyHashEntry(std::string k) : key(std::move(k)) {}
  TidbitVector getCode() const { return TidbitVector(key.data(), key.size()).getOriginal(); }
  template <typename S>
  void doStream(S& s) const {
    if (failing && key == "k17") {
      ErrorStack::instance().signalError<CAssertFailed>("flaky", 1, "hashing refused");
      return;
    }
    s.processFixedSizeMemory(reinterpret_cast<const unsigned char*>(key.data()), key.size(), kw::get(kw::Data));
  }
};
using FlakyHashSet = MerkleSetStandard<tarvo::ConstHandle<FlakyHashEntry>, MerkleTraitsRefCounted<FlakyHashEntry>>;

// A walk that fails part-way caches nothing it could not finish: hashed again once the entry
// hashes, the set gives what a set never hashed before gives.
// Units keep the default type's digests only: a walk under another type reads none and
// keeps none (a later walk of it costs what the first did), the default's stay as they were,
// and a set met twice in one walk is walked once. Digests kept under an earlier default are
// not read once the default has changed.
TEST_F(StringMerkleSetTest, AWalkUnderAnotherTypeReadsAndKeepsNoCache) {
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) keys.push_back("key" + std::to_string(i * 7919 % 1000));
  const BoolSet set = boolSet(keys);
  const uint64_t units = unitCount(set.set().ptr());
  DefaultHashType::instance() = HashType::BL2B;
  const HashCode bl2b = set.Hash();
  const struct {
    HashType type;
    uint64_t recomputed;
  } walks[] = {{HashType::S256, units}, {HashType::S256, units}, {HashType::BL2B, 0}, {HashType::S256, units}};
  HashCode s256 = HashCode::MissingHash0;
  for (const auto& w : walks) {
    SCOPED_TRACE(static_cast<int>(w.type));
    HashVis walk(w.type);
    const HashCode digest = set.set().ptr()->Visit(walk);
    EXPECT_EQ(walk.unitsRecomputed(), w.recomputed);
    if (w.type == HashType::S256) s256 = digest;
    EXPECT_FALSE(set.set().ptr()->mem<HashMem>().m_dirty);
    EXPECT_EQ(set.set().ptr()->mem<HashMem>().m_hash, bl2b);
    EXPECT_EQ(dirtyUnits(set.set().ptr()), 0u);
  }
  {
    HashVis twice(HashType::S256);
    EXPECT_EQ(set.set().ptr()->Visit(twice), s256);
    EXPECT_EQ(set.set().ptr()->Visit(twice), s256);
    EXPECT_EQ(twice.unitsRecomputed(), units);
  }
  DefaultHashType::instance() = HashType::S256;
  EXPECT_EQ(set.Hash(), s256);
  DefaultHashType::instance() = HashType::BL2B;
  HashVis stale(HashType::S256);
  EXPECT_EQ(set.set().ptr()->Visit(stale), s256);
  EXPECT_EQ(stale.unitsRecomputed(), units);
  EXPECT_EQ(set.Hash(), bl2b);
  EXPECT_FALSE(ErrorStack::instance().hasError()) << logText();
}

TEST_F(StringMerkleSetTest, AFailedHashCachesNoDigest) {
  auto build = [] {
    FlakyHashSet set;
    for (int i = 0; i < 40; ++i)
      set = set.Insert(tarvo::ConstHandle<FlakyHashEntry>(
          tarvo::allocator()->allocate_and_construct<FlakyHashEntry>(1, "k" + std::to_string(i))));
    return set;
  };
  const FlakyHashSet set = build();
  FlakyHashEntry::failing = true;
  set.Hash();
  FlakyHashEntry::failing = false;
  EXPECT_TRUE(ErrorStack::instance().hasError());
  EXPECT_NE(logText().find("hashing refused"), std::string::npos) << logText();
  clearErrorState();
  EXPECT_TRUE(set.ptr()->mem<HashMem>().m_dirty);
  EXPECT_EQ(set.Hash(), build().Hash());
  EXPECT_FALSE(ErrorStack::instance().hasError()) << logText();
}

// Two sets sharing one entry object, hashed in one run: the entry gives one digest, also where
// it is remembered rather than computed.
TEST_F(StringMerkleSetTest, AnEntryMetTwiceInOneRunGivesOneLeafDigest) {
  using Datum = BoolSet::Datum;
  tarvo::ConstHandle<Datum> shared(tarvo::allocator()->allocate_and_construct<Datum>(1, text("k"), true));
  BoolSet first = BoolSet().Insert(shared).Insert(text("other"), true);
  BoolSet second = BoolSet().Insert(shared);
  HasherCore core(VersionNumber{1, 0}, HashType::BL2B);
  HashStreamer streamer(core);
  HashVis visitor(streamer);
  first.set().ptr()->Visit(visitor);
  const HashCode again = second.set().ptr()->Visit(visitor);  // a root leaf, remembered entry
  EXPECT_EQ(again, boolSet({"k"}).Hash());
  EXPECT_EQ(second.set().ptr()->mem<HashMem>().m_hash, again);
}

// The zero-byte check reads eight bytes a word: a zero at any place of the words or of the
// tail is refused, and bytes around 0x00 and 0x80 that a word-wise test could mistake are not.
TEST_F(StringMerkleSetTest, AZeroByteAnywhereIsRefused) {
  std::vector<std::string> keys;
  BoolSet set;
  for (size_t n = 1; n <= 19; ++n) {
    std::string key;
    for (size_t i = 0; i < n; ++i) key.push_back("\x01\x80\xff\x81\x7f"[(i + n) % 5]);
    keys.push_back(key);
    set = set.Insert(rawKey(key), true);
    ASSERT_FALSE(set.set().empty()) << n;
    for (size_t z = 0; z < n; ++z) {
      std::string zeroed = key;
      zeroed[z] = '\0';
      EXPECT_TRUE(set.Insert(rawKey(zeroed), false).set().empty()) << n << " " << z;
      EXPECT_NE(logText().find("Key of a string-keyed set contains a zero byte"), std::string::npos);
      clearErrorState();
      EXPECT_EQ(set.Find(rawKey(zeroed)), nullptr) << n << " " << z;
    }
  }
  for (const std::string& key : keys) EXPECT_NE(set.Find(rawKey(key)), nullptr) << key.size();
  EXPECT_EQ(set.Size(), keys.size());
  EXPECT_FALSE(ErrorStack::instance().hasError());
}

TEST_F(StringMerkleSetTest, KeysOrderFindAndRefusals) {
  BoolSet set = boolSet({"b", "ab", "a", "\x80", "\x7f"});
  std::vector<std::string> order;
  for (auto it = set.begin(); it.more(); it.next()) order.push_back(merkle_detail::textOf(BoolSet::key(it)));
  EXPECT_EQ(order, (std::vector<std::string>{"a", "ab", "b", "\x7f", "\x80"}));
  EXPECT_NE(set.Find(text("ab")), nullptr);
  EXPECT_EQ(set.Find(text("abc")), nullptr);
  EXPECT_EQ(BoolSet().Find(text("a")), nullptr);
  EXPECT_FALSE(ErrorStack::instance().hasError());

  // A zero byte: refused by Insert, never found.
  BoolSet refused = set.Insert(rawKey(std::string("a\0b", 3)), false);
  EXPECT_TRUE(refused.set().empty());
  EXPECT_NE(logText().find("Key of a string-keyed set contains a zero byte"), std::string::npos);
  clearErrorState();
  EXPECT_EQ(set.Find(rawKey(std::string("a\0b", 3))), nullptr);
  EXPECT_FALSE(ErrorStack::instance().hasError());
  EXPECT_EQ(*set.Find(text("a")), true);

  // The empty key is absent until bound, then found first in key order.
  EXPECT_EQ(set.Find(tarvo::basic_string<char>()), nullptr);
  BoolSet withEmpty = set.Insert(tarvo::basic_string<char>(), false);
  EXPECT_EQ(withEmpty.Size(), set.Size() + 1);
  EXPECT_EQ(*withEmpty.Find(tarvo::basic_string<char>()), false);
  EXPECT_EQ(*withEmpty.Find(text("a")), true);
  EXPECT_EQ(*withEmpty.Insert(text(""), true).Find(text("")), true);
  EXPECT_EQ(merkle_detail::textOf(BoolSet::key(withEmpty.begin())), "");
  EXPECT_FALSE(ErrorStack::instance().hasError()) << logText();

  // A replaced value; the old map keeps the old one.
  BoolSet replaced = set.Insert(text("a"), false);
  EXPECT_EQ(*replaced.Find(text("a")), false);
  EXPECT_EQ(*set.Find(text("a")), true);
  EXPECT_EQ(replaced.Size(), set.Size());

  // A pending error: null, with the entry note when it allows notes; none for flow control.
  ErrorStack::instance().signalError<CAssertFailed>("x", 1, "boom");
  EXPECT_EQ(set.Find(text("a")), nullptr);
  EXPECT_NE(logText().find("eval/packet:120 note: Error barrier was hit"), std::string::npos) << logText();
  clearErrorState();
  ErrorStack::instance().signalError<FakeBreak>("x", 1);
  EXPECT_EQ(set.Find(text("a")), nullptr);
  EXPECT_EQ(logText().find("note:"), std::string::npos);
}

// The dump of a string-keyed set: entries show as their keys. Tracing changes no cache.
TEST_F(StringMerkleSetTest, TracesShowTheKeys) {
  auto traceOf = [&](const BoolSet& set) {
    tarvo::ostream_memory<char> out(handle);
    set.Trace(out);
    return std::string(out.str(handle).c_str());
  };
  EXPECT_EQ(traceOf(BoolSet()), "<<EMPTY SET>>\n");
  EXPECT_EQ(traceOf(boolSet({"A"})), "DEPTH:0\n[pppp]\n[1001]\n{A}\n");
  const BoolSet ab = boolSet({"B", "A"});
  const HashCode h = ab.Hash();
  EXPECT_EQ(ab.Size(), 2u);
  const std::string golden =
      "DEPTH:1\n"
      "___|mmm\n"
      "|  |100\n"
      "|\n"
      "|  [ppp]X\n"
      "|__(NONE)\n"
      "|\n"
      "|__(NONE)\n"
      "|\n"
      "|  [ppp]\n"
      "|  [1001]\n"
      "|__{A}\n"
      "|\n"
      "|  [ppp]\n"
      "|  [1002]\n"
      "|__{B}\n"
      "|\n"
      "|__(NONE)\n"
      "\n";
  EXPECT_EQ(traceOf(ab), golden);
  EXPECT_EQ(traceOf(ab), golden);
  EXPECT_FALSE(ab.set().ptr()->mem<HashMem>().m_dirty);
  EXPECT_EQ(ab.set().ptr()->mem<HashMem>().m_hash, h);
  EXPECT_FALSE(ab.set().ptr()->mem<SizeMem>().m_dirty);
  EXPECT_EQ(ab.set().ptr()->mem<SizeMem>().m_count, 2u);
}

// A chain of keys each extending the last: 5,000 nodes deep.
struct DeepRun {
  bool ok = false;
  std::string failure;
};

void* deepTrie(void* arg) {
  DeepRun& run = *static_cast<DeepRun*>(arg);
  // Keys k(i) of i + 1 characters, each extending the last, and beside each a sibling k(i)
  // + "z" that keeps every node at two occupants. Longest first, so that every insertion
  // splits at the root and the build stays linear.
  std::string chain;
  for (int i = 0; i < 5000; ++i) chain.push_back(char('a' + i % 3));
  TestSet set;
  for (int i = 4999; i >= 0; --i) {
    set = set.Insert(entry(chain.substr(0, i + 1) + "z", -i));
    set = set.Insert(entry(chain.substr(0, i + 1), i));
  }
  const std::string key = chain;
  const int depth = set.ptr()->Depth();
  if (depth < 5000) run.failure = "depth " + std::to_string(depth);
  if (set.Size() != 10000u) run.failure = "size";
  if (!set.ptr()->Validate(nullptr)) run.failure = "validate";
  const HashCode h = set.Hash();
  if (!(h == set.Hash())) run.failure = "hash";
  uint64_t seen = 0;
  set.Map(tarvo::function<void(const TestHandle&)>([&](const TestHandle&) { ++seen; }));
  if (seen != 10000u) run.failure = "map";
  if (set.Find(codeOf(key)) == nullptr) run.failure = "find";
  TestSet smaller = set.Remove(codeOf(key));
  if (smaller.Size() != 9999u) run.failure = "remove";
  // The iterators: whole walks both ways, and from the deepest key, which has 5,000 keys
  // at or below it (the chain) and 5,001 at or above it (itself and every key ending in z).
  const auto* all = &TestSet::DefaultCondition::Instance();
  auto count = [](TestSet::Iterator it) {
    uint64_t n = 0;
    for (; it.more(); it.next()) ++n;
    return n;
  };
  if (count(set.begin(all)) != 10000u || count(set.rbegin(all)) != 10000u) run.failure = "walk";
  if (count(set.begin(codeOf(key), all)) != 5001u || count(set.rbegin(codeOf(key), all)) != 5000u)
    run.failure = "walk from a key";
  TestSet::Iterator at = set.begin(codeOf(key), all);
  if (TestSet(at.Remove()).Size() != 9999u) run.failure = "remove through an iterator";
  set = TestSet();
  smaller = TestSet();
  run.ok = run.failure.empty() && !ErrorStack::instance().hasError();
  return nullptr;
}

TEST_F(StringMerkleSetTest, AVeryDeepTrieOnASmallStack) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Under sanitizers the streamer keeps 256 KiB of any stack in reserve: add that much.
#ifdef TARVO_ADDRESS_SANITIZER
  pthread_attr_setstacksize(&attr, 512 * 1024);
#else
  pthread_attr_setstacksize(&attr, 256 * 1024);
#endif
  DeepRun run;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, deepTrie, &run), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(run.ok) << run.failure << logText();
}

}  // namespace
