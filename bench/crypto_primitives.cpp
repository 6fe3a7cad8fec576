// Built-ins beside what they wrap: _crypto_sha256 and _crypto_keccak256 of 1 MiB against
// the calculators, _rlp_encode of 1 MB against one memcpy, secp256k1 signing, recovery and
// verification against the key-cryptography routines, and _eth_seed_from_mnemonic against
// eth::seed_from_mnemonic. Each pair runs with repetitions (interleave them with
// --benchmark_enable_random_interleaving=true); p50 and p99 of the repetitions are reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "domains/creators.h"
#include "domains/primitives.h"
#include "eval/call_context.h"
#include "eval/packet.h"
#include "general/bip39.h"
#include "general/ethereum_crypto.h"
#include "general/hash_calculator.h"

namespace {

constexpr unsigned kSize = 1u << 20;

const std::vector<unsigned char>& input() {
  static const std::vector<unsigned char> v = [] {
    std::vector<unsigned char> b(kSize);
    // The cast wraps: i = 20 gives 260, stored as 4. As 13 is odd, the bytes run through all 256
    // values before they repeat.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 13);
    return b;
  }();
  return v;
}

// The element is built on the first call and shared by the later ones, so the 1 MiB input is not
// copied into a new binary for each built-in call.
RTElement binary() {
  static const RTElement value = Create::NewBinary(
      tarvo::basic_string<unsigned char>(input().data(), tarvo::int_e<unsigned int>(kSize), tarvo::allocator()));
  return value;
}

Packet& packet() {
  // Allocated once and not deleted, so the static context in callBuiltIn, which is constructed
  // from this packet, cannot outlive it at exit.
  static Packet* p = [] {
    auto* made = new Packet;
    unsigned char bytes[256];
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    CarryEntropy carry(bytes, sizeof bytes);
    made->initEntropyBuffer(carry);
    return made;
  }();
  return *p;
}

// The context is shared by all calls, while the argument vector is new each time because the call
// takes it over. Elements of an initializer_list are const, so they are copied in; that copying is
// part of the built-in's measured cost.
RTElement callBuiltIn(int collection, int index, std::initializer_list<RTElement> arguments) {
  static EvalContext context(packet(), true);
  RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  for (const RTElement& argument : arguments) v.push_back(argument);
  CallContext call(context, Create::Primitive(collection, index), std::move(v), RTElement());
  FlagStack::FlagStackGuard scope;
  return call.solveReduction();
}
// The form for built-ins whose one argument is the 1 MiB binary.
RTElement callBuiltIn(int collection, int index) { return callBuiltIn(collection, index, {binary()}); }

using Bytes = tarvo::basic_string<unsigned char>;
// Fills the reserved buffer with a repeatable pattern that wraps at 256: with seed 77, byte 7 is
// 77 + 203 = 280, stored as 24.
Bytes bytes(unsigned length, unsigned char seed) {
  Bytes out;
  unsigned char* p = out.reserve_for_length(tarvo::int_e<unsigned int>(length), tarvo::allocator());
  for (unsigned i = 0; i < length; ++i) p[i] = static_cast<unsigned char>(seed + i * 29);
  return out;
}
// Copies the range without checking it: start + length must not exceed the length of b.
Bytes slice(const Bytes& b, unsigned start, unsigned length) {
  return Bytes(b.raw_data() + start, tarvo::int_e<unsigned int>(length), tarvo::allocator());
}

// One key, hash and signature for the secp256k1 pairs.
struct Signed {
  // Key and hash are filled by their initialisers before the constructor body runs, which needs
  // both to sign.
  Bytes key = bytes(32, 1), hash = bytes(32, 77), signature, publicKey;
  Signed() {
    // The signature is read as two 32-byte halves followed by byte 64, whose comparison with 1
    // gives the recovery flag. The public key is recovered from the signature instead of derived
    // from the key, so the verify pair receives a key that matches this hash and signature.
    signature = eth::secp256k1_sign_recoverable(key, hash, packet()).bytes();
    publicKey = eth::secp256k1_ecrecover(hash, slice(signature, 0, 32), slice(signature, 32, 32),
                                         signature.raw_data()[64] == 1)
                    .bytes();
  }
};
// The benchmarks call this before their loops, so this first signing and recovery are not timed.
const Signed& signedOnce() {
  static const Signed s;
  return s;
}
RTElement bin(const Bytes& b) { return Create::NewBinary(b); }

// Sorts a copy and takes the element at floor(p * n), held to the last index. With 30 values, p =
// 0.5 picks index 15, the 16th smallest, and p = 0.99 picks index 29, the largest. v must not be
// empty, as there would be no element to return.
double percentile(const std::vector<double>& v, double p) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s[std::min(s.size() - 1, static_cast<size_t>(p * static_cast<double>(s.size())))];
}

