#pragma once
// A scan: walks the entries of a value as its domain iterates it (a value that cannot
// iterate gives no entries), binds each key and value to a frame slot or, with a negative
// slot, to the packet global of that name, filters through optional patterns and
// conditions and evaluates the body for each entry that passes. The result is NIL. Break
// and continue are caught by guards around the scan or its body, not here.
//
// A limit ends the walk at the first key beyond it, in the walk's direction; an exclusive
// limit also at a key equal to it. The bindings of the last entry stay after the scan.
// The domain's iterator is released on every way out.

#include <cstdint>

#include "eval/tree/node.h"
#include "general/containers/tarvo_string_impl.h"

using NodeHandle = tarvo::Handle<EvalNode>;

class EN_Iteration final
    : public EvalNodeProxy<EN_Iteration, EvalNode::Iteration, NodeHandle, tarvo::basic_string<char>, int32_t,
                           NodeHandle, NodeHandle, NodeHandle, NodeHandle, bool, tarvo::basic_string<char>, int32_t,
                           NodeHandle, NodeHandle, NodeHandle, bool, NodeHandle> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const EvalNode* container() const { return field<0>().get(); }
  const tarvo::basic_string<char>& keyName() const { return field<1>(); }
  int32_t keySlot() const { return field<2>(); }
  const EvalNode* keyPattern() const { return field<3>().get(); }
  const EvalNode* keyCondition() const { return field<4>().get(); }
  const EvalNode* start() const { return field<5>().get(); }
  const EvalNode* limit() const { return field<6>().get(); }
  bool exclusive() const { return field<7>(); }
  const tarvo::basic_string<char>& valueName() const { return field<8>(); }
  int32_t valueSlot() const { return field<9>(); }
  const EvalNode* valuePattern() const { return field<10>().get(); }
  const EvalNode* valueCondition() const { return field<11>().get(); }
  const EvalNode* body() const { return field<12>().get(); }
  bool reverse() const { return field<13>(); }
  // Stored, streamed and hashed only.
  const EvalNode* extra() const { return field<14>().get(); }

  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};
