// Function bodies: binding, the argument and determinism checks, the frame per call,
// Return, escaped Break and Continue, and the stacks after a failed call.
#include <gtest/gtest.h>

#include <string>

#include "domains/creators.h"
#include "eval/flow_control.h"
#include "eval/packet.h"
#include "eval/tree/functional.h"
#include "eval/tree/interruptions.h"
#include "eval/tree/sequence.h"
#include "support/error_state.h"
#include "support/tree_builder.h"

namespace {

// Runs function bodies directly and checks the returned value, the log text and the depth of the
// stacks. The call helper packs the arguments into a CallContext on the shared evaluation context,
// adds a closure frame and hands both to evaluateFunction. The context and its packet live for a
// whole test, so one call's effect on identifiers and stacks can be seen after it returns or
// fails. Tests with several failing calls clear the error state between them.
class FunctionBodyTest : public ErrorStateTest {
 protected:
  Packet packet;
  // Must stay declared after the packet it is built from, since members are initialised in
  // declaration order. With true here non-deterministic functions are refused; the context built
  // with false further down accepts them.
  EvalContext context{packet, true};
  SourceLocation at = tree::location("lib/f.vorn", 2, 1, 2, 8);

  // The closure frame a function value made at top level holds.
  tarvo::Handle<LambdaContext> closureOf(const EN_FunctionBody& body) {
    return body.frameDefinition()->createChildContext(packet, {}, missingFrameID());
  }

