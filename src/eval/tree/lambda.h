#pragma once
// Function values made by code.
//
// EN_Lambda captures the frames active where it runs: a closure frame made by the body's
// frame definition from the innermost frame, with the missing identifier; nothing is
// drawn from the packet. EN_ProxyLambda is the code form of a function value: its frame is
// built from its own children alone (an empty entry is NIL) under a fresh identifier drawn
// from the packet (32 bytes per evaluation, drawn before the children run), and the meta
// runtime slot is re-read from the packet's global of that name.

#include "eval/packet.h"
#include "eval/tree/node.h"
#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_vector_impl.h"

class EN_Lambda final : public EvalNodeProxy<EN_Lambda, EvalNode::Lambda, tarvo::Handle<EvalNode>> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const tarvo::Handle<EvalNode>& body() const { return field<0>(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  // The body's form alone.
  void Print(PrintStream& out, bool top) const override;
};

class EN_ProxyLambda final : public EvalNodeProxy<EN_ProxyLambda, EvalNode::ProxyLambda, tarvo::ConstHandle<EvalNode>,
                                                  tarvo::vector<tarvo::Handle<EvalNode>>> {
 public:
  static constexpr const char* META_RUNTIME_DATA_SYMBOL_NAME = "::meta::__global_meta_runtime";

  using EvalNodeProxy::EvalNodeProxy;
  const tarvo::ConstHandle<EvalNode>& functionBody() const { return field<0>(); }
  const tarvo::vector<tarvo::Handle<EvalNode>>& captures() const { return field<1>(); }

  // The proxy of a function value, every node at location and made on allocator: own and
  // global slots empty, captured function values as nested proxies, the meta runtime
  // dictionary as a read of its global, other values as constants. Refused: a value that is
  // no function value ("Invalid value for proxy function") and any other captured
  // dictionary ("Invalid value for proxy function: dictionary not allowed: " + name). An
  // empty handle on failure.
  static tarvo::Handle<EvalNode> Construct(const tarvo::allocator& allocator, Packet& packet,
                                           const SourceLocation& location, RTElement value);

  // A body without a hash ID fails with "Missing hash ID of function".
  RTElement EvaluateImpl(EvalContext& context) const override;
  // "PROXY_FUNC(" location prefix ")".
  void Print(PrintStream& out, bool top) const override;
};
