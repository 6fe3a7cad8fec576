/*
 * Runs wolfSSL's integer, curve and HMAC calls and turns their return codes into entries on the
 * shared error stack. Most calls go through checked, which tests for a pending error, runs the
 * call as a lambda and reports a negative result; functions with a second output or several steps
 * do the same by hand. Results travel through the owner objects, so a chain of calls can run
 * without tests in between: after the first failure the barriers skip the later library calls.
 * Wrapper names repeat the library's, and a leading :: marks the library's own.
 */
#include "cryptography/wolfssl_wrapper.h"

#include <sodium/utils.h>
#include <wolfssl/wolfcrypt/error-crypt.h>
#include <wolfssl/wolfcrypt/hmac.h>

#include <cstring>

#include "general/error_stack.h"

namespace wolfssl_wrapper {

namespace {

// Where the assertions of this file say they were raised.
constexpr const char* kFile = "wolfssl_wrapper";
// Fixed labels carried in the reported errors, not positions in the source: moving code must not
// change them. kLineInit and kLineMakePub each serve two places that report the same failure.
enum Line : int {
  kLineInit = 24,
  kLineEccInit = 31,
  kLineLoad = 45,
  kLineSetDigit = 52,
  kLineSet = 60,
  kLineInvmod = 67,
  kLineMod = 74,
  kLineAddmod = 81,
  kLineSubmod = 88,
  kLineMulmod = 95,
  kLineSqrmod = 102,
  kLineDiv = 109,
  kLineImportX963 = 120,
  kLineImportPrivate = 131,
  kLineMakePub = 140,
  kLineMulmodPoint = 149,
  kLineInfinity = 171,
  kLineFixedLength = 214,
};

[[gnu::cold, gnu::noinline]] void assertFailed(int line, const char* text, int code) {
  ErrorStack::instance().signalError<CAssertFailed>(kFile, line, text, " Error code: ", code);
}

[[gnu::cold, gnu::noinline]] void evalFailed(const char* text, int code) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, text, code);
}

// The common shape of the checked calls: barrier on entry, the call, a report on a
// negative result.
template <typename Call>
bool checked(int line, const char* text, Call&& call) {
  // The barrier comes before the call, so with an error pending the lambda never runs and its
  // output object keeps the value it had.
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(51, false);
  int result = call();
  // Only negative codes count as failure; a positive result passes as success.
  if (result < 0) [[unlikely]] {
    assertFailed(line, text, result);
    return false;
  }
  return true;
}

bool initInteger(::sp_int* a) {
  return checked(kLineInit, "Failed to initialize a sp integer.", [&] { return ::sp_init(a); });
}

}  // namespace

// ---- sp_int -----------------------------------------------------------------------------------

sp_int::sp_int() : m_ok(initInteger(&m_value)) {
  // With an error pending the barrier skipped the library, yet the destructor and any call
  // made once the error is handled read the integer's fields: it is made zero all the same
  // (sp_init only sets them).
  if (!m_ok) ::sp_init(&m_value);
}

sp_int::sp_int(const Bytes& bytes) : sp_int() {
  if (m_ok) load_from_binary(bytes.raw_data(), static_cast<size_t>(bytes.length().v()));
}

sp_int::sp_int(const unsigned char* bytes, size_t length) : sp_int() {
  if (m_ok) load_from_binary(bytes, length);
}

sp_int::sp_int(long digit) : sp_int() {
  if (m_ok) set_from_digit(digit);
}

// Goes through the pointer constructor, so a copy made while an error is pending is zero, not the
// value of other.
sp_int::sp_int(const sp_int& other) : sp_int(&other.m_value) {}

sp_int::sp_int(const ::sp_int* value) : sp_int() {
  if (m_ok) ::sp_copy(value, &m_value);
}

sp_int::~sp_int() {
  ::sp_forcezero(&m_value);
  ::sp_free(&m_value);
}

bool sp_int::load_from_binary(const unsigned char* data, size_t length) {
  // Stands in for a null pointer, so the library is given a real address; null data therefore has
  // to come with length 0.
  static const unsigned char kNothing = 0;
  // The cast to word32 below would cut a larger length down: 0x100000001 would become 1 and load a
  // single byte without an error.
  if (length > 0xFFFFFFFFu) length = 0xFFFFFFFFu;  // the library refuses it as too long
  return checked(kLineLoad, "Internal error: failed to load sp int from binary data.", [&] {
    return ::sp_read_unsigned_bin(&m_value, data ? data : &kNothing, static_cast<word32>(length));
  });
}

bool sp_int::set_from_digit(long digit) {
  // The cast makes the digit unsigned, so a negative argument is stored as a large positive value.
  return checked(kLineSetDigit, "Internal error: failed to set sp int.",
                 [&] { return ::sp_set(&m_value, static_cast<sp_int_digit>(digit)); });
}

// ---- points and keys ------------------------------------------------------------------------

