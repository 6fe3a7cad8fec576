// _shamir_reconstruct_secret with hostile dictionaries and primes: a BINARY below the
// prime or an error, never a crash, a hang or NIL without an error.
//
// Input: the threshold (1 byte, signed), the prime's length (2 bytes, big-endian) and bytes,
// then entries until the input ends: a kind byte (bit 0: STRING key, bit 1: INTEGER value),
// the key (8 bytes, big-endian two's complement), the value's length (2 bytes) and bytes.
#include <gmp.h>

#include "domains/immutable_dictionary.h"
#include "general/containers/tarvo_bigint.h"
#include "primitive_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_support;
  if (size > 65536) return 0;
  resetErrors();
  InputReader in{data, size};
  uint64_t threshold, primeLength, kind, key, valueLength;
  const uint8_t *primeBytes, *valueBytes;
  if (!in.number(1, threshold) || !in.number(2, primeLength) || !in.take(primeLength, primeBytes)) return 0;
  RTElement shares = Create::NewImmutableDictionary(false);
  while (in.number(1, kind) && in.number(8, key) && in.number(2, valueLength) && in.take(valueLength, valueBytes)) {
    const RTElement k = kind & 1 ? textOf(reinterpret_cast<const uint8_t*>(&key), sizeof key)
                                 : Create::NewInteger(static_cast<long long>(key));
    const RTElement v = kind & 2 ? Create::NewInteger(static_cast<long long>(valueLength)) : binaryOf(valueBytes, valueLength);
    shares = D_ImmutableDictionary::immutableAdd(shares, k, v);
  }
  const RTElement prime = binaryOf(primeBytes, primeLength);
  const RTElement secret =
      callPrimitive(10, 26, {Create::NewInteger(static_cast<long long>(static_cast<int8_t>(threshold))), prime, shares});
  if (!failed()) {
    if (secret.isNil()) __builtin_trap();
    const tarvo::bigint value(secret.getBinary()), modulus(prime.getBinary());
    if (mpz_cmp(value.get(), modulus.get()) >= 0) __builtin_trap();
  }
  resetErrors();
  return 0;
}
