#pragma once
// A call or index chain: the head (item 0) applied to the arguments (items 1..), each step
// through the domain of the value it applies to, so the tree does not tell calls from
// indexing. Every item is evaluated, left to right, before the steps it belongs to run.
//
// A default at item i is a get-or-insert: the chain so far is solved; when that yields NIL
// the default is evaluated and stored at the place the chain denotes (the head as a place,
// extended by the arguments so far), and the chain goes on from the default alone.
// Whatever the check yields, the chain goes on from that value alone, so no call of the
// chain runs twice.
//
// As a place (the target of a mutation), the chain is the head's reference extended by
// every argument; defaults are stored through it on the way.

#include "eval/tree/node.h"
#include "general/containers/tarvo_vector_impl.h"

class EN_Reduction final : public EvalNodeProxy<EN_Reduction, EvalNode::Reduction, tarvo::vector<tarvo::Handle<EvalNode>>,
                                                tarvo::vector<tarvo::Handle<EvalNode>>> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const tarvo::vector<tarvo::Handle<EvalNode>>& items() const { return field<0>(); }
  // One entry per item; an empty entry, or none, means no default there.
  const tarvo::vector<tarvo::Handle<EvalNode>>& defaults() const { return field<1>(); }

  RTElement EvaluateImpl(EvalContext& context) const override;
  RTElement EvaluateAsReferenceImpl(EvalContext& context) const override;
  // "(" items separated by " ", each directly followed by "DEFAULT " and its default, ")".
  void Print(PrintStream& out, bool top) const override;

 private:
  const EvalNode* item(unsigned i) const { return items().at(tarvo::int_e<unsigned int>(i)).get(); }
  const EvalNode* defaultAt(unsigned i) const;
  bool hasDefaults() const;
  RTElement evaluateWithoutDefaults(EvalContext& context) const;
};
