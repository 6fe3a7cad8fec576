#include "general/crypto_rsa.h"

#include <gmp.h>

#include "general/containers/tarvo_secure_buffer.h"
#include "general/crypto_seed_stream.h"
#include "general/error_stack.h"
#include "general/run_budget.h"

namespace tarvo {

namespace {

constexpr const char* kLabel = "rsa-exponent-v1";

// GMP's default generator seeded with seed, released (its state zeroed by the bigint
// memory functions) when the scope ends.
class SeededGenerator {
 public:
  explicit SeededGenerator(const bigint& seed) {
    gmp_randinit_default(m_state);
    gmp_randseed(m_state, seed.get());
  }
  ~SeededGenerator() { gmp_randclear(m_state); }
  SeededGenerator(const SeededGenerator&) = delete;
  SeededGenerator& operator=(const SeededGenerator&) = delete;
  gmp_randstate_t& get() { return m_state; }

 private:
  gmp_randstate_t m_state;
};

[[gnu::cold, gnu::noinline]] void refuse(const char* text) {
  ErrorStack::instance().signalError<CEvalError>("crypto_rsa", 0, text);
}

// Candidates are read from the stream in batches; a longer read repeats the shorter one
// as its prefix, so a batch that runs out is read again twice as long and resumed.
constexpr size_t kFirstBatch = 16;

// Refuses (evaluation errors) a totient below 3 and a modulus or totient longer than bits.
bool paramsRefused(const RSACipherParams& params, unsigned int bits) {
  mpz_srcptr phi = params.phi.get();
  if (mpz_cmp_ui(phi, 3) < 0) [[unlikely]] {
    refuse("RSA key: the totient must be at least 3");
    return true;
  }
  if (mpz_sizeinbase(phi, 2) > bits || mpz_sizeinbase(params.n.get(), 2) > bits) [[unlikely]] {
    refuse("RSA key: the modulus and the totient must fit the key size");
    return true;
  }
  return false;
}

}  // namespace

template <unsigned int Bits>
RSACipherParams RSA<Bits>::generate_cipher_params(const bigint& seed) {
  SeededGenerator generator(seed);
  RSACipherParams params;
  bigint p, q;
  for (;;) {
    mpz_urandomb(p.get(), generator.get(), kPrimeBits);
    mpz_nextprime(p.get(), p.get());
    mpz_urandomb(q.get(), generator.get(), kPrimeBits);
    mpz_nextprime(q.get(), q.get());
    mpz_mul(params.n.get(), p.get(), q.get());
    // p = q would make n a square, which its square root factors.
    if (mpz_sizeinbase(params.n.get(), 16) == kModulusHexDigits && mpz_cmp(p.get(), q.get()) != 0) break;
  }
  mpz_sub_ui(p.get(), p.get(), 1);
  mpz_sub_ui(q.get(), q.get(), 1);
  mpz_mul(params.phi.get(), p.get(), q.get());
  return params;
}


template <unsigned int Bits>
RSAKey RSA<Bits>::generate_key(const RSACipherParams& params, const bigint& seed) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(65, RSAKey());
  if (paramsRefused(params, Bits)) return RSAKey();
  secure_buffer seedBytes(static_cast<uint32_t>(seed.byteLength()));
  TARVO_BARRIER(76, RSAKey());
  seed.toBinary(seedBytes.data(), seedBytes.size());
  return generate_key(params, seedBytes.data(), seedBytes.size());
}

template <unsigned int Bits>
RSAKey RSA<Bits>::generate_key(const RSACipherParams& params, const unsigned char* seed, size_t seedLength) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(65, RSAKey());
  // The stream is keyed by the seed's shortest form, as the number's bytes give it.
  while (seedLength != 0 && *seed == 0) {
    ++seed;
    --seedLength;
  }
  if (paramsRefused(params, Bits)) return RSAKey();
  mpz_srcptr phi = params.phi.get();

  RSAKey key;
  key.n = params.n;
  const size_t width = (mpz_sizeinbase(phi, 2) + 7) / 8 + 16;
  // Each candidate costs a reduction, a gcd and an inversion, quadratic in phi's limbs
  // (measured, release build: about 100 us at 4096 bits): about one step per 0.4 us.
  const uint64_t limbs = mpz_size(phi);
  const uint64_t candidateSteps = (4 + limbs * limbs) / 32 + 1;
  size_t used = 0;
  secure_buffer stream;
  bigint gcd;
  for (size_t batch = kFirstBatch;; batch *= 2) {
    // About one candidate in fourteen or better is coprime to any totient of 4096 bits;
    // running past 2^32 bytes of candidates does not happen.
    if (batch * width > UINT32_MAX) [[unlikely]] {
      refuse("RSA key: no public exponent found");
      return RSAKey();
    }
    if (!run_budget::chargeBytes(uint64_t{seedLength} + batch * width)) return RSAKey();
    stream = secure_buffer(static_cast<uint32_t>(batch * width));
    TARVO_BARRIER(93, RSAKey());
    seed_stream::fill(kLabel, seed, seedLength, stream.data(), stream.size());
    for (; used < batch; ++used) {
      if (!run_budget::chargeSteps(candidateSteps)) return RSAKey();
      mpz_import(key.e.get(), width, 1, 1, 1, 0, stream.data() + used * width);
      mpz_mod(key.e.get(), key.e.get(), phi);
      if (mpz_cmp_ui(key.e.get(), 1) <= 0) continue;
      mpz_gcd(gcd.get(), key.e.get(), phi);
      if (mpz_cmp_ui(gcd.get(), 1) != 0) continue;
      if (mpz_invert(key.d.get(), key.e.get(), phi) == 0 || mpz_sgn(key.d.get()) == 0) continue;
      return key;
    }
  }
}

template class RSA<512>;
template class RSA<1024>;
template class RSA<2048>;
template class RSA<4096>;

}  // namespace tarvo
