/*
 * Evaluates the unary and binary operators of the tree and prints them. EvaluateImpl takes the
 * node's kind, getEvaluator looks up a shared evaluator object for it in a fixed table, and
 * dispatch runs that object on the node. The evaluators hold no state: operands come from the
 * node, and a failure shows in the pending flag of FlagStack, which is tested after operands and
 * after operations that can fail. A NIL returned with that flag set is not a result. The tables
 * are indexed by enum value, so the enum, the evaluators and the symbols have to change together.
 */
#include "eval/tree/expressions.h"

#include "domains/binary.h"
#include "domains/integers.h"
#include "domains/strings.h"
#include "domains/text_bytes.h"
#include "domains/utf8.h"
#include "general/error_stack.h"
#include "eval/value_in_message.h"
#include "general/run_budget.h"

// Refusals, each an evaluation error at the operator:
//   -x of a non-INTEGER       "Unary minus operand is not integer (" shown ")"
//   arithmetic                "arithmetic: left side not integer (" shown ")", then the
//                             same for the right side
//   "+" of a text and another domain, by the first text domain met (STRING, BINARY, UTF8):
//     "string concatenation: both sides must be string domain but observing " L " and " R
//     "binary concatenation: both sides must be binary domain but observing " L " and " R
//     "utf-8 concatenation: both sides must be utf-8 domain but observing " L " and " R
// The checked integer operations report their own texts ("Integer overflow", ...).

bool isInt(const RTElement& value) { return value.matchDomain(D_Integers::instance()); }
bool isString(const RTElement& value) { return value.matchDomain(D_Strings::instance()); }
bool isBinary(const RTElement& value) { return value.matchDomain(D_Binary::instance()); }
bool isUTF8(const RTElement& value) { return value.matchDomain(D_UTF8::instance()); }

namespace {

// Shared by ~, & and |, so the three agree on what counts as true.
bool truth(const RTElement& value) { return !value.isFalse() && !value.isNil(); }
RTElement answer(bool yes) { return yes ? RTElement::True() : RTElement::False(); }

// Kept out of line and marked cold so that building the message stays off the path of operators
// that succeed. The closing parenthesis is added here, so the text in before has to end with the
// opening one.
[[gnu::cold, gnu::noinline]] void refuseRendering(const EvalNode& node, const char* before, const RTElement& value) {
  const ShownValue shown = shownInMessage(value);
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 34, node.location(), before, shown, ")");
}

[[gnu::cold, gnu::noinline]] void refuseConcatenation(const EvalNode& node, const char* what, const RTElement& left,
                                                      const RTElement& right) {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 39, node.location(), what,
                                                 " concatenation: both sides must be ", what,
                                                 " domain but observing ", domainNameOf(left), " and ",
                                                 domainNameOf(right));
}

// Both operands, left then right; false with the error pending when either fails.
[[gnu::always_inline]] inline bool operands(EvalContext& context, const EN_BinaryOp& node, RTElement& left,
                                            RTElement& right) {
  // Both children are checked before either is evaluated, so a node without its right operand is
  // refused before its left operand can have an effect.
  if (!node.requireChild(node.left(), "operator without a left operand") ||
      !node.requireChild(node.right(), "operator without a right operand"))
    return false;
  left = node.left()->Evaluate(context);
  if (FlagStack::instance().m_errorPending) [[unlikely]]
    return false;
  right = node.right()->Evaluate(context);
  return !FlagStack::instance().m_errorPending;
}

using IntegerOp = RTElement (*)(const RTElement&, const RTElement&);

// The integer rule on values already evaluated.
[[gnu::always_inline]] inline RTElement applyIntegers(const EN_BinaryOp& node, IntegerOp op, const RTElement& left,
                                                      const RTElement& right) {
  // The left side is tested first, so when both are wrong the message names the left one.
  if (!isInt(left)) [[unlikely]] {
    refuseRendering(node, "arithmetic: left side not integer (", left);
    return RTElement();
  }
  if (!isInt(right)) [[unlikely]] {
    refuseRendering(node, "arithmetic: right side not integer (", right);
    return RTElement();
  }
  RTElement result = op(left, right);
  // Two good integers can still fail, for instance by overflow, and op signals that through the
  // flag. Its return value counts only once the flag is found clear.
  if (FlagStack::instance().m_errorPending) [[unlikely]]
    return RTElement();
  return result;
}

class NotEvaluator final : public UnaryEvaluator {
 public:
  RTElement Evaluate(EvalContext& context, const EN_UnaryOp& node) const override {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(90, RTElement());
    if (!node.requireChild(node.operand(), "operator without an operand")) return RTElement();
    RTElement value = node.operand()->Evaluate(context);
    // This barrier has to come before the negation: a failed operand yields NIL, which truth reads
    // as false, so the failure would come out as TRUE.
    TARVO_BARRIER(93, RTElement());
    return answer(!truth(value));
  }
};

