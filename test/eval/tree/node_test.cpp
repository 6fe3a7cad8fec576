// The node protocol: the barrier on entry, the location, exceptions, notes, the bounds, and
// the release of shared subtrees.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "domains/creators.h"
#include "general/run_budget.h"
#include "eval/flow_control.h"
#include "eval/packet.h"
#include "eval/tree/node.h"
#include "support/error_state.h"
#include "support/tree_builder.h"

namespace {

// Evaluates small trees against the fixture's own packet and context and checks what a node does
// around its own work: it refuses to start while an error is pending, sets the location, turns a
// C++ exception into an error, adds notes, and obeys the depth and step bounds. Results are read
// from the returned value, the log text and the pending-error state. That state and the bounds
// belong to the process, so a test with a second failure clears the first, and lowered bounds are
// put back by a scope object. The two locations differ in line, 3 for parents and 4 for children,
// so a log line shows which node wrote it.
class NodeTest : public ErrorStateTest {
 protected:
  Packet packet;
  // Built from packet, so packet has to stay declared above it: members are initialised in
  // declaration order.
  EvalContext context{packet, true};
  SourceLocation at = tree::location("src/a.vorn", 3, 5, 3, 9);
  SourceLocation inner = tree::location("src/a.vorn", 4, 1, 4, 2);
};

// The loop starts below the range and ends above it, so kinds outside the table have to answer
// false as well. Eleven of the listed gaps lie between 1 and 55, which leaves 44.
TEST_F(NodeTest, KindTableNamesFortyFourClassesInOneToFiftyFive) {
  int classes = 0;
  for (int k = -1; k <= 57; ++k) classes += EvalNode::isClassKind(k);
  EXPECT_EQ(classes, EvalNode::kClassCount);
  for (int unassigned : {0, 5, 10, 11, 18, 21, 31, 32, 33, 39, 41, 47, 56}) EXPECT_FALSE(EvalNode::isClassKind(unassigned));
  EXPECT_EQ(tree::constant(RTElement())->kind(), EvalNode::Constant);
  EXPECT_EQ(tree::function({}, tree::constant(RTElement()))->kind(), 16);
}

TEST_F(NodeTest, PendingErrorStopsTheNodeAndNotesOnlyWhereTheErrorAdmits) {
  struct Case {
    const char* name;
    void (*raise)();
    std::string log;
  };
  const Case cases[] = {
      {"evaluation error", [] { ErrorStack::instance().signalError<CEvalError>("f", 1, "old"); },
       "EVAL_ERROR: old\n"},
      {"assertion", [] { ErrorStack::instance().signalError<CAssertFailed>("f", 1, "old"); },
       "f:1: ASSERT_FAILED: old\nnode:"},
      {"break", [] { ErrorStack::instance().signalError<Break>("f", 1, tree::text("m")); }, "Unexpected BREAK\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    bool ran = false;
    auto node = tree::script([&](EvalContext&, const tree::ScriptNode&) {
      ran = true;
      return RTElement::True();
    }, {}, at);
    FlagStack::FlagStackGuard scope;
    c.raise();
    EXPECT_TRUE(node->Evaluate(context).isNil());
    EXPECT_FALSE(ran);
    EXPECT_EQ(context.location.m_file.get(), nullptr);  // untouched
    const std::string log = logText();
    // Compared as a prefix, because the assertion case goes on with a barrier note whose remaining
    // text is not fixed here.
    EXPECT_EQ(log.substr(0, c.log.size()), c.log);
    // Comparing two booleans checks both directions: the assertion must have the barrier note, and
    // the evaluation error and the break must not.
    EXPECT_EQ(log.find("Error barrier was hit") != std::string::npos, std::string(c.name) == "assertion");
  }
}

// The exception does not leave Evaluate: it becomes a NIL result and an evaluation error carrying
// the text of what(). That first line has no location, so the notes are what place it. The whole
// log is compared, so one note more or less fails.
TEST_F(NodeTest, ThrowingNodeGivesTheTextAndTwoNotes) {
  auto node = tree::script([](EvalContext&, const tree::ScriptNode&) -> RTElement { throw std::runtime_error("boom"); },
                           {}, at);
  FlagStack::FlagStackGuard scope;
  EXPECT_TRUE(node->Evaluate(context).isNil());
  EXPECT_EQ(logText(),
            "EVAL_ERROR: boom\n"
            "<a.vorn:3/5-9> note:  while evaluating this node\n"
            "<a.vorn:3/5-9> note:  while evaluating this node\n");
}

TEST_F(NodeTest, FailureBelowAddsOneNotePerEnclosingNodeAndFlowControlNone) {
  auto failing = tree::raise<CEvalError>(inner, "bad");
  // raise places the error at inner, while the note takes the node's own location, which is
  // therefore set separately.
  failing->m_location = inner;
  {
    auto outer = tree::sequence({failing}, at);
    FlagStack::FlagStackGuard scope;
    EXPECT_TRUE(outer->Evaluate(context).isNil());
    EXPECT_EQ(logText(),
              "<a.vorn:4/1-2> EVAL_ERROR: bad\n"
              "<a.vorn:4/1-2> note:  while evaluating this node\n"
              "<a.vorn:3/5-9> note:  while evaluating this node\n");
  }
  // The error above is still pending and would stop the next tree at its entry, before its child
  // could raise Continue.
  clearErrorState();
  auto outer = tree::sequence({tree::raise<Continue>(tree::text("m"))}, at);
  FlagStack::FlagStackGuard scope;
  EXPECT_TRUE(outer->Evaluate(context).isNil());
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::Continue));
  EXPECT_EQ(logText(), "Unexpected CONTINUE\n");
}

