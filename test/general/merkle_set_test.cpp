#include "general/merkle_set.h"
#include "general/merkle_set_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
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

// Each unit's count is the number of slots and set roots that hold it, with the old and the
// new version alive side by side and again after the new one is dropped: a path copy counts
// every sibling up once, whatever slots are empty, and nothing for the branch it replaces.
TEST_F(MerkleSetTest, EveryUnitIsCountedOncePerHolder) {
  auto expectCounts = [](std::initializer_list<const TestSet*> sets) {
    std::map<const TestUnit*, int32_t> holders;
    std::vector<const TestUnit*> work;
    for (const TestSet* set : sets) {
      if (set->ptr() == nullptr) continue;
      if (holders[set->ptr()]++ == 0) work.push_back(set->ptr());
    }
    while (!work.empty()) {
      const TestUnit* u = work.back();
      work.pop_back();
      if (u->isLeaf()) continue;
      for (int s = 0; s < 5; ++s) {
        const TestUnit* child = static_cast<const TestNode&>(*u).slot(s).get();
        if (child != nullptr && holders[child]++ == 0) work.push_back(child);
      }
    }
    for (const auto& [unit, count] : holders) EXPECT_EQ(unit->refCount(), count) << shapeOf(unit);
  };
  struct Case {
    const char* key;
    bool remove;
  };
  // A leaf split, a prefix split, a replaced entry, a new branch and a new terminal at the
  // root, and removals that copy the path or fold a node.
  const Case cases[] = {{"abcg", false}, {"abz", false}, {"abd", false}, {"c", false},
                        {"ab", false},   {"ax", true},   {"abce", true}, {"ba", true}};
  const TestSet set = setOf({"abc", "abd", "ax", "b", "abce", "abcf", "ba", "a"});
  const int32_t live = alloc->liveCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    {
      const TestSet after = c.remove ? set.Remove(codeOf(c.key)) : set.Insert(entry(c.key, 9));
      ASSERT_FALSE(after.empty());
      EXPECT_TRUE(after.ptr()->Validate(nullptr));
      expectCounts({&set, &after});
    }
    expectCounts({&set});
    EXPECT_EQ(alloc->liveCount(), live);
  }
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

// An entry whose key code fails (an assertion error, or an evaluation error) while `failing`
// names its key.
struct CodeFailingEntry : tarvo::RefCountableDecorator<CodeFailingEntry> {
  static inline std::string failing;
  static inline bool evaluation = false;
  std::string key;
  explicit CodeFailingEntry(std::string k) : key(std::move(k)) {}
  TidbitVector getCode() const {
    if (key != failing) return TidbitVector(key.data(), key.size()).getOriginal();
    if (evaluation)
      ErrorStack::instance().signalError<CEvalError>("code", 1, "no key code");
    else
      ErrorStack::instance().signalError<CAssertFailed>("code", 1, "no key code");
    return TidbitVector();
  }
};
using CodeFailingSet = MerkleSetStandard<tarvo::ConstHandle<CodeFailingEntry>, MerkleTraitsRefCounted<CodeFailingEntry>>;

// A removal that fails below fails all the way up: no fold, the old set untouched, one note
// for the failing leaf and one for each node above it.
TEST_F(MerkleSetTest, ARemovalFailingBelowFailsEveryLevel) {
  struct Case {
    std::vector<std::string> keys;
    std::string removed;
    size_t nodesAbove;
    bool evaluation;
  };
  const Case cases[] = {
      {{"abc", "abd", "ax"}, "abd", 2, false},  // a leaf two nodes down
      {{"a", "ab", "ac"}, "a", 1, false},       // the root's terminal
      {{"abc", "abd", "ax"}, "abd", 2, true},   // an evaluation error leaves no note
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed);
    clearErrorState();
    CodeFailingSet set;
    for (const std::string& k : c.keys)
      set = set.Insert(tarvo::ConstHandle<CodeFailingEntry>(tarvo::allocator()->allocate_and_construct<CodeFailingEntry>(1, k)));
    const CodeFailingSet::Unit* root = set.ptr();
    CodeFailingEntry::failing = c.removed;
    CodeFailingEntry::evaluation = c.evaluation;
    const CodeFailingSet after = set.Remove(codeOf(c.removed));
    CodeFailingEntry::failing.clear();
    EXPECT_TRUE(ErrorStack::instance().hasError());
    EXPECT_TRUE(after.empty());
    EXPECT_EQ(set.ptr(), root);
    EXPECT_EQ(set.Size(), c.keys.size());
    std::string expected = c.evaluation ? "EVAL_ERROR: no key code\n" : "code:1: ASSERT_FAILED: no key code\n";
    if (!c.evaluation) {
      expected += "general/merkle_set_impl:556 note: Error barrier was hit\n";
      for (size_t i = 0; i < c.nodesAbove; ++i) expected += "general/merkle_set_impl:93 note: Error barrier was hit\n";
    }
    EXPECT_EQ(logText(), expected);
  }
}

