#include "eval/eval_context.h"

#include "general/error_stack.h"

EvalContext::EvalContext(Packet& packet, bool forbidNonDeterministic)
    : m_packet(packet),
      m_callLocations(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u)),
      m_forbidNonDeterministic(forbidNonDeterministic),
      m_reductionTableReady(false) {}

void EvalContext::PushCallLocation(const SourceLocation& location) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER();
  m_callLocations.push_back(SourceLocation(location));
}

void EvalContext::PopCallLocation() {
  if (m_callLocations.size().v() > 0) m_callLocations.pop_back();
}

const SourceLocation& EvalContext::currentLocation() const {
  // No call in progress is an ordinary state (a reduction at top level), not a fault.
  static const SourceLocation none;
  if (m_callLocations.size().v() == 0) return none;
  return m_callLocations.last();
}
