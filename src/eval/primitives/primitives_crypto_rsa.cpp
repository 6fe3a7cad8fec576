// Seeded RSA at four sizes (collection 10, indices 5 to 24): five operations per size over
// tarvo::RSA. Only parameter generation depends on the size; encrypt, decrypt and
// create_key_by_params behave alike in all four members.
#include <gmp.h>

#include "domains/binary.h"
#include "domains/creators.h"
#include "eval/primitives/primitives_crypto.h"
#include "eval/primitives/primitives_crypto_frame.h"
#include "general/crypto_rsa.h"
#include "general/run_budget.h"

namespace Primitives {
namespace {

using namespace crypto_frame;
using Bytes = tarvo::basic_string<unsigned char>;
using Text = tarvo::basic_string<char>;
using tarvo::bigint;

// Twice the largest modulus: a longer operand only makes mpz_powm slow.
constexpr unsigned long kMaxOperandBytes = 1024;

// count BINARY arguments, all domain-checked before any is converted.
template <int Count>
bool popNumbers(CallContext& call, bigint (&out)[Count]) {
  Bytes bytes[Count];
  for (int i = 0; i < Count; ++i) {
    bytes[i] = call.popBinaryArgument();
    if (pending()) return false;
  }
  for (int i = 0; i < Count; ++i) out[i] = bigint(bytes[i]);
  return !pending();
}

RTElement dictionaryOf(std::initializer_list<std::pair<const char*, const bigint*>> entries) {
  RTElement result = Create::NewImmutableDictionary(false);
  for (const auto& [name, value] : entries) {
    const RTElement bytes = binaryOf(*value);
    if (pending()) return RTElement();
    result = result.set(Text(name, tarvo::allocator()), bytes);
    if (pending()) return RTElement();
  }
  return result;
}

RTElement keyOf(const tarvo::RSAKey& key) {
  if (pending()) return RTElement();
  return dictionaryOf({{"N", &key.n}, {"E", &key.e}, {"D", &key.d}});
}

template <unsigned Bits>
RTElement generateCipherParams(CallContext& call) {
  TARVO_CRYPTO_ENTER(1);
  bigint seed[1];
  if (!popNumbers(call, seed)) return RTElement();
  const tarvo::RSACipherParams params = tarvo::RSA<Bits>::generate_cipher_params(seed[0]);
  TARVO_CRYPTO_BAIL();
  return dictionaryOf({{"N", &params.n}, {"Phi", &params.phi}});
}

template <unsigned Bits>
RTElement createKeyByParams(CallContext& call) {
  TARVO_CRYPTO_ENTER(3);
  bigint numbers[3];
  if (!popNumbers(call, numbers)) return RTElement();
  tarvo::RSACipherParams params;
  params.n = numbers[0];
  params.phi = numbers[1];
  return keyOf(tarvo::RSA<Bits>::generate_key(params, numbers[2]));
}

template <unsigned Bits>
RTElement createKey(CallContext& call) {
  TARVO_CRYPTO_ENTER(1);
  bigint seed[1];
  if (!popNumbers(call, seed)) return RTElement();
  const tarvo::RSACipherParams params = tarvo::RSA<Bits>::generate_cipher_params(seed[0]);
  TARVO_CRYPTO_BAIL();
  return keyOf(tarvo::RSA<Bits>::generate_key(params, seed[0]));
}

// (base, exponent, modulus) -> base^exponent mod modulus; the same for encryption and
// decryption, which differ only in the exponent they are given.
RTElement power(CallContext& call) {
  TARVO_CRYPTO_ENTER(3);
  Bytes bytes[3];
  for (Bytes& b : bytes) {
    b = call.popBinaryArgument();
    TARVO_CRYPTO_BAIL();
  }
  for (const Bytes& b : bytes) {
    if (b.length().v() > kMaxOperandBytes) {
      failAt(call, "RSA operand too long");
      return RTElement();
    }
  }
  // Square-and-multiply: a product modulo the modulus per exponent bit, each quadratic in
  // the modulus' length.
  const uint64_t modulusBytes = bytes[2].length().v();
  if (!run_budget::chargeBytes(modulusBytes * modulusBytes * bytes[1].length().v() / 64)) return RTElement();
  const bigint base(bytes[0]), exponent(bytes[1]), modulus(bytes[2]);
  TARVO_CRYPTO_BAIL();
  if (mpz_sgn(modulus.get()) == 0) {
    failAt(call, "RSA modulus must not be zero");
    return RTElement();
  }
  bigint result;
  mpz_powm(result.get(), base.get(), exponent.get(), modulus.get());
  return binaryOf(result);
}

}  // namespace

#define TARVO_RSA_MEMBERS(prefix, bits)                                                                    \
  RTElement prefix##generate_cipher_params::evaluate(CallContext& call) { return generateCipherParams<bits>(call); } \
  RTElement prefix##create_key_by_params::evaluate(CallContext& call) { return createKeyByParams<bits>(call); }     \
  RTElement prefix##encrypt::evaluate(CallContext& call) { return power(call); }                                     \
  RTElement prefix##decrypt::evaluate(CallContext& call) { return power(call); }                                     \
  RTElement prefix##create_key::evaluate(CallContext& call) { return createKey<bits>(call); }

TARVO_RSA_MEMBERS(_rsa_, 512)
TARVO_RSA_MEMBERS(_rsa1024_, 1024)
TARVO_RSA_MEMBERS(_rsa2048_, 2048)
TARVO_RSA_MEMBERS(_rsa4096_, 4096)

}  // namespace Primitives