  RTElement call(const EN_FunctionBody& body, std::initializer_list<RTElement> arguments, CallContext** out = nullptr,
                 const tarvo::Handle<LambdaContext>& captured = {}) {
    RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    // Elements of an initializer_list are const, so each argument is copied before it goes into
    // the vector.
    for (const RTElement& a : arguments) v.push_back(RTElement(a));
    // The call context is kept alive after the call so that a test can look at the arguments left
    // in it. The next call deletes it, so a pointer received through out is good only until then.
    static CallContext* last = nullptr;
    delete last;
    last = new CallContext(context, RTElement(), std::move(v), RTElement());
    if (out) *out = last;
    // Without a closure from the caller a fresh one is made for each call. Tests that want to
    // inspect the closure afterwards pass their own.
    return body.evaluateFunction(*last, captured ? captured : closureOf(body));
  }
};

TEST_F(FunctionBodyTest, BindsAsManyArgumentsAsParametersAndLeavesTheRest) {
  // The body reads slot 1, which is b, so the result is the second argument.
  auto f = tree::function({"a", "b"}, tree::local(1), {}, at);
  CallContext* c = nullptr;
  EXPECT_EQ(call(*f, {Create::NewInteger(1LL), Create::NewInteger(2LL), Create::NewInteger(3LL)}, &c).getInteger(), 2);
  // Binding takes the two used arguments out of the call context, so the surplus 3 moves to index
  // 0.
  EXPECT_EQ(c->count(), 1u);
  EXPECT_EQ(c->argument(0).getInteger(), 3);
  auto none = tree::function({}, tree::constant(RTElement::True()), {}, at);
  EXPECT_TRUE(call(*none, {}).isTrue());
}

// A local marker writes its stored number into its slot of the call's frame, the same on
// every call; the other slots keep their arguments.
TEST_F(FunctionBodyTest, ALocalMarkerStoresItsIdentityInItsSlot) {
  tarvo::Handle<EN_InterruptionMarkerLocal> marker(tree::make<EN_InterruptionMarkerLocal>(int32_t(1)));
  marker->m_location = at;
  const tarvo::Handle<EvalNode> asNode(marker);
  // The sequence runs the marker first and then copies both slots into a dictionary. The 8 passed
  // for b should be overwritten by then, while the 7 in a survives.
  auto pair = tree::function(
      {"a", "b"},
      tree::make<EN_Sequence>(tree::list({asNode, tree::script([](EvalContext& c, const tree::ScriptNode&) {
                                            return Create::NewImmutableDictionary(true).set(0, c.scope(0)).set(
                                                1, c.scope(1));
                                          })})),
      {}, at);
  // Keeps the low 32 bits of the identity and reads them as a signed number, so an identity of
  // 4294967295 would be expected in the slot as -1.
  const int64_t stored = static_cast<int32_t>(static_cast<uint32_t>(marker->identity()));
  for (int run = 0; run < 2; ++run) {
    const RTElement frame = call(*pair, {Create::NewInteger(7LL), Create::NewInteger(8LL)});
    ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
    EXPECT_EQ(frame[0].getInteger(), 7);
    EXPECT_EQ(frame[1].getInteger(), stored);
  }
}

TEST_F(FunctionBodyTest, TooFewArgumentsAreRefusedBeforeTheDeterminismCheck) {
  // Wrong in two ways at once, non-deterministic and short of arguments, so the message that
  // appears shows which check runs first.
  auto f = tree::function({"a", "b"}, tree::constant(RTElement::True()), {}, at, /*nonDeterministic=*/true);
  const std::string needed = "<f.vorn:2/1-8> EVAL_ERROR: Not enough parameters for function 2 parameters needed, ";
  for (auto [arguments, supplied] : {std::pair{1, "1"}, std::pair{0, "0"}}) {
    clearErrorState();
    FlagStack::FlagStackGuard scope;
    // Draws from a copy, which reveals the next identifier without advancing the packet. Getting
    // the same one after the call proves that the refused call used none.
    const GlobalID before = Packet(packet).generateNewUniqueID();
    if (arguments == 1)
      EXPECT_TRUE(call(*f, {RTElement::True()}).isNil());
    else
      EXPECT_TRUE(call(*f, {}).isNil());
    EXPECT_EQ(logText(), needed + supplied + " parameters supplied\n");
    EXPECT_EQ(context.callStack().size(), 0u);
    EXPECT_TRUE(Packet(packet).generateNewUniqueID() == before);  // nothing drawn
  }
  clearErrorState();
  {
    FlagStack::FlagStackGuard scope;
    // With both arguments present the count check passes and the determinism refusal comes
    // through.
    EXPECT_TRUE(call(*f, {RTElement::True(), RTElement::True()}).isNil());
    EXPECT_EQ(logText(),
              "<f.vorn:2/1-8> EVAL_ERROR: Attempt to evaluate a non-deterministic function. Non-deterministic "
              "functions are only allowed in addon context, not in regular (transaction or in-compiler) "
              "evaluation\n");
  }
  clearErrorState();
  EvalContext host(packet, false);
  RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  v.push_back(RTElement::True());
  v.push_back(RTElement::True());
  // Built by hand because the call helper always uses the fixture's own context.
  CallContext c(host, RTElement(), std::move(v), RTElement());
  EXPECT_TRUE(f->evaluateFunction(c, closureOf(*f)).isTrue());
}

TEST_F(FunctionBodyTest, EachCallDrawsOneIdentifierAndWorksOnItsOwnFrame) {
  std::vector<GlobalID> seen;
  auto body = tree::script([&](EvalContext& ctx, const tree::ScriptNode&) {
    seen.push_back(ctx.callStack().CurrentContext()->identifier);
    // Slot 1 is read before it is written, and the old value is returned. If two calls shared a
    // frame, the second would return the 9 stored by the first.
    RTElement before = ctx.scope(1);
    ctx.scope(1) = Create::NewInteger(9LL);  // a local assignment
    return before;
  });
  auto f = tree::function({"a"}, body, tree::frame({tree::own("a"), tree::own("l")}), at);
  tarvo::Handle<LambdaContext> closure = tree::make<LambdaContext>(2u, missingFrameID());
  // A copy taken before the calls yields the same sequence of identifiers, so it predicts the two
  // that the calls should draw, in order.
  Packet expected(packet);
  EXPECT_TRUE(call(*f, {RTElement::True()}, nullptr, closure).isNil());
  EXPECT_TRUE(call(*f, {RTElement::True()}, nullptr, closure).isNil());  // the 9 stayed in the first frame
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0] == seen[1]);
  EXPECT_TRUE(seen[0] == expected.generateNewUniqueID());
  EXPECT_TRUE(seen[1] == expected.generateNewUniqueID());
  // The calls wrote to slot 1 of their own frames, so the closure they started from must still
  // hold nil there.
  EXPECT_TRUE(closure->slots.at(tarvo::int_e<unsigned int>(1u)).isNil());
}