ecc_point::ecc_point() : m_point(::wc_ecc_new_point()) {
  // The allocation has already run in the initialiser, even with an error pending; the barrier
  // guards only the report. The library signals failure by null alone, so MEMORY_E is supplied as
  // the code. get() returns null from then on.
  if (m_point == nullptr) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(116);
    assertFailed(kLineInit, "Failed to initialize a sp integer.", MEMORY_E);
  }
}

ecc_point::~ecc_point() {
  if (m_point == nullptr) return;
  ::wc_ecc_forcezero_point(m_point);
  ::wc_ecc_del_point(m_point);
}

ecc_key::ecc_key() {
  // With an error pending, checked skips wc_ecc_init, yet the destructor still passes the record
  // to wc_ecc_free; zeroing first means it then finds null pointers, not leftover stack bytes.
  std::memset(&m_key, 0, sizeof m_key);
  checked(kLineEccInit, "Failed to initialize ecc key.", [&] { return ::wc_ecc_init(&m_key); });
}

ecc_key::~ecc_key() { ::wc_ecc_free(&m_key); }  // zeroes the private scalar

// ---- checked calls ----------------------------------------------------------------------------

bool sp_set(sp_int& a, long digit) {
  return checked(kLineSet, "Failed to set multi precision integer from digit.",
                 [&] { return ::sp_set(a.get(), static_cast<sp_int_digit>(digit)); });
}

bool sp_invmod(const sp_int& a, const sp_int& m, sp_int& r) {
  return checked(kLineInvmod, "Error in sp_invmod", [&] { return ::sp_invmod(a.get(), m.get(), r.get()); });
}

bool sp_mod(const sp_int& a, const sp_int& m, sp_int& r) {
  return checked(kLineMod, "Error in sp_mod.", [&] { return ::sp_mod(a.get(), m.get(), r.get()); });
}

bool sp_addmod(const sp_int& a, const sp_int& b, const sp_int& m, sp_int& r) {
  return checked(kLineAddmod, "Error in sp_addmod.", [&] { return ::sp_addmod(a.get(), b.get(), m.get(), r.get()); });
}

bool sp_submod(const sp_int& a, const sp_int& b, const sp_int& m, sp_int& r) {
  return checked(kLineSubmod, "Error in sp_submod.", [&] { return ::sp_submod(a.get(), b.get(), m.get(), r.get()); });
}

bool sp_mulmod(const sp_int& a, const sp_int& b, const sp_int& m, sp_int& r) {
  return checked(kLineMulmod, "Error in sp_mulmod.", [&] { return ::sp_mulmod(a.get(), b.get(), m.get(), r.get()); });
}

bool sp_sqrmod(const sp_int& a, const sp_int& m, sp_int& r) {
  return checked(kLineSqrmod, "Error in sp_sqrmod.", [&] { return ::sp_sqrmod(a.get(), m.get(), r.get()); });
}

bool sp_div(const sp_int& a, const sp_int& d, sp_int& q) {
  // The null argument discards the remainder: 7 divided by 2 gives 3.
  return checked(kLineDiv, "Failed to divide sp integers.", [&] { return ::sp_div(a.get(), d.get(), q.get(), nullptr); });
}

bool wc_ecc_import_x963_secp256k1(const Bytes& bytes, ecc_key& key) {
  // The curve is named explicitly because the length of the bytes cannot tell secp256k1 from other
  // 256-bit curves.
  return checked(kLineImportX963, "Failed to import X9.63 into a public key.", [&] {
    return ::wc_ecc_import_x963_ex(bytes.raw_data(), static_cast<word32>(bytes.length().v()), key.get(), kSecp256k1);
  });
}

bool wc_ecc_import_private_key_secp256k1(const Bytes& bytes, ecc_key& key) {
  return checked(kLineImportPrivate, "Failed to import a private key.", [&] {
    // Null and 0 mean that no public part is supplied, so wc_ecc_make_pub has to fill the key's
    // own point before the key is exported or used to verify.
    return ::wc_ecc_import_private_key_ex(bytes.raw_data(), static_cast<word32>(bytes.length().v()), nullptr, 0,
                                          key.get(), kSecp256k1);
  });
}

bool wc_ecc_make_pub(ecc_key& key, ::ecc_point* point) {
  return checked(kLineMakePub, "Failed to make a public key.", [&] { return ::wc_ecc_make_pub(key.get(), point); });
}

bool wc_ecc_mulmod(const sp_int& k, ecc_point& G, ecc_point& R, sp_int& a, sp_int& modulus, int map) {
  return checked(kLineMulmodPoint, "Failed to multiply ecc point by integer.",
                 [&] { return ::wc_ecc_mulmod(k.get(), G.get(), R.get(), a.get(), modulus.get(), map); });
}

// Two outcomes share the value false: a well-formed signature that does not match leaves no error,
// while a call the library refuses also signals one. A caller that must tell them apart has to
// look at the error stack.
bool wc_ecc_verify_hash_ex(sp_int& r, sp_int& s, ecc_key& key, const Bytes& hash) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(193, false);
  int verified = 0;
  int result = ::wc_ecc_verify_hash_ex(r.get(), s.get(), hash.raw_data(), static_cast<word32>(hash.length().v()),
                                       &verified, key.get());
  if (result < 0) {
    evalFailed(" Error code: ", result);
    return false;
  }
  return verified == 1;
}

