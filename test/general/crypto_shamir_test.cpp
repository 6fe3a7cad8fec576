// Shamir secret sharing: size classes and their primes, shares against an independent
// script, reconstruction from every subset, and each refusal as an error, never a crash.
#include "general/crypto_shamir.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/bigint_hex.h"
#include "support/error_state.h"

namespace {

using tarvo::bigint;
using tarvo::int_e;
using tarvo::ShamirParams;
using tarvo::ShamirShare;
using tarvo::ShamirShares;
using Bytes = tarvo::basic_string<unsigned char>;

bigint powerOfTwo(unsigned long bits) {
  bigint value;
  mpz_setbit(value.get(), bits);
  return value;
}
// mpz_sgn is a macro that evaluates its argument twice.
int sign(const bigint& value) { return mpz_sgn(value.get()); }
Bytes bytes(const std::string& s) { return Bytes(s, tarvo::allocator()); }
int_e<unsigned int> u(unsigned value) { return int_e<unsigned int>(value); }

ShamirShares sharesOf(const std::vector<std::pair<int, bigint>>& points) {
  ShamirShares list{};
  for (const auto& [x, y] : points) list.push_back(ShamirShare(int_e<int>(x), y));
  return list;
}
ShamirParams paramsOf(const bigint& prime, unsigned threshold) {
  ShamirParams params;
  params.prime = prime;
  params.threshold = threshold;
  return params;
}

class ShamirTest : public ErrorStateTest {};

// The prime of each size class: 2^size + c.
const std::pair<unsigned long, unsigned long> kFieldPrimes[] = {{128, 51},   {256, 297},  {512, 75},
                                                                {1024, 643}, {2048, 981}, {4096, 1761}};

bigint fieldPrime(unsigned long size) {
  for (const auto& [bits, c] : kFieldPrimes)
    if (bits == size) {
      bigint prime = powerOfTwo(bits);
      mpz_add_ui(prime.get(), prime.get(), c);
      return prime;
    }
  return bigint();
}

TEST_F(ShamirTest, SizeClasses) {
  const struct {
    bigint secret;
    unsigned long size;
  } cases[] = {{bigint(), 128},         {bigintFromHex("1"), 128},       {bigintFromHex(std::string(32, 'f').c_str()), 128},
               {powerOfTwo(128), 256},  {powerOfTwo(255), 256},    {powerOfTwo(256), 512},
               {powerOfTwo(511), 512},  {powerOfTwo(1000), 1024},  {powerOfTwo(2047), 2048},
               {powerOfTwo(2048), 4096}, {powerOfTwo(4095), 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ShamirParams params = tarvo::shamir_initialize(c.secret, u(2), u(3), Bytes());
    EXPECT_EQ(bigintHex(params.prime), bigintHex(fieldPrime(c.size)));
    EXPECT_GT(mpz_cmp(params.prime.get(), c.secret.get()), 0);
    EXPECT_EQ(params.threshold, 2u);
    EXPECT_EQ(params.shares, 3u);
  }
  EXPECT_EQ(logText(), "");
}

// Each embedded prime is GMP's next prime above 2^size (about 3 s for 4096 bits).
TEST_F(ShamirTest, EachFieldPrimeIsTheNextPrimeAboveItsPowerOfTwo) {
  for (const auto& [bits, c] : kFieldPrimes) {
    SCOPED_TRACE(bits);
    ShamirParams params = tarvo::shamir_initialize(powerOfTwo(bits - 1), u(2), u(2), Bytes());
    bigint next = powerOfTwo(bits);
    mpz_nextprime(next.get(), next.get());
    EXPECT_EQ(mpz_cmp(params.prime.get(), next.get()), 0) << bigintHex(params.prime);
  }
  EXPECT_EQ(logText(), "");
}

// Shares of the three cases of test/tools/crypto_reference.py (BLAKE2b and ChaCha20 from
// Python's hashlib and python3-cryptography, polynomials evaluated with plain powers).
TEST_F(ShamirTest, SharesEqualTheIndependentScript) {
  struct Case {
    const char* secret;
    unsigned threshold;
    std::string seed;
    const char* prime;
    std::vector<const char*> ys;
  };
  const Case cases[] = {
      {"123456789abcdef", 3, std::string("\0\0seed-1", 8), "100000000000000000000000000000033",
       {"cda2b06ce073e2950e248954758b0c5f", "31ba7d2615ddda3fe2a5ad13a88193db", "2c47662ba03de7007ea6b0a5228f64c9",
        "bd496b7d7f9408d6e2279408e3b47f29", "e4c08d1bb3e03fc30d28573eebf0e2c8"}},
      {"ffffffffffffffffffffffffffffffffffffffffffffffcfc7", 2, "",
       "10000000000000000000000000000000000000000000000000000000000000129",
       {"f24f3d252d8b7b6db3c653b928c93530c7281ef1bc9f3e10d83e562851975f66",
        "e49e7a4a5b16f5db678ca77251926a618e503de3793e7c21b07cac50a32eeddc",
        "d6edb76f88a270491b52fb2b7a5b9f9255785cd535ddba3288bb0278f4c67c52"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secret);
    auto [params, list] = tarvo::shamir_generate_shares(bigintFromHex(c.secret), u(c.threshold),
                                                        u(static_cast<unsigned>(c.ys.size())), bytes(c.seed));
    EXPECT_EQ(bigintHex(params.prime), c.prime);
    ASSERT_EQ(list.size().v(), c.ys.size());
    for (unsigned i = 0; i < c.ys.size(); ++i) {
      EXPECT_EQ(list.at(u(i)).first.v(), static_cast<int>(i + 1));
      EXPECT_EQ(bigintHex(list.at(u(i)).second), c.ys[i]);
    }
  }
  // A 600-bit secret (1024-bit field), threshold 4.
  std::string secretBytes;
  for (int i = 1; i <= 75; ++i) secretBytes.push_back(static_cast<char>(i));
  bigint secret(reinterpret_cast<const unsigned char*>(secretBytes.data()), secretBytes.size());
  auto [params, list] = tarvo::shamir_generate_shares(secret, u(4), u(4), bytes("\x07"));
  const char* ys[] = {
      "3ff052d4132ac914c91ff818e432fdf26598f498d25568f8b9006f05a3b1af9d84780afca0693068aadd11ddf3df43c2"
      "4ac11cc2bea4c3ba1b3546779db239d0a40e69105f129e49e5621b5f69628f27434d32f11e5461d56e3bd147d643f23a"
      "458d625752faa4a46cc7736d1fe1e47c8546f0cea71c816bab65ba33eb248ee7",
      "1158301b2f45560f22b0b96e97e4bcac1cb69c2c6e99cf9e92d67b75be8f3574cc96e6c705df0334724bee14ff800d90"
      "c47e540c905afa16b1960d5a2628b3b2c2b7ec55f92f40cb377ffac4fe10a378df05d97e6c3e32848e1cee9a14d96e7d"
      "72909aee6b97bf686514e3a94f6b7e068d0f64d70e436b3fad0dffa4525b6542",
      "22fbf9a6bfb65e493b667bfd68f309f78e1de540e508b2da298ac947e7d8742dc1c98225dae0a817d034ceed335c5320"
      "a3a7a5f4a6e647a7ee105219843284eff53ecdd7ee9ff390b98d87cb160b22e879d3999b14cccdebd7c869e164802309"
      "f5b0eccb295b44f22749bae587134a5d9a7f87d1ce14ce5a117db0ee5776fa1c",
      "23a011482fe4991d41f577c1a53bb39f2293be5c45dd91941925fc73b6cd4e704d7ccbdfc9ed4ec73e7feeae9fee0a27"
      "1ead129234094efcf78d0c209a95bac6c8d8438e4f9db0941aa995f4f139d94e9e42fb1b22ee6dc69f3e2ee145ce93f5"
      "11686cc43b97f7b4bd922d1b87168d05f48047383eef7955a0f46867d40077b2",
  };
  ASSERT_EQ(list.size().v(), 4u);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(bigintHex(list.at(u(i)).second), ys[i]) << i;
  EXPECT_EQ(logText(), "");
}

// Random secrets of every size class, thresholds and counts: every threshold-sized subset
// in a shuffled order, and all shares, give the secret back.
TEST_F(ShamirTest, EverySubsetReconstructs) {
  std::mt19937_64 random(20261214);
  gmp_randstate_t state;
  gmp_randinit_default(state);
  gmp_randseed_ui(state, 7);
  const unsigned long secretBits[] = {1, 64, 128, 200, 256, 511, 1024, 2000, 4096};
  for (unsigned long bits : secretBits) {
    bigint secret;
    mpz_urandomb(secret.get(), state, bits);
    const unsigned count = 2 + random() % 6;
    const unsigned threshold = 2 + random() % (count - 1);
    SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(threshold) + " of " + std::to_string(count));
    std::string seed(random() % 40, '\0');
    for (char& c : seed) c = static_cast<char>(random());
    auto [params, list] = tarvo::shamir_generate_shares(secret, u(threshold), u(count), bytes(seed));
    ASSERT_EQ(list.size().v(), count);
    EXPECT_EQ(mpz_cmp(tarvo::shamir_reconstruct_secret(list, params).get(), secret.get()), 0);
    for (unsigned mask = 0; mask < (1u << count); ++mask) {
      if (static_cast<unsigned>(__builtin_popcount(mask)) != threshold) continue;
      std::vector<unsigned> chosen;
      for (unsigned i = 0; i < count; ++i)
        if (mask & (1u << i)) chosen.push_back(i);
      std::shuffle(chosen.begin(), chosen.end(), random);
      ShamirShares subset{};
      for (unsigned i : chosen) subset.push_back(ShamirShare(list.at(u(i))));
      bigint back = tarvo::shamir_reconstruct_secret(subset, paramsOf(params.prime, threshold));
      EXPECT_EQ(mpz_cmp(back.get(), secret.get()), 0) << "subset " << mask;
    }
  }
  gmp_randclear(state);
  EXPECT_EQ(logText(), "");
}

TEST_F(ShamirTest, SameInputsSameSharesAndTheSeedCounts) {
  bigint secret = bigintFromHex("5ec2e7");
  auto [params, list] = tarvo::shamir_generate_shares(secret, u(3), u(4), bytes("seed"));
  auto [params2, list2] = tarvo::shamir_generate_shares(secret, u(3), u(4), bytes("seed"));
  auto [params3, list3] = tarvo::shamir_generate_shares(secret, u(3), u(4), bytes("seee"));
  // The seed is a number: leading zero bytes change nothing.
  auto [params4, list4] = tarvo::shamir_generate_shares(secret, u(3), u(4), bytes(std::string("\0seed", 5)));
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(bigintHex(list.at(u(i)).second), bigintHex(list2.at(u(i)).second));
    EXPECT_NE(bigintHex(list.at(u(i)).second), bigintHex(list3.at(u(i)).second));
    EXPECT_EQ(bigintHex(list.at(u(i)).second), bigintHex(list4.at(u(i)).second));
  }
  EXPECT_EQ(logText(), "");
}

// With y values swapped, shares 1 and 2 of a threshold-2 sharing interpolate to
// 2 y2 - y1 modulo the prime, without an error.
TEST_F(ShamirTest, SwappedValuesGiveAnotherNumber) {
  auto [params, list] = tarvo::shamir_generate_shares(bigintFromHex("abcdef"), u(2), u(2), bytes("s"));
  const bigint& y1 = list.at(u(0)).second;
  const bigint& y2 = list.at(u(1)).second;
  bigint expected;
  mpz_mul_ui(expected.get(), y2.get(), 2);
  mpz_sub(expected.get(), expected.get(), y1.get());
  mpz_mod(expected.get(), expected.get(), params.prime.get());
  bigint got = tarvo::shamir_reconstruct_secret(sharesOf({{1, y2}, {2, y1}}), params);
  EXPECT_EQ(bigintHex(got), bigintHex(expected));
  EXPECT_NE(bigintHex(got), "abcdef");
  EXPECT_EQ(logText(), "");
}

// Each refusal: its failure value, its error kind and log line, and nothing else.
TEST_F(ShamirTest, Refusals) {
  const char* kTooManyShares = "EVAL_ERROR: Shamir secret sharing: at most 255 shares\n";
  const char* kBadPrime = "EVAL_ERROR: Shamir secret sharing: the prime must be at least 2 and at most 4097 bits long\n";
  const char* kNoInverse =
      "EVAL_ERROR: Shamir secret sharing: the x values of the shares have no inverse modulo the prime\n";
  auto expectRefused = [](const std::string& log, CError::Kind kind) {
    EXPECT_TRUE(ErrorStack::instance().hasError(kind));
    EXPECT_EQ(logText(), log);
    clearErrorState();
  };
  // Each refusal of the parameters, from shamir_initialize and from the combined call.
  auto initializeFails = [&](const bigint& secret, unsigned threshold, unsigned count, const char* log,
                             CError::Kind kind) {
    {
      FlagStack::FlagStackGuard scope;
      ShamirParams params = tarvo::shamir_initialize(secret, u(threshold), u(count), Bytes());
      EXPECT_EQ(sign(params.prime), 0);
      EXPECT_EQ(params.threshold, 0u);
      EXPECT_EQ(params.shares, 0u);
    }
    expectRefused(log, kind);
    {
      FlagStack::FlagStackGuard scope;
      auto [params, list] = tarvo::shamir_generate_shares(secret, u(threshold), u(count), Bytes());
      EXPECT_EQ(sign(params.prime), 0);
      EXPECT_EQ(list.size().v(), 0u);
    }
    // The combined call stops at its barrier, which notes an assertion error.
    EXPECT_TRUE(logText().starts_with(log)) << logText();
    clearErrorState();
  };
  const char* kThreshold = "crypto_shamir:52: ASSERT_FAILED: The minimum recovery threshold is 2\n";
  const char* kSecret =
      "EVAL_ERROR: Shamir secret sharing: the secret must be a non-negative integer of at most 4096 bits\n";
  initializeFails(bigintFromHex("1"), 1, 5, kThreshold, CError::AssertFailed);
  initializeFails(bigintFromHex("1"), 0, 0, kThreshold, CError::AssertFailed);
  initializeFails(bigintFromHex("1"), 3, 2,
                  "crypto_shamir:57: ASSERT_FAILED: The number of shares must be greater than or equal to the "
                  "recovery threshold\n",
                  CError::AssertFailed);
  initializeFails(bigintFromHex("1"), 2, 256, kTooManyShares, CError::EvalError);
  initializeFails(powerOfTwo(4096), 2, 3, kSecret, CError::EvalError);
  initializeFails(bigintFromHex("-5"), 2, 3, kSecret, CError::EvalError);

  // Threshold 2 of 2 and 255 shares are fine.
  EXPECT_EQ(tarvo::shamir_generate_shares(bigintFromHex("1"), u(2), u(2), Bytes()).second.size().v(), 2u);
  EXPECT_EQ(tarvo::shamir_generate_shares(bigintFromHex("1"), u(2), u(255), Bytes()).second.size().v(), 255u);
  EXPECT_EQ(logText(), "");

  // Parameters made by hand: a bad prime, or a secret that does not fit below it.
  for (const char* prime : {"0", "1", "-7"}) {
    ShamirParams params = paramsOf(bigintFromHex(prime), 2);
    params.shares = 3;
    EXPECT_EQ(tarvo::shamir_generate_shares(bigintFromHex("1"), params, Bytes()).size().v(), 0u);
    expectRefused(kBadPrime, CError::EvalError);
  }
  {
    ShamirParams params = paramsOf(bigintFromHex("65"), 2);  // 101
    params.shares = 3;
    EXPECT_EQ(tarvo::shamir_generate_shares(bigintFromHex("65"), params, Bytes()).size().v(), 0u);
    expectRefused("EVAL_ERROR: Shamir secret sharing: the secret must be below the prime\n", CError::EvalError);
  }

  // Reconstruction.
  ShamirShares two = sharesOf({{1, bigintFromHex("10")}, {2, bigintFromHex("20")}});
  {
    FlagStack::FlagStackGuard scope;
    EXPECT_EQ(sign(tarvo::shamir_reconstruct_secret(two, paramsOf(bigintFromHex("65"), 3))), 0);
  }
  expectRefused("crypto_shamir:167: ASSERT_FAILED: Not enough shares to reconstruct secret\n", CError::AssertFailed);
  bigint longPrime = powerOfTwo(4097);
  mpz_nextprime(longPrime.get(), longPrime.get());
  for (const bigint& prime : {bigintFromHex("0"), bigintFromHex("1"), longPrime}) {
    EXPECT_EQ(sign(tarvo::shamir_reconstruct_secret(two, paramsOf(prime, 2))), 0);
    expectRefused(kBadPrime, CError::EvalError);
  }
  // 4097 bits are allowed: the largest field's prime.
  bigint largest = powerOfTwo(4096);
  mpz_add_ui(largest.get(), largest.get(), 1761);
  tarvo::shamir_reconstruct_secret(two, paramsOf(largest, 2));
  EXPECT_EQ(logText(), "");
  ShamirShares many{};
  for (int x = 1; x <= 256; ++x) many.push_back(ShamirShare(int_e<int>(x), bigintFromHex("1")));
  EXPECT_EQ(sign(tarvo::shamir_reconstruct_secret(many, paramsOf(largest, 2))), 0);
  expectRefused(kTooManyShares, CError::EvalError);
  // Equal x values, x values congruent modulo the prime, and a composite modulus with a
  // difference that shares its factor: no inverse exists.
  const struct {
    const char* prime;
    int x1;
    int x2;
  } noInverse[] = {{"65", 3, 3}, {"7", 1, 8}, {"7", -6, 1}, {"f", 1, 4}};
  for (const auto& c : noInverse) {
    ShamirShares shares = sharesOf({{c.x1, bigintFromHex("3")}, {c.x2, bigintFromHex("4")}});
    EXPECT_EQ(sign(tarvo::shamir_reconstruct_secret(shares, paramsOf(bigintFromHex(c.prime), 2))), 0);
    expectRefused(kNoInverse, CError::EvalError);
  }
  // A composite modulus where every difference is invertible is computed as any other.
  tarvo::shamir_reconstruct_secret(sharesOf({{1, bigintFromHex("3")}, {2, bigintFromHex("4")}}), paramsOf(bigintFromHex("f"), 2));
  EXPECT_EQ(logText(), "");
  // Extreme x values: their differences do not overflow.
  ShamirShares extremes = sharesOf({{INT32_MIN, bigintFromHex("3")}, {INT32_MAX, bigintFromHex("4")}});
  tarvo::shamir_reconstruct_secret(extremes, paramsOf(largest, 2));
  EXPECT_EQ(logText(), "");
}

TEST_F(ShamirTest, PendingErrorStopsAtTheBarrier) {
  FlagStack::FlagStackGuard scope;
  ErrorStack::instance().signalError<CEvalError>("here", 1, "earlier");
  EXPECT_EQ(sign(tarvo::shamir_initialize(bigintFromHex("1"), u(2), u(3), Bytes()).prime), 0);
  EXPECT_EQ(tarvo::shamir_generate_shares(bigintFromHex("1"), u(2), u(3), Bytes()).second.size().v(), 0u);
  EXPECT_EQ(sign(tarvo::shamir_reconstruct_secret(sharesOf({{1, bigintFromHex("1")}}), paramsOf(bigintFromHex("7"), 1))), 0);
  EXPECT_EQ(logText(), "EVAL_ERROR: earlier\n");
}

}  // namespace
