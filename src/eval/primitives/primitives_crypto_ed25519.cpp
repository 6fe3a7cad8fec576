// Ed25519 over Base64 key texts (collection 10, indices 0 to 2). Nothing is random: a key
// pair follows from its seed and a signature from its key and message.
#include <sodium.h>

#include <cstring>
#include <string>

#include "domains/creators.h"
#include "eval/primitives/primitives_crypto.h"
#include "eval/primitives/primitives_crypto_frame.h"
#include "general/base64.h"
#include "general/hex.h"
#include "general/held_memory.h"
#include "general/copy_rate.h"
#include "general/run_budget.h"

namespace Primitives {
namespace {

using namespace crypto_frame;
using Bytes = tarvo::basic_string<unsigned char>;
using Text = tarvo::basic_string<char>;

// The begin marker takes the line feed after it, the end marker the one before it: a block
// with carriage-return line ends has no begin marker and is refused.
constexpr const char* kPrivateBegin = "-----BEGIN PRIVATE KEY-----\n";
constexpr const char* kPrivateEnd = "\n-----END PRIVATE KEY-----";
constexpr const char* kPublicBegin = "-----BEGIN PUBLIC KEY-----\n";
constexpr const char* kPublicEnd = "\n-----END PUBLIC KEY-----";

// The text up to its first zero byte.
Text untilZero(const Text& text) {
  const char* data = text.raw_data();
  const unsigned int length = text.length().v();
  if (data == nullptr) return text;
  const void* zero = std::memchr(data, 0, length);
  if (zero == nullptr) return text;
  const unsigned int kept = static_cast<unsigned int>(static_cast<const char*>(zero) - data);
  return text.substr(tarvo::int_e<unsigned int>(0u), tarvo::int_e<unsigned int>(kept));
}

RTElement base64Text(const unsigned char* bytes, unsigned long length) {
  const Text text = Base64::Encode(bytes, length);
  if (pending()) return RTElement();
  return Create::NewString(text);
}

}  // namespace

RTElement _ecc_c25519_create_key::evaluate(CallContext& call) {
  TARVO_CRYPTO_ENTER(1);
  const Text seedText = call.popStringArgument();
  TARVO_CRYPTO_BAIL();
  // Read to its end (a refusal counts what follows the seed's 64 digits). A text holds no
  // NUL and keeps one behind its buffer's content: one ending there is read in place, a
  // window into a longer text is copied first, into memory the call holds.
  const unsigned length = seedText.length().v();
  const char* data = seedText.raw_data();
  const bool inPlace = data == nullptr || data[length] == '\0';
  run_budget::HeldMemory held;
  // HexParse scans the text to its end; a window is copied first.
  const uint64_t steps = EvaluationLimits::scanSteps(length) +
                         (inPlace ? 0 : EvaluationLimits::bulkSteps(length) + copy_rate::pageSteps(length, length));
  if (!run_budget::chargeSteps(steps) || (!inPlace && !held.add(length + 1))) return RTElement();
  std::string copy;
  if (!inPlace) copy.assign(data, length);
  unsigned char seed[crypto_sign_SEEDBYTES] = {};
  HexParse(inPlace ? data : copy.c_str(), seed, sizeof seed);
  sodium_memzero(copy.data(), copy.size());
  if (pending()) {
    sodium_memzero(seed, sizeof seed);
    return RTElement();
  }
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(publicKey, secretKey, seed);
  sodium_memzero(seed, sizeof seed);
  const RTElement publicText = base64Text(publicKey, sizeof publicKey);
  const RTElement secretText = base64Text(secretKey, sizeof secretKey);
  sodium_memzero(secretKey, sizeof secretKey);
  TARVO_CRYPTO_BAIL();
  RTElement pair = Create::NewImmutableDictionary(false);
  pair = D_ImmutableDictionary::immutableAdd(pair, Create::NewInteger(0), publicText);
  pair = D_ImmutableDictionary::immutableAdd(pair, Create::NewInteger(1), secretText);
  TARVO_CRYPTO_BAIL();
  return pair;
}

RTElement _ecc_c25519_sign::evaluate(CallContext& call) {
  TARVO_CRYPTO_ENTER(2);
  const Text message = call.popStringArgument();
  TARVO_CRYPTO_BAIL();
  const Text keyText = call.popStringArgument();
  TARVO_CRYPTO_BAIL();
  // The message is hashed twice; the key's text is decoded, at about twice the cost of a
  // hash a byte.
  if (!run_budget::chargeBytes(2 * (uint64_t{message.length().v()} + keyText.length().v()))) return RTElement();
  const Bytes key = Base64::ExtractKey(untilZero(keyText), kPrivateBegin, kPrivateEnd);
  TARVO_CRYPTO_BAIL();
  if (key.length().v() != crypto_sign_SECRETKEYBYTES) {
    failAt(call, "Invalid key (", key.length().v(), " bytes)");
    return RTElement();
  }
  unsigned char signature[crypto_sign_BYTES];
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.raw_data());
  if (crypto_sign_detached(signature, nullptr, bytes, message.length().v(), key.raw_data()) != 0) {
    failAt(call, "Failed to sign message, crypto_signed_detached returned failure");
    return RTElement();
  }
  return base64Text(signature, sizeof signature);
}

RTElement _ecc_c25519_verify::evaluate(CallContext& call) {
  TARVO_CRYPTO_ENTER(3);
  const Text signatureText = call.popStringArgument();
  TARVO_CRYPTO_BAIL();
  const Text message = call.popStringArgument();
  TARVO_CRYPTO_BAIL();
  const Text keyText = call.popStringArgument();
  TARVO_CRYPTO_BAIL();
  // The message is hashed once; the two texts are decoded, at about twice the cost a byte.
  if (!run_budget::chargeBytes(uint64_t{message.length().v()} +
                               2 * (uint64_t{signatureText.length().v()} + keyText.length().v())))
    return RTElement();
  const Text signatureBody = untilZero(signatureText);
  const char* begin = signatureBody.raw_data() == nullptr ? "" : signatureBody.raw_data();
  const Bytes signature = Base64::Decode(begin, begin + signatureBody.length().v());
  TARVO_CRYPTO_BAIL();
  const Bytes key = Base64::ExtractKey(untilZero(keyText), kPublicBegin, kPublicEnd);
  TARVO_CRYPTO_BAIL();
  const unsigned long signatureLength = signature.length().v();
  if (signatureLength == 0) {
    failAt(call, "Invalid empty hash");
    return RTElement();
  }
  // libsodium reads 64 bytes whatever the length.
  if (signatureLength != crypto_sign_BYTES) {
    failAt(call, "Invalid signature length. Expected 64 bytes, got: ", signatureLength);
    return RTElement();
  }
  if (key.length().v() != crypto_sign_PUBLICKEYBYTES) {
    failAt(call, "Invalid key length of key (", key.length().v(), " bytes)");
    return RTElement();
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.raw_data());
  const bool valid =
      crypto_sign_verify_detached(signature.raw_data(), bytes, message.length().v(), key.raw_data()) == 0;
  return valid ? RTElement::True() : RTElement();
}

}  // namespace Primitives
