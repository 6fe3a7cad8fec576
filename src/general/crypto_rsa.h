#pragma once
// RSA key material of four fixed sizes, made deterministically from a seed.
//
// The modulus n = p q of two primes, each the next prime above a random number of bits/2
// bits from GMP's default generator seeded with the seed; attempts repeat until n has
// exactly bits/4 hexadecimal digits and p differs from q. The public exponent e is random
// below phi = (p-1)(q-1) and coprime to it, drawn from the seed's deterministic stream under
// the label "rsa-exponent-v1" (see crypto_seed_stream.h), never from the generator that
// made p and q; d is its inverse modulo phi. Nothing here pads, encrypts or decrypts.
//
// The exact n and phi follow GMP's default generator, mpz_urandomb and mpz_nextprime (the
// tests pin them for GMP 6.2.1). 512 and 1024 bits are too short to protect anything today;
// the sizes stay because programs name them. 512-bit keys are unsafe: they are factored with
// public tools. The RSA built-ins over these keys are unpadded RSA (m^e mod n), which is
// unsafe: deterministic, malleable and open to small-message attacks.

#include "general/containers/tarvo_bigint.h"

namespace tarvo {

struct RSACipherParams {
  bigint n;
  bigint phi;
};

struct RSAKey {
  bigint e;
  bigint d;
  bigint n;
};

template <unsigned int Bits>
class RSA {
 public:
  static_assert(Bits == 512 || Bits == 1024 || Bits == 2048 || Bits == 4096, "the four key sizes");
  static constexpr unsigned int kPrimeBits = Bits / 2;
  static constexpr unsigned int kModulusHexDigits = Bits / 4;

  // n and phi of the seed's two primes. Reports nothing.
  static RSACipherParams generate_cipher_params(const bigint& seed);

  // e, d and n for params and seed. Refuses (evaluation errors) phi below 3, for which no
  // exponent exists, and n or phi longer than Bits bits; inside a run, each batch of the
  // seed's stream and each candidate exponent is paid for before it is made ("Evaluation
  // step limit exceeded"). Failure value: all three zero.
  static RSAKey generate_key(const RSACipherParams& params, const bigint& seed);
  // The same for the seed given as its seedLength big-endian bytes (leading zero bytes have
  // no effect), read where they lie: no copy of the seed is made.
  static RSAKey generate_key(const RSACipherParams& params, const unsigned char* seed, size_t seedLength);
};

extern template class RSA<512>;
extern template class RSA<1024>;
extern template class RSA<2048>;
extern template class RSA<4096>;

}  // namespace tarvo
