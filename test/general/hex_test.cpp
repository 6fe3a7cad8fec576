// Hexadecimal text of bytes: printing, parsing with every message, the error barrier.
#include "general/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_state.h"

namespace {

// An empty result may carry a null raw_data(), which std::string must not be given, so it is
// swapped for an empty literal. The length is passed along, so a zero byte inside would not cut
// the text.
std::string str(const tarvo::basic_string<char>& s) { return std::string(s.raw_data() ? s.raw_data() : "", s.length().v()); }

class HexTest : public ErrorStateTest {};

TEST_F(HexTest, PrintsUpperCaseDigitsInEitherNibbleOrder) {
  const unsigned char bytes[] = {0x00, 0xAB, 0x1F};
  EXPECT_EQ(str(HexPrint(bytes, 3)), "00AB1F");
  // With the third argument true the low nibble comes first: 0xAB prints as BA and 0x1F as F1,
  // while 0x00 looks the same in both orders.
  EXPECT_EQ(str(HexPrint(bytes, 3, true)), "00BAF1");
  EXPECT_TRUE(HexPrint(bytes, 0).isEmpty());
  // RFC 4648 section 10 (base 16) vectors.
  const char* rfc[][2] = {{"f", "66"}, {"fo", "666F"}, {"foo", "666F6F"}, {"foob", "666F6F62"},
                          {"fooba", "666F6F6261"}, {"foobar", "666F6F626172"}};
  for (auto& v : rfc) {
    std::string in = v[0];
    EXPECT_EQ(str(HexPrint(reinterpret_cast<const unsigned char*>(in.data()), in.size())), v[1]);
    std::vector<unsigned char> out(in.size());
    // The size given to HexParse counts output bytes, not digits: "666F6F62" is eight digits and
    // fills four bytes.
    EXPECT_EQ(HexParse(v[1], out.data(), out.size()), in.size());
    EXPECT_EQ(std::string(out.begin(), out.end()), in);
  }
  EXPECT_EQ(logText(), "");
}

TEST_F(HexTest, ParsesEitherCaseAndRoundTripsEveryByte) {
  unsigned char out[3] = {};
  EXPECT_EQ(HexParse("00ab1F", out, 3), 3u);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[1], 0xAB);
  EXPECT_EQ(out[2], 0x1F);
  unsigned char all[256], back[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  // Both calls must get the same order. 0x12 printed low nibble first is "21", which parses back
  // to 0x12 only with the flag set.
  for (bool low : {false, true}) {
    tarvo::basic_string<char> text = HexPrint(all, 256, low);
    EXPECT_EQ(HexParse(text.c_str(), back, 256, false, low), 256u);
    EXPECT_EQ(std::memcmp(all, back, 256), 0);
  }
  EXPECT_EQ(logText(), "");
}

TEST_F(HexTest, EveryParseOutcome) {
  // One call and all its visible effects. The length is the room in bytes, and stored holds the
  // bytes expected at the front of the buffer, even when the call reports 0.
  struct Case {
    const char* text;
    unsigned long length;
    bool allowShort;
    unsigned long result;
    const char* log;  // "" when no error
    std::vector<unsigned char> stored;
  };
  // Bytes are written as they are parsed, so a late failure leaves the earlier ones behind. "abc"
  // stores 0xAB, then finds c without a partner: an error with result 0, or result 1 when
  // allowShort is set. Surplus digits are refused with either setting.
  const Case cases[] = {
      {"", 0, false, 0, "", {}},
      {"", 2, false, 0, "EVAL_ERROR: Hex string too short\n", {}},
      {"", 2, true, 0, "", {}},
      {"abc", 2, false, 0, "EVAL_ERROR: Hex string missing data\n", {0xAB}},
      {"abc", 2, true, 1, "", {0xAB}},
      {"ab", 2, true, 1, "", {0xAB}},
      {"abcd", 1, false, 0,
       "EVAL_ERROR: hex string truncated during parsing, remaning 2 characters from position 2\n", {0xAB}},
      {"abcd", 1, true, 0,
       "EVAL_ERROR: hex string truncated during parsing, remaning 2 characters from position 2\n", {0xAB}},
      {"0x12", 2, false, 0, "EVAL_ERROR: Invalid character in hex string (second half)\n", {}},
      {"g0", 1, false, 0, "EVAL_ERROR: Invalid character in hex string\n", {}},
      {"00 11", 2, false, 0, "EVAL_ERROR: Invalid character in hex string\n", {0x00}},
      {"\xC3\xA9", 1, false, 0, "EVAL_ERROR: Invalid character in hex string\n", {}},
      {"a\xFF", 1, false, 0, "EVAL_ERROR: Invalid character in hex string (second half)\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A pending error makes HexParse return 0 at once, so one left by the previous case would
    // spoil this one.
    clearErrorState();
    unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(HexParse(c.text, out, c.length, c.allowShort), c.result);
    EXPECT_EQ(logText(), c.log);
    for (size_t i = 0; i < c.stored.size(); ++i) EXPECT_EQ(out[i], c.stored[i]);
    // Lengths in the table go up to 2, so this index stays inside the four-byte buffer.
    EXPECT_EQ(out[c.length], 0xEE) << "nothing past length bytes";
  }
}

TEST_F(HexTest, TruncationMessageNeverQuotesTheText) {
  unsigned char out[1];
  HexParse("00DEADBEEFSECRET", out, 1);
  EXPECT_EQ(logText().find("DEAD"), std::string::npos);
  EXPECT_EQ(logText().find("SECRET"), std::string::npos);
}

TEST_F(HexTest, ErrorBarrier) {
  ErrorStack::instance().signalError<CEvalError>("t", 1, "earlier");
  unsigned char out[1] = {0xEE};
  EXPECT_EQ(HexParse("AB", out, 1), 0u);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_TRUE(HexPrint(out, 1).isEmpty());
  EXPECT_EQ(hextoint('7'), 127) << "an impossible digit, never a valid one";
  // The same digit is tried again to show that 127 came from the pending error, not from the
  // character.
  clearErrorState();
  EXPECT_EQ(hextoint('7'), 7);
  EXPECT_EQ(hextoint('f'), 15);
  EXPECT_EQ(hextoint('F'), 15);
  EXPECT_EQ(hextoint('G'), 127);
  // Where char is signed this value is negative, so it must not index a table unconverted.
  EXPECT_EQ(hextoint('\x80'), 127);
}

}  // namespace
