#include "general/ethereum_crypto.h"

#include <sodium/utils.h>
#include <wolfssl/wolfcrypt/error-crypt.h>

#include <cstring>

#include "general/hash_calculator.h"
#include "general/hex.h"
#include "general/rfc6979.h"

namespace eth {

namespace __blob {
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
enum Line : int {
  kLineCurve = 118,
  kLineCurveParams = 122,
  kLineOrderSize = 130,
  kLinePointCopy = 296,
};

// A signing gives up after this many unusable nonce candidates; each is usable with a
// chance of about one half, so this never happens with a working hash.
constexpr int kMaxNonceCandidates = 128;

template <typename... P>
[[gnu::cold, gnu::noinline]] void fail(const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, parts...);
}

Bytes bytesOf(const unsigned char* p, unsigned n) { return Bytes(p, tarvo::int_e<unsigned int>(n), tarvo::allocator()); }

// Wipes a stack buffer on every way out.
struct Wiped {
  void* p;
  size_t n;
  ~Wiped() { sodium_memzero(p, n); }
};

bool isZero(const unsigned char* p, size_t n) {
  unsigned char any = 0;
  for (size_t i = 0; i < n; ++i) any |= p[i];
  return any == 0;
}

bool belowPrime(const unsigned char* coordinate) {
  return std::memcmp(coordinate, Secp256k1Params::instance().prime.raw_data(), 32) < 0;
}

// Whether the 64 bytes X, Y are a point of the curve; the refusal is reported.
bool validatePoint(const unsigned char* xy) {
  const Secp256k1Params& curve = Secp256k1Params::instance();
  if (!belowPrime(xy) || !belowPrime(xy + 32)) {
    fail("Invalid public key: coordinate not below the field prime.");
    return false;
  }
  sp_int x(xy, 32), y(xy + 32, 32), seven(7L);
  sp_int y2([&](sp_int& r) { sp_sqrmod(y, curve.p, r); });
  sp_int x2([&](sp_int& r) { sp_sqrmod(x, curve.p, r); });
  sp_int x3([&](sp_int& r) { sp_mulmod(x2, x, curve.p, r); });
  sp_int rhs([&](sp_int& r) { sp_addmod(x3, seven, curve.p, r); });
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
  return wc_ecc_import_x963_secp256k1(compressed.bytes(), key);
}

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
  TARVO_BARRIER(Bytes());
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
  TARVO_BARRIER(Bytes());
  unsigned long parsed = HexParse(order ? set->order : set->prime, p, 32);
  TARVO_BARRIER(Bytes());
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

Secp256k1Params::Secp256k1Params() : order(loadCurveHex(true)), prime(loadCurveHex(false)), n(order), p(prime) {}

const Secp256k1Params& Secp256k1Params::instance() {
  static const Secp256k1Params params;
  return params;
}

bool isValidScalar(const unsigned char* scalar) {
  return !isZero(scalar, 32) && std::memcmp(scalar, Secp256k1Params::instance().order.raw_data(), 32) < 0;
}

// ---- keys ---------------------------------------------------------------------------------------

FixedLengthBlob<64> public_from_private(const FixedLengthBlob<32>& privateKey) {
  using Result = FixedLengthBlob<64>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(Result::s_inst());
  if (!isValidScalar(privateKey.data())) {
    report_make_pub_failure(ECC_PRIV_KEY_E);  // what the library says for it
    return Result::s_inst();
  }
  ecc_key key;
  wc_ecc_import_private_key_secp256k1(privateKey.bytes(), key);
  wc_ecc_make_pub(key, nullptr);
  Bytes raw = wc_ecc_export_public_raw_secp256k1(key);
  TARVO_BARRIER(Result::s_inst());
  return Result(std::move(raw));
}

FixedLengthBlob<33> compressed_public_from_private(const FixedLengthBlob<32>& privateKey) {
  using Result = FixedLengthBlob<33>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(Result::s_inst());
  const FixedLengthBlob<64> point = public_from_private(privateKey);
  TARVO_BARRIER(Result::s_inst());
  Result result = compressedOf(point.data());
  TARVO_BARRIER(Result::s_inst());
  return result;
}

FixedLengthBlob<33> compress_public(const FixedLengthBlob<64>& publicKey) {
  using Result = FixedLengthBlob<33>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(Result::s_inst());
  if (!validatePoint(publicKey.data())) return Result::s_inst();
  Result result = compressedOf(publicKey.data());
  TARVO_BARRIER(Result::s_inst());
  return result;
}

FixedLengthBlob<64> decompress_public(const FixedLengthBlob<33>& compressedKey) {
  using Result = FixedLengthBlob<64>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(Result::s_inst());
  ecc_key key;
  importCompressed(compressedKey, key);
  TARVO_BARRIER(Result::s_inst());
  Bytes raw = wc_ecc_export_public_raw_secp256k1(key);
  TARVO_BARRIER(Result::s_inst());
  if (!validatePoint(raw.raw_data())) return Result::s_inst();
  return Result(std::move(raw));
}

FixedLengthBlob<20> address_from_public_key(const FixedLengthBlob<64>& publicKey) {
  using Result = FixedLengthBlob<20>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(Result::s_inst());
  if (!validatePoint(publicKey.data())) return Result::s_inst();
  Keccak256Calculator::CTX ctx;
  Keccak256Calculator::keccak_init(ctx);
  Keccak256Calculator::keccak_update(ctx, publicKey.data(), 64);
  unsigned char digest[32];
  Keccak256Calculator::keccak_final(ctx, digest);
  Result result(bytesOf(digest + 12, 20));
  TARVO_BARRIER(Result::s_inst());
  return result;
}

// ---- point and scalar arithmetic ----------------------------------------------------------------

Bytes addmodSecp256k1(const Bytes& a, const Bytes& b) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(Bytes());
  const Secp256k1Params& curve = Secp256k1Params::instance();
  sp_int x(a), y(b);
  sp_int sum([&](sp_int& r) { sp_addmod(x, y, curve.n, r); });
  TARVO_BARRIER(Bytes());
  return sp_to_binary(sum);
}

