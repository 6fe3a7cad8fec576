// The tree evaluator: the reduction-table set-up, success and failure in both entry points.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "domains/creators.h"
#include "eval/flow_control.h"
#include "eval/packet.h"
#include "eval/tree_evaluator.h"
#include "support/error_state.h"
#include "support/tree_builder.h"

namespace {

// Runs single-node trees through both entry points of the evaluator. evaluate reports failure by
// its return value and leaves the error pending, whereas evaluateQuiet returns the error as text
// and clears it. Contexts are short-lived and the packet outlives them, which is how the set-up
// marker reaches a second context.
class TreeEvaluatorTest : public ErrorStateTest {
 protected:
  Packet packet;
};

TEST_F(TreeEvaluatorTest, ReductionTableIsSetUpOncePerPacket) {
  auto root = tree::constant(Create::NewInteger(1LL));
  RTElement out;
  {
    EvalContext context(packet, true);
    EXPECT_TRUE(TreeEvaluator::evaluate(context, root, out));
    EXPECT_TRUE(context.reductionTableReady());
  }
  // Read after the first context is gone, so the marker must live in the packet.
  EXPECT_TRUE(packet.lookupGlobal(tree::text("__reduction_table_setup")).isTrue());
  EvalContext again(packet, true);
  EXPECT_TRUE(TreeEvaluator::evaluateQuiet(again, root, out).isEmpty());
  EXPECT_FALSE(again.reductionTableReady());  // the packet carried the marker
  EXPECT_EQ(out.getInteger(), 1);
}

TEST_F(TreeEvaluatorTest, QuietTextsOfFailures) {
  struct Case {
    const char* name;
    tarvo::Handle<EvalNode> root;
    std::string text;
  };
  const Case cases[] = {
      {"success", tree::constant(RTElement::True()), ""},
      {"return at top level", tree::raise<Return>(RTElement::True()), "Return without a function\n"},
      {"break at top level", tree::raise<Break>(tree::text("")), "Unexpected BREAK\n"},
      {"error", tree::raise<CEvalError>("bad"), "EVAL_ERROR: bad\n<NO LOCATION> note:  while evaluating this node\n"},
      {"exception", tree::script([](EvalContext&, const tree::ScriptNode&) -> RTElement { throw std::logic_error("x"); }),
       "EVAL_ERROR: x\n<NO LOCATION> note:  while evaluating this node\n<NO LOCATION> note:  while evaluating this node\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A packet of its own keeps globals of one case from reaching the next.
    Packet fresh;
    EvalContext context(fresh, true);
    RTElement out;
    const tarvo::basic_string<char> text = TreeEvaluator::evaluateQuiet(context, c.root, out);
    EXPECT_EQ(std::string(text.isEmpty() ? "" : text.c_str()), c.text);
    // Nothing is left behind for the next evaluation.
    EXPECT_FALSE(FlagStack::instance().m_errorPending);
    // The text was handed back to the caller, so the log must stay empty.
    EXPECT_EQ(logText(), "");
  }
}

TEST_F(TreeEvaluatorTest, EvaluateLeavesTheErrorForTheCaller) {
  EvalContext context(packet, true);
  // Set to true beforehand, so that a nil afterwards proves evaluate wrote to it.
  RTElement out = RTElement::True();
  FlagStack::FlagStackGuard scope;
  EXPECT_FALSE(TreeEvaluator::evaluate(context, tree::raise<Continue>(tree::text("")), out));
  EXPECT_TRUE(out.isNil());
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::Continue));
  out = RTElement::True();
  // The constant is nil, so had it been evaluated out would no longer be true: with an error
  // pending, evaluate returns false and leaves out alone.
  EXPECT_FALSE(TreeEvaluator::evaluate(context, tree::constant(RTElement()), out));  // pending on entry
  EXPECT_TRUE(out.isTrue());
}

}  // namespace
