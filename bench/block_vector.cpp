// tarvo::vector beside std::vector: 10^7 push_back, then at over every element, then
// pop_back down to empty, for a plain integer and for a counted handle.
#include <benchmark/benchmark.h>

#include <vector>

#include "general/containers/tarvo_vector_impl.h"

namespace {

using Size = tarvo::int_e<unsigned int>;
constexpr unsigned kCount = 10'000'000;

// Carries no data of its own, so the handle runs measure the counting and not the object.
class Counted final : public tarvo::RefCountableDecorator<Counted> {};
using CountedHandle = tarvo::Handle<Counted>;

template <typename T>
T make(Counted*) {
  return T(7);
}
// The primary template ignores the pointer and returns 7; this one wraps it in a new handle, which
// lets both benchmarks call make the same way for either element type.
template <>
CountedHandle make<CountedHandle>(Counted* object) {
  return CountedHandle(object);
}

template <typename T>
void BM_TarvoVector(benchmark::State& state) {
  // Holds a reference for the whole run, so popping the last handle in the vector does not destroy
  // the object that the next iteration uses again.
  CountedHandle keep(new Counted());
  for (auto _ : state) {
    tarvo::vector<T> v(tarvo::AllocateNotInitialize{}, Size(32u));
    for (unsigned i = 0; i < kCount; ++i) v.push_back(make<T>(keep.get()));
    // Only the element's address is taken, so no handle is copied and no count changes in this
    // pass.
    for (unsigned i = 0; i < kCount; ++i) benchmark::DoNotOptimize(&v.at(Size(i)));
    for (unsigned i = 0; i < kCount; ++i) v.pop_back();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

template <typename T>
void BM_StdVector(benchmark::State& state) {
  CountedHandle keep(new Counted());
  for (auto _ : state) {
    std::vector<T> v;
    // Matches the 32 given to tarvo::vector, so both start growing from the same room.
    v.reserve(32);
    for (unsigned i = 0; i < kCount; ++i) v.push_back(make<T>(keep.get()));
    for (unsigned i = 0; i < kCount; ++i) benchmark::DoNotOptimize(&v.at(i));
    for (unsigned i = 0; i < kCount; ++i) v.pop_back();
    benchmark::ClobberMemory();
  }
  // One item is an element's whole life: a push, an access and a pop.
  state.SetItemsProcessed(state.iterations() * kCount);
}

BENCHMARK(BM_TarvoVector<unsigned long>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdVector<unsigned long>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TarvoVector<CountedHandle>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdVector<CountedHandle>)->Unit(benchmark::kMillisecond);

}  // namespace

#include "steady_heap_main.h"
