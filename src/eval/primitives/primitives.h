#pragma once
// The built-in functions: one class Primitives::_<name> per function, whose simple name is
// the class name without its namespace. The classes hold nothing, so the registry keeps
// one object of each (domains/primitives.h); primitive_table.h fixes their numbers.
//
// Failure convention of every evaluate: entered with an error pending it returns NIL at
// once; a failure of its own is signalled and NIL returned.

#include "domains/primitives.h"
#include "eval/call_context.h"
#include "eval/primitives/primitive_table.h"
#include "general/containers/tarvo_istream.h"
#include "general/run_budget.h"

namespace Primitives {

// The shared members of a function class Self with static kName.
template <typename Self>
class Base : public D_Primitives::Function {
 public:
  const char* simpleNameText() const override { return Self::kName; }
  D_Primitives::Function* clone() const override {
    tarvo::allocator current;
    return current->template allocate_and_construct<Self>(1);
  }
};

#define TARVO_DECLARE_PRIMITIVE(name)                       \
  class name final : public Base<name> {                    \
   public:                                                  \
    static constexpr const char* kName = #name;             \
    RTElement evaluate(CallContext& call) override;         \
  };

// Whether an error is pending: every evaluate stops there with NIL.
inline bool pending() { return FlagStack::instance().m_errorPending; }

// Calls visit(key, value) for each entry of a dictionary in its iteration order until visit
// returns false, each entry charged as walked. False when stopped that way or after a failure.
template <typename Visit>
bool forEachEntry(CallContext& outer, const RTElement& dictionary, Visit&& visit) {
  CallContext call(outer.context(), dictionary);
  Domain* domain = dictionary.getDomain();
  void* iterator = domain->IBegin(call, false, false, RTElement());
  if (pending()) return false;
  bool ok = true;
  while (ok && domain->IMore(call, dictionary, iterator)) {
    const RTElement key = domain->IReducer(call, dictionary, iterator);
    const RTElement value = domain->IProduct(call, dictionary, iterator);
    if (pending() || !run_budget::chargeEntries(1) || !visit(key, value)) {
      ok = false;
      break;
    }
    domain->INext(call, dictionary, iterator);
    ok = !pending();
  }
  domain->IDestroy(call, iterator);
  return ok && !pending();
}

// At least n arguments, the first n of them STRINGs, checked in place (nothing consumed):
// "Not enough parameters, must be " n, or the parameter error naming STRING.
inline bool requireStrings(CallContext& call, int32_t n) {
  call.assertArgumentCount(n);
  for (int32_t i = 0; i < n && !pending(); ++i) call.assertArgumentTypeStringAtPos(i);
  return !pending();
}

// The built-in functions of collections 0, 1, 4, 7, 11 and 13.
TARVO_COLLECTION_0(TARVO_DECLARE_PRIMITIVE)
TARVO_COLLECTION_1(TARVO_DECLARE_PRIMITIVE)
TARVO_COLLECTION_4(TARVO_DECLARE_PRIMITIVE)
TARVO_COLLECTION_7(TARVO_DECLARE_PRIMITIVE)
TARVO_COLLECTION_11(TARVO_DECLARE_PRIMITIVE)
TARVO_COLLECTION_13(TARVO_DECLARE_PRIMITIVE)

}  // namespace Primitives
