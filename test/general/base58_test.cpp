// Base58 over the Base58Check alphabet: published vectors, edge cases, limits, and a
// round trip checked against GMP's independent base conversion.
#include "general/base58.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/error_state.h"

namespace {

// Base58Map is indexed by digit value to give the character, which is also how reference() reads
// it.
const _codecmapping kMap{AlphaMap, Base58Map};

using Bytes = tarvo::basic_string<unsigned char>;
using Text = tarvo::basic_string<char>;

// The length comes from s.size(), so zero bytes at the front or inside the data survive.
Bytes bytes(const std::string& s) {
  return Bytes(reinterpret_cast<const unsigned char*>(s.data()), tarvo::int_e<unsigned int>(s.size()), tarvo::allocator());
}
Text text(const std::string& s) { return Text(s, tarvo::allocator()); }
// Falls back to "" when raw_data() is null, so the std::string constructor gets a real pointer.
std::string str(const Text& s) { return std::string(s.raw_data() ? s.raw_data() : "", s.length().v()); }
std::string str(const Bytes& s) {
  return std::string(reinterpret_cast<const char*>(s.raw_data()), s.length().v());
}

// The reference: leading zero bytes as '1's, the rest through GMP's base 58 digits mapped
// onto the alphabet.
std::string reference(const std::string& data) {
  // An integer cannot hold leading zero bytes, so they are counted apart: 00 00 01 gives "11" and
  // then "2", together "112".
  size_t zeros = 0;
  while (zeros < data.size() && data[zeros] == 0) ++zeros;
  std::string out(zeros, '1');
  // Without this return, input made only of zero bytes would gain one '1' too many, because GMP
  // prints the value zero as the digit "0". Empty input also ends here.
  if (zeros == data.size()) return out;
  mpz_t n;
  mpz_init(n);
  // One-byte words, most significant first: the data is read as a big-endian number.
  mpz_import(n, data.size(), 1, 1, 1, 0, data.data());
  // mpz_sizeinbase leaves out the sign and the terminator, and mpz_get_str needs room for both.
  std::vector<char> digits(mpz_sizeinbase(n, 58) + 2);
  mpz_get_str(digits.data(), 58, n);
  mpz_clear(n);
  // Above base 36 GMP writes digits, then upper case, then lower case, so a position in this
  // string is the digit's value. Byte 3A is 58, which GMP prints as "10" and the alphabet turns
  // into "21".
  const std::string gmp = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuv";
  for (const char* p = digits.data(); *p; ++p) out += Base58Map[gmp.find(*p)];
  return out;
}

class Base58Test : public ErrorStateTest {};

TEST_F(Base58Test, PublishedVectorsAndEdgeCases) {
  const std::pair<std::string, std::string> cases[] = {
      {"Hello World!", "2NEpo7TZRRrLZSi2U"},
      {"The quick brown fox jumps over the lazy dog.", "USm3fpXnKG5EUBx2ndxBDMPVciP5hGey2Jh4NDv6gmeo1LkMeiKrLJUUBk6Z"},
      {std::string("\x00\x00\x00\x28\x7f\xb4\xcd", 7), "111233QC4"},
      {std::string("\x00", 1), "1"},
      {std::string("\x00\x00", 2), "11"},
      {std::string("\x00\x01", 2), "12"},
      {"\x01", "2"},
      {"\x3A", "21"},
      {std::string("\x00\x3A", 2), "121"},
      {std::string("\x00\x00\x01", 3), "112"},
  };
  for (auto& [data, encoded] : cases) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(str(Base58Encode(bytes(data), kMap)), encoded);
    EXPECT_EQ(str(Base58Decode(text(encoded), kMap)), data);
  }
  // Empty input and refused input both return an empty result; only the empty log checked below
  // tells them apart.
  EXPECT_TRUE(Base58Encode(Bytes(), kMap).isEmpty());
  EXPECT_TRUE(Base58Decode(Text(), kMap).isEmpty());
  EXPECT_EQ(logText(), "");
}

