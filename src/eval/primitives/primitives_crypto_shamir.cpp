// Shamir secret sharing (collection 10, indices 25 and 26) over general/crypto_shamir. The
// prime travels with the shares, so existing shares reconstruct whatever prime they name.
#include "domains/binary.h"
#include "domains/creators.h"
#include "domains/integers.h"
#include "eval/primitives/primitives_crypto.h"
#include "eval/primitives/primitives_crypto_frame.h"
#include "general/crypto_shamir.h"
#include "general/run_budget.h"

namespace Primitives {
namespace {

using namespace crypto_frame;
using Bytes = tarvo::basic_string<unsigned char>;
using Text = tarvo::basic_string<char>;
using tarvo::bigint;

RTElement shareOf(const tarvo::ShamirShare& share) {
  const RTElement value = binaryOf(share.second);
  if (pending()) return RTElement();
  RTElement entry = Create::NewImmutableDictionary(false);
  entry = entry.set(Text("i", tarvo::allocator()), Create::NewInteger(static_cast<long long>(share.first.v())));
  return entry.set(Text("share", tarvo::allocator()), value);
}

}  // namespace

RTElement _shamir_generate_shares::evaluate(CallContext& call) {
  TARVO_CRYPTO_ENTER(4);
  const Bytes secretBytes = call.popBinaryArgument();
  TARVO_CRYPTO_BAIL();
  const int64_t threshold = call.popIntegerArgument();
  TARVO_CRYPTO_BAIL();
  const int64_t count = call.popIntegerArgument();
  TARVO_CRYPTO_BAIL();
  const Bytes seed = call.popBinaryArgument();
  TARVO_CRYPTO_BAIL();
  // GMP holds the secret as a number, then numbers of the prime's size (which its own check
  // bounds), counted as they come. A secret longer than a sharing takes is never copied: it
  // stands as 2^4096, refused just as the secret itself.
  Digits digits;
  if (!digitsOf(secretBytes, digits)) return RTElement();
  tarvo::bigint_charge gmp;
  bigint secret;
  if (digits.length > tarvo::kShamirMaxSecretBits / 8) {
    mpz_setbit(secret.get(), tarvo::kShamirMaxSecretBits);
  } else {
    if (!gmp.reserve(digits.length)) return RTElement();
    if (digits.length > 0) mpz_import(secret.get(), digits.length, 1, 1, 1, 0, digits.data);
  }
  // Both narrowings are made before the call fails.
  const tarvo::int_e<unsigned int> n(count);
  const tarvo::int_e<unsigned int> k(threshold);
  TARVO_CRYPTO_BAIL();
  const auto [params, shares] = tarvo::shamir_generate_shares(secret, k, n, seed);
  if (!gmp.paid()) return RTElement();
  TARVO_CRYPTO_BAIL();
  RTElement list = Create::NewImmutableDictionary(true);
  for (uint32_t w = 0; w < shares.size().v(); ++w) {
    const RTElement share = shareOf(shares.at(tarvo::int_e<unsigned int>(w)));
    TARVO_CRYPTO_BAIL();
    list = list.set(static_cast<int>(w), share);
    TARVO_CRYPTO_BAIL();
  }
  const RTElement prime = binaryOf(params.prime);
  TARVO_CRYPTO_BAIL();
  RTElement result = Create::NewImmutableDictionary(false);
  result = result.set(Text("K", tarvo::allocator()), Create::NewInteger(static_cast<long long>(params.threshold)));
  result = result.set(Text("N", tarvo::allocator()), Create::NewInteger(static_cast<long long>(params.shares)));
  result = result.set(Text("Prime", tarvo::allocator()), prime);
  result = result.set(Text("Shares", tarvo::allocator()), list);
  TARVO_CRYPTO_BAIL();
  return result;
}

RTElement _shamir_reconstruct_secret::evaluate(CallContext& call) {
  TARVO_CRYPTO_ENTER(3);
  const int64_t threshold = call.popIntegerArgument();
  TARVO_CRYPTO_BAIL();
  const Bytes primeBytes = call.popBinaryArgument();
  TARVO_CRYPTO_BAIL();
  const RTElement shares = call.popArgumentAssert(D_ImmutableDictionary::instance());
  TARVO_CRYPTO_BAIL();
  // The values are copied into numbers the call holds, paid up front twice over (the list
  // copies its numbers when it grows); reducing a share modulo the prime holds twice the
  // longest share more (measured), and the prime.
  // A prime longer than the reconstruction takes fails the call whatever the shares hold:
  // their values are then not copied, and the prime stands as 2^4097, refused as it would be.
  Digits prime;
  if (!digitsOf(primeBytes, prime)) return RTElement();
  const bool primeTooLong = prime.length > (tarvo::kShamirMaxPrimeBits + 7) / 8;
  tarvo::bigint_charge gmp;
  uint64_t longest = 0;
  tarvo::ShamirShares list{};
  D_Integers& integers = D_Integers::instance();
  D_Binary& binary = D_Binary::instance();
  // A key beyond 32 bits does not stop the walk; its narrowing fails the call after it.
  bool outOfRange = false;
  int64_t wideKey = 0;
  forEachEntry(call, shares, [&](const RTElement& key, const RTElement& value) {
    if (!key.matchDomain(integers)) {
      failAt(call, "Shamir share index must be an integer");
      return false;
    }
    if (!value.matchDomain(binary)) {
      failAt(call, "Shamir share value must be binary value");
      return false;
    }
    const int64_t x = key.getInteger();
    if (x != static_cast<int32_t>(x)) {
      outOfRange = true;
      wideKey = x;
      return true;
    }
    // The routine refuses more than it takes; the list stops one past that.
    if (list.size().v() > tarvo::kShamirMaxShares) return true;
    const Bytes bytes = value.getBinary();
    if (primeTooLong) {
      list.push_back(tarvo::ShamirShare(tarvo::int_e<int>(static_cast<int>(x)), bigint()));
      return !pending();
    }
    if (!gmp.reserve(2 * uint64_t{bytes.length().v()}) || !run_budget::chargeBytes(bytes.length().v())) return false;
    if (bytes.length().v() > longest) longest = bytes.length().v();
    // Read into place: a number made and copied would hold twice its size for a moment.
    tarvo::ShamirShare& share = list.push_back(tarvo::ShamirShare(tarvo::int_e<int>(static_cast<int>(x)), bigint()));
    if (pending()) return false;
    if (bytes.length().v() > 0) mpz_import(share.second.get(), bytes.length().v(), 1, 1, 1, 0, bytes.raw_data());
    return true;
  });
  TARVO_CRYPTO_BAIL();
  if (outOfRange) {
    const tarvo::int_e<int> narrowed(wideKey);
    (void)narrowed;
    return RTElement();
  }
  tarvo::ShamirParams params;
  params.threshold = tarvo::int_e<unsigned int>(threshold).v();
  TARVO_CRYPTO_BAIL();
  if (primeTooLong) {
    mpz_setbit(params.prime.get(), tarvo::kShamirMaxPrimeBits);
  } else {
    if (!gmp.reserve(2 * longest + prime.length)) return RTElement();
    if (prime.length > 0) mpz_import(params.prime.get(), prime.length, 1, 1, 1, 0, prime.data);
  }
  const bigint secret = tarvo::shamir_reconstruct_secret(list, params);
  if (!gmp.paid()) return RTElement();
  TARVO_CRYPTO_BAIL();
  return binaryOf(secret);
}

}  // namespace Primitives
