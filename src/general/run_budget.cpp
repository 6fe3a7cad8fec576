#include "general/run_budget.h"

#include "general/error_stack.h"
#include "general/json_base.h"
#include "general/serialization/s_annotations.h"

namespace {

[[gnu::cold, gnu::noinline]] bool outOfSteps() {
  // A run ended by its memory limit has its error: the steps it can no longer pay are that
  // end, not a second one.
  if (EvaluationLimits::instance().memoryExhausted()) return false;
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 8, "Evaluation step limit exceeded");
  return false;
}

// The error is signalled once per run: what reporting it needs comes from the reserve, so
// the report never meets the limit again.
[[gnu::cold, gnu::noinline]] bool outOfMemory(EvaluationLimits& limits, uint64_t bytes) {
  if (limits.memoryExhausted()) return limits.chargeReserve(bytes);
  limits.noteMemoryExhausted();
  run_budget::signalMemoryLimit();
  return false;
}

uint64_t stepsFor(uint64_t units, uint64_t perStep) { return units / perStep + (units % perStep != 0); }

}  // namespace

namespace run_budget {

bool chargeSteps(uint64_t steps) {
  EvaluationLimits& limits = EvaluationLimits::instance();
  if (!limits.active() || limits.charge(steps)) return true;
  return outOfSteps();
}

bool chargeBytes(uint64_t bytes) {
  EvaluationLimits& limits = EvaluationLimits::instance();
  if (!limits.active() || limits.charge(stepsFor(bytes, tarvo::kWorkBytesPerStep))) return true;
  return outOfSteps();
}

void settleBytes(uint64_t paid, uint64_t due) {
  EvaluationLimits& limits = EvaluationLimits::instance();
  const uint64_t charged = stepsFor(paid, tarvo::kWorkBytesPerStep), owed = stepsFor(due, tarvo::kWorkBytesPerStep);
  if (limits.active() && owed < charged) limits.refund(charged - owed);
}

bool chargeEntries(uint64_t entries) {
  EvaluationLimits& limits = EvaluationLimits::instance();
  if (!limits.active() || limits.charge(stepsFor(entries, tarvo::kWorkEntriesPerStep))) return true;
  return outOfSteps();
}

bool chargeEntriesMade(uint64_t entries) {
  EvaluationLimits& limits = EvaluationLimits::instance();
  // Past this many entries the product would overflow; no run can pay for them anyway.
  constexpr uint64_t kMost = UINT64_MAX / tarvo::kWorkStepsPerEntryMade;
  if (limits.active()) limits.noteEntriesMade(entries);
  if (!limits.active() || limits.charge(entries > kMost ? UINT64_MAX : entries * tarvo::kWorkStepsPerEntryMade))
    return true;
  return outOfSteps();
}

bool chargeMemory(uint64_t bytes) {
  EvaluationLimits& limits = EvaluationLimits::instance();
  if (limits.chargeMemory(bytes)) return true;
  return outOfMemory(limits, bytes);
}

bool memoryRefused(uint64_t bytes) { return outOfMemory(EvaluationLimits::instance(), bytes); }

void signalMemoryLimit() {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 17, "Evaluation memory limit exceeded");
}

}  // namespace run_budget

void EvaluationLimits::clearCarriedState() {
  // The last JSON failure's text (_last_error("json")): the host's own reads leave it too.
  tarvo::ostream_memory<char>& json = JsonBase::m_err_out();
  if (json.size().v() != 0) json.truncate(tarvo::int_e<unsigned int>(0u));
  // The stream annotation switch (_stream_annotations).
  AnnotationHolder::enableAnnotations(0);
  // The log, which a catch hands to the program whole: text left with no error pending is
  // nobody's.
  if (!FlagStack::instance().m_errorPending) LogAccumulator::current().clear();
}
