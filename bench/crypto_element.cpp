// The sodium scheme beside the raw libsodium calls it makes: signing and verifying a
// 32-byte digest, and box encryption and decryption of 1 KiB and 1 MiB messages. The
// scheme adds element allocation, kind checks, padding, key ids and, for encryption, the
// keyed BLAKE2b pass that derives the nonce.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <vector>

#include "eval/crypto_scheme_sodium.h"
#include "eval/packet_randomness.h"

namespace {

using Handle = tarvo::Handle<CryptoElement>;
using Bytes = tarvo::basic_string<unsigned char>;

// A stream that hands out a fixed pattern: the benchmark measures the scheme, not a generator.
class FixedStream final : public PacketRandomness {
 public:
  // The counter runs on across calls and each byte is its low eight bits. The first 24-byte
  // request gets 1 to 24 and the next 25 to 48; the 256th byte wraps to 0.
  void nextBytes(unsigned char* out, size_t n) override {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(++m_counter);
  }
  void useEntropy(unsigned char* out, unsigned long n) override { nextBytes(out, n); }

 private:
  unsigned m_counter = 0;
};

// Key pairs and digest shared by all the benchmarks here. The raw ones pass the same elements'
// data() straight to libsodium, so they rely on the scheme storing keys in libsodium's own layout.
struct Fixture {
  Handle signPub, signSec, boxPub, boxSec;
  HashCode digest;
  Fixture() {
    CryptoSchemeBase& scheme = *CryptoSchemeBase::Default();
    // A constant seed gives the same keys on every run; both the signing and the box pair are
    // derived from it.
    const Bytes seed(tarvo::int_e<unsigned int>(32u), 0x42, tarvo::allocator());
    scheme.createSigningKeyPair(seed, signPub, signSec);
    scheme.createEncryptKeyPair(seed, boxPub, boxSec);
    HashDigest d{};
    for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(i * 7);
    // The digest is a fixed pattern and not the hash of a message; the metadata only labels it as
    // BL2B.
    digest = HashCode(d, HashCode::Metadata(HashType::BL2B));
  }
};
// Built on first use. Each benchmark calls it before its loop, so key generation stays out of the
// timing.
Fixture& fixture() {
  static Fixture f;
  return f;
}

Bytes message(size_t n) { return Bytes(tarvo::int_e<unsigned int>(static_cast<unsigned>(n)), 'm', tarvo::allocator()); }

void SchemeSign(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(CryptoSchemeBase::Default()->signDigest(f.signSec, f.digest));
}
void RawSign(benchmark::State& state) {
  Fixture& f = fixture();
  unsigned char sig[64];
  for (auto _ : state) {
    // The length output may be null because a detached Ed25519 signature is always 64 bytes, the
    // size of sig.
    crypto_sign_detached(sig, nullptr, f.digest.digest().data(), 32, f.signSec->data());
    benchmark::DoNotOptimize(sig);
  }
}
void SchemeVerify(benchmark::State& state) {
  Fixture& f = fixture();
  const Handle sig = CryptoSchemeBase::Default()->signDigest(f.signSec, f.digest);
  for (auto _ : state)
    benchmark::DoNotOptimize(CryptoSchemeBase::Default()->verifyDigestSignature(f.signPub, sig, f.digest));
}
void RawVerify(benchmark::State& state) {
  Fixture& f = fixture();
  // Signed through the scheme, once, before the loop. The raw check then reads the signature from
  // the start of the element's data.
  const Handle sig = CryptoSchemeBase::Default()->signDigest(f.signSec, f.digest);
  for (auto _ : state)
    benchmark::DoNotOptimize(crypto_sign_verify_detached(sig->data(), f.digest.digest().data(), 32, f.signPub->data()));
}

void SchemeEncrypt(benchmark::State& state) {
  Fixture& f = fixture();
  FixedStream stream;
  const Bytes m = message(size_t(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(CryptoSchemeBase::Default()->encryptData(stream, m, f.boxSec, f.boxPub));
  // Counts the message before padding, as the raw benchmarks do, so the rates of both share one
  // base.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// The raw box of an already padded buffer with a nonce from the stream.
void RawEncrypt(benchmark::State& state) {
  Fixture& f = fixture();
  FixedStream stream;
  // Rounds up to a multiple of 32 and always adds at least one byte: 1000 becomes 1024, while 1024
  // becomes 1056.
  const size_t padded = (size_t(state.range(0)) / 32 + 1) * 32;
  // crypto_box_easy writes the authentication tag as well as the ciphertext, so the output needs
  // crypto_box_MACBYTES more than the input.
  std::vector<unsigned char> in(padded, 'm'), out(padded + crypto_box_MACBYTES);
  unsigned char nonce[24];
  for (auto _ : state) {
    // Drawn inside the loop, so the raw figure includes the cost of filling 24 bytes from the
    // stream.
    stream.nextBytes(nonce, 24);
    benchmark::DoNotOptimize(crypto_box_easy(out.data(), in.data(), padded, nonce, f.boxPub->data(), f.boxSec->data()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
void SchemeDecrypt(benchmark::State& state) {
  Fixture& f = fixture();
  FixedStream stream;
  const Handle e = CryptoSchemeBase::Default()->encryptData(stream, message(size_t(state.range(0))), f.boxSec, f.boxPub);
  for (auto _ : state) benchmark::DoNotOptimize(CryptoSchemeBase::Default()->decryptData(e, f.boxSec, f.boxPub));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
void RawDecrypt(benchmark::State& state) {
  Fixture& f = fixture();
  FixedStream stream;
  const Handle e = CryptoSchemeBase::Default()->encryptData(stream, message(size_t(state.range(0))), f.boxSec, f.boxPub);
  // The element holds the box first and 48 bytes after it. The call below takes its 24-byte nonce
  // from the start of those 48, at data() + box, so this offset must follow the layout encryptData
  // writes.
  const size_t box = e->dataSize() - 48;
  // The opened text is shorter than the box by the tag, so box bytes are more than enough room.
  std::vector<unsigned char> out(box);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        crypto_box_open_easy(out.data(), e->data(), box, e->data() + box, f.boxPub->data(), f.boxSec->data()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(SchemeSign);
BENCHMARK(RawSign);
BENCHMARK(SchemeVerify);
BENCHMARK(RawVerify);
// The argument is the message size in bytes, read back through state.range(0): 1 KiB, where fixed
// costs per call weigh most, and 1 MiB, where the work per byte does.
BENCHMARK(SchemeEncrypt)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(RawEncrypt)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(SchemeDecrypt)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(RawDecrypt)->Arg(1 << 10)->Arg(1 << 20);

BENCHMARK_MAIN();
