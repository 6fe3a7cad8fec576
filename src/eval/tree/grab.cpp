#include "eval/tree/grab.h"

#include "general/error_stack.h"

namespace {
[[gnu::cold, gnu::noinline]] RTElement notYet(const EvalNode& node) {
  ErrorStack::instance().signalError<CEvalErrorProvisional>(TARVO_FILE, __LINE__, node.location(),
                                                            "Built-in functions are not available");
  return RTElement();
}
}  // namespace

RTElement EN_PrimitiveConstant::EvaluateImpl(EvalContext& /*context*/) const { return notYet(*this); }

void EN_PrimitiveConstant::Print(PrintStream& out, bool /*top*/) const { out << "PRIMITIVE_CONSTANT"; }

RTElement EN_Grab::EvaluateImpl(EvalContext& /*context*/) const { return notYet(*this); }

void EN_Grab::Print(PrintStream& out, bool /*top*/) const { out << "GRAB( " << primitiveName() << " )"; }

RTElement EN_ConfigLoad::EvaluateImpl(EvalContext& /*context*/) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(RTElement());
  RTElement copy = configValue();
  TARVO_BARRIER(RTElement());
  return copy;
}

void EN_ConfigLoad::Print(PrintStream& out, bool /*top*/) const { out << configValue().Visualize(false); }
