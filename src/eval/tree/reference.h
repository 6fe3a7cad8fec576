#pragma once
// Places: storable references, following and writing through them, and the NIL-blocker.
//
// A child that stands where a place is wanted is evaluated with EvaluateAsReference: a
// name gives a REFERENCE to its variable, a dereference the reference its operand holds,
// a reduction the reference extended by its keys; other nodes their ordinary value.
//
//   &(x)     EN_Reference: the place, which must be a global (references that leave it may
//            be stored anywhere)
//   #(x)     EN_Deref: the value the reference in x designates; as a place, that reference
//   x -> v   EN_Mutate: v written through the place x; result NIL
//   x?       EN_PresentCast: x unless it is NIL. As a place the operand is evaluated once,
//            as a place, and the place is read quietly for the test (a missing variable or
//            key reads as NIL), so nothing the operand does happens twice.

#include "eval/tree/node.h"

class EN_Reference final : public EvalNodeProxy<EN_Reference, EvalNode::Reference, tarvo::Handle<EvalNode>> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const EvalNode* operand() const { return field<0>().get(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

class EN_Deref final : public EvalNodeProxy<EN_Deref, EvalNode::Deref, tarvo::Handle<EvalNode>> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const EvalNode* operand() const { return field<0>().get(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  RTElement EvaluateAsReferenceImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

class EN_Mutate final
    : public EvalNodeProxy<EN_Mutate, EvalNode::Mutate, tarvo::Handle<EvalNode>, tarvo::Handle<EvalNode>> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const EvalNode* target() const { return field<0>().get(); }
  const EvalNode* value() const { return field<1>().get(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

class EN_PresentCast final : public EvalNodeProxy<EN_PresentCast, EvalNode::PresentCast, tarvo::Handle<EvalNode>> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const EvalNode* operand() const { return field<0>().get(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  RTElement EvaluateAsReferenceImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};
