// Operators through their nodes: truth, equality and order across domains, short circuit,
// checked arithmetic, concatenation and their refusal texts.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "domains/integers.h"
#include "domains/binary.h"
#include "domains/text_bytes.h"
#include "eval/tree/binding.h"
#include "eval/tree/constructors.h"
#include "eval/tree/expressions.h"
#include "eval/tree/iteration.h"
#include "eval/tree/sets.h"
#include "general/run_budget.h"
#include "support/tree_fixture.h"

namespace {

using tree::node;
using tree::text;
using H = tarvo::Handle<EvalNode>;

// Builds operator nodes over constant or counting operands, evaluates them through the inherited
// fixture and checks either the value or the start of the log. Two helpers feed most tests: one
// wraps plain values in constant nodes, the other makes script leaves that add to a shared
// counter, which shows whether and how often an operand ran. Errors and log text outlive a single
// evaluation, so tests that provoke several refusals call clearErrorState() before each one.
// Counts pile up in the same way and have to be set back to zero between cases.
class OperatorTest : public TreeFixture {
 protected:
  H c(const RTElement& v) { return node<EN_Constant>(v); }
  // Both operands are constants, so whatever gets logged comes from the operator itself. Building
  // the node at the fixture's location matters for operand refusals, whose log line is expected to
  // begin with "<t.vorn:2/3-8>"; overflow and zero-divisor lines are expected without that prefix.
  RTElement op(const RTElement& l, TBinaryOpKind k, const RTElement& r) {
    return eval(tree::nodeAt<EN_BinaryOp>(at, c(l), c(r), k));
  }
  // Counts its evaluations in runs and yields v.
  H counted(const RTElement& v) {
    // The lambda captures the fixture by pointer, so the node must not be evaluated after the test
    // ends.
    return tree::script([this, v](EvalContext&, const tree::ScriptNode&) {
      ++runs;
      return v;
    });
  }
  // Shared by all counted leaves of a test. It starts at 0 because gtest builds a new fixture for
  // each test, but loops over several cases must reset it themselves.
  int runs = 0;
};

const RTElement NIL;

TEST_F(OperatorTest, TruthCountsOnlyFalseAndNilAsFalse) {
  const struct {
    RTElement value;
    bool truth;
  } cases[] = {{RTElement::False(), false}, {NIL, false},          {RTElement::True(), true},
               {tree::num(0), true},       {tree::str(""), true}, {Create::NewImmutableDictionary(false), true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(shown(k.value));
    EXPECT_EQ(eval(node<EN_UnaryOp>(c(k.value), OP_NOT, true)).isTrue(), !k.truth);
    // True on the right leaves the outcome of AND to the tested value. The next check puts False
    // on the left of OR, so the right side has to be evaluated and decides.
    EXPECT_EQ(op(k.value, OP_AND, RTElement::True()).isTrue(), k.truth);
    EXPECT_EQ(op(RTElement::False(), OP_OR, k.value).isTrue(), k.truth);
  }
  EXPECT_FALSE(failed());
}

TEST_F(OperatorTest, EqualityAndOrderAcrossDomains) {
  // The same digit in three domains: none of them may equal another, so equality has to look at
  // the domain as well as the content.
  const RTElement one = tree::num(1), text1 = tree::str("1"), utf1 = Create::NewUTF8(tarvo::utf8_string(text("1")));
  // Across domains the content plays no part: 99 sorts before the string "0". Nil sorts before
  // True, and True before False, which is the reverse of the usual C++ order.
  const struct {
    RTElement l;
    TBinaryOpKind k;
    RTElement r;
    bool result;
  } cases[] = {
      {one, OP_EQ, text1, false},  {text1, OP_EQ, utf1, false},          {one, OP_EQ, tree::num(1), true},
      {tree::num(99), OP_LT, tree::str("0"), true},                       {NIL, OP_LT, RTElement::True(), true},
      {RTElement::True(), OP_LT, RTElement::False(), true},               {RTElement::False(), OP_LT, RTElement::True(), false},
      {one, OP_LE, one, true},     {one, OP_GT, one, false},              {one, OP_GE, one, true},
      {tree::num(2), OP_GT, one, true},                                   {tree::num(-3), OP_LT, tree::num(2), true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(shown(k.l) + EN_BinaryOp::OpKindToString(k.k) + shown(k.r));
    RTElement r = op(k.l, k.k, k.r);
    // Testing isFalse() instead of a negated isTrue() also catches a nil result, which a failed
    // comparison would give.
    EXPECT_TRUE(k.result ? r.isTrue() : r.isFalse());
  }
  EXPECT_FALSE(failed());
}

TEST_F(OperatorTest, PredicatesShortCircuitAndAnswerTrueOrFalse) {
  // The result is a plain True or False, not one of the operands: nil AND stops at the left and
  // gives False rather than nil, and 0 OR stops there and gives True rather than 0.
  const struct {
    RTElement l;
    TBinaryOpKind k;
    bool evaluatesRight;
    bool result;
  } cases[] = {
      {NIL, OP_AND, false, false}, {tree::num(0), OP_OR, false, true},
      {tree::num(0), OP_AND, true, true}, {RTElement::False(), OP_OR, true, true},
  };
  for (const auto& k : cases) {
    runs = 0;
    RTElement r = eval(node<EN_BinaryOp>(c(k.l), counted(tree::str("")), k.k));
    EXPECT_EQ(runs, k.evaluatesRight ? 1 : 0);
    EXPECT_TRUE(k.result ? r.isTrue() : r.isFalse());
  }
}

TEST_F(OperatorTest, ArithmeticResultsAndRefusals) {
  // The range is lopsided: MIN is -2^63 and MAX is 2^63 - 1. MIN / -1 would be 2^63, one more than
  // fits, and in C++ both that division and its remainder are undefined, so the operator has to
  // refuse them before computing.
  const long long MIN = LLONG_MIN, MAX = LLONG_MAX;
  // Division cuts toward zero and the remainder takes the sign of the left side: -7 / 2 is -3 and
  // -7 mod 2 is -1, so 2 * -3 + -1 gives back -7. In the same way 7 mod -2 is 1.
  const struct {
    long long l;
    TBinaryOpKind k;
    long long r;
    long long result;
    // Null marks a case that must succeed. When a text is set, the result column is not read and
    // its 0 is only filler.
    const char* error;
  } cases[] = {
      {7, OP_DIV, 2, 3, nullptr},          {-7, OP_DIV, 2, -3, nullptr},        {-7, OP_MOD, 2, -1, nullptr},
      {7, OP_MOD, -2, 1, nullptr},         {6, OP_MUL, -7, -42, nullptr},       {5, OP_SUB, 9, -4, nullptr},
      {MAX, OP_ADD, 1, 0, "Integer overflow"},    {MIN, OP_SUB, 1, 0, "Integer underflow"},
      {MAX, OP_SUB, -1, 0, "Integer underflow"},  {MAX, OP_MUL, 2, 0, "Integer overflow"},
      {MAX, OP_MUL, -2, 0, "Integer overlow"},    {MIN, OP_MUL, 2, 0, "Intger overflow"},
      {1, OP_DIV, 0, 0, "Division by zero"},      {1, OP_MOD, 0, 0, "Modulo by zero"},
      {MIN, OP_DIV, -1, 0, "Integer overflow"},   {MIN, OP_MOD, -1, 0, "Intger overflow"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.l) + EN_BinaryOp::OpKindToString(k.k) + std::to_string(k.r));
    clearErrorState();
    RTElement r = op(tree::num(k.l), k.k, tree::num(k.r));
    if (k.error == nullptr) {
      EXPECT_FALSE(failed()) << logText();
      EXPECT_EQ(r.getInteger(), k.result);
    } else {
      EXPECT_TRUE(r.isNil());
      // rfind with position 0 can match only at the very start, so this is a starts-with test. The
      // newline pins the end of the message, while later log lines are left free.
      EXPECT_EQ(logText().rfind(std::string("EVAL_ERROR: ") + k.error + "\n", 0), 0u) << logText();
    }
  }
  clearErrorState();
  // Negating MIN would also need 2^63, so unary minus has its own overflow check.
  eval(node<EN_UnaryOp>(c(tree::num(MIN)), OP_NEG, true));
  EXPECT_EQ(logText().rfind("EVAL_ERROR: Integer overflow\n", 0), 0u) << logText();
}

TEST_F(OperatorTest, OperandRefusalsNameTheFirstOffenderInOrder) {
  const RTElement s = tree::str("s"), one = tree::num(1), b = Create::NewBinary(tarvo::basic_string<unsigned char>());
  const RTElement u = Create::NewUTF8(tarvo::utf8_string(text("u")));
  // For addition, a string on either side selects string concatenation; otherwise binary is
  // considered before UTF-8, as binary plus UTF-8 shows. With none of these the operands count as
  // arithmetic, and the left one is checked first: "s" - "s" names the left side. Other operators
  // do not concatenate, so 1 * binary is an arithmetic refusal.
  const struct {
    RTElement l;
    TBinaryOpKind k;
    RTElement r;
    std::string message;
  } cases[] = {
      {s, OP_ADD, one, "string concatenation: both sides must be string domain but observing STRING and INTEGER"},
      {one, OP_ADD, s, "string concatenation: both sides must be string domain but observing INTEGER and STRING"},
      {b, OP_ADD, u, "binary concatenation: both sides must be binary domain but observing BINARY and UTF8"},
      {one, OP_ADD, u, "utf-8 concatenation: both sides must be utf-8 domain but observing INTEGER and UTF8"},
      {one, OP_ADD, NIL, "arithmetic: right side not integer (" + shown(NIL) + ")"},
      {s, OP_SUB, s, "arithmetic: left side not integer (STRING of 1 byte)"},
      {one, OP_MUL, s, "arithmetic: right side not integer (STRING of 1 byte)"},
      {one, OP_MUL, b, "arithmetic: right side not integer (BINARY of 0 bytes)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.message);
    clearErrorState();
    EXPECT_TRUE(op(k.l, k.k, k.r).isNil());
    EXPECT_EQ(logText().rfind("<t.vorn:2/3-8> EVAL_ERROR: " + k.message + "\n", 0), 0u) << logText();
  }
  clearErrorState();
  eval(tree::nodeAt<EN_UnaryOp>(at, c(s), OP_NEG, true));
  EXPECT_EQ(logText().rfind("<t.vorn:2/3-8> EVAL_ERROR: Unary minus operand is not integer (STRING of 1 byte)\n", 0), 0u);
}

TEST_F(OperatorTest, ConcatenationKeepsOperandOrder) {
  EXPECT_TRUE(op(tree::str("ab"), OP_ADD, tree::str("cd")) == tree::str("abcd"));
  EXPECT_FALSE(failed());
}

// A text built by appends pays for the bytes appended and the copies made, not the whole
// text each time: the steps of n appends grow linearly in n. Each case's program is
// s := s + piece, n times, in one run; the steps it takes per appended byte stay within a
// small factor of one step per 64 bytes whatever n is.
TEST_F(OperatorTest, AppendsPayForWhatTheyAdd) {
  const struct {
    const char* what;
    RTElement start, piece;
  } cases[] = {
      {"text", tree::str("a"), tree::str("12345678")},
      {"bytes", Create::NewBinary(tarvo::basic_string<unsigned char>(reinterpret_cast<const unsigned char*>("a"),
                                                                    tarvo::int_e<unsigned int>(1u), tarvo::allocator())),
       Create::NewBinary(tarvo::basic_string<unsigned char>(reinterpret_cast<const unsigned char*>("12345678"),
                                                            tarvo::int_e<unsigned int>(8u), tarvo::allocator()))},
  };
  // The loop variable hides the fixture method of the same name, hence this->c below.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t steps[2] = {};
    for (int round = 0; round < 2; ++round) {
      const int64_t n = round == 0 ? 20000 : 80000;
      clearErrorState();
      // Both rounds restart from the one-byte value. Otherwise the second would append to the
      // first round's result and the length check of 1 + 8 * n, 160001 for n = 20000, would not
      // hold.
      setGlobal("s", c.start);
      // Reads the global, adds the piece and binds the sum back to the same name, so every pass
      // works on the text left by the pass before.
      H append = node<EN_BindingGlobal>(text("s"), node<EN_BinaryOp>(node<EN_GlobalName>(text("s")), this->c(c.piece), OP_ADD));
      H loop = node<EN_Iteration>(node<EN_IntSequence>(this->c(tree::num(1)), this->c(tree::num(n)), H(), false), text("k"),
                                  int32_t(-1), H(), H(), H(), H(), false, text("v"), int32_t(-1), H(), H(), append, false, H());
      run(loop);
      // Stops the test at once, because the step count of a run that broke off early would make
      // the comparison below meaningless.
      ASSERT_FALSE(failed()) << logText().substr(0, 300);
      EXPECT_EQ(textBytes(global("s")), uint64_t(1 + 8 * n));
      // Steps used are the full budget less what remains, so this has to be read before anything
      // else is evaluated.
      steps[round] = tarvo::kEvaluationStepBudget - EvaluationLimits::instance().remaining();
    }
    // Four times the appends, about four times the steps (the nodes around each append cost
    // the same few steps each time); charging the whole text each time gave sixteen.
    EXPECT_LT(steps[1], 5 * steps[0]) << steps[0] << " then " << steps[1];
  }
}

TEST_F(OperatorTest, AdditionEvaluatesEachOperandOnce) {
  // Nil makes the addition a refusal. The count must still be 2: choosing between concatenation
  // and arithmetic, or reporting the offender, may not evaluate an operand again.
  for (const RTElement& right : {tree::num(2), NIL}) {
    clearErrorState();
    runs = 0;
    eval(node<EN_BinaryOp>(counted(tree::num(1)), counted(right), OP_ADD));
    EXPECT_EQ(runs, 2);
  }
}

TEST_F(OperatorTest, LeftNestedChainOfFortyAdditionsRunsEachLeafOnce) {
  H chain = counted(tree::num(1));
  // Each pass makes the old chain the left operand of a new node, giving 1 + 40 = 41 leaves. If
  // each level evaluated its left side twice, the innermost leaf would run 2^40 times.
  for (int n = 0; n < 40; ++n) chain = node<EN_BinaryOp>(chain, counted(tree::num(1)), OP_ADD);
  EXPECT_EQ(eval(chain).getInteger(), 41);
  EXPECT_EQ(runs, 41);
}

TEST_F(OperatorTest, KindsOutsideTheTablesAreRefused) {
  EXPECT_STREQ(EN_BinaryOp::OpKindToString(TBinaryOpKind(57)), "|");
  // Printing a kind outside the table falls back to a placeholder, but evaluating one must be
  // refused as a malformed tree.
  eval(tree::nodeAt<EN_BinaryOp>(at, c(NIL), c(NIL), TBinaryOpKind(12)));
  EXPECT_EQ(logText().rfind("<t.vorn:2/3-8> EVAL_ERROR: Malformed code tree: binary operator kind out of range\n", 0), 0u);
}

}  // namespace
