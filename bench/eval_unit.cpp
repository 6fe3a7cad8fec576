// Loading a generated unit of 100k nodes (read, structure check, code hash, registration)
// beside libsodium alone computing the BLAKE2b finalisations that hash makes (two per node:
// the node's level and its location's level, over the same byte counts) and beside one
// BLAKE2b pass over the file. The three are timed in turn in every iteration, in CPU time;
// the counters are medians and their ratios. Goal: the load within 2x of its hashing.
// Peak resident memory is reported as a counter (kilobytes, the process's high-water mark).
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "eval/eval_unit.h"
#include "eval/tree/constructors.h"
#include "eval/tree/sequence.h"
#include "general/containers/tarvo_allocator_impl.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/source_location.h"
#include "side_by_side.h"

namespace {

constexpr int kNodes = 100'000;

template <typename T, typename... A>
tarvo::Handle<T> make(A&&... args) {
  return tarvo::Handle<T>(tarvo::allocator()->allocate_and_construct<T>(1, std::forward<A>(args)...));
}

// A sequence of kNodes - 1 distinct integer constants, each on a line of its own.
const std::vector<unsigned char>& unitBytes() {
  static const std::vector<unsigned char> bytes = [] {
    SourceLocation at;
    at.m_file = SourceFile::get(tarvo::basic_string<char>(std::string("bench/unit.vorn"), tarvo::allocator()));
    tarvo::vector<tarvo::Handle<EvalNode>> items(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    for (int i = 1; i < kNodes; ++i) {
      tarvo::Handle<EN_IntegerConstant> node = make<EN_IntegerConstant>(int64_t{i});
      at.m_beginLine = at.m_endLine = i;
      node->m_location = at;
      items.push_back(tarvo::Handle<EvalNode>(node));
    }
    tarvo::Handle<EN_Sequence> root = make<EN_Sequence>(std::move(items));
    tarvo::Handle<EvalUnit> unit = make<EvalUnit>();
    unit->name = tarvo::basic_string<char>(std::string("bench"), tarvo::allocator());
    unit->root = root;
    unit->hash = unit->computeHash();
    tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
    unit->saveToStream(out);
    std::vector<unsigned char> result(out.size().v());
    out.dump(result.data());
    return result;
  }();
  return bytes;
}

long peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

using side_by_side::cpuNanos;
using side_by_side::median;

bool loadUnit(const std::vector<unsigned char>& bytes) {
  tarvo::istream_memory<unsigned char> in(bytes.data(), tarvo::int_e<unsigned int>(static_cast<unsigned>(bytes.size())),
                                          tarvo::allocator());
  tarvo::Handle<EvalUnit> unit = make<EvalUnit>();
  const bool loaded = unit->loadFromStream(in);
  benchmark::DoNotOptimize(unit.get());
  return loaded;
}

// The same finalisations: per node one 48-byte level (file digest, four numbers) and one
// 44-byte level (kind, location digest, value); the root's level over the children's digests.
void hashesOfLoad() {
  unsigned char input[48] = {};
  unsigned char digest[32] = {};
  crypto_generichash_state root;
  crypto_generichash_init(&root, nullptr, 0, 32);
  for (int i = 1; i < kNodes; ++i) {
    input[0] = static_cast<unsigned char>(i);
    crypto_generichash(digest, 32, input, 48, nullptr, 0);
    input[1] = digest[0];
    crypto_generichash(digest, 32, input, 44, nullptr, 0);
    crypto_generichash_update(&root, digest, 32);
  }
  crypto_generichash_final(&root, digest, 32);
  benchmark::DoNotOptimize(digest);
}

void hashOfFile(const std::vector<unsigned char>& bytes) {
  unsigned char digest[32];
  crypto_generichash(digest, 32, bytes.data(), bytes.size(), nullptr, 0);
  benchmark::DoNotOptimize(digest);
}

// The three in turn in every iteration, the first of them rotating; medians in ms.
void BM_LoadUnitBesideHashing(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium");
  const std::vector<unsigned char>& bytes = unitBytes();
  std::vector<double> times[3];
  size_t round = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < 3; ++k) {
      const size_t side = (k + round) % 3;
      const int64_t t0 = cpuNanos();
      if (side == 0) {
        if (!loadUnit(bytes)) state.SkipWithError("load failed");
      } else if (side == 1) {
        hashesOfLoad();
      } else {
        hashOfFile(bytes);
      }
      times[side].push_back(double(cpuNanos() - t0) / 1e6);
    }
    ++round;
  }
  const double load = median(times[0]), hashes = median(times[1]), file = median(times[2]);
  state.counters["load_ms"] = load;
  state.counters["its_hashing_ms"] = hashes;
  state.counters["file_hash_ms"] = file;
  state.counters["load/its_hashing"] = load / hashes;
  state.counters["load/file_hash"] = load / file;
  state.counters["nodes"] = kNodes;
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
  state.counters["peak_kb"] = static_cast<double>(peakKilobytes());
}
BENCHMARK(BM_LoadUnitBesideHashing)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
