// Collection-10 built-ins beside what they wrap: Ed25519 sign and verify of 1 KiB against
// libsodium, a TOTP code against totp::generate_totp_code, _rsa4096_create_key against
// tarvo::RSA<4096> with the same seed. Run with --benchmark_enable_random_interleaving=true;
// p50 and p99 of the repetitions are reported.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cryptography/totp.h"
#include "domains/creators.h"
#include "domains/primitives.h"
#include "eval/call_context.h"
#include "eval/packet.h"
#include "general/base64.h"
#include "general/crypto_rsa.h"

namespace {

// Times built-in primitives of collection 10 next to direct calls of the routines that do the same
// work, on matching inputs. The built-in side goes through callBuiltIn, which wraps the arguments
// in a CallContext and reduces it; the other side calls libsodium, totp or tarvo::RSA itself. The
// Ed25519 benchmarks share one fixture from keys(), built on first use, before the timed loop. The
// macros at the end register each benchmark with repetitions and report only aggregates,
// percentile() supplying p50 and p99.
constexpr unsigned kMessageSize = 1024;

// Holds each value twice: raw bytes for libsodium, and string elements for the built-ins, with the
// keys and signature in Base64. Both forms must come from the same bytes, or the two sides would
// time different inputs.
struct Keys {
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  unsigned char signature[crypto_sign_BYTES];
  std::string message;
  RTElement messageText, publicText, secretText, signatureText;
};

RTElement text(const std::string& s) { return Create::NewString(tarvo::basic_string<char>(s, tarvo::allocator())); }
RTElement base64(const unsigned char* bytes, unsigned long n) { return Create::NewString(Base64::Encode(bytes, n)); }

const Keys& keys() {
  static const Keys k = [] {
    Keys out;
    unsigned char seed[crypto_sign_SEEDBYTES];
    // A fixed seed gives the same key pair in every run; the largest value, 31 * 7 = 217, still
    // fits a byte.
    for (unsigned i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(i * 7);
    crypto_sign_seed_keypair(out.publicKey, out.secretKey, seed);
    for (unsigned i = 0; i < kMessageSize; ++i) out.message.push_back(static_cast<char>('a' + i % 26));
    // Needs the secret key made above. Signing this same message gives the verify benchmarks a
    // valid signature, so they time the accepting path.
    crypto_sign_detached(out.signature, nullptr, reinterpret_cast<const unsigned char*>(out.message.data()),
                         kMessageSize, out.secretKey);
    out.messageText = text(out.message);
    out.publicText = base64(out.publicKey, sizeof out.publicKey);
    out.secretText = base64(out.secretKey, sizeof out.secretKey);
    out.signatureText = base64(out.signature, sizeof out.signature);
    return out;
  }();
  return k;
}

// The packet and context are built once and reused by all calls, while the argument copies, the
// CallContext and the flag guard are made anew each time and so count in the measured time.
RTElement callBuiltIn(int index, std::initializer_list<RTElement> arguments) {
  static Packet packet;
  static EvalContext context(packet, true);
  RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  for (const RTElement& a : arguments) v.push_back(RTElement(a));
  CallContext call(context, Create::Primitive(10, index), std::move(v), RTElement());
  FlagStack::FlagStackGuard scope;
  return call.solveReduction();
}

// Sorts a copy and takes the element at floor(p * n), without interpolation. For 30 repetitions
// p50 is index 15 and p99 is index 29, the largest; for 12 they are 6 and 11. The min keeps p = 1
// in range; v must not be empty.
double percentile(const std::vector<double>& v, double p) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s[std::min(s.size() - 1, static_cast<size_t>(p * static_cast<double>(s.size())))];
}

void BM_BuiltInEd25519Sign(benchmark::State& state) {
  const Keys& k = keys();
  for (auto _ : state) benchmark::DoNotOptimize(callBuiltIn(0, {k.messageText, k.secretText}));
}
void BM_SodiumEd25519Sign(benchmark::State& state) {
  const Keys& k = keys();
  unsigned char signature[crypto_sign_BYTES];
  for (auto _ : state) {
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(k.message.data()), kMessageSize,
                         k.secretKey);
    benchmark::DoNotOptimize(signature);
  }
}
void BM_BuiltInEd25519Verify(benchmark::State& state) {
  const Keys& k = keys();
  for (auto _ : state) benchmark::DoNotOptimize(callBuiltIn(1, {k.signatureText, k.messageText, k.publicText}));
}
void BM_SodiumEd25519Verify(benchmark::State& state) {
  const Keys& k = keys();
  for (auto _ : state)
    benchmark::DoNotOptimize(crypto_sign_verify_detached(
        k.signature, reinterpret_cast<const unsigned char*>(k.message.data()), kMessageSize, k.publicKey));
}

