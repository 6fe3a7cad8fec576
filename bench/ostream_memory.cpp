// Writing a 10 MB byte form through the paged stream beside appending to a std::string.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "general/containers/tarvo_ostream_memory.h"

namespace {

constexpr size_t kTotal = 10u << 20;

// Chunk lengths 1 to 64, in a fixed pseudo-random order.
const std::vector<unsigned>& chunkLengths() {
  static const std::vector<unsigned> lengths = [] {
    std::vector<unsigned> v;
    unsigned x = 12345;
    // Stops once the sum reaches kTotal, so the last chunk may carry it up to 63 bytes beyond.
    for (size_t total = 0; total < kTotal;) {
      // Unsigned arithmetic wraps modulo 2^32. The length comes from the upper bits, as the low
      // bits of such a generator repeat quickly. The first step gives x = 3554416254, x >> 16 =
      // 54236, and so a length of 1 + 28 = 29.
      x = x * 1103515245u + 12345u;
      unsigned n = 1 + (x >> 16) % 64;
      v.push_back(n);
      total += n;
    }
    return v;
  }();
  return lengths;
}

const unsigned char* source() {
  static const std::vector<unsigned char> bytes = [] {
    // As long as the longest chunk: every write starts at the first byte and reads up to 64, so a
    // larger maximum length needs a larger buffer here.
    std::vector<unsigned char> v(64);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 7);
    return v;
  }();
  return bytes.data();
}

void BM_PagedStreamPut(benchmark::State& state) {
  tarvo::allocator a;
  for (auto _ : state) {
    // A new stream each time, so growth from empty is measured.
    tarvo::ostream_memory<unsigned char> out(a);
    // The cast keeps the low eight bits, so byte 256 is 0 again.
    for (size_t i = 0; i < kTotal; ++i) out.put(static_cast<unsigned char>(i));
    benchmark::DoNotOptimize(out.size());
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_PagedStreamPut)->Unit(benchmark::kMillisecond);

void BM_StdStringPushBack(benchmark::State& state) {
  for (auto _ : state) {
    // Nothing is reserved, so the string's regrowth is part of the baseline.
    std::string out;
    for (size_t i = 0; i < kTotal; ++i) out.push_back(static_cast<char>(i));
    benchmark::DoNotOptimize(out.size());
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_StdStringPushBack)->Unit(benchmark::kMillisecond);

void BM_PagedStreamWriteChunks(benchmark::State& state) {
  tarvo::allocator a;
  // Fetched before the loop, so building the lengths is not timed.
  const auto& lengths = chunkLengths();
  const unsigned char* p = source();
  for (auto _ : state) {
    tarvo::ostream_memory<unsigned char> out(a);
    for (unsigned n : lengths) out.write(p, tarvo::int_e<unsigned int>(n));
    benchmark::DoNotOptimize(out.size());
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_PagedStreamWriteChunks)->Unit(benchmark::kMillisecond);

void BM_StdStringAppendChunks(benchmark::State& state) {
  const auto& lengths = chunkLengths();
  const char* p = reinterpret_cast<const char*>(source());
  for (auto _ : state) {
    std::string out;
    // The same lengths and source bytes as the paged stream gets, so only the container differs.
    for (unsigned n : lengths) out.append(p, n);
    benchmark::DoNotOptimize(out.size());
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_StdStringAppendChunks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
