// Key codes over hostile bytes: buffer records (new, repeated, null, of another row), sizes
// against the input and the declared limit, windows against their buffers. The input is
// either the stream itself or, most of the time, edits to the writer's output of five key
// codes (three windows over one buffer, a null one, another buffer), so the fuzzing gets
// past the header. Nothing may crash, hang or allocate on the word of the input. Every key
// code read is then compared with the others and walked digit by digit (a window accepted
// lies inside its buffer, so the walk is bounded by the bytes read), and written and read
// back to the same digits.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/serialization/s_core.h"
#include "general/serialization/s_core_safebinary.h"
#include "general/tidbit_vector_stream.h"
#include "fuzz_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using SizeT = tarvo::int_e<unsigned int>;
using Writer = Streamer<Config<BinaryWriterCore, Version1, true, FilterNone>>;
using Reader = Streamer<Config<BinaryReaderCore, Version1, true, FilterNone>>;

constexpr size_t kCodes = 5;

using fuzz_support::failed;

Keyword member(uint64_t i) {
  Keyword k = kw::get(kw::Member);
  k.m_indexed = true;
  k.m_index = i;
  return k;
}

template <typename S, typename Codes>
void streamCodes(S& s, Codes& codes) {
  FlagStack::FlagStackGuard scope;
  PushGuard<S> top(s, kw::get(kw::Top), false);
  for (size_t i = 0; i < kCodes; ++i) {
    s.template process<TidbitVector>(codes[i], member(i), false);
    TARVO_BARRIER(44);
  }
}

Bytes writeCodes(const std::vector<TidbitVector>& codes) {
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  {
    BinaryWriterCore core(out);
    core.init();
    {
      Writer s(core);
      streamCodes(s, codes);
    }
    if (!failed()) core.flush();
  }
  Bytes bytes(out.size().v());
  if (!bytes.empty()) out.dump(bytes.data());
  return bytes;
}

bool readCodes(const Bytes& bytes, std::vector<TidbitVector>& codes) {
  tarvo::istream_memory<unsigned char> in(bytes.data(), SizeT(static_cast<unsigned>(bytes.size())),
                                          tarvo::allocator());
  BinaryReaderCore core(in);
  {
    Reader s(core);
    streamCodes(s, codes);
  }
  if (!failed()) core.finalize();
  return !failed();
}

const std::vector<TidbitVector>& originals() {
  static const std::vector<TidbitVector> codes = [] {
    const uint8_t key[] = {0x61, 0x62, 0xB4, 0x0F};
    const uint8_t other[] = {0x7E};
    const TidbitVector whole = TidbitVector(key, sizeof key).getOriginal();
    return std::vector<TidbitVector>{whole, whole.window(3, 6), whole.window(16, 0), TidbitVector(),
                                     TidbitVector(other, sizeof other).getOriginal()};
  }();
  return codes;
}

uint64_t walk(const std::vector<TidbitVector>& codes) {
  uint64_t sum = 0;
  for (const TidbitVector& a : codes) {
    for (uint64_t p = a.start(); p < a.end(); ++p) sum += a.getTidbit(p);
    for (const TidbitVector& b : codes) sum += a.Less(b) + a.Greater(b) + a.Matches(b) + (a == b) + (a < b);
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::resetErrors();
  static const Bytes written = writeCodes(originals());
  const Bytes stream = fuzz_support::streamFrom(data, size, written);
  {
    std::vector<TidbitVector> codes(kCodes);
    if (readCodes(stream, codes)) {
      volatile uint64_t sink = walk(codes);
      (void)sink;
      const Bytes again = writeCodes(codes);
      if (failed()) __builtin_trap();
      std::vector<TidbitVector> back(kCodes);
      if (!readCodes(again, back)) __builtin_trap();
      for (size_t i = 0; i < kCodes; ++i)
        if (!(back[i] == codes[i])) __builtin_trap();
    }
  }
  fuzz_support::resetErrors();
  return 0;
}
