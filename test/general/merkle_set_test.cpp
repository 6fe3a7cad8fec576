#include "general/merkle_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "general/containers/tarvo_ostream_memory.h"
#include "support/counted_allocator_test.h"
#include "support/merkle_test_entry.h"

namespace {

using MerkleSetTest = CountedAllocatorTest;

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(char(b));
  return s;
}

// Shapes after insertions (keys written by their bytes; 0x61 has the digits 1, 2, 0, 1).
TEST_F(MerkleSetTest, InsertionShapes) {
  const std::string a = "a", ab = "ab", abc = "abc", abd = "abd", ax = "ax";
  struct Case {
    std::vector<std::string> keys;
    const char* shape;
  };
  const Case cases[] = {
      {{a}, "a@0"},
      {{a, a}, "a@0"},
      {{a, ab}, "N[0,4){T:a@4,1:ab@4}"},
      {{ab, a}, "N[0,4){T:a@4,1:ab@4}"},
      {{abc, abd}, "N[0,10){0:abc@10,1:abd@10}"},
      {{abc, abd, ax}, "N[0,5){2:N[5,10){0:abc@10,1:abd@10},3:ax@5}"},
      {{abc, abd, a}, "N[0,4){T:a@4,1:N[4,10){0:abc@10,1:abd@10}}"},
      {{"abc", "abd", "abe", "abf"}, "N[0,10){0:abc@10,1:N[10,11){0:abd@11,1:abe@11,2:abf@11}}"},
  };
  for (const Case& c : cases) {
    TestSet set;
    for (size_t i = 0; i < c.keys.size(); ++i) set = set.Insert(entry(c.keys[i], int(i)));
    EXPECT_EQ(shapeOf(set.ptr()), c.shape) << c.keys.back();
    EXPECT_TRUE(set.ptr()->Validate(nullptr));
  }
  // The key with a zero byte: written with its byte.
  TestSet set = setOf({abc, abd, bytes({0x61, 0x62, 0x63, 0})});
  EXPECT_EQ(shapeOf(set.ptr()), std::string("N[0,10){0:N[10,12){T:abc@12,0:abc") + '\0' + "@12},1:abd@10}");
}

TEST_F(MerkleSetTest, AReplacedEntryLeavesTheOldSetAlone) {
  TestSet one = setOf({"a"});
  TestSet two = one.Insert(entry("a", 7));
  EXPECT_EQ((*one.Find(codeOf("a")))->value(), 0);
  EXPECT_EQ((*two.Find(codeOf("a")))->value(), 7);
  EXPECT_EQ(two.Size(), 1u);
  // An empty-prefix root: a key with no digits is not a key here; a one-bit-different key
  // splits at the root.
  TestSet split = setOf({"a", bytes({0xC0})});
  EXPECT_EQ(shapeOf(split.ptr()), "N[0,0){1:a@0,3:" + bytes({0xC0}) + "@0}");
}

