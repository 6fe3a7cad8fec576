#pragma once
// Test support for the key cryptography: hex in and out of byte strings, and a packet
// stand-in for the random stream.

#include <sodium/crypto_hash_sha256.h>

#include <cstring>
#include <string>

#include "eval/packet_randomness.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/error_stack.h"
#include "general/hex.h"

namespace keytest {

using Bytes = tarvo::basic_string<unsigned char>;
using Text = tarvo::basic_string<char>;

inline Bytes raw(const std::string& s) {
  return Bytes(reinterpret_cast<const unsigned char*>(s.data()), tarvo::int_e<unsigned int>(s.size()),
               tarvo::allocator());
}

inline Bytes unhex(const std::string& hex) {
  std::string out(hex.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return raw(out);
}

inline std::string hex(const unsigned char* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += HexCharacters[p[i] >> 4];
    out += HexCharacters[p[i] & 15];
  }
  return out;
}
inline std::string hex(const Bytes& b) { return hex(b.raw_data(), b.length().v()); }
template <typename Blob>
  requires requires(const Blob& b) { b.bytes(); }
std::string hex(const Blob& b) {
  return hex(b.bytes());
}

inline Text text(const std::string& s) { return Text(s, tarvo::allocator()); }
inline std::string str(const Text& t) { return std::string(t.raw_data() ? t.raw_data() : "", t.length().v()); }

// A packet's random stream for tests: byte i of the stream is byte i mod 32 of
// SHA-256(seed || i / 32 as 4 little-endian bytes). Counts what it hands out; refuses like
// a packet without entropy when told to.
class TestRandomness final : public PacketRandomness {
 public:
  explicit TestRandomness(std::string seed = "tarvo test stream") : m_seed(std::move(seed)) {}

  void nextBytes(unsigned char* out, size_t n) override {
    for (size_t i = 0; i < n; ++i, ++m_position) {
      if (m_position % 32 == 0) refill();
      out[i] = m_block[m_position % 32];
    }
  }
  void useEntropy(unsigned char* out, unsigned long n) override {
    if (!m_hasEntropy) {
      ErrorStack::instance().signalError<CEvalError>("packet", 0,
                                                     "Requesting secure entropy when none was supplied in this transaction");
      return;
    }
    nextBytes(out, n);
  }

  size_t drawn() const { return m_position; }
  void setEntropy(bool has) { m_hasEntropy = has; }

 private:
  void refill() {
    unsigned counter = static_cast<unsigned>(m_position / 32);
    std::string input = m_seed + std::string(reinterpret_cast<const char*>(&counter), 4);
    crypto_hash_sha256(m_block, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  }

  std::string m_seed;
  unsigned char m_block[32] = {};
  size_t m_position = 0;
  bool m_hasEntropy = true;
};

// A stream that hands out fixed bytes, for signatures whose extra data a script chose.
class FixedRandomness final : public PacketRandomness {
 public:
  explicit FixedRandomness(Bytes bytes) : m_bytes(std::move(bytes)) {}
  void nextBytes(unsigned char* out, size_t n) override {
    for (size_t i = 0; i < n; ++i) out[i] = m_position < m_bytes.length().v() ? m_bytes.raw_data()[m_position++] : 0;
  }
  void useEntropy(unsigned char* out, unsigned long n) override { nextBytes(out, n); }

 private:
  Bytes m_bytes;
  size_t m_position = 0;
};

}  // namespace keytest
