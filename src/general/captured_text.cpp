#include "general/captured_text.h"

std::string CapturedText::take() {
  std::string out;
  out.swap(m_text);
  if (m_dropped != 0) {
    // The marker stands on a line of its own, whatever the kept text ended with.
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "[" + std::to_string(m_dropped) + " bytes of output dropped]\n";
    m_dropped = 0;
  }
  return out;
}

CapturedText::int_type CapturedText::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char one = traits_type::to_char_type(c);
  append(&one, 1);
  return c;
}

std::streamsize CapturedText::xsputn(const char* s, std::streamsize n) {
  if (n > 0) append(s, static_cast<uint64_t>(n));
  return n;
}

void CapturedText::append(const char* s, uint64_t n) {
  const uint64_t room = m_bound - m_text.size();
  const uint64_t kept = n < room ? n : room;
  // The stream is told every byte was taken: a writer never fails for what is dropped.
  m_text.append(s, kept);
  m_dropped += n - kept;
}
