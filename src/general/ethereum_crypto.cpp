/*
 * Derives secp256k1 public keys and Ethereum addresses, adds and multiplies points, and signs,
 * verifies and recovers signatures. Work on secret scalars goes to libsecp256k1, while wolfSSL
 * supplies the curve parameters, the big-number arithmetic and the fallbacks that word a refusal.
 * Points travel as 64 bytes X, Y or as 33 bytes prefix, X, big-endian, and pass a range and curve
 * check before they are compressed, hashed or added. Order and prime are loaded once into
 * Secp256k1Params, which the range checks and the modular arithmetic share. A failure is raised on
 * the error stack and a failure value returned, so a returned blob counts only while no error is
 * pending.
 */
#include "general/ethereum_crypto.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>
#include <sodium/utils.h>
#include <wolfssl/wolfcrypt/error-crypt.h>

#include <cstring>

#include "cryptography/secp256k1_context.h"
#include "general/hash_calculator.h"
#include "general/hex.h"
#include "general/rfc6979.h"

namespace eth {

namespace __blob {
// Raising does not leave the caller: it must still return its own failure value after this call.
void reportLength(unsigned expected, unsigned actual) {
  ErrorStack::instance().signalError<CAssertFailed>("ethereum_crypto", 66,
                                                    "FixedLengthBlob length validation failed. Expected length: ",
                                                    expected, ", actual: ", actual);
}
}  // namespace __blob

using namespace wolfssl_wrapper;
using wolfssl_wrapper::ecc_key;
using wolfssl_wrapper::ecc_point;
using wolfssl_wrapper::sp_int;
using Span = std::span<const unsigned char>;

namespace {

constexpr const char* kFile = "ethereum_crypto";
// These numbers are printed in the log line of the error raised at each site. They are labels, so
// moving code does not call for changing them, and changing one changes the message text.
enum Line : int {
  kLineCurve = 118,
  kLineCurveParams = 122,
  kLineOrderSize = 130,
  kLinePointCopy = 296,
};

// A signing gives up after this many unusable nonce candidates; each is usable with a
// chance of about one half, so this never happens with a working hash.
constexpr int kMaxNonceCandidates = 128;

// CEvalError drops the file and line it is given, so the 0 never shows: the log line reads
// "EVAL_ERROR: " followed by the parts.
template <typename... P>
[[gnu::cold, gnu::noinline]] void fail(const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, parts...);
}

Bytes bytesOf(const unsigned char* p, unsigned n) { return Bytes(p, tarvo::int_e<unsigned int>(n), tarvo::allocator()); }

// Wipes a stack buffer on every way out.
struct Wiped {
  // Borrowed, so the guard must be declared after its buffer: locals are destroyed in reverse
  // order, and the wipe then runs while the buffer still exists.
  void* p;
  size_t n;
  ~Wiped() { sodium_memzero(p, n); }
};

// Reads through to the last byte with no early exit, because it is also used on private keys and
// tweaks: the time taken must not tell where the first non-zero byte is.
bool isZero(const unsigned char* p, size_t n) {
  unsigned char any = 0;
  for (size_t i = 0; i < n; ++i) any |= p[i];
  return any == 0;
}

// Both sides are 32 big-endian bytes, so memcmp orders them as numbers. The prime itself is
// refused, p - 1 passes.
bool belowPrime(const unsigned char* coordinate) {
  return std::memcmp(coordinate, Secp256k1Params::instance().prime.raw_data(), 32) < 0;
}

// Whether the 64 bytes X, Y are a point of the curve; the refusal is reported.
bool validatePoint(const unsigned char* xy) {
  const Secp256k1Params& curve = Secp256k1Params::instance();
  // Must come before the arithmetic: modulo p, a coordinate x + p behaves just as x does, so one
  // point would get several accepted encodings.
  if (!belowPrime(xy) || !belowPrime(xy + 32)) {
    fail("Invalid public key: coordinate not below the field prime.");
    return false;
  }
  // Tests y^2 = x^3 + 7 modulo p. The pair (0, 0) gives 0 on the left and 7 on the right, so it is
  // refused; secp256k1_ecc_mulmod relies on this for the point at infinity.
  sp_int x(xy, 32), y(xy + 32, 32), seven(7L);
  sp_int y2([&](sp_int& r) { sp_sqrmod(y, curve.p, r); });
  sp_int x2([&](sp_int& r) { sp_sqrmod(x, curve.p, r); });
  sp_int x3([&](sp_int& r) { sp_mulmod(x2, x, curve.p, r); });
  sp_int rhs([&](sp_int& r) { sp_addmod(x3, seven, curve.p, r); });
  // Any of the steps above may have raised an error, and their results then mean nothing. That
  // error is left to stand instead of being replaced by "not on the curve".
  if (FlagStack::instance().m_errorPending) return false;
  if (::sp_cmp(y2.get(), rhs.get()) != MP_EQ) {
    fail("Invalid public key: the point is not on the curve.");
    return false;
  }
  return true;
}

// Imports a compressed key after the checks the library leaves out: the prefix and X < p.
// The library refuses an X without a point.
bool importCompressed(const FixedLengthBlob<33>& compressed, ecc_key& key) {
  const unsigned char* c = compressed.data();
  if (c[0] != 0x02 && c[0] != 0x03) {
    fail("Invalid compressed public key: the prefix must be 02 or 03.");
    return false;
  }
  if (!belowPrime(c + 1)) {
    fail("Invalid public key: coordinate not below the field prime.");
    return false;
  }
  // Callers here ignore the returned bool and test the pending error with a barrier instead, so a
  // refusal has to be raised as well as returned.
  return wc_ecc_import_x963_secp256k1(compressed.bytes(), key);
}

// Checks nothing: the caller must have validated the point. The prefix carries the parity of Y,
// taken from its last byte: a Y ending in 0x07 gives 0x02 | 1 = 0x03, one ending in 0x08 gives
// 0x02.
FixedLengthBlob<33> compressedOf(const unsigned char* xy) {
  unsigned char c[33];
  c[0] = static_cast<unsigned char>(0x02 | (xy[63] & 1));
  std::memcpy(c + 1, xy, 32);
  return FixedLengthBlob<33>(bytesOf(c, 33));
}

FixedLengthBlob<65> failedSignature() { return FixedLengthBlob<65>(Bytes()); }

}  // namespace

