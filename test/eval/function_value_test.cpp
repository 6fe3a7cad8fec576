// Function values: calls through the reduction loop, comparison and rendering, the empty
// record, restoring from the code registrar, and the registrar itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "domains/code.h"
#include "domains/creators.h"
#include "eval/code_registrar.h"
#include "general/run_budget.h"
#include "eval/flow_control.h"
#include "eval/lambda_wrapper.h"
#include "eval/packet.h"
#include "general/hex.h"
#include "support/error_state.h"
#include "support/tree_builder.h"

namespace {

const HashCode::Metadata kBlake(HashType::BL2B);

class FunctionValueTest : public ErrorStateTest {
 protected:
  Packet packet;
  // Built from packet, which therefore has to be declared first: members are constructed in the
  // order of declaration.
  EvalContext context{packet, true};
  // Messages and renderings show this as <g.vorn:7/3-9/1>, the file name without its directory.
  SourceLocation at = tree::location("lib/g.vorn", 7, 3, 9, 1);

  // A LAMBDA value made at top level from body.
  RTElement valueOf(const tarvo::Handle<EN_FunctionBody>& body, const tarvo::Handle<LambdaContext>& enclosing = {}) {
    tarvo::Handle<LambdaWrapper> wrapper = tree::make<LambdaWrapper>(tarvo::Handle<EvalNode>(body), enclosing, packet);
    return Create::NewCode(wrapper);
  }

