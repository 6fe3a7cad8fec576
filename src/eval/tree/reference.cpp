/*
 * Evaluates the nodes that make, follow, write through and NIL-check references. The nodes that
 * need a place ask their child through EvaluateAsReference and test that a reference came back,
 * because a child may answer with an ordinary value. Reading and writing then go through
 * D_Reference. Failures return an empty value, which looks the same as NIL, so the pending error
 * has to be checked before a result is used.
 */
#include "eval/tree/reference.h"

#include "domains/domain_reference.h"
#include "general/error_stack.h"

namespace {

bool isReference(const RTElement& value) { return value.matchDomain(D_Reference::instance()); }

// Signals and returns; the caller still has to stop the evaluation itself.
[[gnu::cold, gnu::noinline]] void refuse(const EvalNode& node, const char* message) {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 11, node.location(), message);
}

constexpr const char* kNotReference = "Attempting to dereference a value that is not a reference";
constexpr const char* kNil = "Runtime value is NIL (caught by the NIL-blocker)";

}  // namespace

RTElement EN_Reference::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(21, RTElement());
  if (!requireChild(operand(), "reference without an operand")) return RTElement();
  RTElement place = operand()->EvaluateAsReference(context);
  TARVO_BARRIER(24, RTElement());
  if (!isReference(place)) {
    refuse(*this, "Attempting to create a reference to a member of a non-reference-able object");
    return RTElement();
  }
  // Asked only after the reference test has passed. The barrier comes before the answer is used,
  // so an error raised by the check is not mistaken for a verdict.
  const bool local = D_Reference::isLocal(place);
  TARVO_BARRIER(30, RTElement());
  if (local) {
    refuse(*this, "Cannot save reference to a local value");
    return RTElement();
  }
  return place;
}

void EN_Reference::Print(PrintStream& out, bool /*top*/) const {
  out << "&(";
  PrintChild(out, operand());
  out << ")";
}

RTElement EN_Deref::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(46, RTElement());
  // Shares the operand evaluation and the reference test with the place form, then adds the read.
  // The barrier must come first, since a refused operand comes back as an empty value that resolve
  // should not be given.
  RTElement place = EvaluateAsReferenceImpl(context);
  TARVO_BARRIER(48, RTElement());
  return D_Reference::resolve(context, place);
}

RTElement EN_Deref::EvaluateAsReferenceImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(54, RTElement());
  if (!requireChild(operand(), "dereference without an operand")) return RTElement();
  // Uses Evaluate, not EvaluateAsReference: the reference wanted is the one the operand holds. If
  // x holds a reference to g, the result designates g, whereas a place for x would designate x
  // itself.
  RTElement value = operand()->Evaluate(context);
  TARVO_BARRIER(57, RTElement());
  if (!isReference(value)) {
    refuse(*this, kNotReference);
    return RTElement();
  }
  return value;
}

void EN_Deref::Print(PrintStream& out, bool /*top*/) const {
  out << "#(";
  PrintChild(out, operand());
  out << ")";
}

RTElement EN_Mutate::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(73, RTElement());
  // Both children are checked before either runs, so a missing value is reported without the
  // target's effects.
  if (!requireChild(target(), "mutation without a target") || !requireChild(value(), "mutation without a value"))
    return RTElement();
  RTElement place = target()->EvaluateAsReference(context);
  TARVO_BARRIER(77, RTElement());
  if (!isReference(place)) {
    refuse(*this, "Attempting to mutate a value that is not a valid reference");
    return RTElement();
  }
  // The value runs after the target has been resolved to a place and accepted, so a bad target
  // keeps the value from being evaluated. Swapping the two would change the order of side effects.
  RTElement v = value()->Evaluate(context);
  TARVO_BARRIER(83, RTElement());
  D_Reference::mutate(context, place, v);
  TARVO_BARRIER(85, RTElement());
  return RTElement();
}

void EN_Mutate::Print(PrintStream& out, bool /*top*/) const {
  PrintChild(out, target());
  out << " -> ";
  PrintChild(out, value());
}

RTElement EN_PresentCast::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(97, RTElement());
  if (!requireChild(operand(), "NIL-blocker without an operand")) return RTElement();
  RTElement value = operand()->Evaluate(context);
  TARVO_BARRIER(100, RTElement());
  if (value.isNil()) {
    refuse(*this, kNil);
    return RTElement();
  }
  return value;
}

RTElement EN_PresentCast::EvaluateAsReferenceImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(110, RTElement());
  if (!requireChild(operand(), "NIL-blocker without an operand")) return RTElement();
  // Once, as a place: the test reads the place rather than running the operand again.
  RTElement place = operand()->EvaluateAsReference(context);
  TARVO_BARRIER(114, RTElement());
  // A child that gave an ordinary value is tested directly, as there is nothing to read through.
  const RTElement tested = isReference(place) ? D_Reference::resolveQuiet(context, place) : place;
  TARVO_BARRIER(116, RTElement());
  if (tested.isNil()) {
    refuse(*this, kNil);
    return RTElement();
  }
  // Returns the place, not the value read for the test. It may still be a non-reference, which
  // callers such as EN_Mutate refuse themselves.
  return place;
}

void EN_PresentCast::Print(PrintStream& out, bool /*top*/) const {
  PrintChild(out, operand());
  out << "?";
}
