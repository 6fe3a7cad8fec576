// Local references: read and written in the frame that made them, refused in any other.
#include <gtest/gtest.h>

#include <string>

#include "domains/creators.h"
#include "domains/domain_reference.h"
#include "eval/packet.h"
#include "support/error_state.h"
#include "support/tree_builder.h"

namespace {

// Fixture that pushes call frames with chosen ids onto one evaluation context, so that a reference
// made for one frame can be used while another is current.
class LocalReferenceTest : public ErrorStateTest {
 protected:
  Packet packet;
  // Built from packet, so it must stay declared after it: members are initialized in declaration
  // order.
  EvalContext context{packet, true};

  GlobalID push(uint8_t idByte, uint32_t slots) {
    GlobalID id;
    id.data()[0] = idByte;
    // The pushed id tells the frames apart, since each context object is made with the same
    // missingFrameID(). Both tests place a LambdaContextGuard directly after the push.
    context.PushLambdaContext(SourceLocation(), tree::make<LambdaContext>(slots, missingFrameID()), id);
    return id;
  }
};

TEST_F(LocalReferenceTest, ReadAndWrittenInTheirFrameOnly) {
  const GlobalID own = push(1, 2);
  LambdaContextGuard outer(context);
  context.scope(1) = Create::NewImmutableDictionary(false).set(Create::NewString("k"), Create::NewInteger(1LL));
  // The reference names slot 1 as a whole, and expandOne narrows it to the entry under "k".
  // Reading gives 1, and writing 2 through it changes that entry.
  const RTElement whole = D_Reference::createLocal(own, 1, tree::text("d"));
  const RTElement entry = D_Reference::expandOne(whole, Create::NewString("k"));
  EXPECT_EQ(D_Reference::resolve(context, entry).getInteger(), 1);
  D_Reference::mutate(context, entry, Create::NewInteger(2LL));
  EXPECT_EQ(D_Reference::resolve(context, entry).getInteger(), 2);
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();

  // A call frame of its own, even one copied from the same slots, is another frame.
  push(2, 2);
  // The inner frame has two slots as well, so slot 1 exists in it. The refusal therefore rests on
  // id 2 differing from id 1, not on the slot's range.
  LambdaContextGuard inner(context);
  const std::string foreign =
      "EVAL_ERROR: Error while resolving reference: reference to local variable d that does not belong to the current "
      "lambda context";
  for (bool mutate : {false, true}) {
    clearErrorState();
    FlagStack::FlagStackGuard scope;
    if (mutate)
      D_Reference::mutate(context, entry, Create::NewInteger(3LL));
    else
      EXPECT_TRUE(D_Reference::resolve(context, entry).isNil());
    EXPECT_NE(logText().find(foreign), std::string::npos) << logText();
  }
  clearErrorState();
  EXPECT_TRUE(context.scope(1).isNil());  // the inner frame was not written
}

TEST_F(LocalReferenceTest, SlotOutsideTheFrameIsAnError) {
  const GlobalID own = push(1, 1);
  LambdaContextGuard frame(context);
  // With a single slot only index 0 is valid, so 1 is the first index past the end and -1 lies
  // below the start.
  for (int32_t slot : {1, -1}) {
    clearErrorState();
    FlagStack::FlagStackGuard scope;
    const RTElement r = D_Reference::createLocal(own, slot, tree::text("x"));
    EXPECT_TRUE(D_Reference::resolve(context, r).isNil());
    EXPECT_TRUE(FlagStack::instance().m_errorPending);
    // Clears the error left by the read, so that the next check sees only what the write raised.
    clearErrorState();
    D_Reference::mutate(context, r, RTElement::True());
    EXPECT_TRUE(FlagStack::instance().m_errorPending);
  }
}

}  // namespace
