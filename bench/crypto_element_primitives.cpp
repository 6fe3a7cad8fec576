// The box built-ins beside the scheme operations they wrap: _crypto_encrypt_message and
// _crypto_decrypt_message of 1 KiB against encryptData and decryptData on the same packet
// and keys. The built-ins add the call frame, argument takes, kind checks and the result
// value. Compare medians of interleaved runs:
//   bench_crypto_element_primitives --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "domains/creators.h"
#include "domains/domain_crypto.h"
#include "domains/primitives.h"
#include "eval/call_context.h"
#include "eval/crypto_scheme_sodium.h"
#include "eval/packet.h"
#include "eval/random_generator.h"

namespace {

using Handle = tarvo::Handle<CryptoElement>;
using Bytes = tarvo::basic_string<unsigned char>;

constexpr unsigned kMessage = 1024;
// Indexes within primitive collection 12, the collection that callBuiltIn names.
constexpr int kEncrypt = 8, kDecrypt = 9;

// Member order matters: context is constructed from packet, so packet is declared before it and
// destroyed after it.
struct Fixture {
  Packet packet;
  EvalContext context{packet, true};
  Handle boxPub, boxSec;
  RTElement pub, sec, message, encrypted;
  Bytes bytes;
  Handle encryptedElement;
  Fixture() {
    // The first byte is 9 and the other 255 are zero. Fixed entropy and a fixed 32-byte key seed
    // keep the inputs alike from run to run.
    unsigned char entropy[256] = {9};
    CarryEntropy carry(entropy, sizeof entropy);
    packet.initEntropyBuffer(carry);
    CryptoSchemeBase& scheme = *CryptoSchemeBase::Default();
    scheme.createEncryptKeyPair(Bytes(tarvo::int_e<unsigned int>(32u), 0x42, tarvo::allocator()), boxPub, boxSec);
    pub = Create::CryptoElement(boxPub);
    sec = Create::CryptoElement(boxSec);
    bytes = Bytes(tarvo::int_e<unsigned int>(kMessage), 'm', tarvo::allocator());
    message = Create::NewBinary(bytes);
    // One key pair plays both sender and recipient, so the same boxSec, boxPub order serves
    // encryption and decryption. The message is encrypted here once, before a decrypt loop starts.
    encryptedElement = scheme.encryptData(packet, bytes, boxSec, boxPub);
    encrypted = Create::CryptoElement(encryptedElement);
  }
};
// Built on the first call. Each benchmark takes its reference ahead of its loop, which leaves key
// generation and setup outside the timing.
Fixture& fixture() {
  static Fixture f;
  return f;
}

RTElement callBuiltIn(int index, const RTElement& a, const RTElement& b, const RTElement& c) {
  Fixture& f = fixture();
  // The vector is moved into the call, so each call needs a new one, and filling it is part of the
  // measured cost. The push order is the argument order: secret key, public key, then data.
  RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  v.push_back(RTElement(a));
  v.push_back(RTElement(b));
  v.push_back(RTElement(c));
  CallContext call(f.context, Create::Primitive(12, index), std::move(v), RTElement());
  // Declared after call, the guard is destroyed before it, once the result has been formed.
  FlagStack::FlagStackGuard scope;
  return call.solveReduction();
}

void BuiltInEncrypt(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(callBuiltIn(kEncrypt, f.sec, f.pub, f.message));
}
void SchemeEncrypt(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    benchmark::DoNotOptimize(CryptoSchemeBase::Default()->encryptData(f.packet, f.bytes, f.boxSec, f.boxPub));
}
void BuiltInDecrypt(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(callBuiltIn(kDecrypt, f.sec, f.pub, f.encrypted));
}
void SchemeDecrypt(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    benchmark::DoNotOptimize(CryptoSchemeBase::Default()->decryptData(f.encryptedElement, f.boxSec, f.boxPub));
}

BENCHMARK(BuiltInEncrypt)->Unit(benchmark::kMicrosecond);
BENCHMARK(SchemeEncrypt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BuiltInDecrypt)->Unit(benchmark::kMicrosecond);
BENCHMARK(SchemeDecrypt)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
