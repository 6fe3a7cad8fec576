// The call stack: scope, frames pushed as copies, the empty frame, frame definitions.
#include <gtest/gtest.h>

#include <string>

#include "domains/creators.h"
#include "eval/eval_context.h"
#include "eval/flow_control.h"
#include "eval/packet.h"
#include "support/error_state.h"
#include "support/tree_builder.h"

namespace {

// A context is built over a packet, so packet is declared first: members are constructed in
// declaration order. gtest makes a new fixture object for each test, so every test starts with an
// empty call stack.
class EvalContextTest : public ErrorStateTest {
 protected:
  Packet packet;
  EvalContext context{packet, true};
};

TEST_F(EvalContextTest, ScopeChecksTheInnermostFrame) {
  struct Case {
    uint32_t slots;  // 0: top level
    uint64_t index;
    std::string error;
  };
  // The rows sit on the bounds: no frame at all, the last slot, one past it, and 2^40. That last
  // index has 32 zero low bits, so cutting it to 32 bits would turn it into slot 0 and let it
  // pass.
  const Case cases[] = {
      {0, 0, "<NO LOCATION> EVAL_ERROR: Accessing invalid frame element 0 out of 0\n"},
      {3, 2, ""},
      {3, 3, "<NO LOCATION> EVAL_ERROR: Accessing invalid frame element 3 out of 3\n"},
      {3, 1ull << 40, "<NO LOCATION> EVAL_ERROR: Accessing invalid frame element 1099511627776 out of 3\n"},
  };
  for (const Case& c : cases) {
    clearErrorState();
    FlagStack::FlagStackGuard scope;
    if (c.slots > 0) context.PushLambdaContext(SourceLocation(), tree::make<LambdaContext>(c.slots, missingFrameID()), GlobalID());
    RTElement& slot = context.scope(c.index);
    EXPECT_EQ(logText(), c.error);
    EXPECT_TRUE(slot.isNil());
    if (!c.error.empty()) slot = RTElement::True();  // lands in the shared failure value only
    // Pops just what this row pushed, so the next row and the check after the loop start at top
    // level again.
    if (c.slots > 0) context.callStack().Pop();
  }
  // The last row failed and wrote True into the failure value; this further failing access must
  // still read Nil.
  clearErrorState();
  FlagStack::FlagStackGuard scope;
  EXPECT_TRUE(context.scope(5).isNil());  // the failure value was reset
}

TEST_F(EvalContextTest, PushedFrameIsACopyWithTheGivenIdentifier) {
  tarvo::Handle<LambdaContext> closure = tree::make<LambdaContext>(2u, missingFrameID());
  closure->slots.at(tarvo::int_e<unsigned int>(0u)) = Create::NewInteger(4LL);
  GlobalID id;
  // The closure carries missingFrameID(), so finding this id on the current frame shows that it
  // came from the push argument.
  id.data()[0] = 9;
  {
    context.PushLambdaContext(tree::location("x.vorn", 1, 1, 1, 1), closure, id);
    // Made after the push, the guard takes the frame off at the end of the block; the size of 0
    // checked below depends on it.
    LambdaContextGuard guard(context);
    EXPECT_TRUE(context.callStack().CurrentContext()->identifier == id);
    EXPECT_EQ(context.scope(0).getInteger(), 4);
    // Overwrites slot 0 of the pushed frame. The closure's own slot 0 must still hold 4
    // afterwards, which fails if the two share storage.
    context.scope(0) = RTElement::True();
    EXPECT_EQ(context.callStack().frameLocation(0).m_beginLine, 1);
  }
  EXPECT_EQ(context.callStack().size(), 0u);
  EXPECT_EQ(closure->slots.at(tarvo::int_e<unsigned int>(0u)).getInteger(), 4);
  EXPECT_TRUE(CallStack::emptyFrame()->identifier == missingFrameID());
  EXPECT_EQ(CallStack::emptyFrame()->size(), 0u);
  // With nothing pushed, the current context is the one shared empty frame, compared by address,
  // and not a null handle.
  EXPECT_TRUE(context.callStack().CurrentContext().get() == CallStack::emptyFrame().get());
}

TEST_F(EvalContextTest, ClosureFramesCaptureCopyAndReadGlobals) {
  // Three slots, one of each origin: slot 0 copies slot 2 of the enclosing frame (7), slot 1
  // starts as Nil, and slot 2 takes the global g, which is 5 or, when the packet lacks it, Nil
  // without an error.
  tarvo::Handle<LambdaContextDef> def = tree::frame({tree::captured(2), tree::own(), tree::global("g")});
  tarvo::Handle<LambdaContext> enclosing = tree::make<LambdaContext>(3u, missingFrameID());
  enclosing->slots.at(tarvo::int_e<unsigned int>(2u)) = Create::NewInteger(7LL);
  struct Case {
    bool withGlobal;
    bool globalIsNil;
  };
  for (Case c : {Case{true, false}, Case{false, true}}) {
    Packet p;
    if (c.withGlobal) p.updateGlobal(tree::text("g"), Create::NewInteger(5LL));
    tarvo::Handle<LambdaContext> made = def->createChildContext(p, enclosing, missingFrameID());
    ASSERT_FALSE(FlagStack::instance().m_errorPending);
    ASSERT_EQ(made->size(), 3u);
    EXPECT_EQ(made->slots.at(tarvo::int_e<unsigned int>(0u)).getInteger(), 7);
    EXPECT_TRUE(made->slots.at(tarvo::int_e<unsigned int>(1u)).isNil());
    EXPECT_EQ(made->slots.at(tarvo::int_e<unsigned int>(2u)).isNil(), c.globalIsNil);
    if (!c.globalIsNil) {
      EXPECT_EQ(made->slots.at(tarvo::int_e<unsigned int>(2u)).getInteger(), 5);
    }
    // Later changes of the enclosing frame are not seen.
    enclosing->slots.at(tarvo::int_e<unsigned int>(2u)) = Create::NewInteger(8LL);
    EXPECT_EQ(made->slots.at(tarvo::int_e<unsigned int>(0u)).getInteger(), 7);
    // Puts 7 back, because the second case captures from the same enclosing frame and expects 7
    // again.
    enclosing->slots.at(tarvo::int_e<unsigned int>(2u)) = Create::NewInteger(7LL);
  }
  // The enclosing frame has slots 0 to 2, so 3 is one past the end and -1 lies below it.
  for (int32_t parent : {3, -1}) {
    clearErrorState();
    FlagStack::FlagStackGuard scope;
    tree::frame({tree::captured(parent)})->createChildContext(packet, enclosing, missingFrameID());
    EXPECT_TRUE(FlagStack::instance().m_errorPending) << parent;
  }
  clearErrorState();
  FlagStack::FlagStackGuard scope;
  tree::frame({tree::captured(0)})->createChildContext(packet, {}, missingFrameID());  // top level: empty frame
  EXPECT_TRUE(FlagStack::instance().m_errorPending);
}

TEST_F(EvalContextTest, MarkersKeepAtMost127Characters) {
  // 127 is kept whole, 128 loses one character and 300 loses 173; the empty marker must work too.
  for (size_t length : {0u, 1u, 127u, 128u, 300u}) {
    clearErrorState();
    const std::string marker(length, 'm');
    ErrorStack::instance().signalError<Break>("f", 1, tree::text(marker));
    // The cast relies on the state having been cleared just before, so that the current error is
    // the Break raised on the line above.
    const auto& raised = static_cast<const FlowControlWithMarker&>(ErrorStack::instance().currentError());
    EXPECT_EQ(std::string(raised.marker()), marker.substr(0, 127));
    EXPECT_EQ(std::string(raised.Description().c_str()), "BREAK");
    EXPECT_EQ(logText(), "Unexpected BREAK\n");
  }
}

}  // namespace
