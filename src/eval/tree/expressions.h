#pragma once
// Operators: nodes that hand themselves to a stateless evaluator chosen by their operator
// kind from a fixed table. Operands are evaluated through Evaluate, left before right,
// each exactly once; a failing operand ends the operator with NIL.
//
//   ==            same domain and equal within it; never an error
//   < <= > >=     the value order: lower domain number first, then the domain's order
//   & |           truth with short circuit (FALSE and NIL are false; 0, "" and {} true);
//                 the answer is TRUE or FALSE, never an operand
//   ~             TRUE for FALSE and NIL
//   -x            checked negation of an INTEGER
//   + - * / %     checked INTEGER arithmetic; "+" also concatenates two STRING, two BINARY
//                 or two UTF8 values, refusing a text beside another domain
//
// The refusals, at the operator's location, are listed in expressions.cpp.

#include <cstdint>

#include "eval/tree/node.h"

enum TUnaryOpKind : int32_t { OP_NOT = 0, OP_NEG = 1 };
enum TBinaryOpKind : int32_t {
  OP_EQ = 0,
  OP_LT = 1,
  OP_LE = 2,
  OP_GT = 3,
  OP_GE = 4,
  OP_ADD = 5,
  OP_SUB = 6,
  OP_DIV = 7,
  OP_MUL = 8,
  OP_MOD = 9,
  OP_AND = 10,
  OP_OR = 11,
};

class EN_UnaryOp;
class EN_BinaryOp;

// One operator's evaluation; the tables hold one object per kind for the process.
class UnaryEvaluator {
 public:
  virtual ~UnaryEvaluator() = default;
  virtual RTElement Evaluate(EvalContext& context, const EN_UnaryOp& node) const = 0;
};
class BinaryEvaluator {
 public:
  virtual ~BinaryEvaluator() = default;
  virtual RTElement Evaluate(EvalContext& context, const EN_BinaryOp& node) const = 0;
};

class EN_UnaryOp final : public EvalNodeProxy<EN_UnaryOp, EvalNode::UnaryOp, tarvo::Handle<EvalNode>, TUnaryOpKind, bool> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const EvalNode* operand() const { return field<0>().get(); }
  TUnaryOpKind opKind() const { return field<1>(); }
  // Whether the symbol is printed before the operand.
  bool prefix() const { return field<2>(); }

  // The evaluator of kind, null outside 0..1.
  static const UnaryEvaluator* getEvaluator(TUnaryOpKind kind);

  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

class EN_BinaryOp final : public EvalNodeProxy<EN_BinaryOp, EvalNode::BinaryOp, tarvo::Handle<EvalNode>,
                                               tarvo::Handle<EvalNode>, TBinaryOpKind> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const EvalNode* left() const { return field<0>().get(); }
  const EvalNode* right() const { return field<1>().get(); }
  TBinaryOpKind opKind() const { return field<2>(); }

  // The evaluator of kind, null outside 0..11.
  static const BinaryEvaluator* getEvaluator(TBinaryOpKind kind);
  // "==", "<", "<=", ">", ">=", "+", "-", "/", "*", "%", "&"; "|" for every other kind.
  static const char* OpKindToString(TBinaryOpKind kind);

  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

bool isInt(const RTElement& value);
bool isString(const RTElement& value);
bool isBinary(const RTElement& value);
bool isUTF8(const RTElement& value);
