// Built-in functions reached from code: constant nodes, grabs recorded in the packet, and
// a grabbed function that keeps working in a later transaction's copy.
#include <gtest/gtest.h>

#include <string>

#include "domains/creators.h"
#include "domains/primitives.h"
#include "domains/strings.h"
#include "eval/call_context.h"
#include "eval/packet.h"
#include "eval/tree/grab.h"
#include "support/error_state.h"
#include "support/tree_builder.h"

namespace {

using GrabDispatch = ErrorStateTest;

RTElement callWith(EvalContext& context, const RTElement& function, const RTElement& argument) {
  CallContext call(context, function);
  call.pushArgument(argument);
  FlagStack::FlagStackGuard scope;
  return call.solveReduction();
}

TEST_F(GrabDispatch, ConstantNodesYieldTheirPairUnchecked) {
  Packet packet;
  EvalContext context(packet, true);
  auto print = tree::make<EN_PrimitiveConstant>(0, 27);
  EXPECT_TRUE(print->Evaluate(context) == Create::Primitive(0, 27));
  auto absent = tree::make<EN_PrimitiveConstant>(8, 0);
  EXPECT_TRUE(absent->Evaluate(context) == Create::Primitive(8, 0));
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
}

TEST_F(GrabDispatch, AGrabbedReadKeepsWorkingInALaterTransaction) {
  Packet packet;
  RTElement read;
  {
    EvalContext context(packet, true);
    auto grab = tree::make<EN_Grab>(tree::text("_read"));
    read = grab->Evaluate(context);
    ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
    EXPECT_TRUE(read == Create::Primitive(7, 1));
    FlagStack::FlagStackGuard scope;
    grab->Evaluate(context);
    EXPECT_NE(logText().find("Primitive: _read has already been grabbed in this packet."), std::string::npos)
        << logText();
  }
  clearErrorState();
  // The transaction's copy has no grabbed names; the value made at creation still runs.
  Packet copy(packet);
  EvalContext later(copy, true);
  const RTElement bytes = callWith(later, Create::Primitive(0, 6), Create::NewInteger(41LL));
  const RTElement outcome = callWith(later, read, bytes);
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  const RTElement value = outcome[tarvo::basic_string<char>("value", tarvo::allocator())];
  EXPECT_EQ(value.getInteger(), 41);
}

TEST_F(GrabDispatch, AGrabOfAnUnknownNameIsRefused) {
  Packet packet;
  EvalContext context(packet, true);
  auto grab = tree::nodeAt<EN_Grab>(tree::location("t.vorn", 2, 3, 2, 8), tree::text("_no_such"));
  FlagStack::FlagStackGuard scope;
  EXPECT_TRUE(grab->Evaluate(context).isNil());
  // The message has no location; only the node's note names it.
  EXPECT_EQ(logText().rfind("EVAL_ERROR: Internal error: primitive with given name not found: _no_such\n", 0), 0u)
      << logText();
  EXPECT_NE(logText().find("<t.vorn:2/3-8> note:"), std::string::npos) << logText();
}

}  // namespace
