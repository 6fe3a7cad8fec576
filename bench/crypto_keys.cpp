// RSA key generation and Shamir sharing side by side with the same GMP arithmetic written
// directly on mpz_t: the engine's wrappers (error protocol, wiping memory, seed streams)
// against bare calls.
//
// RSA: each iteration makes the key of the next seed (1, 2, ...), in both forms, so both
// meet the same prime searches. The bare form draws e the old way (mpz_urandomm from the
// primes' generator), which costs the same as the stream's candidates.
// Shamir: a 4096-bit secret, 255 shares at threshold 128; reconstruction from all 255.
#include <benchmark/benchmark.h>
#include <gmp.h>
#include <sodium.h>

#include <cstring>
#include <vector>

#include "general/crypto_rsa.h"
#include "general/crypto_shamir.h"

namespace {

template <unsigned Bits>
void engineRsaKey(benchmark::State& state) {
  // Incremented before use, so the first seed is 1. The parameters and the key are then both
  // derived from that one seed.
  unsigned long s = 0;
  for (auto _ : state) {
    tarvo::bigint seed;
    mpz_set_ui(seed.get(), ++s);
    tarvo::RSACipherParams params = tarvo::RSA<Bits>::generate_cipher_params(seed);
    tarvo::RSAKey key = tarvo::RSA<Bits>::generate_key(params, seed);
    benchmark::DoNotOptimize(key.d.get());
  }
}

template <unsigned Bits>
void bareRsaKey(benchmark::State& state) {
  unsigned long s = 0;
  mpz_t p, q, n, phi, e, d, g;
  mpz_inits(p, q, n, phi, e, d, g, nullptr);
  for (auto _ : state) {
    gmp_randstate_t random;
    gmp_randinit_default(random);
    gmp_randseed_ui(random, ++s);
    // mpz_urandomb may return a number with leading zero bits, so the product can come out short.
    // The pair is redrawn until n has exactly Bits / 4 hex digits (512 for 2048 bits), which
    // allows at most three leading zero bits. Equal primes are refused too, since (p-1)(q-1) would
    // not be phi of a square.
    do {
      mpz_urandomb(p, random, Bits / 2);
      mpz_nextprime(p, p);
      mpz_urandomb(q, random, Bits / 2);
      mpz_nextprime(q, q);
      mpz_mul(n, p, q);
    } while (mpz_sizeinbase(n, 16) != Bits / 4 || mpz_cmp(p, q) == 0);
    // From here p and q hold p-1 and q-1. That is harmless because n is already computed and the
    // next iteration draws both afresh.
    mpz_sub_ui(p, p, 1);
    mpz_sub_ui(q, q, 1);
    mpz_mul(phi, p, q);
    // The state is released before it is initialised again, then reseeded with the same s, so the
    // draw of e starts from the beginning of the stream and not where the prime search stopped.
    gmp_randclear(random);
    gmp_randinit_default(random);
    gmp_randseed_ui(random, s);
    for (;;) {
      // Draws from 0 to phi-1; 0 and 1 are skipped, and e must be coprime to phi or it has no
      // inverse. With phi = 40, e = 15 shares the factor 5 and is redrawn, while e = 7 gives d =
      // 23, as 7 * 23 = 161 = 4 * 40 + 1.
      mpz_urandomm(e, random, phi);
      if (mpz_cmp_ui(e, 1) <= 0) continue;
      mpz_gcd(g, e, phi);
      if (mpz_cmp_ui(g, 1) == 0 && mpz_invert(d, e, phi) != 0) break;
    }
    gmp_randclear(random);
    benchmark::DoNotOptimize(d);
  }
  mpz_clears(p, q, n, phi, e, d, g, nullptr);
}

// The fixed counts make both forms run through the same seeds, here 1 to 400. Counts chosen by the
// library could differ between the two and average over different prime searches.
BENCHMARK(engineRsaKey<512>)->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(bareRsaKey<512>)->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(engineRsaKey<1024>)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(bareRsaKey<1024>)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(engineRsaKey<2048>)->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(bareRsaKey<2048>)->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(engineRsaKey<4096>)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(bareRsaKey<4096>)->Iterations(3)->Unit(benchmark::kMillisecond);

constexpr unsigned kThreshold = 128;
constexpr unsigned kShares = 255;
constexpr unsigned kBits = 4096;

const tarvo::bigint& secret4096() {
  static const tarvo::bigint secret = [] {
    std::vector<unsigned char> bytes(kBits / 8);
    // The cast keeps the low byte: i = 7 gives 270, stored as 14.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
    return tarvo::bigint(bytes.data(), bytes.size());
  }();
  return secret;
}

const tarvo::basic_string<unsigned char>& seed() {
  static const tarvo::basic_string<unsigned char> bytes(std::string("bench-seed"), tarvo::allocator());
  return bytes;
}

void engineShamirShares(benchmark::State& state) {
  // The parameters are made once, so the loop times share generation alone.
  tarvo::ShamirParams params =
      tarvo::shamir_initialize(secret4096(), tarvo::int_e<unsigned>(kThreshold), tarvo::int_e<unsigned>(kShares), seed());
  for (auto _ : state) {
    tarvo::ShamirShares shares = tarvo::shamir_generate_shares(secret4096(), params, seed());
    benchmark::DoNotOptimize(shares.size());
  }
}

// The same stream, coefficients and Horner evaluation on bare mpz_t.
void bareShamirShares(benchmark::State& state) {
  mpz_t prime;
  mpz_init(prime);
  // The modulus is 2^4096 + 1761, larger than a 4096-bit secret, so the secret can become a[0]
  // without reduction.
  mpz_setbit(prime, kBits);
  mpz_add_ui(prime, prime, 1761);
  // 528 bytes for each coefficient, 16 more than the secret's 512. The 128 surplus bits make the
  // bias left by reducing modulo the prime negligible. The stream holds 127 such blocks, since
  // a[0] is the secret and is not drawn.
  const size_t width = kBits / 8 + 16;
  std::vector<unsigned char> stream((kThreshold - 1) * width);
  std::vector<__mpz_struct> a(kThreshold);
  for (auto& c : a) mpz_init(&c);
  std::vector<__mpz_struct> ys(kShares);
  for (auto& y : ys) mpz_init(&y);
  for (auto _ : state) {
    unsigned char key[32];
    crypto_generichash_state h;
    crypto_generichash_init(&h, nullptr, 0, sizeof key);
    // 22 is the label's length without its terminating zero. The hash of label and seed is the
    // 32-byte key that the deterministic generator expands.
    crypto_generichash_update(&h, reinterpret_cast<const unsigned char*>("shamir-coefficients-v1"), 22);
    crypto_generichash_update(&h, seed().raw_data(), seed().length().v());
    crypto_generichash_final(&h, key, sizeof key);
    randombytes_buf_deterministic(stream.data(), stream.size(), key);
    mpz_set(&a[0], secret4096().get());
    for (unsigned n = 1; n < kThreshold; ++n) {
      // Reads block n-1 as a big-endian number: a[1] starts at offset 0, a[127] at 126 * 528 =
      // 66528.
      mpz_import(&a[n], width, 1, 1, 1, 0, stream.data() + (n - 1) * width);
      mpz_mod(&a[n], &a[n], prime);
    }
    // x starts at 1 because the polynomial at 0 is the secret itself.
    for (unsigned x = 1; x <= kShares; ++x) {
      mpz_ptr y = &ys[x - 1];
      mpz_set(y, &a[kThreshold - 1]);
      // Runs n from 126 down to 0, the top coefficient being already in y. With coefficients 5, 3,
      // 2 and x = 2, y goes 2, 7, 19, which is 5 + 3*2 + 2*4. Reducing at each step keeps y from
      // growing with the degree.
      for (unsigned n = kThreshold - 1; n-- > 0;) {
        mpz_mul_ui(y, y, x);
        mpz_add(y, y, &a[n]);
        mpz_mod(y, y, prime);
      }
    }
    benchmark::DoNotOptimize(ys.data());
  }
  for (auto& c : a) mpz_clear(&c);
  for (auto& y : ys) mpz_clear(&y);
  mpz_clear(prime);
}

void engineShamirReconstruct(benchmark::State& state) {
  auto [params, shares] = tarvo::shamir_generate_shares(secret4096(), tarvo::int_e<unsigned>(kThreshold),
                                                        tarvo::int_e<unsigned>(kShares), seed());
  for (auto _ : state) {
    tarvo::bigint secret = tarvo::shamir_reconstruct_secret(shares, params);
    if (mpz_cmp(secret.get(), secret4096().get()) != 0) state.SkipWithError("wrong secret");
  }
}

// The same Lagrange interpolation, one inversion per share, on bare mpz_t.
void bareShamirReconstruct(benchmark::State& state) {
  auto [params, shares] = tarvo::shamir_generate_shares(secret4096(), tarvo::int_e<unsigned>(kThreshold),
                                                        tarvo::int_e<unsigned>(kShares), seed());
  mpz_srcptr prime = params.prime.get();
  // Signed, because the differences taken below can be negative.
  std::vector<long> xs(kShares);
  std::vector<__mpz_struct> ys(kShares);
  for (unsigned i = 0; i < kShares; ++i) {
    xs[i] = shares.at(tarvo::int_e<unsigned>(i)).first.v();
    mpz_init_set(&ys[i], shares.at(tarvo::int_e<unsigned>(i)).second.get());
  }
  mpz_t secret, num, den, term;
  mpz_inits(secret, num, den, term, nullptr);
  for (auto _ : state) {
    mpz_set_ui(secret, 0);
    // Adds up each share's y times the product of -x_e / (x_c - x_e), which is the polynomial's
    // value at 0. For shares (1, 7) and (2, 9) the terms are 14 and -9, giving 5, the constant of
    // 5 + 2x.
    for (unsigned c = 0; c < kShares; ++c) {
      mpz_set_ui(num, 1);
      mpz_set_ui(den, 1);
      for (unsigned e = 0; e < kShares; ++e) {
        // The share's own difference is zero; including it would zero den and leave nothing to
        // invert.
        if (e == c) continue;
        mpz_mul_si(num, num, -xs[e]);
        // mpz_mod gives a non-negative result even after a negative factor.
        mpz_mod(num, num, prime);
        mpz_mul_si(den, den, xs[c] - xs[e]);
        mpz_mod(den, den, prime);
      }
      mpz_invert(den, den, prime);
      mpz_mod(term, &ys[c], prime);
      mpz_mul(term, term, num);
      mpz_mod(term, term, prime);
      mpz_mul(term, term, den);
      mpz_add(secret, secret, term);
      mpz_mod(secret, secret, prime);
    }
    if (mpz_cmp(secret, secret4096().get()) != 0) state.SkipWithError("wrong secret");
  }
  mpz_clears(secret, num, den, term, nullptr);
  for (auto& y : ys) mpz_clear(&y);
}

// No fixed iteration count is needed here: each iteration repeats the same work on the same
// inputs.
BENCHMARK(engineShamirShares)->Unit(benchmark::kMillisecond);
BENCHMARK(bareShamirShares)->Unit(benchmark::kMillisecond);
BENCHMARK(engineShamirReconstruct)->Unit(benchmark::kMillisecond);
BENCHMARK(bareShamirReconstruct)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
