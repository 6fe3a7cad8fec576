// The memory budget of a run: hostile programs that grow a value, a dictionary, a codec's
// output or the captured text end with "Evaluation memory limit exceeded", within the budget
// by the run's own count; the count is deterministic and what was made before the run does
// not move it.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>

#include "domains/binary.h"
#include "domains/immutable_dictionary.h"
#include "domains/primitives.h"
#include "eval/tree/binding.h"
#include "eval/tree/constructors.h"
#include "eval/tree/grab.h"
#include "eval/tree/expressions.h"
#include "eval/tree/interruptions.h"
#include "eval/tree/iteration.h"
#include "eval/tree/reduction.h"
#include "eval/tree/sequence.h"
#include "eval/tree/sets.h"
#include "eval/tree/transactions.h"
#include "domains/text_bytes.h"
#include "general/captured_text.h"
#include "general/run_budget.h"
#include "support/allocator_scope.h"
#include "support/counting_allocator.h"
#include "support/tree_fixture.h"

namespace {

using tree::node;
using tree::text;
using H = tarvo::Handle<EvalNode>;

// Other bounds for one test; the process's own come back at its end.
class Budgets {
 public:
  Budgets(uint64_t steps, uint64_t memory) {
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, steps);
    EvaluationLimits::instance().setMemoryBudgetForTesting(memory);
  }
  ~Budgets() {
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, tarvo::kEvaluationStepBudget);
    EvaluationLimits::instance().setMemoryBudgetForTesting(tarvo::kEvaluationMemoryBudget);
  }
};

class MemoryBudgetTest : public TreeFixture {
 protected:
  H c(const RTElement& v) { return node<EN_Constant>(v); }
  H g(const std::string& name) { return node<EN_GlobalName>(text(name)); }
  H bind(const std::string& name, H v) { return node<EN_BindingGlobal>(text(name), v); }
  H call(int32_t group, int32_t index, std::initializer_list<H> arguments) {
    tarvo::vector<H> items = tree::list({node<EN_PrimitiveConstant>(group, index)});
    for (const H& a : arguments) items.push_back(a);
    return node<EN_Reduction>(items, tree::list({}));
  }
  // for k in 1.. : body, without end.
  H forever(H body) {
    H open = node<EN_IntSequence>(c(tree::num(1)), H(), H(), false);
    return node<EN_Iteration>(open, text("k"), int32_t(-1), H(), H(), H(), H(), false, text("v"), int32_t(-1), H(), H(),
                              body, false, H());
  }
  static RTElement bytes(size_t n, unsigned char fill) {
    std::string raw(n, static_cast<char>(fill));
    return Create::NewBinary(tarvo::basic_string<unsigned char>(reinterpret_cast<const unsigned char*>(raw.data()),
                                                                tarvo::int_e<unsigned int>(unsigned(n)),
                                                                tarvo::allocator()));
  }
  // Runs program; true when it ended with the memory error alone, the run's count within
  // the budget.
  void expectOutOfMemory(const H& program) {
    run(program);
    EXPECT_TRUE(failed());
    EXPECT_NE(logText().find("EVAL_ERROR: Evaluation memory limit exceeded"), std::string::npos) << logText().substr(0, 400);
    EXPECT_EQ(logText().find("step limit"), std::string::npos) << logText().substr(0, 400);
    EXPECT_TRUE(EvaluationLimits::instance().stopped());
    EXPECT_LE(EvaluationLimits::instance().memoryPeak(), tarvo::kEvaluationMemoryBudget);
  }
};

// The budgets the engine ships with: a text doubling from one byte ends at the memory error
// after 26 doublings (64 MiB and the 32 MiB before it held, the next 128 MiB refused), before
// the step budget pays for the copies.
TEST_F(MemoryBudgetTest, ADoublingTextEndsAtTheRealBudget) {
  setGlobal("s", tree::str("a"));
  expectOutOfMemory(forever(bind("s", node<EN_BinaryOp>(g("s"), g("s"), OP_ADD))));
  EXPECT_GT(EvaluationLimits::instance().memoryPeak(), (uint64_t(96) << 20));
}

