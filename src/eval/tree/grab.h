#pragma once
// Values brought in from outside the program text: a built-in function by number or by
// name, and a value fixed when the tree was built.
//
// Both yield a PRIMITIVE value (domains/primitives.h). A grab is recorded in the packet,
// which refuses a second one of the same name; a name no function has is refused.

#include <cstdint>

#include "eval/tree/node.h"
#include "general/containers/tarvo_string_impl.h"

// A built-in function by collection number and index; printed "PRIMITIVE_CONSTANT".
class EN_PrimitiveConstant final
    : public EvalNodeProxy<EN_PrimitiveConstant, EvalNode::PrimitiveConstant, int32_t, int32_t> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  int32_t collection() const { return field<0>(); }
  int32_t index() const { return field<1>(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

// A built-in function by its simple name, recorded as grabbed in the packet; printed
// "GRAB( " name " )".
class EN_Grab final : public EvalNodeProxy<EN_Grab, EvalNode::Grab, tarvo::basic_string<char>> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const tarvo::basic_string<char>& primitiveName() const { return field<0>(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

// A copy of its value on every evaluation; printed as the value's rendering.
class EN_ConfigLoad final : public EvalNodeProxy<EN_ConfigLoad, EvalNode::ConfigLoad, RTElement> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const RTElement& configValue() const { return field<0>(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};
