// Ranges, dictionary updates, unions and slices.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "domains/immutable_dictionary.h"
#include "domains/integer_sequence.h"
#include "eval/tree/constructors.h"
#include "eval/tree/sets.h"
#include "support/tree_fixture.h"

namespace {

using tree::node;
using tree::text;
using H = tarvo::Handle<EvalNode>;

// Builds small trees of range, append, combine and slice nodes over constant operands, evaluates
// them through the fixture and compares either the value or the logged text. The helpers wrap
// ready values in constant nodes, so the node under test does the work. An empty handle stands for
// an operand left out. Tables of cases clear the error state before each evaluation, because the
// log is compared from its first character.
class SetsTest : public TreeFixture {
 protected:
  H c(const RTElement& v) { return node<EN_Constant>(v); }
  H n(long long v) { return c(tree::num(v)); }
};

TEST_F(SetsTest, Ranges) {
  const struct {
    // A missing step counts as 1 even when the bounds descend, so 5 to 1 without a step is
    // refused, not turned round. A missing upper bound runs to the 32-bit limit in the direction
    // of the step: 2147483647 for step 1, -2147483648 for step -2.
    H from, to, step;
    bool exclusive;
    // Null means success is expected and f, t and s describe the sequence; otherwise this is the
    // error text and the three numbers are not looked at.
    const char* result;  // the expected sequence's rendering source, or an error
    // An exclusive end is folded into an inclusive one: 1 to 5 becomes 1 to 4, and 5 down to 1
    // becomes 5 to 2. For 3 to 3 it gives 3 to 2, an empty sequence. LLONG_MIN has no smaller
    // neighbour, hence the underflow case.
    long long f, t, s;
  } cases[] = {
      {n(1), n(5), H(), false, nullptr, 1, 5, 1},
      {n(1), n(5), H(), true, nullptr, 1, 4, 1},
      {n(5), n(1), H(), false, "Step opposite from bounds direction, infinite loop detected", 0, 0, 0},
      {n(5), n(1), n(-1), false, nullptr, 5, 1, -1},
      {n(5), n(1), n(-1), true, nullptr, 5, 2, -1},
      {n(3), n(3), H(), true, nullptr, 3, 2, 1},
      {n(3), n(3), n(-1), false, nullptr, 3, 3, -1},
      {n(1), n(5), n(0), false, "Zero as step value in a sequence will cause an infinite loop", 0, 0, 0},
      {n(1), H(), n(0), false, "Zero as step value in a sequence will cause an infinite loop", 0, 0, 0},
      {n(1), H(), H(), true, nullptr, 1, 2147483647, 1},
      {n(1), H(), n(-2), false, nullptr, 1, -2147483648LL, -2},
      {c(tree::str("1")), n(5), n(1), false, "Domain STRING not supported as a lower bound for a sequence", 0, 0, 0},
      {n(1), c(RTElement()), H(), false, "Domain NIL not supported as an upper bound for a sequence", 0, 0, 0},
      {n(1), n(5), c(tree::str("x")), false, "Domain STRING not supported as a step for a sequence", 0, 0, 0},
      {n(LLONG_MIN), n(LLONG_MIN), H(), true, "Integer underflow", 0, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(tree::printed(node<EN_IntSequence>(k.from, k.to, k.step, k.exclusive)));
    clearErrorState();
    RTElement r = eval(tree::nodeAt<EN_IntSequence>(at, k.from, k.to, k.step, k.exclusive));
    if (k.result == nullptr) {
      EXPECT_FALSE(failed()) << logText();
      EXPECT_TRUE(r == Create::NewIntSequence(k.f, k.t, k.s)) << shown(r);
    } else {
      // Searching backwards from position 0 makes this a prefix test; the newline pins the end of
      // the message, while further lines may follow.
      EXPECT_EQ(logText().rfind(std::string("<t.vorn:2/3-8> EVAL_ERROR: ") + k.result + "\n", 0), 0u) << logText();
    }
  }
}

TEST_F(SetsTest, UpdatesLeaveTheOperandAndKeepTheArrayMark) {
  RTElement empty = Create::NewImmutableDictionary(true);
  H base = c(empty);
  RTElement one = eval(node<EN_AppendOne>(base, n(0), c(tree::str("a"))));
  RTElement two = eval(node<EN_AppendOne>(c(one), n(1), c(tree::str("b"))));
  // An empty handle as the value asks for removal of the key; removing key 7, which is not there,
  // yields an equal dictionary.
  RTElement removed = eval(node<EN_AppendOne>(c(two), n(0), H()));
  RTElement absent = eval(node<EN_AppendOne>(c(two), n(7), H()));
  ASSERT_FALSE(failed()) << logText();
  // The same constant node served as operand above, so evaluating it again shows whether the
  // append changed it in place.
  EXPECT_TRUE(eval(base) == empty);
  EXPECT_EQ(shown(two), shown(eval(node<EN_SetCombinator>(c(one), c(D_ImmutableDictionary::immutableAdd(empty, tree::num(1), tree::str("b")))))));
  EXPECT_TRUE(removed.element(tree::num(0)).isNil());
  EXPECT_TRUE(absent == two);
  const std::string marks = shown(eval(node<EN_EmptySet>(true))) + " " + shown(eval(node<EN_EmptySet>(false)));
  // Both operands hold the mark in the combination above, but only one does here. The result
  // renders alike in either order and unlike two, although the entries are the same, so one
  // unmarked side drops the mark.
  RTElement mixed = eval(node<EN_SetCombinator>(c(two), c(Create::NewImmutableDictionary(false))));
  EXPECT_EQ(shown(mixed), shown(eval(node<EN_SetCombinator>(c(Create::NewImmutableDictionary(false)), c(two)))));
  EXPECT_NE(shown(mixed), shown(two)) << marks;
}

TEST_F(SetsTest, CombiningLetsTheRightWin) {
  auto dict = [](std::initializer_list<std::pair<const char*, long long>> entries) {
    RTElement d = Create::NewImmutableDictionary(false);
    // Adding returns a new dictionary, so the result has to be assigned back.
    for (auto& e : entries) d = D_ImmutableDictionary::immutableAdd(d, tree::str(e.first), tree::num(e.second));
    return d;
  };
  EXPECT_TRUE(eval(node<EN_SetCombinator>(c(dict({{"a", 1}, {"b", 2}})), c(dict({{"b", 3}})))) ==
              dict({{"a", 1}, {"b", 3}}));
}

// A slice through the node: positions of a text by a range or by a list, entries of a
// dictionary by a list of keys; soft skips what lies outside, hard refuses it.
TEST_F(SetsTest, SlicesOfSliceableValues) {
  H range = node<EN_IntSequence>(n(1), n(3), H(), false);
  // The text has six characters, so of positions 4 to 9 only 4 and 5 exist: soft gives "ef", hard
  // fails.
  H wide = node<EN_IntSequence>(n(4), n(9), H(), false);
  // The list's values are the positions and its order is kept: 5 then 0 picks "f" then "a".
  const RTElement positions = Create::NewImmutableDictionary(true).set(0, tree::num(5)).set(1, tree::num(0));
  const RTElement keys =
      Create::NewImmutableDictionary(true).set(0, tree::str("c")).set(1, tree::str("a")).set(2, tree::str("z"));
  auto dict = [](std::initializer_list<std::pair<const char*, long long>> entries) {
    RTElement d = Create::NewImmutableDictionary(false);
    for (const auto& [k, v] : entries) d = d.set(tree::str(k), tree::num(v));
    return d;
  };
  EXPECT_TRUE(eval(node<EN_Slice>(c(tree::str("abcdef")), range, false)) == tree::str("bcd")) << logText();
  EXPECT_TRUE(eval(node<EN_Slice>(c(tree::str("abcdef")), c(positions), false)) == tree::str("fa")) << logText();
  EXPECT_TRUE(eval(node<EN_Slice>(c(tree::str("abcdef")), wide, true)) == tree::str("ef")) << logText();
  // The list's positions become the keys; the missing "z" leaves its position out.
  EXPECT_TRUE(eval(node<EN_Slice>(c(dict({{"a", 1}, {"b", 2}, {"c", 3}})), c(keys), true)) ==
              Create::NewImmutableDictionary(false).set(0, tree::num(3)).set(1, tree::num(1)))
      << logText();
  // Checked before the hard slice, which leaves an error pending on purpose.
  EXPECT_FALSE(failed()) << logText();
  EXPECT_TRUE(eval(node<EN_Slice>(c(tree::str("abcdef")), wide, false)).isNil());
  EXPECT_TRUE(failed());
}

TEST_F(SetsTest, Refusals) {
  const struct {
    H n;
    // The expected start of the log. The slice refusal is expected without a location, although
    // its node has one.
    std::string line;
  } cases[] = {
      {tree::nodeAt<EN_SetCombinator>(at, n(1), c(Create::NewImmutableDictionary(false))),
       "<t.vorn:2/3-8> EVAL_ERROR: Dictionary combinator expects an immutable dictionary as the left-hand side operand"},
      {tree::nodeAt<EN_SetCombinator>(at, c(Create::NewImmutableDictionary(false)), n(1)),
       "<t.vorn:2/3-8> EVAL_ERROR: Dictionary combinator expects an immutable dictionary as the right-hand side"},
      {tree::nodeAt<EN_Slice>(at, n(1), n(0), false), "EVAL_ERROR: Domain INTEGER does not support slicing"},
      // Reported where the operand's evaluation left the context.
      {node<EN_AppendOne>(tree::nodeAt<EN_Constant>(at, tree::num(1)), n(0), n(0)),
       "<t.vorn:2/3-8> EVAL_ERROR: Invalid update of domain INTEGER"},
  };
  for (const auto& k : cases) {
    clearErrorState();
    EXPECT_TRUE(eval(k.n).isNil());
    EXPECT_EQ(logText().rfind(k.line + "\n", 0), 0u) << logText();
  }
}

}  // namespace