// Each shape under a smaller budget, which keeps the test fast; the shapes and the charges
// are those of the real budget.
TEST_F(MemoryBudgetTest, HostileShapesEndWithTheMemoryError) {
  Budgets budgets(tarvo::kEvaluationStepBudget, uint64_t(32) << 20);
  const auto peakWithin = [] { return EvaluationLimits::instance().memoryPeak() <= (uint64_t(32) << 20); };
  // A doubling byte string.
  {
    SCOPED_TRACE("binary");
    clearErrorState();
    setGlobal("b", bytes(1, 7));
    expectOutOfMemory(forever(bind("b", node<EN_BinaryOp>(g("b"), g("b"), OP_ADD))));
    EXPECT_TRUE(peakWithin());
  }
  // A dictionary growing by one entry per step.
  {
    SCOPED_TRACE("dictionary");
    clearErrorState();
    setGlobal("d", Create::NewImmutableDictionary(false));
    expectOutOfMemory(forever(bind("d", node<EN_AppendOne>(g("d"), g("k"), g("k")))));
    EXPECT_TRUE(peakWithin());
  }
  // _str_cut(t, 1) of a text of 4 MiB: a dictionary of one-byte texts.
  {
    SCOPED_TRACE("_str_cut");
    clearErrorState();
    setGlobal("t", tree::str(std::string(4u << 20, 'x')));
    // At the real step budget the entries it would make are refused up front with the step
    // error (the bounded-runs table); with steps to spare the memory count ends it.
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, 1'000'000'000);
    expectOutOfMemory(call(5, 13, {g("t"), c(tree::num(1))}));
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, tarvo::kEvaluationStepBudget);
    EXPECT_TRUE(peakWithin());
  }
  // _rlp_encode of 30 dictionaries each [x, x] over the one before: 2^30 copies of the first.
  {
    SCOPED_TRACE("_rlp_encode");
    clearErrorState();
    RTElement x = bytes(1, 0x81);
    for (int i = 0; i < 30; ++i) {
      RTElement pair = Create::NewImmutableDictionary(true);
      pair = D_ImmutableDictionary::immutableAdd(pair, tree::num(0), x);
      x = D_ImmutableDictionary::immutableAdd(pair, tree::num(1), x);
    }
    setGlobal("x", x);
    // As _str_cut: the step budget refuses the 2 GiB it would write first, at the real budget.
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, 1'000'000'000);
    expectOutOfMemory(call(16, 4, {g("x")}));
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, tarvo::kEvaluationStepBudget);
    EXPECT_TRUE(peakWithin());
  }
  // A JSON import with raised limits: an array of a million numbers.
  {
    SCOPED_TRACE("_from_json_with_limits");
    clearErrorState();
    std::string json = "[";
    for (int i = 0; i < 1000000; ++i) json += i == 0 ? "1" : ",1";
    json += "]";
    setGlobal("j", tree::str(json));
    RTElement limits = Create::NewImmutableDictionary(false);
    for (const char* key : {"ws", "depth", "strlen", "keylen", "items"})
      limits = D_ImmutableDictionary::immutableAdd(limits, tree::str(key), tree::num(100000000));
    setGlobal("limits", limits);
    expectOutOfMemory(call(9, 4, {g("limits"), g("j")}));
    EXPECT_TRUE(peakWithin());
  }
  // A JSON export with raised limits of the same chain over a text.
  {
    SCOPED_TRACE("_to_json_with_limits");
    clearErrorState();
    RTElement x = tree::str("a");
    for (int i = 0; i < 30; ++i) {
      RTElement pair = Create::NewImmutableDictionary(true);
      pair = D_ImmutableDictionary::immutableAdd(pair, tree::num(0), x);
      x = D_ImmutableDictionary::immutableAdd(pair, tree::num(1), x);
    }
    setGlobal("x", x);
    RTElement limits = Create::NewImmutableDictionary(false);
    for (const char* key : {"ws", "depth", "strlen", "keylen", "items"})
      limits = D_ImmutableDictionary::immutableAdd(limits, tree::str(key), tree::num(1LL << 62));
    setGlobal("limits", limits);
    // The writer is slow (some 10 MB/s): a smaller budget for it.
    EvaluationLimits::instance().setMemoryBudgetForTesting(uint64_t(4) << 20);
    expectOutOfMemory(call(9, 1, {g("limits"), g("x")}));
    EXPECT_LE(EvaluationLimits::instance().memoryPeak(), uint64_t(4) << 20);
  }
}

// No catch inside the run turns the memory error into a success: the scan that ignores
// every error still ends with it, as it does with the step error.
TEST_F(MemoryBudgetTest, IgnoringTheErrorDoesNotExtendTheRun) {
  Budgets budgets(tarvo::kEvaluationStepBudget, uint64_t(8) << 20);
  setGlobal("s", tree::str("a"));
  expectOutOfMemory(forever(node<EN_ErrIgnore>(bind("s", node<EN_BinaryOp>(g("s"), g("s"), OP_ADD)))));
  // And the next run starts with a fresh count.
  clearErrorState();
  setGlobal("s", tree::str("a"));
  run(bind("s", node<EN_BinaryOp>(g("s"), g("s"), OP_ADD)));
  EXPECT_FALSE(failed()) << logText();
  EXPECT_FALSE(EvaluationLimits::instance().stopped());
}

