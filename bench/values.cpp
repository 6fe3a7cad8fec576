// Run-time values on the evaluator's hottest paths: copying and destroying a value beside
// copying a plain 72-byte struct (goal: within 3x, no allocation), and the content hash of
// INTEGER 5 beside one raw libsodium BLAKE2b-256 of the 12 bytes it feeds (goal: within 3x).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstring>

#include "domains/creators.h"
#include "eval/data_element.h"
#include "general/helpers.h"
#include "eval/data_element_stream.h"

namespace {

struct Plain72 {
  int32_t number;
  alignas(8) unsigned char data[64];
};
static_assert(sizeof(Plain72) == 72);

// Out of sight of the loops, as values reach the evaluator.
[[gnu::noinline]] RTElement makeInteger() { return Create::NewInteger(5LL); }

void BM_Plain72CopyDestroy(benchmark::State& state) {
  Plain72 source{};
  source.number = 4;
  for (auto _ : state) {
    benchmark::DoNotOptimize(source);
    Plain72 copy = source;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_Plain72CopyDestroy);

void BM_NilCopyDestroy(benchmark::State& state) {
  const RTElement source;
  for (auto _ : state) {
    benchmark::DoNotOptimize(&source);
    RTElement copy(source);
    benchmark::DoNotOptimize(&copy);
  }
}
BENCHMARK(BM_NilCopyDestroy);

void BM_IntegerCopyDestroy(benchmark::State& state) {
  const RTElement source = makeInteger();
  for (auto _ : state) {
    benchmark::DoNotOptimize(&source);
    RTElement copy(source);
    benchmark::DoNotOptimize(&copy);
  }
}
BENCHMARK(BM_IntegerCopyDestroy);

void BM_IntegerAssign(benchmark::State& state) {
  const RTElement source = makeInteger();
  RTElement target;
  for (auto _ : state) {
    benchmark::DoNotOptimize(&source);
    target = source;
    benchmark::DoNotOptimize(&target);
  }
}
BENCHMARK(BM_IntegerAssign);

void BM_RawBlake2bOf12Bytes(benchmark::State& state) {
  const unsigned char feed[12] = {4, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
  unsigned char out[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(feed);
    crypto_generichash(out, sizeof out, feed, sizeof feed, nullptr, 0);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RawBlake2bOf12Bytes);

void BM_ContentHashInteger5(benchmark::State& state) {
  const RTElement five = makeInteger();
  const HashCode::Metadata metadata(HashType::BL2B);
  for (auto _ : state) {
    HashCode code = five.getHash(metadata);
    benchmark::DoNotOptimize(code);
  }
}
BENCHMARK(BM_ContentHashInteger5);

}  // namespace

BENCHMARK_MAIN();
