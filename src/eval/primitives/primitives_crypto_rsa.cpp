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

// The big-endian bytes as a number, read into n (as bigint's constructor reads them).
void importInto(bigint& n, const Bytes& bytes) {
  if (bytes.length().v() > 0) mpz_import(n.get(), bytes.length().v(), 1, 1, 1, 0, bytes.raw_data());
}

// count BINARY arguments, all domain-checked before any is converted. GMP's blocks are paid
// by gmp, each number's up front (times bytes its length, what GMP holds for it at most).
template <int Count>
bool popNumbers(CallContext& call, bigint (&out)[Count], tarvo::bigint_charge& gmp, uint64_t times = 1) {
  Bytes bytes[Count];
  for (int i = 0; i < Count; ++i) {
    bytes[i] = call.popBinaryArgument();
    if (pending()) return false;
  }
  for (int i = 0; i < Count; ++i) {
    if (!gmp.reserve(times * bytes[i].length().v())) return false;
    // Read into place: a number made and copied would hold twice its size for a moment.
    importInto(out[i], bytes[i]);
  }
  return !pending();
}

// What GMP holds for a generator's seed (measured): the number, and twice its size while
// the generator reduces it.
constexpr uint64_t kSeedTimes = 3;

// Seeding GMP's generator reduces the seed modulo a 19937-bit number (about 26 ns a byte,
// measured): four steps of work per 64 bytes. Below a few KiB the call's fixed steps pay.
bool chargeGeneratorSeed(const bigint& seed) { return run_budget::chargeBytes(4 * uint64_t{seed.byteLength()}); }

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
  tarvo::bigint_charge gmp;
  bigint seed[1];
  if (!popNumbers(call, seed, gmp, kSeedTimes) || !chargeGeneratorSeed(seed[0])) return RTElement();
  const tarvo::RSACipherParams params = tarvo::RSA<Bits>::generate_cipher_params(seed[0]);
  if (!gmp.paid()) return RTElement();
  TARVO_CRYPTO_BAIL();
  return dictionaryOf({{"N", &params.n}, {"Phi", &params.phi}});
}

// n or phi read into place when the key can hold it; a longer one becomes 2^Bits, which the
// key refuses just as it refuses the number itself, so GMP never holds a number the key
// would only measure.
template <unsigned Bits>
bool keyNumber(const Digits& digits, bigint& out, tarvo::bigint_charge& gmp) {
  if (digits.length > Bits / 8) {
    mpz_setbit(out.get(), Bits);
    return true;
  }
  if (!gmp.reserve(digits.length)) return false;
  if (digits.length > 0) mpz_import(out.get(), digits.length, 1, 1, 1, 0, digits.data);
  return true;
}

template <unsigned Bits>
RTElement createKeyByParams(CallContext& call) {
  TARVO_CRYPTO_ENTER(3);
  Bytes bytes[3];
  for (Bytes& b : bytes) {
    b = call.popBinaryArgument();
    TARVO_CRYPTO_BAIL();
  }
  // Sizes before copies: the numbers are measured by their bytes, and the seed is read
  // where it lies.
  Digits n, phi, seed;
  if (!digitsOf(bytes[0], n) || !digitsOf(bytes[1], phi) || !digitsOf(bytes[2], seed)) return RTElement();
  tarvo::bigint_charge gmp;
  tarvo::RSACipherParams params;
  if (!keyNumber<Bits>(n, params.n, gmp) || !keyNumber<Bits>(phi, params.phi, gmp)) return RTElement();
  const tarvo::RSAKey key = tarvo::RSA<Bits>::generate_key(params, seed.data, seed.length);
  if (!gmp.paid()) return RTElement();
  return keyOf(key);
}

template <unsigned Bits>
RTElement createKey(CallContext& call) {
  TARVO_CRYPTO_ENTER(1);
  tarvo::bigint_charge gmp;
  bigint seed[1];
  if (!popNumbers(call, seed, gmp, kSeedTimes) || !chargeGeneratorSeed(seed[0])) return RTElement();
  const tarvo::RSACipherParams params = tarvo::RSA<Bits>::generate_cipher_params(seed[0]);
  if (!gmp.paid()) return RTElement();
  TARVO_CRYPTO_BAIL();
  const tarvo::RSAKey key = tarvo::RSA<Bits>::generate_key(params, seed[0]);
  if (!gmp.paid()) return RTElement();
  return keyOf(key);
}

// The steps of mpz_powm from its operands' lengths: per exponent bit a squaring and part of a
// product modulo the modulus, quadratic in its 64-bit limbs, and a fixed part that
// dominates below two limbs (measured, release build: 6.5 ns + 1.8 ns x limbs^2 a bit,
// 27 us for 4096 bits over one limb, 27 ms over 64 limbs); then the base reduced modulo the
// modulus once. About one step per 0.4 us.
uint64_t powerSteps(uint64_t baseBytes, uint64_t exponentBytes, uint64_t modulusBytes) {
  const uint64_t limbs = (modulusBytes + 7) / 8;
  const uint64_t units = 8 * exponentBytes * (4 + limbs * limbs) + baseBytes * limbs / 2;
  return units / 256 + (units % 256 != 0);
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
  if (!run_budget::chargeSteps(powerSteps(bytes[0].length().v(), bytes[1].length().v(), bytes[2].length().v())))
    return RTElement();
  // Operands of at most 1 KiB: what GMP holds stays small, and is counted as it goes.
  tarvo::bigint_charge gmp;
  const bigint base(bytes[0]), exponent(bytes[1]), modulus(bytes[2]);
  TARVO_CRYPTO_BAIL();
  if (mpz_sgn(modulus.get()) == 0) {
    failAt(call, "RSA modulus must not be zero");
    return RTElement();
  }
  bigint result;
  mpz_powm(result.get(), base.get(), exponent.get(), modulus.get());
  if (!gmp.paid()) return RTElement();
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
