// TOTP codes: the RFC 6238 and RFC 4226 vectors, digit counts, periods and the refusals.
#include "cryptography/totp.h"

#include <gtest/gtest.h>

#include <string>

#include "support/error_state.h"

namespace {

using totp::generate_totp_code;
using totp::TOTP_HASH_ALGORITHM;

tarvo::basic_string<unsigned char> bytes(const std::string& s) { return tarvo::basic_string<unsigned char>(s, tarvo::allocator()); }
std::string str(const tarvo::basic_string<char>& s) { return std::string(s.raw_data() ? s.raw_data() : "", s.length().v()); }

std::string code(TOTP_HASH_ALGORITHM algorithm, const std::string& key, unsigned long time, unsigned digits,
                 unsigned period = 30) {
  return str(generate_totp_code(algorithm, bytes(key), time, digits, period));
}

const std::string kKey20 = "12345678901234567890";
const std::string kKey32 = "12345678901234567890123456789012";
const std::string kKey64 = "1234567890123456789012345678901234567890123456789012345678901234";

class TotpTest : public ErrorStateTest {};

// RFC 6238 Appendix B: every row, with its 6-digit code the last six of the eight.
TEST_F(TotpTest, Rfc6238AppendixB) {
  struct Row {
    unsigned long time;
    const char* sha1;
    const char* sha256;
    const char* sha512;
  };
  const Row rows[] = {
      {59, "94287082", "46119246", "90693936"},
      {1111111109, "07081804", "68084774", "25091201"},
      {1111111111, "14050471", "67062674", "99943326"},
      {1234567890, "89005924", "91819424", "93441116"},
      {2000000000, "69279037", "90698825", "38618901"},
      {20000000000, "65353130", "77737706", "47863826"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.time);
    EXPECT_EQ(code(totp::TOTP_SHA1, kKey20, row.time, 8), row.sha1);
    EXPECT_EQ(code(totp::TOTP_SHA256, kKey32, row.time, 8), row.sha256);
    EXPECT_EQ(code(totp::TOTP_SHA512, kKey64, row.time, 8), row.sha512);
    EXPECT_EQ(code(totp::TOTP_SHA1, kKey20, row.time, 6), std::string(row.sha1).substr(2));
    EXPECT_EQ(code(totp::TOTP_SHA256, kKey32, row.time, 6), std::string(row.sha256).substr(2));
    EXPECT_EQ(code(totp::TOTP_SHA512, kKey64, row.time, 6), std::string(row.sha512).substr(2));
  }
  EXPECT_EQ(logText(), "");
}

// RFC 4226 Appendix D (HOTP, SHA-1, 6 digits): the counter is time / period, so each
// counter is reached at the first and the last second of its period.
TEST_F(TotpTest, Rfc4226AppendixDThroughTheCounter) {
  const char* hotp[] = {"755224", "287082", "359152", "969429", "338314",
                        "254676", "287922", "162583", "399871", "520489"};
  for (unsigned long counter = 0; counter < 10; ++counter) {
    SCOPED_TRACE(counter);
    EXPECT_EQ(code(totp::TOTP_SHA1, kKey20, counter * 30, 6), hotp[counter]);
    EXPECT_EQ(code(totp::TOTP_SHA1, kKey20, counter * 30 + 29, 6), hotp[counter]);
    EXPECT_EQ(code(totp::TOTP_SHA1, kKey20, counter * 7, 6, 7), hotp[counter]);
  }
  // Times 29 and 30 at period 30 fall on either side of the first step.
  EXPECT_EQ(code(totp::TOTP_SHA1, kKey20, 29, 6), "755224");
  EXPECT_EQ(code(totp::TOTP_SHA1, kKey20, 30, 6), "287082");
  // The whole counter is used: 2^32 periods in counts the high word too.
  EXPECT_NE(code(totp::TOTP_SHA1, kKey20, (1ul << 32) * 30, 6), "755224");
  EXPECT_EQ(logText(), "");
}

// The truncated value of RFC 6238's SHA-1 row at 59 s is 1094287082 (ten digits): shorter
// codes are its low digits, longer ones pad it with zeros; values below 10^(digits-1) pad.
TEST_F(TotpTest, DigitCountsFromOneToSixteen) {
  struct Case {
    unsigned digits;
    const char* code;
  };
  const Case cases[] = {{1, "2"},           {2, "82"},           {7, "4287082"},
                        {10, "1094287082"}, {12, "001094287082"}, {16, "0000001094287082"}};
  for (const Case& c : cases) EXPECT_EQ(code(totp::TOTP_SHA1, kKey20, 59, c.digits), c.code) << c.digits;
  // At counter 37037036 (1111111109 s) the truncated value is 907081804: one leading zero at 10 digits.
  EXPECT_EQ(code(totp::TOTP_SHA1, kKey20, 1111111109, 10), "0907081804");
  EXPECT_EQ(logText(), "");
}

// An empty key is an empty HMAC key (values from Python's hmac module).
TEST_F(TotpTest, EmptyKey) {
  EXPECT_EQ(code(totp::TOTP_SHA1, "", 59, 10), "1230812658");
  EXPECT_EQ(code(totp::TOTP_SHA256, "", 59, 10), "1711007993");
  EXPECT_EQ(code(totp::TOTP_SHA512, "", 59, 10), "1366772963");
  EXPECT_EQ(logText(), "");
}

// Only the exact names select an algorithm; any other text is refused when the code is made.
TEST_F(TotpTest, ExactAlgorithmNames) {
  auto named = [](const char* text) {
    return totp::algorithm_from_name(tarvo::basic_string<char>(std::string(text), tarvo::allocator()));
  };
  EXPECT_EQ(named("SHA1"), totp::TOTP_SHA1);
  EXPECT_EQ(named("SHA256"), totp::TOTP_SHA256);
  EXPECT_EQ(named("SHA512"), totp::TOTP_SHA512);
  for (const char* other : {"sha1", "Sha256", "SHA-1", "SHA1 ", " SHA512", "SHA", "SHA5120", "MD5", ""})
    EXPECT_EQ(named(other), totp::TOTP_UNKNOWN) << other;
  EXPECT_EQ(code(named("SHA256"), kKey32, 59, 8), "46119246");
  EXPECT_EQ(code(named("sha256"), kKey32, 59, 8), "");
  EXPECT_EQ(logText(), "EVAL_ERROR: Internal error: invalid hash algorithm obtained.\n");
}

TEST_F(TotpTest, Refusals) {
  struct Case {
    int algorithm;
    unsigned digits;
    unsigned period;
    const char* log;
  };
  const Case cases[] = {
      {3, 6, 30, "EVAL_ERROR: Internal error: invalid hash algorithm obtained.\n"},
      {4, 6, 30, "EVAL_ERROR: Internal error: invalid hash algorithm obtained.\n"},
      {-1, 6, 30, "EVAL_ERROR: Internal error: invalid hash algorithm obtained.\n"},
      {0, 17, 30, "EVAL_ERROR: Length of TOTP code should be within the range [1-16]. Obtained length: 17\n"},
      {0, 0, 30, "EVAL_ERROR: Length of TOTP code should be within the range [1-16]. Obtained length: 0\n"},
      {0, 0xFFFFFFFFu, 30,
       "EVAL_ERROR: Length of TOTP code should be within the range [1-16]. Obtained length: 4294967295\n"},
      {0, 6, 0, "EVAL_ERROR: Time period can't be zero.\n"},
      // The algorithm is checked first, then the digits, then the period.
      {3, 0, 0, "EVAL_ERROR: Internal error: invalid hash algorithm obtained.\n"},
      {1, 0, 0, "EVAL_ERROR: Length of TOTP code should be within the range [1-16]. Obtained length: 0\n"},
  };
  for (const Case& c : cases) {
    clearErrorState();
    {
      FlagStack::FlagStackGuard scope;
      tarvo::basic_string<char> result =
          generate_totp_code(static_cast<TOTP_HASH_ALGORITHM>(c.algorithm), bytes(kKey20), 59, c.digits, c.period);
      EXPECT_TRUE(result.isEmpty());
      EXPECT_TRUE(FlagStack::instance().top());
    }
    EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
    EXPECT_EQ(logText(), c.log);
  }
}

TEST_F(TotpTest, PendingErrorStopsAtTheBarrier) {
  FlagStack::FlagStackGuard scope;
  ErrorStack::instance().signalError<CEvalError>("here", 1, "earlier");
  EXPECT_TRUE(generate_totp_code(totp::TOTP_SHA1, bytes(kKey20), 59, 6, 30).isEmpty());
  EXPECT_EQ(logText(), "EVAL_ERROR: earlier\n");
}

}  // namespace
