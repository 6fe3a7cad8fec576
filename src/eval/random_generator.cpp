/*
 * Serves bytes from a 32-byte buffer, moving to a new seed whenever it runs out; reseeding
 * replaces the seed and forces a refill on the next draw.
 */
#include "eval/random_generator.h"

#include <sodium/randombytes.h>
#include <sodium/utils.h>

#include <algorithm>
#include <cstring>

#include "general/hash_calculator.h"

void RandomNumberAndIDGenerator::refill() {
  unsigned char key[32];
  std::memcpy(key, seed, sizeof key);
  unsigned char next[64];
  randombytes_buf_deterministic(next, sizeof next, key);
  std::memcpy(seed, next, 32);
  std::memcpy(block, next + 32, 32);
  std::memcpy(output, block, 32);
  position = 0;
  // A plain memset on arrays about to go out of scope could be optimised away; sodium_memzero is
  // not.
  sodium_memzero(key, sizeof key);
  sodium_memzero(next, sizeof next);
}

void RandomNumberAndIDGenerator::nextBytes(unsigned char* out, size_t n) {
  while (n > 0) {
    if (position >= kBlock) refill();
    // With position 30 and n 40, the passes copy 2, 32 and 6 bytes, leaving position at 6.
    const size_t k = std::min(n, static_cast<size_t>(kBlock - position));
    std::memcpy(out, output + position, k);
    position += static_cast<int32_t>(k);
    out += k;
    n -= k;
  }
}

void RandomNumberAndIDGenerator::reseed(const unsigned char* entropy32) {
  unsigned char key[32];
  std::memcpy(key, seed, sizeof key);
  unsigned char next[64];
  randombytes_buf_deterministic(next, sizeof next, key);
  std::memcpy(block, next + 32, 32);
  SHA256Calculator sha;
  sha.update(block, 32);
  sha.update(entropy32, 32);
  sha.digest(seed);
  // output still holds the earlier block, whose unread bytes would otherwise be handed out without
  // the new entropy.
  startFreshBlock();
  sodium_memzero(key, sizeof key);
  sodium_memzero(next, sizeof next);
}

CarryEntropy::~CarryEntropy() {
  // Wipes but does not free, as the caller owns the memory.
  if (data != nullptr && length > 0) sodium_memzero(data, static_cast<size_t>(length));
}
