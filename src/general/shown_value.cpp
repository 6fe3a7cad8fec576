/*
 * Builds short descriptions of values for messages in a fixed buffer inside the returned object.
 * Each factory starts from an empty ShownValue and adds pieces through append, which advances the
 * shared length; bySize goes through byCount. identifier and escapedText use one byte escaper, so
 * both render a given byte alike.
 */
#include "general/shown_value.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";

// The escape of c into out, its length: '"' and '\\' after a backslash, a byte outside
// printable ASCII as "\xHH", any other byte as itself.
size_t escape(unsigned char c, char out[4]) {
  if (c == '"' || c == '\\') {
    out[0] = '\\';
    out[1] = static_cast<char>(c);
    return 2;
  }
  if (c >= 0x20 && c < 0x7F) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  out[0] = '\\';
  out[1] = 'x';
  out[2] = kDigits[c >> 4];
  out[3] = kDigits[c & 15];
  return 4;
}
}  // namespace

// Text beyond the remaining room is dropped silently, so m_length never passes the buffer's 261
// bytes; no terminator is stored.
void ShownValue::append(const char* text, size_t length) {
  const size_t room = sizeof m_text - m_length;
  const size_t n = length < room ? length : room;
  if (n != 0) std::memcpy(m_text + m_length, text, n);
  m_length = static_cast<uint16_t>(m_length + n);
}

ShownValue ShownValue::byCount(const char* domain, uint64_t count, const char* one, const char* many) {
  ShownValue shown;
  shown.append(domain, std::strlen(domain));
  // Large enough for any count: 20 digits at most, 25 characters with the text around them.
  char number[32];
  const int n = std::snprintf(number, sizeof number, " of %llu ", static_cast<unsigned long long>(count));
  shown.append(number, n > 0 ? static_cast<size_t>(n) : 0);
  const char* unit = count == 1 ? one : many;
  shown.append(unit, std::strlen(unit));
  return shown;
}

ShownValue ShownValue::bySize(const char* domain, uint64_t bytes) {
  return byCount(domain, bytes, "byte", "bytes");
}

ShownValue ShownValue::byName(const char* domain) {
  ShownValue shown;
  shown.append(domain, std::strlen(domain));
  return shown;
}

ShownValue ShownValue::cut(const char* text, size_t length) {
  ShownValue shown;
  if (text == nullptr) return shown;
  if (length <= kMaxShown) {
    shown.append(text, length);
    return shown;
  }
  // Reading text[n] stays in bounds because length exceeds 64 here. With a two-byte character at
  // 63 and 64, byte 64 is a continuation, so n drops to 63 and the whole character is left out.
  size_t n = kMaxShown;
  // Back to the start of the sequence the cut would split (a continuation byte is 10xxxxxx).
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  shown.append(text, n);
  shown.append("...", 3);
  return shown;
}

ShownValue ShownValue::identifier(const char* bytes, size_t length) {
  ShownValue shown;
  shown.append("\"", 1);
  // A null pointer shows as an empty pair of quotes. The worst case fills m_text exactly: 64 bytes
  // at four characters, two quotes and three dots make 261.
  const size_t n = bytes == nullptr ? 0 : (length < kMaxShown ? length : kMaxShown);
  char escaped[4];
  for (size_t i = 0; i < n; ++i) shown.append(escaped, escape(static_cast<unsigned char>(bytes[i]), escaped));
  shown.append("\"", 1);
  if (bytes != nullptr && length > kMaxShown) shown.append("...", 3);
  return shown;
}

ShownValue ShownValue::hashPrefix(const char* domain, const uint8_t* digest) {
  ShownValue shown;
  shown.append(domain, std::strlen(domain));
  shown.append(" 0x", 3);
  for (size_t i = 0; i < kHashPrefix; ++i) {
    const char pair[2] = {kDigits[digest[i] >> 4], kDigits[digest[i] & 15]};
    shown.append(pair, 2);
  }
  shown.append("...", 3);
  return shown;
}

std::string escapedText(std::string_view bytes) {
  std::string out;
  // A lower bound only, since an escape turns one byte into two or four.
  out.reserve(bytes.size());
  char escaped[4];
  for (const char c : bytes) out.append(escaped, escape(static_cast<unsigned char>(c), escaped));
  return out;
}