// ---- curve parameters -------------------------------------------------------------------------

namespace {

Bytes loadCurveHex(bool order) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(121, Bytes());
  // wolfSSL answers -1 when it was built without this curve; the index must not be used for the
  // parameter lookup then.
  int index = ::wc_ecc_get_curve_idx(kSecp256k1);
  if (index == -1) {
    ErrorStack::instance().signalError<CAssertFailed>(kFile, kLineCurve, "Internal error: Invalid curve.");
    return Bytes();
  }
  const ecc_set_type* set = ::wc_ecc_get_curve_params(index);
  if (set == nullptr) {
    ErrorStack::instance().signalError<CAssertFailed>(kFile, kLineCurveParams,
                                                      "Internal error: failed to find curve's parameters.");
    return Bytes();
  }
  Bytes out;
  unsigned char* p = out.reserve_for_length(tarvo::int_e<unsigned int>(32), tarvo::allocator());
  // Tested before the parse, because HexParse writes through p and the reservation may have
  // failed.
  TARVO_BARRIER(135, Bytes());
  unsigned long parsed = HexParse(order ? set->order : set->prime, p, 32);
  TARVO_BARRIER(137, Bytes());
  // The comparisons elsewhere read exactly 32 bytes of order and prime, so a shorter value must
  // not get through. The table holds hex text: 64 digits make the 32 bytes.
  if (parsed != 32) {
    if (order)
      ErrorStack::instance().signalError<CAssertFailed>(kFile, kLineOrderSize,
                                                        "Internal error: Invalid size of secp256k1 order.");
    else
      fail("Internal error: Invalid size of secp256k1 prime.");
    return Bytes();
  }
  return out;
}

}  // namespace

