// String-keyed Merkle sets beside std::map<std::string, bool>: lookup and insertion in sets
// of 10^3 to 10^6 random 16-byte keys, and the re-hash of a set after one insertion at 10^3
// and 10^6 entries. An insertion into the persistent set returns a new version that shares
// everything off one path; the std::map baseline inserts and erases in place.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "general/merkle_set_string.h"

namespace {

using BoolSet = StringMerkleSet<bool>;

std::vector<std::string> randomKeys(size_t n, uint64_t seed) {
  std::mt19937_64 random(seed);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::vector<std::string> keys(n);
  for (std::string& k : keys) {
    k.resize(16);
    for (char& c : k) c = kLetters[random() % 62];
  }
  return keys;
}

struct Fixture {
  std::vector<std::string> keys;
  std::vector<tarvo::basic_string<char>> texts;
  std::vector<std::string> fresh;
  std::vector<tarvo::basic_string<char>> freshTexts;
  BoolSet set;
  std::map<std::string, bool> map;
};

const Fixture& fixture(size_t n) {
  static std::map<size_t, Fixture> built;
  auto found = built.find(n);
  if (found != built.end()) return found->second;
  Fixture& f = built[n];
  f.keys = randomKeys(n, 7 + n);
  f.fresh = randomKeys(4096, 99);
  for (const std::string& k : f.keys) {
    f.texts.emplace_back(k, tarvo::allocator());
    f.set = f.set.Insert(f.texts.back(), true);
    f.map[k] = true;
  }
  for (const std::string& k : f.fresh) f.freshTexts.emplace_back(k, tarvo::allocator());
  f.set.Hash();
  // The build frees millions of small blocks (the hash pass's memo of entries among them).
  // glibc merges them at its next large request, which would otherwise be the first timed
  // hash: about 0.4 s at 10^6 when no other benchmark ran first.
  malloc_trim(0);
  return f;
}

void BM_MerkleFind(benchmark::State& state) {
  const Fixture& f = fixture(size_t(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.set.Find(f.texts[i]));
    i = (i + 7919) % f.texts.size();
  }
}

void BM_StdMapFind(benchmark::State& state) {
  const Fixture& f = fixture(size_t(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.map.find(f.keys[i]));
    i = (i + 7919) % f.keys.size();
  }
}

void BM_MerkleInsert(benchmark::State& state) {
  const Fixture& f = fixture(size_t(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    BoolSet next = f.set.Insert(f.freshTexts[i], true);
    benchmark::DoNotOptimize(next.set().ptr());
    i = (i + 1) % f.freshTexts.size();
  }
}

void BM_StdMapInsert(benchmark::State& state) {
  std::map<std::string, bool> map = fixture(size_t(state.range(0))).map;
  const Fixture& f = fixture(size_t(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    auto placed = map.emplace(f.fresh[i], true);
    benchmark::DoNotOptimize(placed.first);
    map.erase(placed.first);
    i = (i + 1) % f.fresh.size();
  }
}

// The hash of a new version that differs from a hashed set by one insertion. The version is
// made and released outside the measured time, which is the hash alone: pausing the timer
// around the insertion cost more than the hash and let its release into the measure.
void BM_MerkleRehashAfterInsert(benchmark::State& state) {
  const Fixture& f = fixture(size_t(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    const BoolSet next = f.set.Insert(f.freshTexts[i], true);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(next.Hash());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    i = (i + 1) % f.freshTexts.size();
  }
}

// The first hash of a set just built from the fixture's keys: every unit and entry is hashed
// and remembered once. Building and releasing the set are outside the measure, which is the
// thread's CPU time of the hash (the machine is shared; wall time follows its load).
double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_MerkleFullHash(benchmark::State& state) {
  const Fixture& f = fixture(size_t(state.range(0)));
  for (auto _ : state) {
    BoolSet fresh;
    for (const auto& text : f.texts) fresh = fresh.Insert(text, true);
    malloc_trim(0);
    const double start = threadSeconds();
    benchmark::DoNotOptimize(fresh.Hash());
    state.SetIterationTime(threadSeconds() - start);
  }
}

BENCHMARK(BM_MerkleFind)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_StdMapFind)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_MerkleInsert)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_StdMapInsert)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_MerkleRehashAfterInsert)->Arg(1000)->Arg(1000000)->UseManualTime();
BENCHMARK(BM_MerkleFullHash)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
