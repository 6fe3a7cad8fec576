#pragma once
// Output stream interface of the engine and its formatted-output mixin.
//
// Output streams never report failures through their state word: failures go to the
// error stack, so good() stays true on every output stream.

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tarvo {

template <typename CharT, typename SizeT>
class basic_ostream;
template <typename CharT, typename SizeT, typename Traits>
class basic_string;
template <typename T, typename B>
class int_e;

// Formatted text output on top of a stream's put/write. Every formatted output pads to
// m_width with m_fill (right-aligned), then resets m_width to 0; m_fill persists.
template <typename Stream, typename CharT, typename SizeT>
class ostream_decorator {
 public:
  CharT m_fill = CharT(' ');
  SizeT m_width = SizeT(0);

  // Writes text up to its first NUL. REQUIRES: text is not null.
  Stream& write_helper(const CharT* text) {
    size_t length = 0;
    while (text[length] != CharT(0)) ++length;
    return write_padded(text, SizeT(length));
  }

  Stream& operator<<(const char* text) { return write_helper(reinterpret_cast<const CharT*>(text)); }
  Stream& operator<<(char c) { return write_char(CharT(c)); }
  Stream& operator<<(unsigned char c) { return write_char(CharT(c)); }
  Stream& operator<<(int v) { return format("%d", v); }
  Stream& operator<<(unsigned int v) { return format("%u", v); }
  Stream& operator<<(long v) { return format("%ld", v); }
  Stream& operator<<(unsigned long v) { return format("%lu", v); }
  Stream& operator<<(unsigned short v) { return format("%hu", v); }
  template <typename B>
  Stream& operator<<(int_e<unsigned int, B> v) {
    return format("%u", v.m_value);
  }
  // An 8-bit checked integer is written as the character with that code.
  template <typename B>
  Stream& operator<<(int_e<unsigned char, B> v) {
    return write_char(CharT(v.m_value));
  }
  // All length() characters of a text string, NUL characters included.
  template <typename StrSizeT, typename Traits>
  Stream& operator<<(const basic_string<char, StrSizeT, Traits>& s) {
    return write_padded(reinterpret_cast<const CharT*>(s.raw_data()), SizeT(s.length().v()));
  }

  // Writes n elements at p after the padding; p may be null when n is 0.
  Stream& write_padded(const CharT* p, SizeT n) {
    Stream& s = self();
    for (SizeT i = n; i < m_width; i = i + SizeT(1)) s.put(m_fill);
    if (n > SizeT(0)) s.write(p, n);
    m_width = SizeT(0);
    return s;
  }

 private:
  Stream& self() { return static_cast<Stream&>(*this); }

  Stream& write_char(CharT c) {
    CharT text[2] = {c, CharT(0)};
    return write_helper(text);
  }

  template <typename V>
  Stream& format(const char* spec, V value) {
    char text[32] = {};
    std::snprintf(text, sizeof text, spec, value);
    return write_helper(reinterpret_cast<const CharT*>(text));
  }
};

// The polymorphic stream interface. Concrete streams provide size .. finalize_raw_access.
// Direct-write protocol: raw_access_size() first (it may move the position), then place at
// most that many elements at raw_access(), then finalize_raw_access(count placed).
template <typename CharT, typename SizeT>
class basic_ostream : public ostream_decorator<basic_ostream<CharT, SizeT>, CharT, SizeT> {
 public:
  using char_type = CharT;
  using size_type = SizeT;

  uint32_t m_state = 0;

  virtual ~basic_ostream() = default;
  virtual SizeT size() const = 0;
  virtual SizeT tellp() const = 0;
  virtual void seekp(SizeT position) = 0;
  virtual void truncate(SizeT n) = 0;
  virtual void put(CharT c) = 0;
  virtual void write(const CharT* p, SizeT n) = 0;
  virtual SizeT raw_access_size() const = 0;
  virtual CharT* raw_access() = 0;
  virtual void finalize_raw_access(SizeT n) = 0;
  virtual void flush() {}
  virtual bool good() const { return m_state == 0; }
  virtual bool eof() const { return (m_state & 2) != 0; }
  virtual bool fail() const { return (m_state & 4) != 0; }
  virtual bool bad() const { return (m_state & 1) != 0; }
};

// Ends a line; does not flush.
template <typename CharT, typename SizeT>
basic_ostream<CharT, SizeT>& endl(basic_ostream<CharT, SizeT>& s) {
  s.put(CharT('\n'));
  return s;
}

}  // namespace tarvo
