#pragma once
// One run of a program built on a fresh packet, measured from a trimmed heap: the steps it
// took, the entries it kept, its resident peak over what the process held before it and
// whether the memory count ended it. Run in a child (resident::inChild) where the peak counts.
#include <malloc.h>

#include <cstdint>
#include <string>

#include "eval/tree_evaluator.h"
#include "general/run_budget.h"
#include "support/error_state.h"
#include "support/hostile_memory.h"
#include "support/resident_size.h"

struct EndedRun {
  uint64_t steps = 0;
  uint64_t kept = 0;
  long rssOverKiB = 0;
  bool outOfMemory = false;
};

template <typename Make>
EndedRun measureRun(Make make) {
  clearErrorState();
  // What the process freed before goes back to the system, so that the child's peak shows
  // what the run took and not the reuse of pages it inherited.
  malloc_trim(0);
  EndedRun e;
  Packet packet;
  EvalContext context(packet, true);
  const tarvo::Handle<EvalNode> root = make(packet);
  FlagStack::FlagStackGuard scope;
  RTElement out;
  resident::resetPeak();
  const long before = resident::currentKiB();
  TreeEvaluator::evaluate(context, root, out);
  const long peak = resident::peakKiB();
  e.rssOverKiB = peak > before ? peak - before : 0;
  const EvaluationLimits& limits = EvaluationLimits::instance();
  e.steps = limits.budget() - limits.remaining();
  e.outOfMemory = logText().find("ERROR: Evaluation memory limit exceeded\n") != std::string::npos;
  e.kept = hostile::keptCount();
  return e;
}
