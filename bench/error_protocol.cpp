// Cost of the call protocol on the success path: a guarded call beside a plain call.
#include <benchmark/benchmark.h>

#include "general/error_stack.h"

namespace {

// Three callers run the same two-step arithmetic, and each benchmark times one of them. Noinline
// keeps every call a real one, since inlining would remove the cost being measured.
[[gnu::noinline]] int plainLeaf(int x) { return x * 3 + 1; }

// An x of 1 becomes 4 in the first leaf and 13 in the second.
[[gnu::noinline]] int plainCaller(int x) {
  int a = plainLeaf(x);
  return plainLeaf(a);
}

[[gnu::noinline]] int guardedLeaf(int x) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(17, 0);
  return x * 3 + 1;
}

[[gnu::noinline]] int barrierCaller(int x) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(23, 0);
  int a = guardedLeaf(x);
  TARVO_BARRIER(25, 0);
  int b = guardedLeaf(a);
  TARVO_BARRIER(27, 0);
  return b;
}

// Unlike barrierCaller, has no macro ahead of the first call, only one after each call.
[[gnu::noinline]] int plainFormCaller(int x) {
  FlagStack::FlagStackGuard scope;
  int a = guardedLeaf(x);
  TARVO_CHECK(34, 0);
  int b = guardedLeaf(a);
  TARVO_CHECK(36, 0);
  return b;
}

void BM_PlainCall(benchmark::State& state) {
  int x = 1;
  for (auto _ : state) benchmark::DoNotOptimize(x = plainCaller(x));
}
BENCHMARK(BM_PlainCall);

void BM_BarrierFormCall(benchmark::State& state) {
  int x = 1;
  for (auto _ : state) benchmark::DoNotOptimize(x = barrierCaller(x));
}
BENCHMARK(BM_BarrierFormCall);

// Both guarded benchmarks share guardedLeaf, so their difference comes from the caller's form
// alone.
void BM_PlainFormCall(benchmark::State& state) {
  int x = 1;
  for (auto _ : state) benchmark::DoNotOptimize(x = plainFormCaller(x));
}
BENCHMARK(BM_PlainFormCall);

}  // namespace

BENCHMARK_MAIN();
