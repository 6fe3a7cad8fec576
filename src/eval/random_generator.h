#pragma once
// A packet's deterministic generator, from which every random byte and unique identifier
// of an evaluation is drawn, and the entropy carrier handed to packets.
//
// The stream is a chain of 64-byte blocks from libsodium's randombytes_buf_deterministic:
// each block is keyed by `seed`, its first half becomes the next seed, its second half
// (`block`) the 32 bytes handed out. Only seed and block are persistent (byte form and
// hash); output and position live in memory. Re-seeding with entropy, and every copy of a
// packet, start the next draw from a fresh block, so a packet draws the same bytes whether
// it stayed in memory or was stored and read back.

#include <cstddef>
#include <cstdint>

class RandomNumberAndIDGenerator {
 public:
  static constexpr int32_t kBlock = 32;

  // Writes the next n bytes of the stream to out.
  void nextBytes(unsigned char* out, size_t n);
  // Mixes 32 entropy bytes in: a new block is drawn, then seed := SHA-256(block || entropy).
  // The next draw starts a fresh block.
  void reseed(const unsigned char* entropy32);
  // Nothing drawn from the current block is handed out again, nothing left of it either.
  void startFreshBlock() { position = kBlock; }

  unsigned char seed[32] = {};
  unsigned char block[32] = {};
  unsigned char output[32] = {};
  int32_t position = kBlock;  // bytes of output handed out; 32: empty

 private:
  void refill();
};

// Entropy for a packet's construction or a transaction: 256 caller-owned bytes or none.
// The destructor overwrites the bytes (the caller wipes its own copies too).
struct CarryEntropy {
  static constexpr uint64_t kSize = 256;

  CarryEntropy() = default;
  CarryEntropy(unsigned char* bytes, uint64_t count, bool allowGeneratedEntropy = false)
      : data(bytes), length(count), allowGenerated(allowGeneratedEntropy) {}
  ~CarryEntropy();
  CarryEntropy(const CarryEntropy&) = delete;
  CarryEntropy& operator=(const CarryEntropy&) = delete;

  unsigned char* data = nullptr;
  uint64_t length = 0;
  // Without data: let the packet fill its buffer from its own generator outside test mode.
  bool allowGenerated = false;
};
