// Normalisation of outside text whose marks come in long runs: "a", then k acute accents
// (class 230), then k grave accents below (class 220), for k = n to 8n. The engine's NFC
// beside utf8proc's own, which orders each run by repeated swaps; and NFKD. Each doubling
// of k should about double the engine's time.
#include <benchmark/benchmark.h>
#include <utf8proc.h>

#include <cstdlib>
#include <string>

#include "general/unicode_normalization.h"

namespace {

std::string markRuns(int64_t k) {
  std::string s = "a";
  for (int64_t i = 0; i < k; ++i) s += "\xCC\x81";
  for (int64_t i = 0; i < k; ++i) s += "\xCC\x96";
  return s;
}

template <tarvo::UnicodeForm Form>
void BM_Engine(benchmark::State& state) {
  std::string s = markRuns(state.range(0));
  for (auto _ : state) {
    tarvo::NormalizedText out = tarvo::normalizeUnicode(s.data(), static_cast<uint32_t>(s.size()), Form);
    benchmark::DoNotOptimize(out.codePoints);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Engine<tarvo::UnicodeForm::C>)->Name("BM_EngineNFC")->RangeMultiplier(2)->Range(1 << 10, 1 << 13)->Complexity();
BENCHMARK(BM_Engine<tarvo::UnicodeForm::KD>)->Name("BM_EngineNFKD")->RangeMultiplier(2)->Range(1 << 10, 1 << 13)->Complexity();

void BM_Utf8procNFC(benchmark::State& state) {
  std::string s = markRuns(state.range(0));
  for (auto _ : state) {
    utf8proc_uint8_t* out = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(s.c_str()));
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Utf8procNFC)->RangeMultiplier(2)->Range(1 << 10, 1 << 13)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
