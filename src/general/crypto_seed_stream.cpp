/*
 * Hashes label and seed into a key, expands it into the output, then wipes it.
 */
#include "general/crypto_seed_stream.h"

#include <sodium.h>

#include <cstring>

namespace tarvo::seed_stream {

void fill(const char* label, const unsigned char* seed, size_t seedLength, unsigned char* out, size_t length) {
  // Bytes 00 00 05 and 05 both hash as 05; an all-zero seed leaves only the label.
  while (seedLength > 0 && *seed == 0) {
    ++seed;
    --seedLength;
  }
  unsigned char key[randombytes_SEEDBYTES];
  static_assert(randombytes_SEEDBYTES == 32, "the stream is keyed by BLAKE2b-256");
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, sizeof key);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(label), std::strlen(label));
  if (seedLength > 0) crypto_generichash_update(&state, seed, seedLength);
  crypto_generichash_final(&state, key, sizeof key);
  randombytes_buf_deterministic(out, length, key);
  // The key alone reproduces the whole stream, so it must not outlive the call.
  sodium_memzero(&state, sizeof state);
  sodium_memzero(key, sizeof key);
}

}  // namespace tarvo::seed_stream