TEST_F(MerkleSetTest, RemovalShapes) {
  const std::string c0 = bytes({0x61, 0xC0});
  struct Case {
    std::vector<std::string> keys;
    std::string removed;
    std::string shape;
    bool unchanged;
  };
  const Case cases[] = {
      {{"a"}, "a", "-", false},
      {{"a"}, "b", "a@0", true},
      {{"a", "ab"}, "ab", "a@0", false},
      {{"a", "ab"}, "a", "ab@0", false},
      {{"a", "ab"}, "b", "N[0,4){T:a@4,1:ab@4}", true},
      {{"a", "ab"}, "", "N[0,4){T:a@4,1:ab@4}", true},
      {{"a", "ab"}, "ac", "N[0,4){T:a@4,1:ab@4}", true},
      {{"a", "ab", "ac"}, "ab", "N[0,4){T:a@4,1:ac@4}", false},
      {{"a", "ab", "ac"}, "a", "N[0,7){2:ab@7,3:ac@7}", false},
      {{"a", "ab", c0}, "ab", "N[0,4){T:a@4,3:" + c0 + "@4}", false},
      {{"abc", "abd", "ax"}, "ax", "N[0,10){0:abc@10,1:abd@10}", false},
      {{"abc", "abd", "ax"}, "a", "N[0,5){2:N[5,10){0:abc@10,1:abd@10},3:ax@5}", true},
      {{"abc", "abd", "ax"}, "abcd", "N[0,5){2:N[5,10){0:abc@10,1:abd@10},3:ax@5}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed);
    TestSet set;
    for (const std::string& k : c.keys) set = set.Insert(entry(k));
    const std::string before = shapeOf(set.ptr());
    // A key with no digits, over a buffer of its own.
    TestSet after = set.Remove(c.removed.empty() ? codeOf("a").window(0, 0) : codeOf(c.removed));
    EXPECT_EQ(shapeOf(after.ptr()), c.shape);
    EXPECT_EQ(after.ptr() == set.ptr(), c.unchanged);
    EXPECT_EQ(shapeOf(set.ptr()), before);
    if (after.ptr()) {
      EXPECT_TRUE(after.ptr()->Validate(nullptr));
    }
  }
  // Units off the path are shared, caches and all.
  TestSet set = setOf({"abc", "abd", "ax", "b"});
  set.Hash();
  const TestNode& root = static_cast<const TestNode&>(*set.ptr());
  TestSet after = set.Remove(codeOf("ax"));
  const TestNode& newRoot = static_cast<const TestNode&>(*after.ptr());
  EXPECT_EQ(newRoot.slot(3).get(), root.slot(3).get());  // "b" untouched
  EXPECT_FALSE(newRoot.slot(3)->mem<HashMem>().m_dirty);
  EXPECT_TRUE(newRoot.mem<HashMem>().m_dirty);
  // Removing the last entry leaves an empty set on the current allocator.
  TestSet none = setOf({"q"}).Remove(codeOf("q"));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.getAllocator().get(), alloc);
}

TEST_F(MerkleSetTest, FindAndFindSpecial) {
  TestSet set = setOf({"ab", "abc"});
  EXPECT_EQ(shapeOf(set.ptr()), "N[0,8){T:ab@8,1:abc@8}");
  EXPECT_EQ((*set.Find(codeOf("ab")))->key(), "ab");
  EXPECT_EQ((*set.Find(codeOf("abc")))->key(), "abc");
  EXPECT_EQ(set.Find(codeOf("a")), nullptr);
  EXPECT_EQ(set.Find(codeOf("abd")), nullptr);
  EXPECT_EQ(set.Find(codeOf("abcd")), nullptr);
  EXPECT_EQ(set.Find(codeOf("b")), nullptr);
  TestSet::Path path(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  EXPECT_TRUE(set.FindSpecial(codeOf("abc"), path));
  EXPECT_EQ(path.size().v(), 2u);
  EXPECT_TRUE(set.FindSpecial(codeOf("ab"), path));
  EXPECT_EQ(path.size().v(), 4u);
  EXPECT_FALSE(set.FindSpecial(codeOf("abd"), path));
  EXPECT_EQ(path.size().v(), 5u);  // the root matched; the leaf did not
  EXPECT_FALSE(TestSet().FindSpecial(codeOf("a"), path));
  // A node without terminal: a key ending at its prefix end is absent.
  EXPECT_EQ(setOf({"abc", "abd"}).Find(codeOf("ab")), nullptr);
}

TEST_F(MerkleSetTest, LeafOperationsStopAtAPendingError) {
  TestSet set = setOf({"a", "ab"});
  ErrorStack::instance().signalError<CAssertFailed>("x", 1, "boom");
  EXPECT_EQ(set.Find(codeOf("ab")), nullptr);
  EXPECT_TRUE(set.Remove(codeOf("ab")).empty());
  EXPECT_TRUE(set.Insert(entry("b")).empty());
  EXPECT_FALSE(set.ptr()->Validate(nullptr));
  const std::string log = logText();
  EXPECT_NE(log.find("general/merkle_set_impl:587 note: Error barrier was hit"), std::string::npos) << log;
  EXPECT_NE(log.find("general/merkle_set_impl:42 note: Error barrier was hit"), std::string::npos) << log;
  EXPECT_NE(log.find("general/merkle_set_impl:194 note: Error barrier was hit"), std::string::npos) << log;
  EXPECT_NE(log.find("general/merkle_set_impl:418 note: Error barrier was hit"), std::string::npos) << log;
}

TEST_F(MerkleSetTest, MapInKeyOrderAndDepth) {
  TestSet set = setOf({"b", "abc", "ab", "ac"});
  std::vector<std::string> seen;
  set.Map(tarvo::function<void(const TestHandle&)>([&](const TestHandle& e) { seen.push_back(e->key()); }));
  EXPECT_EQ(seen, (std::vector<std::string>{"ab", "abc", "ac", "b"}));
  EXPECT_EQ(setOf({"a"}).ptr()->Depth(), 0);
  EXPECT_EQ(setOf({"a", "ab"}).ptr()->Depth(), 1);
  EXPECT_EQ(set.ptr()->Depth(), 3);
}

// The model: unsigned byte order, as std::string compares its chars through char_traits.
struct UnsignedLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return uint8_t(x) < uint8_t(y); });
  }
};
using Model = std::map<std::string, int, UnsignedLess>;

