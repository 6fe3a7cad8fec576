// Control flow: choices, fallbacks, blocks, break and continue with their guards, markers
// and the nodes that turn failures into values.
#include <gtest/gtest.h>
#include <sodium/crypto_generichash.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "general/run_budget.h"
#include "eval/flow_control.h"
#include "eval/tree/binding.h"
#include "eval/tree/choice.h"
#include "eval/tree/constructors.h"
#include "eval/tree/interruptions.h"
#include "eval/tree/iteration.h"
#include "eval/tree/reference.h"
#include "eval/tree/sequence.h"
#include "eval/tree/sets.h"
#include "support/tree_fixture.h"

namespace {

using tree::node;
using tree::text;
using H = tarvo::Handle<EvalNode>;

// Covers trees in which control leaves a node early. An empty marker text makes a break or a guard
// unmarked, and the counted nodes placed after a break show whether evaluation went on.
class ControlTest : public TreeFixture {
 protected:
  H c(const RTElement& v) { return node<EN_Constant>(v); }
  H brk(const std::string& m) { return node<EN_InterruptionBreak>(text(m)); }
  H guard(H body, const std::string& m) { return node<EN_InterruptionGuardBreak>(body, text(m)); }
  H seq(std::initializer_list<H> items) { return node<EN_Sequence>(tree::list(items)); }
};

TEST_F(ControlTest, ChoicesFollowTruthAndFallbacksTestNilOnly) {
  // 0, the empty text and the empty dictionary count as true; of these values only FALSE and NIL
  // take the other branch, and an InlineChoice whose other branch is an empty handle then yields
  // NIL.
  const struct {
    RTElement condition;
    bool then;
  } cases[] = {{tree::num(0), true}, {tree::str(""), true}, {Create::NewImmutableDictionary(false), true},
               {RTElement::False(), false}, {RTElement(), false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(shown(k.condition));
    EXPECT_EQ(eval(node<EN_Choice>(c(k.condition), c(tree::num(1)), c(tree::num(2)))).getInteger(), k.then ? 1 : 2);
    EXPECT_EQ(eval(node<EN_InlineChoice>(c(k.condition), c(tree::num(1)), H())).isNil(), !k.then);
  }
  // FALSE is a value here, so the chain stops at it and the counted fallback does not run.
  EXPECT_TRUE(eval(node<EN_ElseChain>(c(RTElement::False()), counted(tree::num(1)))).isFalse());
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(eval(node<EN_ElseChain>(c(RTElement()), counted(tree::num(1)))).getInteger(), 1);
  EXPECT_FALSE(failed());
}

TEST_F(ControlTest, BlocksYieldTheLastItemThere) {
  EXPECT_TRUE(eval(seq({})).isNil());
  EXPECT_TRUE(eval(seq({H(), H()})).isNil());
  // The empty last item is passed over, so the block yields 2 and not NIL.
  EXPECT_EQ(eval(seq({c(tree::num(1)), c(tree::num(2)), H()})).getInteger(), 2);
  EXPECT_TRUE(eval(seq({brk(""), counted(RTElement())})).isNil());
  EXPECT_EQ(count(), 0);
  // With no guard around it the break is still pending once the block has ended.
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::Break));
}

// Parentheses yield their expression's value, and its failure with the expression's own
// location, the parentheses adding only their note.
TEST_F(ControlTest, ParenthesesYieldTheirExpression) {
  EXPECT_EQ(eval(node<EN_Subexpression>(seq({c(tree::num(1)), c(tree::num(7))}))).getInteger(), 7);
  EXPECT_FALSE(failed());
  H failing = tree::nodeAt<EN_PresentCast>(at, c(RTElement()));
  // The outer node spans 1/1 to 3/1 and the cast lies inside it. The error keeps the cast's place,
  // and the notes follow from the inside out.
  EXPECT_TRUE(eval(tree::nodeAt<EN_Subexpression>(tree::location("src/t.vorn", 1, 1, 3, 1), failing)).isNil());
  EXPECT_EQ(logText(),
            "<t.vorn:2/3-8> EVAL_ERROR: Runtime value is NIL (caught by the NIL-blocker)\n"
            "<t.vorn:2/3-8> note:  while evaluating this node\n"
            "<t.vorn:1/1-3/1> note:  while evaluating this node\n");
}

TEST_F(ControlTest, GuardsCatchTheirOwnMarkerOrNone) {
  // A inside B inside A: the inner guard lets it pass, the outer one catches it.
  H inner = guard(brk("A"), "B");
  // The break "A" passes through the guard for "B", so the counted item after that guard is
  // skipped.
  H afterInner = seq({inner, counted(RTElement())});
  EXPECT_TRUE(eval(guard(afterInner, "A")).isNil());
  EXPECT_FALSE(failed());
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(logText(), "");
  // Unmarked: the innermost guard catches it and its block goes on.
  eval(guard(seq({guard(brk(""), "X"), counted(RTElement())}), "Y"));
  EXPECT_FALSE(failed());
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(logText(), "");
  // Another kind passes without a note.
  eval(node<EN_InterruptionGuardContinue>(brk(""), text("")));
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::Break));
  EXPECT_EQ(logText(), "Unexpected BREAK\n");
}

TEST_F(ControlTest, ErrIgnoreSwallowsReturnAndTheFunctionGoesOn) {
  H body = seq({node<EN_ErrIgnore>(tree::raise<Return>(RTElement(tree::num(1)))), c(tree::num(2))});
  tarvo::Handle<EN_FunctionBody> f = tree::function({}, body);
  CallContext call(context, RTElement());
  FlagStack::FlagStackGuard scope;
  // The swallowed return carried 1. The function yields 2, so its body went on to the next item.
  EXPECT_EQ(f->evaluateFunction(call, tarvo::Handle<LambdaContext>()).getInteger(), 2);
  EXPECT_FALSE(failed());
  EXPECT_EQ(logText(), "");
}

