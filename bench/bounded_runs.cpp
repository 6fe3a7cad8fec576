// Every hostile program, run at the real step budget until it ends, with the CPU time the
// run took and how it ended. The goal: none takes more than about 5 s (release build).
//   bench_bounded_runs            all shapes
//   bench_bounded_runs <text>     the shapes whose name contains text
//   bench_bounded_runs <text> <n> the same at a budget of n steps (for the calibration)
// Not a timed gate: the figures go beside the budget's calibration in the closing note.
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../test/support/hostile_programs.h"
#include "eval/tree_evaluator.h"
#include "general/error_stack.h"
#include "general/evaluation_regime.h"
#include "general/run_budget.h"

namespace {

// Outside test mode, as a host runs: the nested shapes make packets, which read it.
const bool kModeFixed = EvaluationRegime::TestMode(0);

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void clearErrors() {
  ErrorStack::instance().reset();
  LogAccumulator::current().clear();
  FlagStack& flags = FlagStack::instance();
  flags.m_length = 0;
  flags.m_overflow = 0;
  flags.m_errorPending = false;
}

// The first error line of the log.
std::string firstError() {
  const std::string log(LogAccumulator::current().text());
  const size_t at = log.find("ERROR: ");
  if (at == std::string::npos) return log.empty() ? "(no error)" : log.substr(0, 80);
  const size_t end = log.find('\n', at);
  return log.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

}  // namespace

int main(int argc, char** argv) {
  const char* only = argc > 1 && argv[1][0] != '\0' ? argv[1] : nullptr;
  if (argc > 2) EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, std::stoull(argv[2]));
  double slowest = 0;
  std::string slowestName;
  std::printf("step budget %llu, %llu bytes (%llu copied, %llu scanned) or %llu entries per step\n",
              static_cast<unsigned long long>(EvaluationLimits::instance().budget()),
              static_cast<unsigned long long>(tarvo::kWorkBytesPerStep),
              static_cast<unsigned long long>(EvaluationLimits::kBulkBytesPerStep),
              static_cast<unsigned long long>(EvaluationLimits::kScanBytesPerStep),
              static_cast<unsigned long long>(tarvo::kWorkEntriesPerStep));
  for (const hostile::Program& program : hostile::programs()) {
    if (only != nullptr && std::strstr(program.name, only) == nullptr) continue;
    clearErrors();
    double seconds = 0;
    std::string ended;
    {
      Packet packet;
      EvalContext context(packet, true);
      const tarvo::Handle<EvalNode> root = program.make(packet);
      FlagStack::FlagStackGuard scope;
      RTElement out;
      const double start = cpuSeconds();
      TreeEvaluator::evaluate(context, root, out);
      seconds = cpuSeconds() - start;
      ended = firstError();
    }
    clearErrors();
    std::printf("%-45s %7.3f s CPU  %s\n", program.name, seconds, ended.c_str());
    std::fflush(stdout);
    if (seconds > slowest) {
      slowest = seconds;
      slowestName = program.name;
    }
  }
  std::printf("slowest: %s, %.3f s CPU\n", slowestName.c_str(), slowest);
  return 0;
}
