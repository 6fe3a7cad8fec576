#include "general/crypto_shamir.h"

#include <gmp.h>

#include "general/containers/tarvo_secure_buffer.h"
#include "general/crypto_seed_stream.h"
#include "general/error_stack.h"
#include "general/run_budget.h"

namespace tarvo {

namespace {

// The engine location of the three assertion errors; the lines are part of their texts.
constexpr const char* kFile = "crypto_shamir";
constexpr int kLineThreshold = 52;
constexpr int kLineShareCount = 57;
constexpr int kLineNotEnoughShares = 167;

constexpr const char* kLabel = "shamir-coefficients-v1";

// The smallest prime above 2^bits for each size class, as 2^bits + c.
struct FieldClass {
  unsigned long bits;
  unsigned long c;
};
constexpr FieldClass kFields[] = {{128, 51}, {256, 297}, {512, 75}, {1024, 643}, {2048, 981}, {4096, 1761}};

[[gnu::cold, gnu::noinline]] void assertFailed(int line, const char* text) {
  ErrorStack::instance().signalError<CAssertFailed>(kFile, line, text);
}

[[gnu::cold, gnu::noinline]] void refuse(const char* text) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, text);
}

// The checks shamir_initialize and shamir_generate_shares share, in the order they report.
bool countsAccepted(uint32_t threshold, uint32_t shares) {
  if (threshold < 2) [[unlikely]] {
    assertFailed(kLineThreshold, "The minimum recovery threshold is 2");
    return false;
  }
  if (shares < threshold) [[unlikely]] {
    assertFailed(kLineShareCount, "The number of shares must be greater than or equal to the recovery threshold");
    return false;
  }
  if (shares > kShamirMaxShares) [[unlikely]] {
    refuse("Shamir secret sharing: at most 255 shares");
    return false;
  }
  return true;
}

// GMP divides by a zero modulus (the process dies) and takes time in its length.
bool primeAccepted(const bigint& prime) {
  if (mpz_cmp_ui(prime.get(), 2) < 0 || mpz_sizeinbase(prime.get(), 2) > kShamirMaxPrimeBits) [[unlikely]] {
    refuse("Shamir secret sharing: the prime must be at least 2 and at most 4097 bits long");
    return false;
  }
  return true;
}

// The first-use self-checks of the lists of numbers and shares, run when the library is
// loaded: run by the first sharing, their scratch blocks were counted against that run.
[[maybe_unused]] const bool g_selfChecksAtLoad = (vector<bigint>::__initialize(), ShamirShares::__initialize(), true);

}  // namespace

ShamirParams shamir_initialize(const bigint& secret, const int_e<unsigned int>& threshold,
                               const int_e<unsigned int>& shares, const basic_string<unsigned char>& /*seed*/) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(67, ShamirParams());
  if (!countsAccepted(threshold.v(), shares.v())) return ShamirParams();
  size_t secretBits = mpz_sizeinbase(secret.get(), 2);
  if (mpz_sgn(secret.get()) < 0 || secretBits > kShamirMaxSecretBits) [[unlikely]] {
    refuse("Shamir secret sharing: the secret must be a non-negative integer of at most 4096 bits");
    return ShamirParams();
  }
  const FieldClass* field = kFields;
  while (field->bits < secretBits) ++field;
  ShamirParams params;
  mpz_setbit(params.prime.get(), field->bits);
  mpz_add_ui(params.prime.get(), params.prime.get(), field->c);
  params.threshold = threshold.v();
  params.shares = shares.v();
  return params;
}

ShamirShares shamir_generate_shares(const bigint& secret, const ShamirParams& params,
                                    const basic_string<unsigned char>& seed) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(87, ShamirShares{});
  if (!countsAccepted(params.threshold, params.shares) || !primeAccepted(params.prime)) return ShamirShares{};
  mpz_srcptr prime = params.prime.get();
  if (mpz_sgn(secret.get()) < 0 || mpz_cmp(secret.get(), prime) >= 0) [[unlikely]] {
    refuse("Shamir secret sharing: the secret must be below the prime");
    return ShamirShares{};
  }

  // a[1] .. a[t-1]: consecutive windows of size/8 + 16 bytes of the seed's stream, each
  // reduced modulo the prime (the 16 extra bytes make the bias negligible).
  const uint32_t degree = params.threshold - 1;
  const size_t width = (mpz_sizeinbase(prime, 2) - 1) / 8 + 16;
  // The seed and the stream are hashed once; each share takes degree steps of Horner's rule,
  // each a product, a sum and a reduction in the prime's limbs (measured, release build:
  // 106 ns at 128 bits, 317 ns at 4096 bits), about one step per 0.4 us.
  const uint64_t horner = uint64_t{params.shares} * degree * (20 + mpz_size(prime));
  if (!run_budget::chargeBytes(uint64_t{seed.length().v()} + uint64_t{degree} * width) ||
      !run_budget::chargeSteps(horner / 100 + 1))
    return ShamirShares{};
  secure_buffer stream(static_cast<uint32_t>(degree * width));
  TARVO_BARRIER(100, ShamirShares{});
  seed_stream::fill(kLabel, seed.raw_data(), seed.length().v(), stream.data(), stream.size());
  vector<bigint> coefficients(AllocateNotInitialize{}, int_e<unsigned int>(params.threshold));
  TARVO_BARRIER(103, ShamirShares{});
  coefficients.push_back(secret);
  for (uint32_t n = 0; n < degree; ++n) {
    bigint& a = coefficients.push_back(bigint(stream.data() + n * width, width));
    TARVO_BARRIER(107, ShamirShares{});
    mpz_mod(a.get(), a.get(), prime);
  }
  stream.release();

  // y = a[0] + a[1] x + ... + a[t-1] x^(t-1) mod p, by Horner's rule, reduced at each step.
  ShamirShares list(AllocateNotInitialize{}, int_e<unsigned int>(params.shares));
  TARVO_BARRIER(114, ShamirShares{});
  for (uint32_t x = 1; x <= params.shares; ++x) {
    bigint y(coefficients.at(int_e<unsigned int>(degree)));
    for (uint32_t n = degree; n-- > 0;) {
      mpz_mul_ui(y.get(), y.get(), x);
      mpz_add(y.get(), y.get(), coefficients.at(int_e<unsigned int>(n)).get());
      mpz_mod(y.get(), y.get(), prime);
    }
    list.push_back(ShamirShare(int_e<int>(static_cast<int>(x)), y));
    TARVO_BARRIER(123, ShamirShares{});
  }
  return list;
}