// Members are initialised in the order the class declares them, not in the order written here. The
// class must keep order and prime ahead of n and p, which are built from them.
Secp256k1Params::Secp256k1Params() : order(loadCurveHex(true)), prime(loadCurveHex(false)), n(order), p(prime) {}

// Built by the first call and kept for the life of the process. A load that failed is not tried
// again by later calls.
const Secp256k1Params& Secp256k1Params::instance() {
  static const Secp256k1Params params;
  return params;
}

namespace {
// Made when the library is loaded: made by the first run that asked, they were counted
// against that run.
[[maybe_unused]] const Secp256k1Params& g_paramsAtLoad = Secp256k1Params::instance();
}  // namespace

bool isValidScalar(const unsigned char* scalar) {
  // Accepts 1 to n - 1: zero and n itself are both refused. The caller must supply 32 big-endian
  // bytes, as no length is passed.
  return !isZero(scalar, 32) && std::memcmp(scalar, Secp256k1Params::instance().order.raw_data(), 32) < 0;
}

// ---- keys ---------------------------------------------------------------------------------------

namespace {

// d * G, constant time in d, serialized as 04 X Y (65 bytes) or 02/03 X (33 bytes); a d
// out of range is refused with the library code wolfSSL gives it.
bool multiplyGenerator(const unsigned char* d, unsigned char* out, bool compressed) {
  const secp256k1_context* context = secp256k1_library::context();
  secp256k1_pubkey point;
  // Goes in as the room available in out and comes back as the number of bytes written, so out
  // must hold 33 or 65 bytes to match the compressed flag.
  size_t length = compressed ? 33 : 65;
  // The order matters: each step runs only if the one before succeeded, so the serializer never
  // sees a point that was not computed.
  if (!isValidScalar(d) || !secp256k1_ec_pubkey_create(context, &point, d) ||
      !secp256k1_ec_pubkey_serialize(context, out, &length, &point,
                                     compressed ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED)) {
    report_make_pub_failure(ECC_PRIV_KEY_E);
    return false;
  }
  return true;
}

}  // namespace

FixedLengthBlob<64> public_from_private(const FixedLengthBlob<32>& privateKey) {
  using Result = FixedLengthBlob<64>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(186, Result::s_inst());
  unsigned char point[65];
  if (!multiplyGenerator(privateKey.data(), point, false)) return Result::s_inst();
  // Skips the leading 04, which leaves the 64 bytes X, Y used throughout.
  Result result(bytesOf(point + 1, 64));
  TARVO_BARRIER(190, Result::s_inst());
  return result;
}

FixedLengthBlob<33> compressed_public_from_private(const FixedLengthBlob<32>& privateKey) {
  using Result = FixedLengthBlob<33>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(197, Result::s_inst());
  unsigned char point[33];
  if (!multiplyGenerator(privateKey.data(), point, true)) return Result::s_inst();
  Result result(bytesOf(point, 33));
  TARVO_BARRIER(201, Result::s_inst());
  return result;
}

FixedLengthBlob<33> compress_public(const FixedLengthBlob<64>& publicKey) {
  using Result = FixedLengthBlob<33>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(208, Result::s_inst());
  // Y has to be checked while it is still whole. Compression keeps one bit of it, after which a
  // wrong Y could no longer be noticed.
  if (!validatePoint(publicKey.data())) return Result::s_inst();
  Result result = compressedOf(publicKey.data());
  TARVO_BARRIER(211, Result::s_inst());
  return result;
}

