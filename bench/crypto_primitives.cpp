// Digest and RLP built-ins beside what they wrap: _crypto_sha256 and _crypto_keccak256 of
// 1 MiB against the calculators, _rlp_encode of 1 MB against one memcpy. Each pair runs
// interleaved with repetitions; p50 and p99 of the repetitions are reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "domains/creators.h"
#include "domains/primitives.h"
#include "eval/call_context.h"
#include "eval/packet.h"
#include "general/hash_calculator.h"

namespace {

constexpr unsigned kSize = 1u << 20;

const std::vector<unsigned char>& input() {
  static const std::vector<unsigned char> v = [] {
    std::vector<unsigned char> b(kSize);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 13);
    return b;
  }();
  return v;
}

RTElement binary() {
  static const RTElement value = Create::NewBinary(
      tarvo::basic_string<unsigned char>(input().data(), tarvo::int_e<unsigned int>(kSize), tarvo::allocator()));
  return value;
}

RTElement callBuiltIn(int collection, int index) {
  static Packet packet;
  static EvalContext context(packet, true);
  RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  v.push_back(binary());
  CallContext call(context, Create::Primitive(collection, index), std::move(v), RTElement());
  FlagStack::FlagStackGuard scope;
  return call.solveReduction();
}

double percentile(const std::vector<double>& v, double p) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s[std::min(s.size() - 1, static_cast<size_t>(p * static_cast<double>(s.size())))];
}

void BM_BuiltInSha256(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(callBuiltIn(14, 1));
}
void BM_CalculatorSha256(benchmark::State& state) {
  for (auto _ : state) {
    unsigned char digest[32];
    SHA256Calculator c;
    c.update(input().data(), kSize);
    c.digest(digest);
    benchmark::DoNotOptimize(digest);
  }
}
void BM_BuiltInKeccak256(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(callBuiltIn(14, 0));
}
void BM_CalculatorKeccak256(benchmark::State& state) {
  for (auto _ : state) {
    unsigned char digest[32];
    Keccak256Calculator c;
    c.update(input().data(), kSize);
    c.digest(digest);
    benchmark::DoNotOptimize(digest);
  }
}
void BM_BuiltInRlpEncode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(callBuiltIn(16, 4));
}
void BM_Memcpy(benchmark::State& state) {
  std::vector<unsigned char> out(kSize);
  for (auto _ : state) {
    std::memcpy(out.data(), input().data(), kSize);
    benchmark::ClobberMemory();
  }
}

#define TARVO_PAIR(name)                                                                                       \
  BENCHMARK(name)->Unit(benchmark::kMicrosecond)->Repetitions(30)->ComputeStatistics("p50", [](const std::vector<double>& v) { return percentile(v, 0.5); })->ComputeStatistics("p99", [](const std::vector<double>& v) { return percentile(v, 0.99); })->ReportAggregatesOnly(true)

TARVO_PAIR(BM_BuiltInSha256);
TARVO_PAIR(BM_CalculatorSha256);
TARVO_PAIR(BM_BuiltInKeccak256);
TARVO_PAIR(BM_CalculatorKeccak256);
TARVO_PAIR(BM_BuiltInRlpEncode);
TARVO_PAIR(BM_Memcpy);

}  // namespace
BENCHMARK_MAIN();
