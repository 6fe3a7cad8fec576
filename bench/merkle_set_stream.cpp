// A 10^5-entry bool map (the packet's grabbed built-in functions) written, read back and
// re-sealed, beside its baselines: reading against inserting the same entries directly,
// writing against writing the same keys and values as a vector of pairs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/serialization/s_container_stream.h"
#include "general/serialization/s_core_hashing.h"
#include "general/serialization/s_core_safebinary.h"
#include "general/string_merkle_set_stream.h"

namespace {

using Text = tarvo::basic_string<char>;
using BoolMap = StringMerkleSet<bool>;
using Pairs = tarvo::vector<tarvo::pair<Text, bool>>;
using Writer = Streamer<Config<BinaryWriterCore, Version1, true, FilterNone>>;
using Reader = Streamer<Config<BinaryReaderCore, Version1, true, FilterNone>>;
using Hasher = Streamer<Config<HasherCore, Version1, true, FilterNone>>;
using Pos = tarvo::int_e<unsigned int>;

// Also the item count per iteration in the throughput figures, so three iterations report 300000
// items.
constexpr int kEntries = 100000;

// Names of 6 to 20 letters, in key order, each with its flag.
const std::vector<std::pair<Text, bool>>& entries() {
  // Built once, on the first call. The fixed seed gives the same names on every run, so runs can
  // be compared.
  static const std::vector<std::pair<Text, bool>> list = [] {
    std::mt19937_64 random(16);
    std::vector<std::string> names;
    for (int i = 0; i < kEntries; ++i) {
      std::string name(6 + random() % 15, 'a');
      for (char& c : name) c = char('a' + random() % 26);
      // The index keeps names distinct even when their letters repeat, since the trailing digits
      // differ; without it a repeated key could leave the map with fewer than kEntries entries.
      // The longest name is 20 letters plus 5 digits.
      names.push_back(name + std::to_string(i));
    }
    std::sort(names.begin(), names.end());
    std::vector<std::pair<Text, bool>> out;
    // The flag follows the sorted position, not the index in the name: positions 0, 3, 6 are
    // false, 33334 of the 100000 in all.
    for (size_t i = 0; i < names.size(); ++i) out.emplace_back(Text(names[i], tarvo::allocator()), i % 3 != 0);
    return out;
  }();
  return list;
}

BoolMap insertAll() {
  BoolMap map;
  // Insert hands back the changed map, so its result must be assigned for the entries to build up.
  for (const auto& [key, value] : entries()) map = map.Insert(key, value);
  return map;
}
const BoolMap& theMap() {
  static const BoolMap map = insertAll();
  return map;
}
const Pairs& thePairs() {
  static const Pairs pairs = [] {
    Pairs p{};
    for (const auto& [key, value] : entries()) p.push_back(tarvo::pair<Text, bool>(key, value));
    return p;
  }();
  return pairs;
}

// Into the paged memory stream writers fill; the bytes stay there, as a writer's output does.
template <typename T>
void writeTop(const T& value, tarvo::ostream_memory<unsigned char>& out) {
  BinaryWriterCore core(out);
  core.init();
  {
    // The inner scope ends the streamer before the core is flushed; init comes before it and flush
    // after, and only then may a caller read the size or the bytes.
    Writer s(core);
    s.process(value, kw::get(kw::Top), false);
  }
  core.flush();
}

template <typename T>
std::vector<uint8_t> bytesOf(const T& value) {
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  writeTop(value, out);
  // dump receives only a pointer, so the vector must have its full size first.
  std::vector<uint8_t> bytes(out.size().v());
  out.dump(bytes.data());
  return bytes;
}

const std::vector<uint8_t>& mapStream() {
  static const std::vector<uint8_t> bytes = bytesOf(theMap());
  return bytes;
}

BoolMap readMap(const std::vector<uint8_t>& bytes) {
  // The length is narrowed to unsigned int, so the input must stay below 2^32 bytes.
  tarvo::istream_memory<unsigned char> in(bytes.data(), Pos(static_cast<unsigned>(bytes.size())), tarvo::allocator());
  BinaryReaderCore core(in);
  BoolMap map;
  {
    // As in writing, the streamer is gone before the core is finalized.
    Reader s(core);
    s.process(map, kw::get(kw::Top), false);
  }
  core.finalize();
  return map;
}

HashCode seal(const BoolMap& map) {
  // A new core for each call, so no hasher state passes from one seal to the next.
  HasherCore core(Version1::V, HashType::BL2B);
  Hasher s(core);
  s.process(map, kw::get(kw::Top), false);
  return core.result();
}

void BM_InsertDirectly(benchmark::State& state) {
  // Makes the names before the clock starts; otherwise the first iteration would also time
  // generating and sorting them.
  entries();
  // The temporary map lives to the end of this statement, so the pointer is valid while used, and
  // destroying the map is timed too.
  for (auto _ : state) benchmark::DoNotOptimize(insertAll().set().ptr());
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_InsertDirectly)->Unit(benchmark::kMillisecond);

void BM_ReadMap(benchmark::State& state) {
  // The first call builds the map and writes it, so it must stay outside the loop.
  const std::vector<uint8_t>& bytes = mapStream();
  for (auto _ : state) benchmark::DoNotOptimize(readMap(bytes).set().ptr());
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ReadMap)->Unit(benchmark::kMillisecond);

void BM_WriteMap(benchmark::State& state) {
  const BoolMap& map = theMap();
  for (auto _ : state) {
    // Each iteration starts from an empty stream, so setting it up and releasing it are part of
    // the time.
    tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
    writeTop(map, out);
    benchmark::DoNotOptimize(out.size());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_WriteMap)->Unit(benchmark::kMillisecond);

void BM_WritePairsVector(benchmark::State& state) {
  const Pairs& pairs = thePairs();
  for (auto _ : state) {
    tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
    writeTop(pairs, out);
    benchmark::DoNotOptimize(out.size());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_WritePairsVector)->Unit(benchmark::kMillisecond);

// Sealing a map just read: every unit hashed.
void BM_SealReadMap(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = mapStream();
  for (auto _ : state) {
    state.PauseTiming();
    // Read anew for each iteration, since a map sealed earlier would not show the full cost. The
    // read is paused out, but the map's destruction falls in timed code.
    const BoolMap map = readMap(bytes);
    state.ResumeTiming();
    benchmark::DoNotOptimize(seal(map));
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_SealReadMap)->Unit(benchmark::kMillisecond);

// Re-sealing after one insertion: the new path only.
void BM_ResealAfterOneInsertion(benchmark::State& state) {
  const BoolMap& map = theMap();
  // Seals the base map up front, so that the first iteration does not pay for hashing all of it.
  seal(map);
  int i = 0;
  for (auto _ : state) {
    // The base map stays unchanged, so every iteration adds one key to the same 100000 entries. No
    // generated name has a hyphen, so the key is always new; the suffix runs from 0 to 63 and then
    // repeats.
    const BoolMap changed = map.Insert(Text("zz-new" + std::to_string(i++ % 64), tarvo::allocator()), true);
    benchmark::DoNotOptimize(seal(changed));
  }
}
BENCHMARK(BM_ResealAfterOneInsertion)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
