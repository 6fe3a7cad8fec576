/*
 * Builds, cuts, maps, normalises, searches and walks UTF-8 text whose bytes and code-point count
 * are kept side by side. Outside text enters through validateFrom, which decodes it before storing
 * it, while results derived from valid text use the constructor that takes a ready count.
 * Code-point positions are turned into byte positions by decoding from the start, so indexed
 * access costs time linear in the index. Failures are raised on the error stack and answered with
 * an empty string or npos, and barriers between steps stop work once an error is pending.
 */
#include "general/containers/tarvo_utf8string.h"

#include <string.h>  // memmem: linear-time search, so no needle makes find quadratic
#include <utf8proc.h>

#include <cstring>
#include <utility>

#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/error_stack.h"
#include "general/unicode_normalization.h"

namespace tarvo {

namespace {

// The lines named in the located messages: fixed texts of the engine.
constexpr const char kFile[] = "tarvo_utf8string";
constexpr int kLineSubstringLength = 118;
constexpr int kLineNormalize = 214;

using SizeT = utf8_string::SizeT;

// Kept out of line and marked cold so that building a message does not weigh on the decoding loops
// that call it.
template <typename... P>
[[gnu::cold, gnu::noinline]] void fail(const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, parts...);
}
// Puts the location in front of the message text as well, for example "(tarvo_utf8string:118): "
// for the substring length error.
template <typename... P>
[[gnu::cold, gnu::noinline]] void failLocated(int line, const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>(kFile, line, "(", kFile, ":", line, "): ", parts...);
}

// The length 1 to 4 of the valid sequence at p, reading at most remaining bytes; 0 when
// the bytes there do not decode.
inline uint32_t decode(const char* p, uint32_t remaining, int32_t& cp) {
  // Must come first, because the next line reads a byte even when none remains.
  if (remaining == 0) return 0;
  unsigned char c = static_cast<unsigned char>(*p);
  // ASCII is answered without the library call. U+0000 also passes here with length 1, so callers
  // that refuse it must do so themselves.
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(p), remaining, &cp);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// Unwraps to a plain unsigned, so arithmetic on the result wraps silently instead of going through
// the checked integer type. Callers compare before they subtract.
inline uint32_t raw(SizeT v) { return v.v(); }

// Continuation bytes have the form 10xxxxxx: 0xA9 gives 0x80 and matches, while the lead byte 0xC3
// gives 0xC0 and does not.
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// ---- construction -------------------------------------------------------------------------

void utf8_string::validateFrom(const char* p, uint32_t n) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(57);
  uint32_t count = 0;
  for (uint32_t i = 0; i < n; ++count) {
    int32_t cp;
    uint32_t l = decode(p + i, n - i, cp);
    if (l == 0) {
      fail("Invalid UTF-8 encoding.");
      return;
    }
    i += l;
  }
  // The copy is made only after all bytes have decoded, and into a local. If it raises, for
  // instance over a NUL that decode let through, the barrier returns before any member is touched
  // and the object stays empty.
  text_type copy(p, SizeT(n), allocator());
  TARVO_BARRIER(69);
  m_str = std::move(copy);
  m_length = SizeT(count);
}

bool utf8_string::countValid(const text_type& text, SizeT& count) {
  const char* p = text.raw_data();
  const uint32_t n = raw(text.length());
  uint32_t found = 0;
  for (uint32_t i = 0; i < n; ++found) {
    int32_t cp;
    uint32_t l = decode(p + i, n - i, cp);
    // U+0000 needs its own test here, since no text string is built that would refuse it. On
    // failure count keeps the caller's value.
    if (l == 0 || cp == 0) return false;
    i += l;
  }
  count = SizeT(found);
  return true;
}

utf8_string::utf8_string(const text_type& text) : m_length(0u), m_normalized(false) {
  validateFrom(text.raw_data(), raw(text.length()));
}

utf8_string::utf8_string(const binary_type& bytes) : m_length(0u), m_normalized(false) {
  validateFrom(reinterpret_cast<const char*>(bytes.raw_data()), raw(bytes.length()));
}

utf8_string::utf8_string(const char* text) : m_length(0u), m_normalized(false) {
  FlagStack::FlagStackGuard scope;
  SizeT n(std::strlen(text));
  // Stops here when the length did not fit the checked type, so that n is not used as a size.
  TARVO_BARRIER(99);
  validateFrom(text, raw(n));
}

