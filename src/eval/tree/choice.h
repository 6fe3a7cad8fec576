#pragma once
// Choices: IF/THEN/ELSE (two classes, one evaluation), the NIL fallback and parentheses.
// A condition is false when FALSE or NIL; every other value, 0, "" and {} included, is
// true. The fallback tests NIL only.

#include "eval/tree/node.h"

template <typename Class, EvalNode::Kind K>
class ChoiceNode : public EvalNodeProxy<Class, K, tarvo::Handle<EvalNode>, tarvo::Handle<EvalNode>,
                                        tarvo::Handle<EvalNode>> {
 public:
  using ChoiceNode::EvalNodeProxy::EvalNodeProxy;
  const EvalNode* condition() const { return this->template field<0>().get(); }
  const EvalNode* thenBranch() const { return this->template field<1>().get(); }
  // May be empty: NIL when the condition is false.
  const EvalNode* elseBranch() const { return this->template field<2>().get(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  // "IF " c " THEN " t, then " ELSE " e when there is one.
  void Print(PrintStream& out, bool top) const override;
};

class EN_Choice final : public ChoiceNode<EN_Choice, EvalNode::Choice> {
 public:
  using ChoiceNode::ChoiceNode;
};
class EN_InlineChoice final : public ChoiceNode<EN_InlineChoice, EvalNode::InlineChoice> {
 public:
  using ChoiceNode::ChoiceNode;
};

class EN_ElseChain final
    : public EvalNodeProxy<EN_ElseChain, EvalNode::ElseChain, tarvo::Handle<EvalNode>, tarvo::Handle<EvalNode>> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const EvalNode* value() const { return field<0>().get(); }
  const EvalNode* fallback() const { return field<1>().get(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

class EN_Subexpression final
    : public EvalNodeProxy<EN_Subexpression, EvalNode::Subexpression, tarvo::Handle<EvalNode>> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const EvalNode* inner() const { return field<0>().get(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

extern template class ChoiceNode<EN_Choice, EvalNode::Choice>;
extern template class ChoiceNode<EN_InlineChoice, EvalNode::InlineChoice>;
