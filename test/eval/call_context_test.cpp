// The call context: pops, their messages, the reduction loop; element access through it.
#include <gtest/gtest.h>

#include <string>

#include "domains/creators.h"
#include "domains/integers.h"
#include "eval/call_context.h"
#include "eval/packet.h"
#include "support/error_state.h"

namespace {

// Drives a CallContext directly, without evaluating a tree, and checks what pops, domain
// assertions, reductions and element access return and which error they log. A test fills a call
// through pushArgument or withArguments and runs the step that should fail under a FlagStackGuard.
// Arguments leave from the front, so an index or a count refers to what is still left of the call.
// Most expectations compare the whole log, so clearErrorState has to run between two failures in
// one test.
class CallContextTest : public ErrorStateTest {
 protected:
  // Stands before context, whose initializer uses it: members are constructed in the order of
  // their declaration.
  Packet packet;
  EvalContext context{packet, true};

  CallContext withArguments(std::initializer_list<RTElement> arguments) {
    // Starts at size zero, so that the vector ends up with exactly the arguments pushed below.
    RTElementVector vector(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    // The elements of an initializer_list are const, so each argument is copied before it goes
    // into the vector.
    for (const RTElement& a : arguments) vector.push_back(RTElement(a));
    return CallContext(context, RTElement(), std::move(vector), RTElement());
  }
};

TEST_F(CallContextTest, PopsConsumeFromTheFrontAndCheckTheCountFirst) {
  CallContext call(context, RTElement());
  call.pushArgument(Create::NewInteger(1LL));
  call.pushArgument(RTElement::True());
  call.pushArgument(Create::NewInteger(3LL));
  EXPECT_EQ(call.count(), 3u);
  EXPECT_EQ(call.popIntegerArgument(), 1);
  // The pop took the 1, so the indexes have moved down: TRUE, pushed second, is now argument 0 and
  // the 3 is argument 1.
  EXPECT_TRUE(call.argument(0).isTrue());
  EXPECT_EQ(call.argument(1).getInteger(), 3);
  call.popArguments(2);
  EXPECT_TRUE(call.isSolved());
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
  {
    FlagStack::FlagStackGuard scope;
    EXPECT_TRUE(call.popArgument().isNil());
  }
  // With nothing left, a single pop asks for one argument and fails on the count; the count then
  // stays at 0 instead of wrapping below it.
  EXPECT_EQ(logText(), "<NO LOCATION> EVAL_ERROR: Not enough parameters, must be 1\n");
  EXPECT_EQ(call.count(), 0u);
}

TEST_F(CallContextTest, ArgumentOutsideTheRestIsRefused) {
  CallContext call(context, RTElement());
  call.pushArgument(RTElement::True());
  // The call holds one argument, so 0 is the only valid index, and -1 and 1 are its neighbours on
  // either side.
  for (int i : {-1, 1}) {
    clearErrorState();
    FlagStack::FlagStackGuard scope;
    RTElement& failed = call.argument(i);
    EXPECT_TRUE(failed.isNil());
    failed = RTElement::Max();  // what a careless caller writes does not reach the next failure
    EXPECT_EQ(logText(), "<NO LOCATION> EVAL_ERROR: No argument at index " + std::to_string(i) + "\n");
  }
  // The loop ended by writing MAX into the element it got for index 1. One more failing access
  // shows that this write is not handed out either.
  clearErrorState();
  FlagStack::FlagStackGuard scope;
  EXPECT_TRUE(call.argument(5).isNil());
}

TEST_F(CallContextTest, DomainMismatchConsumesTheArgument) {
  CallContext call = withArguments({RTElement::True(), Create::NewInteger(9LL)});
  {
    FlagStack::FlagStackGuard scope;
    // The failed pop returns 0 but still removes TRUE. A caller therefore can't retry the same
    // argument under another domain.
    EXPECT_EQ(call.popIntegerArgument(), 0);
  }
  EXPECT_EQ(logText(), "<NO LOCATION> EVAL_ERROR: Parameter domain mismatch, expected INTEGER but found TRUE\n");
  clearErrorState();
  EXPECT_EQ(call.popIntegerArgument(), 9);  // the next pop reads the argument after it
}

TEST_F(CallContextTest, AssertArgumentDomainNumbersParametersFromOne) {
  CallContext call = withArguments({RTElement::Max()});
  {
    FlagStack::FlagStackGuard scope;
    call.assertArgumentTypeIntegerAtPos(0);
  }
  EXPECT_EQ(logText(),
            "<NO LOCATION> EVAL_ERROR: Parameter #1 must be of domain INTEGER but found MAX instead (argument value "
            "is %%MAX)\n");
  // Unlike a pop, an assertion only looks: the argument is still there after the failure.
  EXPECT_EQ(call.count(), 1u);
  clearErrorState();
  {
    FlagStack::FlagStackGuard scope;
    call.assertArgumentCount(2);
  }
  EXPECT_EQ(logText(), "<NO LOCATION> EVAL_ERROR: Not enough parameters, must be 2\n");
}

TEST_F(CallContextTest, ContainersArePacketsAndDictionaries) {
  Packet* inner = tarvo::allocator()->allocate_and_construct<Packet>(1);
  CallContext call = withArguments({Create::NewImmutableDictionary(false), Create::NewPacket(inner),
                                    Create::NewInteger(7LL)});
  {
    FlagStack::FlagStackGuard scope;
    call.assertArgumentIsContainerDomain(0);
    call.assertArgumentIsContainerDomain(1);
  }
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
  {
    FlagStack::FlagStackGuard scope;
    call.assertArgumentIsContainerDomain(2);
  }
  EXPECT_EQ(logText(), "<NO LOCATION> EVAL_ERROR: Parameter #3 must be a container, but found INTEGER instead (7)\n");
}

TEST_F(CallContextTest, ReductionStopsAtANilProducer) {
  CallContext none(context, RTElement());
  // The second constructor argument is the starting producer, nil here. Without arguments there is
  // no reduction step, so a nil producer is no error; one argument, as below, makes it one.
  EXPECT_TRUE(none.solveReduction().isNil());  // no arguments: the producer as it is
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
  CallContext call = withArguments({Create::NewInteger(1LL)});
  {
    FlagStack::FlagStackGuard scope;
    EXPECT_TRUE(call.solveReduction().isNil());
  }
  EXPECT_EQ(logText(), "<NO LOCATION> EVAL_ERROR: (At argument 0) Encountered NIL as producer in reduction\n");
}

TEST_F(CallContextTest, SimpleReductionOfAnIntegerIsNotSupported) {
  // Both start at the opposite of what a refused reduction gives, so an untouched result and a
  // false return can be told apart from values never set.
  RTElement result = RTElement::True();
  bool reduced = true;
  {
    FlagStack::FlagStackGuard scope;
    reduced = Domain::SimpleReduction(result, context, Create::NewInteger(5LL), Create::NewInteger(0LL));
  }
  EXPECT_FALSE(reduced);
  EXPECT_TRUE(result.isTrue());  // left as it was
  EXPECT_EQ(logText(), "<NO LOCATION> EVAL_ERROR: Reduction not supported by domain INTEGER. (5)\n");
}

TEST_F(CallContextTest, ElementAccessWithAndWithoutAContext) {
  RTElement got = RTElement::True();
  {
    FlagStack::FlagStackGuard scope;
    got = Create::NewInteger(5LL).element(context, 1);
  }
  EXPECT_TRUE(got.isNil());
  EXPECT_NE(logText().find("Reduction not supported by domain INTEGER. (5)"), std::string::npos);
  clearErrorState();
  {
    FlagStack::FlagStackGuard scope;
    // The subscript takes no context, yet the failure must reach the same log with the same
    // reduction message.
    got = RTElement::Max()[3];
  }
  EXPECT_TRUE(got.isNil());
  EXPECT_NE(logText().find("Reduction not supported by domain MAX. (%%MAX)"), std::string::npos) << logText();
}

TEST_F(CallContextTest, SetResultWithAnErrorPendingChangesNothing) {
  CallContext call(context, Create::NewInteger(1LL));
  FlagStack::FlagStackGuard scope;
  // The error is signalled by hand, so that setResult is entered with one already pending. The
  // result must stay the 1 given at construction.
  ErrorStack::instance().signalError<CEvalError>("test", 1, "pending");
  call.setResult(RTElement::Max());
  EXPECT_EQ(D_Integers::getInt(call.result()), 1);
}

}  // namespace