TestSet fromSorted(const Model& model) {
  TestSet set;
  for (const auto& [k, v] : model) set = set.Insert(entry(k, v));
  return set;
}

TEST_F(MerkleSetTest, RandomInsertRemoveFindAgainstAnOrderedMap) {
  std::mt19937_64 random(1512);
  const char alphabet[] = {'a', 'b', char(0x80), char(0xFF), char(0x00)};
  auto randomKey = [&] {
    std::string k;
    const size_t n = 1 + random() % 4;
    for (size_t i = 0; i < n; ++i) k.push_back(alphabet[random() % 5]);
    return k;
  };
  struct Snapshot {
    TestSet set;
    Model model;
    HashCode hash;
  };
  std::vector<Snapshot> snapshots;
  Model model;
  TestSet set;
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    const std::string k = randomKey();
    if (random() % 3 == 0) {
      set = set.Remove(codeOf(k));
      model.erase(k);
    } else {
      set = set.Insert(entry(k, step));
      model[k] = step;
    }
    ASSERT_FALSE(ErrorStack::instance().hasError()) << logText();
    ASSERT_EQ(set.Size(), model.size()) << shapeOf(set.ptr());
    if (set.ptr()) {
      ASSERT_TRUE(set.ptr()->Validate(nullptr)) << logText();
    }
    const TestSet canonical = fromSorted(model);
    ASSERT_EQ(shapeOf(set.ptr()), shapeOf(canonical.ptr()));
    ASSERT_EQ(set.Hash(), canonical.Hash());
    for (const auto& [key, value] : model) {
      const TestHandle* found = set.Find(codeOf(key));
      ASSERT_NE(found, nullptr) << key;
      ASSERT_EQ((*found)->value(), value);
    }
    const std::string probe = randomKey();
    EXPECT_EQ(set.Find(codeOf(probe)) != nullptr, model.count(probe) == 1);
    if (step % 40 == 0) snapshots.push_back(Snapshot{set, model, set.Hash()});
  }
  for (const Snapshot& s : snapshots) {
    EXPECT_EQ(s.set.Size(), s.model.size());
    EXPECT_EQ(s.set.Hash(), s.hash);
    for (const auto& [key, value] : s.model) EXPECT_EQ((*s.set.Find(codeOf(key)))->value(), value);
  }
}

TEST_F(MerkleSetTest, SizeCountsOnlyAlongNewPaths) {
  TestSet set = setOf({"a", "b", "c", "d", "e"});
  EXPECT_EQ(set.Size(), 5u);
  TestSet more = set.Insert(entry("ab"));
  const TestNode& root = static_cast<const TestNode&>(*more.ptr());
  EXPECT_TRUE(root.mem<SizeMem>().m_dirty);
  ASSERT_EQ(shapeOf(root.slot(2).get()), "N[2,3){0:d@3,1:e@3}");
  EXPECT_FALSE(root.slot(2)->mem<SizeMem>().m_dirty);  // shared, counted before
  EXPECT_EQ(more.Size(), 6u);
  EXPECT_EQ(set.Size(), 5u);
}

TEST_F(MerkleSetTest, TracesOfSetsAndUnits) {
  tarvo::ostream_memory<char> out(handle);
  TestSet().Trace(out);
  setOf({"A"}).Trace(out);
  EXPECT_EQ(std::string(out.str(handle).c_str()), "<<EMPTY SET>>\nDEPTH:0\n[pppp]\n[1001]\n{A->0}\n");
  tarvo::ostream_memory<char> two(handle);
  setOf({"A", "B"}).Trace(two);
  EXPECT_EQ(std::string(two.str(handle).c_str()),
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
            "|__{A->0}\n"
            "|\n"
            "|  [ppp]\n"
            "|  [1002]\n"
            "|__{B->1}\n"
            "|\n"
            "|__(NONE)\n"
            "\n");
}

}  // namespace
