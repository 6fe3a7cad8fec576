// secp256k1 signing, verification and recovery beside OpenSSL's ECDSA on the same curve
// (EVP over a digest, key and contexts made once), and a depth-5 BIP32 derivation beside
// the five scalar multiplications it needs.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "general/bip32.h"
#include "general/ethereum_crypto.h"

namespace {

using Bytes = tarvo::basic_string<unsigned char>;

Bytes bytesOf(const unsigned char* p, unsigned n) { return Bytes(p, tarvo::int_e<unsigned int>(n), tarvo::allocator()); }

const unsigned char kKey[32] = {0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46,
                                0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46,
                                0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46};
const unsigned char kHash[32] = {0xDA, 0xF5, 0xA7, 0x79, 0xAE, 0x97, 0x2F, 0x97, 0x21, 0x97, 0x30,
                                 0x3D, 0x7B, 0x57, 0x47, 0x46, 0xC7, 0xEF, 0x83, 0xEA, 0xDA, 0xC0,
                                 0xF2, 0x79, 0x1A, 0xD2, 0x3D, 0xB9, 0x2E, 0x4C, 0x8E, 0x53};

// A stream of fresh bytes, as a packet with entropy gives.
class BenchRandomness final : public PacketRandomness {
 public:
  void nextBytes(unsigned char* out, size_t n) override {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(m_counter++ * 151 + 17);
  }
  void useEntropy(unsigned char* out, unsigned long n) override { nextBytes(out, n); }

 private:
  uint64_t m_counter = 0;
};

void EngineSign(benchmark::State& state) {
  eth::FixedLengthBlob<32> key(bytesOf(kKey, 32)), hash(bytesOf(kHash, 32));
  BenchRandomness random;
  for (auto _ : state) benchmark::DoNotOptimize(eth::secp256k1_sign_recoverable(key, hash, random));
}
BENCHMARK(EngineSign);

struct Signed {
  eth::FixedLengthBlob<33> key;
  Bytes r, s;
  bool odd;
};

Signed signedExample() {
  eth::FixedLengthBlob<32> key(bytesOf(kKey, 32)), hash(bytesOf(kHash, 32));
  BenchRandomness random;
  eth::FixedLengthBlob<65> sig = eth::secp256k1_sign_recoverable(key, hash, random);
  return {eth::compress_public(eth::public_from_private(key)), bytesOf(sig.data(), 32), bytesOf(sig.data() + 32, 32),
          sig.data()[64] == 1};
}

void EngineVerify(benchmark::State& state) {
  Signed s = signedExample();
  eth::FixedLengthBlob<32> hash(bytesOf(kHash, 32));
  for (auto _ : state) benchmark::DoNotOptimize(eth::secp256k1_verify(hash, s.r, s.s, s.key));
}
BENCHMARK(EngineVerify);

void EngineRecover(benchmark::State& state) {
  Signed s = signedExample();
  eth::FixedLengthBlob<32> hash(bytesOf(kHash, 32));
  for (auto _ : state) benchmark::DoNotOptimize(eth::secp256k1_ecrecover(hash, s.r, s.s, s.odd));
}
BENCHMARK(EngineRecover);

// OpenSSL: one key on secp256k1, its contexts set up once.
struct OpenSslKey {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "secp256k1");
  EVP_PKEY_CTX* signing = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_CTX* verifying = EVP_PKEY_CTX_new(key, nullptr);
  OpenSslKey() {
    EVP_PKEY_sign_init(signing);
    EVP_PKEY_verify_init(verifying);
  }
  ~OpenSslKey() {
    EVP_PKEY_CTX_free(signing);
    EVP_PKEY_CTX_free(verifying);
    EVP_PKEY_free(key);
  }
};

void OpenSslSign(benchmark::State& state) {
  OpenSslKey k;
  unsigned char sig[80];
  for (auto _ : state) {
    size_t length = sizeof sig;
    EVP_PKEY_sign(k.signing, sig, &length, kHash, 32);
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(OpenSslSign);

void OpenSslVerify(benchmark::State& state) {
  OpenSslKey k;
  unsigned char sig[80];
  size_t length = sizeof sig;
  EVP_PKEY_sign(k.signing, sig, &length, kHash, 32);
  for (auto _ : state) benchmark::DoNotOptimize(EVP_PKEY_verify(k.verifying, sig, length, kHash, 32));
}
BENCHMARK(OpenSslVerify);

// BIP32: m/0/1/2/3/4 from a private master key beside the five multiplications of the
// generator it needs, by the public keys of its parents m ... m/0/1/2/3. The baseline takes
// exactly those scalars: the library's multiplication time varies with the scalar's bits
// (about a third between low- and high-weight keys), so other keys would not compare.
eth::FixedLengthBlob<82> benchMaster() {
  unsigned char seed[64];
  for (int i = 0; i < 64; ++i) seed[i] = static_cast<unsigned char>(i * 7);
  return eth::root_extended_private_key_from_seed(eth::FixedLengthBlob<64>(bytesOf(seed, 64)), false);
}

void Bip32DeriveDepth5(benchmark::State& state) {
  eth::FixedLengthBlob<82> master = benchMaster();
  tarvo::vector<unsigned int> path(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0));
  for (unsigned i = 0; i < state.range(0); ++i) path.push_back(i);
  for (auto _ : state) benchmark::DoNotOptimize(eth::derive_private_key(master, path, 0));
}
BENCHMARK(Bip32DeriveDepth5)->Arg(5)->Arg(1);

void FiveScalarMultiplications(benchmark::State& state) {
  eth::FixedLengthBlob<82> master = benchMaster();
  std::vector<eth::FixedLengthBlob<32>> keys;
  tarvo::vector<unsigned int> path(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0));
  for (unsigned i = 0; i < 5; ++i) {
    keys.push_back(eth::extract_private_from_extended(eth::derive_private_key(master, path, 0)));
    path.push_back(i);
  }
  for (auto _ : state)
    for (const auto& key : keys) benchmark::DoNotOptimize(eth::public_from_private(key));
}
BENCHMARK(FiveScalarMultiplications);

}  // namespace

BENCHMARK_MAIN();