void report_make_pub_failure(int code) { assertFailed(kLineMakePub, "Failed to make a public key.", code); }

bool hmac(int type, std::span<const unsigned char> key, std::initializer_list<std::span<const unsigned char>> parts,
          unsigned char* out, const HmacFailureTexts& texts) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(209, false);
  Hmac state;
  int result = ::wc_HmacInit(&state, nullptr, INVALID_DEVID);
  // Follows the step in progress, so the single report at the end names the one that failed. It
  // starts with the key text because a failed wc_HmacInit is reported under it too.
  const char* failure = texts.setKey;
  if (result == 0) result = ::wc_HmacSetKey(&state, type, key.data(), static_cast<word32>(key.size()));
  if (result == 0) {
    failure = texts.update;
    for (auto part : parts) {
      result = ::wc_HmacUpdate(&state, part.data(), static_cast<word32>(part.size()));
      if (result != 0) break;
    }
  }
  if (result == 0) {
    failure = texts.final;
    result = ::wc_HmacFinal(&state, out);
  }
  ::wc_HmacFree(&state);
  sodium_memzero(&state, sizeof state);  // holds the keyed pads
  // Tested only after the state is freed and wiped, so success and failure share one clean-up.
  if (result != 0) {
    evalFailed(failure, result);
    return false;
  }
  return true;
}

// ---- conversions ------------------------------------------------------------------------------

namespace {

// True means that the test itself ran, not that the point is finite: a positive answer, the point
// at infinity, also returns true. It has no barrier of its own and relies on its callers having
// passed theirs.
bool infinityTestSucceeds(ecc_key& key) {
  int result = ::wc_ecc_point_is_at_infinity(key.pubkey());
  if (result < 0) {
    assertFailed(kLineInfinity, "Error in wc_ecc_point_is_at_infinity.", result);
    return false;
  }
  return true;
}

}  // namespace

Bytes wc_ecc_export_x963_secp256k1(ecc_key& key, bool compressed) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(251, Bytes());
  if (!infinityTestSucceeds(key)) return Bytes();
  unsigned char buffer[65];
  // Passed in as the room available and read back as the number of bytes written; 65 bytes of
  // buffer cover both forms.
  word32 length = compressed ? 33 : 65;
  int result = ::wc_ecc_export_x963_ex(key.get(), buffer, &length, compressed ? 1 : 0);
  if (result != 0) {
    evalFailed("Failed to export X9.63 key. Error code: ", result);
    return Bytes();
  }
  return Bytes(buffer, tarvo::int_e<unsigned int>(length), tarvo::allocator());
}

Bytes wc_ecc_export_public_raw_secp256k1(ecc_key& key) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(265, Bytes());
  if (!infinityTestSucceeds(key)) return Bytes();
  unsigned char buffer[64];
  word32 xLength = 32, yLength = 32;
  // X fills the first half of the buffer and Y the second, each with its own 32-byte limit.
  int result = ::wc_ecc_export_public_raw(key.get(), buffer, &xLength, buffer + 32, &yLength);
  if (result != 0) {
    evalFailed("Failed to export a public key into a binary buffer. Error code: ", result);
    return Bytes();
  }
  return Bytes(buffer, tarvo::int_e<unsigned int>(64), tarvo::allocator());
}

Bytes sp_to_binary(const sp_int& a, unsigned fixed_length) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(279, Bytes());
  const unsigned size = static_cast<unsigned>(::sp_unsigned_bin_size(a.get()));
  unsigned length = size;
  if (fixed_length != kNoFixedLength) {
    if (fixed_length < size) {
      ErrorStack::instance().signalError<CAssertFailed>(
          kFile, kLineFixedLength,
          "Internal error: fixed length sp integer to binary conversion failed. Fixed length is less than an actual "
          "length. Fixed: ",
          fixed_length, ", actual: ", size);
      return Bytes();
    }
    length = fixed_length;
  }
  // Reached with length 0 when the value is zero and no fixed length, or a fixed length of 0, was
  // asked for. This is a normal result, not an error.
  if (length == 0) return Bytes();
  Bytes out;
  unsigned char* p = out.reserve_for_length(tarvo::int_e<unsigned int>(length), tarvo::allocator());
  // Catches an error raised while reserving, before anything is written through p.
  TARVO_BARRIER(296, Bytes());
  if (size > 0) {
    // The offset aligns the number to the right: 0x0102 has size 2, so with a fixed length of 4 it
    // is written from index 2 and its last byte lands at index 3.
    int result = ::sp_to_unsigned_bin_len(a.get(), p + (length - size), static_cast<int>(size));
    if (result != 0) {
      evalFailed("Failed to convert sp int to unsigned bin. Error code: ", result);
      return Bytes();
    }
  }
  return out;
}

}  // namespace wolfssl_wrapper