FixedLengthBlob<33> add2points(const FixedLengthBlob<33>& a, const FixedLengthBlob<33>& b) {
  using Result = FixedLengthBlob<33>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(Result::s_inst());
  const bool doubling = a == b;
  FixedLengthBlob<64> A = decompress_public(a);
  FixedLengthBlob<64> B = decompress_public(b);
  TARVO_BARRIER(Result::s_inst());
  const sp_int& p = Secp256k1Params::instance().p;
  sp_int x1(A.data(), 32), y1(A.data() + 32, 32), x2(B.data(), 32), y2(B.data() + 32, 32);
  sp_int lambda;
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
    sp_int dy([&](sp_int& r) { sp_submod(y2, y1, p, r); });
    sp_int dx([&](sp_int& r) { sp_submod(x2, x1, p, r); });
    sp_int inverse([&](sp_int& r) { sp_invmod(dx, p, r); });  // dx = 0: the sum is at infinity
    sp_mulmod(dy, inverse, p, lambda);
  }
  TARVO_BARRIER(Result::s_inst());
  sp_int ll([&](sp_int& r) { sp_sqrmod(lambda, p, r); });
  sp_int t([&](sp_int& r) { sp_submod(ll, x1, p, r); });
  sp_int x3([&](sp_int& r) { sp_submod(t, x2, p, r); });
  sp_int u([&](sp_int& r) { sp_submod(x1, x3, p, r); });
  sp_int v([&](sp_int& r) { sp_mulmod(lambda, u, p, r); });
  sp_int y3([&](sp_int& r) { sp_submod(v, y1, p, r); });
  Bytes xy = sp_to_binary(x3, 32) + sp_to_binary(y3, 32);
  TARVO_BARRIER(Result::s_inst());
  return compress_public(FixedLengthBlob<64>(std::move(xy)));
}

FixedLengthBlob<33> secp256k1_ecc_mulmod(const sp_int& k, const FixedLengthBlob<33>& point) {
  using Result = FixedLengthBlob<33>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(Result::s_inst());
  sp_int a(0L), p(Secp256k1Params::instance().p);
  ecc_key key;
  importCompressed(point, key);
  ecc_point G, R;
  TARVO_BARRIER(Result::s_inst());
  int copied = ::wc_ecc_copy_point(key.pubkey(), G.get());
  if (copied < 0) {
    ErrorStack::instance().signalError<CAssertFailed>(kFile, kLinePointCopy, "Internal error: while copying ecc point",
                                                      " Error code: ", copied);
    return Result::s_inst();
  }
  wc_ecc_mulmod(k, G, R, a, p, 1);
  TARVO_BARRIER(Result::s_inst());
  sp_int x(R.get()->x), y(R.get()->y);
  Bytes xy = sp_to_binary(x, 32) + sp_to_binary(y, 32);
  TARVO_BARRIER(Result::s_inst());
  return compress_public(FixedLengthBlob<64>(std::move(xy)));  // infinity maps to (0, 0): refused
}

// ---- signatures --------------------------------------------------------------------------------

