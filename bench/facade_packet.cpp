// Packets through the host facade at 10, 1k and 100k globals: the copy a request works on,
// sealing the whole packet (the baseline), the byte form written by Serialize and read back
// by LoadFromContents, which re-hashes what it reads and should stay within 3x of the seal.
// Compare ratios of medians:
//   --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//   --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "domains/all.h"
#include "domains/creators.h"
#include "eval/tarvo_wrap.h"
#include "steady_heap_main.h"

namespace {

const bool kEnvironment = TW_Environment::init(false);

tarvo::basic_string<char> name(size_t i) {
  const std::string s = "global_" + std::to_string(i);
  return tarvo::basic_string<char>(s.data(), tarvo::int_e<unsigned int>(unsigned(s.size())), tarvo::allocator());
}

// An open packet of n globals, unsealed: no digest of it is cached yet.
tarvo::Handle<Packet> build(size_t n) {
  unsigned char entropy[256] = {7};
  CarryEntropy carry(entropy, sizeof entropy);
  tarvo::Handle<Packet> p(tarvo::allocator()->allocate_and_construct<Packet>(1, GlobalID(), HashCode::MissingHash0,
                                                                              carry, false));
  for (size_t i = 0; i < n; ++i) p->updateGlobal(name(i), Create::NewInteger(static_cast<long long>(i)));
  return p;
}

// One sealed context per size, and its byte form.
struct Sample {
  TW_PacketContext context;
  std::vector<unsigned char> bytes;
};
Sample& sample(size_t n) {
  static std::map<size_t, Sample> samples;
  Sample& s = samples[n];
  if (s.context.packet.isNull()) {
    tarvo::Handle<Packet> p = build(n);
    p->seal();
    s.context.packet.reset(p);
    unsigned char* data = nullptr;
    uint64_t size = 0;
    s.context.Serialize(data, size);
    s.bytes.assign(data, data + size);
    TW_Environment::deallocate(data);
  }
  return s;
}

void BM_Copy(benchmark::State& state) {
  const Packet& base = **sample(static_cast<size_t>(state.range(0))).context.packet.get();
  for (auto _ : state) {
    Packet copy(base);
    copy.unSeal();
    benchmark::DoNotOptimize(&copy);
  }
}
BENCHMARK(BM_Copy)->Arg(10)->Arg(1000)->Arg(100000);

void BM_SealWhole(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    tarvo::Handle<Packet> p = build(n);
    state.ResumeTiming();
    p->seal();
    benchmark::DoNotOptimize(p->Hash.data());
    state.PauseTiming();
    p = tarvo::Handle<Packet>();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SealWhole)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_Serialize(benchmark::State& state) {
  const TW_PacketContext& context = sample(static_cast<size_t>(state.range(0))).context;
  for (auto _ : state) {
    unsigned char* data = nullptr;
    uint64_t size = 0;
    context.Serialize(data, size);
    TW_Environment::deallocate(data);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sample(size_t(state.range(0))).bytes.size()));
}
BENCHMARK(BM_Serialize)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_LoadFromContents(benchmark::State& state) {
  const std::vector<unsigned char>& bytes = sample(static_cast<size_t>(state.range(0))).bytes;
  for (auto _ : state) {
    TW_PacketContext loaded;
    if (!TW_PacketContext::LoadFromContents(loaded, bytes.data(), bytes.size()).empty())
      state.SkipWithError("load failed");
    state.PauseTiming();
    loaded.Destroy();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_LoadFromContents)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
