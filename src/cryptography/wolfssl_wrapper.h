#pragma once
// A thin checked layer over wolfSSL's big integers and elliptic-curve calls.
//
// Owner classes initialise and release the library's records; every other function runs one
// library call with its arguments in order and turns a failed return code into an error on
// the error stack: the text listed with it, " Error code: " and the library's code. Unless
// a comment says evaluation error, failures are assertions located at "wolfssl_wrapper".
// While an error is pending on entry, a wrapper adds the note "Error barrier was hit" and
// returns its failure value (false, an empty byte string) without calling the library.
//
// Key material lives in these records: every owner overwrites its digits before release.

#include <wolfssl/options.h>
#include <wolfssl/wolfcrypt/settings.h>
#include <wolfssl/wolfcrypt/ecc.h>
#include <wolfssl/wolfcrypt/sp_int.h>

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <utility>

#include "general/containers/tarvo_string_impl.h"

namespace wolfssl_wrapper {

// The library's curve identifier of secp256k1, passed to every key import.
inline constexpr int kSecp256k1 = 20;
static_assert(ECC_SECP256K1 == kSecp256k1, "wolfSSL's identifier of secp256k1 changed");

using Bytes = tarvo::basic_string<unsigned char>;

// The all-ones length: sp_to_binary without a fixed length.
inline constexpr unsigned kNoFixedLength = ~0u;

class sp_int {
 public:
  // Zero.
  sp_int();
  // The bytes read as an unsigned big-endian number; no bytes give zero. Longer than the
  // library's capacity: "Internal error: failed to load sp int from binary data.".
  explicit sp_int(const Bytes& bytes);
  sp_int(const unsigned char* bytes, size_t length);
  // A copy of a library integer (a point's coordinate).
  explicit sp_int(const ::sp_int* value);
  // "Internal error: failed to set sp int." on failure.
  explicit sp_int(long digit);
  // Zero, then init(*this): binds one of the checked calls below with the output left open,
  // e.g. sp_int sum([&](sp_int& r) { sp_addmod(a, b, n, r); }). Not called when the
  // initialisation failed.
  template <typename F>
    requires std::invocable<F&, sp_int&>
  explicit sp_int(F&& init) : sp_int() {
    if (m_ok) init(*this);
  }
  sp_int(const sp_int& other);
  sp_int& operator=(const sp_int&) = delete;
  ~sp_int();

  ::sp_int* get() { return &m_value; }
  const ::sp_int* get() const { return &m_value; }

  bool load_from_binary(const unsigned char* data, size_t length);
  bool set_from_digit(long digit);

 private:
  ::sp_int m_value;
  bool m_ok;  // the library's initialisation ran and succeeded; the value is zero either way
};

// A library point from wc_ecc_new_point; x, y and z are readable through get().
class ecc_point {
 public:
  ecc_point();
  ecc_point(const ecc_point&) = delete;
  ecc_point& operator=(const ecc_point&) = delete;
  ~ecc_point();
  ::ecc_point* get() { return m_point; }

 private:
  ::ecc_point* m_point;
};

// A library key, initialised with wc_ecc_init and released with wc_ecc_free.
class ecc_key {
 public:
  ecc_key();
  ecc_key(const ecc_key&) = delete;
  ecc_key& operator=(const ecc_key&) = delete;
  ~ecc_key();
  ::ecc_key* get() { return &m_key; }
  // The key's public point.
  ::ecc_point* pubkey() { return &m_key.pubkey; }

