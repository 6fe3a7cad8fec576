#pragma once
// eth::FixedLengthBlob<N>: a byte string whose length is fixed by its type. Keys, hashes,
// addresses and signatures travel between the key-cryptography functions in it; the length
// is checked once, when the blob is made, so a function taking a blob may rely on it.
//
// Copies share the string's buffer. Binary buffers are wiped when their last holder lets go.

#include <cstddef>

#include "general/containers/tarvo_string_impl.h"
#include "general/error_stack.h"

namespace eth {

namespace __blob {
// "FixedLengthBlob length validation failed. Expected length: N, actual: M" (assertion).
[[gnu::cold, gnu::noinline]] void reportLength(unsigned expected, unsigned actual);
}  // namespace __blob

template <unsigned N>
class FixedLengthBlob {
 public:
  using Bytes = tarvo::basic_string<unsigned char>;

  // N zero bytes; the failure value s_inst() is one.
  FixedLengthBlob() : m_data(tarvo::int_e<unsigned int>(N), 0, tarvo::allocator()) {}
  // Shares (or takes over) the bytes, then checks their length: a length other than N is
  // the assertion above and the blob holds the wrong bytes; callers test the error flag.
  // While an error is pending nothing is checked (the barrier note only).
  FixedLengthBlob(const Bytes& bytes) : m_data(bytes) { validateLength(); }  // NOLINT: implicit by design
  FixedLengthBlob(Bytes&& bytes) : m_data(std::move(bytes)) { validateLength(); }
  FixedLengthBlob(const FixedLengthBlob&) = default;
  FixedLengthBlob(FixedLengthBlob&&) noexcept = default;
  FixedLengthBlob& operator=(const FixedLengthBlob&) = default;
  FixedLengthBlob& operator=(FixedLengthBlob&&) noexcept = default;

  // The process-wide all-zero blob, the failure value of the functions returning this size.
  static const FixedLengthBlob& s_inst() {
    static const FixedLengthBlob zero;
    return zero;
  }

  const Bytes& bytes() const { return m_data; }
  const unsigned char* data() const { return m_data.raw_data(); }
  static constexpr unsigned size() { return N; }
  bool operator==(const FixedLengthBlob& other) const { return m_data.compare(other.m_data) == 0; }

  void validateLength() const {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(50);
    const unsigned actual = static_cast<unsigned>(m_data.length().v());
    if (actual != N) [[unlikely]]
      __blob::reportLength(N, actual);
  }

  Bytes m_data;
};

}  // namespace eth
