// Message digests (collection 14): Keccak-256, SHA-256, double SHA-256, RIPEMD-160,
// HASH160 and HMAC-SHA256/512 of BINARY values, read in place.
#include "eval/primitives/crypto_hash_primitives.h"

#include <wolfssl/options.h>
#include <wolfssl/wolfcrypt/settings.h>
#include <wolfssl/wolfcrypt/hmac.h>

#include <span>

#include "cryptography/wolfssl_wrapper.h"
#include "domains/creators.h"
#include "general/bip32.h"
#include "general/hash_calculator.h"
#include "general/run_budget.h"

// These constants travel as plain int template arguments through hmacOf to the wrapper, so a
// library build that numbers its hash types differently stops at compile time.
static_assert(WC_SHA256 == 6 && WC_SHA512 == 8, "wolfSSL's HMAC hash types");
// The SHA-512 size also sets the size of the buffer in hmac, which has to hold the larger of the
// two digests.
static_assert(WC_SHA256_DIGEST_SIZE == 32 && WC_SHA512_DIGEST_SIZE == 64);

namespace Primitives {
namespace {

using Bytes = HashPrimitiveHelpers::Bytes;

Bytes bytesOf(const unsigned char* p, unsigned n) { return Bytes(p, tarvo::int_e<unsigned int>(n), tarvo::allocator()); }

// A BINARY's bytes where they lie, and its length.
struct View {
  // Owns nothing: the BINARY it was made from must outlive it, as key and message do in hmacOf.
  const unsigned char* data;
  uint64_t length;
};
View view(const Bytes& b) { return View{b.raw_data(), b.length().v()}; }

// Bytes a step pays for: SHA-256 runs on the processor's SHA extensions (about 35 ns per 64
// bytes, measured, release build; four to eight times that without them), so it pays a
// quarter as much as the other digests, which run in plain code: 0.6 to 0.9 s for the whole
// budget with the extensions, within 5 s without.
constexpr uint64_t kSha256BytesPerStep = 4 * tarvo::kWorkBytesPerStep;
constexpr uint64_t kPlainBytesPerStep = tarvo::kWorkBytesPerStep;

// The frame of the one-argument digests.
template <Bytes (*Digest)(const unsigned char*, uint64_t), uint64_t BytesPerStep>
RTElement digestOf(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentCount(1);
  if (pending()) return RTElement();
  const Bytes data = call.popBinaryArgument();
  if (pending()) return RTElement();
  // The length is scaled so that a cheaper digest pays less: 4000 bytes of SHA-256 are charged as
  // 1000, while for the plain digests the factors cancel. The charge comes before the hashing, so
  // a spent budget stops the work.
  if (!run_budget::chargeBytes(data.length().v() * tarvo::kWorkBytesPerStep / BytesPerStep)) return RTElement();
  const Bytes digest = Digest(data.raw_data(), data.length().v());
  if (pending()) return RTElement();
  return Create::NewBinary(digest);
}

// The second pass reads the 32 bytes of the first digest, a fixed cost that digestOf does not
// charge separately.
Bytes sha256d(const unsigned char* data, uint64_t length) {
  const Bytes first = HashPrimitiveHelpers::sha256(data, length);
  if (pending()) return Bytes();
  return HashPrimitiveHelpers::sha256(first.raw_data(), 32);
}

// RIPEMD-160 sees just the 32-byte SHA-256 digest, so the work that grows with the input is
// SHA-256, and the function is charged at that rate. The result has 20 bytes.
Bytes hash160(const unsigned char* data, uint64_t length) {
  const Bytes first = HashPrimitiveHelpers::sha256(data, length);
  if (pending()) return Bytes();
  return HashPrimitiveHelpers::ripemd160(first.raw_data(), 32);
}

// Pops the key first and the message second. Type selects the hash and Size the number of bytes
// returned, so the two must belong together.
template <int Type, unsigned Size>
RTElement hmacOf(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentCount(2);
  if (pending()) return RTElement();
  const Bytes key = call.popBinaryArgument();
  if (pending()) return RTElement();
  const Bytes message = call.popBinaryArgument();
  if (pending()) return RTElement();
  const View k = view(key), m = view(message);
  // Key and message are paid for together at the full byte rate, without the SHA-256 discount: a
  // 100-byte key and a 900-byte message cost 1000 bytes.
  if (!run_budget::chargeBytes(k.length + m.length)) return RTElement();
  const Bytes digest = HashPrimitiveHelpers::hmac(Type, Size, k.data, k.length, m.data, m.length);
  if (pending()) return RTElement();
  return Create::NewBinary(digest);
}

}  // namespace

// Charges nothing to the run budget itself; digestOf does that for the built-ins, and other
// callers have to account for their own input. An error already pending gives an empty result, not
// a digest.
Bytes HashPrimitiveHelpers::sha256(const unsigned char* data, uint64_t length) {
  if (pending()) return Bytes();
  unsigned char digest[32];
  SHA256Calculator calculator;
  calculator.update(data, length);
  calculator.digest(digest);
  return bytesOf(digest, 32);
}

Bytes HashPrimitiveHelpers::keccak256(const unsigned char* data, uint64_t length) {
  if (pending()) return Bytes();
  unsigned char digest[32];
  Keccak256Calculator::CTX context;
  // The context must be initialised before the first update, and the digest is written by the
  // final call.
  Keccak256Calculator::keccak_init(context);
  Keccak256Calculator::keccak_update(context, data, length);
  Keccak256Calculator::keccak_final(context, digest);
  return bytesOf(digest, 32);
}

Bytes HashPrimitiveHelpers::ripemd160(const unsigned char* data, uint64_t length) {
  if (pending()) return Bytes();
  unsigned char digest[20];
  // Failure arrives as a false return and becomes an empty result, so the uninitialised digest
  // buffer is never handed on.
  if (!eth::ripemd160(data, length, digest)) return Bytes();
  return bytesOf(digest, 20);
}

Bytes HashPrimitiveHelpers::hmac(int type, unsigned size, const unsigned char* key, uint64_t keyLength,
                                 const unsigned char* message, uint64_t messageLength) {
  if (pending()) return Bytes();
  // Sized for the longest digest; for SHA-256 the first 32 bytes are the ones returned.
  unsigned char digest[WC_SHA512_DIGEST_SIZE];
  // Keeps the copy at the end inside the buffer, whatever size a caller passes.
  if (size > sizeof digest) size = sizeof digest;
  if (!wolfssl_wrapper::hmac(type, std::span<const unsigned char>(key, keyLength),
                             {std::span<const unsigned char>(message, messageLength)}, digest,
                             wolfssl_wrapper::kBuiltinHmacTexts))
    return Bytes();
  return bytesOf(digest, size);
}

RTElement _crypto_keccak256::evaluate(CallContext& call) {
  return digestOf<HashPrimitiveHelpers::keccak256, kPlainBytesPerStep>(call);
}
RTElement _crypto_sha256::evaluate(CallContext& call) {
  return digestOf<HashPrimitiveHelpers::sha256, kSha256BytesPerStep>(call);
}
RTElement _crypto_sha256d::evaluate(CallContext& call) { return digestOf<sha256d, kSha256BytesPerStep>(call); }
RTElement _crypto_ripemd160::evaluate(CallContext& call) {
  return digestOf<HashPrimitiveHelpers::ripemd160, kPlainBytesPerStep>(call);
}
// Uses the SHA-256 rate although RIPEMD-160 is part of it, because that second pass has a fixed
// length.
RTElement _crypto_hash160::evaluate(CallContext& call) { return digestOf<hash160, kSha256BytesPerStep>(call); }
RTElement _crypto_hmac_sha256::evaluate(CallContext& call) { return hmacOf<WC_SHA256, WC_SHA256_DIGEST_SIZE>(call); }
RTElement _crypto_hmac_sha512::evaluate(CallContext& call) { return hmacOf<WC_SHA512, WC_SHA512_DIGEST_SIZE>(call); }

}  // namespace Primitives