 private:
  ::ecc_key m_key;
};

// ---- checked calls: true on success -------------------------------------------------------
// "Failed to set multi precision integer from digit."
bool sp_set(sp_int& a, long digit);
// r = a^-1 mod m: "Error in sp_invmod" (no inverse, m or a zero included).
bool sp_invmod(const sp_int& a, const sp_int& m, sp_int& r);
// r = a mod m: "Error in sp_mod."
bool sp_mod(const sp_int& a, const sp_int& m, sp_int& r);
// r = (a + b) mod m: "Error in sp_addmod."
bool sp_addmod(const sp_int& a, const sp_int& b, const sp_int& m, sp_int& r);
// r = (a - b) mod m: "Error in sp_submod."
bool sp_submod(const sp_int& a, const sp_int& b, const sp_int& m, sp_int& r);
// r = a * b mod m: "Error in sp_mulmod."
bool sp_mulmod(const sp_int& a, const sp_int& b, const sp_int& m, sp_int& r);
// r = a^2 mod m: "Error in sp_sqrmod."
bool sp_sqrmod(const sp_int& a, const sp_int& m, sp_int& r);
// q = a div d: "Failed to divide sp integers."
bool sp_div(const sp_int& a, const sp_int& d, sp_int& q);
// A public key from X9.63 bytes (04 X Y, or 02/03 X) on secp256k1:
// "Failed to import X9.63 into a public key."
bool wc_ecc_import_x963_secp256k1(const Bytes& bytes, ecc_key& key);
// A private scalar without public part on secp256k1: "Failed to import a private key."
bool wc_ecc_import_private_key_secp256k1(const Bytes& bytes, ecc_key& key);
// The public point of the key's scalar, into point or, when null, the key's own public
// point: "Failed to make a public key." (a scalar of zero or not below the order included).
bool wc_ecc_make_pub(ecc_key& key, ::ecc_point* point);
// R = k * G in the field of the modulus, mapped to affine coordinates when map is 1:
// "Failed to multiply ecc point by integer."
bool wc_ecc_mulmod(const sp_int& k, ecc_point& G, ecc_point& R, sp_int& a, sp_int& modulus, int map);
// Whether (r, s) signs hash under the key. The library refuses r or s of zero or not below
// the order: the evaluation error " Error code: " and its code, and false.
bool wc_ecc_verify_hash_ex(sp_int& r, sp_int& s, ecc_key& key, const Bytes& hash);

// The same failure as wc_ecc_make_pub reports, for callers that refuse a scalar before
// reaching the library: "Failed to make a public key." and the code.
void report_make_pub_failure(int code);

// The texts HMAC failures begin with, each followed by the library's code: one set for
// key derivation, one for the HMAC built-in functions.
struct HmacFailureTexts {
  const char* setKey;  // also a failed context initialisation
  const char* update;
  const char* final;
};
inline constexpr HmacFailureTexts kDerivationHmacTexts{"Failed to initialize hmac key. Error code: ",
                                                       "Failed to update hmac. Error code: ",
                                                       "Failed to finalized hmac. Error code: "};
inline constexpr HmacFailureTexts kBuiltinHmacTexts{"wc_HmacSetKey failed. Error code: ",
                                                    "wc_HmacUpdate failed. Error code: ",
                                                    "wc_HmacFinal failed. Error code: "};

// HMAC with the library's hash type (WC_SHA256, WC_SHA512) over the parts in order, into
// out (the digest size). A failing library call is the evaluation error of its text with
// the code, and no later call is made. The state is wiped and freed.
bool hmac(int type, std::span<const unsigned char> key, std::initializer_list<std::span<const unsigned char>> parts,
          unsigned char* out, const HmacFailureTexts& texts = kDerivationHmacTexts);

// ---- conversions ---------------------------------------------------------------------------
// The key's public point as 33 bytes (compressed) or 65 bytes (04 X Y). "Error in
// wc_ecc_point_is_at_infinity. Error code: " when that test fails; the evaluation error
// "Failed to export X9.63 key. Error code: " when the export does. Empty on failure.
Bytes wc_ecc_export_x963_secp256k1(ecc_key& key, bool compressed);
// X then Y, 32 bytes each. The evaluation error "Failed to export a public key into a
// binary buffer. Error code: " on failure; empty then.
Bytes wc_ecc_export_public_raw_secp256k1(ecc_key& key);
// The big-endian bytes of a: the shortest form (empty for zero) without a fixed length,
// right-aligned in exactly fixed_length bytes with one (zero gives that many zero bytes).
// A value longer than the fixed length: "Internal error: fixed length sp integer to binary
// conversion failed. Fixed length is less than an actual length. Fixed: F, actual: A".
Bytes sp_to_binary(const sp_int& a, unsigned fixed_length = kNoFixedLength);

}  // namespace wolfssl_wrapper
