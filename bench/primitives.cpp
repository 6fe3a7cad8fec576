// Built-in functions beside their baselines, in one binary:
//   a trivial built-in (_is_test_mode's neighbour _get_platform_type_id) called through a
//   PRIMITIVE value's dispatch, and its evaluate called directly;
//   _write then _read of a 10 MB BINARY, and the bare stream write and read of it;
//   _construct_blinded_dictionary over 10^5 entries showing one, and a cold _value_id of
//   the same source.
// Compare medians: --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true.
// The two trivial-call benchmarks report the blocks taken per call: "allocs/call" from the
// heap, counted by wrapping malloc, calloc and realloc of this binary, and
// "engine_blocks/call" from the engine's allocator, whose block cache the heap never sees.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/primitives.h"
#include "eval/call_context.h"
#include "eval/data_element_stream.h"
#include "eval/packet.h"
#include "eval/stream_configurations.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"

// Every heap block of the process goes through these (operator new included); free stays
// glibc's own, which takes blocks from its __libc_ entry points.
namespace {
std::atomic<uint64_t> g_heapBlocks{0};
}  // namespace
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t n) {
  g_heapBlocks.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  g_heapBlocks.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  g_heapBlocks.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
}

namespace {

using namespace stream_configurations;

// Blocks taken per iteration while the loop ran: from the heap ("allocs/call") and from
// the engine's current allocator, its block cache included ("engine_blocks/call").
class BlockCount {
 public:
  explicit BlockCount(benchmark::State& state)
      : m_state(state), m_heap(g_heapBlocks.load()), m_engine(tarvo::allocator()->totalCount()) {}
  ~BlockCount() {
    const double calls = m_state.iterations() > 0 ? static_cast<double>(m_state.iterations()) : 1;
    m_state.counters["allocs/call"] = static_cast<double>(g_heapBlocks.load() - m_heap) / calls;
    m_state.counters["engine_blocks/call"] = static_cast<double>(tarvo::allocator()->totalCount() - m_engine) / calls;
  }

 private:
  benchmark::State& m_state;
  uint64_t m_heap;
  uint32_t m_engine;
};

Packet& packet() {
  static Packet p;
  return p;
}

RTElement callOne(EvalContext& context, const RTElement& function, const RTElement& argument) {
  CallContext call(context, function);
  call.pushArgument(argument);
  return call.solveReduction();
}

void BM_TrivialThroughDispatch(benchmark::State& state) {
  EvalContext context(packet(), true);
  const RTElement function = Create::Primitive(0, 18);
  callOne(context, function, RTElement());  // first-use set-up stays out of the count
  BlockCount count(state);
  for (auto _ : state) benchmark::DoNotOptimize(callOne(context, function, RTElement()));
}

void BM_TrivialEvaluateDirect(benchmark::State& state) {
  EvalContext context(packet(), true);
  D_Primitives::Function* function = D_Primitives::instance().lookup(0, 18);
  BlockCount count(state);
  for (auto _ : state) {
    CallContext call(context, RTElement());
    call.pushArgument(RTElement());
    benchmark::DoNotOptimize(function->evaluate(call));
  }
}

RTElement tenMegabytes() {
  std::vector<unsigned char> bytes(10u << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 31);
  return Create::NewBinary(tarvo::basic_string<unsigned char>(
      bytes.data(), tarvo::int_e<unsigned int>(static_cast<unsigned int>(bytes.size())), tarvo::allocator()));
}

void BM_WriteReadBuiltins(benchmark::State& state) {
  EvalContext context(packet(), true);
  const RTElement value = tenMegabytes();
  const RTElement write = Create::Primitive(0, 6);
  const RTElement read = Create::Primitive(7, 0);
  for (auto _ : state) benchmark::DoNotOptimize(callOne(context, read, callOne(context, write, value)));
}

void BM_WriteReadBareStreams(benchmark::State& state) {
  const RTElement value = tenMegabytes();
  for (auto _ : state) {
    tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
    DataWriter::TCore writer(out);
    writer.init();
    {
      DataWriter s(writer);
      s.process(value, kw::get(kw::Top), false);
    }
    writer.flush();
    const tarvo::basic_string<unsigned char> bytes = out.str(tarvo::allocator());
    tarvo::istream_memory<unsigned char> in(bytes.raw_data(), bytes.length(), tarvo::allocator());
    DataReader::TCore reader(in);
    RTElement back;
    {
      DataReader s(reader);
      s.process(back, kw::get(kw::Top), false);
    }
    reader.finalize();
    benchmark::DoNotOptimize(back);
  }
}

RTElement bigDictionary() {
  RTElement d = Create::NewImmutableDictionary(false);
  for (long long i = 0; i < 100000; ++i) d = d.set(Create::NewInteger(i), Create::NewInteger(i * 7));
  return d;
}

void BM_ConstructBlinded(benchmark::State& state) {
  EvalContext context(packet(), true);
  RTElement path = Create::NewImmutableDictionary(true);
  path = path.set(0, Create::NewInteger(500));
  RTElement reveal = Create::NewImmutableDictionary(false);
  reveal = reveal.set(path, RTElement::True());
  for (auto _ : state) {
    state.PauseTiming();
    const RTElement source = bigDictionary();  // cold: no cached subtree hashes
    state.ResumeTiming();
    CallContext call(context, Create::Primitive(11, 0));
    call.pushArgument(source);
    call.pushArgument(reveal);
    benchmark::DoNotOptimize(call.solveReduction());
  }
}

void BM_ValueIdCold(benchmark::State& state) {
  EvalContext context(packet(), true);
  for (auto _ : state) {
    state.PauseTiming();
    const RTElement source = bigDictionary();
    state.ResumeTiming();
    benchmark::DoNotOptimize(callOne(context, Create::Primitive(0, 25), source));
  }
}

BENCHMARK(BM_TrivialThroughDispatch);
BENCHMARK(BM_TrivialEvaluateDirect);
BENCHMARK(BM_WriteReadBuiltins)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteReadBareStreams)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstructBlinded)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ValueIdCold)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