void BM_BuiltInSha256(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(callBuiltIn(14, 1));
}
void BM_CalculatorSha256(benchmark::State& state) {
  for (auto _ : state) {
    unsigned char digest[32];
    // A new calculator for each iteration, so each digest covers exactly one pass over the input.
    SHA256Calculator c;
    c.update(input().data(), kSize);
    c.digest(digest);
    benchmark::DoNotOptimize(digest);
  }
}
void BM_BuiltInKeccak256(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(callBuiltIn(14, 0));
}
void BM_CalculatorKeccak256(benchmark::State& state) {
  for (auto _ : state) {
    unsigned char digest[32];
    Keccak256Calculator c;
    c.update(input().data(), kSize);
    c.digest(digest);
    benchmark::DoNotOptimize(digest);
  }
}
void BM_BuiltInRlpEncode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(callBuiltIn(16, 4));
}
void BM_Memcpy(benchmark::State& state) {
  // Allocated outside the loop, so only the copy is timed.
  std::vector<unsigned char> out(kSize);
  for (auto _ : state) {
    std::memcpy(out.data(), input().data(), kSize);
    // Makes the compiler treat the copied bytes as observed; without it the memcpy could be
    // dropped as a dead store.
    benchmark::ClobberMemory();
  }
}

void BM_BuiltInSign(benchmark::State& state) {
  const Signed& s = signedOnce();
  // The built-in takes the hash first and the key second, the reverse of the routine below. The
  // binaries are made anew in each iteration, so their creation counts towards the built-in's
  // time.
  for (auto _ : state) benchmark::DoNotOptimize(callBuiltIn(17, 0, {bin(s.hash), bin(s.key)}));
}
void BM_RoutineSign(benchmark::State& state) {
  const Signed& s = signedOnce();
  for (auto _ : state) benchmark::DoNotOptimize(eth::secp256k1_sign_recoverable(s.key, s.hash, packet()));
}
void BM_BuiltInRecover(benchmark::State& state) {
  const Signed& s = signedOnce();
  for (auto _ : state) benchmark::DoNotOptimize(callBuiltIn(17, 1, {bin(s.hash), bin(s.signature)}));
}
// The slices are cut inside the loop, so this side pays for two 32-byte copies in each iteration.
void BM_RoutineRecover(benchmark::State& state) {
  const Signed& s = signedOnce();
  for (auto _ : state)
    benchmark::DoNotOptimize(eth::secp256k1_ecrecover(s.hash, slice(s.signature, 0, 32), slice(s.signature, 32, 32),
                                                      s.signature.raw_data()[64] == 1));
}
void BM_BuiltInVerify(benchmark::State& state) {
  const Signed& s = signedOnce();
  // The built-in receives the whole signature, byte 64 included; the routine below is given only
  // the two halves.
  for (auto _ : state) benchmark::DoNotOptimize(callBuiltIn(17, 2, {bin(s.hash), bin(s.signature), bin(s.publicKey)}));
}
void BM_RoutineVerify(benchmark::State& state) {
  const Signed& s = signedOnce();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        eth::secp256k1_verify(s.hash, slice(s.signature, 0, 32), slice(s.signature, 32, 32), s.publicKey));
}

constexpr const char* kMnemonic =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
void BM_BuiltInSeedFromMnemonic(benchmark::State& state) {
  // Made before the loop, unlike the binaries of the secp256k1 pairs, so creating the string is
  // not timed.
  const RTElement mnemonic = Create::NewString(kMnemonic);
  for (auto _ : state) benchmark::DoNotOptimize(callBuiltIn(6, 2, {mnemonic}));
}
void BM_RoutineSeedFromMnemonic(benchmark::State& state) {
  const tarvo::basic_string<char> mnemonic(kMnemonic, tarvo::int_e<unsigned int>(static_cast<unsigned>(std::strlen(kMnemonic))), tarvo::allocator());
  for (auto _ : state) benchmark::DoNotOptimize(eth::seed_from_mnemonic(mnemonic, tarvo::basic_string<char>()));
}

// Each statistic receives one value per repetition, 30 in all, so a single slow iteration is
// averaged into its repetition before the percentiles see it. The p99 of 30 values is their
// maximum. The macro leaves out the final semicolon, which each use supplies.
#define TARVO_PAIR(name)                                                                                       \
  BENCHMARK(name)->Unit(benchmark::kMicrosecond)->Repetitions(30)->ComputeStatistics("p50", [](const std::vector<double>& v) { return percentile(v, 0.5); })->ComputeStatistics("p99", [](const std::vector<double>& v) { return percentile(v, 0.99); })->ReportAggregatesOnly(true)

TARVO_PAIR(BM_BuiltInSha256);
TARVO_PAIR(BM_CalculatorSha256);
TARVO_PAIR(BM_BuiltInKeccak256);
TARVO_PAIR(BM_CalculatorKeccak256);
TARVO_PAIR(BM_BuiltInRlpEncode);
TARVO_PAIR(BM_Memcpy);
TARVO_PAIR(BM_BuiltInSign);
TARVO_PAIR(BM_RoutineSign);
TARVO_PAIR(BM_BuiltInRecover);
TARVO_PAIR(BM_RoutineRecover);
TARVO_PAIR(BM_BuiltInVerify);
TARVO_PAIR(BM_RoutineVerify);
TARVO_PAIR(BM_BuiltInSeedFromMnemonic);
TARVO_PAIR(BM_RoutineSeedFromMnemonic);

}  // namespace
#include "steady_heap_main.h"
