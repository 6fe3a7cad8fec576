#pragma once
// Time-based one-time passwords (RFC 6238): the HMAC of the number of whole periods since
// the epoch, truncated to 31 bits as RFC 4226 does, reduced to a number of decimal digits
// and padded on the left with zeros.

#include <cstdint>

#include "general/containers/tarvo_string_impl.h"

namespace totp {

enum TOTP_HASH_ALGORITHM : int32_t {
  TOTP_SHA1 = 0,
  TOTP_SHA256 = 1,
  TOTP_SHA512 = 2,
  TOTP_UNKNOWN = 3,  // any other algorithm name; refused
};

// The algorithm a name stands for: exactly "SHA1", "SHA256" or "SHA512" (no other case or
// spelling); TOTP_UNKNOWN for any other text.
TOTP_HASH_ALGORITHM algorithm_from_name(const tarvo::basic_string<char>& name);

// Per algorithm: wolfSSL's HMAC hash type, then the digest length in bytes.
inline constexpr int32_t TOTP_HASH_ALGORITHM_PARAMS[3][2] = {{4, 20}, {6, 32}, {8, 64}};

inline constexpr unsigned int kMinDigits = 1;
inline constexpr unsigned int kMaxDigits = 16;

// The code of key at time (seconds since the epoch): exactly digits decimal characters.
// Refuses, as evaluation errors without location and in this order, an unknown algorithm
// ("Internal error: invalid hash algorithm obtained."), digits outside 1 to 16 ("Length of
// TOTP code should be within the range [1-16]. Obtained length: " and digits), period 0
// ("Time period can't be zero.") and a failing HMAC step ("While calculating TOTP code: ..."
// with " Error code: " and wolfSSL's code). Failure value: the empty text. An empty key is
// an empty HMAC key.
tarvo::basic_string<char> generate_totp_code(TOTP_HASH_ALGORITHM algorithm, const tarvo::basic_string<unsigned char>& key,
                                             unsigned long time, unsigned int digits, unsigned int period);

}  // namespace totp