// What the run gives back while it runs is given back: a loop that makes and drops a large
// text on every step runs to the step budget, never to the memory error.
TEST_F(MemoryBudgetTest, WhatARunDropsIsGivenBack) {
  Budgets budgets(20000, uint64_t(8) << 20);
  setGlobal("t", tree::str(std::string(1u << 20, 'y')));
  run(forever(bind("s", node<EN_BinaryOp>(g("t"), g("t"), OP_ADD))));
  EXPECT_NE(logText().find("Evaluation step limit exceeded"), std::string::npos) << logText().substr(0, 300);
  EXPECT_EQ(logText().find("memory limit"), std::string::npos) << logText().substr(0, 300);
  EXPECT_LT(EvaluationLimits::instance().memoryPeak(), uint64_t(5) << 20);
}

// The count depends on the program alone: a dictionary the host built before the run and
// the run drops gives nothing back, so the run ends where it ends without it.
TEST_F(MemoryBudgetTest, TheCountIgnoresWhatTheHostHeld) {
  Budgets budgets(tarvo::kEvaluationStepBudget, uint64_t(4) << 20);
  uint64_t made = 0;
  const H counted = tree::script([&](EvalContext& c, const tree::ScriptNode&) {
    ++made;
    return c.packet().lookupGlobal(text("k"));
  });
  const auto grow = [&](H first) {
    setGlobal("d", Create::NewImmutableDictionary(false));
    made = 0;
    run(node<EN_Sequence>(tree::list({first, forever(bind("d", node<EN_AppendOne>(g("d"), counted, g("k"))))})));
    EXPECT_NE(logText().find("Evaluation memory limit exceeded"), std::string::npos) << logText().substr(0, 300);
    clearErrorState();
    return made;
  };
  // The same globals either way (their trie is the program's input too): a first run leaves
  // the scan's own name behind.
  setGlobal("old", tree::num(1));
  grow(bind("old", c(RTElement())));
  setGlobal("old", tree::num(1));
  const uint64_t alone = grow(bind("old", c(RTElement())));
  // An entry and its trie units are charged what they take from the heap: some 460 bytes
  // (368 for the entry's block with its leaf, 144 for about one node per entry).
  EXPECT_GT(alone, 8000u);
  EXPECT_LT(alone, 10000u);
  RTElement big = Create::NewImmutableDictionary(false);
  for (int i = 0; i < 20000; ++i) big = D_ImmutableDictionary::immutableAdd(big, tree::num(i), tree::num(i));
  setGlobal("old", big);
  big = RTElement();
  EXPECT_EQ(grow(bind("old", c(RTElement()))), alone);
  EXPECT_TRUE(global("old").isNil());
}

// What a run keeps is counted at least at what it takes from the heap: each shape runs on
// a counting allocator to the memory error, and the heap it then holds beyond what it held
// before stays under the run's count (a little more for the run's own frames). Key bytes
// copied into every key code, a global's or a transaction's entry, a definition: each was
// made without a charge once.
// A text or byte string grown by appends, one run after another, gets as far as one copy
// of it fits the budget: near the budget an append takes no spare room (half its length
// again, which once ended such runs at two thirds of the budget), under a small budget with
// the shapes and charges of the real one.
TEST_F(MemoryBudgetTest, AnAppendNearTheBudgetTakesOnlyWhatItNeeds) {
  const auto grows = [this](uint64_t budget, bool binary) {
    Budgets budgets(tarvo::kEvaluationStepBudget, budget);
    const auto make = [binary](size_t n) { return binary ? bytes(n, 7) : tree::str(std::string(n, 'a')); };
    // Made by the host: the run holds only what it makes.
    // Room for what else the run makes (the new global's entry, its trie path, the node's
    // values), all of it counted where it is allocated.
    const size_t start = size_t(budget) - 16384;
    setGlobal("s", make(start));
    const H one = bind("s", node<EN_BinaryOp>(g("s"), c(make(1)), OP_ADD));
    size_t length = start;
    for (size_t piece : {size_t(1), size_t(1), size_t(4096)}) {
      clearErrorState();
      run(piece == 1 ? one : bind("s", node<EN_BinaryOp>(g("s"), c(make(piece)), OP_ADD)));
      ASSERT_FALSE(failed()) << piece << ": " << logText().substr(0, 200);
      length += piece;
      EXPECT_EQ(textBytes(global("s")), length);
      // The copy and nothing more: no room beside it.
      EXPECT_LT(EvaluationLimits::instance().memoryPeak(), length + 16384);
    }
    // A copy of what is left no longer fits.
    clearErrorState();
    expectOutOfMemory(bind("s", node<EN_BinaryOp>(g("s"), c(make(size_t(budget) - length)), OP_ADD)));
    clearErrorState();
  };
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "bytes" : "text");
    grows(uint64_t(1) << 20, binary);
  }
}

