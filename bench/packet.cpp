// Packets: sealing after k changed globals in packets of 10^3 and 10^6 globals beside k x 24
// BLAKE2b hashes of one trie node's size (the path cost the seal should stay near); loading a
// packet of 10^5 globals beside one BLAKE2b pass over its bytes (the two in turn in each
// iteration); and one small transaction's bookkeeping (copy, entropy, a global written,
// seal). Compare ratios of medians:
//   --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//   --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "domains/all.h"
#include "domains/creators.h"
#include "eval/packet_bytes.h"
#include "general/evaluation_regime.h"
#include "side_by_side.h"

namespace {

const bool kModeFixed = EvaluationRegime::TestMode(0);

tarvo::basic_string<char> name(size_t i) {
  const std::string s = "global_" + std::to_string(i);
  return tarvo::basic_string<char>(s.data(), tarvo::int_e<unsigned int>(unsigned(s.size())), tarvo::allocator());
}

unsigned char g_entropy[256] = {1, 2, 3};

tarvo::Handle<Packet> packetOf(size_t globals) {
  std::array<unsigned char, 32> series{};
  CarryEntropy carry(g_entropy, sizeof g_entropy);
  tarvo::Handle<Packet> p(
      tarvo::allocator()->allocate_and_construct<Packet>(1, GlobalID(series), HashCode::MissingHash0, carry, true));
  for (size_t i = 0; i < globals; ++i) p->updateGlobal(name(i), Create::NewInteger(static_cast<long long>(i)));
  p->seal();
  return p;
}

// One packet per size, kept between benchmarks: 10^6 globals take seconds to build.
const tarvo::Handle<Packet>& shared(size_t globals) {
  static std::vector<std::pair<size_t, tarvo::Handle<Packet>>> made;
  for (const auto& [n, p] : made)
    if (n == globals) return p;
  made.emplace_back(globals, packetOf(globals));
  return made.back().second;
}

void BM_SealAfterChanges(benchmark::State& state) {
  const tarvo::Handle<Packet>& base = shared(static_cast<size_t>(state.range(0)));
  const size_t k = static_cast<size_t>(state.range(1));
  long long round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tarvo::Handle<Packet> copy(tarvo::allocator()->allocate_and_construct<Packet>(1, *base));
    copy->unSeal();
    for (size_t i = 0; i < k; ++i) copy->updateGlobal(name(i * 7919 % state.range(0)), Create::NewInteger(++round));
    state.ResumeTiming();
    copy->seal();
    benchmark::DoNotOptimize(copy->Hash);
  }
}
BENCHMARK(BM_SealAfterChanges)->ArgsProduct({{1000, 1000000}, {1, 16}});

// k paths of depth about log4(n) + 2 nodes of five 32-byte slots each.
void BM_NodeHashesBaseline(benchmark::State& state) {
  const size_t k = static_cast<size_t>(state.range(1));
  size_t depth = 2;
  for (int64_t n = state.range(0); n > 1; n /= 4) ++depth;
  unsigned char node[5 * 32] = {};
  unsigned char out[32];
  for (auto _ : state) {
    for (size_t i = 0; i < k * depth; ++i) {
      crypto_generichash(out, 32, node, sizeof node, nullptr, 0);
      node[0] = out[0];
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_NodeHashesBaseline)->ArgsProduct({{1000, 1000000}, {1, 16}});

std::vector<unsigned char> bytesOf(const Packet& p) {
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  writePacketBytes(p, out);
  std::vector<unsigned char> bytes(out.size().v());
  out.dump(bytes.data());
  return bytes;
}

using side_by_side::cpuNanos;
using side_by_side::median;

// Loading from bytes (what LoadFromContents runs) and one BLAKE2b pass over the same bytes,
// in turn in every iteration, the first rotating; medians in MB/s and their ratio. Goal:
// the load within 5x of the pass.
void BM_LoadPacketBesideHash(benchmark::State& state) {
  static const std::vector<unsigned char> bytes = bytesOf(*shared(100000));
  std::vector<double> rates[2];
  size_t round = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < 2; ++k) {
      const size_t side = (k + round) % 2;
      const int64_t t0 = cpuNanos();
      if (side == 0) {
        tarvo::Handle<Packet> p = readPacketBytes(bytes.data(), bytes.size());
        if (!p) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(p.get());
      } else {
        unsigned char out[32];
        crypto_generichash(out, 32, bytes.data(), bytes.size(), nullptr, 0);
        benchmark::DoNotOptimize(out);
      }
      rates[side].push_back(double(bytes.size()) / 1e6 / (double(cpuNanos() - t0) / 1e9));
    }
    ++round;
  }
  state.counters["load_MB/s"] = median(rates[0]);
  state.counters["hash_MB/s"] = median(rates[1]);
  state.counters["hash/load"] = median(rates[1]) / median(rates[0]);
  state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_LoadPacketBesideHash)->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_SmallTransaction(benchmark::State& state) {
  const tarvo::Handle<Packet>& base = shared(1000);
  const tarvo::basic_string<char> counter = name(3);
  long long round = 0;
  for (auto _ : state) {
    tarvo::Handle<Packet> copy(tarvo::allocator()->allocate_and_construct<Packet>(1, *base));
    copy->unSeal();
    CarryEntropy carry(g_entropy, sizeof g_entropy);
    copy->initEntropyBuffer(carry);
    copy->updateGlobal(counter, Create::NewInteger(++round));
    copy->seal();
    benchmark::DoNotOptimize(copy->Hash);
  }
}
BENCHMARK(BM_SmallTransaction)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