TEST_F(ControlTest, ProvisionalCatchYieldsTheLogAndLetsOtherErrorsPass) {
  RTElement caught = eval(node<EN_CatchProvisionalAbort>(tree::raise<CEvalErrorProvisional>("held")));
  EXPECT_FALSE(failed());
  // The whole log: the error and the raising node's note.
  EXPECT_EQ(shown(caught), shown(tree::str("EVAL_ERROR: held\n<NO LOCATION> note:  while evaluating this node\n")));
  EXPECT_EQ(logText(), "");
  EXPECT_TRUE(eval(node<EN_CatchProvisionalAbort>(tree::raise<CEvalError>("plain"))).isNil());
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
  clearErrorState();
  EXPECT_TRUE(eval(node<EN_CatchProvisionalAbort>(brk(""))).isNil());
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::Break));
}

// The stored value, derived here from the code digest byte by byte.
int64_t expectedMarker(const std::string& file, int32_t l0, int32_t c0, int32_t l1, int32_t c1, int32_t kind,
                       const std::string& name) {
  // BLAKE2b with 32 bytes of output and no key.
  auto h = [](const std::string& bytes) {
    unsigned char out[32];
    crypto_generichash(out, 32, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
    return std::string(reinterpret_cast<char*>(out), 32);
  };
  // Four bytes, lowest first: 3 gives 03 00 00 00. The cast to unsigned gives negative values a
  // defined bit pattern to take apart.
  auto le = [](int32_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char(uint32_t(v) >> (8 * i));
    return b;
  };
  // The length is given because the prefix holds zero bytes, at which a plain C string would end.
  const std::string textOf = std::string("\x01\x04\0\0\0", 5);
  // The hashes nest: the file text is hashed twice, then joined with the four coordinates in order
  // and hashed again. A different order would give another marker.
  const std::string location = h(h(h(textOf + file)) + le(l0) + le(c0) + le(l1) + le(c1));
  const std::string digest = h(le(kind) + location + h(textOf + name));
  // The first four digest bytes are read lowest first as a signed 32-bit number, then widened.
  // Bytes 01 02 00 00 give 513, and a fourth byte of 80 hex or more makes the marker negative.
  return int32_t(uint8_t(digest[0]) | uint8_t(digest[1]) << 8 | uint8_t(digest[2]) << 16 | uint32_t(uint8_t(digest[3])) << 24);
}

TEST_F(ControlTest, MarkersStoreAnIdentityFixedByTheirCode) {
  H a = tree::nodeAt<EN_InterruptionMarkerGlobal>(at, text("m"));
  H twin = tree::nodeAt<EN_InterruptionMarkerGlobal>(at, text("m"));
  // The name stays "m" and the end column is 9, not 8; the location alone is enough to change the
  // identity.
  H other = tree::nodeAt<EN_InterruptionMarkerGlobal>(tree::location("src/t.vorn", 2, 3, 2, 9), text("m"));
  eval(a);
  const RTElement first = global("m");
  eval(a);
  EXPECT_TRUE(global("m") == first);
  EXPECT_EQ(first.getInteger(), expectedMarker("t.vorn", 2, 3, 2, 8, EvalNode::InterruptionMarkerGlobal, "m"));
  eval(twin);
  EXPECT_TRUE(global("m") == first);
  eval(other);
  EXPECT_FALSE(global("m") == first);
  EXPECT_FALSE(failed());
}

TEST_F(ControlTest, MarkerIdentityIsTheSameInAnotherProcess) {
  auto identity = [this] {
    tarvo::Handle<EN_InterruptionMarkerLocal> marker(tree::make<EN_InterruptionMarkerLocal>(int32_t(3)));
    marker->m_location = at;
    return marker->identity();
  };
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int64_t there = identity();
    // _exit ends the child at once, so it does not go on to run gtest's remaining tests or flush
    // output buffers copied from the parent.
    _exit(write(pipeEnds[1], &there, sizeof there) == sizeof there ? 0 : 1);
  }
  int64_t there = 0;
  ASSERT_EQ(read(pipeEnds[0], &there, sizeof there), static_cast<ssize_t>(sizeof there));
  int status = 0;
  waitpid(child, &status, 0);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  EXPECT_EQ(there, identity());
}

TEST_F(ControlTest, ErrIgnoreInsideAnEndlessScanStillEndsWithTheStepError) {
  EvaluationLimits& limits = EvaluationLimits::instance();
  const uint32_t depth = limits.maxDepth();
  const uint64_t budget = limits.budget();
  limits.setForTesting(depth, 10000);
  // Counts up from 1 with no end given, so it is left to the step limit to stop the scan.
  H open = node<EN_IntSequence>(c(tree::num(1)), H(), H(), false);
  H scan = node<EN_Iteration>(open, text("k"), int32_t(-1), H(), H(), H(), H(), false, text("v"), int32_t(-1), H(), H(),
                              node<EN_ErrIgnore>(seq({c(RTElement()), c(RTElement())})), false, H());
  run(scan);
  // Restored before the checks, so later tests run on the old budget whatever these find.
  limits.setForTesting(depth, budget);
  EXPECT_NE(logText().find("Evaluation step limit exceeded"), std::string::npos) << logText();
  // Each pass costs more than one step, so k cannot have reached the number of steps allowed.
  EXPECT_LT(global("k").getInteger(), 10000);
}

}  // namespace