FixedLengthBlob<64> decompress_public(const FixedLengthBlob<33>& compressedKey) {
  using Result = FixedLengthBlob<64>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(218, Result::s_inst());
  ecc_key key;
  importCompressed(compressedKey, key);
  TARVO_BARRIER(221, Result::s_inst());
  Bytes raw = wc_ecc_export_public_raw_secp256k1(key);
  TARVO_BARRIER(223, Result::s_inst());
  // Puts the Y that wolfSSL worked out through the curve equation once more, so that this
  // function's result meets the same test as a key handed in uncompressed.
  if (!validatePoint(raw.raw_data())) return Result::s_inst();
  return Result(std::move(raw));
}

FixedLengthBlob<20> address_from_public_key(const FixedLengthBlob<64>& publicKey) {
  using Result = FixedLengthBlob<20>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(231, Result::s_inst());
  if (!validatePoint(publicKey.data())) return Result::s_inst();
  Keccak256Calculator::CTX ctx;
  Keccak256Calculator::keccak_init(ctx);
  // The hash covers X and Y alone, without the 04 prefix; including it would give a different
  // address.
  Keccak256Calculator::keccak_update(ctx, publicKey.data(), 64);
  unsigned char digest[32];
  Keccak256Calculator::keccak_final(ctx, digest);
  // An address is the last 20 bytes of the 32-byte digest, hence the offset 12.
  Result result(bytesOf(digest + 12, 20));
  TARVO_BARRIER(239, Result::s_inst());
  return result;
}

// ---- point and scalar arithmetic ----------------------------------------------------------------

Bytes addmodSecp256k1(const Bytes& a, const Bytes& b) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(247, Bytes());
  const Secp256k1Params& curve = Secp256k1Params::instance();
  sp_int x(a), y(b);
  // The sum wraps at the order n, not at the field prime: (n - 1) + 2 gives 1.
  sp_int sum([&](sp_int& r) { sp_addmod(x, y, curve.n, r); });
  TARVO_BARRIER(251, Bytes());
  // No width is passed, in contrast to the calls that ask for 32 bytes, so nothing here promises a
  // 32-byte result.
  return sp_to_binary(sum);
}

// Adds tweak to key modulo n, in place. False means that the tweak or the key was out of range or
// that the sum was zero; key must not be used afterwards. No error is raised, so reporting is up
// to the caller. A zero tweak returns true without looking at key, which must therefore be in
// range already.
bool addSecretScalar(unsigned char* key, const unsigned char* tweak) {
  if (isZero(tweak, 32)) return true;  // the library's contract leaves a zero tweak open
  return secp256k1_ec_seckey_tweak_add(secp256k1_library::context(), key, tweak) == 1;
}