class UnaryMinusEvaluator final : public UnaryEvaluator {
 public:
  RTElement Evaluate(EvalContext& context, const EN_UnaryOp& node) const override {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(102, RTElement());
    if (!node.requireChild(node.operand(), "operator without an operand")) return RTElement();
    RTElement value = node.operand()->Evaluate(context);
    TARVO_BARRIER(105, RTElement());
    if (!isInt(value)) {
      refuseRendering(node, "Unary minus operand is not integer (", value);
      return RTElement();
    }
    RTElement result = D_Integers::Neg(value);
    // Negation is checked and can itself fail, so its result passes a barrier too.
    TARVO_BARRIER(111, RTElement());
    return result;
  }
};

class EquivalenceEvaluator final : public BinaryEvaluator {
 public:
  RTElement Evaluate(EvalContext& context, const EN_BinaryOp& node) const override {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(120, RTElement());
    RTElement left, right;
    if (!operands(context, node, left, right)) return RTElement();
    // The domains charge what comparing reads (texts: the shorter side).
    const bool equal = left == right;
    // Comparing is charged and may therefore fail; equal then says nothing about the operands and
    // must not become an answer.
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return RTElement();
    return answer(equal);
  }
};

class ComparisonEvaluator final : public BinaryEvaluator {
 public:
  RTElement Evaluate(EvalContext& context, const EN_BinaryOp& node) const override {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(133, RTElement());
    RTElement left, right;
    if (!operands(context, node, left, right)) return RTElement();
    bool yes;
    // The four orders are built from the single operator <, by swapping the sides or negating the
    // outcome. For 3 <= 3, right < left is false and its negation gives TRUE; for 3 >= 5, left <
    // right is true and its negation gives FALSE. The default branch serves OP_GE, so a further
    // kind routed to this class would need its own case.
    switch (node.opKind()) {
      case OP_LT:
        yes = left < right;
        break;
      case OP_LE:
        yes = !(right < left);
        break;
      case OP_GT:
        yes = right < left;
        break;
      default:
        yes = !(left < right);
        break;
    }
    // Tested before answering, because two of the branches negate: a comparison that failed with
    // false would otherwise turn into TRUE.
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return RTElement();
    return answer(yes);
  }
};

class PredicateEvaluator final : public BinaryEvaluator {
 public:
  RTElement Evaluate(EvalContext& context, const EN_BinaryOp& node) const override {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(155, RTElement());
    if (!node.requireChild(node.left(), "operator without a left operand") ||
        !node.requireChild(node.right(), "operator without a right operand"))
      return RTElement();
    RTElement left = node.left()->Evaluate(context);
    TARVO_BARRIER(160, RTElement());
    const bool isAnd = node.opKind() == OP_AND;
    // One test covers both short circuits. For &, isAnd is true, so a false left side differs from
    // it and the answer is FALSE; for |, isAnd is false, so a true left side differs and the
    // answer is TRUE. In the remaining cases the left side settles nothing and the right side
    // alone decides.
    if (truth(left) != isAnd) return answer(!isAnd);
    RTElement right = node.right()->Evaluate(context);
    TARVO_BARRIER(164, RTElement());
    return answer(truth(right));
  }
};

// The operation is a template argument, so one class body serves -, /, * and % and the objects
// need no member to hold it.
template <IntegerOp Op>
class ArithmeticEvaluator : public BinaryEvaluator {
 public:
  RTElement Evaluate(EvalContext& context, const EN_BinaryOp& node) const override {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(174, RTElement());
    RTElement left, right;
    if (!operands(context, node, left, right)) return RTElement();
    return applyIntegers(node, Op, left, right);
  }
};

// "+": the sum is taken from the values that chose the rule, so each operand runs once.
class AddEvaluator final : public ArithmeticEvaluator<&D_Integers::Add> {
 public:
  RTElement Evaluate(EvalContext& context, const EN_BinaryOp& node) const override {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(186, RTElement());
    RTElement left, right;
    if (!operands(context, node, left, right)) return RTElement();
    // Integer pairs leave here at once; other pairs go to concatenate with the values already
    // computed.
    if (isInt(left) && isInt(right)) [[likely]]
      return applyIntegers(node, &D_Integers::Add, left, right);
    return concatenate(node, left, right);
  }

 private:
  [[gnu::noinline]] static RTElement concatenate(const EN_BinaryOp& node, const RTElement& left,
                                                 const RTElement& right) {
    struct Rule {
      bool (*is)(const RTElement&);
      IntegerOp concat;
      const char* word;
    };
    static constexpr Rule kRules[] = {
        {&isString, &D_Strings::Concat, "string"},
        {&isBinary, &D_Binary::Concat, "binary"},
        {&isUTF8, &D_UTF8::Concat, "utf-8"},
    };
    // Rules are tried in table order, and the first that fits either side settles the outcome. A
    // STRING beside a BINARY is therefore refused as a string concatenation, whichever side holds
    // the STRING.
    for (const Rule& rule : kRules) {
      if (!rule.is(left) && !rule.is(right)) continue;
      // At least one side fits the rule by now, so this holds when exactly one does.
      if (!rule.is(left) || !rule.is(right)) {
        refuseConcatenation(node, rule.word, left, right);
        return RTElement();
      }
      // The join pays for what it copies: the appended bytes when it extends in place, into
      // pages of its room written first, fresh where the buffer may be mapped afresh.
      RTElement result = rule.concat(left, right);
      if (FlagStack::instance().m_errorPending) return RTElement();
      // The start address tells the two cases apart: if it equals that of left, the join grew the
      // left buffer, otherwise it filled another one. With 1000 bytes on the left and 3 on the
      // right, growing in place passes 3 and 1003 to pageSteps, while a fresh buffer is paid for
      // as 1003. A charge that fails withholds the joined value.
      const bool inPlace = textStart(result) == textStart(left);
      if (inPlace ? !run_budget::chargeSteps(copy_rate::pageSteps(textBytes(right), textBytes(result)))
                  : !freshPagesPaid(textBytes(result))) [[unlikely]]
        return RTElement();
      return result;
    }
    // Neither side is a text, and Evaluate has already dealt with integer pairs, so at least one
    // side is not an integer and this call ends in the arithmetic refusal: 1 + NIL names the right
    // side.
    return applyIntegers(node, &D_Integers::Add, left, right);
  }
};

