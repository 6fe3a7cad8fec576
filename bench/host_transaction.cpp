// A trivial request through the host facade: the native side of bench/host_transaction.js,
// which makes the same requests from JavaScript and compares the medians (goal: JavaScript
// within 1.2x). "get" is the counter program's read-only transaction, "inc" its
// state-changing one (copy, run, seal); "call" applies the identity function of
// host_calls.vorno to one argument on a throw-away copy of its packet.
//   bench_host_transaction --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
// Unit files come from $TARVO_BENCH_UNITS, or test/fixtures/units/ under the working
// directory (the repository root under scripts/run.sh bench).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "eval/tarvo_wrap.h"

namespace {

std::string unitFile(const char* name) {
  const char* dir = std::getenv("TARVO_BENCH_UNITS");
  return std::string(dir ? dir : "test/fixtures/units") + "/" + name;
}

// A packet of the unit in test mode, with "name" requests; failure is the message.
struct Subject {
  TW_PacketContext packet;
  TW_Value zero;
  std::string failure;

  Subject(const char* file) {
    TW_Environment::init(true);
    TW_EvaluationUnit unit;
    zero.ResetFromNumber(0, zero.packet);
    failure = TW_EvaluationUnit::LoadFromFile(unit, unitFile(file));
    if (failure.empty()) failure = TW_Environment::CreatePacket(packet, unit, "bench", "", zero, false, zero);
  }
  // {"name": name}, bound to the packet.
  TW_Value request(const char* name) {
    TW_Value dictionary, key, value, out;
    if (!failure.empty()) return out;
    failure = packet.CreateDictionary(dictionary);
    key.ResetFromString("name", packet.packet);
    value.ResetFromString(name, packet.packet);
    if (failure.empty()) failure = dictionary.Mutate(key, value, out);
    return out;
  }
};

Subject& counter() {
  static Subject* s = new Subject("counter.vorno");  // lives as long as the environment
  return *s;
}

Subject& calls() {
  static Subject* s = new Subject("host_calls.vorno");
  return *s;
}

void transaction(benchmark::State& state, const char* name) {
  Subject& s = counter();
  TW_Value request = s.request(name);
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  for (auto _ : state) {
    TW_Value result;
    std::string message = s.packet.ExecuteTransaction(result, request, "", s.zero);
    if (!message.empty()) {
      state.SkipWithError(message.c_str());
      break;
    }
    benchmark::DoNotOptimize(result.value.get());
  }
}

void BM_FacadeGet(benchmark::State& state) {
  transaction(state, "get");
}
void BM_FacadeInc(benchmark::State& state) {
  transaction(state, "inc");
}

void BM_FacadeCall(benchmark::State& state) {
  Subject& s = calls();
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  std::vector<TW_Value> args(1);
  args[0].ResetFromNumber(7, s.packet.packet);
  for (auto _ : state) {
    TW_Value result;
    std::string message = s.packet.ExecuteFunction(result, "identity", args);
    if (!message.empty()) {
      state.SkipWithError(message.c_str());
      break;
    }
    benchmark::DoNotOptimize(result.value.get());
  }
}

// The least a JavaScript request does: make a value and read it back.
void BM_FacadeValue(benchmark::State& state) {
  TW_Environment::init(true);
  for (auto _ : state) {
    TW_Value value;
    value.ResetFromNumber(7, value.packet);
    int64_t n = 0;
    std::string message = value.ToInt(n);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(message);
  }
}

BENCHMARK(BM_FacadeGet);
BENCHMARK(BM_FacadeInc);
BENCHMARK(BM_FacadeCall);
BENCHMARK(BM_FacadeValue);

}  // namespace

// What the programs print goes to a string stream, as the JavaScript module captures it:
// the counter's "inc" prints its count on every request, which would otherwise time the
// console and bury the results. The results go to the real standard output.
int main(int argc, char** argv) {
  std::ostream results(std::cout.rdbuf());
  static std::ostringstream printed;
  std::cout.rdbuf(printed.rdbuf());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::ConsoleReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                             : benchmark::ConsoleReporter::OO_None);
  reporter.SetOutputStream(&results);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
