// Base64 (RFC 4648) over libsodium and the extraction of key bodies from marked texts.
#include "general/base64.h"

#include <gtest/gtest.h>

#include <string>

#include "support/error_state.h"

namespace {

using Bytes = tarvo::basic_string<unsigned char>;
using Text = tarvo::basic_string<char>;

// A null raw_data() is replaced by "" before the std::string is built.
std::string str(const Text& s) { return std::string(s.raw_data() ? s.raw_data() : "", s.length().v()); }
// Failed decodes return an empty result, which is turned into an empty string without reading
// raw_data().
std::string str(const Bytes& s) {
  return s.isEmpty() ? std::string() : std::string(reinterpret_cast<const char*>(s.raw_data()), s.length().v());
}
Text text(const std::string& s) { return Text(s, tarvo::allocator()); }
// Decode takes a begin pointer and an end pointer that is not itself read.
std::string decode(const std::string& s) { return str(Base64::Decode(s.data(), s.data() + s.size())); }

// The line feeds belong to the markers: kBegin ends with one and kEnd starts with one. The body
// between them therefore carries no line break of its own, which matters because Decode refuses
// line feeds.
constexpr const char* kBegin = "-----BEGIN KEY-----\n";
constexpr const char* kEnd = "\n-----END KEY-----";

class Base64Test : public ErrorStateTest {};

TEST_F(Base64Test, Rfc4648Vectors) {
  // Lengths 0 to 6 cover each remainder modulo 3, and so no padding, one '=' and two.
  const std::pair<std::string, std::string> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (auto& [plain, encoded] : vectors) {
    Text e = Base64::Encode(reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
    EXPECT_EQ(str(e), encoded);
    if (!encoded.empty()) {
      // Compares up to the terminator, so the encoded text must end with a null byte exactly at
      // its length.
      EXPECT_STREQ(e.c_str(), encoded.c_str());
    }
    EXPECT_EQ(decode(encoded), plain);
  }
  // FB FF splits into 62, 63 and 60, which gives '+', '/' and '8': the two characters in which the
  // standard and URL-safe alphabets differ both appear.
  const unsigned char high[] = {0xFB, 0xFF};
  EXPECT_EQ(str(Base64::Encode(high, 2)), "+/8=");
  EXPECT_EQ(logText(), "");
}

TEST_F(Base64Test, DecodeFailuresNameNoInput) {
  // A character that stops the parse is logged with its position and byte value, while an
  // incomplete or non-canonical ending is logged with the length alone. "Zh==" is of the second
  // kind: 'h' is 33, binary 100001, and its low four bits, which belong to no byte, are not zero.
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v\nYmFy", "EVAL_ERROR: sodium_base642bin failed, string of length 9; failed to parse rest of string at "
                     "char # 4 (byte value 10)\n"},
      {"Zm9v YmFy", "EVAL_ERROR: sodium_base642bin failed, string of length 9; failed to parse rest of string at "
                    "char # 4 (byte value 32)\n"},
      {"Zg", "EVAL_ERROR: sodium_base642bin failed s_len: 2\n"},
      {"Zh==", "EVAL_ERROR: sodium_base642bin failed s_len: 4\n"},
      {"Z", "EVAL_ERROR: sodium_base642bin failed s_len: 1\n"},
      {"Zm9v====", "EVAL_ERROR: sodium_base642bin failed, string of length 8; failed to parse rest of string at "
                   "char # 4 (byte value 61)\n"},
      // Bytes from 0x80 up are no Base64 characters, though a lenient libsodium reads them as "/".
      {"\x80\x80\x80\x80", "EVAL_ERROR: sodium_base642bin failed, string of length 4; failed to parse rest of "
                           "string at char # 0 (byte value 128)\n"},
      {"Zm9v\xFF\xFF\xFF\xFF", "EVAL_ERROR: sodium_base642bin failed, string of length 8; failed to parse rest of "
                               "string at char # 4 (byte value 255)\n"},
      {"Zm9/Zm\xC3\xA9", "EVAL_ERROR: sodium_base642bin failed, string of length 8; failed to parse rest of "
                         "string at char # 6 (byte value 195)\n"},
      {"Zg=\x80", "EVAL_ERROR: sodium_base642bin failed, string of length 4; failed to parse rest of string at "
                  "char # 3 (byte value 128)\n"},
      {"Zm9-", "EVAL_ERROR: sodium_base642bin failed, string of length 4; failed to parse rest of string at "
               "char # 3 (byte value 45)\n"},
      {std::string("Zm\0v", 4), "EVAL_ERROR: sodium_base642bin failed, string of length 4; failed to parse rest of "
                                "string at char # 2 (byte value 0)\n"},
  };
  for (auto& [input, log] : cases) {
    SCOPED_TRACE(input);
    clearErrorState();
    // Nothing is returned on failure, even where a valid group such as "Zm9v" came before the bad
    // character.
    EXPECT_EQ(decode(input), "");
    EXPECT_EQ(logText(), log);
  }
}

