// Constants, variables, references, mutation and the NIL-blocker.
#include <gtest/gtest.h>

#include <string>

#include "domains/domain_reference.h"
#include "domains/integers.h"
#include "domains/immutable_dictionary.h"
#include "eval/tree/binding.h"
#include "eval/tree/constructors.h"
#include "eval/tree/expressions.h"
#include "eval/tree/reference.h"
#include "eval/tree/sets.h"
#include "support/tree_fixture.h"

namespace {

using tree::node;
using tree::text;
using H = tarvo::Handle<EvalNode>;

// Builds small trees by hand and evaluates them on the fixture's packet. Failures stay in the
// shared error state until clearErrorState, so a test that provokes one clears it before checking
// the next step.
class BindingTest : public TreeFixture {
 protected:
  H i(long long v) { return node<EN_IntegerConstant>(int64_t(v)); }
  H g(const std::string& name) { return node<EN_GlobalName>(text(name)); }
  H bind(const std::string& name, H v) { return node<EN_BindingGlobal>(text(name), v); }
  // A node that adds one to the global "count" each time it runs and yields v.
  H counted(const RTElement& v) {
    // The counter is an ordinary global of the packet under test, read and written at each run;
    // the first run finds NIL and stores 1, the second stores 2.
    return tree::script([this, v](EvalContext&, const tree::ScriptNode&) {
      RTElement c = global("count");
      setGlobal("count", tree::num(c.isNil() ? 1 : D_Integers::getInt(c) + 1));
      return v;
    });
  }
  int64_t count() {
    RTElement c = global("count");
    // A node that has not run leaves the global unbound, and its NIL is read as 0.
    return c.isNil() ? 0 : D_Integers::getInt(c);
  }
};

TEST_F(BindingTest, ConstantsYieldTheirValues) {
  const unsigned char bytes[] = {0, 10, 0};
  // Text strings refuse a zero byte when made, so none reaches a string constant; bytes keep theirs.
  tree::text(std::string("ab\0cd", 5));
  EXPECT_TRUE(failed());
  // Without this the refusal provoked above would fail the check at the end of the test.
  clearErrorState();
  EXPECT_EQ(shown(eval(node<EN_StringConstant>(text("ab")))), shown(tree::str("ab")));
  RTElement binary = eval(node<EN_BinaryConstant>(
      tarvo::basic_string<unsigned char>(bytes, tarvo::int_e<unsigned int>(3u), tarvo::allocator())));
  // All three bytes are still there, so neither zero byte ended the value.
  EXPECT_EQ(binary.getBinary().length().v(), 3u);
  EXPECT_TRUE(eval(node<EN_BooleanConstant>(false)).isFalse());
  EXPECT_TRUE(eval(node<EN_BooleanConstant>(true)).isTrue());
  EXPECT_EQ(eval(i(-5)).getInteger(), -5);
  EXPECT_TRUE(eval(node<EN_Constant>(tree::str("q"))) == tree::str("q"));
  EXPECT_FALSE(failed());
}

TEST_F(BindingTest, GlobalsReadNilUntilBoundAndBindingsYieldNil) {
  EXPECT_TRUE(eval(g("never")).isNil());
  EXPECT_TRUE(eval(bind("x", i(4))).isNil());
  EXPECT_EQ(eval(g("x")).getInteger(), 4);
  // Binding NIL is accepted, and the global then reads as it did before it was bound.
  EXPECT_TRUE(eval(bind("x", node<EN_Constant>(RTElement()))).isNil());
  EXPECT_TRUE(eval(g("x")).isNil());
  EXPECT_FALSE(failed());
}

TEST_F(BindingTest, FailingValueLeavesTheGlobalAsItWas) {
  setGlobal("x", tree::num(1));
  H failing = node<EN_BinaryOp>(i(1), node<EN_Constant>(RTElement()), OP_SUB);
  EXPECT_TRUE(eval(bind("x", failing)).isNil());
  // A successful binding yields NIL as well, so only the error state tells that this one failed.
  EXPECT_TRUE(failed());
  clearErrorState();
  EXPECT_EQ(global("x").getInteger(), 1);
}

TEST_F(BindingTest, SlotsOutsideTheFrameAreRefused) {
  // The top level runs on the empty frame: slot 0 is already outside it.
  for (H n : {tree::nodeAt<EN_LocalName>(at, int32_t(0), text("a")), tree::nodeAt<EN_BindingLocal>(at, int32_t(0), i(1))}) {
    clearErrorState();
    EXPECT_TRUE(eval(n).isNil());
    EXPECT_NE(logText().find("Accessing invalid frame element 0 out of 0"), std::string::npos) << logText();
  }
}

TEST_F(BindingTest, ReferenceRefusals) {
  struct Case {
    H n;
    std::string message;
  };
  // The located node is the one that must be blamed. In the last row only the inner cast has the
  // location, so the expected prefix shows that the error belongs to the cast and not to the
  // mutation around it.
  const Case cases[] = {
      {tree::nodeAt<EN_Reference>(at, i(1)), "Attempting to create a reference to a member of a non-reference-able object"},
      {tree::nodeAt<EN_Reference>(at, node<EN_LocalName>(int32_t(0), text("a"))), "Cannot save reference to a local value"},
      {tree::nodeAt<EN_Mutate>(at, i(1), i(2)), "Attempting to mutate a value that is not a valid reference"},
      {tree::nodeAt<EN_Deref>(at, i(1)), "Attempting to dereference a value that is not a reference"},
      {tree::nodeAt<EN_Mutate>(at, tree::nodeAt<EN_Deref>(at, i(1)), i(2)), "Attempting to dereference a value that is not a reference"},
      {tree::nodeAt<EN_PresentCast>(at, g("none")), "Runtime value is NIL (caught by the NIL-blocker)"},
      {node<EN_Mutate>(tree::nodeAt<EN_PresentCast>(at, g("none")), i(2)), "Runtime value is NIL (caught by the NIL-blocker)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    clearErrorState();
    EXPECT_TRUE(eval(c.n).isNil());
    // rfind with position 0 matches only at the start, so the refusal has to be the first thing in
    // the log.
    EXPECT_EQ(logText().rfind("<t.vorn:2/3-8> EVAL_ERROR: " + c.message + "\n", 0), 0u) << logText();
  }
}

TEST_F(BindingTest, ReferenceToAMissingGlobalWorksOnceBound) {
  // Making the reference does not read its target, so a name without a value is accepted here.
  RTElement ref = eval(node<EN_Reference>(g("later")));
  ASSERT_FALSE(failed());
  setGlobal("r", ref);
  H deref = node<EN_Deref>(g("r"));
  EXPECT_TRUE(eval(deref).isNil());
  EXPECT_NE(logText().find("does not exist"), std::string::npos) << logText();
  clearErrorState();
  // Writing through the reference does not create the global; it must be bound first.
  eval(node<EN_Mutate>(deref, i(1)));
  EXPECT_TRUE(failed());
  clearErrorState();
  // The reference stored earlier is not rebuilt: it reaches the new value because the global is
  // looked up when it is used.
  eval(bind("later", i(5)));
  EXPECT_EQ(eval(deref).getInteger(), 5);
  eval(node<EN_Mutate>(deref, i(6)));  // writes through the reference r holds
  EXPECT_FALSE(failed());
  EXPECT_EQ(global("later").getInteger(), 6);
}

TEST_F(BindingTest, ReferenceFromAnotherPacketIsRefused) {
  setGlobal("v", tree::num(1));
  setGlobal("r", eval(node<EN_Reference>(g("v"))));
  Packet other;
  // One changed bit in the series makes this a different packet, which is enough for the stored
  // reference to be refused.
  other.SeriesID.data()[0] ^= 1;
  other.updateGlobal(text("r"), global("r"));
  EvalContext there(other, true);
  FlagStack::FlagStackGuard scope;
  EXPECT_TRUE(node<EN_Deref>(g("r"))->Evaluate(there).isNil());
  EXPECT_NE(logText().find("Attempting to dereference a reference into a different packet"), std::string::npos)
      << logText();
}

TEST_F(BindingTest, PresentCastLetsEverythingButNilThrough) {
  // FALSE is false in a condition, 0 and the empty text are not; the cast lets all three pass, as
  // it tests for NIL alone.
  for (const RTElement& v : {RTElement::False(), tree::num(0), tree::str("")}) {
    EXPECT_TRUE(eval(node<EN_PresentCast>(node<EN_Constant>(v))) == v);
  }
  EXPECT_FALSE(failed());
}

TEST_F(BindingTest, MutationThroughANilBlockerRunsItsOperandOnce) {
  setGlobal("x", tree::num(1));
  // The operand has a side effect, so a second evaluation, one for the NIL test and one for the
  // write, would show as a count of 2.
  H counting = tree::script([this](EvalContext& c, const tree::ScriptNode&) {
    RTElement n = global("count");
    setGlobal("count", tree::num(n.isNil() ? 1 : D_Integers::getInt(n) + 1));
    return D_Reference::createGlobal(c, text("x"));
  });
  EXPECT_TRUE(eval(node<EN_Mutate>(node<EN_PresentCast>(counting), i(9))).isNil());
  EXPECT_FALSE(failed()) << logText();
  EXPECT_EQ(global("x").getInteger(), 9);
  EXPECT_EQ(count(), 1);
}

TEST_F(BindingTest, NilBlockerAsAPlaceReadsAMissingKeyAsNil) {
  setGlobal("d", Create::NewImmutableDictionary(false));
  // d is empty, so the reference points at a key that is not there.
  RTElement ref = D_Reference::expandOne(D_Reference::createGlobal(context, text("d")), tree::str("k"));
  H place = tree::script([ref](EvalContext&, const tree::ScriptNode&) { return ref; });
  eval(node<EN_Mutate>(tree::nodeAt<EN_PresentCast>(at, place), i(1)));
  EXPECT_EQ(logText().rfind("<t.vorn:2/3-8> EVAL_ERROR: Runtime value is NIL (caught by the NIL-blocker)\n", 0), 0u)
      << logText();
}

}  // namespace

// The name "" is a name like any other: unbound it reads NIL, bound it holds its value apart
// from every other global, and a reference to it reads and writes through.
TEST_F(BindingTest, TheGlobalNamedEmptyIsAnOrdinaryGlobal) {
  EXPECT_TRUE(eval(g("")).isNil());
  EXPECT_TRUE(eval(bind("", i(1))).isNil());
  EXPECT_TRUE(eval(bind("a", i(2))).isNil());
  EXPECT_EQ(eval(g("")).getInteger(), 1);
  EXPECT_EQ(global("a").getInteger(), 2);
  setGlobal("r", eval(node<EN_Reference>(g(""))));
  eval(node<EN_Mutate>(node<EN_Deref>(g("r")), i(3)));
  EXPECT_EQ(eval(node<EN_Deref>(g("r"))).getInteger(), 3);
  // The write made through the reference is seen by the plain name too.
  EXPECT_EQ(global("").getInteger(), 3);
  EXPECT_FALSE(failed()) << logText();
}