TEST_F(FunctionBodyTest, FlowControlAtTheBoundary) {
  struct Case {
    const char* name;
    tarvo::Handle<EvalNode> body;
    bool pending;
    std::string log;
    long long value;
  };
  auto returnSeven = tree::raise<Return>(Create::NewInteger(7LL));
  // A return from an inner function ends the inner call only.
  auto inner = tree::function({}, returnSeven, {}, at);
  // Adding 1 tells the two outcomes apart: 8 means that the return ended only the inner call,
  // whereas 7 would mean it ended the outer one as well.
  auto callsInner = tree::script([&](EvalContext& ctx, const tree::ScriptNode&) {
    CallContext c(ctx, RTElement());
    RTElement v = inner->evaluateFunction(c, {});
    return Create::NewInteger(v.getInteger() + 1);
  });
  // The first row puts True after the return, so a result of 7 also shows that the rest of the
  // sequence is skipped. An escaped break or continue has no loop to end and turns into an
  // evaluation error.
  const Case cases[] = {
      {"return", tree::sequence({returnSeven, tree::constant(RTElement::True())}), false, "", 7},
      {"inner return", callsInner, false, "", 8},
      {"break", tree::raise<Break>(tree::text("")), true, "EVAL_ERROR: BREAK occured outside SCAN\n", 0},
      {"continue", tree::raise<Continue>(tree::text("x")), true, "EVAL_ERROR: CONTINUE occured outside SCAN\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    auto f = tree::function({}, c.body, {}, at);
    FlagStack::FlagStackGuard scope;
    RTElement value = call(*f, {});
    EXPECT_EQ(FlagStack::instance().m_errorPending, c.pending);
    EXPECT_EQ(logText(), c.log);
    if (!c.pending) {
      EXPECT_EQ(value.getInteger(), c.value);
    }
    // Checked for each row, since a call has to take its entries off the stacks however its body
    // ends.
    EXPECT_EQ(context.callStack().size(), 0u);
    EXPECT_EQ(context.callDepth(), 0u);
  }
}

TEST_F(FunctionBodyTest, StacksAreRestoredAfterAFailedCall) {
  auto failing = tree::function({"a"}, tree::raise<CEvalError>("deep"), {}, at);
  auto outer = tree::function({}, tree::script([&](EvalContext& ctx, const tree::ScriptNode&) {
    EXPECT_EQ(ctx.callStack().size(), 1u);
    EXPECT_EQ(ctx.callDepth(), 1u);
    CallContext c(ctx, RTElement());
    c.pushArgument(RTElement::True());
    failing->evaluateFunction(c, closureOf(*failing));
    // The inner call has just failed and its error is still pending, yet only the outer call's own
    // entries may remain.
    EXPECT_EQ(ctx.callStack().size(), 1u);
    EXPECT_EQ(ctx.callStack().locationCount(), 1u);
    EXPECT_EQ(ctx.callDepth(), 1u);
    return RTElement();
  }), {}, at);
  FlagStack::FlagStackGuard scope;
  call(*outer, {});
  // Compares just the first line, 17 characters with its newline, because more text may follow it.
  EXPECT_EQ(logText().substr(0, 17), "EVAL_ERROR: deep\n") << logText();
  EXPECT_EQ(context.callStack().size(), 0u);
  EXPECT_EQ(context.callStack().locationCount(), 0u);
  EXPECT_EQ(context.callDepth(), 0u);
}

TEST_F(FunctionBodyTest, HashIDAndDirectEvaluation) {
  auto f = tree::function({}, tree::constant(RTElement()), {}, at);
  {
    FlagStack::FlagStackGuard scope;
    // A function that was given no hash returns the missing-hash value and logs an error, so
    // callers still get a usable digest.
    EXPECT_TRUE(f->hashID().digest() == HashCode::MissingHash0.digest());
    EXPECT_EQ(logText(), "EVAL_ERROR: Missing hash ID of function\n");
  }
  clearErrorState();
  {
    FlagStack::FlagStackGuard scope;
    // Bodies run only through evaluateFunction, with a call context and a frame; evaluating one
    // like an ordinary node trips an assertion and gives nil.
    EXPECT_TRUE(f->Evaluate(context).isNil());
    EXPECT_EQ(logText().substr(0, 72), "functional:60: ASSERT_FAILED: Function body can't be evaluated directly\n");
  }
}

}  // namespace