TEST_F(Base64Test, DecodeReadsOnlyItsRange) {
  std::string s = "Zm9vYmFy";
  // The buffer goes on with "YmFy", so reading past the end pointer would give "foobar".
  EXPECT_EQ(str(Base64::Decode(s.data(), s.data() + 4)), "foo");
}

TEST_F(Base64Test, ExtractKeyMarkerTable) {
  const std::string block = std::string(kBegin) + "Zm9vYmFy" + kEnd;
  struct Case {
    std::string text;
    std::string key;
    // An empty key alone is ambiguous: false here means that no key was found, true that a body
    // was found but did not decode.
    bool error;
  };
  // Text without markers is trimmed of spaces, tabs and line feeds and decoded whole. With
  // markers, one begin followed by one end is required, and other arrangements give an empty key
  // without an error. In the CRLF case kBegin does not match, because "\r" stands before its line
  // feed, but kEnd does.
  const Case cases[] = {
      {block, "foobar", false},
      {" \n\t" + block + "\n \n", "foobar", false},
      {"Zm9vYmFy", "foobar", false},
      {"  Zm9vYmFy\n", "foobar", false},
      {"-----BEGIN KEY-----\r\nZm9vYmFy\r\n-----END KEY-----", "", false},  // end marker without begin
      {block + "\n" + block, "", false},
      {"x" + std::string(kEnd) + "Zm9vYmFy" + kBegin + "y", "", false},  // reverse order
      {std::string(kBegin) + kEnd, "", false},  // empty body
      {std::string(kBegin) + "Zm9vYmFy", "", false},
      {"Zm9vYmFy" + std::string(kEnd), "", false},
      {" \n\t\n ", "", false},
      {"", "", false},
      {"Z", "", true},
      {std::string(kBegin) + "Zm9v\nYmFy" + kEnd, "", true},
      {"\rZm9vYmFy", "", true},  // carriage return is not trimmed
      {std::string(kBegin) + "\x80\x80\x80\x80" + kEnd, "", true},
      {"\xFF\xFF\xFF\xFF", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    clearErrorState();
    EXPECT_EQ(str(Base64::ExtractKey(text(c.text), kBegin, kEnd)), c.key);
    // The log is printed on a mismatch, to show which error was raised or that there was none.
    EXPECT_EQ(ErrorStack::instance().hasError(), c.error) << logText();
  }
}

TEST_F(Base64Test, ErrorBarrier) {
  // With an error pending, the three calls below return empty results for valid input and leave
  // the log as it is.
  ErrorStack::instance().signalError<CEvalError>("t", 1, "earlier");
  const unsigned char b[] = {1};
  EXPECT_TRUE(Base64::Encode(b, 1).isEmpty());
  EXPECT_EQ(decode("Zg=="), "");
  EXPECT_TRUE(Base64::ExtractKey(text("Zg=="), kBegin, kEnd).isEmpty());
  EXPECT_EQ(logText(), "EVAL_ERROR: earlier\n");
}

}  // namespace
