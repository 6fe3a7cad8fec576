// A trivial transaction (the counter program's read-only "get") through the host facade:
// the native side of bench/host_transaction.js, which runs the same request from
// JavaScript and compares the medians (goal: JavaScript within 1.2x). "inc" beside it is
// the state-changing form (copy, run, seal).
//   bench_host_transaction --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
// The unit file: $TARVO_BENCH_UNIT, or test/fixtures/units/counter.vorno from the working
// directory (the repository root under scripts/run.sh bench).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "eval/tarvo_wrap.h"

namespace {

struct Counter {
  TW_PacketContext packet;
  TW_Value get;
  TW_Value inc;
  TW_Value time;
  std::string failure;
};

// The packet after "__init", and the two requests: {"name": "get"} and {"name": "inc"}.
void build(Counter& made) {
  TW_Environment::init(true);
  const char* path = std::getenv("TARVO_BENCH_UNIT");
  TW_EvaluationUnit unit;
  std::string message = TW_EvaluationUnit::LoadFromFile(unit, path ? path : "test/fixtures/units/counter.vorno");
  TW_Value zero;
  zero.ResetFromNumber(0, zero.packet);
  if (message.empty()) message = TW_Environment::CreatePacket(made.packet, unit, "bench", "", zero, false, zero);
  for (auto [name, out] : {std::pair{"get", &made.get}, std::pair{"inc", &made.inc}}) {
    TW_Value dictionary, key, value;
    if (message.empty()) message = made.packet.CreateDictionary(dictionary);
    key.ResetFromString("name", made.packet.packet);
    value.ResetFromString(name, made.packet.packet);
    if (message.empty()) message = dictionary.Mutate(key, value, *out);
  }
  made.time = zero;
  made.failure = message;
}

Counter& counter() {
  static Counter* c = [] {
    auto* made = new Counter;  // lives as long as the process, as the environment does
    build(*made);
    return made;
  }();
  return *c;
}

void run(benchmark::State& state, const TW_Value& request) {
  Counter& c = counter();
  if (!c.failure.empty()) {
    state.SkipWithError(c.failure.c_str());
    return;
  }
  for (auto _ : state) {
    TW_Value result;
    std::string message = c.packet.ExecuteTransaction(result, request, "", c.time);
    if (!message.empty()) {
      state.SkipWithError(message.c_str());
      break;
    }
    benchmark::DoNotOptimize(result.value.get());
  }
}

void BM_FacadeGet(benchmark::State& state) { run(state, counter().get); }
void BM_FacadeInc(benchmark::State& state) { run(state, counter().inc); }

BENCHMARK(BM_FacadeGet);
BENCHMARK(BM_FacadeInc);

}  // namespace

BENCHMARK_MAIN();