FixedLengthBlob<33> add2points(const FixedLengthBlob<33>& a, const FixedLengthBlob<33>& b) {
  using Result = FixedLengthBlob<33>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(263, Result::s_inst());
  // Comparing the encodings is enough, since prefix and X fix the point. Equal X with different
  // prefixes means opposite points: that is not a doubling, and it ends in the failing inversion
  // below.
  const bool doubling = a == b;
  FixedLengthBlob<64> A = decompress_public(a);
  FixedLengthBlob<64> B = decompress_public(b);
  TARVO_BARRIER(267, Result::s_inst());
  const sp_int& p = Secp256k1Params::instance().p;
  sp_int x1(A.data(), 32), y1(A.data() + 32, 32), x2(B.data(), 32), y2(B.data() + 32, 32);
  sp_int lambda;
  // Equal points need the slope of the tangent, 3 * x1^2 / (2 * y1), because the chord's x2 - x1
  // would be 0. The denominator has an inverse: the group order is odd, so no point has Y = 0.
  if (doubling) {
    sp_int three(0L), two(0L);
    sp_set(three, 3);
    sp_set(two, 2);
    sp_int xx([&](sp_int& r) { sp_sqrmod(x1, p, r); });
    sp_int numerator([&](sp_int& r) { sp_mulmod(xx, three, p, r); });
    sp_int denominator([&](sp_int& r) { sp_mulmod(two, y1, p, r); });
    sp_int inverse([&](sp_int& r) { sp_invmod(denominator, p, r); });
    sp_mulmod(numerator, inverse, p, lambda);
  } else {
    // The slope of the chord through both points, (y2 - y1) / (x2 - x1), with the division done as
    // a multiplication by the inverse.
    sp_int dy([&](sp_int& r) { sp_submod(y2, y1, p, r); });
    sp_int dx([&](sp_int& r) { sp_submod(x2, x1, p, r); });
    sp_int inverse([&](sp_int& r) { sp_invmod(dx, p, r); });  // dx = 0: the sum is at infinity
    sp_mulmod(dy, inverse, p, lambda);
  }
  TARVO_BARRIER(286, Result::s_inst());
  // Both cases share the rest: x3 = lambda^2 - x1 - x2 and y3 = lambda * (x1 - x3) - y1. When
  // doubling, x2 equals x1, so the same formula subtracts it twice.
  sp_int ll([&](sp_int& r) { sp_sqrmod(lambda, p, r); });
  sp_int t([&](sp_int& r) { sp_submod(ll, x1, p, r); });
  sp_int x3([&](sp_int& r) { sp_submod(t, x2, p, r); });
  sp_int u([&](sp_int& r) { sp_submod(x1, x3, p, r); });
  sp_int v([&](sp_int& r) { sp_mulmod(lambda, u, p, r); });
  sp_int y3([&](sp_int& r) { sp_submod(v, y1, p, r); });
  // The fixed width keeps Y at offset 32. An X of 1 must become 31 zero bytes and 01, or Y would
  // slide forward and the blob would come out short.
  Bytes xy = sp_to_binary(x3, 32) + sp_to_binary(y3, 32);
  TARVO_BARRIER(294, Result::s_inst());
  return compress_public(FixedLengthBlob<64>(std::move(xy)));
}

FixedLengthBlob<33> secp256k1_ecc_mulmod(const sp_int& k, const FixedLengthBlob<33>& point) {
  using Result = FixedLengthBlob<33>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(301, Result::s_inst());
  // a is the curve's coefficient of x, which is 0 in y^2 = x^3 + 7.
  sp_int a(0L), p(Secp256k1Params::instance().p);
  ecc_key key;
  importCompressed(point, key);
  // G receives the caller's point, not the curve's generator; R receives the product.
  ecc_point G, R;
  TARVO_BARRIER(306, Result::s_inst());
  int copied = ::wc_ecc_copy_point(key.pubkey(), G.get());
  if (copied < 0) {
    ErrorStack::instance().signalError<CAssertFailed>(kFile, kLinePointCopy, "Internal error: while copying ecc point",
                                                      " Error code: ", copied);
    return Result::s_inst();
  }
  // The final 1 asks wolfSSL to map the result to affine form. Without it the x and y read below
  // would still be projective and not the point's coordinates.
  wc_ecc_mulmod(k, G, R, a, p, 1);
  TARVO_BARRIER(314, Result::s_inst());
  sp_int x(R.get()->x), y(R.get()->y);
  Bytes xy = sp_to_binary(x, 32) + sp_to_binary(y, 32);
  TARVO_BARRIER(317, Result::s_inst());
  return compress_public(FixedLengthBlob<64>(std::move(xy)));  // infinity maps to (0, 0): refused
}

// ---- signatures --------------------------------------------------------------------------------

