#include "general/merkle_set_blinded.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "general/containers/tarvo_ostream_memory.h"
#include "general/sanitizer.h"
#include "support/counted_allocator_test.h"
#include "support/merkle_reveal.h"
#include "support/merkle_test_entry.h"

namespace {

// A stack a walk recursing per level would overflow; under sanitizers the streamer keeps a
// quarter megabyte of it in reserve, so the walks get that much more.
#ifdef TARVO_ADDRESS_SANITIZER
constexpr size_t kDeepRevealStack = 512 * 1024;
#else
constexpr size_t kDeepRevealStack = 256 * 1024;
#endif


using Blinded = MerkleSetBlinded<TestHandle, MerkleTraitsRefCounted<TestEntry>>;
using BUnit = Blinded::Unit;
using BNode = Blinded::Node;
using BLeaf = Blinded::Leaf;

class BlindedTest : public CountedAllocatorTest {
 protected:
  void SetUp() override {
    CountedAllocatorTest::SetUp();
    saved = DefaultHashType::instance();
  }
  void TearDown() override {
    DefaultHashType::instance() = saved;
    CountedAllocatorTest::TearDown();
  }
  HashType saved = HashType::BL2B;
};

TestHandle hiddenEntry(const HashCode& h) {
  return TestHandle(tarvo::allocator()->allocate_and_construct<TestEntry>(1, h));
}
TestHandle copyEntry(const TestHandle& e) { return entry(e->key(), e->value()); }

// Reveals the given keys of set (each must be present) under type.
Blinded reveal(const TestSet& set, const std::vector<std::string>& keys, HashType type) {
  std::vector<TidbitVector> codes;
  for (const std::string& k : keys) codes.push_back(codeOf(k));
  return revealCodes<TestSet, Blinded>(set, codes, type, tarvo::function<TestHandle(const HashCode&)>(hiddenEntry),
                                       tarvo::function<TestHandle(const TestHandle&)>(copyEntry));
}

// Every buffer of the blinded trie: no hidden digit beyond the kept ones, each its own.
void checkBuffers(const Blinded& b, const TestSet& source) {
  std::set<const TidbitVector_IMPL*> seen;
  std::vector<const BUnit*> stack{b.ptr()};
  std::set<const TidbitVector_IMPL*> sourceRecords;
  std::vector<const TestUnit*> sstack{source.ptr()};
  while (!sstack.empty()) {
    const TestUnit* u = sstack.back();
    sstack.pop_back();
    sourceRecords.insert(u->window().impl());
    if (!u->isLeaf())
      for (int s = 0; s < 5; ++s)
        if (static_cast<const TestNode*>(u)->slot(s)) sstack.push_back(static_cast<const TestNode*>(u)->slot(s).get());
  }
  while (!stack.empty()) {
    const BUnit* u = stack.back();
    stack.pop_back();
    const TidbitVector& w = u->window();
    const bool hidden = u->isLeaf() && static_cast<const BLeaf*>(u)->getDatum()->isHidden();
    if (u->isLeaf() && !hidden) continue;  // a revealed leaf lies over its entry's own key
    const uint64_t keptDigits = u->isLeaf() ? w.start() : w.end();
    if (keptDigits == 0) {
      EXPECT_FALSE(w.hasBuffer());
    } else {
      ASSERT_TRUE(w.hasBuffer());
      EXPECT_EQ(w.bufferBytes(), (keptDigits + 3) / 4);
      const TidbitVector whole = w.getOriginal();
      for (uint64_t p = keptDigits; p < 4 * w.bufferBytes(); ++p) EXPECT_EQ(whole.getTidbit(p), 0) << p;
      EXPECT_TRUE(seen.insert(w.impl()).second) << "a shared buffer";
      EXPECT_EQ(sourceRecords.count(w.impl()), 0u);
    }
    if (!u->isLeaf())
      for (int s = 0; s < 5; ++s)
        if (static_cast<const BNode*>(u)->slot(s)) stack.push_back(static_cast<const BNode*>(u)->slot(s).get());
  }
}

TEST_F(BlindedTest, RootHashOfARevealEqualsTheSetHashUnderBothTypes) {
  std::mt19937_64 random(104);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    TestSet set;
    std::vector<std::string> keys;
    const int n = 1 + int(random() % 40);
    for (int i = 0; i < n; ++i) {
      std::string k;
      const size_t len = 1 + random() % 3;
      for (size_t j = 0; j < len; ++j) k.push_back(char("ab\x80\xff"[random() % 4]));
      set = set.Insert(entry(k, i));
      keys.push_back(k);
    }
    std::vector<std::string> shown;
    for (const std::string& k : keys)
      if (random() % 4 == 0) shown.push_back(k);
    for (HashType type : {HashType::BL2B, HashType::S256}) {
      DefaultHashType::instance() = type;
      // Caches sometimes of the other type or dirty: the reveal computes what it needs.
      if (random() % 2) set.Hash();
      DefaultHashType::instance() = random() % 2 ? HashType::BL2B : HashType::S256;
      if (random() % 2) set.Hash();
      Blinded b = reveal(set, shown, type);
      DefaultHashType::instance() = type;
      const HashCode expected = set.Hash();
      EXPECT_EQ(b.RootHash(), expected);
      EXPECT_EQ(b.RootHash().getHashType(), type);
      EXPECT_TRUE(b.ptr()->Validate(nullptr)) << logText();
      checkBuffers(b, set);
      for (const std::string& k : shown) EXPECT_NE(b.Find(codeOf(k)), nullptr);
    }
    ASSERT_FALSE(ErrorStack::instance().hasError()) << logText();
  }
}

