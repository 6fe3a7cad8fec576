// tarvo::map beside std::map: insert, find and erase of 10^5 and 10^6 keys of three kinds
// (32-bit integers, texts of about 20 bytes, 32-byte digests), with heap allocations per
// operation. Each map is built from the same shuffled keys.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "general/containers/tarvo_map_impl.h"
#include "general/containers/tarvo_string_impl.h"

namespace {

// A 32-byte digest with metadata that takes no part in the order, as hash-code keys have.
struct Digest {
  unsigned char bytes[32];
  unsigned char hashType = 0;
  unsigned char shapeVersion = 0;
  bool operator<(const Digest& other) const { return std::memcmp(bytes, other.bytes, 32) < 0; }
};

// std::map's allocations, counted.
uint64_t g_stdAllocations = 0;
template <typename T>
struct CountingAllocator {
  using value_type = T;
  CountingAllocator() = default;
  template <typename U>
  CountingAllocator(const CountingAllocator<U>&) {}
  T* allocate(size_t n) {
    ++g_stdAllocations;
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
  bool operator==(const CountingAllocator&) const { return true; }
};

using TarvoText = tarvo::basic_string<char>;

template <typename K>
using StdMap = std::map<K, uint32_t, std::less<K>, CountingAllocator<std::pair<const K, uint32_t>>>;

// ---- keys ---------------------------------------------------------------------------------

template <typename K>
const std::vector<K>& keys(size_t n);

template <>
const std::vector<uint32_t>& keys<uint32_t>(size_t n) {
  static std::map<size_t, std::vector<uint32_t>> cache;
  std::vector<uint32_t>& k = cache[n];
  if (k.empty()) {
    for (size_t i = 0; i < n; ++i) k.push_back(static_cast<uint32_t>(i * 2654435761u));
    std::shuffle(k.begin(), k.end(), std::mt19937(1));
  }
  return k;
}

std::string textKey(uint32_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "unit/%08x/%u", v, v % 977);
  return buf;
}

template <>
const std::vector<std::string>& keys<std::string>(size_t n) {
  static std::map<size_t, std::vector<std::string>> cache;
  std::vector<std::string>& k = cache[n];
  if (k.empty())
    for (uint32_t v : keys<uint32_t>(n)) k.push_back(textKey(v));
  return k;
}

template <>
const std::vector<TarvoText>& keys<TarvoText>(size_t n) {
  static std::map<size_t, std::vector<TarvoText>> cache;
  std::vector<TarvoText>& k = cache[n];
  if (k.empty())
    for (const std::string& s : keys<std::string>(n)) k.emplace_back(s, tarvo::allocator());
  return k;
}

template <>
const std::vector<Digest>& keys<Digest>(size_t n) {
  static std::map<size_t, std::vector<Digest>> cache;
  std::vector<Digest>& k = cache[n];
  if (k.empty()) {
    std::mt19937_64 random(2);
    k.resize(n);
    for (Digest& d : k)
      for (int i = 0; i < 32; i += 8) {
        uint64_t r = random();
        std::memcpy(d.bytes + i, &r, 8);
      }
  }
  return k;
}

// ---- the two maps behind one face ----------------------------------------------------------

template <typename K>
struct Tarvo {
  using Key = K;
  tarvo::map<K, uint32_t> m;
  void insert(const K& k, uint32_t v) { m.insert(k, v); }
  bool find(const K& k) { return !(m.find(k) == m.end()); }
  void erase(const K& k) { m.erase(k); }
  static uint64_t allocations() { return tarvo::AllocatorStack::processWide()->totalCount(); }
};

template <typename K>
struct Std {
  using Key = K;
  StdMap<K> m;
  void insert(const K& k, uint32_t v) { m.emplace(k, v); }
  bool find(const K& k) { return m.find(k) != m.end(); }
  void erase(const K& k) { m.erase(k); }
  static uint64_t allocations() { return g_stdAllocations; }
};

// Operations per second, and heap allocations per operation inside the timed loops.
void report(benchmark::State& state, size_t n, uint64_t allocations) {
  uint64_t ops = static_cast<uint64_t>(state.iterations()) * n;
  state.SetItemsProcessed(static_cast<int64_t>(ops));
  state.counters["allocs/op"] = static_cast<double>(allocations) / static_cast<double>(ops);
}

template <typename Map>
void BM_Insert(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto& k = keys<typename Map::Key>(n);
  uint64_t allocations = 0;
  for (auto _ : state) {
    auto* map = new Map;
    uint64_t before = Map::allocations();
    for (size_t i = 0; i < n; ++i) map->insert(k[i], static_cast<uint32_t>(i));
    allocations += Map::allocations() - before;
    state.PauseTiming();
    delete map;
    state.ResumeTiming();
  }
  report(state, n, allocations);
}

template <typename Map>
void BM_Find(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto& k = keys<typename Map::Key>(n);
  Map map;
  for (size_t i = 0; i < n; ++i) map.insert(k[i], static_cast<uint32_t>(i));
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  uint64_t before = Map::allocations();
  for (auto _ : state)
    for (size_t i : order) benchmark::DoNotOptimize(map.find(k[i]));
  report(state, n, Map::allocations() - before);
}

template <typename Map>
void BM_Erase(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto& k = keys<typename Map::Key>(n);
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(4));
  uint64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* map = new Map;
    for (size_t i = 0; i < n; ++i) map->insert(k[i], static_cast<uint32_t>(i));
    state.ResumeTiming();
    uint64_t before = Map::allocations();
    for (size_t i : order) map->erase(k[i]);
    allocations += Map::allocations() - before;
    state.PauseTiming();
    delete map;
    state.ResumeTiming();
  }
  report(state, n, allocations);
}

#define TARVO_MAP_BENCH(op, tarvoKey, stdKey)                                                        \
  BENCHMARK_TEMPLATE(BM_##op, Tarvo<tarvoKey>)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond); \
  BENCHMARK_TEMPLATE(BM_##op, Std<stdKey>)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

TARVO_MAP_BENCH(Insert, uint32_t, uint32_t)
TARVO_MAP_BENCH(Find, uint32_t, uint32_t)
TARVO_MAP_BENCH(Erase, uint32_t, uint32_t)
TARVO_MAP_BENCH(Insert, TarvoText, std::string)
TARVO_MAP_BENCH(Find, TarvoText, std::string)
TARVO_MAP_BENCH(Erase, TarvoText, std::string)
TARVO_MAP_BENCH(Insert, Digest, Digest)
TARVO_MAP_BENCH(Find, Digest, Digest)
TARVO_MAP_BENCH(Erase, Digest, Digest)

}  // namespace

BENCHMARK_MAIN();