namespace {

// Hands libsecp256k1 the engine's own nonce candidates, in order, and keeps the last one.
struct NonceSource {
  // Borrowed from the signing function. Its state moves on with each candidate, so a repeated
  // signing call continues the sequence instead of starting again.
  Rfc6979Nonce& candidates;
  unsigned char k[32];
  // Counts over the whole signing, not per library call, which is what makes kMaxNonceCandidates a
  // bound on the loop in signWithExtraData.
  int handed = 0;
};

// The message, key, algorithm and attempt number that the library passes are ignored: the sequence
// was seeded beforehand. Returning 0 makes the library's signing call fail, and that ends the
// caller's loop. The library asks again when a candidate is out of range, so after a success
// source.k is the nonce that was really used.
int engineNonce(unsigned char* nonce32, const unsigned char*, const unsigned char*, const unsigned char*, void* data,
                unsigned int) {
  NonceSource& source = *static_cast<NonceSource*>(data);
  if (source.handed == kMaxNonceCandidates || !source.candidates.next(source.k)) return 0;
  ++source.handed;
  std::memcpy(nonce32, source.k, 32);
  return 1;
}

// Whether libsecp256k1 replaced the candidate's s by n - s: then s * k differs from
// z + r * d (mod n). Constant time in k and d. REQUIRES: k, d, r and s in 1 to n-1, z below n.
bool sWasNegated(const unsigned char* k, const unsigned char* d, const unsigned char* z, const unsigned char* rs) {
  // From s = (z + r * d) / k it follows that s * k = z + r * d. A toy case with n = 13, k = 2, d =
  // 2, z = 1, r = 3: the right side is 7 and s is 10. A low-s rule turns 10 into 3, and 3 * 2 = 6
  // differs from 7, so the change is seen.
  const secp256k1_context* context = secp256k1_library::context();
  unsigned char sk[32], zrd[32];
  Wiped wipeSk{sk, sizeof sk}, wipeZrd{zrd, sizeof zrd};
  // Copies, because the library's tweak functions overwrite the scalar they are given.
  std::memcpy(sk, k, 32);
  std::memcpy(zrd, d, 32);
  bool ok = secp256k1_ec_seckey_tweak_mul(context, sk, rs + 32) && secp256k1_ec_seckey_tweak_mul(context, zrd, rs);
  // z + r * d = 0 would have given s = 0, which the library never returns.
  if (ok && !isZero(z, 32)) ok = secp256k1_ec_seckey_tweak_add(context, zrd, z);
  // A failed step counts as negated, so the candidate is dropped and no signature leaves
  // unconfirmed.
  return !ok || sodium_memcmp(sk, zrd, 32) != 0;
}

}  // namespace

FixedLengthBlob<65> signWithExtraData(const FixedLengthBlob<32>& privateKey, const FixedLengthBlob<32>& hash,
                                      Span extra) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(360, failedSignature());
  if (!isValidScalar(privateKey.data())) {
    report_make_pub_failure(ECC_PRIV_KEY_E);
    return failedSignature();
  }
  const Secp256k1Params& curve = Secp256k1Params::instance();
  Rfc6979Nonce nonce(Span(curve.order.raw_data(), 32), Span(privateKey.data(), 32), Span(hash.data(), 32), extra);
  sp_int hashInt(hash.bytes());
  // sWasNegated adds z as a tweak, and the library refuses a tweak that is not below n, so the
  // hash is reduced first. The signing call gets the hash as it came and reduces it itself.
  sp_int zInt([&](sp_int& r) { sp_mod(hashInt, curve.n, r); });
  Bytes z = sp_to_binary(zInt, 32);
  TARVO_BARRIER(370, failedSignature());

  // libsecp256k1 takes candidates until r and s are non-zero, reduces an X not below n into
  // r and makes a high s low. The engine takes the next candidate for the last two instead,
  // as BIP 62 and Ethereum want a low s without changing the candidate rule.
  const secp256k1_context* context = secp256k1_library::context();
  NonceSource source{nonce, {}, 0};
  // Covers the returns from inside the loop as well as those after it. A leaked nonce together
  // with its signature reveals the private key.
  Wiped wipeK{source.k, sizeof source.k};
  secp256k1_ecdsa_recoverable_signature signature;
  unsigned char compact[65];
  int recoveryId = 0;
  // Going round again with the same source draws the next candidate. The call returns 0 when
  // engineNonce gives up, either at the limit or because next failed.
  while (secp256k1_ecdsa_sign_recoverable(context, &signature, hash.data(), privateKey.data(), engineNonce,
                                          &source)) {
    (void)secp256k1_ecdsa_recoverable_signature_serialize_compact(context, compact, &recoveryId, &signature);
    // Bit 0 of the id is the parity of R's Y and bit 1 says that X was reduced by n, so 2 and 3
    // are skipped. Recovery can then take r itself as the X of R and needs just the parity.
    if (recoveryId > 1) continue;  // X of R not below n
    if (sWasNegated(source.k, privateKey.data(), z.raw_data(), compact)) continue;
    // Layout of the result: r in bytes 0 to 31, s in 32 to 63, the id 0 or 1 in byte 64.
    compact[64] = static_cast<unsigned char>(recoveryId);
    FixedLengthBlob<65> result(bytesOf(compact, 65));
    TARVO_BARRIER(388, failedSignature());
    return result;
  }
  TARVO_BARRIER(391, failedSignature());  // a candidate's HMAC failed
  // With no error pending, the loop can only have ended at the candidate limit.
  fail("Signing failed: no usable nonce among ", kMaxNonceCandidates, " candidates.");
  return failedSignature();
}

