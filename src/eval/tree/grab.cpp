#include "eval/tree/grab.h"

#include "domains/creators.h"
#include "domains/primitives.h"
#include "eval/packet.h"
#include "general/error_stack.h"

namespace {
// An engine fault rather than a fault of the program: the message carries no vorn location.
[[gnu::cold, gnu::noinline]] void notRegistered(const tarvo::basic_string<char>& name) {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 11,
                                                 "Internal error: primitive with given name not found: ", name);
}
}  // namespace

// The pair as stored; whether it names a function is found when it is called.
RTElement EN_PrimitiveConstant::EvaluateImpl(EvalContext& /*context*/) const {
  return Create::Primitive(collection(), index());
}

void EN_PrimitiveConstant::Print(PrintStream& out, bool /*top*/) const { out << "PRIMITIVE_CONSTANT"; }

// The packet records the grab (a second one in it is refused) before the name is looked up.
RTElement EN_Grab::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(26, RTElement());
  context.packet().grabPrimitive(primitiveName());
  TARVO_BARRIER(28, RTElement());
  D_Primitives::PrimitiveInfo info;
  if (!D_Primitives::instance().find(primitiveName(), info)) {
    notRegistered(primitiveName());
    return RTElement();
  }
  return Create::Primitive(info.collection, static_cast<int>(info.index));
}

void EN_Grab::Print(PrintStream& out, bool /*top*/) const { out << "GRAB( " << primitiveName() << " )"; }

RTElement EN_ConfigLoad::EvaluateImpl(EvalContext& /*context*/) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(41, RTElement());
  RTElement copy = configValue();
  TARVO_BARRIER(43, RTElement());
  return copy;
}

void EN_ConfigLoad::Print(PrintStream& out, bool /*top*/) const { out << configValue().Visualize(false); }
