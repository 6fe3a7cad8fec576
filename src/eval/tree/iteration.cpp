/*
 * Runs a scan node and prints it back as text. The container, start and limit are evaluated once,
 * in that order, before the domain opens an iterator; each round then takes the key, the value and
 * the next position through that iterator. One CallContext serves the domain calls, and an
 * IteratorHold ends the iterator when the scan is left. Failures travel by the shared error flag,
 * so an error found pending ends the scan with NIL.
 */
#include "eval/tree/iteration.h"

#include "eval/call_context.h"
#include "eval/packet.h"
#include "general/error_stack.h"

namespace {

bool truth(const RTElement& value) { return !value.isFalse() && !value.isNil(); }

// Releases the domain's iterator on every way out of the scan.
class IteratorHold {
 public:
  // Keeps references only, so the domain and the call must outlive the hold; the scan declares it
  // after its CallContext, which makes it go first.
  IteratorHold(Domain& domain, CallContext& call) : m_domain(domain), m_call(call) {}
  ~IteratorHold() {
    if (iterator != nullptr) m_domain.IDestroy(m_call, iterator);
  }
  IteratorHold(const IteratorHold&) = delete;
  IteratorHold& operator=(const IteratorHold&) = delete;

  void* iterator = nullptr;

 private:
  Domain& m_domain;
  CallContext& m_call;
};

// Whether the walk stops at key: past the limit in the walk's direction, or at it when the
// limit is exclusive.
bool pastLimit(const RTElement& key, const RTElement& limit, bool reverse, bool exclusive) {
  // Forward with limit 5: key 5 goes on when the limit is inclusive and stops when it is
  // exclusive, key 6 stops either way. In reverse, key 4 stops either way.
  if (!reverse) return limit < key || (exclusive && key == limit);
  if (exclusive) return !(limit < key);
  return !(key == limit) && !(limit < key);
}

// Binds value to slot, or with a negative slot to the global name. False on failure.
bool bind(EvalContext& context, int32_t slot, const tarvo::basic_string<char>& name, const RTElement& value) {
  if (slot >= 0) [[likely]] {
    RTElement& place = context.scope(static_cast<uint64_t>(slot));
    // The lookup itself can fail, so the flag is read before place is written.
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return false;
    place = value;
    return true;
  }
  context.packet().updateGlobal(name, value);
  return !FlagStack::instance().m_errorPending;
}

// Evaluates an optional child; false when it failed.
[[gnu::always_inline]] inline bool run(EvalContext& context, const EvalNode* child, RTElement& out) {
  if (child == nullptr) return true;
  out = child->Evaluate(context);
  return !FlagStack::instance().m_errorPending;
}

}  // namespace

RTElement EN_Iteration::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(60, RTElement());
  if (!requireChild(container(), "scan without a container") || !requireChild(body(), "scan without a body"))
    return RTElement();
  RTElement walked = container()->Evaluate(context);
  TARVO_BARRIER(64, RTElement());
  RTElement from, bound;
  if (!run(context, start(), from) || !run(context, limit(), bound)) {
    ErrorStack::barrierHit(TARVO_FILE, 67);
    return RTElement();
  }
  // Taken from the child and not from bound, so a limit that evaluates to NIL still counts as a
  // limit.
  const bool limited = limit() != nullptr;

  CallContext call(context, walked);
  Domain* domain = walked.getDomain();
  if (domain == nullptr) return RTElement();
  IteratorHold hold(*domain, call);
  hold.iterator = domain->IBegin(call, reverse(), start() != nullptr, from);
  TARVO_BARRIER(77, RTElement());
  RTElement scratch;
  while (hold.iterator != nullptr && domain->IMore(call, walked, hold.iterator)) {
    TARVO_BARRIER(80, RTElement());
    RTElement key = domain->IReducer(call, walked, hold.iterator);
    TARVO_BARRIER(82, RTElement());
    // Tested before binding: the key that ends the scan never reaches the slot, which keeps the
    // key of the entry before it.
    if (limited && pastLimit(key, bound, reverse(), exclusive())) break;
    if (!bind(context, keySlot(), keyName(), key)) {
      ErrorStack::barrierHit(TARVO_FILE, 85);
      return RTElement();
    }
    RTElement value = domain->IProduct(call, walked, hold.iterator);
    TARVO_BARRIER(89, RTElement());
    if (!bind(context, valueSlot(), valueName(), value)) {
      ErrorStack::barrierHit(TARVO_FILE, 91);
      return RTElement();
    }
    bool passes = run(context, keyPattern(), scratch);
    TARVO_BARRIER(95, RTElement());
    if (passes && keyCondition() != nullptr) {
      passes = run(context, keyCondition(), scratch) && truth(scratch);
      TARVO_BARRIER(98, RTElement());
    }
    if (passes) {
      run(context, valuePattern(), scratch);
      TARVO_BARRIER(102, RTElement());
      if (valueCondition() != nullptr) {
        passes = run(context, valueCondition(), scratch) && truth(scratch);
        TARVO_BARRIER(105, RTElement());
      }
    }
    if (passes) {
      // The body's value is dropped. A Continue that no guard around the body has caught is still
      // pending here and ends the whole scan.
      body()->Evaluate(context);
      TARVO_BARRIER(110, RTElement());
    }
    // Rejected entries come here too; without this step the loop would meet the same entry again.
    domain->INext(call, walked, hold.iterator);
    TARVO_BARRIER(113, RTElement());
  }
  TARVO_BARRIER(115, RTElement());
  return RTElement();
}

// The start, the limit with its exclusive flag, the direction and extra are left out, so scans
// that differ only there print alike.
void EN_Iteration::Print(PrintStream& out, bool /*top*/) const {
  PrintChild(out, container());
  out << " ?" << keyName();
  if (keyPattern() != nullptr) out << "<PATTERN>";
  if (keyCondition() != nullptr) {
    out << ":(";
    PrintChild(out, keyCondition());
    out << ")";
  }
  if (valueName().length().v() > 0) out << "-> ?" << valueName();
  if (valuePattern() != nullptr) out << "<PATTERN>";
  if (valueCondition() != nullptr) {
    out << ":(";
    PrintChild(out, valueCondition());
    out << ")";
  }
  PrintChild(out, body());
}
