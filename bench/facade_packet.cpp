// Packets through the host facade at 10, 1k and 100k globals: the copy a request works on,
// sealing the whole packet (the baseline), the byte form written by Serialize and read back
// by LoadFromContents, which re-hashes what it reads and should stay within 3x of the seal.
// A whole "inc" request on the counter program's packet grown to that size splits into the
// copy, the seal of the one global it changes (BM_SealOneChange) and the evaluation, which is
// what remains. Compare ratios of medians:
//   --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//   --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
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

// The counter program's packet with n more globals, sealed, and an "inc" request for it.
// Unit files come from $TARVO_BENCH_UNITS, or test/fixtures/units/ under the working directory.
struct Counter {
  TW_PacketContext context;
  TW_Value request;
  TW_Value time;
  std::string entropy = std::string(512, 'a');
  std::string failure;
};
Counter& counter(size_t n) {
  static std::map<size_t, Counter> counters;
  Counter& c = counters[n];
  if (!c.context.packet.isNull() || !c.failure.empty()) return c;
  const char* dir = std::getenv("TARVO_BENCH_UNITS");
  TW_EvaluationUnit unit;
  TW_PacketContext created;
  TW_Value dictionary, key, value, zero;
  zero.ResetFromNumber(0, zero.packet);
  c.failure = TW_EvaluationUnit::LoadFromFile(unit, std::string(dir ? dir : "test/fixtures/units") + "/counter.vorno");
  if (c.failure.empty()) c.failure = TW_Environment::SystemTime(c.time);
  if (c.failure.empty()) c.failure = TW_Environment::CreatePacket(created, unit, "bench", c.entropy, c.time, false, zero);
  if (!c.failure.empty()) return c;
  tarvo::Handle<Packet> grown(tarvo::allocator()->allocate_and_construct<Packet>(1, **created.packet.get()));
  grown->unSeal();
  for (size_t i = 0; i < n; ++i) grown->updateGlobal(name(i), Create::NewInteger(static_cast<long long>(i)));
  grown->seal();
  c.context.packet.reset(grown);
  c.failure = c.context.CreateDictionary(dictionary);
  key.ResetFromString("name", c.context.packet);
  value.ResetFromString("inc", c.context.packet);
  if (c.failure.empty()) c.failure = dictionary.Mutate(key, value, c.request);
  return c;
}

// With TARVO_BENCH_WRITE_PACKETS=dir, the program writes the grown counter packets' byte forms
// there (counter_<n>.bin, for bench/host_memory.js) and ends before any benchmark runs.
const bool kPacketsWritten = [] {
  const char* dir = std::getenv("TARVO_BENCH_WRITE_PACKETS");
  if (dir == nullptr) return false;
  for (size_t n : {size_t(10), size_t(1000), size_t(10000), size_t(100000)}) {
    Counter& c = counter(n);
    unsigned char* data = nullptr;
    uint64_t size = 0;
    if (c.failure.empty()) c.failure = c.context.Serialize(data, size);
    if (!c.failure.empty()) {
      std::fprintf(stderr, "counter packet of %zu globals: %s\n", n, c.failure.c_str());
      std::exit(1);
    }
    const std::string path = std::string(dir) + "/counter_" + std::to_string(n) + ".bin";
    FILE* file = std::fopen(path.c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(data, 1, size, file) == size;
    if (file != nullptr) std::fclose(file);
    TW_Environment::deallocate(data);
    if (!written) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      std::exit(1);
    }
  }
  std::exit(0);
}();

void BM_ExecuteTransaction(benchmark::State& state) {
  Counter& c = counter(static_cast<size_t>(state.range(0)));
  if (!c.failure.empty()) {
    state.SkipWithError(c.failure.c_str());
    return;
  }
  for (auto _ : state) {
    TW_Value result;
    const std::string message = c.context.ExecuteTransaction(result, c.request, c.entropy, c.time);
    if (!message.empty()) {
      state.SkipWithError(message.c_str());
      break;
    }
    benchmark::DoNotOptimize(result.value.get());
  }
}
BENCHMARK(BM_ExecuteTransaction)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The seal after a request changed one global: the copy is made outside the timing.
void BM_SealOneChange(benchmark::State& state) {
  const Packet& base = **sample(static_cast<size_t>(state.range(0))).context.packet.get();
  const tarvo::basic_string<char> changed = name(0);
  long long n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Packet copy(base);
    copy.unSeal();
    copy.updateGlobal(changed, Create::NewInteger(++n));
    state.ResumeTiming();
    copy.seal();
    benchmark::DoNotOptimize(copy.Hash.data());
  }
}
BENCHMARK(BM_SealOneChange)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
