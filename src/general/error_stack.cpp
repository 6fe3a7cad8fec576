#include "general/error_stack.h"

#include "general/run_budget.h"

void FlagStack::pushOverflow() {
  // Never write past the flag array: the scope shares the innermost flag, and the depth
  // itself is a failure of the caller.
  ++m_overflow;
  ErrorStack::instance().signalError<CEvalError>(
      "error_stack", 5, "Too many nested error scopes (more than 131072): the call depth is too large");
}

void ErrorStack::clearFlags() {
  FlagStack& flags = FlagStack::instance();
  // With no scope open the pending mark is cleared too: a failure that nobody can see
  // through a flag must not keep every later guarded call failing in silence.
  for (int32_t i = 0; i < flags.m_length; ++i) flags.m_flags[i] = false;
  flags.m_errorPending = false;
}

namespace {

// The one rule every clearing obeys: a run that has ended stays ended.
bool runEnded() {
  const EvaluationLimits& limits = EvaluationLimits::instance();
  return limits.active() && limits.stopped();
}

}  // namespace

bool ErrorStack::reset() {
  if (runEnded()) [[unlikely]]
    return false;
  clearEndedRunState();
  return true;
}

bool ErrorStack::partialReset() {
  if (runEnded()) [[unlikely]]
    return false;
  m_errorKind = CError::None;
  clearFlags();
  return true;
}

bool ErrorStack::clearFailure() {
  if (!reset()) return false;
  LogAccumulator::current().clear();
  return true;
}

void ErrorStack::clearEndedRun() {
  clearEndedRunState();
  LogAccumulator::current().clear();
}

void ErrorStack::clearEndedRunState() {
  currentError().~CError();
  m_errorKind = CError::None;
  clearFlags();
  new (m_slot) CNoError();
}

void ErrorStack::barrierHit(const char* file, int line) {
  ErrorStack& errors = instance();
  if (!errors.isErrorFlowControl()) errors.addNote(file, line, "Error barrier was hit");
}

bool ErrorStack::plainCheckFails(const char* file, int line) {
  ErrorStack& errors = instance();
  if (errors.isErrorFlowControl()) return false;
  errors.addNote(file, line, "Error barrier was hit");
  return true;
}