// A unit refused at any point of an insertion: the result is empty with the refusal
// pending, the old set keeps its shape and hash, and every unit made before the refusal is
// given back. Covers the leaf split, the prefix split and the path copy.
TEST_F(MerkleSetTest, AnInsertionRefusedAtAnyUnitLeavesNothingBehind) {
  const TestSet set = setOf({"abc", "abd", "ax", "b", "abce", "abcf", "ba"});
  const std::string shape = shapeOf(set.ptr());
  const HashCode hash = set.Hash();
  for (const char* key : {"abcg", "abcex", "aa", "abz"}) {
    SCOPED_TRACE(key);
    bool done = false;
    for (int allowed = 0; !done; ++allowed) {
      clearErrorState();
      const TestHandle added = entry(key, 9);
      added->getCode();
      const int32_t live = alloc->liveCount();
      alloc->m_allowed = allowed;
      TestSet after = set.Insert(added);
      alloc->m_allowed = -1;
      done = !FlagStack::instance().m_errorPending;
      if (done) {
        EXPECT_TRUE(after.ptr()->Validate(nullptr));
        EXPECT_EQ(after.Size(), 8u);
        break;
      }
      EXPECT_TRUE(after.empty());
      EXPECT_NE(logText().find("Inspecting allocator refused"), std::string::npos);
      EXPECT_EQ(alloc->liveCount(), live) << allowed;
    }
    clearErrorState();
    EXPECT_EQ(shapeOf(set.ptr()), shape);
    EXPECT_EQ(set.Hash(), hash);
  }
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
  // A lookup window that stops inside its buffer reads "no digit" from its end on, so it
  // takes the terminal there and finds the entry of exactly those digits.
  const TidbitVector longer = codeOf("abc");
  EXPECT_EQ((*set.Find(longer.window(0, 8)))->key(), "ab");
  EXPECT_EQ(set.Find(longer.window(0, 10)), nullptr);
  EXPECT_EQ(set.Find(longer.window(0, 7)), nullptr);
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

// One to four bytes from an alphabet whose keys prefix one another, differ in the first
// digit, and hold zero bytes.
std::string shortKey(std::mt19937_64& random) {
  const char alphabet[] = {'a', 'b', char(0x80), char(0xFF), char(0x00)};
  std::string k;
  const size_t n = 1 + random() % 4;
  for (size_t i = 0; i < n; ++i) k.push_back(alphabet[random() % 5]);
  return k;
}

TestSet fromSorted(const Model& model) {
  TestSet set;
  for (const auto& [k, v] : model) set = set.Insert(entry(k, v));
  return set;
}

TEST_F(MerkleSetTest, RandomInsertRemoveFindAgainstAnOrderedMap) {
  std::mt19937_64 random(1512);
  auto randomKey = [&] { return shortKey(random); };
  struct Snapshot {
    TestSet set;
    Model model;
    HashCode hash;
  };
  std::vector<Snapshot> snapshots;
  Model model;
  TestSet set;
  for (int step = 0; step < 250; ++step) {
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
    if (step % 25 == 0) snapshots.push_back(Snapshot{set, model, set.Hash()});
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

// A change copies the units on its path. Ordinary keys keep the path short, and it is paid
// with the entry; keys that extend one another make the trie a chain as deep as its entries,
// and every level of the path past kPaidLevels is a step. A run that cannot pay leaves the
// set as it was and nothing behind.
TEST_F(MerkleSetTest, PathsDeeperThanOrdinaryKeysMakePayALevelAStep) {
  EvaluationLimits& limits = EvaluationLimits::instance();
  const uint64_t paid = TestSet::kPaidLevels;
  // Steps and units made by inserting added into set within a run.
  const auto insert = [&](TestSet& set, const TestHandle& added) {
    added->getCode();
    const int32_t live = alloc->liveCount();
    TestSet next;
    uint64_t steps;
    {
      const EvaluationRun run;
      next = set.Insert(added);
      steps = limits.budget() - limits.remaining();
    }
    EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
    const uint64_t made = uint64_t(alloc->liveCount() - live);
    set = next;
    return std::pair{steps, made};
  };
  std::string key;
  TestSet chain;
  uint64_t last = 0;
  for (int i = 1; i <= 200; ++i) {
    key += 'p';
    const auto [steps, made] = insert(chain, entry(key, i));
    SCOPED_TRACE(i);
    // The path is a level for each key before; the few units at its end are paid with the
    // entry.
    if (uint64_t(i) <= paid) {
      EXPECT_EQ(steps, 0u);
    } else if (uint64_t(i) > paid + 2) {
      EXPECT_EQ(steps, last + 1);
      EXPECT_GE(made, steps + paid + 1);
      EXPECT_LE(made, steps + paid + 3);
    }
    last = steps;
  }
  // Keys that spread: no path reaches past the paid levels.
  TestSet spread;
  uint64_t spreadSteps = 0;
  for (int i = 0; i < 5000; ++i) spreadSteps += insert(spread, entry("key" + std::to_string(i * 7919), i)).first;
  EXPECT_EQ(spreadSteps, 0u);
  // Outside a run nothing is paid.
  const uint64_t left = limits.remaining();
  const TestSet outside = chain.Insert(entry(key + 'p'));
  EXPECT_EQ(limits.remaining(), left);
  EXPECT_EQ(outside.Size(), 201u);

  const uint64_t budget = limits.budget();
  limits.setForTesting(limits.maxDepth(), 50);
  const TestHandle added = entry(key + 'p');
  added->getCode();
  const int32_t live = alloc->liveCount();
  {
    const EvaluationRun run;
    EXPECT_TRUE(chain.Insert(added).empty());
  }
  limits.setForTesting(limits.maxDepth(), budget);
  EXPECT_NE(logText().find("Evaluation step limit exceeded"), std::string::npos) << logText();
  EXPECT_EQ(alloc->liveCount(), live);
  clearErrorState();
  EXPECT_EQ(chain.Size(), 200u);
  EXPECT_TRUE(chain.ptr()->Validate(nullptr));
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

namespace {

// ---- iterators ---------------------------------------------------------------------------------

std::vector<std::string> walk(TestSet::Iterator it) {
  std::vector<std::string> keys;
  while (it.more()) {
    keys.push_back(it.datum()->key());
    it.next();
  }
  return keys;
}

const TestSet::Condition* all() { return &TestSet::DefaultCondition::Instance(); }

TEST_F(MerkleSetTest, StartsFromEveryKeyAgainstTheModel) {
  std::mt19937_64 random(207);
  const char alphabet[] = {'a', 'b', char(0x80), char(0xFF)};
  auto randomKey = [&] {
    std::string k;
    const size_t n = 1 + random() % 3;
    for (size_t i = 0; i < n; ++i) k.push_back(alphabet[random() % 4]);
    return k;
  };
  for (int round = 0; round < 20; ++round) {
    Model model;
    TestSet set;
    const int n = int(random() % 30);
    for (int i = 0; i < n; ++i) {
      const std::string k = randomKey();
      model[k] = i;
      set = set.Insert(entry(k, i));
    }
    std::vector<std::string> sorted;
    for (const auto& [k, v] : model) sorted.push_back(k);
    EXPECT_EQ(walk(set.begin(all())), sorted);
    EXPECT_EQ(walk(set.rbegin(all())), std::vector<std::string>(sorted.rbegin(), sorted.rend()));
    std::vector<std::string> probes = sorted;
    for (int i = 0; i < 20; ++i) probes.push_back(randomKey());
    for (const std::string& p : probes) {
      SCOPED_TRACE(p);
      auto lower = model.lower_bound(p);
      std::vector<std::string> forward;
      for (auto it = lower; it != model.end(); ++it) forward.push_back(it->first);
      EXPECT_EQ(walk(set.begin(codeOf(p), all())), forward);
      auto upper = model.upper_bound(p);
      std::vector<std::string> backward;
      for (auto it = std::make_reverse_iterator(upper); it != model.rend(); ++it) backward.push_back(it->first);
      EXPECT_EQ(walk(set.rbegin(codeOf(p), all())), backward);
    }
  }
  EXPECT_FALSE(ErrorStack::instance().hasError()) << logText();
}

TEST_F(MerkleSetTest, IteratorDocumentedCases) {
  TestSet set = setOf({"a", "ab", "b"});
  EXPECT_EQ(walk(set.begin(codeOf("aa"), all())), (std::vector<std::string>{"ab", "b"}));
  EXPECT_EQ(walk(set.begin(codeOf("c"), all())), std::vector<std::string>{});
  EXPECT_EQ(walk(set.rbegin(codeOf("aa"), all())), (std::vector<std::string>{"a"}));
  EXPECT_EQ(walk(set.rbegin(codeOf("az"), all())), (std::vector<std::string>{"ab", "a"}));
  // A start that is a proper prefix of every key.
  TestSet longer = setOf({"abc", "abd"});
  EXPECT_EQ(walk(longer.begin(codeOf("a"), all())), (std::vector<std::string>{"abc", "abd"}));
  EXPECT_EQ(walk(longer.rbegin(codeOf("a"), all())), std::vector<std::string>{});
  // A copy moves on its own; an iterator keeps the version it was made on.
  TestSet::Iterator it = set.begin(all());
  TestSet::Iterator copy = it;
  copy.next();
  copy.next();
  EXPECT_EQ(it.datum()->key(), "a");
  set = TestSet();
  EXPECT_EQ(walk(it), (std::vector<std::string>{"a", "ab", "b"}));
  // Traces of the position stack.
  TestSet ab = setOf({"A", "B"});
  tarvo::ostream_memory<char> out(handle);
  ab.begin(all()).Trace(out);
  ab.rbegin(all()).Trace(out);
  TestSet().begin(all()).Trace(out);
  EXPECT_EQ(std::string(out.str(handle).c_str()), "ITERATOR STATE:2|0|\nITERATOR STATE:3|4|\nITERATOR STATE:\n");
  // A pending error: a finished iterator and the entry note.
  ErrorStack::instance().signalError<CAssertFailed>("x", 1, "boom");
  EXPECT_FALSE(ab.begin(codeOf("A"), all()).more());
  EXPECT_FALSE(ab.rbegin(codeOf("A"), all()).more());
  EXPECT_NE(logText().find("general/merkle_set_impl:1092 note"), std::string::npos);
  EXPECT_NE(logText().find("general/merkle_set_impl:1174 note"), std::string::npos);
}

// Rejects units holding exactly `count` entries (after Size has filled the counts).
struct CountIs final : TestSet::Condition {
  uint64_t count;
  explicit CountIs(uint64_t c) : count(c) {}
  bool matches(const TestSet::Mixins& m) const override { return std::get<SizeMem>(m).m_count != count; }
};

TEST_F(MerkleSetTest, ConditionsHideSubtrees) {
  TestSet set = setOf({"ab", "ac", "b"});
  ASSERT_EQ(set.Size(), 3u);
  CountIs pairs(2), singles(1);
  EXPECT_EQ(walk(set.begin(&pairs)), (std::vector<std::string>{"b"}));
  EXPECT_EQ(walk(set.begin(&singles)), std::vector<std::string>{});
}

TEST_F(MerkleSetTest, RemovingEveryEntryWhileWalking) {
  std::mt19937_64 random(208);
  for (int round = 0; round < 40; ++round) {
    Model model;
    TestSet set;
    const int n = 1 + int(random() % 25);
    for (int i = 0; i < n; ++i) {
      std::string k;
      for (size_t j = 0, len = 1 + random() % 3; j < len; ++j) k.push_back("ab\x80"[random() % 3]);
      model[k] = i;
      set = set.Insert(entry(k, i));
    }
    const TestSet original = set;
    const HashCode originalHash = original.Hash();
    std::vector<std::string> visited;
    TestSet::Iterator it = set.begin(all());
    while (it.more()) {
      const std::string key = it.datum()->key();
      visited.push_back(key);
      // Every other entry is removed; the walk still meets each once.
      if (random() % 2 == 0) {
        set = it.Remove();
        model.erase(key);
        ASSERT_EQ(set.Size(), model.size());
        if (set.ptr()) {
          ASSERT_TRUE(set.ptr()->Validate(nullptr));
        }
        ASSERT_EQ(shapeOf(set.ptr()), shapeOf(fromSorted(model).ptr()));
      }
      it.next();
    }
    Model visitedModel;
    for (const std::string& k : visited) visitedModel[k] = 0;
    std::vector<std::string> all;
    for (const auto& [k, v] : visitedModel) all.push_back(k);
    EXPECT_EQ(visitedModel.size(), visited.size());
    EXPECT_EQ(visited, all);
    EXPECT_EQ(original.Hash(), originalHash);
    // Now all of them.
    it = set.begin(::all());
    while (it.more()) {
      set = it.Remove();
      it.next();
    }
    EXPECT_TRUE(set.empty());
  }
}

TEST_F(MerkleSetTest, ReplaceWithAndTheRefusedMutations) {
  TestSet set = setOf({"a", "ab", "b"});
  TestSet::Iterator it = set.begin(all());  // on "a", the terminal
  TestSet replaced = it.ReplaceWith(entry("a", 42));
  EXPECT_EQ((*replaced.Find(codeOf("a")))->value(), 42);
  EXPECT_EQ((*set.Find(codeOf("a")))->value(), 0);
  EXPECT_EQ(it.datum()->value(), 42);
  EXPECT_TRUE(replaced.ptr()->Validate(nullptr));
  it.next();
  replaced = it.ReplaceWith(entry("ab", 43));
  EXPECT_EQ((*replaced.Find(codeOf("ab")))->value(), 43);
  EXPECT_EQ((*replaced.Find(codeOf("a")))->value(), 42);
  // Another key is refused, nothing changes.
  TestSet refused = it.ReplaceWith(entry("zz", 1));
  EXPECT_TRUE(refused.empty());
  EXPECT_NE(logText().find("ReplaceWith was given an entry of another key code"), std::string::npos);
  clearErrorState();
  EXPECT_EQ(it.datum()->key(), "ab");
  // Removal through a reverse iterator is refused.
  TestSet::Iterator back = set.rbegin(all());
  EXPECT_TRUE(back.Remove().empty());
  EXPECT_NE(logText().find("Removal through a reverse iterator is not supported"), std::string::npos);
  clearErrorState();
  EXPECT_EQ(back.datum()->key(), "b");
  // An iterator past its last entry has nothing to replace or remove.
  const auto valueOfB = (*set.Find(codeOf("b")))->value();
  TestSet::Iterator done = set.begin(all());
  while (done.more()) done.next();
  EXPECT_TRUE(done.ReplaceWith(entry("b", 1)).empty());
  EXPECT_TRUE(done.Remove().empty());
  EXPECT_NE(logText().find("The iterator is past its last entry"), std::string::npos);
  clearErrorState();
  EXPECT_EQ((*set.Find(codeOf("b")))->value(), valueOfB);
  // A pending error: ReplaceWith changes nothing.
  ErrorStack::instance().signalError<CAssertFailed>("x", 1, "boom");
  EXPECT_TRUE(it.ReplaceWith(entry("ab", 1)).empty());
  EXPECT_EQ(it.datum()->value(), 43);
}

// ---- validation ------------------------------------------------------------------------------------

TestLeaf* leafAt(const std::string& key, uint64_t at, TestHandle datum = TestHandle()) {
  return TestSet::make<TestLeaf>(tarvo::allocator().get(), codeOf(key).window(at, 0), datum ? datum : entry(key));
}
TestNode* nodeOver(const std::string& key, uint64_t start, uint64_t end) {
  return TestSet::make<TestNode>(tarvo::allocator().get(), codeOf(key).window(start, end - start));
}

TEST_F(MerkleSetTest, OneFixturePerValidationMessage) {
  using H = TestSet::UnitHandle;
  auto pair = [](TestNode* n, int slotA, TestSet::Unit* a, int slotB, TestSet::Unit* b) {
    n->slot(slotA) = H(a);
    n->slot(slotB) = H(b);
    return H(n);
  };
  const std::string c0 = std::string("a") + char(0xC0);
  struct Case {
    const char* message;
    H root;
  };
  std::vector<Case> cases;
  cases.push_back({"condition 1", pair(nodeOver("ab", 1, 4), 0, leafAt("a", 4), 2, leafAt("ab", 4))});
  cases.push_back({"condition 2", pair(nodeOver("ab", 0, 4), 0, leafAt("a", 4),
                                       2, [&] {
                                         TestNode* inner = nodeOver("abc", 5, 8);
                                         inner->slot(1) = H(leafAt("abc", 8));
                                         inner->slot(2) = H(leafAt("abd", 8));
                                         return inner;
                                       }())});
  cases.push_back({"condition 3", pair(nodeOver("ab", 0, 4), 0, leafAt("a", 4),
                                       2, [&] {
                                         TestNode* inner = nodeOver("bbc", 4, 8);
                                         inner->slot(1) = H(leafAt("bbc", 8));
                                         inner->slot(2) = H(leafAt("bbd", 8));
                                         return inner;
                                       }())});
  // A codeless terminal fails its own leaf checks first: condition 5 stands behind leaf 4.
  cases.push_back({"condition leaf 4", pair(nodeOver("ab", 0, 4), 0, leafAt("a", 4,
                                       TestHandle(tarvo::allocator()->allocate_and_construct<TestEntry>(1, TestEntry::Codeless{}, std::string("a")))),
                                       2, leafAt("ab", 4))});
  cases.push_back({"condition 6", pair(nodeOver("a", 0, 4), 0, leafAt("ab", 4), 2, leafAt("ab", 4))});
  cases.push_back({"condition 7", pair(nodeOver("a", 0, 4), 0, leafAt("a", 4), 3, leafAt("ab", 4))});
  cases.push_back({"condition 8", [&] {
                     TestNode* n = nodeOver("ab", 0, 4);
                     n->slot(2) = H(leafAt("ab", 4));
                     return H(n);
                   }()});
  // Windows that each match their parent's, but not the path above it: 0x50 has the digits
  // 1, 1, 0, 0; 0x58 1, 1, 2, 0; 0x80 2, 0, 0, 0. Below the root's branch 1 every key must
  // carry digit 1 at position 4, or no lookup could reach it.
  auto fill = [](TestNode* n, int slotA, TestSet::Unit* a, int slotB, TestSet::Unit* b) {
    n->slot(slotA) = H(a);
    n->slot(slotB) = H(b);
    return n;
  };
  const std::string aP = std::string("a") + char(0x50), aX = std::string("a") + char(0x58);
  auto underBranch1 = [&](TestNode* inner) {
    return pair(nodeOver("a", 0, 4), 0, leafAt("a", 4), 2, fill(nodeOver(aP, 4, 6), 1, inner, 3, leafAt(aX, 6)));
  };
  const std::string stray = std::string("a") + char(0x80) + char(0x81);  // digit 2 at 4
  cases.push_back({"condition leaf 3",
                   underBranch1(fill(nodeOver(aP + "A", 6, 8), 2, leafAt(aP + "A", 8), 3, leafAt(stray, 8)))});
  cases.push_back({"condition 3", underBranch1(fill(nodeOver("bPA", 6, 8), 2, leafAt("bPA", 8), 3, leafAt(std::string("bP") + char(0x80), 8)))});
  // A node below the root with an empty prefix: its children part at the digit that chose
  // it, so it cannot carry that digit.
  cases.push_back({"condition 7", pair(nodeOver("a", 0, 4), 0, leafAt("a", 4), 2,
                                       fill(nodeOver("ab", 4, 4), 2, leafAt("ab", 4), 3,
                                            leafAt(std::string("a") + char(0x80), 4)))});
  cases.push_back({"condition leaf 1", H(leafAt("a", 1))});
  cases.push_back({"condition leaf 2", pair(nodeOver("ab", 0, 4), 0, leafAt("a", 4), 2, leafAt("ab", 5))});
  cases.push_back({"condition leaf 3", pair(nodeOver("a", 0, 4), 0, leafAt("a", 4), 2,
                                            leafAt(std::string("b") + char(0), 4))});
  cases.push_back({"condition leaf 4", pair(nodeOver("ab", 0, 4), 0, leafAt("a", 4), 2,
                                            leafAt("ab", 4, TestHandle(tarvo::allocator()->allocate_and_construct<TestEntry>(
                                                                1, TestEntry::Codeless{}, std::string("ab")))))});
  cases.push_back({"condition leaf 5", pair(nodeOver("ab", 0, 4), 0, leafAt("a", 4), 2, leafAt("ab", 4, entry("ac")))});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_FALSE(c.root->Validate(nullptr));
    EXPECT_EQ(logText(), std::string("EVAL_ERROR: Dictionary validation failed -- ") + c.message + "\n");
    clearErrorState();
  }
  // Hidden entries are checked only for where they hang.
  TestNode* n = nodeOver("ab", 0, 4);
  n->slot(0) = H(leafAt("a", 4));
  n->slot(2) = H(TestSet::make<TestLeaf>(tarvo::allocator().get(), codeOf("a").window(4, 0),
                                         TestHandle(tarvo::allocator()->allocate_and_construct<TestEntry>(1, HashCode()))));
  EXPECT_TRUE(H(n)->Validate(nullptr)) << logText();
  // Two violations: the one in the lower branch is reported, alone.
  const H twoFaults = pair(nodeOver("ab", 0, 4), 2, leafAt("ab", 5), 3,
                           leafAt(std::string("a") + char(0x80), 4, entry(std::string("a") + char(0x81))));
  EXPECT_FALSE(twoFaults->Validate(nullptr));
  EXPECT_EQ(logText(), "EVAL_ERROR: Dictionary validation failed -- condition leaf 2\n");
  clearErrorState();
  // Entered with an evaluation error pending: false, and nothing added to the log.
  ErrorStack::instance().signalError<CEvalError>("x", 1, "earlier");
  const std::string before = logText();
  EXPECT_FALSE(H(nodeOver("a", 0, 4))->Validate(nullptr));
  EXPECT_EQ(logText(), before);
}

// Hostile bytes can share a subtree between two parents. Here every level's two nodes share
// both children: 130 units, 2^64 root-to-leaf paths. Validation refuses the first shared node
// (an empty prefix below the root) instead of walking the paths.
TEST_F(MerkleSetTest, SharedSubtreesAreRefusedAtOnce) {
  using H = TestSet::UnitHandle;
  const std::string zero(1, '\0'), one(1, char(0x40));  // first digits 0 and 1
  H a(leafAt(zero, 0)), b(leafAt(one, 0));
  for (int level = 0; level < 64; ++level) {
    TestNode* na = nodeOver(zero, 0, 0);
    TestNode* nb = nodeOver(one, 0, 0);
    na->slot(1) = nb->slot(1) = a;
    na->slot(2) = nb->slot(2) = b;
    a = H(na);
    b = H(nb);
  }
  TestNode* root = nodeOver(zero, 0, 0);
  root->slot(1) = a;
  root->slot(2) = b;
  EXPECT_FALSE(H(root)->Validate(nullptr));
  EXPECT_EQ(logText(), "EVAL_ERROR: Dictionary validation failed -- condition 7\n");
}

}  // namespace

namespace {

// ---- building from a sequence of entries ---------------------------------------------------

// Unit for unit: kind, window (start, length and the buffer it lies over), entry, slots.
void expectSameUnits(const TestUnit* a, const TestUnit* b, const std::string& where = "root") {
  ASSERT_EQ(a == nullptr, b == nullptr) << where;
  if (a == nullptr) return;
  ASSERT_EQ(a->isLeaf(), b->isLeaf()) << where;
  EXPECT_EQ(a->window().start(), b->window().start()) << where;
  EXPECT_EQ(a->window().length(), b->window().length()) << where;
  EXPECT_EQ(a->window().impl(), b->window().impl()) << where;
  if (a->isLeaf()) {
    EXPECT_EQ(static_cast<const TestLeaf*>(a)->getDatum().get(), static_cast<const TestLeaf*>(b)->getDatum().get())
        << where;
    return;
  }
  for (int s = 0; s < 5; ++s)
    expectSameUnits(static_cast<const TestNode*>(a)->slot(s).get(), static_cast<const TestNode*>(b)->slot(s).get(),
                    where + "/" + std::to_string(s));
}

// Fed the same entries in the same order, the builder makes the set insertion makes: in key
// order on the trie's right edge (keys that prefix one another, splits at the root's first
// digit), and out of order or with repeated keys by falling back to insertion midway. Half
// the rounds take short keys; the others keys past a word sharing a long run, so that keys
// first differ beyond the first word and in the bytes after the last whole one.
TEST_F(MerkleSetTest, TheBuilderMakesTheSetInsertionMakes) {
  std::mt19937_64 random(4242);
  auto randomKey = [&](int round) {
    if (round % 4 < 2) return shortKey(random);
    const std::string stem(4 + round % 13, 'b');
    return stem + shortKey(random) + (random() % 2 ? shortKey(random) : std::string());
  };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::vector<TestHandle> entries;
    const size_t n = random() % 40;
    for (size_t i = 0; i < n; ++i) entries.push_back(entry(randomKey(round), int(i)));
    const int order = round % 3;
    if (order != 2) {
      std::sort(entries.begin(), entries.end(),
                [](const TestHandle& x, const TestHandle& y) { return UnsignedLess()(x->key(), y->key()); });
      // Unique keys, in key order; a third of the rounds keep the repeats.
      if (order == 0)
        entries.erase(std::unique(entries.begin(), entries.end(),
                                  [](const TestHandle& x, const TestHandle& y) { return x->key() == y->key(); }),
                      entries.end());
    }
    // Every other round starts from a set that already holds entries.
    TestSet start = round % 2 == 0 ? TestSet() : setOf({"a", "b"});
    TestSet inserted = start;
    MerkleSetBuilder<TestSet> builder(start);
    for (size_t i = 0; i < entries.size(); ++i) {
      const TestHandle& e = entries[i];
      inserted = inserted.Insert(e);
      // Every other entry is handed over by rvalue, as a reader gives its own.
      ASSERT_TRUE(i % 2 == 0 ? builder.add(e) : builder.add(TestHandle(e))) << logText();
    }
    const TestSet built = builder.take();
    expectSameUnits(built.ptr(), inserted.ptr());
    if (built.ptr()) {
      EXPECT_TRUE(built.ptr()->Validate(nullptr)) << logText();
    }
    EXPECT_EQ(built.Size(), inserted.Size());
    EXPECT_EQ(built.Hash(), inserted.Hash());
  }
}

// Each key leaves the one before it a byte deeper ("a", "xa", "xxa", ...), so the right edge
// grows by a node per key, past the builder's inline stack of edge nodes.
TEST_F(MerkleSetTest, TheBuilderFollowsARightEdgeLongerThanItsInlineStack) {
  TestSet inserted;
  MerkleSetBuilder<TestSet> builder{TestSet()};
  for (int i = 0; i < 80; ++i) {
    const TestHandle e = entry(std::string(i, 'x') + "a", i);
    inserted = inserted.Insert(e);
    ASSERT_TRUE(builder.add(e)) << logText();
  }
  const TestSet built = builder.take();
  expectSameUnits(built.ptr(), inserted.ptr());
  EXPECT_EQ(built.ptr()->Depth(), inserted.ptr()->Depth());
  EXPECT_GT(built.ptr()->Depth(), 48);
  EXPECT_EQ(built.Hash(), inserted.Hash());
}

// Every node on the path holds a leaf on each side of the next node ("xa", "xz" below "x"),
// so whichever slot order a release takes, a leaf waits in the queue for each level: the
// queue passes its inline items and grows on the heap. Every unit is freed, on this thread
// and on another, whose queue is its own.
TEST_F(MerkleSetTest, ReleasingASetDeeperThanTheReleaseQueuesInlineItemsFreesEveryUnit) {
  const int32_t live = alloc->liveCount();
  for (int depth : {4, 70, 300}) {
    SCOPED_TRACE(depth);
    auto makeAndDrop = [depth] {
      TestSet set;
      for (int i = 0; i < depth; ++i) {
        set = set.Insert(entry(std::string(i, 'x') + "a", i));
        set = set.Insert(entry(std::string(i, 'x') + "z", i));
      }
      return set.ptr() != nullptr && set.ptr()->Depth() >= depth;
    };
    EXPECT_TRUE(makeAndDrop()) << logText();
    EXPECT_EQ(alloc->liveCount(), live);
    bool deep = false;
    std::thread other([&] { deep = makeAndDrop(); });
    other.join();
    EXPECT_TRUE(deep);
    EXPECT_EQ(alloc->liveCount(), live);
  }
}

// A walk down a chain deeper than its inline frames holds its spilled frames against the
// run (a validation its list of sound nodes too): with room, each walk ends as outside a
// run and gives all it held back; with none, it ends with the memory error alone, nothing
// leaked, and no partial result left in the trie (no hash, size or soundness noted).
TEST_F(MerkleSetTest, AWalkPastItsInlineFramesIsHeldAndARefusalEndsItAlone) {
  EvaluationLimits& limits = EvaluationLimits::instance();
  const auto chainOf = [](int depth) {
    std::string key;
    TestSet set;
    for (int i = 1; i <= depth; ++i) {
      key += 'p';
      set = set.Insert(entry(key, i));
    }
    return set;
  };
  constexpr int depth = 200;
  const std::string deepest(depth, 'p');
  const TidbitVector removed = codeOf(deepest);
  const TestHandle added = entry(deepest + "p");
  added->getCode();
  // Each walk on a fresh chain; true when it ended as a failure does.
  struct Walk {
    const char* name;
    bool (*run)(const TestSet&, const TestHandle&, const TidbitVector&);
  };
  const Walk walks[] = {
      {"insert", [](const TestSet& s, const TestHandle& a, const TidbitVector&) { return s.Insert(a).empty(); }},
      {"remove", [](const TestSet& s, const TestHandle&, const TidbitVector& k) { return s.Remove(k).empty(); }},
      {"validate", [](const TestSet& s, const TestHandle&, const TidbitVector&) { return !s.ptr()->Validate(nullptr); }},
      {"hash", [](const TestSet& s, const TestHandle&, const TidbitVector&) { return s.Hash() == HashCode::MissingHash0; }},
      {"size", [](const TestSet& s, const TestHandle&, const TidbitVector&) { return s.Size() != uint64_t(depth); }},
  };
  const TestSet reference = chainOf(depth);
  const HashCode hash = reference.Hash();
  const std::string shape = shapeOf(reference.ptr());
  for (const Walk& walk : walks) {
    SCOPED_TRACE(walk.name);
    for (const bool room : {true, false}) {
      SCOPED_TRACE(room);
      const TestSet chain = chainOf(depth);
      clearErrorState();
      const int32_t live = alloc->liveCount();
      limits.setMemoryBudgetForTesting(room ? tarvo::kEvaluationMemoryBudget : 0);
      bool failed;
      {
        const EvaluationRun run;
        failed = walk.run(chain, added, removed);
        EXPECT_EQ(limits.memoryHeld(), 0u);
      }
      limits.setMemoryBudgetForTesting(tarvo::kEvaluationMemoryBudget);
      const std::string log = logText();
      EXPECT_EQ(alloc->liveCount(), live);
      if (room) {
        EXPECT_FALSE(failed);
        EXPECT_EQ(log.find("ERROR: "), std::string::npos) << log;
        continue;
      }
      EXPECT_TRUE(failed);
      const size_t error = log.find("ERROR: Evaluation memory limit exceeded");
      EXPECT_NE(error, std::string::npos) << log;
      EXPECT_EQ(log.find("ERROR: "), error) << log;
      EXPECT_EQ(log.find("ERROR: ", error + 1), std::string::npos) << log;
      // Nothing the refused walk left behind shows afterwards.
      clearErrorState();
      EXPECT_FALSE(static_cast<const TestNode&>(*chain.ptr()).checkedBelow());
      EXPECT_EQ(shapeOf(chain.ptr()), shape);
      EXPECT_EQ(chain.Hash(), hash);
      EXPECT_EQ(chain.Size(), uint64_t(depth));
      EXPECT_TRUE(chain.ptr()->Validate(nullptr));
    }
  }
}

}  // namespace
