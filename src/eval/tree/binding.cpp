/*
 * Reads, references and stores variables for the expression tree. Global nodes go by name through
 * the context's packet, local nodes by slot number through the context's scope. Both bindings
 * evaluate their value first, write only once no error is pending, and then return NIL.
 */
#include "eval/tree/binding.h"

#include "domains/domain_reference.h"
#include "eval/packet.h"
#include "general/error_stack.h"

RTElement EN_GlobalName::EvaluateImpl(EvalContext& context) const {
  // The name is cut at its first zero byte here, in createGlobal and in updateGlobal, so all three
  // use the same key.
  return context.packet().lookupGlobal(textToZero(name()));
}

RTElement EN_GlobalName::EvaluateAsReferenceImpl(EvalContext& context) const {
  return D_Reference::createGlobal(context, textToZero(name()));
}

void EN_GlobalName::Print(PrintStream& out, bool /*top*/) const { out << name(); }

RTElement EN_LocalName::EvaluateImpl(EvalContext& context) const {
  // The widening keeps the sign: slot -1 arrives as 2^64 - 1, not as a small index.
  return context.scope(static_cast<uint64_t>(static_cast<int64_t>(slot())));
}

RTElement EN_LocalName::EvaluateAsReferenceImpl(EvalContext& context) const {
  return D_Reference::createLocal(context.callStack().CurrentContext()->identifier, slot(), name());
}

void EN_LocalName::Print(PrintStream& out, bool /*top*/) const { out << "@" << static_cast<int>(slot()); }

RTElement EN_BindingGlobal::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(29, RTElement());
  if (!requireChild(value(), "binding without a value")) return RTElement();
  RTElement v = value()->Evaluate(context);
  TARVO_BARRIER(32, RTElement());
  context.packet().updateGlobal(textToZero(name()), v);
  TARVO_BARRIER(34, RTElement());
  return RTElement();
}

void EN_BindingGlobal::Print(PrintStream& out, bool /*top*/) const {
  out << textToZero(name()) << "=";
  PrintChild(out, value());
}

RTElement EN_BindingLocal::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(45, RTElement());
  if (!requireChild(value(), "binding without a value")) return RTElement();
  RTElement v = value()->Evaluate(context);
  TARVO_BARRIER(48, RTElement());
  // Fetched after the value is evaluated, so no reference into the scope is held while other code
  // runs. The barrier below must pass before place is written.
  RTElement& place = context.scope(static_cast<uint64_t>(static_cast<int64_t>(slot())));
  TARVO_BARRIER(50, RTElement());
  place = v;
  return RTElement();
}

void EN_BindingLocal::Print(PrintStream& out, bool /*top*/) const {
  out << "^" << static_cast<int>(slot()) << "=";
  PrintChild(out, value());
}
