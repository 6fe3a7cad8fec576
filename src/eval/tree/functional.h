#pragma once
// EN_FunctionBody: one function of vorn code: its parameter names (their count is the
// parameter count; arguments bind by position), its body, the definition of its frame and
// the mark that it may run only where the context admits non-deterministic functions.
// A body is never evaluated as an expression: it is called through a function value.
//
// Its identity is its hash ID, the content hash of the node computed when its unit is
// hashed on load; the hashing stream reports it, and the body is then registered in the
// code registrar under it.

#include <cstdint>

#include "eval/call_context.h"
#include "eval/lambda_context.h"
#include "eval/tree/node.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/containers/tarvo_vector_impl.h"
#include "general/crypto_hash.h"

class EN_FunctionBody
    : public EvalNodeProxy<EN_FunctionBody, EvalNode::FunctionBody, tarvo::vector<tarvo::basic_string<char>>,
                           tarvo::Handle<EvalNode>, tarvo::Handle<LambdaContextDef>, bool> {
 public:
  using Base = EvalNodeProxy<EN_FunctionBody, EvalNode::FunctionBody, tarvo::vector<tarvo::basic_string<char>>,
                             tarvo::Handle<EvalNode>, tarvo::Handle<LambdaContextDef>, bool>;
  using Base::Base;

  const tarvo::vector<tarvo::basic_string<char>>& parameters() const { return field<0>(); }
  const tarvo::Handle<EvalNode>& body() const { return field<1>(); }
  const tarvo::Handle<LambdaContextDef>& frameDefinition() const { return field<2>(); }
  bool nonDeterministic() const { return field<3>(); }

  // One call on the frame captured by a function value (an empty handle: the empty
  // frame). Consumes as many unconsumed arguments of call as there are parameters and
  // leaves the rest. In order: too few arguments ("Not enough parameters for function " n
  // " parameters needed, " m " parameters supplied") and a forbidden non-deterministic
  // body are refused at the body's location before anything is drawn or pushed; then one
  // identifier is drawn from the packet, a copy of captured is pushed with it, the
  // arguments are bound to slots 0.. and the body is evaluated. A Return ends the call
  // with its value (error state and log cleared); a Break or Continue reaching here
  // becomes "BREAK occured outside SCAN" / "CONTINUE occured outside SCAN" (log cleared
  // first). The frame and call location are popped on every path. NIL on failure.
  RTElement evaluateFunction(CallContext& call, const tarvo::Handle<LambdaContext>& captured) const;

  // The hash ID; before one was reported "Missing hash ID of function" and MissingHash0.
  const HashCode& hashID() const;
  // The hash ID as stored, MissingHash0 until reported; never an error.
  const HashCode& storedHashID() const { return m_hashID; }
  // Stores hash as the hash ID and registers this body in the code registrar.
  void reportHash(const HashCode& hash) const override;

  // The parameter names joined by ", ", "->", the body.
  void Print(PrintStream& out, bool top) const override;

  // Refused: the assertion "Function body can't be evaluated directly".
  RTElement EvaluateImpl(EvalContext& context) const override;

 private:
  mutable HashCode m_hashID = HashCode::MissingHash0;
};
