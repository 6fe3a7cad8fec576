#pragma once
// Deterministic ECDSA nonces with HMAC-SHA256 (RFC 6979, section 3.2), hedged with extra
// data k' (section 3.6), over any group order q of up to 64 bytes.
//
// The signer asks for candidates one after another: the first is the RFC's first k; each
// later call is the RFC's step for a k the signer could not use. Every candidate lies in
// 1 to q-1. K and V are wiped when the generator goes.

#include <cstddef>
#include <span>

namespace eth {

class Rfc6979Nonce {
 public:
  static constexpr size_t kMaxOrderBytes = 64;

  // order: q, big-endian, first byte non-zero. key: the private key x as exactly
  // order.size() bytes. hash: h1, any length. extra: k', any length (empty: plain RFC 6979).
  // REQUIRES: 1 <= order.size() <= kMaxOrderBytes.
  Rfc6979Nonce(std::span<const unsigned char> order, std::span<const unsigned char> key,
               std::span<const unsigned char> hash, std::span<const unsigned char> extra);
  Rfc6979Nonce(const Rfc6979Nonce&) = delete;
  Rfc6979Nonce& operator=(const Rfc6979Nonce&) = delete;
  ~Rfc6979Nonce();

  // Writes the next candidate k as order.size() big-endian bytes. False after an HMAC
  // failure (error pending) or when the constructor failed.
  bool next(unsigned char* k);

 private:
  bool hmacK(std::span<const unsigned char> a, std::span<const unsigned char> b = {}, unsigned char* out = nullptr);
  bool step();  // K = HMAC_K(V || 0x00), V = HMAC_K(V)
  void bits2int(const unsigned char* bits, size_t length, unsigned char* out) const;

  unsigned char m_order[kMaxOrderBytes];
  size_t m_orderBytes;
  unsigned m_orderBits;
  unsigned char m_K[32];
  unsigned char m_V[32];
  bool m_ok = false;
  bool m_started = false;
};

}  // namespace eth
