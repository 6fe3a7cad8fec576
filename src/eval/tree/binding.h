#pragma once
// Variables: reading and binding packet globals and slots of the innermost frame.
//
// A global name reads the packet's global (NIL when there is none: not an error) and, as a
// place, is a reference to it that is not looked up until used. A local name reads slot
// `slot` of the innermost frame (there is no frame depth) and, as a place, is a reference
// to that slot of that frame. Bindings evaluate their value and store it (NIL like any
// value); their result is NIL. A value that fails stores nothing.

#include <cstdint>

#include "eval/tree/node.h"
#include "general/containers/tarvo_string_impl.h"

class EN_GlobalName final : public EvalNodeProxy<EN_GlobalName, EvalNode::GlobalName, tarvo::basic_string<char>> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const tarvo::basic_string<char>& name() const { return field<0>(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  RTElement EvaluateAsReferenceImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

class EN_LocalName final
    : public EvalNodeProxy<EN_LocalName, EvalNode::LocalName, int32_t, tarvo::basic_string<char>> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  int32_t slot() const { return field<0>(); }
  // Used only by references.
  const tarvo::basic_string<char>& name() const { return field<1>(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  RTElement EvaluateAsReferenceImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

class EN_BindingGlobal final : public EvalNodeProxy<EN_BindingGlobal, EvalNode::BindingGlobal,
                                                    tarvo::basic_string<char>, tarvo::Handle<EvalNode>> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const tarvo::basic_string<char>& name() const { return field<0>(); }
  const EvalNode* value() const { return field<1>().get(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

class EN_BindingLocal final
    : public EvalNodeProxy<EN_BindingLocal, EvalNode::BindingLocal, int32_t, tarvo::Handle<EvalNode>> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  int32_t slot() const { return field<0>(); }
  const EvalNode* value() const { return field<1>().get(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};
