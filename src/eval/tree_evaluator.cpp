/*
 * Runs a code tree in two steps, reduction table set-up and then the root, both within one
 * EvaluationRun. evaluate leaves a failure pending and guards the settings with a checkpoint;
 * evaluateQuiet turns the failure into text and takes no checkpoint. After a failed set-up
 * evaluate still goes on to the root, while evaluateQuiet returns at once.
 */
#include "eval/tree_evaluator.h"

#include <exception>
#include <string>

#include "general/run_budget.h"
#include "general/settings_checkpoint.h"
#include "eval/packet.h"
#include "general/error_stack.h"

namespace {

const tarvo::basic_string<char>& markerName() {
  // The static outlives every run, so its text is placed on the process-wide allocator rather than
  // the current one.
  static const tarvo::basic_string<char> name(std::string("__reduction_table_setup"),
                                              tarvo::allocator(tarvo::AllocatorStack::processWide()));
  return name;
}

// Made when the library is loaded: made by the first run, it was counted against that run.
[[maybe_unused]] const tarvo::basic_string<char>& g_markerNameAtLoad = markerName();

void setUpReductionTable(EvalContext& context) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(20);
  RTElement marker;
  const bool present = context.packet().lookupGlobal(markerName(), marker);
  TARVO_BARRIER(23);
  if (present || context.reductionTableReady()) return;
  DomainRegistrar::instance().SetupReductionTable(context);
  TARVO_BARRIER(26);
  // Stored last, past the barrier, so a failed set-up leaves the packet without the marker.
  context.packet().updateGlobal(markerName(), RTElement::True());
}

[[gnu::cold, gnu::noinline]] void noRoot() {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 31, "Code tree has no root");
}

// The root's value, or NIL after the error of an empty root.
RTElement evaluateRoot(EvalContext& context, const tarvo::Handle<EvalNode>& root) {
  if (!root) [[unlikely]] {
    noRoot();
    return RTElement();
  }
  return root->Evaluate(context);
}

tarvo::basic_string<char> text(const std::string& s) { return tarvo::basic_string<char>(s, tarvo::allocator()); }

// The log as the failure text, then a clean error state.
tarvo::basic_string<char> takeFailure(const char* prefix) {
  std::string message(prefix);
  message.append(LogAccumulator::current().text());
  // The log must be copied before this call, which empties it.
  ErrorStack::instance().clearEndedRun();
  return text(message);
}

}  // namespace

bool TreeEvaluator::evaluate(EvalContext& context, const tarvo::Handle<EvalNode>& root, RTElement& out) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(58, false);
  SettingsCheckpoint checkpoint;
  bool succeeded = false;
  {
    // The inner block ends the run before the checkpoint is settled.
    EvaluationRun run;
    setUpReductionTable(context);
    out = evaluateRoot(context, root);
    // A pending flag whose error kind is None still counts as success here.
    succeeded = !FlagStack::instance().m_errorPending || ErrorStack::instance().errorKind() == CError::None;
  }
  if (succeeded) checkpoint.keep();
  return succeeded;
}

tarvo::basic_string<char> TreeEvaluator::evaluateQuiet(EvalContext& context, const tarvo::Handle<EvalNode>& root,
                                                      RTElement& out) {
  EvaluationRun run;
  try {
    // Separate try blocks let the prefix tell a set-up exception from one thrown by the root.
    setUpReductionTable(context);
  } catch (const std::exception& e) {
    return text(std::string("std::exception: Packet initialization: ") + e.what());
  }
  if (FlagStack::instance().m_errorPending) return takeFailure("Packet initialization: ");
  try {
    out = evaluateRoot(context, root);
  } catch (const std::exception& e) {
    return text(std::string("std::exception: ") + e.what());
  }
  if (FlagStack::instance().m_errorPending) return takeFailure("");
  return tarvo::basic_string<char>();
}
