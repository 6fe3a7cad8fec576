/*
 * Generates ECDSA nonce candidates from two chained HMAC-SHA256 values, K and V. The constructor
 * cuts the hash to the bit length of the order, reduces it and mixes it with the key and the extra
 * data into K and V. Each next() call then draws blocks of V, trims them to the order's bit length
 * and returns the first value in range, stepping K and V after a rejected one. A failed seeding is
 * remembered in m_ok, so later calls return false.
 */
#include "general/rfc6979.h"

#include <sodium/utils.h>

#include <cstring>

#include "cryptography/wolfssl_wrapper.h"
#include "general/error_stack.h"

namespace eth {

namespace {

using Span = std::span<const unsigned char>;

// a - b over n big-endian bytes, in place. REQUIRES: a >= b.
void subtractInPlace(unsigned char* a, const unsigned char* b, size_t n) {
  int borrow = 0;
  for (size_t i = n; i-- > 0;) {
    int d = int(a[i]) - int(b[i]) - borrow;
    borrow = d < 0;
    a[i] = static_cast<unsigned char>(d & 0xFF);
  }
}

bool isZero(const unsigned char* a, size_t n) {
  unsigned char any = 0;
  for (size_t i = 0; i < n; ++i) any |= a[i];
  return any == 0;
}

}  // namespace

Rfc6979Nonce::Rfc6979Nonce(Span order, Span key, Span hash, Span extra) : m_orderBytes(order.size()) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(36);
  std::memcpy(m_order, order.data(), m_orderBytes);
  // __builtin_clz counts in 32 bits, hence the 24; it is undefined for 0, so the first byte must
  // be non-zero. A first byte of 0x01 gives 31 - 24 = 7 unused bits.
  m_orderBits = static_cast<unsigned>(8 * m_orderBytes) - static_cast<unsigned>(__builtin_clz(m_order[0]) - 24);

  // bits2octets(h1): bits2int, then one subtraction of q (the value is below 2^qlen < 2q).
  unsigned char h[kMaxOrderBytes];
  bits2int(hash.data(), hash.size(), h);
  if (std::memcmp(h, m_order, m_orderBytes) >= 0) subtractInPlace(h, m_order, m_orderBytes);

  std::memset(m_V, 0x01, sizeof m_V);
  std::memset(m_K, 0x00, sizeof m_K);
  const unsigned char zero = 0x00, one = 0x01;
  const Span tail[] = {key, Span(h, m_orderBytes), extra};
  // V is refreshed under the K just written, so the two HMACs cannot be swapped.
  auto seed = [&](const unsigned char& separator) {
    return wolfssl_wrapper::hmac(WC_SHA256, Span(m_K), {Span(m_V), Span(&separator, 1), tail[0], tail[1], tail[2]},
                                 m_K) &&
           hmacK(Span(m_V), {}, m_V);
  };
  m_ok = seed(zero) && seed(one);
  sodium_memzero(h, sizeof h);
}

Rfc6979Nonce::~Rfc6979Nonce() {
  sodium_memzero(m_K, sizeof m_K);
  sodium_memzero(m_V, sizeof m_V);
}

bool Rfc6979Nonce::hmacK(Span a, Span b, unsigned char* out) {
  return wolfssl_wrapper::hmac(WC_SHA256, Span(m_K), {a, b}, out ? out : m_V);
}

bool Rfc6979Nonce::step() {
  const unsigned char zero = 0x00;
  return hmacK(Span(m_V), Span(&zero, 1), m_K) && hmacK(Span(m_V), {}, m_V);
}

// The leftmost qlen bits of the input as an integer of m_orderBytes bytes.
void Rfc6979Nonce::bits2int(const unsigned char* bits, size_t length, unsigned char* out) const {
  std::memset(out, 0, m_orderBytes);
  // A short input is right-aligned behind zeros, keeping its numeric value.
  if (8 * length <= m_orderBits) {
    std::memcpy(out + (m_orderBytes - length), bits, length);
    return;
  }
  // Take the first m_orderBytes bytes, then drop the bits beyond qlen.
  std::memcpy(out, bits, m_orderBytes);
  const unsigned shift = static_cast<unsigned>(8 * m_orderBytes) - m_orderBits;
  if (shift == 0) return;
  // Runs from the last byte so that out[i - 1] is still unshifted: with shift 4, AB CD becomes 0A
  // BC.
  for (size_t i = m_orderBytes; i-- > 0;) {
    unsigned high = i > 0 ? out[i - 1] : 0;
    out[i] = static_cast<unsigned char>((out[i] >> shift) | (high << (8 - shift)));
  }
}

bool Rfc6979Nonce::next(unsigned char* k) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(91, false);
  if (!m_ok) return false;
  // The first call uses the seeded state as it is; later ones step first, so a candidate is not
  // simply drawn again.
  if (m_started && !step()) return false;
  m_started = true;
  unsigned char T[kMaxOrderBytes + 32];
  for (;;) {
    size_t t = 0;
    while (8 * t < m_orderBits) {
      if (!hmacK(Span(m_V), {}, m_V)) return false;
      std::memcpy(T + t, m_V, 32);
      t += 32;
    }
    bits2int(T, t, k);
    sodium_memzero(T, sizeof T);
    if (!isZero(k, m_orderBytes) && std::memcmp(k, m_order, m_orderBytes) < 0) return true;
    if (!step()) return false;
  }
}

}  // namespace eth