FixedLengthBlob<65> signWithExtraData(const FixedLengthBlob<32>& privateKey, const FixedLengthBlob<32>& hash,
                                      Span extra) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(failedSignature());
  if (!isValidScalar(privateKey.data())) {
    report_make_pub_failure(ECC_PRIV_KEY_E);
    return failedSignature();
  }
  const Secp256k1Params& curve = Secp256k1Params::instance();
  const unsigned char* order = curve.order.raw_data();
  Rfc6979Nonce nonce(Span(order, 32), Span(privateKey.data(), 32), Span(hash.data(), 32), extra);
  sp_int d(privateKey.bytes()), hashInt(hash.bytes());
  sp_int z([&](sp_int& r) { sp_mod(hashInt, curve.n, r); });
  // s above n / 2 takes the next candidate, as BIP 62 and Ethereum want a low s.
  sp_int two(2L);
  sp_int half([&](sp_int& r) { sp_div(curve.n, two, r); });
  Bytes halfBytes = sp_to_binary(half, 32);
  TARVO_BARRIER(failedSignature());

  unsigned char k[32];
  Wiped wipeK{k, sizeof k};
  for (int candidate = 0; candidate < kMaxNonceCandidates; ++candidate) {
    if (!nonce.next(k)) return failedSignature();
    FixedLengthBlob<64> R = public_from_private(FixedLengthBlob<32>(bytesOf(k, 32)));
    TARVO_BARRIER(failedSignature());
    const unsigned char* rBytes = R.data();
    if (isZero(rBytes, 32) || std::memcmp(rBytes, order, 32) >= 0) continue;
    sp_int r(rBytes, 32), kInt(k, 32);
    sp_int kInverse([&](sp_int& out) { sp_invmod(kInt, curve.n, out); });
    sp_int rd([&](sp_int& out) { sp_mulmod(r, d, curve.n, out); });
    sp_int sum([&](sp_int& out) { sp_addmod(z, rd, curve.n, out); });
    sp_int s([&](sp_int& out) { sp_mulmod(kInverse, sum, curve.n, out); });
    Bytes sBytes = sp_to_binary(s, 32);
    TARVO_BARRIER(failedSignature());
    if (isZero(sBytes.raw_data(), 32) || std::memcmp(sBytes.raw_data(), halfBytes.raw_data(), 32) > 0) continue;
    unsigned char signature[65];
    std::memcpy(signature, rBytes, 32);
    std::memcpy(signature + 32, sBytes.raw_data(), 32);
    signature[64] = static_cast<unsigned char>(R.data()[63] & 1);
    FixedLengthBlob<65> result(bytesOf(signature, 65));
    TARVO_BARRIER(failedSignature());
    return result;
  }
  fail("Signing failed: no usable nonce among ", kMaxNonceCandidates, " candidates.");
  return failedSignature();
}

FixedLengthBlob<65> secp256k1_sign_recoverable(const FixedLengthBlob<32>& privateKey, const FixedLengthBlob<32>& hash,
                                               PacketRandomness& random) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(failedSignature());
  if (!isValidScalar(privateKey.data())) {
    report_make_pub_failure(ECC_PRIV_KEY_E);
    return failedSignature();
  }
  unsigned char extra[32];
  Wiped wipeExtra{extra, sizeof extra};
  random.useEntropy(extra, sizeof extra);
  TARVO_BARRIER(failedSignature());
  return signWithExtraData(privateKey, hash, Span(extra, sizeof extra));
}

namespace {

// r or s as 32 bytes when it lies in 1 to n-1; the refusal is reported.
bool scalarOfSignature(const Bytes& value, unsigned char* out) {
  const unsigned length = static_cast<unsigned>(value.length().v());
  bool ok = length <= 32;
  if (ok) {
    std::memset(out, 0, 32);
    if (length > 0) std::memcpy(out + (32 - length), value.raw_data(), length);
    ok = isValidScalar(out);
  }
  if (!ok) fail("Invalid signature: r and s must lie between 1 and n - 1.");
  return ok;
}

}  // namespace

FixedLengthBlob<33> secp256k1_ecrecover(const FixedLengthBlob<32>& hash, const Bytes& r, const Bytes& s, bool odd) {
  using Result = FixedLengthBlob<33>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(Result::s_inst());
  unsigned char rBytes[33], sBytes[32];
  if (!scalarOfSignature(r, rBytes + 1) || !scalarOfSignature(s, sBytes)) return Result::s_inst();
  const Secp256k1Params& curve = Secp256k1Params::instance();
  sp_int rInt(rBytes + 1, 32), sInt(sBytes, 32), hashInt(hash.bytes()), zero(0L);
  sp_int rInverse([&](sp_int& out) { sp_invmod(rInt, curve.n, out); });
  sp_int z([&](sp_int& out) { sp_mod(hashInt, curve.n, out); });
  sp_int e([&](sp_int& out) { sp_submod(zero, z, curve.n, out); });
  sp_int u2([&](sp_int& out) { sp_mulmod(rInverse, sInt, curve.n, out); });
  sp_int u1([&](sp_int& out) { sp_mulmod(rInverse, e, curve.n, out); });
  TARVO_BARRIER(Result::s_inst());
  rBytes[0] = odd ? 0x03 : 0x02;
  Result q2 = secp256k1_ecc_mulmod(u2, Result(bytesOf(rBytes, 33)));
  TARVO_BARRIER(Result::s_inst());
  if (sp_iszero(u1.get())) return q2;  // the hash is 0 mod n: Q = u2 * R
  FixedLengthBlob<33> q1 = compressed_public_from_private(FixedLengthBlob<32>(sp_to_binary(u1, 32)));
  TARVO_BARRIER(Result::s_inst());
  return add2points(q2, q1);
}

bool secp256k1_verify(const FixedLengthBlob<32>& hash, const Bytes& r, const Bytes& s,
                      const FixedLengthBlob<33>& compressedKey) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(false);
  ecc_key key;
  importCompressed(compressedKey, key);
  sp_int rInt(r), sInt(s);
  TARVO_BARRIER(false);
  return wc_ecc_verify_hash_ex(rInt, sInt, key, hash.bytes());
}

}  // namespace eth
