#pragma once
// Constants: nodes that make a value without evaluating anything. No flag scope of their
// own; each returns what its value constructor returns.
//
//   IntegerConstant  the INTEGER               prints the decimal number
//   StringConstant   STRING up to the first zero byte; prints the whole text in quotes
//   BinaryConstant   BINARY, every byte        prints "0x" and upper-case hex
//   BooleanConstant  TRUE or FALSE             prints "/*C*/::TRUE" or "/*C*/::NIL"
//   Constant         a copy of the value       prints its rendering

#include <cstdint>

#include "eval/tree/node.h"
#include "general/containers/tarvo_string_impl.h"

class EN_IntegerConstant final : public EvalNodeProxy<EN_IntegerConstant, EvalNode::IntegerConstant, int64_t> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  int64_t value() const { return field<0>(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

class EN_StringConstant final
    : public EvalNodeProxy<EN_StringConstant, EvalNode::StringConstant, tarvo::basic_string<char>> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const tarvo::basic_string<char>& value() const { return field<0>(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

class EN_BinaryConstant final
    : public EvalNodeProxy<EN_BinaryConstant, EvalNode::BinaryConstant, tarvo::basic_string<unsigned char>> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const tarvo::basic_string<unsigned char>& value() const { return field<0>(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

class EN_BooleanConstant final : public EvalNodeProxy<EN_BooleanConstant, EvalNode::BooleanConstant, bool> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  bool value() const { return field<0>(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

class EN_Constant final : public EvalNodeProxy<EN_Constant, EvalNode::Constant, RTElement> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const RTElement& value() const { return field<0>(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};
