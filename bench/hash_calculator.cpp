// The engine's digest calculators side by side with their library counterparts:
// SHA-256 and SHA3-256 of OpenSSL (through EVP, context and algorithm fetched once), SHA-256
// of OpenSSL's low-level SHA256_Init/Update/Final, which skips EVP's dispatch, and
// BLAKE2b-256 of libsodium called directly. Each iteration hashes one whole message.
//
// OpenSSL 3 marks the low-level interface deprecated; it is measured all the same, before
// any OpenSSL header fixes the marking.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <array>
#include <vector>

#include "general/hash_calculator.h"
#include "general/keccak.h"
#include "general/sha256.h"

namespace {

constexpr int64_t kSmall = 160;
constexpr int64_t kLarge = 1 << 20;

// The first n bytes of one fixed buffer of kLarge bytes.
const uint8_t* input() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(kLarge);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 131 + 7);
    return b;
  }();
  return bytes.data();
}

// One message per iteration through the calculator interface, as the engine's users drive it.
void hashWith(benchmark::State& state, IHashCalculator& calculator) {
  const size_t n = size_t(state.range(0));
  const uint8_t* data = input();
  std::array<uint8_t, 32> out;
  for (auto _ : state) {
    calculator.reset();
    calculator.update(data, n);
    calculator.digest(out.data());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void hashWithOpenSsl(benchmark::State& state, const char* algorithm) {
  const size_t n = size_t(state.range(0));
  const uint8_t* data = input();
  EVP_MD* md = EVP_MD_fetch(nullptr, algorithm, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::array<uint8_t, 32> out;
  unsigned length = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data, n);
    EVP_DigestFinal_ex(ctx, out.data(), &length);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// ---- SHA-256 ----------------------------------------------------------------------------

void S256_Calculator(benchmark::State& state) {
  SHA256Calculator calculator;
  hashWith(state, calculator);
}

void S256_CalculatorPortable(benchmark::State& state) {
  const auto previous = tarvo::sha256::active();
  tarvo::sha256::use(tarvo::sha256::Implementation::Portable);
  SHA256Calculator calculator;
  hashWith(state, calculator);
  tarvo::sha256::use(previous);
}

void S256_OpenSSL(benchmark::State& state) { hashWithOpenSsl(state, "SHA256"); }

void S256_OpenSSLLowLevel(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  const uint8_t* data = input();
  std::array<uint8_t, 32> out;
  for (auto _ : state) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, data, n);
    SHA256_Final(out.data(), &ctx);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// ---- Keccak-256 ---------------------------------------------------------------------------

void Keccak256_Calculator(benchmark::State& state) {
  Keccak256Calculator calculator;
  hashWith(state, calculator);
}

void Keccak256_CalculatorPortable(benchmark::State& state) {
  const auto previous = tarvo::keccak::active();
  tarvo::keccak::use(tarvo::keccak::Implementation::Portable);
  Keccak256Calculator calculator;
  hashWith(state, calculator);
  tarvo::keccak::use(previous);
}

void SHA3_256_OpenSSL(benchmark::State& state) { hashWithOpenSsl(state, "SHA3-256"); }

// ---- BLAKE2b-256 --------------------------------------------------------------------------

void BL2B_Calculator(benchmark::State& state) {
  BlakeHashCalculator calculator;
  hashWith(state, calculator);
}

void BL2B_Libsodium(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("libsodium did not start");
  const size_t n = size_t(state.range(0));
  const uint8_t* data = input();
  std::array<uint8_t, 32> out;
  for (auto _ : state) {
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, out.size());
    crypto_generichash_update(&st, data, n);
    crypto_generichash_final(&st, out.data(), out.size());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// ---- the holder: Create, feed, finalize and Destroy per message ----------------------------

void holder(benchmark::State& state, HashType type) {
  const size_t n = size_t(state.range(0));
  const uint8_t* data = input();
  for (auto _ : state) {
    HashCalculator calculator(type);
    calculator.addMessage(data, n);
    benchmark::DoNotOptimize(calculator.finalize());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
void S256_HashCalculator(benchmark::State& state) { holder(state, HashType::S256); }
void BL2B_HashCalculator(benchmark::State& state) { holder(state, HashType::BL2B); }

#define SIZES ->Arg(kSmall)->Arg(kLarge)
BENCHMARK(S256_Calculator) SIZES;
BENCHMARK(S256_OpenSSL) SIZES;
BENCHMARK(S256_OpenSSLLowLevel) SIZES;
BENCHMARK(S256_CalculatorPortable) SIZES;
BENCHMARK(S256_HashCalculator) SIZES;
BENCHMARK(Keccak256_Calculator) SIZES;
BENCHMARK(SHA3_256_OpenSSL) SIZES;
BENCHMARK(Keccak256_CalculatorPortable) SIZES;
BENCHMARK(BL2B_Calculator) SIZES;
BENCHMARK(BL2B_Libsodium) SIZES;
BENCHMARK(BL2B_HashCalculator) SIZES;

}  // namespace

BENCHMARK_MAIN();
