#pragma once
// The main of a benchmark whose iterations build and drop large blocks. With glibc's
// defaults the freed top of the heap goes back to the system after every iteration and the
// next pays page faults for it, and blocks from 128 KiB up (a threshold glibc raises as it
// goes, by what ran before in the process) are mapped afresh each time: the loop, not the
// engine or its baseline, would be measured. Fixing both thresholds keeps every block on
// the heap, reused from one iteration to the next, for both sides alike.
#include <benchmark/benchmark.h>
#include <malloc.h>

int main(int argc, char** argv) {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
