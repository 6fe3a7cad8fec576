#pragma once
// What an error message shows of a value it did not make itself. Logs travel to the host's
// Error, to captured failure texts and into packet state, so a message never carries the
// content of a text (a key passed in the wrong slot would land there in full): a text is
// named by its domain and size, and any other rendering is cut short. The choice for
// run-time values is made in one place, shownInMessage (eval/value_in_message.h).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "general/log_accumulator.h"

// At most kMaxShown characters and "...", held inline: made before an error is raised, it
// is written without memory of its own.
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

  std::string_view text() const { return std::string_view(m_text, m_length); }

 private:
  void append(const char* text, size_t length);

  char m_text[kMaxShown + 3];
  uint8_t m_length = 0;
};

inline void writeMessagePart(tarvo::LogStream& log, const ShownValue& shown) {
  const std::string_view text = shown.text();
  if (!text.empty()) log.write_padded(text.data(), tarvo::fixed_stream_size(text.size()));
}
