/*
 * Runs a call or index chain in one of three ways. With no default present, the items go straight
 * into one call that is solved once. With defaults, the chain is solved at each default, a NIL
 * answer is replaced by the default's value and written through a reference, and the next step
 * starts from that single value. Asked for a place, the chain extends the head's reference
 * argument by argument and solves only where a default has to be checked. In each mode the items
 * run left to right, and a pending error ends the evaluation before the next item.
 */
#include "eval/tree/reduction.h"

#include "domains/domain_reference.h"
#include "eval/call_context.h"
#include "general/error_stack.h"

namespace {

bool isReference(const RTElement& value) { return value.matchDomain(D_Reference::instance()); }

// Only raises the error and then returns, so each caller must itself leave with an empty value
// afterwards.
[[gnu::cold, gnu::noinline]] void refuse(const EvalNode& node, const char* message) {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 12, node.location(), message);
}

// The producer values[0] applied to values[1..].
RTElement solve(EvalContext& context, const RTElementVector& values) {
  // values[0] is read unconditionally, so values must never be empty. With one value no argument
  // is pushed and the producer is solved alone.
  CallContext call(context, values.at(tarvo::int_e<unsigned int>(0u)));
  for (unsigned i = 1; i < values.size().v(); ++i) call.pushArgument(values.at(tarvo::int_e<unsigned int>(i)));
  return call.solveReduction();
}

// The vector starts at size 0, so the push leaves exactly one element, which becomes the new
// values[0] of the chain.
RTElementVector just(const RTElement& value) {
  RTElementVector out(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  out.push_back(value);
  return out;
}

}  // namespace

// The defaults list may be shorter than the items, so an index past its end is answered before
// at() is reached. An empty handle gives nullptr as well.
const EvalNode* EN_Reduction::defaultAt(unsigned i) const {
  const auto& list = defaults();
  if (i >= list.size().v()) return nullptr;
  return list.at(tarvo::int_e<unsigned int>(i)).get();
}

// Tests the handles rather than the length: a list of empty entries still counts as no defaults
// and lets EvaluateImpl take the short path.
bool EN_Reduction::hasDefaults() const {
  const auto& list = defaults();
  for (unsigned i = 0; i < list.size().v(); ++i)
    if (list.at(tarvo::int_e<unsigned int>(i))) return true;
  return false;
}

// The common chain: every item evaluated straight into the call, which then runs; no list
// of values or keys is kept, since no default needs the chain so far.
RTElement EN_Reduction::evaluateWithoutDefaults(EvalContext& context) const {
  const unsigned n = items().size().v();
  // Item 0 is read without a count test because EvaluateImpl has already turned away an empty
  // chain.
  if (!requireChild(item(0), "empty item in a reduction")) return RTElement();
  RTElement head = item(0)->Evaluate(context);
  TARVO_BARRIER(49, RTElement());
  // The head is handed over before the arguments run. If one of them fails, the function leaves
  // without reaching solveReduction.
  CallContext call(context, std::move(head));
  for (unsigned i = 1; i < n; ++i) {
    if (!requireChild(item(i), "empty item in a reduction")) return RTElement();
    RTElement value = item(i)->Evaluate(context);
    TARVO_BARRIER(54, RTElement());
    call.pushArgument(std::move(value));
    TARVO_BARRIER(56, RTElement());
  }
  return call.solveReduction();
}