FixedLengthBlob<65> secp256k1_sign_recoverable(const FixedLengthBlob<32>& privateKey, const FixedLengthBlob<32>& hash,
                                               PacketRandomness& random) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(399, failedSignature());
  // Checked again here, although signWithExtraData does so too, so that a bad key is refused
  // before any entropy is drawn.
  if (!isValidScalar(privateKey.data())) {
    report_make_pub_failure(ECC_PRIV_KEY_E);
    return failedSignature();
  }
  unsigned char extra[32];
  Wiped wipeExtra{extra, sizeof extra};
  random.useEntropy(extra, sizeof extra);
  TARVO_BARRIER(407, failedSignature());
  return signWithExtraData(privateKey, hash, Span(extra, sizeof extra));
}

namespace {

// The wolfSSL forms of recovery and verification, for the inputs libsecp256k1 refuses: they
// give the refusals their texts and library codes.
[[gnu::cold, gnu::noinline]] FixedLengthBlob<33> recoverWithWolfSsl(const FixedLengthBlob<32>& hash,
                                                                   const unsigned char* rBytes,
                                                                   const unsigned char* sBytes, bool odd) {
  using Result = FixedLengthBlob<33>;
  // Computes Q = (s * R - z * G) / r, as u2 * R + u1 * G with u2 = s / r and u1 = -z / r, all
  // modulo n. It opens no error scope of its own and relies on the one in secp256k1_ecrecover.
  const Secp256k1Params& curve = Secp256k1Params::instance();
  sp_int rInt(rBytes, 32), sInt(sBytes, 32), hashInt(hash.bytes()), zero(0L);
  sp_int rInverse([&](sp_int& out) { sp_invmod(rInt, curve.n, out); });
  sp_int z([&](sp_int& out) { sp_mod(hashInt, curve.n, out); });
  sp_int e([&](sp_int& out) { sp_submod(zero, z, curve.n, out); });
  sp_int u2([&](sp_int& out) { sp_mulmod(rInverse, sInt, curve.n, out); });
  sp_int u1([&](sp_int& out) { sp_mulmod(rInverse, e, curve.n, out); });
  TARVO_BARRIER(426, Result::s_inst());
  unsigned char point[33];
  // R is rebuilt from r as its X and the parity as its prefix. When no point has that X, the
  // import inside secp256k1_ecc_mulmod raises the refusal.
  point[0] = odd ? 0x03 : 0x02;
  std::memcpy(point + 1, rBytes, 32);
  Result q2 = secp256k1_ecc_mulmod(u2, Result(bytesOf(point, 33)));
  TARVO_BARRIER(431, Result::s_inst());
  // This case has to leave early: a zero scalar would be refused as a private key by the call
  // below, though the signature may be good.
  if (sp_iszero(u1.get())) return q2;  // the hash is 0 mod n: Q = u2 * R
  Result q1 = compressed_public_from_private(FixedLengthBlob<32>(sp_to_binary(u1, 32)));
  TARVO_BARRIER(434, Result::s_inst());
  return add2points(q2, q1);
}

[[gnu::cold, gnu::noinline]] bool verifyWithWolfSsl(const FixedLengthBlob<32>& hash, const Bytes& r, const Bytes& s,
                                                    const FixedLengthBlob<33>& compressedKey) {
  ecc_key key;
  importCompressed(compressedKey, key);
  // Takes r and s as the caller gave them, because the fixed 32-byte forms may not exist:
  // fixedScalar can be what sent the call here.
  sp_int rInt(r), sInt(s);
  TARVO_BARRIER(443, false);
  return wc_ecc_verify_hash_ex(rInt, sInt, key, hash.bytes());
}

// r or s right-aligned in 32 bytes when it has at most 32 and lies in 1 to n-1.
bool fixedScalar(const Bytes& value, unsigned char* out) {
  const unsigned length = static_cast<unsigned>(value.length().v());
  if (length > 32) return false;
  std::memset(out, 0, 32);
  if (length > 0) std::memcpy(out + (32 - length), value.raw_data(), length);
  return isValidScalar(out);
}

}  // namespace