  // All arguments are pushed before the one solveReduction, which applies the results of earlier
  // calls to those still left. With an empty list nothing is called and f itself comes back.
  RTElement apply(const RTElement& f, std::initializer_list<RTElement> arguments) {
    CallContext call(context, f);
    for (const RTElement& a : arguments) call.pushArgument(a);
    return call.solveReduction();
  }
};

TEST_F(FunctionValueTest, ArgumentsAreConsumedStepByStep) {
  // outer(a) returns a function of b that yields the captured a (parameters come first).
  auto inner = tree::registered(
      tree::function({"b"}, tree::local(1), tree::frame({tree::own("b"), tree::captured(0, "a")}), at), 11);
  // The script runs inside the call of outer, so CurrentContext is the frame that holds a. Handing
  // it to the new wrapper is what lets inner capture slot 0 of that frame.
  auto outer = tree::registered(tree::function({"a"}, tree::script([&](EvalContext& ctx, const tree::ScriptNode&) {
    tarvo::Handle<LambdaWrapper> w =
        tree::make<LambdaWrapper>(tarvo::Handle<EvalNode>(inner), ctx.callStack().CurrentContext(), ctx.packet());
    return Create::NewCode(w);
  }), {}, at), 12);
  // 5 becomes a, and the returned function takes 6 as b in its slot 0. Its slot 1 holds the
  // captured a, so the result is 5; mixed-up slots would give 6.
  EXPECT_EQ(apply(valueOf(outer), {Create::NewInteger(5LL), Create::NewInteger(6LL)}).getInteger(), 5);
  // Without parameters: the call consumes nothing and its value takes the argument.
  auto identity = tree::registered(tree::function({"x"}, tree::local(0)), 13);
  auto thunk = tree::registered(tree::function({}, tree::constant(valueOf(identity))), 20);
  EXPECT_EQ(apply(valueOf(thunk), {Create::NewInteger(9LL)}).getInteger(), 9);
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
}

TEST_F(FunctionValueTest, ArgumentCountTextsAndTheDeterminismCheckAfterThem) {
  // The last argument marks f as non-deterministic. Its body would yield TRUE, so a nil result
  // below shows that the body did not run.
  auto f = tree::registered(tree::function({"a", "b"}, tree::constant(RTElement::True()), {}, at, true), 14);
  const RTElement value = valueOf(f);
  struct Case {
    int arguments;
    std::string first;
  };
  const std::string prefix = "<g.vorn:7/3-9/1> EVAL_ERROR: ";
  const Case cases[] = {
      {1, prefix + "Not enough parameters for function 2 parameters needed, 1 parameters supplied\n"},
      {0, "(At argument 0) Encountered NIL"},  // no arguments: the value itself, no call
      {2, prefix + "Attempt to evaluate a non-deterministic function."},
  };
  for (const Case& c : cases) {
    clearErrorState();
    FlagStack::FlagStackGuard scope;
    CallContext call(context, value);
    for (int i = 0; i < c.arguments; ++i) call.pushArgument(RTElement::True());
    RTElement result = call.solveReduction();
    // The determinism check belongs to a call. Without arguments there is none, so even this
    // function comes back as a value and nothing is logged.
    if (c.arguments == 0) {
      EXPECT_TRUE(result.matchDomain(D_Code::instance()));
      EXPECT_EQ(logText(), "");
      continue;
    }
    EXPECT_TRUE(result.isNil());
    // Only the start of the log is compared. With one argument both errors apply, and the log must
    // begin with the count error: the number of arguments is checked before determinism.
    EXPECT_EQ(logText().substr(0, c.first.size()), c.first);
    EXPECT_TRUE(call.producer().matchDomain(D_Code::instance()));  // left unchanged
    // A refused call consumes no argument, so the count is still what was pushed.
    EXPECT_EQ(call.count(), static_cast<uint64_t>(c.arguments));
  }
}

TEST_F(FunctionValueTest, EachCallDrawsThirtyTwoBytes) {
  auto f = tree::registered(tree::function({"x"}, tree::local(0)), 15);
  // Both packets are copies of the same one and would yield the same IDs. The call runs on used
  // alone.
  Packet twin(packet);
  Packet used(packet);
  EvalContext on(used, true);
  CallContext call(on, valueOf(f));
  call.pushArgument(RTElement::True());
  EXPECT_TRUE(call.solveReduction().isTrue());
  // Draws from twin what the call should have drawn from used. The next IDs agree only if the call
  // advanced its packet by exactly one such draw.
  twin.generateNewUniqueID();
  EXPECT_TRUE(used.generateNewUniqueID() == twin.generateNewUniqueID());
}

TEST_F(FunctionValueTest, ReturnGivesItsValueAndBreakLeavesOnlyItsError) {
  auto withParameter = tree::registered(tree::function({"x"}, tree::raise<Return>(Create::NewInteger(3LL))), 17);
  // Return ends the body, and the 3 it carries becomes the value of the call, with nothing logged.
  EXPECT_EQ(apply(valueOf(withParameter), {RTElement::True()}).getInteger(), 3);
  EXPECT_EQ(logText(), "");
  auto breaks = tree::registered(tree::function({"x"}, tree::raise<Break>(tree::text(""))), 18);
  FlagStack::FlagStackGuard scope;
  EXPECT_TRUE(apply(valueOf(breaks), {RTElement::True()}).isNil());
  // 39 is the length of the expected text with its line end, so the two have to change together.
  EXPECT_EQ(logText().substr(0, 39), "EVAL_ERROR: BREAK occured outside SCAN\n");
}

TEST_F(FunctionValueTest, EqualityIsTheBodyOrderIsTheDigestContentHashesSeeTheFrame) {
  // The body yields slot 0, which is captured from slot 0 of the enclosing context. The contexts
  // below can thus give one body different contents.
  auto body = tree::registered(tree::function({}, tree::local(0), tree::frame({tree::captured(0)}), at), 0x40);
  auto other = tree::registered(tree::function({}, tree::constant(RTElement()), {}, at), 0x30);
  tarvo::Handle<LambdaContext> seven = tree::make<LambdaContext>(1u, missingFrameID());
  tarvo::Handle<LambdaContext> eight = tree::make<LambdaContext>(1u, missingFrameID());
  seven->slots.at(tarvo::int_e<unsigned int>(0u)) = Create::NewInteger(7LL);
  eight->slots.at(tarvo::int_e<unsigned int>(0u)) = Create::NewInteger(8LL);
  const RTElement a = valueOf(body, seven);
  const RTElement b = valueOf(body, eight);
  const RTElement c = valueOf(other);
  D_Code& domain = D_Code::instance();
  // Same body, captured 7 against 8: equal, and neither is less than the other, yet their content
  // hashes differ. Equal function values may therefore not be assumed to have equal hashes.
  EXPECT_TRUE(domain.Equals(a, b));
  EXPECT_FALSE(domain.Less(a, b));
  EXPECT_FALSE(domain.Less(b, a));
  EXPECT_TRUE(domain.Less(c, a));  // 0x30... below 0x40...
  EXPECT_FALSE(a.getHash(kBlake) == b.getHash(kBlake)) << logText();
  // Two wrappers made separately from the same body and context hash alike, so the hash depends on
  // content and not on the wrapper object.
  EXPECT_TRUE(a.getHash(kBlake) == valueOf(body, seven).getHash(kBlake));
  for (bool pretty : {false, true}) EXPECT_EQ(std::string(domain.Visualize(a, pretty).c_str()), "<g.vorn:7/3-9/1>");
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
}

TEST_F(FunctionValueTest, EmptyRecordIsAnErrorForEveryUseButCopying) {
  const RTElement empty = Create::NewCode({});
  const RTElement copy = empty;  // copying and destroying are fine
  // A usable partner for the comparisons, so that the error can only come from the empty operand.
  // It is on the right for Equals and on the left for Less, which covers both sides.
  const RTElement full = valueOf(tree::registered(tree::function({}, tree::constant(RTElement())), 19));
  struct Case {
    const char* name;
    std::function<void()> use;
  };
  const Case cases[] = {
      {"call", [&] { apply(empty, {RTElement::True()}); }},
      {"equals", [&] { D_Code::instance().Equals(full, copy); }},
      {"less", [&] { D_Code::instance().Less(copy, full); }},
      {"render", [&] { EXPECT_EQ(copy.Visualize(false).length().v(), 0u); }},
      {"hash", [&] { copy.getHash(kBlake); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    FlagStack::FlagStackGuard scope;
    c.use();
    EXPECT_NE(logText().find("Function value is empty"), std::string::npos) << logText();
  }
}

// A hash ID of BLAKE2b metadata, its digest bytes all `seed` but the first, that no body
// registered in this process has: the registrar keeps what earlier tests (or an earlier
// repetition of this one) entered.
HashCode unregisteredID(unsigned char seed) {
  HashCode id = tree::hashID(seed);
  // Tries the next first byte while the current ID is taken, wrapping from 0xFF to 0. For seed
  // 0xA7 the digest begins with A7, then A8, A9 and so on, which gives 256 candidates per seed.
  for (unsigned first = seed; CodeRegistrar::instance().lookup(id); first = (first + 1) & 0xFF) {
    HashDigest digest;
    digest.fill(seed);
    digest[0] = static_cast<uint8_t>(first + 1);
    id = HashCode(digest, HashCode::Metadata(HashType::BL2B));
  }
  return id;
}

TEST_F(FunctionValueTest, UnregisteredBodyIsFoundOnceRegistered) {
  tarvo::Handle<LambdaWrapper> read = tree::make<LambdaWrapper>();
  // The wrapper starts with a hash ID and a frame but no body, so a call has to look the body up
  // in the registrar.
  read->m_hashID = unregisteredID(0xA7);
  read->m_frame = tree::make<LambdaContext>(1u, missingFrameID());
  const tarvo::basic_string<char> digits = HexPrint(read->m_hashID.data(), HashCode::kDigestSize);
  const std::string hex(digits.raw_data(), digits.length().v());
  const RTElement value = Create::NewCode(read);
  {
    FlagStack::FlagStackGuard scope;
    EXPECT_TRUE(apply(value, {RTElement::True()}).isNil());
    // 109 is 44 characters of message, 64 hex digits for the digest and the line end.
    EXPECT_EQ(logText().substr(0, 109), "EVAL_ERROR: Function not found by hash code " + hex + "\n");
  }
  clearErrorState();
  auto zero = tree::function({"x"}, tree::constant(Create::NewInteger(2LL)), {}, at);
  // Reporting the hash is enough to make the function findable; there is no separate insert.
  zero->reportHash(read->m_hashID);
  // The same value that failed above now works, so a failed lookup is not remembered. Success
  // binds the shared wrapper, which is why read shows it too.
  EXPECT_EQ(apply(value, {RTElement::True()}).getInteger(), 2);
  EXPECT_TRUE(read->isBound());
}

TEST_F(FunctionValueTest, RegistrarRefusesWhatIsNoHashedBodyAndReplacesByDigest) {
  CodeRegistrar& registrar = CodeRegistrar::instance();
  struct Case {
    const char* name;
    tarvo::ConstHandle<EvalNode> node;
    std::string last;
  };
  const Case cases[] = {
      {"empty", {}, "Invalid node type added to CodeRegistrar, expected EN_FunctionBody\n"},
      {"constant", tree::constant(RTElement()), "Invalid node type added to CodeRegistrar, expected EN_FunctionBody\n"},
      {"no hash", tree::function({}, tree::constant(RTElement())), "HashCode for the function has not been calculated\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    const unsigned before = registrar.size();
    FlagStack::FlagStackGuard scope;
    registrar.insert(c.node);
    const std::string log = logText();
    // Compared from the end, because other text, such as EXCEPTION_ERROR, stands before the
    // message.
    EXPECT_EQ(log.substr(log.size() - c.last.size()), c.last);
    EXPECT_NE(log.find("EXCEPTION_ERROR"), std::string::npos);
    EXPECT_EQ(registrar.size(), before);
  }
  clearErrorState();
  auto first = tree::registered(tree::function({}, tree::constant(RTElement())), 0x5C);
  auto second = tree::registered(tree::function({}, tree::constant(RTElement())), 0x5C);
  HashDigest digest;
  digest.fill(0x5C);
  // Both bodies were entered under digest 0x5C, and the later one is found. The lookup asks with
  // S256 metadata although the helper's IDs are of another type, so the digest bytes alone are the
  // key.
  EXPECT_EQ(registrar.lookup(HashCode(digest, HashCode::Metadata(HashType::S256))).get(), second.get());
  EXPECT_FALSE(registrar.lookup(unregisteredID(0x5D)));
}

// A function that calls itself through the packet global "self", one level per call.
class RecursionTest : public FunctionValueTest {
 protected:
  // Lowest frame address seen, 0 while unset; the stack grows downwards, so the lowest is the
  // deepest. Both records are static because the script's lambda captures nothing and has no
  // fixture object to reach.
  static inline uintptr_t s_lowest = 0;
  static inline int32_t s_mostFlags = 0;

  RTElement recurse() {
    auto body = tree::registered(tree::function({"n"}, tree::script([](EvalContext& ctx, const tree::ScriptNode&) {
      const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
      if (s_lowest == 0 || here < s_lowest) s_lowest = here;
      if (FlagStack::instance().m_length > s_mostFlags) s_mostFlags = FlagStack::instance().m_length;
      CallContext call(ctx, ctx.packet().lookupGlobal(tree::text("self")));
      // The argument is needed: without one, solveReduction would hand the function back uncalled
      // and the recursion would stop at once.
      call.pushArgument(RTElement::True());
      return call.solveReduction();
    }), {}, at), 0x77);
    // Must come before the call, since the body finds itself only through this global.
    packet.updateGlobal(tree::text("self"), valueOf(body));
    return apply(valueOf(body), {RTElement::True()});
  }
};

// Run on the main thread with an 8 MB stack (and under the sanitizers) this shows the bound
// keeps the deepest chain of a program, a call per level, well inside the stack.
TEST_F(RecursionTest, EndlessRecursionStopsAtTheDepthLimit) {
  FlagStack::FlagStackGuard scope;
  // Taken before the recursion starts, so the difference to s_lowest is the stack used by the
  // whole chain.
  const uintptr_t top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  EXPECT_TRUE(recurse().isNil());
  std::printf("stack bytes at the depth limit: %lu\n", static_cast<unsigned long>(top - s_lowest));
  std::printf("flag scopes at the depth limit: %d\n", s_mostFlags);
  EXPECT_NE(logText().find("EVAL_ERROR: Evaluation depth limit exceeded\n"), std::string::npos);
  // The error has to unwind every level: no frame stays on the call stack and the depth counter is
  // back at 0.
  EXPECT_EQ(context.callStack().size(), 0u);
  EXPECT_EQ(EvaluationLimits::instance().depth(), 0u);
  packet.updateGlobal(tree::text("self"), RTElement());
}

TEST_F(FunctionValueTest, SelfReturningFunctionRunsOutOfSteps) {
  // f() = f, applied to one argument: every step yields f again and consumes nothing.
  auto body = tree::registered(tree::function({}, tree::script([](EvalContext& ctx, const tree::ScriptNode&) {
    return ctx.packet().lookupGlobal(tree::text("loop"));
  })), 0x78);
  const uint64_t budget = EvaluationLimits::instance().budget();
  // Only the step budget is lowered, to keep the test short. Each result becomes the producer of
  // the same loop, so depth does not grow and the step count is what ends the run.
  EvaluationLimits::instance().setForTesting(EvaluationLimits::instance().maxDepth(), 10000);
  packet.updateGlobal(tree::text("loop"), valueOf(body));
  {
    FlagStack::FlagStackGuard scope;
    EXPECT_TRUE(apply(valueOf(body), {RTElement::True()}).isNil());
    // The log in the failure message is cut to 300 characters.
    EXPECT_NE(logText().find("EVAL_ERROR: Evaluation step limit exceeded\n"), std::string::npos) << logText().substr(0, 300);
  }
  // Puts back the saved budget, as the limits outlive this test.
  EvaluationLimits::instance().setForTesting(EvaluationLimits::instance().maxDepth(), budget);
  packet.updateGlobal(tree::text("loop"), RTElement());
}

TEST_F(FunctionValueTest, DebugPrintMarksTheNextArgument) {
  CallContext call(context, Create::NewInteger(1LL));
  for (long long v : {10LL, 20LL, 30LL}) call.pushArgument(Create::NewInteger(v));
  // Popping moves the arrow from 10 to 20 but does not remove 10 from the listing.
  call.popArgument();
  call.setProduct(Create::NewString("p"));
  // The producer is a plain integer and nothing is reduced here; the product is printed last,
  // without a line end.
  EXPECT_EQ(std::string(call.debugPrint()), "PRODUCER/RESULT: 1\n    ARG 10\n--> ARG 20\n    ARG 30\np");
}

}  // namespace