TEST_F(MemoryBudgetTest, TheCountCoversTheHeapARunHolds) {
  const uint64_t budget = uint64_t(4) << 20;
  Budgets budgets(tarvo::kEvaluationStepBudget, budget);
  const RTElement mebibyteKey = tree::str(std::string(1u << 20, 'k'));
  const struct {
    const char* name;
    std::function<H()> program;
  } cases[] = {
      // Keys of 4 KiB and more, one byte longer each time: the text grows in place, every
      // entry's key code is a copy of its own.
      {"dictionary of long keys",
       [this] {
         setGlobal("s", tree::str(std::string(4096, 's')));
         setGlobal("d", Create::NewImmutableDictionary(false));
         return forever(node<EN_Sequence>(tree::list({bind("s", node<EN_BinaryOp>(g("s"), c(tree::str("s")), OP_ADD)),
                                                         bind("d", node<EN_AppendOne>(g("d"), g("s"), g("k")))})));
       }},
      // One 1 MiB key in many one-entry dictionaries, all kept.
      {"one long key in many dictionaries",
       [this, &mebibyteKey] {
         setGlobal("d", Create::NewImmutableDictionary(false));
         H one = node<EN_AppendOne>(node<EN_EmptySet>(false), c(mebibyteKey), c(RTElement::True()));
         return forever(bind("d", node<EN_AppendOne>(g("d"), g("k"), one)));
       }},
      // Globals bound under new names: each name is an entry of the packet's.
      {"globals under long names",
       [this] {
         std::vector<H> steps;
         for (int i = 0; i < 5000; ++i) steps.push_back(bind(std::to_string(i) + std::string(1000, 'g'), c(tree::num(i))));
         tarvo::vector<H> items(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
         for (const H& step : steps) items.push_back(step);
         return node<EN_Sequence>(items);
       }},
      // Main code defining transactions.
      {"transactions defined",
       [this] {
         tarvo::vector<H> items(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
         for (int i = 0; i < 40000; ++i)
           items.push_back(node<EN_Transaction>(text("t" + std::to_string(i)), c(tree::num(i)), false));
         return node<EN_Sequence>(items);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    const H program = c.program();
    auto* heap = new CountingAllocator;  // lives on: blocks may go back to it at any time
    {
      AllocatorScope scope(heap);
      expectOutOfMemory(program);
      EXPECT_LE(heap->m_peak, EvaluationLimits::instance().memoryPeak() + (uint64_t(64) << 10));
      EXPECT_GT(heap->m_peak, budget / 2);
      packet.Globals = StringMerkleSet<RTElement>();
      packet.Transactions = StringMerkleSet<tarvo::Handle<Transaction>>();
    }
  }
}

// Printed text counts against the run's memory, and what the host has not read is bounded:
// a reader gets the bound's worth and one line saying how much went.
TEST_F(MemoryBudgetTest, PrintingPastTheBoundDropsWithOneMarker) {
  Budgets budgets(tarvo::kEvaluationStepBudget, uint64_t(4) << 20);
  CapturedText captured(1000);
  std::streambuf* was = std::cout.rdbuf(&captured);
  setGlobal("line", tree::str(std::string(99, 'p') + "\n"));
  run(forever(call(0, 27, {g("line")})));
  std::cout.rdbuf(was);
  EXPECT_NE(logText().find("Evaluation memory limit exceeded"), std::string::npos) << logText().substr(0, 300);
  std::string lines;
  for (int i = 0; i < 10; ++i) lines += std::string(99, 'p') + "\n";
  const std::string read = captured.take();
  ASSERT_EQ(read.substr(0, 1000), lines);
  const std::string marker = read.substr(1000);
  ASSERT_EQ(marker.rfind("[", 0), 0u) << marker;
  EXPECT_EQ(marker.substr(marker.find(' ')), " bytes of output dropped]\n");
  // Whole lines until the budget could not pay for the next one.
  const uint64_t printed = 1000 + std::stoull(marker.substr(1));
  EXPECT_EQ(printed % 100, 0u);
  // The rest of the budget holds what the scan itself makes.
  EXPECT_GT(printed, (uint64_t(4) << 20) / 2);
  EXPECT_LE(printed, uint64_t(4) << 20);
  EXPECT_EQ(captured.take(), "");
}

}  // namespace
