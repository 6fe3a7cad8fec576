#pragma once
// tarvo::utf8_string: Unicode text. A text string whose bytes are valid UTF-8 (no overlong
// forms, no surrogates, nothing above U+10FFFF, no U+0000), the number of code points it
// holds, and a mark saying whether the text is known to be in normalisation form C. Copies
// share the byte buffer. Positions and lengths count code points unless they say bytes;
// npos (4294967295) means "to the end" as a length and "none" as a result.
//
// Failures are evaluation errors on the error stack; the operation then returns its
// failure value (the empty string, npos). The messages never quote the text.

#include <cstdint>

#include "general/containers/tarvo_integer_impl.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/function.h"

namespace tarvo {

class utf8_string {
 public:
  using SizeT = int_e<unsigned int>;
  using text_type = basic_string<char, SizeT>;
  using binary_type = basic_string<unsigned char, SizeT>;

  static SizeT npos() { return text_type::npos(); }

  // Empty, normalised.
  utf8_string() : m_length(0u), m_normalized(true) {}
  // Trusted: shares text and takes count as its code points, not normalised. No check:
  // only for text known to be valid (stream readers and this class).
  utf8_string(const text_type& text, SizeT count) : m_str(text), m_length(count), m_normalized(false) {}
  // Validating: the bytes are decoded up to their length; an invalid or cut-off sequence is
  // "Invalid UTF-8 encoding." and a NUL is refused by the text string. The bytes are copied
  // onto the current allocator; the result is not marked normalised. Empty on failure and,
  // with the note "Error barrier was hit", while an error is pending.
  explicit utf8_string(const text_type& text);
  explicit utf8_string(const binary_type& bytes);
  // The same over a C string; a length of 2^32 or more is refused by the checked conversion.
  explicit utf8_string(const char* text);
  // The len code points from code point pos of src (len npos: to the end), sharing src's
  // buffer. pos must be below src's count, even for len 0: otherwise "Invalid substring
  // boundaries: ...", or with forgiving the empty normalised string. A len beyond the end is
  // cut with forgiving and reported otherwise. Not marked normalised.
  utf8_string(const utf8_string& src, SizeT pos, SizeT len, bool forgiving);

  utf8_string(const utf8_string&) = default;
  utf8_string& operator=(const utf8_string&) = default;
  // The source keeps no text and count 0.
  utf8_string(utf8_string&& other) noexcept
      : m_str(std::move(other.m_str)), m_length(other.m_length), m_normalized(other.m_normalized) {
    other.m_length = SizeT(0u);
  }
  utf8_string& operator=(utf8_string&& other) noexcept {
    if (this != &other) {
      m_str = std::move(other.m_str);
      m_length = other.m_length;
      m_normalized = other.m_normalized;
      other.m_length = SizeT(0u);
    }
    return *this;
  }

  // Whether text is valid UTF-8 holding no U+0000, the rules of the validating
  // constructors, without copying or raising anything; count receives its code points.
  static bool countValid(const text_type& text, SizeT& count);

  utf8_string substring(SizeT pos, SizeT len, bool forgiving) const { return utf8_string(*this, pos, len, forgiving); }
  // This text followed by other's, on the current allocator; the counts add up (checked);
  // not marked normalised.
  utf8_string concat(const utf8_string& other) const;
  utf8_string operator+(const utf8_string& other) const { return concat(other); }
  utf8_string& operator+=(const utf8_string& other) {
    *this = concat(other);
    return *this;
  }

  // Every code point mapped through f, on the current allocator; not marked normalised. A
  // mapped value that is no Unicode scalar value (a surrogate, U+0000, above U+10FFFF) is
  // dropped, and the count is that of the code points kept. Errors raised by f reach the
  // caller; the result is then not meaningful.
  utf8_string transform(const function<unsigned int(unsigned int)>& f) const;
  // Simple per-code-point case mappings.
  utf8_string to_lower() const;
  utf8_string to_upper() const;

  // Replaces the text by its normalisation form C unless the string is marked normalised
  // (the mark is trusted), and marks it. Text that does not decode: "(tarvo_utf8string:N):
  // Failed to normalize UTF-8 string: " and the library's reason; the string is unchanged.
  void normalize_inplace();
  utf8_string normalize() const;

  // The byte position of the code point after the one at byte pos; npos when that one is
  // the last. pos not below the byte length: "Position is out of bounds.".
  SizeT next(SizeT pos) const;
  // The byte position of the code point that ends at byte pos; npos for pos 0. pos not
  // below the byte length: "Position is out of bounds."; no code point ends there:
  // "Invalid UTF-8 encoding. Failed to find previous character.".
  SizeT prev(SizeT pos) const;
  // The byte position of code point i. i not below the count: "UTF-8 character index
  // exceeds string length.".
  SizeT byte_index(SizeT i) const;
  // The code-point index of the first occurrence of needle at or after code point start;
  // npos when there is none. start not below the count, or a needle longer than the rest,
  // is a boundary error, not a miss. Code points are compared as stored.
  SizeT find(const utf8_string& needle, SizeT start) const;

  const text_type& text() const { return m_str; }
  SizeT length() const { return m_length; }
  SizeT byte_length() const { return m_str.length(); }
  bool isNormalized() const { return m_normalized; }

  text_type m_str;
  SizeT m_length;
  bool m_normalized;

 private:
  void validateFrom(const char* bytes, uint32_t size);
  const char* bytes() const { return m_str.raw_data(); }
  uint32_t size() const { return static_cast<uint32_t>(m_str.length().v()); }
};

// Walks the code points of a string, forwards or (Reverse) backwards. m_pos is the byte
// position of the current code point, npos when the walk is done; m_index its index.
template <bool Reverse>
class utf8_string_iterator {
 public:
  using SizeT = utf8_string::SizeT;

  // At the first code point (the last with Reverse); done at once for an empty string.
  explicit utf8_string_iterator(const utf8_string& s);
  // At code point i, counted from the beginning (byte_index's errors apply).
  utf8_string_iterator(const utf8_string& s, SizeT i);

  bool done() const { return m_pos == utf8_string::npos(); }
  // The next code point in walking order; npos once past the end.
  void advance();
  // The current code point as a one-code-point string sharing the buffer. Done: "Failed to
  // obtain data from UTF-8 iterator. Iterator is done."; undecodable: "Failed to obtain
  // data from UTF-8 iterator. The underlying UTF-8 character is invalid.".
  utf8_string get() const;

  utf8_string m_string;
  SizeT m_pos;
  SizeT m_index;
};

extern template class utf8_string_iterator<false>;
extern template class utf8_string_iterator<true>;

}  // namespace tarvo
