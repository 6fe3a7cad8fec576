#pragma once
// A block: its items in order, the value of the last one that is there (NIL for none).
// Empty entries are skipped. An error, flow control included, ends the block.
//
// The one node that breaks lines when printed: each item on a line of its own, one tab
// deeper, followed by "."; in braces unless it is the outermost node printed.

#include "eval/tree/node.h"
#include "general/containers/tarvo_vector_impl.h"

class EN_Sequence final : public EvalNodeProxy<EN_Sequence, EvalNode::Sequence, tarvo::vector<tarvo::Handle<EvalNode>>> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const tarvo::vector<tarvo::Handle<EvalNode>>& items() const { return field<0>(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};
