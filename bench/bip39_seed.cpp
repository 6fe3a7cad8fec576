// The BIP39 seed (NFKD of both texts, PBKDF2-HMAC-SHA512, 2048 rounds) beside OpenSSL's
// PKCS5_PBKDF2_HMAC over the same bytes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>

#include "general/bip39.h"

namespace {

const char kMnemonic[] = "legal winner thank year wave sausage worth useful legal winner thank yellow";

void EngineSeedFromMnemonic(benchmark::State& state) {
  using Text = tarvo::basic_string<char>;
  // Both texts are built before the loop, so only the seed derivation is timed.
  Text mnemonic(kMnemonic, Text::strlen(kMnemonic), tarvo::allocator());
  Text passphrase("TREZOR", Text::strlen("TREZOR"), tarvo::allocator());
  for (auto _ : state) benchmark::DoNotOptimize(eth::seed_from_mnemonic(mnemonic, passphrase));
}
BENCHMARK(EngineSeedFromMnemonic);

void OpenSslPbkdf2(benchmark::State& state) {
  unsigned char seed[64];
  const unsigned char salt[] = "mnemonicTREZOR";
  for (auto _ : state) {
    // The salt length 14 is "mnemonic" (8) plus "TREZOR" (6), without the terminating zero. Both
    // texts are ASCII, which NFKD leaves unchanged, so the inputs match the engine's. 64 output
    // bytes are one SHA-512 block, so the 2048 rounds run once.
    PKCS5_PBKDF2_HMAC(kMnemonic, static_cast<int>(std::strlen(kMnemonic)), salt, 14, 2048, EVP_sha512(), 64, seed);
    benchmark::DoNotOptimize(seed);
  }
}
BENCHMARK(OpenSslPbkdf2);

}  // namespace

BENCHMARK_MAIN();
