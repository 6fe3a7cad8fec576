// The binary writer and reader cores beside a plain loop appending the same bytes to a
// std::vector<uint8_t>: 10^6 small integer fields, and 64 blocks of 1 MB.
#include <benchmark/benchmark.h>

#include <vector>

#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/serialization/s_core_safebinary.h"

namespace {

using Pos = tarvo::int_e<unsigned int>;
// Every benchmark over small fields, and the prebuilt stream they share, takes its length from
// this count, so the writer, reader and vector loops stay comparable when it changes.
constexpr unsigned kFields = 1000000;
constexpr unsigned kBlocks = 64;
constexpr unsigned kBlockSize = 1u << 20;

// Filled once, on the first call, and shared from then on. The cast keeps the low byte of i * 13,
// so index 20 gives 260 and stores 4; as 13 is odd, each run of 256 bytes holds every byte value
// once.
const std::vector<unsigned char>& block() {
  static const std::vector<unsigned char> b = [] {
    std::vector<unsigned char> v(kBlockSize);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 13);
    return v;
  }();
  return b;
}

// Builds one complete stream outside any timing: body's fields go between the push and pop of Top,
// and the result is copied into a vector that outlives the stream and its allocator. Readers must
// push the same Top keyword before reading fields.
template <typename Body>
std::vector<uint8_t> writeWith(Body body) {
  tarvo::allocator a;
  tarvo::ostream_memory<unsigned char> out(a);
  BinaryWriterCore w(out);
  w.init();
  w.push(kw::get(kw::Top));
  body(w);
  w.pop();
  // dump is handed only a pointer, so the vector must already have its full size here.
  std::vector<uint8_t> bytes(out.size().v());
  out.dump(bytes.data());
  return bytes;
}

void writeSmall(BinaryWriterCore& w) {
  const Keyword& value = kw::get(kw::Value);
  // The mask keeps values in 0 to 15, so i = 17 writes 1. BM_VectorAppendSmallFields uses the same
  // mask and must change with it.
  for (unsigned i = 0; i < kFields; ++i) w.process(i & 15u, value);
}

void writeBlocks(BinaryWriterCore& w) {
  const Keyword& data = kw::get(kw::Data);
  for (unsigned i = 0; i < kBlocks; ++i) w.processMemory(block().data(), kBlockSize, data);
}

const std::vector<uint8_t>& smallStream() {
  static const std::vector<uint8_t> s = writeWith(writeSmall);
  return s;
}
const std::vector<uint8_t>& blockStream() {
  static const std::vector<uint8_t> s = writeWith(writeBlocks);
  return s;
}

void BM_WriterSmallFields(benchmark::State& state) {
  tarvo::allocator a;
  for (auto _ : state) {
    // A new stream for each iteration means its growth from empty is timed too. The steps repeat
    // writeWith without the dump, which keeps the final copy out of the figure.
    tarvo::ostream_memory<unsigned char> out(a);
    BinaryWriterCore w(out);
    w.init();
    w.push(kw::get(kw::Top));
    writeSmall(w);
    w.pop();
    benchmark::DoNotOptimize(out.size());
  }
  state.SetBytesProcessed(state.iterations() * smallStream().size());
}
BENCHMARK(BM_WriterSmallFields)->Unit(benchmark::kMillisecond);

void BM_ReaderSmallFields(benchmark::State& state) {
  tarvo::allocator a;
  const std::vector<uint8_t>& s = smallStream();
  tarvo::istream_memory<unsigned char> in(s.data(), Pos(static_cast<unsigned>(s.size())), a);
  const Keyword& value = kw::get(kw::Value);
  for (auto _ : state) {
    // The previous pass left the position past the last field, so the stream is rewound before a
    // new reader is built on it.
    in.seekg(Pos(0u));
    BinaryReaderCore r(in);
    r.push(kw::get(kw::Top));
    unsigned sum = 0;
    for (unsigned i = 0; i < kFields; ++i) {
      unsigned v = 0;
      r.process(v, value);
      // Summing uses every decoded value, so no read can be dropped as dead. The total is 62,500
      // rounds of 0 to 15, or 7,500,000, which fits an unsigned.
      sum += v;
    }
    r.finalize();
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * s.size());
}
BENCHMARK(BM_ReaderSmallFields)->Unit(benchmark::kMillisecond);

// The same bytes per field (keyword 05 8F, type 05, the value) appended one by one.
void BM_VectorAppendSmallFields(benchmark::State& state) {
  for (auto _ : state) {
    // No reserve, so the vector's reallocations are timed as it grows to 4,000,000 bytes.
    std::vector<uint8_t> out;
    for (unsigned i = 0; i < kFields; ++i) {
      out.push_back(0x05);
      out.push_back(0x8F);
      out.push_back(0x05);
      out.push_back(static_cast<uint8_t>(i & 15u));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * smallStream().size());
}
BENCHMARK(BM_VectorAppendSmallFields)->Unit(benchmark::kMillisecond);

void BM_WriterBlocks(benchmark::State& state) {
  tarvo::allocator a;
  for (auto _ : state) {
    tarvo::ostream_memory<unsigned char> out(a);
    BinaryWriterCore w(out);
    w.init();
    w.push(kw::get(kw::Top));
    writeBlocks(w);
    w.pop();
    benchmark::DoNotOptimize(out.size());
  }
  state.SetBytesProcessed(state.iterations() * blockStream().size());
}
BENCHMARK(BM_WriterBlocks)->Unit(benchmark::kMillisecond);

void BM_ReaderBlocks(benchmark::State& state) {
  tarvo::allocator a;
  const std::vector<uint8_t>& s = blockStream();
  // The length is narrowed to 32 bits. 64 blocks come to a little over 67 million bytes, which
  // fits, but 4096 blocks of this size would reach 2^32 and be cut off.
  tarvo::istream_memory<unsigned char> in(s.data(), Pos(static_cast<unsigned>(s.size())), a);
  std::vector<unsigned char> buffer(kBlockSize);
  const Keyword& data = kw::get(kw::Data);
  for (auto _ : state) {
    in.seekg(Pos(0u));
    BinaryReaderCore r(in);
    r.push(kw::get(kw::Top));
    for (unsigned i = 0; i < kBlocks; ++i) {
      unsigned long n = 0;
      r.processMemory(buffer.data(), kBlockSize, n, data);
    }
    r.finalize();
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * s.size());
}
BENCHMARK(BM_ReaderBlocks)->Unit(benchmark::kMillisecond);

// Each block's field header, then its bytes, appended to a vector.
void BM_VectorAppendBlocks(benchmark::State& state) {
  const uint8_t header[] = {0x07, 0x8F, 0x07, 0xA0, 0x00, 0x00, 0x10};
  for (auto _ : state) {
    std::vector<uint8_t> out;
    for (unsigned i = 0; i < kBlocks; ++i) {
      // sizeof gives the 7 header bytes because header is a true array here; as a pointer
      // parameter it would give the pointer's size. One pass appends 64 * (7 + 1,048,576) =
      // 67,109,312 bytes.
      out.insert(out.end(), header, header + sizeof header);
      out.insert(out.end(), block().begin(), block().end());
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * blockStream().size());
}
BENCHMARK(BM_VectorAppendBlocks)->Unit(benchmark::kMillisecond);

}  // namespace

#include "steady_heap_main.h"