RTElement EN_Reduction::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(63, RTElement());
  const unsigned n = items().size().v();
  if (n == 0) {
    malformed("reduction without items");
    return RTElement();
  }
  CallLocationGuard callLocation(context, m_location);
  TARVO_BARRIER(70, RTElement());
  if (!hasDefaults()) [[likely]]
    return evaluateWithoutDefaults(context);
  RTElementVector values(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  // Arguments met since the place was last extended: the place a default is stored at is
  // the head extended by every argument before it, also those a check has folded away.
  RTElementVector keys(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  // Stays NIL until a default is really stored, so a chain whose checks all find a value never
  // evaluates its head as a place.
  RTElement place;
  for (unsigned i = 0; i < n; ++i) {
    if (!requireChild(item(i), "empty item in a reduction")) return RTElement();
    RTElement value = item(i)->Evaluate(context);
    TARVO_BARRIER(81, RTElement());
    values.push_back(value);
    // values is cut back at each default, but keys is emptied only when one is stored. Take d k1
    // k2 with defaults at both keys and d[k1] present: the second check solves the value of d[k1]
    // with k2, while keys holds k1 and k2.
    if (i > 0) keys.push_back(value);
    TARVO_BARRIER(84, RTElement());
    const EvalNode* fallback = defaultAt(i);
    if (fallback == nullptr) continue;
    RTElement result = solve(context, values);
    TARVO_BARRIER(88, RTElement());
    if (result.isNil()) {
      result = fallback->Evaluate(context);
      TARVO_BARRIER(91, RTElement());
      if (place.isNil()) {
        // The head is evaluated again here, this time as a place. Keeping the result in place
        // spares later defaults from repeating it.
        place = item(0)->EvaluateAsReference(context);
        TARVO_BARRIER(94, RTElement());
        if (!isReference(place)) {
          refuse(*this,
                 "In attempting to insert a default value into a reduction, attempt was made to mutate a value "
                 "that is not a valid reference");
          return RTElement();
        }
      }
      // Extends from where the last stored default left off. Had d[k1] been missing, place would
      // already be d[k1] and keys would hold k2 alone, giving d[k1][k2].
      place = D_Reference::expand(place, std::move(keys));
      TARVO_BARRIER(103, RTElement());
      // keys was moved from, so it needs a fresh empty vector before the next argument is pushed.
      keys = RTElementVector(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
      D_Reference::mutate(context, place, result);
      TARVO_BARRIER(106, RTElement());
    }
    // Needed for a found value as well as a stored one, or the next solve would apply the used
    // arguments again.
    values = just(result);
    TARVO_BARRIER(109, RTElement());
  }
  RTElement result = solve(context, values);
  TARVO_BARRIER(112, RTElement());
  return result;
}

RTElement EN_Reduction::EvaluateAsReferenceImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(118, RTElement());
  const unsigned n = items().size().v();
  if (n == 0) {
    malformed("reduction without items");
    return RTElement();
  }
  CallLocationGuard callLocation(context, m_location);
  TARVO_BARRIER(125, RTElement());
  if (!requireChild(item(0), "empty item in a reduction")) return RTElement();
  const RTElement head = item(0)->EvaluateAsReference(context);
  TARVO_BARRIER(128, RTElement());
  // Tested before the arguments run, and even when the chain has no defaults, so a bad head causes
  // none of their effects.
  if (!isReference(head)) {
    refuse(*this,
           "In attempting to insert a default value into a reference expression, attempt was made to mutate a value "
           "that is not a valid reference");
    return RTElement();
  }
  RTElement place = head;
  // Slot 0 stays NIL until the first default needs the head's value; without defaults the head is
  // never read.
  RTElementVector values = just(RTElement());
  bool headRead = false;
  for (unsigned i = 0; i < n; ++i) {
    if (i > 0) {
      if (!requireChild(item(i), "empty item in a reduction")) return RTElement();
      RTElement value = item(i)->Evaluate(context);
      TARVO_BARRIER(142, RTElement());
      place = D_Reference::expandOne(place, value);
      TARVO_BARRIER(144, RTElement());
      values.push_back(value);
      TARVO_BARRIER(146, RTElement());
    }
    const EvalNode* fallback = defaultAt(i);
    if (fallback == nullptr) continue;
    // Only the first default loads the head. From then on values[0] is the result of the previous
    // check, and loading the head again would overwrite it.
    if (!headRead) {
      // Read through the head's place rather than running the head's code again.
      values.at(tarvo::int_e<unsigned int>(0u)) = D_Reference::resolveQuiet(context, head);
      TARVO_BARRIER(153, RTElement());
      headRead = true;
    }
    RTElement result = solve(context, values);
    TARVO_BARRIER(157, RTElement());
    if (result.isNil()) {
      result = fallback->Evaluate(context);
      TARVO_BARRIER(160, RTElement());
      // place already includes argument i, so the default lands at the key just checked, and later
      // arguments extend the same reference.
      D_Reference::mutate(context, place, result);
      TARVO_BARRIER(162, RTElement());
    }
    values = just(result);
    TARVO_BARRIER(165, RTElement());
  }
  return place;
}

void EN_Reduction::Print(PrintStream& out, bool /*top*/) const {
  out << "(";
  const unsigned n = items().size().v();
  for (unsigned i = 0; i < n; ++i) {
    if (i > 0) out << " ";
    PrintChild(out, item(i));
    if (const EvalNode* fallback = defaultAt(i)) {
      out << "DEFAULT ";
      fallback->Print(out, false);
    }
  }
  out << ")";
}