utf8_string::utf8_string(const utf8_string& src, SizeT pos, SizeT len, bool forgiving)
    : m_length(0u), m_normalized(false) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(106);
  SizeT total = src.m_length;
  if (pos >= total) {
    if (forgiving) {
      m_normalized = true;
      return;
    }
    fail("Invalid substring boundaries: pos=", pos, " len=", len, " for a UTF-8 string of total length=", total);
    return;
  }
  const char* p = src.bytes();
  const uint32_t n = src.size();
  // Walks count code points from byte b; false after reporting.
  auto walk = [&](uint32_t& b, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
      if (b >= n) {
        fail("Internal error: failed to find a byte with a given index in a UTF-8 string");
        return false;
      }
      int32_t cp;
      uint32_t l = decode(p + b, n - b, cp);
      if (l == 0) {
        fail("Invalid UTF-8 encoding.");
        return false;
      }
      b += l;
    }
    return true;
  };
  // Two walks turn code points into bytes. In "aéb" (4 bytes), pos 1 and len 1 give begin 1 and
  // end 3, and the window covers the two bytes of é.
  uint32_t begin = 0;
  if (!walk(begin, raw(pos))) return;
  // Cannot wrap, because pos was found to be below total above.
  SizeT rest = SizeT(raw(total) - raw(pos));
  // npos is the largest value, so it is always cut to rest. With total 5 and pos 3, rest is 2: a
  // len of 4 becomes 2 when forgiving and is an error otherwise.
  if (len == npos() || forgiving) {
    if (rest < len) len = rest;
  } else if (rest < len) {
    failLocated(kLineSubstringLength, "Invalid substring boundaries: pos=", pos, "len=", len,
                " for a UTF-8 string of total length=", total);
    return;
  }
  uint32_t end = begin;
  if (!walk(end, raw(len))) return;
  if (end > begin) {
    text_type window(src.m_str, SizeT(begin), SizeT(end - begin), false);
    TARVO_BARRIER(149);
    m_str = std::move(window);
  }
  m_length = len;
}

// Joining two valid texts cannot produce an invalid sequence, so nothing is decoded again. The
// normalised mark cannot carry over even if both sides have it: "e" followed by a string starting
// with U+0301 composes to é in form C.
utf8_string utf8_string::concat(const utf8_string& other) const {
  SizeT count = m_length + other.m_length;
  return utf8_string(m_str.concat(other.m_str, allocator()), count);
}

// ---- mapping --------------------------------------------------------------------------------

utf8_string utf8_string::transform(const function<unsigned int(unsigned int)>& f) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(164, utf8_string());
  const char* p = bytes();
  const uint32_t n = size();
  if (n == 0) {
    utf8_string empty;
    // The default constructor marks the empty string normalised, so the mark is cleared to match
    // the other results of this method.
    empty.m_normalized = false;
    return empty;
  }
  ostream_memory<char> out{allocator()};
  TARVO_BARRIER(173, utf8_string());
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n;) {
    int32_t cp;
    uint32_t l = decode(p + i, n - i, cp);
    if (l == 0) {
      fail("Invalid UTF-8 encoding.");
      return utf8_string();
    }
    i += l;
    // The range test below runs on the unsigned value, so a mapping that returns -1 arrives as
    // 4294967295 and is dropped before the signed copy is looked at.
    unsigned int mapped = f(static_cast<unsigned int>(cp));
    int32_t m = static_cast<int32_t>(mapped);
    // Only scalar values other than U+0000 keep the text valid.
    if (mapped > 0x10FFFF || m == 0 || !utf8proc_codepoint_valid(m)) continue;
    utf8proc_uint8_t encoded[4];
    utf8proc_ssize_t k = utf8proc_encode_char(m, encoded);
    out.write(reinterpret_cast<const char*>(encoded), SizeT(static_cast<unsigned int>(k)));
    ++kept;
  }
  // An error raised by f does not end the loop; it is noticed here, and the empty string is
  // returned.
  TARVO_BARRIER(192, utf8_string());
  return utf8_string(out.str(allocator()), SizeT(kept));
}