const NotEvaluator kNot;
const UnaryMinusEvaluator kNeg;
const EquivalenceEvaluator kEq;
// Four objects of one class: ComparisonEvaluator reads the kind from the node, so they differ only
// in the table slot they fill.
const ComparisonEvaluator kLt, kLe, kGt, kGe;
const AddEvaluator kAdd;
const ArithmeticEvaluator<&D_Integers::Sub> kSub;
const ArithmeticEvaluator<&D_Integers::Div> kDiv;
const ArithmeticEvaluator<&D_Integers::Mul> kMul;
const ArithmeticEvaluator<&D_Integers::Mod> kMod;
const PredicateEvaluator kAnd, kOr;

// Stateless objects with static storage: nothing to build on first use or free at exit.
const UnaryEvaluator* const kUnaryEvaluators[] = {&kNot, &kNeg};
// The position is the enum value. OP_DIV is 7 and OP_MUL is 8, so kDiv stands before kMul;
// swapping them would compile and make / multiply.
const BinaryEvaluator* const kBinaryEvaluators[] = {&kEq,  &kLt,  &kLe,  &kGt,  &kGe,  &kAdd,
                                                    &kSub, &kDiv, &kMul, &kMod, &kAnd, &kOr};
// Follows the same enum order, with "/" at 7 and "*" at 8.
constexpr const char* kSymbols[] = {"==", "<", "<=", ">", ">=", "+", "-", "/", "*", "%", "&", "|"};

}  // namespace

const UnaryEvaluator* EN_UnaryOp::getEvaluator(TUnaryOpKind kind) {
  // The unsigned cast folds both bounds into one comparison: a kind of -1 becomes 4294967295 and
  // is rejected just like 2.
  if (static_cast<uint32_t>(kind) >= std::size(kUnaryEvaluators)) [[unlikely]]
    return nullptr;
  return kUnaryEvaluators[kind];
}

const BinaryEvaluator* EN_BinaryOp::getEvaluator(TBinaryOpKind kind) {
  if (static_cast<uint32_t>(kind) >= std::size(kBinaryEvaluators)) [[unlikely]]
    return nullptr;
  return kBinaryEvaluators[kind];
}

const char* EN_BinaryOp::OpKindToString(TBinaryOpKind kind) {
  // OP_OR is 11 and takes this branch, as do negative kinds, which turn into large unsigned
  // numbers. The table is read only for 0 to 10.
  if (static_cast<uint32_t>(kind) > OP_AND) return "|";
  return kSymbols[kind];
}

namespace {

// The caller holds the node for the whole evaluation, so no handle is taken here.
template <typename Evaluator, typename Node>
RTElement dispatch(const Evaluator* evaluator, EvalContext& context, const Node& node, const char* refusal) {
  // A null evaluator means the kind lay outside its table, so the node itself is reported as
  // malformed.
  if (evaluator == nullptr) [[unlikely]] {
    node.malformed(refusal);
    return RTElement();
  }
  return evaluator->Evaluate(context, node);
}

}  // namespace

RTElement EN_UnaryOp::EvaluateImpl(EvalContext& context) const {
  return dispatch(getEvaluator(opKind()), context, *this, "unary operator kind out of range");
}

void EN_UnaryOp::Print(PrintStream& out, bool /*top*/) const {
  const char* symbol = opKind() == OP_NOT ? "~" : "-";
  out << "(";
  // The stored flag alone places the symbol: a NOT over X prints as (~X) when it is set and as
  // (X~) when it is not.
  if (prefix()) out << symbol;
  PrintChild(out, operand());
  if (!prefix()) out << symbol;
  out << ")";
}

RTElement EN_BinaryOp::EvaluateImpl(EvalContext& context) const {
  return dispatch(getEvaluator(opKind()), context, *this, "binary operator kind out of range");
}

void EN_BinaryOp::Print(PrintStream& out, bool /*top*/) const {
  // Each binary node prints its own parentheses, so the grouping of nested operators can be read
  // without knowing precedence.
  out << "(";
  PrintChild(out, left());
  out << OpKindToString(opKind());
  PrintChild(out, right());
  out << ")";
}
