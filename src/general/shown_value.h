#pragma once
// What an error message shows of a value it did not make itself. Logs travel to the host's
// Error, to captured failure texts and into packet state, so a message never carries the
// content of a text (a key passed in the wrong slot would land there in full): a text is
// named by its domain and size, and any other rendering is cut short. The choice for
// run-time values is made in one place, shownInMessage (eval/value_in_message.h). A name
// that says what to run or set is no value: it is shown, quoted and escaped (identifier).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "general/log_accumulator.h"

// At most kMaxShown characters and "..." (an identifier's escapes may take four characters
// for a byte), held inline: made before an error is raised, it is written without memory of
// its own.
class ShownValue {
 public:
  static constexpr size_t kMaxShown = 64;

  // "<domain> of <n> bytes" ("of 1 byte" for one), e.g. "BINARY of 32 bytes".
  static ShownValue bySize(const char* domain, uint64_t bytes);
  // "<domain> of <n> <many>", or "<domain> of 1 <one>".
  static ShownValue byCount(const char* domain, uint64_t count, const char* one, const char* many);
  // The domain's name alone.
  static ShownValue byName(const char* domain);
  // A rendering: its first kMaxShown bytes (fewer when that would split a UTF-8 sequence),
  // then "..." when there was more.
  static ShownValue cut(const char* text, size_t length);
  // A name the user chose to say what to run or set (a transaction, limit parameter or hash
  // type name), shown as sent: in double quotes, its first kMaxShown bytes, each outside
  // printable ASCII as "\xHH" and '"' and '\\' with a backslash, then "..." after the
  // closing quote when there was more. E.g. "inc", "a\x0Ab", "caf\xC3\xA9".
  static ShownValue identifier(const char* bytes, size_t length);
  // "<domain> 0x" and the first kHashPrefix bytes of a digest in hex, then "...".
  static constexpr size_t kHashPrefix = 4;
  static ShownValue hashPrefix(const char* domain, const uint8_t* digest);

  std::string_view text() const { return std::string_view(m_text, m_length); }

 private:
  void append(const char* text, size_t length);

  char m_text[2 + 4 * kMaxShown + 3];
  uint16_t m_length = 0;
};

// Caller text a message keeps whole (a file path), escaped as ShownValue::identifier escapes
// between its quotes, so that it can start no line of its own: "a\x0Ab" for a, a line end, b.
std::string escapedText(std::string_view bytes);

inline void writeMessagePart(tarvo::LogStream& log, const ShownValue& shown) {
  const std::string_view text = shown.text();
  if (!text.empty()) log.write_padded(text.data(), tarvo::fixed_stream_size(text.size()));
}
