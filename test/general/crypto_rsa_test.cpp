// RSA key material: golden n and phi from GMP, e and d from an independent script, the key
// properties, the refusals, and the regression of the exponent that gave away p or q.
#include "general/crypto_rsa.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "crypto_rsa_vectors.h"
#include "support/bigint_hex.h"
#include "support/error_state.h"

namespace {

using tarvo::bigint;
using tarvo::RSA;
using tarvo::RSACipherParams;
using tarvo::RSAKey;

struct Generated {
  RSACipherParams params;
  RSAKey key;
};

template <unsigned Bits>
Generated generate(const bigint& seed) {
  Generated g;
  g.params = RSA<Bits>::generate_cipher_params(seed);
  g.key = RSA<Bits>::generate_key(g.params, seed);
  return g;
}

Generated generate(unsigned bits, const bigint& seed) {
  switch (bits) {
    case 512: return generate<512>(seed);
    case 1024: return generate<1024>(seed);
    case 2048: return generate<2048>(seed);
    default: return generate<4096>(seed);
  }
}

RSAKey keyFor(unsigned bits, const RSACipherParams& params, const bigint& seed) {
  switch (bits) {
    case 512: return RSA<512>::generate_key(params, seed);
    case 1024: return RSA<1024>::generate_key(params, seed);
    case 2048: return RSA<2048>::generate_key(params, seed);
    default: return RSA<4096>::generate_key(params, seed);
  }
}

class RsaTest : public ErrorStateTest {};

// Each size and seed: n and phi as rsa_golden.c computes them with GMP, e and d as the
// independent script computes them, and the properties of a key.
TEST_F(RsaTest, GoldenVectorsAndKeyProperties) {
  gmp_randstate_t state;
  gmp_randinit_default(state);
  gmp_randseed_ui(state, 99);
  for (const RsaVector& v : kRsaVectors) {
    SCOPED_TRACE(std::to_string(v.bits) + " bits, seed " + v.seed);
    bigint seed = bigintFromHex(v.seed);
    Generated g = generate(v.bits, seed);
    EXPECT_EQ(bigintHex(g.params.n), v.n);
    EXPECT_EQ(bigintHex(g.params.phi), v.phi);
    EXPECT_EQ(bigintHex(g.key.e), v.e);
    EXPECT_EQ(bigintHex(g.key.d), v.d);
    EXPECT_EQ(bigintHex(g.key.n), v.n);
    EXPECT_EQ(mpz_sizeinbase(g.key.n.get(), 16), v.bits / 4);
    // e d = 1 mod phi, 1 < e < phi, 0 < d < phi.
    bigint product;
    mpz_mul(product.get(), g.key.e.get(), g.key.d.get());
    mpz_mod(product.get(), product.get(), g.params.phi.get());
    EXPECT_EQ(mpz_cmp_ui(product.get(), 1), 0);
    EXPECT_GT(mpz_cmp_ui(g.key.e.get(), 1), 0);
    EXPECT_LT(mpz_cmp(g.key.e.get(), g.params.phi.get()), 0);
    EXPECT_GT(mpz_sgn(g.key.d.get()), 0);
    // m^(e d) = m mod n for random m below n.
    for (int i = 0; i < 3; ++i) {
      bigint m, c, back;
      mpz_urandomm(m.get(), state, g.key.n.get());
      mpz_powm(c.get(), m.get(), g.key.e.get(), g.key.n.get());
      mpz_powm(back.get(), c.get(), g.key.d.get(), g.key.n.get());
      EXPECT_EQ(mpz_cmp(back.get(), m.get()), 0);
    }
    // The key from parameters given as bytes (what "create key by params" does) is the same.
    RSACipherParams given;
    given.n = bigintFromHex(v.n);
    given.phi = bigintFromHex(v.phi);
    RSAKey fromGiven = keyFor(v.bits, given, seed);
    EXPECT_EQ(bigintHex(fromGiven.e), v.e);
    EXPECT_EQ(bigintHex(fromGiven.d), v.d);
  }
  gmp_randclear(state);
  // Different seeds give different moduli.
  EXPECT_STRNE(kRsaVectors[0].n, kRsaVectors[1].n);
  EXPECT_STRNE(kRsaVectors[1].n, kRsaVectors[2].n);
  EXPECT_EQ(logText(), "");
}

TEST_F(RsaTest, RefusesTotientsWithoutAnExponentAndOversizedParameters) {
  const char* kSmallTotient = "EVAL_ERROR: RSA key: the totient must be at least 3\n";
  const char* kTooLong = "EVAL_ERROR: RSA key: the modulus and the totient must fit the key size\n";
  bigint longest;
  mpz_setbit(longest.get(), 511);
  bigint tooLong;
  mpz_setbit(tooLong.get(), 512);
  const struct {
    const char* n;
    bigint phi;
    const char* log;
  } cases[] = {{"0", bigintFromHex("0"), kSmallTotient},       {"ff", bigintFromHex("1"), kSmallTotient},
               {"ff", bigintFromHex("2"), kSmallTotient},      {"ff", bigintFromHex("-9"), kSmallTotient},
               {"ff", tooLong, kTooLong}};
  for (const auto& c : cases) {
    clearErrorState();
    RSACipherParams params;
    params.n = bigintFromHex(c.n);
    params.phi = c.phi;
    {
      FlagStack::FlagStackGuard scope;
      RSAKey key = RSA<512>::generate_key(params, bigintFromHex("2a"));
      EXPECT_EQ(mpz_sgn(key.e.get()), 0);
      EXPECT_EQ(mpz_sgn(key.d.get()), 0);
      EXPECT_EQ(mpz_sgn(key.n.get()), 0);
    }
    EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
    EXPECT_EQ(logText(), c.log);
  }
  clearErrorState();
  {
    RSACipherParams params;
    params.n = tooLong;
    params.phi = bigintFromHex("3");
    RSA<512>::generate_key(params, bigintFromHex("2a"));
    EXPECT_EQ(logText(), kTooLong);
  }
  clearErrorState();
  // The smallest totients that have an exponent: 3 (e = 2) and 4 (e = 3); 512 bits fit.
  for (const auto& [phi, e] : {std::pair{"3", "2"}, std::pair{"4", "3"}}) {
    RSACipherParams params;
    params.n = longest;
    params.phi = bigintFromHex(phi);
    RSAKey key = RSA<512>::generate_key(params, bigintFromHex("2a"));
    EXPECT_EQ(bigintHex(key.e), e);
    EXPECT_EQ(bigintHex(key.d), e);
    EXPECT_EQ(bigintHex(key.n), bigintHex(longest));
  }
  EXPECT_EQ(logText(), "");
}

TEST_F(RsaTest, PendingErrorStopsAtTheBarrier) {
  FlagStack::FlagStackGuard scope;
  ErrorStack::instance().signalError<CEvalError>("here", 1, "earlier");
  RSACipherParams params;
  params.phi = bigintFromHex("ff");
  EXPECT_EQ(mpz_sgn(RSA<512>::generate_key(params, bigintFromHex("1")).e.get()), 0);
  EXPECT_EQ(logText(), "EVAL_ERROR: earlier\n");
}

// Drawn from the generator that made p and q, e = urandomm(phi) repeats the first draw of
// 256 bits, whose next prime is p: for about one seed in seven the next prime above
// e mod 2^256 is p or q. The stream under its own label never does that.
TEST_F(RsaTest, ExponentNeverRevealsAPrime) {
  int oldLeaks = 0;
  for (unsigned long s = 1; s <= 400; ++s) {
    bigint seed;
    mpz_set_ui(seed.get(), s);
    // p and q as the engine makes them, with GMP directly.
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed(state, seed.get());
    bigint p, q, n;
    do {
      mpz_urandomb(p.get(), state, 256);
      mpz_nextprime(p.get(), p.get());
      mpz_urandomb(q.get(), state, 256);
      mpz_nextprime(q.get(), q.get());
      mpz_mul(n.get(), p.get(), q.get());
    } while (mpz_sizeinbase(n.get(), 16) != 128 || mpz_cmp(p.get(), q.get()) == 0);
    gmp_randclear(state);

    Generated g = generate<512>(seed);
    ASSERT_EQ(mpz_cmp(g.params.n.get(), n.get()), 0);
    auto revealsPrime = [&](const bigint& e) {
      bigint low;
      mpz_fdiv_r_2exp(low.get(), e.get(), 256);
      mpz_nextprime(low.get(), low.get());
      return mpz_cmp(low.get(), p.get()) == 0 || mpz_cmp(low.get(), q.get()) == 0;
    };
    EXPECT_FALSE(revealsPrime(g.key.e)) << "seed " << s;

    // The old exponent, from a generator seeded again with the same seed.
    gmp_randinit_default(state);
    gmp_randseed(state, seed.get());
    bigint e, gcd;
    for (;;) {
      mpz_urandomm(e.get(), state, g.params.phi.get());
      mpz_gcd(gcd.get(), e.get(), g.params.phi.get());
      if (mpz_cmp_ui(e.get(), 1) > 0 && mpz_cmp_ui(gcd.get(), 1) == 0) break;
    }
    gmp_randclear(state);
    oldLeaks += revealsPrime(e);
  }
  EXPECT_GT(oldLeaks, 20);  // the fault this guards against is real
  std::printf("the old construction reveals p or q for %d of 400 seeds\n", oldLeaks);
  EXPECT_EQ(logText(), "");
}

}  // namespace
