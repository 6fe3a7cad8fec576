#pragma once
// Shared by the fuzz targets of the Merkle stream forms: a clean error state per input, and
// the input turned into a stream, either taken as it is or as edits to a writer's output.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "general/error_stack.h"

namespace fuzz_support {

inline void resetErrors() {
  ErrorStack::instance().reset();
  LogAccumulator::current().clear();
  FlagStack& flags = FlagStack::instance();
  flags.m_length = 0;
  flags.m_overflow = 0;
  flags.m_errorPending = false;
}

inline bool failed() { return FlagStack::instance().m_errorPending; }

// Fields taken from the front of a fuzz input; false once the input runs out.
struct InputReader {
  const uint8_t* data;
  size_t size;
  bool take(size_t n, const uint8_t*& out) {
    if (n > size) return false;
    out = data;
    data += n;
    size -= n;
    return true;
  }
  // An n-byte big-endian number.
  template <typename T>
  bool number(size_t n, T& out) {
    const uint8_t* p;
    if (!take(n, p)) return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) out = static_cast<T>(out << 8 | p[i]);
    return true;
  }
};

// The first byte chooses: low three bits 0, the rest of the input is the stream itself;
// otherwise the rest is (offset low, offset high, value) edits to `written`, and a final odd
// byte cuts the stream at that fraction of its length. So most inputs get past the header.
inline std::vector<uint8_t> streamFrom(const uint8_t* data, size_t size, const std::vector<uint8_t>& written) {
  if (size == 0) return {};
  if ((data[0] & 7) == 0) return std::vector<uint8_t>(data + 1, data + size);
  std::vector<uint8_t> stream = written;
  size_t i = 1;
  for (; i + 3 <= size; i += 3) {
    const size_t at = (size_t(data[i]) | size_t(data[i + 1]) << 8) % (stream.size() + 1);
    if (at == stream.size())
      stream.push_back(data[i + 2]);
    else
      stream[at] = data[i + 2];
  }
  if (i < size) stream.resize(size_t(data[i]) * stream.size() / 256);
  return stream;
}

}  // namespace fuzz_support