TEST_F(NodeTest, LocationAfterChildrenIsTheLastStarted) {
  auto leaf = tree::constant(RTElement::True(), inner);
  auto parent = tree::sequence({leaf}, at);
  EXPECT_TRUE(parent->Evaluate(context).isTrue());
  EXPECT_EQ(context.location.m_beginLine, 4);
}

TEST_F(NodeTest, ReferenceEvaluationSkipsTheProtocolButKeepsTheBounds) {
  auto node = tree::constant(Create::NewInteger(7LL), at);
  EXPECT_EQ(node->EvaluateAsReference(context).getInteger(), 7);
  // The node has a location, yet the context still has none, so this way in does not record where
  // evaluation stands.
  EXPECT_EQ(context.location.m_file.get(), nullptr);
  EXPECT_FALSE(node->IsCommandSequence());
  EXPECT_FALSE(node->IsIteration());
}

// Restores the process bounds after a test lowered them.
class LoweredLimits {
 public:
  // The initialisers read the bounds in force before the body replaces them, so the destructor
  // returns to those values rather than to fixed defaults. Both are saved because setForTesting
  // sets both at once.
  LoweredLimits(uint32_t depth, uint64_t steps)
      : m_depth(EvaluationLimits::instance().maxDepth()), m_steps(EvaluationLimits::instance().budget()) {
    EvaluationLimits::instance().setForTesting(depth, steps);
  }
  ~LoweredLimits() { EvaluationLimits::instance().setForTesting(m_depth, m_steps); }

 private:
  uint32_t m_depth;
  uint64_t m_steps;
};

TEST_F(NodeTest, DepthBoundStopsNestingAtTheNodesLocation) {
  LoweredLimits lowered(5, 1000);
  tarvo::Handle<EvalNode> node = tree::constant(RTElement::True(), inner);
  for (int i = 0; i < 4; ++i) node = tree::sequence({node}, at);
  EXPECT_TRUE(node->Evaluate(context).isTrue());  // exactly five levels
  node = tree::sequence({node}, at);
  FlagStack::FlagStackGuard scope;
  EXPECT_TRUE(node->Evaluate(context).isNil());
  EXPECT_EQ(logText().substr(0, 59), "<a.vorn:4/1-2> EVAL_ERROR: Evaluation depth limit exceeded\n");
  // Levels are given back on failure too. One left behind would shorten the depth allowed to later
  // evaluations in the process.
  EXPECT_EQ(EvaluationLimits::instance().depth(), 0u);
}

TEST_F(NodeTest, StepBudgetEndsTheRunAndCatchingDoesNotExtendIt) {
  LoweredLimits lowered(100, 10);
  int evaluated = 0;
  auto count = tree::script([&](EvalContext&, const tree::ScriptNode&) {
    ++evaluated;
    return RTElement::True();
  });
  // A loop that swallows every error and goes on: the budget still ends it.
  auto loop = tree::script(
      [&](EvalContext& ctx, const tree::ScriptNode& self) {
        // Of the ten steps the loop node takes one and turns 0 to 8 take nine. From turn 9 on the
        // child is refused before its function runs, so the counter stays at nine while the loop
        // still finishes its hundred turns.
        for (int i = 0; i < 100; ++i) {
          FlagStack::FlagStackGuard scope;
          self.child(0).Evaluate(ctx);
          // What a catching node does: the error and its log go, the open scopes stay;
          // refused once the run has ended.
          ErrorStack::instance().clearFailure();
        }
        return RTElement::True();
      },
      {count});
  loop->Evaluate(context);
  EXPECT_EQ(evaluated, 9);  // the loop node took the first step
  // Nor does the catch turn the end into a success: the step error stays pending.
  EXPECT_TRUE(FlagStack::instance().m_errorPending);
  EXPECT_NE(logText().find("Evaluation step limit exceeded"), std::string::npos) << logText();
  clearErrorState();
  // The next outermost evaluation starts a fresh budget.
  EXPECT_TRUE(count->Evaluate(context).isTrue());
  EXPECT_EQ(evaluated, 10);
}

// The second sequence also holds an empty handle, so releasing a child list has to cope with null
// entries. The raw pointer adds no reference and must not be read once the last sequence is gone.
TEST_F(NodeTest, SharedSubtreeLivesWithItsLastHolder) {
  tarvo::Handle<EvalNode> shared = tree::constant(RTElement::True());
  const EvalNode* raw = shared.get();
  tarvo::Handle<EvalNode> first = tree::sequence({shared});
  tarvo::Handle<EvalNode> second = tree::sequence({shared, tarvo::Handle<EvalNode>()});
  shared = nullptr;
  EXPECT_EQ(raw->refCount(), 2);
  first = nullptr;
  EXPECT_EQ(raw->refCount(), 1);
  second = nullptr;  // frees the rest; LeakSanitizer checks nothing stays
}

}  // namespace
