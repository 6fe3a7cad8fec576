// Streams that name one buffer from many places, at k, 10k and 100k entries: read, content
// hash and write back, with the time and the peak of engine memory per input byte as
// counters (goal: flat across the three sizes). Generators:
// - shared text: {i: S} where every value names one text of 8k bytes again;
// - shared UTF-8: the same with a UTF8 text, which the reader checks;
// - windows: k STRING keys, each a window of k bytes of one 2k-byte buffer (more than the
//   read budget allows from k = 500 on: refused, and refused early);
// - short windows: k STRING keys, windows of 64 bytes of one 2k-byte buffer (within it);
// - baseline: {i: T_i}, distinct texts of 8 bytes each written inline, the plain case.
// The generators write the byte form directly, as fuzz/shared_buffer_seeds.py does.
#include <benchmark/benchmark.h>


#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../fuzz/fuzz_support.h"
#include "domains/all.h"
#include "eval/data_element.h"
#include "eval/data_element_stream.h"
#include "eval/stream_configurations.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/helpers.h"

namespace {

using namespace stream_configurations;
using Bytes = std::vector<uint8_t>;

// ---- the byte form, written by hand --------------------------------------------------------

enum Code : uint64_t {
  kMember = 1, kSize = 2, kKey = 4, kValue = 5, kId = 6, kData = 7, kStart = 8, kLength = 9, kContents = 11,
  kIsLocal = 14, kIsArray = 17, kRoot = 30, kPtrType = 66, kPtrState = 67, kPtrId = 68, kPtrObject = 69,
  kStringData = 84, kNormalized = 90, kTop = 1035,
};

void varnum(Bytes& out, uint64_t v) {
  if (v < 16) {
    out.push_back(uint8_t(v));
    return;
  }
  const unsigned c = unsigned(v > 0xFF) + unsigned(v > 0xFFFF) + unsigned(v > 0xFFFFFFFF);
  const unsigned n = 1u << c;
  const uint64_t top = (v >> (8 * (n - 1))) & 0xFF;
  if (top < 16) {
    out.push_back(uint8_t(0x80 | c << 4 | top));
    for (unsigned i = 0; i + 1 < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
    return;
  }
  out.push_back(uint8_t(0xC0 | c << 4));
  for (unsigned i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void keyword(Bytes& out, uint64_t code, int64_t index = -1) {
  varnum(out, code);
  if (index < 0)
    out.push_back(0x8F);
  else
    varnum(out, uint64_t(index));
}
Bytes num(uint64_t code, uint64_t v) {
  Bytes out;
  keyword(out, code);
  out.push_back(0x05);
  varnum(out, v);
  return out;
}
Bytes fixed4(uint64_t code, uint32_t v) {
  Bytes out;
  keyword(out, code);
  out.push_back(0x03);
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  return out;
}
Bytes block(uint64_t code, std::string_view data) {
  Bytes out;
  keyword(out, code);
  out.push_back(0x07);
  varnum(out, data.size());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}
Bytes obj(uint64_t code, const std::vector<Bytes>& items, int64_t index = -1) {
  Bytes out;
  keyword(out, code, index);
  out.push_back(0x08);
  out.push_back(0x03);
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(items.size() >> (8 * i)));
  for (const Bytes& item : items) out.insert(out.end(), item.begin(), item.end());
  return out;
}

// Root object, Version 1.0 and roomy limits, then body.
Bytes withHeader(const Bytes& body) {
  Bytes out = {0x00, 0x8F, 0x08, 0x03, 0x03, 0x00, 0x00, 0x00, 0x94, 0x01, 0x8F, 0x08, 0x03, 0x02, 0x00, 0x00,
               0x00, 0x94, 0x02, 0x8F, 0x05, 0x01, 0x94, 0x03, 0x8F, 0x05, 0x00, 0x94, 0x0A, 0x8F, 0x08, 0x03,
               0x05, 0x00, 0x00, 0x00};
  const std::pair<uint8_t, uint64_t> limits[] = {{4, 1u << 30}, {5, 1u << 30}, {7, 16}, {8, 1u << 24}, {6, 1u << 20}};
  for (const auto& [code, limit] : limits) {
    for (uint8_t b : {uint8_t(0x94), code, uint8_t(0x8F), uint8_t(0x04)}) out.push_back(b);
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(limit >> (8 * i)));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A text buffer's record: INIT with its bytes and the NUL slot (id 1), or a REPEAT of it.
Bytes buffer(bool first, std::string_view bytes) {
  if (!first) return obj(kStringData, {fixed4(kPtrState, 2), num(kPtrId, 1)});
  std::string withNul(bytes);
  withNul.push_back('\0');
  return obj(kStringData, {fixed4(kPtrState, 1), num(kPtrId, 1), num(kSize, withNul.size()), block(kData, withNul)});
}
Bytes sharedText(uint64_t code, bool first, std::string_view all, uint64_t start, uint64_t length) {
  return obj(code, {num(kIsLocal, 0), num(kLength, length), num(kStart, start), buffer(first, all)});
}
Bytes stringValue(uint64_t code, Bytes text) { return obj(code, {num(kId, 5), std::move(text)}); }
Bytes utf8Value(uint64_t code, Bytes text, uint64_t chars) {
  text[0] = uint8_t(kData);  // the text's own object is Data
  return obj(code, {num(kId, 18), std::move(text), num(kLength, chars), num(kNormalized, 0)});
}
Bytes integerValue(uint64_t code, uint64_t n) { return obj(code, {num(kId, 4), num(kValue, n)}); }

// {keys[i]: values[i]}, the entries in the given (key-code) order, pointer ids from 2.
Bytes dictionary(const std::vector<Bytes>& keys, const std::vector<Bytes>& values) {
  std::vector<Bytes> members = {fixed4(kPtrState, 1), num(kPtrId, 100), num(kSize, keys.size())};
  for (size_t i = 0; i < keys.size(); ++i)
    members.push_back(obj(kMember,
                          {fixed4(kPtrState, 1), num(kPtrId, 101 + i), num(kPtrType, 0), obj(kPtrObject, {keys[i], values[i]})},
                          int64_t(i)));
  return withHeader(obj(kTop, {num(kId, 11), obj(kContents, {obj(kRoot, members)}), num(kIsArray, 0)}));
}

std::string varied(size_t n) {
  std::string s(n, 'a');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    s[i] = char('a' + x % 26);
  }
  return s;
}

// Integer keys 0..k-1 in key-code order: by the length of their decimal text, then the text.
std::vector<Bytes> integerKeys(size_t k) {
  std::vector<uint64_t> order(k);
  for (size_t i = 0; i < k; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [](uint64_t a, uint64_t b) {
    const std::string x = std::to_string(a), y = std::to_string(b);
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  std::vector<Bytes> keys;
  for (uint64_t i : order) keys.push_back(integerValue(kKey, i));
  return keys;
}

enum Shape { kSharedText, kSharedUtf8, kWindows, kShortWindows, kBaseline };

Bytes generate(Shape shape, size_t k) {
  std::vector<Bytes> keys, values;
  if (shape == kSharedText || shape == kSharedUtf8 || shape == kBaseline) {
    keys = integerKeys(k);
    const std::string all = varied(8 * k);
    for (size_t i = 0; i < k; ++i) {
      if (shape == kBaseline) {
        const std::string own = varied(8 + i).substr(i, 8);
        values.push_back(stringValue(kValue, obj(kValue, {num(kIsLocal, 1), num(kLength, 8), block(kData, own)})));
      } else if (shape == kSharedText) {
        values.push_back(stringValue(kValue, sharedText(kValue, i == 0, all, 0, all.size())));
      } else {
        values.push_back(utf8Value(kValue, sharedText(kValue, i == 0, all, 0, all.size()), all.size()));
      }
    }
    return dictionary(keys, values);
  }
  // Windows of one 2k-byte buffer as STRING keys, in their bytes' (key-code) order.
  const std::string all = varied(2 * k);
  const size_t length = shape == kWindows ? k : 64;
  std::vector<size_t> starts(k);
  for (size_t i = 0; i < k; ++i) starts[i] = i;
  std::sort(starts.begin(), starts.end(), [&](size_t a, size_t b) {
    return std::string_view(all).substr(a, length) < std::string_view(all).substr(b, length);
  });
  for (size_t i = 0; i < k; ++i) {
    keys.push_back(stringValue(kKey, sharedText(kValue, i == 0, all, starts[i], length)));
    values.push_back(integerValue(kValue, i));
  }
  return dictionary(keys, values);
}

// ---- the engine's memory, counted --------------------------------------------------------

class PeakAllocator final : public tarvo::IAllocatorBase {
 public:
  uint64_t m_live = 0;
  uint64_t m_peak = 0;

 protected:
  void* allocate_impl(uint64_t size) override {
    auto* block = static_cast<uint64_t*>(std::malloc(size + 16));
    if (block == nullptr) return nullptr;
    block[0] = size;
    m_live += size;
    m_peak = std::max(m_peak, m_live);
    return block + 2;
  }
  void deallocate_impl(void* p) override {
    uint64_t* block = static_cast<uint64_t*>(p) - 2;
    m_live -= block[0];
    std::free(block);
  }
};

// Read, hash, write back: what a reader of outside bytes does with them (the value-reader
// fuzz target's path). True when the stream was read.
bool readHashWrite(const Bytes& bytes) {
  tarvo::istream_memory<unsigned char> in(bytes.data(), tarvo::int_e<unsigned int>(unsigned(bytes.size())),
                                          tarvo::allocator());
  RTElement value;
  {
    BinaryReaderCore core(in);
    {
      DataReader streamer(core);
      streamer.process(value, kw::get(kw::Top), false);
    }
    if (!fuzz_support::failed()) core.finalize();
  }
  if (fuzz_support::failed()) return false;
  const HashCode hash = getTarvoHash(value, HashCode::Metadata(HashType::BL2B));
  benchmark::DoNotOptimize(hash.data());
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  BinaryWriterCore core(out);
  core.init();
  {
    DataWriter streamer(core);
    streamer.process(value, kw::get(kw::Top), false);
  }
  if (!fuzz_support::failed()) core.flush();
  benchmark::DoNotOptimize(out.size());
  return !fuzz_support::failed();
}

template <Shape shape>
void BM_SharedBuffer(benchmark::State& state) {
  const Bytes bytes = generate(shape, size_t(state.range(0)));
  uint64_t peak = 0;
  bool read = false;
  for (auto _ : state) {
    tarvo::Handle<PeakAllocator> counting(new PeakAllocator());
    tarvo::AllocatorStack::instance().push(tarvo::allocator(counting.get()));
    read = readHashWrite(bytes);
    fuzz_support::resetErrors();
    tarvo::AllocatorStack::instance().pop();
    peak = std::max(peak, counting->m_peak);
  }
  state.SetLabel(read ? "read" : "refused");
  state.counters["input_bytes"] = double(bytes.size());
  state.counters["time_per_byte"] =
      benchmark::Counter(double(bytes.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["peak_per_byte"] = double(peak) / double(bytes.size());
}

#define SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)
BENCHMARK_TEMPLATE(BM_SharedBuffer, kBaseline) SIZES;
BENCHMARK_TEMPLATE(BM_SharedBuffer, kSharedText) SIZES;
BENCHMARK_TEMPLATE(BM_SharedBuffer, kSharedUtf8) SIZES;
BENCHMARK_TEMPLATE(BM_SharedBuffer, kWindows) SIZES;
BENCHMARK_TEMPLATE(BM_SharedBuffer, kShortWindows) SIZES;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
