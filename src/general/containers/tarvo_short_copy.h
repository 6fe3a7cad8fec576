#pragma once
// Copies of a few bytes whose number varies from call to call (a key's text, a record's
// short block): GCC compiles a variable-length memcpy to a call or a string move, either of
// which costs more to start than such a copy does.

#include <cstddef>
#include <cstring>

namespace tarvo {

namespace short_copy_detail {

// The n bytes at from, W <= n <= 2W, as the first W and the last W, which may overlap.
template <size_t W>
[[gnu::always_inline]] inline void copyEnds(unsigned char* to, const unsigned char* from, size_t n) {
  unsigned char head[W], tail[W];
  std::memcpy(head, from, W);
  std::memcpy(tail, from + n - W, W);
  std::memcpy(to, head, W);
  std::memcpy(to + n - W, tail, W);
}

}  // namespace short_copy_detail

// n bytes from `from` to `to`, exactly: at most two overlapping stretches of a power-of-two
// width up to 128 bytes, memcpy beyond.
[[gnu::always_inline]] inline void copyShort(void* to, const void* from, size_t n) {
  namespace d = short_copy_detail;
  auto* t = static_cast<unsigned char*>(to);
  const auto* f = static_cast<const unsigned char*>(from);
  if (n >= 16) {
    if (n <= 32) return d::copyEnds<16>(t, f, n);
    if (n <= 64) return d::copyEnds<32>(t, f, n);
    if (n <= 128) return d::copyEnds<64>(t, f, n);
    std::memcpy(t, f, n);
    return;
  }
  if (n >= 8) return d::copyEnds<8>(t, f, n);
  if (n >= 4) return d::copyEnds<4>(t, f, n);
  for (size_t i = 0; i < n; ++i) t[i] = f[i];
}

}  // namespace tarvo
