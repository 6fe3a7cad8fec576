/*
 * Turns a hash name into an algorithm number and computes a decimal code from that number, a key
 * and a time through wolfSSL's HMAC. generate_totp_code checks its arguments before touching the
 * library, then runs init, key, update and final, each step needing the one before. A failure goes
 * onto the shared error stack and yields the empty text, so the reason is found only on the stack.
 */
#include "cryptography/totp.h"

#include <sodium/utils.h>
#include <wolfssl/options.h>
#include <wolfssl/wolfcrypt/settings.h>
#include <wolfssl/wolfcrypt/hmac.h>

#include <string_view>

#include "general/error_stack.h"

namespace totp {

// The table carries wolfSSL's numbers; they must be the library's own.
static_assert(WC_SHA == 4 && WC_SHA256 == 6 && WC_SHA512 == 8, "wolfSSL's HMAC hash types");
static_assert(WC_SHA_DIGEST_SIZE == 20 && WC_SHA256_DIGEST_SIZE == 32 && WC_SHA512_DIGEST_SIZE == 64);
// The digest buffer is sized by WC_MAX_DIGEST_SIZE, so that has to cover the longest of the three
// digests.
static_assert(WC_MAX_DIGEST_SIZE >= 64);

namespace {

[[gnu::cold, gnu::noinline]] void hmacFailed(const char* text, int code) {
  ErrorStack::instance().signalError<CEvalError>("totp", 0, "While calculating TOTP code: ", text, " Error code: ",
                                                 code);
}

// The HMAC context, freed and wiped (it holds the key's pads) however the computation ends.
class HmacContext {
 public:
  HmacContext() = default;
  ~HmacContext() {
    if (m_initialised) wc_HmacFree(&m_hmac);
    sodium_memzero(&m_hmac, sizeof m_hmac);
  }
  HmacContext(const HmacContext&) = delete;
  HmacContext& operator=(const HmacContext&) = delete;

  int init() {
    int code = wc_HmacInit(&m_hmac, nullptr, 0);
    // The destructor frees the context only if this is set, but wipes it in either case.
    m_initialised = code >= 0;
    return code;
  }
  Hmac* get() { return &m_hmac; }

 private:
  Hmac m_hmac{};
  bool m_initialised = false;
};

// Entry n is 10 to the power n; the extra entry lets digits itself, up to kMaxDigits, be the
// index.
constexpr uint64_t kPowersOfTen[kMaxDigits + 1] = {1ull,
                                                   10ull,
                                                   100ull,
                                                   1000ull,
                                                   10000ull,
                                                   100000ull,
                                                   1000000ull,
                                                   10000000ull,
                                                   100000000ull,
                                                   1000000000ull,
                                                   10000000000ull,
                                                   100000000000ull,
                                                   1000000000000ull,
                                                   10000000000000ull,
                                                   100000000000000ull,
                                                   1000000000000000ull,
                                                   10000000000000000ull};

}  // namespace

TOTP_HASH_ALGORITHM algorithm_from_name(const tarvo::basic_string<char>& name) {
  static constexpr std::string_view kNames[] = {"SHA1", "SHA256", "SHA512"};
  std::string_view text(name.raw_data() ? name.raw_data() : "", name.length().v());
  // The index of the match becomes the enumerator, so kNames has to keep the order of
  // TOTP_HASH_ALGORITHM and of the rows in TOTP_HASH_ALGORITHM_PARAMS.
  for (int32_t i = 0; i < 3; ++i)
    if (text == kNames[i]) return static_cast<TOTP_HASH_ALGORITHM>(i);
  return TOTP_UNKNOWN;
}

tarvo::basic_string<char> generate_totp_code(TOTP_HASH_ALGORITHM algorithm, const tarvo::basic_string<unsigned char>& key,
                                             unsigned long time, unsigned int digits, unsigned int period) {
  using Text = tarvo::basic_string<char>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(81, Text());
  // TOTP_UNKNOWN is 3 and stops here, before algorithm indexes the three-row parameter table.
  if (algorithm < TOTP_SHA1 || algorithm > TOTP_SHA512) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>("totp", 0, "Internal error: invalid hash algorithm obtained.");
    return Text();
  }
  if (digits < kMinDigits || digits > kMaxDigits) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>(
        "totp", 0, "Length of TOTP code should be within the range [1-16]. Obtained length: ", digits);
    return Text();
  }
  if (period == 0) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>("totp", 0, "Time period can't be zero.");
    return Text();
  }
  const int32_t hashType = TOTP_HASH_ALGORITHM_PARAMS[algorithm][0];
  const int32_t digestLength = TOTP_HASH_ALGORITHM_PARAMS[algorithm][1];

  // Integer division keeps the code constant through a period: with period 30, times 30 to 59 give
  // counter 1, stored big-endian as seven zero bytes and a 1.
  uint64_t counter = time / period;
  unsigned char counterBytes[8];
  for (int i = 7; i >= 0; --i, counter >>= 8) counterBytes[i] = static_cast<unsigned char>(counter);
  unsigned char digest[WC_MAX_DIGEST_SIZE];
  // Both buffers follow from the key; they leave no trace behind.
  struct Wipe {
    unsigned char* counter;
    unsigned char* digest;
    ~Wipe() {
      sodium_memzero(counter, 8);
      sodium_memzero(digest, WC_MAX_DIGEST_SIZE);
    }
  } wipe{counterBytes, digest};

  HmacContext hmac;
  int code = hmac.init();
  if (code < 0) [[unlikely]] {
    hmacFailed("Failed to initialize HMAC", code);
    return Text();
  }
  code = wc_HmacSetKey(hmac.get(), hashType, key.raw_data(), key.length().v());
  if (code < 0) [[unlikely]] {
    hmacFailed("Failed to initialize hmac key", code);
    return Text();
  }
  code = wc_HmacUpdate(hmac.get(), counterBytes, sizeof counterBytes);
  if (code < 0) [[unlikely]] {
    hmacFailed("Failed to udpate HMAC (counter bytes)", code);
    return Text();
  }
  code = wc_HmacFinal(hmac.get(), digest);
  if (code < 0) [[unlikely]] {
    hmacFailed("Failed to finalize HMAC", code);
    return Text();
  }

  // The low four bits of the last digest byte choose where to read. The offset is at most 15, so
  // the last byte read has index 18 at most, inside even the 20-byte digest.
  const unsigned offset = digest[digestLength - 1] & 0x0F;
  // The mask drops the top bit and keeps the value below 2^31: bytes FF 00 00 01 give 0x7F000001.
  const uint64_t truncated = (uint64_t(digest[offset] & 0x7F) << 24) | (uint64_t(digest[offset + 1]) << 16) |
                             (uint64_t(digest[offset + 2]) << 8) | uint64_t(digest[offset + 3]);
  // Values below 2^31 have at most ten decimal digits, so from digits 10 on this changes nothing
  // and a longer code only gains leading zeros.
  uint64_t value = truncated % kPowersOfTen[digits];

  char text[kMaxDigits];
  // Filling from the last character backwards gives the left padding: value 42 with digits 6
  // becomes 000042.
  for (unsigned i = digits; i-- > 0; value /= 10) text[i] = static_cast<char>('0' + value % 10);
  Text result(text, tarvo::int_e<unsigned int>(digits), tarvo::allocator());
  sodium_memzero(text, sizeof text);
  return result;
}

}  // namespace totp
