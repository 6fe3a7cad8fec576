// Success path of the checked integer beside the raw integer: add, multiply and increment
// in tight dependent loops. An empty asm keeps each operand opaque in a register so neither
// side is folded or vectorised away. Time per operation = 1 / items_per_second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <type_traits>

#include "general/containers/tarvo_integer_impl.h"

namespace {

using Checked = tarvo::int_e<uint32_t>;
using Raw = uint32_t;

constexpr int kOps = 1024;

template <typename V>
inline void opaque(V& v) {
  if constexpr (std::is_integral_v<V>)
    asm volatile("" : "+r"(v));
  else
    asm volatile("" : "+r"(v.m_value));
}

template <typename I>
void BM_Add(benchmark::State& state) {
  for (auto _ : state) {
    I sum = I(0u);
    I step = I(3u);
    for (int k = 0; k < kOps; ++k) {
      opaque(step);
      sum = sum + step;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}

template <typename I>
void BM_Multiply(benchmark::State& state) {
  for (auto _ : state) {
    I product = I(7u);
    I factor = I(1u);
    for (int k = 0; k < kOps; ++k) {
      opaque(factor);
      product = product * factor;
    }
    benchmark::DoNotOptimize(product);
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}

// The loop counter itself is the measured value: compare, step, repeat.
template <typename I>
void BM_Increment(benchmark::State& state) {
  for (auto _ : state) {
    I limit = I(uint32_t(kOps));
    opaque(limit);
    for (I k = I(0u); k < limit; ++k) opaque(k);
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}

// The silent form accumulates failures in a flag without branching out of the loop.
void BM_SilentAdd(benchmark::State& state) {
  for (auto _ : state) {
    Checked sum(0u);
    Checked step(3u);
    bool error = false;
    for (int k = 0; k < kOps; ++k) {
      opaque(step);
      sum = sum.plus(step, error);
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(error);
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}

// A checked conversion from a signed value, as an index computed in int reaches a container.
template <typename I>
void BM_ConvertFromInt(benchmark::State& state) {
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int k = 0; k < kOps; ++k) {
      int index = k;
      opaque(index);
      I converted = I(index);
      sum += uint32_t(converted);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}

BENCHMARK(BM_Add<Raw>)->Name("Add/raw");
BENCHMARK(BM_Add<Checked>)->Name("Add/checked");
BENCHMARK(BM_SilentAdd)->Name("Add/checked_silent");
BENCHMARK(BM_Multiply<Raw>)->Name("Multiply/raw");
BENCHMARK(BM_Multiply<Checked>)->Name("Multiply/checked");
BENCHMARK(BM_Increment<Raw>)->Name("Increment/raw");
BENCHMARK(BM_Increment<Checked>)->Name("Increment/checked");
BENCHMARK(BM_ConvertFromInt<Raw>)->Name("ConvertFromInt/raw");
BENCHMARK(BM_ConvertFromInt<Checked>)->Name("ConvertFromInt/checked");

}  // namespace

BENCHMARK_MAIN();