pair<ShamirParams, ShamirShares> shamir_generate_shares(const bigint& secret, int_e<unsigned int> threshold,
                                                        int_e<unsigned int> shares,
                                                        const basic_string<unsigned char>& seed) {
  FlagStack::FlagStackGuard scope;
  pair<ShamirParams, ShamirShares> result(ShamirParams(), ShamirShares{});
  TARVO_BARRIER(133, result);
  ShamirParams params = shamir_initialize(secret, threshold, shares, seed);
  TARVO_BARRIER(135, result);
  ShamirShares list = shamir_generate_shares(secret, params, seed);
  TARVO_BARRIER(137, result);
  result.first = params;
  result.second = std::move(list);
  return result;
}

bigint shamir_reconstruct_secret(const ShamirShares& shares, const ShamirParams& params) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(145, bigint());
  const uint32_t count = shares.size().v();
  if (count < params.threshold) [[unlikely]] {
    assertFailed(kLineNotEnoughShares, "Not enough shares to reconstruct secret");
    return bigint();
  }
  if (count > kShamirMaxShares) [[unlikely]] {
    refuse("Shamir secret sharing: at most 255 shares");
    return bigint();
  }
  if (!primeAccepted(params.prime)) return bigint();
  mpz_srcptr prime = params.prime.get();
  // Two products and reductions per pair of shares (measured, release build: 190 ns a pair
  // at 128 bits, 580 ns at 4096 bits), about one step per 0.4 us; and each share's value
  // reduced once, in its limbs times the prime's.
  const uint64_t primeLimbs = mpz_size(prime);
  uint64_t shareLimbs = 0;
  for (uint32_t c = 0; c < count; ++c) shareLimbs += mpz_size(shares.at(int_e<unsigned int>(c)).second.get());
  if (!run_budget::chargeSteps(uint64_t{count} * count * (32 + primeLimbs) / 64 + shareLimbs * primeLimbs / 64 + 1))
    return bigint();

  // secret = sum over c of y_c * prod_{e != c} (-x_e) / (x_c - x_e), modulo the prime; the
  // denominators multiplied first, so one inversion per share.
  bigint secret, numerator, denominator, term;
  for (uint32_t c = 0; c < count; ++c) {
    const ShamirShare& share = shares.at(int_e<unsigned int>(c));
    const long xc = share.first.v();
    mpz_set_ui(numerator.get(), 1);
    mpz_set_ui(denominator.get(), 1);
    for (uint32_t e = 0; e < count; ++e) {
      if (e == c) continue;
      const long xe = shares.at(int_e<unsigned int>(e)).first.v();
      mpz_mul_si(numerator.get(), numerator.get(), -xe);
      mpz_mod(numerator.get(), numerator.get(), prime);
      mpz_mul_si(denominator.get(), denominator.get(), xc - xe);
      mpz_mod(denominator.get(), denominator.get(), prime);
    }
    // GMP leaves the result undefined when there is no inverse.
    if (mpz_invert(denominator.get(), denominator.get(), prime) == 0) [[unlikely]] {
      refuse("Shamir secret sharing: the x values of the shares have no inverse modulo the prime");
      return bigint();
    }
    mpz_mod(term.get(), share.second.get(), prime);
    mpz_mul(term.get(), term.get(), numerator.get());
    mpz_mod(term.get(), term.get(), prime);
    mpz_mul(term.get(), term.get(), denominator.get());
    mpz_add(secret.get(), secret.get(), term.get());
    mpz_mod(secret.get(), secret.get(), prime);
  }
  return secret;
}

}  // namespace tarvo