TEST_F(BlindedTest, HiddenRootsSingleLeavesAndEmptySets) {
  TestSet set = setOf({"abc", "abd", "ax", "b"});
  // Nothing requested: one hidden leaf at 0 with no key digits.
  Blinded hiddenAll = reveal(set, {}, HashType::BL2B);
  ASSERT_TRUE(hiddenAll.ptr()->isLeaf());
  EXPECT_FALSE(hiddenAll.ptr()->window().hasBuffer());
  EXPECT_EQ(hiddenAll.RootHash(), set.Hash());
  EXPECT_EQ(hiddenAll.Find(codeOf("b")), nullptr);
  // A single-entry set whose root leaf carries the whole key: hiding it keeps nothing.
  TestSet one = setOf({"q"});
  EXPECT_EQ(one.ptr()->window().length(), 4u);
  Blinded hiddenOne = reveal(one, {}, HashType::BL2B);
  EXPECT_FALSE(hiddenOne.ptr()->window().hasBuffer());
  EXPECT_EQ(hiddenOne.RootHash(), one.Hash());
  Blinded shownOne = reveal(one, {"q"}, HashType::BL2B);
  EXPECT_EQ((*shownOne.Find(codeOf("q")))->value(), 0);
  EXPECT_EQ(shownOne.RootHash(), one.Hash());
  // An empty root prefix.
  TestSet split = setOf({"a", "\xc0"});
  EXPECT_EQ(split.ptr()->window().end(), 0u);
  Blinded b = reveal(split, {"a"}, HashType::S256);
  EXPECT_FALSE(b.ptr()->window().hasBuffer());
  EXPECT_TRUE(b.ptr()->Validate(nullptr));
  DefaultHashType::instance() = HashType::S256;
  EXPECT_EQ(b.RootHash(), split.Hash());
  // Empty sets.
  Blinded empty{HashCode::Metadata(HashType::BL2B)};
  EXPECT_EQ(empty.Hash(), HashCode::NullIndicator0);
  EXPECT_EQ(empty.RootHash(), HashCode::NullIndicator0);
  tarvo::ostream_memory<char> out(handle);
  empty.Trace(out);
  EXPECT_STREQ(out.str(handle).c_str(), "<<EMPTY SET>>\n");
}

TEST_F(BlindedTest, HashCachesAndRootHashLeavesThem) {
  TestSet set = setOf({"abc", "abd", "ax", "b"});
  Blinded b = reveal(set, {"ax"}, HashType::BL2B);
  DefaultHashType::instance() = HashType::BL2B;
  const HashCode h = b.Hash();
  EXPECT_FALSE(b.ptr()->mem<HashMem>().m_dirty);
  EXPECT_EQ(b.Hash(), h);
  const HashMem before = b.ptr()->mem<HashMem>();
  EXPECT_EQ(b.RootHash(), set.Hash());
  EXPECT_EQ(b.ptr()->mem<HashMem>().m_hash, before.m_hash);
  EXPECT_FALSE(b.ptr()->mem<HashMem>().m_dirty);
  // The default type changed: recomputed under it.
  DefaultHashType::instance() = HashType::S256;
  EXPECT_EQ(b.Hash().getHashType(), HashType::S256);
  // The set's own type decides the root hash, not the default.
  EXPECT_EQ(b.RootHash().getHashType(), HashType::BL2B);
  Blinded copy = b;
  EXPECT_EQ(copy.ptr(), b.ptr());
  EXPECT_EQ(copy.getHashMetadata(), b.getHashMetadata());
}

// A chain of keys each extending the last, each with a sibling ending in "z": about 2,000
// nodes deep. Revealing the deepest key copies the whole path and hides everything beside it,
// on a thread whose stack a walk recursing per level would overflow.
TEST_F(BlindedTest, RevealsADeepTrieOnASmallStack) {
  std::string chain;
  for (int i = 0; i < 1000; ++i) chain.push_back(char('a' + i % 3));
  TestSet set;
  for (int i = 999; i >= 0; --i) {
    set = set.Insert(entry(chain.substr(0, i + 1) + "z", -i));
    set = set.Insert(entry(chain.substr(0, i + 1), i));
  }
  DefaultHashType::instance() = HashType::S256;
  const HashCode expected = set.Hash();
  std::string failure;
  auto run = [&] {
    const Blinded b = reveal(set, {chain}, HashType::S256);
    if (b.empty() || b.ptr()->Depth() < 1999) failure = "shape";
    if (!b.ptr()->Validate(nullptr)) failure = "validate";
    if (b.Find(codeOf(chain)) == nullptr) failure = "find";
    if (!(b.RootHash() == expected)) failure = "root hash";
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kDeepRevealStack);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, [](void* f) -> void* { (*static_cast<decltype(run)*>(f))(); return nullptr; }, &run), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(failure, "") << logText();
  EXPECT_FALSE(ErrorStack::instance().hasError()) << logText();
}

// A hidden entry has no key code: its line shows "**NIL**" where the digits would stand.
TEST_F(BlindedTest, HiddenEntriesTraceWithoutDigits) {
  const Blinded b = reveal(setOf({"A", "B", "C"}), {"B"}, HashType::BL2B);
  tarvo::ostream_memory<char> out(handle);
  b.Trace(out);
  EXPECT_EQ(std::string(out.str(handle).c_str()),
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
            "|  [**NIL**]\n"
            "|__{{hidden}}\n"
            "|\n"
            "|  [ppp]\n"
            "|  [1002]\n"
            "|__{B->1}\n"
            "|\n"
            "|  [ppp]\n"
            "|  [**NIL**]\n"
            "|__{{hidden}}\n"
            "\n");
}

}  // namespace
