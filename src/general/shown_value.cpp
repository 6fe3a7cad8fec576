#include "general/shown_value.h"

#include <cstdio>
#include <cstring>

void ShownValue::append(const char* text, size_t length) {
  const size_t room = sizeof m_text - m_length;
  const size_t n = length < room ? length : room;
  if (n != 0) std::memcpy(m_text + m_length, text, n);
  m_length = static_cast<uint8_t>(m_length + n);
}

ShownValue ShownValue::byCount(const char* domain, uint64_t count, const char* one, const char* many) {
  ShownValue shown;
  shown.append(domain, std::strlen(domain));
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
  size_t n = kMaxShown;
  // Back to the start of the sequence the cut would split (a continuation byte is 10xxxxxx).
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  shown.append(text, n);
  shown.append("...", 3);
  return shown;
}
