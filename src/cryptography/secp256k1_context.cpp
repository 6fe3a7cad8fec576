#include "cryptography/secp256k1_context.h"

#include <sodium/randombytes.h>
#include <sodium/utils.h>

namespace secp256k1_library {

namespace {

secp256k1_context* makeContext() {
  secp256k1_context* context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  unsigned char seed[32];
  randombytes_buf(seed, sizeof seed);
  // A refusal leaves the context unblinded, which gives the same results.
  [[maybe_unused]] const int blinded = secp256k1_context_randomize(context, seed);
  sodium_memzero(seed, sizeof seed);
  return context;
}

}  // namespace

const secp256k1_context* context() {
  static secp256k1_context* const shared = makeContext();
  return shared;
}

}  // namespace secp256k1_library
