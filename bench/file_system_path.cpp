// Paths of n components ("a/" repeated), n to 8n: the text of the path, and the path taken
// against an absolute reference. Each doubling of n should about double the time.
#include <benchmark/benchmark.h>

#include <string>

#include "general/containers/file_system_path.h"

namespace {

using String = FileSystemPathA::String;

String text(const std::string& s) { return String(s, tarvo::allocator()); }

std::string components(int64_t n) {
  std::string s;
  for (int64_t i = 0; i < n; ++i) s += "a/";
  return s + "f";
}

void BM_PathAsString(benchmark::State& state) {
  FileSystemPathA path;
  path.normalize(text(components(state.range(0))), false);
  for (auto _ : state) {
    String out = path.asString();
    benchmark::DoNotOptimize(out.raw_data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PathAsString)->RangeMultiplier(2)->Range(1 << 10, 1 << 13)->Complexity();

void BM_PathGetAbsolute(benchmark::State& state) {
  FileSystemPathA path;
  path.normalize(text(components(state.range(0))), false);
  FileSystemPathA ref;
  ref.normalize(text("/" + components(state.range(0)) + "/"), false);
  for (auto _ : state) {
    String out;
    String error = path.getAbsolute(ref, out);
    benchmark::DoNotOptimize(out.raw_data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PathGetAbsolute)->RangeMultiplier(2)->Range(1 << 10, 1 << 13)->Complexity();

}  // namespace

BENCHMARK_MAIN();