// One code point maps to one code point, but the byte length may change: the Kelvin sign U+212A
// takes three bytes and its lower case "k" one.
utf8_string utf8_string::to_lower() const {
  return transform(function<unsigned int(unsigned int)>(&utf8proc_tolower, allocator()));
}

utf8_string utf8_string::to_upper() const {
  return transform(function<unsigned int(unsigned int)>(&utf8proc_toupper, allocator()));
}

// ---- normalisation --------------------------------------------------------------------------

void utf8_string::normalize_inplace() {
  if (m_normalized) return;
  FlagStack::FlagStackGuard scope;
  NormalizedText out = normalizeUnicode(bytes(), size(), UnicodeForm::C);
  if (!out.ok) {
    if (out.reason != 0)
      failLocated(kLineNormalize, "Failed to normalize UTF-8 string: ", utf8proc_errmsg(out.reason));
    else
      TARVO_CHECK(214);
    return;
  }
  // Text, count and mark change together, and only after success. The count must be replaced
  // because composition shortens the text: "e" plus U+0301 goes from two code points to one.
  m_str = std::move(out.text);
  m_length = SizeT(out.codePoints);
  m_normalized = true;
}

// Works on a copy that shares the buffer until normalize_inplace gives it new text; if that fails,
// the copy comes back unchanged and unmarked.
utf8_string utf8_string::normalize() const {
  if (m_normalized) return *this;
  utf8_string copy(*this);
  copy.normalize_inplace();
  return copy;
}

// ---- navigation -----------------------------------------------------------------------------

SizeT utf8_string::next(SizeT pos) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(233, npos());
  const uint32_t n = size();
  if (raw(pos) >= n) {
    fail("Position is out of bounds.");
    return npos();
  }
  int32_t cp;
  uint32_t l = decode(bytes() + raw(pos), n - raw(pos), cp);
  if (l == 0) {
    fail("Invalid UTF-8 encoding.");
    return npos();
  }
  uint32_t after = raw(pos) + l;
  // The end is reported as npos, not as the byte length, which lets the iterator use the result
  // directly as its done state.
  return after == n ? npos() : SizeT(after);
}

SizeT utf8_string::prev(SizeT pos) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(251, npos());
  const uint32_t n = size();
  const uint32_t at = raw(pos);
  if (at >= n) {
    fail("Position is out of bounds.");
    return npos();
  }
  if (at == 0) return npos();
  // Step back over at most three continuation bytes, then check with one decode that the
  // sequence found ends exactly at pos.
  const char* p = bytes();
  // In "aéb" with pos 3, start moves from byte 2 (a continuation byte) to byte 1, where two bytes
  // decode and end at 3 as required.
  uint32_t start = at - 1;
  for (int k = 0; k < 3 && start > 0 && isContinuation(p[start]); ++k) --start;
  int32_t cp;
  uint32_t l = decode(p + start, n - start, cp);
  if (l == 0 || start + l != at) {
    fail("Invalid UTF-8 encoding. Failed to find previous character.");
    return npos();
  }
  return SizeT(start);
}

SizeT utf8_string::byte_index(SizeT i) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(275, npos());
  if (i >= m_length) {
    fail("UTF-8 character index exceeds string length.");
    return npos();
  }
  SizeT pos(0u);
  for (uint32_t k = 0; k < raw(i); ++k) {
    pos = next(pos);
    // Ends the walk at the first failed step, before npos is used as a position again.
    TARVO_CHECK(283, npos());
  }
  return pos;
}

