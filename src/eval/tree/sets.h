#pragma once
// Compound values: integer ranges, empty dictionaries, a dictionary with one entry added or
// removed, the union of two dictionaries and slices. The nodes test their operands and
// call the domains' operations; operands that fail stop the node before later ones run.
//
// A range (from .. to ++ step) is the INTEGER_SEQUENCE (from, bound, step): the step
// defaults to 1 and may not be 0 or point away from the bound; an exclusive bound moves
// one step toward from; an open bound is 2147483647, or -2147483648 for a negative step.

#include "eval/tree/node.h"

class EN_IntSequence final : public EvalNodeProxy<EN_IntSequence, EvalNode::IntSequence, tarvo::Handle<EvalNode>,
                                                  tarvo::Handle<EvalNode>, tarvo::Handle<EvalNode>, bool> {
 public:
  static constexpr int64_t kOpenUpper = 2147483647;
  static constexpr int64_t kOpenLower = -2147483648LL;

  using EvalNodeProxy::EvalNodeProxy;
  const EvalNode* from() const { return field<0>().get(); }
  const EvalNode* to() const { return field<1>().get(); }
  const EvalNode* step() const { return field<2>().get(); }
  bool exclusive() const { return field<3>(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

class EN_EmptySet final : public EvalNodeProxy<EN_EmptySet, EvalNode::EmptySet, bool> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  bool isArray() const { return field<0>(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

// The dictionary with key bound to value (an empty value, or NIL, removes key); the operand
// dictionary is unchanged. Another domain: "Invalid update of domain " at the location the
// context holds after the operand, not this node's.
class EN_AppendOne final : public EvalNodeProxy<EN_AppendOne, EvalNode::AppendOne, tarvo::Handle<EvalNode>,
                                                tarvo::Handle<EvalNode>, tarvo::Handle<EvalNode>> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const EvalNode* dictionary() const { return field<0>().get(); }
  const EvalNode* key() const { return field<1>().get(); }
  const EvalNode* value() const { return field<2>().get(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

// Every entry of both, right winning; an array only when both are.
class EN_SetCombinator final : public EvalNodeProxy<EN_SetCombinator, EvalNode::SetCombinator,
                                                    tarvo::Handle<EvalNode>, tarvo::Handle<EvalNode>> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const EvalNode* left() const { return field<0>().get(); }
  const EvalNode* right() const { return field<1>().get(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

// The base's domain slice by the selector; soft skips positions or keys outside the base.
class EN_Slice final
    : public EvalNodeProxy<EN_Slice, EvalNode::Slice, tarvo::Handle<EvalNode>, tarvo::Handle<EvalNode>, bool> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const EvalNode* base() const { return field<0>().get(); }
  const EvalNode* selector() const { return field<1>().get(); }
  bool soft() const { return field<2>(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};