FixedLengthBlob<33> secp256k1_ecrecover(const FixedLengthBlob<32>& hash, const Bytes& r, const Bytes& s, bool odd) {
  using Result = FixedLengthBlob<33>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(461, Result::s_inst());
  unsigned char rs[64];
  if (!fixedScalar(r, rs) || !fixedScalar(s, rs + 32)) {
    fail("Invalid signature: r and s must lie between 1 and n - 1.");
    return Result::s_inst();
  }
  const secp256k1_context* context = secp256k1_library::context();
  secp256k1_ecdsa_recoverable_signature signature;
  secp256k1_pubkey signer;
  unsigned char compressed[33];
  size_t length = sizeof compressed;
  // The id passed is 0 or 1, never 2 or 3, so r is taken as the unreduced X of R, in line with
  // what signWithExtraData produces.
  if (!secp256k1_ecdsa_recoverable_signature_parse_compact(context, &signature, rs, odd ? 1 : 0) ||
      !secp256k1_ecdsa_recover(context, &signer, &signature, hash.data()) ||
      !secp256k1_ec_pubkey_serialize(context, compressed, &length, &signer, SECP256K1_EC_COMPRESSED))
    return recoverWithWolfSsl(hash, rs, rs + 32, odd);  // r not the X of a point, or a signer at infinity
  Result result(bytesOf(compressed, 33));
  TARVO_BARRIER(477, Result::s_inst());
  return result;
}

bool secp256k1_verify(const FixedLengthBlob<32>& hash, const Bytes& r, const Bytes& s,
                      const FixedLengthBlob<33>& compressedKey) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(484, false);
  const secp256k1_context* context = secp256k1_library::context();
  const unsigned char prefix = compressedKey.data()[0];
  unsigned char rs[64];
  secp256k1_pubkey key;
  secp256k1_ecdsa_signature signature;
  // Whatever the library will not parse, be it prefix, scalar range or key, goes to the wolfSSL
  // form with the original inputs. In contrast to secp256k1_ecrecover, no message of its own is
  // raised for a bad r or s.
  if ((prefix != 0x02 && prefix != 0x03) || !fixedScalar(r, rs) || !fixedScalar(s, rs + 32) ||
      !secp256k1_ec_pubkey_parse(context, &key, compressedKey.data(), 33) ||
      !secp256k1_ecdsa_signature_parse_compact(context, &signature, rs))
    return verifyWithWolfSsl(hash, r, s, compressedKey);
  // libsecp256k1 accepts only a low s; a high s verifies here as well.
  secp256k1_ecdsa_signature_normalize(context, &signature, &signature);
  // A well-formed signature that does not match gives false with no error raised. The caller tells
  // it from a failed check by testing the error flag.
  return secp256k1_ecdsa_verify(context, &signature, hash.data(), &key) == 1;
}

}  // namespace eth
