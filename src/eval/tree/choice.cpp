/*
 * Evaluates and prints conditionals, the NIL fallback and parentheses. A choice or fallback
 * evaluates its deciding child once and then at most one other child, so a branch not taken has no
 * effect.
 */
#include "eval/tree/choice.h"

#include "general/error_stack.h"

namespace {
bool truth(const RTElement& value) { return !value.isFalse() && !value.isNil(); }
}  // namespace

template <typename Class, EvalNode::Kind K>
RTElement ChoiceNode<Class, K>::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(12, RTElement());
  // Both children are checked before anything runs, so a missing THEN branch fails even when the
  // condition would be false.
  if (!this->requireChild(condition(), "choice without a condition") ||
      !this->requireChild(thenBranch(), "choice without a THEN branch"))
    return RTElement();
  RTElement test = condition()->Evaluate(context);
  // A failed evaluation can return NIL, which truth would take as false; without this stop the
  // ELSE branch would run after an error.
  TARVO_BARRIER(17, RTElement());
  const EvalNode* branch = truth(test) ? thenBranch() : elseBranch();
  if (branch == nullptr) return RTElement();
  return branch->Evaluate(context);
}

template <typename Class, EvalNode::Kind K>
void ChoiceNode<Class, K>::Print(PrintStream& out, bool /*top*/) const {
  out << "IF ";
  EvalNode::PrintChild(out, condition());
  out << " THEN ";
  EvalNode::PrintChild(out, thenBranch());
  if (elseBranch() != nullptr) {
    out << " ELSE ";
    EvalNode::PrintChild(out, elseBranch());
  }
}

// The template bodies live here and the header declares these instantiations extern, so another
// choice class needs a line in both places.
template class ChoiceNode<EN_Choice, EvalNode::Choice>;
template class ChoiceNode<EN_InlineChoice, EvalNode::InlineChoice>;

RTElement EN_ElseChain::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(40, RTElement());
  if (!requireChild(value(), "NIL fallback without a value") ||
      !requireChild(fallback(), "NIL fallback without a fallback"))
    return RTElement();
  RTElement v = value()->Evaluate(context);
  TARVO_BARRIER(45, RTElement());
  // FALSE is kept: a FALSE value is returned as it is, where a choice would take its ELSE branch.
  if (!v.isNil()) return v;
  return fallback()->Evaluate(context);
}

void EN_ElseChain::Print(PrintStream& out, bool /*top*/) const {
  out << "( ";
  PrintChild(out, value());
  out << " ELSE ";
  PrintChild(out, fallback());
  out << " )";
}

RTElement EN_Subexpression::EvaluateImpl(EvalContext& context) const {
  if (!requireChild(inner(), "parentheses without an expression")) return RTElement();
  return inner()->Evaluate(context);
}

void EN_Subexpression::Print(PrintStream& out, bool /*top*/) const {
  out << "(";
  PrintChild(out, inner());
  out << ")";
}