SizeT utf8_string::find(const utf8_string& needle, SizeT start) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(290, npos());
  if (start >= m_length) {
    fail("Invalid UTF-8 string boundaries: pos=", start, " for a UTF-8 string of total length=", m_length);
    return npos();
  }
  // The sum is checked for overflow before it is compared. With start 3, a needle of 3 and a total
  // of 5, the end 6 is a boundary error.
  SizeT end = start + needle.m_length;
  TARVO_CHECK(296, npos());
  if (end > m_length) {
    fail("Invalid UTF-8 string boundaries: pos=", start, ", substring length=", needle.m_length,
         " for a UTF-8 string of total length=", m_length);
    return npos();
  }
  const char* q = needle.bytes();
  const uint32_t m = needle.size();
  // An empty needle matches at start, which is already known to lie below the count.
  if (m == 0) return start;
  const char* t = bytes();
  const uint32_t n = size();
  if (n == 0) return npos();

  int32_t cp;
  uint32_t pos = 0;
  for (uint32_t k = 0; k < raw(start); ++k) {
    if (pos >= n) return npos();
    uint32_t l = decode(t + pos, n - pos, cp);
    if (l == 0) {
      fail("Invalid UTF-8 encoding in main string");
      return npos();
    }
    pos += l;
  }
  for (uint32_t i = 0; i < m;) {
    uint32_t l = decode(q + i, m - i, cp);
    if (l == 0) {
      fail("Invalid UTF-8 encoding in substring");
      return npos();
    }
    i += l;
  }
  // Equal valid code points have equal bytes, and a valid needle begins with a lead byte,
  // so a byte match reached by the decoding walk is a code-point match.
  uint32_t index = raw(start);
  uint32_t from = pos;
  // memmem proposes a byte position and the walk converts it to a code-point index. Finding "b" in
  // "aéb" from 0 hits byte 3; pos goes 0, 1, 3 and index reaches 2. Since pos never moves back,
  // each code point of the text is decoded once at most, even when the search resumes.
  for (;;) {
    const void* hit = from < n ? memmem(t + from, n - from, q, m) : nullptr;
    uint32_t stop = hit ? static_cast<uint32_t>(static_cast<const char*>(hit) - t) : n;
    while (pos < stop) {
      uint32_t l = decode(t + pos, n - pos, cp);
      if (l == 0) {
        fail("Invalid UTF-8 encoding in main string");
        return npos();
      }
      pos += l;
      ++index;
    }
    if (hit == nullptr) return npos();
    if (pos == stop) return SizeT(index);
    from = pos;  // the match began inside a code point
  }
}

// ---- iteration ------------------------------------------------------------------------------

template <bool Reverse>
utf8_string_iterator<Reverse>::utf8_string_iterator(const utf8_string& s)
    : m_string(s), m_pos(utf8_string::npos()), m_index(0u) {
  // Must precede the subtraction below, which would wrap for a length of 0, and byte_index, which
  // reports an error for an empty string.
  if (s.m_length == SizeT(0u)) return;
  SizeT i = Reverse ? SizeT(raw(s.m_length) - 1) : SizeT(0u);
  m_pos = s.byte_index(i);
  m_index = i;
}

template <bool Reverse>
utf8_string_iterator<Reverse>::utf8_string_iterator(const utf8_string& s, SizeT i)
    : m_string(s), m_pos(s.byte_index(i)), m_index(i) {}

// A failed step also yields npos, so the walk ends on bad bytes instead of looping. Going
// backwards past code point 0 leaves m_index at 4294967295, so done() is the test to use, not the
// index.
template <bool Reverse>
void utf8_string_iterator<Reverse>::advance() {
  if (done()) return;
  if constexpr (Reverse) {
    m_pos = m_string.prev(m_pos);
    m_index = SizeT(raw(m_index) - 1);
  } else {
    m_pos = m_string.next(m_pos);
    m_index = SizeT(raw(m_index) + 1);
  }
}

template <bool Reverse>
utf8_string utf8_string_iterator<Reverse>::get() const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(380, utf8_string());
  if (done()) {
    fail("Failed to obtain data from UTF-8 iterator. Iterator is done.");
    return utf8_string();
  }
  const uint32_t n = raw(m_string.m_str.length());
  const uint32_t at = raw(m_pos);
  int32_t cp;
  // The comparison guards the subtraction n - at, which would wrap for a position beyond the text.
  uint32_t l = at < n ? decode(m_string.m_str.raw_data() + at, n - at, cp) : 0;
  if (l == 0) {
    fail("Failed to obtain data from UTF-8 iterator. The underlying UTF-8 character is invalid.");
    return utf8_string();
  }
  utf8_string::text_type one(m_string.m_str, m_pos, SizeT(l), false);
  TARVO_BARRIER(394, utf8_string());
  return utf8_string(one, SizeT(1u));
}

// The member templates are defined only here and the header declares both instantiations extern,
// so these two lines supply the code that users link against.
template class utf8_string_iterator<false>;
template class utf8_string_iterator<true>;

}  // namespace tarvo
