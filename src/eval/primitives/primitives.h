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

// A reader of a byte form paid up front for all of its input: when it goes, what was paid
// for bytes it never reached (a form refused early) is given back. Paid up front, not as the
// reading goes, so that the budget never runs out in the middle of a value being built.
// perByte bytes of work were paid for each input byte.
class UnreadRefund {
 public:
  using Input = tarvo::basic_istream<unsigned char, tarvo::int_e<unsigned int>>;
  UnreadRefund(const Input& in, uint64_t length, uint64_t perByte) : m_in(in), m_length(length), m_perByte(perByte) {}
  ~UnreadRefund() {
    const uint64_t at = m_in.tellg().v();
    const uint64_t read = at < m_length ? at : m_length;
    run_budget::settleBytes(m_perByte * m_length, m_perByte * read);
  }
  UnreadRefund(const UnreadRefund&) = delete;
  UnreadRefund& operator=(const UnreadRefund&) = delete;

 private:
  const Input& m_in;
  uint64_t m_length, m_perByte;
};

// The built-in functions of collections 0, 1, 4, 7, 11 and 13.
TARVO_COLLECTION_0(TARVO_DECLARE_PRIMITIVE)
TARVO_COLLECTION_1(TARVO_DECLARE_PRIMITIVE)
TARVO_COLLECTION_4(TARVO_DECLARE_PRIMITIVE)
TARVO_COLLECTION_7(TARVO_DECLARE_PRIMITIVE)
TARVO_COLLECTION_11(TARVO_DECLARE_PRIMITIVE)
TARVO_COLLECTION_13(TARVO_DECLARE_PRIMITIVE)

}  // namespace Primitives
