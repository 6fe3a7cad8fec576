#pragma once
// Test support: a packet's deterministic random stream, standing in for the packet. Its
// refill rule is the packet's: when the 32-byte buffer is used up, 64 bytes of ChaCha20
// keystream under the current seed (libsodium's randombytes_buf_deterministic) give the
// next seed (first half) and the next buffer (second half).

#include <sodium/randombytes.h>

#include <algorithm>
#include <cstring>

#include "eval/packet_randomness.h"
#include "general/error_stack.h"

class TestRandomness final : public PacketRandomness {
 public:
  explicit TestRandomness(unsigned char seedByte = 0, bool entropy = true) : m_entropy(entropy) {
    std::memset(m_seed, seedByte, sizeof m_seed);
  }

  void nextBytes(unsigned char* out, size_t n) override {
    while (n > 0) {
      if (m_position == 32) {
        unsigned char both[64];
        randombytes_buf_deterministic(both, sizeof both, m_seed);
        std::memcpy(m_seed, both, 32);
        std::memcpy(m_buffer, both + 32, 32);
        m_position = 0;
      }
      const size_t take = std::min<size_t>(32 - m_position, n);
      std::memcpy(out, m_buffer + m_position, take);
      m_position += take;
      out += take;
      n -= take;
    }
  }

  void useEntropy(unsigned char* out, unsigned long n) override {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(40);
    if (!m_entropy) {
      ErrorStack::instance().signalError<CEvalError>("packet", 258,
                                                     "Requesting secure entropy when none was supplied in this transaction");
      return;
    }
    nextBytes(out, n);
  }

  bool m_entropy;

 private:
  unsigned char m_seed[32];
  unsigned char m_buffer[32] = {};
  size_t m_position = 32;
};