TEST_F(Base58Test, Base58CheckAddressVector) {
  // A version-0 address: version byte, HASH160 and the four checksum bytes.
  std::string payload("\x00\x01\x09\x66\x77\x60\x06\x95\x3D\x55\x67\x43\x9E\x5E\x39\xF8\x6A\x0D\x27\x3B\xEE\xD6\x19\x67\xF6",
                      25);
  // The checksum bytes are already in the payload and count as plain data: the codec adds and
  // strips nothing. The version byte 00 becomes the leading '1'.
  EXPECT_EQ(str(Base58Encode(bytes(payload), kMap)), "16UwLL9Risc3QfPqBUvKofHmBQ7wMtjvM");
  EXPECT_EQ(str(Base58Decode(text("16UwLL9Risc3QfPqBUvKofHmBQ7wMtjvM"), kMap)), payload);
}

TEST_F(Base58Test, InvalidCharactersAreReportedWithoutTheText) {
  for (std::string bad : {"abc0def", "abcOdef", "abcIdef", "abcldef", "abc\xC3\xA9"}) {
    clearErrorState();
    EXPECT_TRUE(Base58Decode(text(bad), kMap).isEmpty());
    // The cast keeps bytes from 0x80 up positive: C3 is reported as 195, where a signed char would
    // give -61.
    unsigned value = static_cast<unsigned char>(bad[3]);
    EXPECT_EQ(logText(), "EVAL_ERROR: Base58Decode: Invalid character in base58 string (length " +
                             std::to_string(bad.size()) + ", byte value " + std::to_string(value) +
                             ") at position 3\n");
  }
}

TEST_F(Base58Test, InputsAboveTheCapAreRefused) {
  // Exactly at the limit. The round trip also needs the encoded text to fit within the decoder's
  // own character limit.
  std::string big(kBase58MaxBytes, '\x7f');
  EXPECT_FALSE(Base58Encode(bytes(big), kMap).isEmpty());
  EXPECT_EQ(str(Base58Decode(Base58Encode(bytes(big), kMap), kMap)), big);
  EXPECT_EQ(logText(), "");
  EXPECT_TRUE(Base58Encode(bytes(big + "x"), kMap).isEmpty());
  EXPECT_EQ(logText(), "EVAL_ERROR: Base58Encode: input of 1025 bytes exceeds the limit of 1024 bytes\n");
  clearErrorState();
  std::string zeros(kBase58MaxBytes, '\0');
  EXPECT_EQ(str(Base58Encode(bytes(zeros), kMap)), std::string(kBase58MaxBytes, '1'));
  // '2' is a valid digit, so the length alone can cause this refusal.
  EXPECT_TRUE(Base58Decode(text(std::string(kBase58MaxChars + 1, '2')), kMap).isEmpty());
  EXPECT_EQ(logText(), "EVAL_ERROR: Base58Decode: input of 1401 characters exceeds the limit of 1400 characters\n");
}

TEST_F(Base58Test, ErrorBarrier) {
  ErrorStack::instance().signalError<CEvalError>("t", 1, "earlier");
  // Both inputs are valid, so the empty results come from the pending error, and neither call may
  // add to the log.
  EXPECT_TRUE(Base58Encode(bytes("a"), kMap).isEmpty());
  EXPECT_TRUE(Base58Decode(text("2"), kMap).isEmpty());
  EXPECT_EQ(logText(), "EVAL_ERROR: earlier\n");
}

TEST_F(Base58Test, RoundTripAgainstBigIntegers) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(58);
  for (int round = 0; round < 500; ++round) {
    // Zero to five zero bytes come before up to 79 random ones; both parts can be empty, which
    // also tests empty data.
    std::string data(rng() % 6, '\0');  // leading zeros
    size_t rest = rng() % 80;
    for (size_t i = 0; i < rest; ++i) data += static_cast<char>(rng());
    std::string encoded = str(Base58Encode(bytes(data), kMap));
    ASSERT_EQ(encoded, reference(data)) << round;
    ASSERT_EQ(str(Base58Decode(text(encoded), kMap)), data) << round;
  }
  EXPECT_EQ(logText(), "");
}

}  // namespace