const std::string kTotpKey = "12345678901234567890";

void BM_BuiltInTotpCode(benchmark::State& state) {
  RTElement params = Create::NewImmutableDictionary(false);
  // set returns the changed dictionary, so each result is assigned back.
  params = params.set(tarvo::basic_string<char>(std::string("seckey"), tarvo::allocator()),
                      Create::NewBinary(tarvo::basic_string<unsigned char>(
                          reinterpret_cast<const unsigned char*>(kTotpKey.data()), tarvo::int_e<unsigned int>(20u),
                          tarvo::allocator())));
  params = params.set(tarvo::basic_string<char>(std::string("digits"), tarvo::allocator()), Create::NewInteger(8LL));
  params = params.set(tarvo::basic_string<char>(std::string("period"), tarvo::allocator()), Create::NewInteger(30LL));
  params = params.set(tarvo::basic_string<char>(std::string("algorithm"), tarvo::allocator()), text("SHA1"));
  // Time, key, digits, period and algorithm must match those in BM_RoutineTotpCode. With period 30
  // this time is exactly step 41152263.
  const RTElement time = Create::NewTime(1234567890L, 0);
  for (auto _ : state) benchmark::DoNotOptimize(callBuiltIn(4, {params, time}));
}
void BM_RoutineTotpCode(benchmark::State& state) {
  const tarvo::basic_string<unsigned char> key(reinterpret_cast<const unsigned char*>(kTotpKey.data()),
                                               tarvo::int_e<unsigned int>(20u), tarvo::allocator());
  for (auto _ : state) benchmark::DoNotOptimize(totp::generate_totp_code(totp::TOTP_SHA1, key, 1234567890UL, 8, 30));
}

// Seeds that need several modulus attempts and none: the seed is the repetition's number.
void BM_BuiltInRsa4096CreateKey(benchmark::State& state) {
  // Starts at 0 in each repetition and advances per iteration, so the modulus 8 must agree with
  // the Iterations(8) of the registration for each seed to count equally.
  unsigned char seed = 0;
  for (auto _ : state) {
    const RTElement s = Create::NewBinary(
        tarvo::basic_string<unsigned char>(&seed, tarvo::int_e<unsigned int>(1u), tarvo::allocator()));
    benchmark::DoNotOptimize(callBuiltIn(24, {s}));
    seed = static_cast<unsigned char>((seed + 1) % 8);
  }
}
void BM_RoutineRsa4096CreateKey(benchmark::State& state) {
  unsigned char seed = 0;
  for (auto _ : state) {
    const tarvo::bigint s(&seed, 1);
    // Deriving the parameters stays inside the loop because it is part of creating a key from a
    // seed.
    const tarvo::RSACipherParams params = tarvo::RSA<4096>::generate_cipher_params(s);
    benchmark::DoNotOptimize(tarvo::RSA<4096>::generate_key(params, s));
    seed = static_cast<unsigned char>((seed + 1) % 8);
  }
}

// The percentiles are taken over the repetitions' mean times, not over single calls. The lambdas
// capture nothing because ComputeStatistics takes a plain function pointer.
#define TARVO_STATISTICS(b)                                                                   \
  b->ComputeStatistics("p50", [](const std::vector<double>& v) { return percentile(v, 0.5); }) \
      ->ComputeStatistics("p99", [](const std::vector<double>& v) { return percentile(v, 0.99); }) \
      ->ReportAggregatesOnly(true)
#define TARVO_PAIR(name) TARVO_STATISTICS(BENCHMARK(name)->Unit(benchmark::kMicrosecond)->Repetitions(30))
// Each repetition makes the eight keys of seeds 0 to 7 once.
#define TARVO_SLOW_PAIR(name) \
  TARVO_STATISTICS(BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(12))

TARVO_PAIR(BM_BuiltInEd25519Sign);
TARVO_PAIR(BM_SodiumEd25519Sign);
TARVO_PAIR(BM_BuiltInEd25519Verify);
TARVO_PAIR(BM_SodiumEd25519Verify);
TARVO_PAIR(BM_BuiltInTotpCode);
TARVO_PAIR(BM_RoutineTotpCode);
TARVO_SLOW_PAIR(BM_BuiltInRsa4096CreateKey);
TARVO_SLOW_PAIR(BM_RoutineRsa4096CreateKey);

}  // namespace
// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
