// secp256k1 keys and signatures:
// - d * G and signing over keys of weight 1, sparse, alternating, dense and of 128 bits,
//   beside the former wolfSSL path, timed in turn (goal: the medians within 3% of each
//   other, where wolfSSL's follow the key's bits);
// - signing, verification and recovery over 64 keys beside libsecp256k1 called directly,
//   timed in turn (goal: within 1.5x);
// - OpenSSL's ECDSA on the same curve (EVP over a digest, key and contexts made once);
// - a depth-5 BIP32 derivation beside the five multiplications of the generator it needs.
// The figures are counters: medians of single calls in microseconds.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>
#include <sodium/crypto_hash_sha256.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/bip32.h"
#include "general/ethereum_crypto.h"
#include "general/rfc6979.h"

namespace {

using Bytes = tarvo::basic_string<unsigned char>;

Bytes bytesOf(const unsigned char* p, unsigned n) { return Bytes(p, tarvo::int_e<unsigned int>(n), tarvo::allocator()); }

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

using Clock = std::chrono::steady_clock;
using Key = eth::FixedLengthBlob<32>;

Bytes unhex(const char* hex) {
  unsigned char out[32];
  for (int i = 0; i < 32; ++i) out[i] = static_cast<unsigned char>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  return bytesOf(out, 32);
}

Bytes sha(const std::string& text) {
  unsigned char digest[32];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return bytesOf(digest, 32);
}

// Per-call times in microseconds; the figures are their medians.
class Samples {
 public:
  template <typename F>
  void time(F&& call) {
    const auto start = Clock::now();
    call();
    m_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  void add(const Samples& other) { m_us.insert(m_us.end(), other.m_us.begin(), other.m_us.end()); }
  double median() {
    if (m_us.empty()) return 0;
    auto middle = m_us.begin() + m_us.size() / 2;
    std::nth_element(m_us.begin(), middle, m_us.end());
    return *middle;
  }

 private:
  std::vector<double> m_us;
};

// ---- the former wolfSSL path, kept here as the baseline ----------------------------------------

// d * G by wolfSSL: its time follows the bits of d.
Bytes wolfSslPublicFromPrivate(const Key& d) {
  wolfssl_wrapper::ecc_key key;
  wolfssl_wrapper::wc_ecc_import_private_key_secp256k1(d.bytes(), key);
  wolfssl_wrapper::wc_ecc_make_pub(key, nullptr);
  return wolfssl_wrapper::wc_ecc_export_public_raw_secp256k1(key);
}

// Signing as the engine did with wolfSSL: the same candidates, each one's R and s computed
// with wolfSSL; *candidates receives how many were taken.
Bytes wolfSslSign(const Key& d, const Key& hash, const Bytes& extra, int* candidates = nullptr) {
  using wolfssl_wrapper::sp_int;
  const eth::Secp256k1Params& curve = eth::Secp256k1Params::instance();
  const unsigned char* order = curve.order.raw_data();
  eth::Rfc6979Nonce nonce({order, 32}, {d.data(), 32}, {hash.data(), 32},
                          {extra.raw_data(), static_cast<size_t>(extra.length().v())});
  sp_int dInt(d.bytes()), hashInt(hash.bytes()), two(2L);
  sp_int z([&](sp_int& r) { wolfssl_wrapper::sp_mod(hashInt, curve.n, r); });
  sp_int half([&](sp_int& r) { wolfssl_wrapper::sp_div(curve.n, two, r); });
  const Bytes halfBytes = wolfssl_wrapper::sp_to_binary(half, 32);
  unsigned char k[32];
  for (int candidate = 1; candidate <= 128 && nonce.next(k); ++candidate) {
    const Bytes R = wolfSslPublicFromPrivate(Key(bytesOf(k, 32)));
    if (std::memcmp(R.raw_data(), order, 32) >= 0) continue;
    sp_int r(R.raw_data(), 32), kInt(k, 32);
    sp_int kInverse([&](sp_int& out) { wolfssl_wrapper::sp_invmod(kInt, curve.n, out); });
    sp_int rd([&](sp_int& out) { wolfssl_wrapper::sp_mulmod(r, dInt, curve.n, out); });
    sp_int sum([&](sp_int& out) { wolfssl_wrapper::sp_addmod(z, rd, curve.n, out); });
    sp_int s([&](sp_int& out) { wolfssl_wrapper::sp_mulmod(kInverse, sum, curve.n, out); });
    const Bytes sBytes = wolfssl_wrapper::sp_to_binary(s, 32);
    if (std::memcmp(sBytes.raw_data(), halfBytes.raw_data(), 32) > 0 || sp_iszero(s.get())) continue;
    if (candidates) *candidates = candidate;
    unsigned char v = R.raw_data()[63] & 1;
    return bytesOf(R.raw_data(), 32) + sBytes + bytesOf(&v, 1);
  }
  return Bytes();
}

// ---- keys of different weights ------------------------------------------------------------------

struct WeightedKey {
  const char* name;
  Key key;
  std::vector<Key> hashes;  // hashes whose first nonce candidate is usable with this key
};

// The extra data of the signings by key weight.
const Bytes& signingExtra() {
  static const Bytes extra = sha("extra");
  return extra;
}

std::vector<WeightedKey> weightedKeys() {
  const std::pair<const char*, const char*> keys[] = {
      {"one", "0000000000000000000000000000000000000000000000000000000000000001"},
      {"sparse", "8000000000000000000004000000000000000000002000000000000000000001"},
      {"alternating", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
      {"dense", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
      {"bits128", "00000000000000000000000000000000D1B2A3F4E5C6B7A8192A3B4C5D6E7F80"},
  };
  std::vector<WeightedKey> out;
  for (const auto& [name, hex] : keys) {
    WeightedKey k{name, Key(unhex(hex)), {}};
    // Signing takes as many multiplications as candidates: compare signings of one each.
    for (int i = 0; k.hashes.size() < 16; ++i) {
      Key hash(sha(std::string(name) + " hash " + std::to_string(i)));
      int candidates = 0;
      wolfSslSign(k.key, hash, signingExtra(), &candidates);
      if (candidates == 1) k.hashes.push_back(hash);
    }
    out.push_back(std::move(k));
  }
  return out;
}

// The median per key by libsecp256k1 ("<name>_us") and by wolfSSL ("<name>_old_us"), timed
// in turn; "spread_pct" and "old_spread_pct": the slowest key's median over the fastest's,
// minus one. Signing's key enters only r * d: its wolfSSL leak was the nonce's multiplication,
// d * G's code path.
template <typename Engine, typename Old>
void byKeyWeight(benchmark::State& state, Engine engine, Old old) {
  std::vector<WeightedKey> keys = weightedKeys();
  const size_t hashes = keys[0].hashes.size();
  std::vector<Samples> engineTimes(keys.size() * hashes), oldTimes(keys.size() * hashes);
  size_t round = 0;
  for (auto _ : state) {
    const size_t h = round++ % hashes;
    for (size_t i = 0; i < keys.size(); ++i) {
      engineTimes[i * hashes + h].time([&] { engine(keys[i].key, keys[i].hashes[h]); });
      oldTimes[i * hashes + h].time([&] { old(keys[i].key, keys[i].hashes[h]); });
    }
  }
  auto medianOfKey = [&](std::vector<Samples>& times, size_t i) {
    Samples all;
    for (size_t h = 0; h < hashes; ++h) all.add(times[i * hashes + h]);
    return all.median();
  };
  auto spread = [](const std::vector<double>& medians) {
    auto [low, high] = std::minmax_element(medians.begin(), medians.end());
    return 100 * (*high / *low - 1);
  };
  for (std::vector<Samples>* times : {&engineTimes, &oldTimes}) {
    const std::string suffix = times == &oldTimes ? "_old_us" : "_us";
    const std::string prefix = times == &oldTimes ? "old_" : "";
    std::vector<double> byKey;
    for (size_t i = 0; i < keys.size(); ++i) {
      byKey.push_back(medianOfKey(*times, i));
      state.counters[keys[i].name + suffix] = byKey.back();
    }
    state.counters[prefix + "spread_pct"] = spread(byKey);
  }
}

void MultiplyGeneratorByKeyWeight(benchmark::State& state) {
  byKeyWeight(
      state, [](const Key& d, const Key&) { benchmark::DoNotOptimize(eth::public_from_private(d)); },
      [](const Key& d, const Key&) { benchmark::DoNotOptimize(wolfSslPublicFromPrivate(d)); });
}
BENCHMARK(MultiplyGeneratorByKeyWeight)->Iterations(1600)->Unit(benchmark::kMillisecond);

void SignByKeyWeight(benchmark::State& state) {
  const Bytes& extra = signingExtra();
  byKeyWeight(
      state,
      [&](const Key& d, const Key& hash) {
        benchmark::DoNotOptimize(eth::signWithExtraData(d, hash, {extra.raw_data(), 32}));
      },
      [&](const Key& d, const Key& hash) { benchmark::DoNotOptimize(wolfSslSign(d, hash, extra)); });
}
BENCHMARK(SignByKeyWeight)->Iterations(800)->Unit(benchmark::kMillisecond);

// ---- 64 keys beside libsecp256k1 ---------------------------------------------------------------

struct Signed {
  Key key;
  Key hash;
  eth::FixedLengthBlob<33> compressed;
  Bytes r, s;
  bool odd;
  int candidates;
};

std::vector<Signed> sixtyFourKeys() {
  std::vector<Signed> out;
  BenchRandomness random;
  for (int i = 0; i < 64; ++i) {
    Key key(sha("bench key " + std::to_string(i))), hash(sha("bench hash " + std::to_string(i)));
    eth::FixedLengthBlob<65> sig = eth::secp256k1_sign_recoverable(key, hash, random);
    int candidates = 0;
    wolfSslSign(key, hash, Bytes(), &candidates);
    out.push_back({key, hash, eth::compressed_public_from_private(key), bytesOf(sig.data(), 32),
                   bytesOf(sig.data() + 32, 32), sig.data()[64] == 1, candidates});
  }
  return out;
}

// r then s, as libsecp256k1's compact forms take them.
void compactOf(const Signed& k, unsigned char* rs) {
  std::memcpy(rs, k.r.raw_data(), 32);
  std::memcpy(rs + 32, k.s.raw_data(), 32);
}

struct Library {
  secp256k1_context* context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  Library() {
    unsigned char seed[32] = {7};
    if (!secp256k1_context_randomize(context, seed)) std::abort();
  }
  ~Library() { secp256k1_context_destroy(context); }
};

// Medians over the 64 keys of the engine ("engine_us") and of libsecp256k1 called directly
// on the same bytes ("library_us"), timed in turn, and their ratio.
template <typename Engine, typename Direct>
void besideLibrary(benchmark::State& state, Engine engine, Direct direct) {
  std::vector<Signed> keys = sixtyFourKeys();
  Library library;
  Samples engineTimes, libraryTimes;
  for (auto _ : state)
    for (const Signed& k : keys) {
      engineTimes.time([&] { engine(k); });
      libraryTimes.time([&] { direct(library.context, k); });
    }
  const double e = engineTimes.median(), l = libraryTimes.median();
  state.counters["engine_us"] = e;
  state.counters["library_us"] = l;
  state.counters["ratio"] = e / l;
}

void SignBesideLibrary(benchmark::State& state) {
  BenchRandomness random;
  besideLibrary(
      state, [&](const Signed& k) { benchmark::DoNotOptimize(eth::secp256k1_sign_recoverable(k.key, k.hash, random)); },
      [](secp256k1_context* context, const Signed& k) {
        secp256k1_ecdsa_recoverable_signature sig;
        unsigned char out[64];
        int recoveryId;
        if (!secp256k1_ecdsa_sign_recoverable(context, &sig, k.hash.data(), k.key.data(), nullptr, nullptr)) std::abort();
        (void)secp256k1_ecdsa_recoverable_signature_serialize_compact(context, out, &recoveryId, &sig);
        benchmark::DoNotOptimize(out);
      });
}
BENCHMARK(SignBesideLibrary)->Iterations(50)->Unit(benchmark::kMillisecond);

// Signing takes one multiplication per nonce candidate and libsecp256k1 one in all: the same
// comparison over the keys whose first candidate is usable.
void SignOneCandidateBesideLibrary(benchmark::State& state) {
  std::vector<Signed> keys = sixtyFourKeys();
  Library library;
  Samples engineTimes, libraryTimes;
  int used = 0;
  for (auto _ : state)
    for (const Signed& k : keys) {
      if (k.candidates != 1) continue;
      engineTimes.time([&] { benchmark::DoNotOptimize(eth::signWithExtraData(k.key, k.hash, {})); });
      libraryTimes.time([&] {
        secp256k1_ecdsa_recoverable_signature sig;
        if (!secp256k1_ecdsa_sign_recoverable(library.context, &sig, k.hash.data(), k.key.data(), nullptr, nullptr))
          std::abort();
        benchmark::DoNotOptimize(sig);
      });
      ++used;
    }
  const double e = engineTimes.median(), l = libraryTimes.median();
  state.counters["engine_us"] = e;
  state.counters["library_us"] = l;
  state.counters["ratio"] = e / l;
  state.counters["keys"] = static_cast<double>(used) / static_cast<double>(state.iterations());
}
BENCHMARK(SignOneCandidateBesideLibrary)->Iterations(50)->Unit(benchmark::kMillisecond);

void VerifyBesideLibrary(benchmark::State& state) {
  besideLibrary(
      state, [](const Signed& k) { benchmark::DoNotOptimize(eth::secp256k1_verify(k.hash, k.r, k.s, k.compressed)); },
      [](secp256k1_context* context, const Signed& k) {
        secp256k1_pubkey key;
        secp256k1_ecdsa_signature sig;
        unsigned char rs[64];
        compactOf(k, rs);
        if (!secp256k1_ec_pubkey_parse(context, &key, k.compressed.data(), 33) ||
            !secp256k1_ecdsa_signature_parse_compact(context, &sig, rs))
          std::abort();
        secp256k1_ecdsa_signature_normalize(context, &sig, &sig);
        benchmark::DoNotOptimize(secp256k1_ecdsa_verify(context, &sig, k.hash.data(), &key));
      });
}
BENCHMARK(VerifyBesideLibrary)->Iterations(50)->Unit(benchmark::kMillisecond);

void RecoverBesideLibrary(benchmark::State& state) {
  besideLibrary(
      state, [](const Signed& k) { benchmark::DoNotOptimize(eth::secp256k1_ecrecover(k.hash, k.r, k.s, k.odd)); },
      [](secp256k1_context* context, const Signed& k) {
        secp256k1_ecdsa_recoverable_signature sig;
        secp256k1_pubkey key;
        unsigned char rs[64], out[33];
        size_t length = sizeof out;
        compactOf(k, rs);
        if (!secp256k1_ecdsa_recoverable_signature_parse_compact(context, &sig, rs, k.odd ? 1 : 0) ||
            !secp256k1_ecdsa_recover(context, &key, &sig, k.hash.data()) ||
            !secp256k1_ec_pubkey_serialize(context, out, &length, &key, SECP256K1_EC_COMPRESSED))
          std::abort();
        benchmark::DoNotOptimize(out);
      });
}
BENCHMARK(RecoverBesideLibrary)->Iterations(50)->Unit(benchmark::kMillisecond);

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
// generator it needs, by the private keys of its parents m ... m/0/1/2/3.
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
