#pragma once
// The main of a benchmark whose iterations build and drop large blocks. The allocator keeps
// its default settings: what an iteration pays for pages the heap gave back or mapped afresh
// is what a host pays, on both sides alike.
#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
