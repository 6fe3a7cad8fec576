// What an error message shows of a value: texts by domain and size, containers that hold
// texts without them, anything else cut at 64 characters.
#include "eval/value_in_message.h"

#include <gtest/gtest.h>

#include <string>

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "support/error_state.h"

namespace {

class ValueInMessage : public ErrorStateTest {};

std::string show(const RTElement& value) {
  return std::string(shownInMessage(value).text());
}

RTElement text(const std::string& s) {
  return Create::NewString(tarvo::basic_string<char>(s, tarvo::allocator()));
}

TEST_F(ValueInMessage, TextsAreNamedByDomainAndSize) {
  const std::string secret(200, 'k');
  const struct {
    RTElement value;
    const char* shown;
  } cases[] = {
      {Create::NewBinary(tarvo::basic_string<unsigned char>()), "BINARY of 0 bytes"},
      {Create::NewBinary(
           tarvo::basic_string<unsigned char>(reinterpret_cast<const unsigned char*>(secret.data()),
                                              tarvo::int_e<unsigned int>(32u), tarvo::allocator())),
       "BINARY of 32 bytes"},
      {text("x"), "STRING of 1 byte"},
      {text(secret), "STRING of 200 bytes"},
      // Bytes, not characters: "é" is two.
      {Create::NewUTF8(tarvo::utf8_string(tarvo::basic_string<char>("\xC3\xA9", tarvo::allocator()))),
       "UTF8 of 2 bytes"},
      {Create::NewImmutableDictionary(false), "IMMUTABLE_DICTIONARY of 0 entries"},
      {D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false), text("k"), text(secret)),
       "IMMUTABLE_DICTIONARY of 1 entry"},
      {Create::NewInteger(-42), "-42"},
      {RTElement(), "%%NIL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(show(c.value), c.shown);
  }
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
}

TEST_F(ValueInMessage, OtherRenderingsAreCutAt64Characters) {
  const std::string digits(64, '7');
  EXPECT_EQ(std::string(ShownValue::cut(digits.data(), 64).text()), digits);
  EXPECT_EQ(std::string(ShownValue::cut((digits + "8").data(), 65).text()), digits + "...");
  // The cut never splits a UTF-8 sequence: a two-byte letter across byte 64 is left out.
  const std::string letters = std::string(63, 'a') + "\xC3\xA9" + "b";
  EXPECT_EQ(std::string(ShownValue::cut(letters.data(), letters.size()).text()),
            std::string(63, 'a') + "...");
  EXPECT_EQ(std::string(ShownValue::cut(nullptr, 0).text()), "");
}

// Caller text a message keeps whole (a path) is escaped as an identifier is, but neither
// quoted nor cut: no byte of it starts a line.
TEST_F(ValueInMessage, TextKeptWholeIsEscapedAsIdentifiersAre) {
  const std::string longPath = "/" + std::string(200, 'p') + "\n";
  for (const std::string& text : {std::string("/tmp/a b"), std::string("a\nforged: \"x\"\\"),
                                  std::string("caf\xC3\xA9\x7F", 6), std::string("\0\x01", 2), longPath}) {
    const std::string escaped = escapedText(text);
    EXPECT_EQ(escaped.find_first_of(std::string("\n\r\0", 3)), std::string::npos) << escaped;
    if (text.size() <= ShownValue::kMaxShown) {
      EXPECT_EQ("\"" + escaped + "\"", ShownValue::identifier(text.data(), text.size()).text());
    }
  }
  EXPECT_EQ(escapedText(longPath), "/" + std::string(200, 'p') + "\\x0A");
  EXPECT_EQ(escapedText("a\nforged: \"x\"\\"), "a\\x0Aforged: \\\"x\\\"\\\\");
}

// A hash code may be a key's bytes (_binary_to_hash_code): a message shows its first 4
// bytes, enough to tell two apart, never the rest.
TEST_F(ValueInMessage, AHashCodeShowsItsDomainAndFirstFourBytes) {
  HashCode key;
  for (size_t i = 0; i < HashCode::kDigestSize; ++i) key.digest()[i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_EQ(show(Create::NewHashCode(key)), "HASH_CODE 0xA0A1A2A3...");
  key.digest()[0] = 0x0F;
  EXPECT_EQ(show(Create::NewHashCode(key)), "HASH_CODE 0x0FA1A2A3...");
  // Inside a dictionary it is not rendered at all.
  EXPECT_EQ(show(D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false), text("k"),
                                                      Create::NewHashCode(key))),
            "IMMUTABLE_DICTIONARY of 1 entry");
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
}

}  // namespace
