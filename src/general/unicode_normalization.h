#pragma once
// Unicode normalisation of UTF-8 text: the one place where the engine normalises.
//
// Two forms are made, with utf8proc's character data and its composition step:
//   - C (NFC): the form of utf8_string::normalize, for text and keys;
//   - KD (NFKD): the compatibility decomposition that seeds from mnemonics and
//     passphrases are derived from.
// utf8proc's own whole-text calls put each run of combining marks in canonical order by
// repeated swaps, so a base letter followed by k marks costs k^2: here the text is
// decomposed one code point at a time and every run of marks is put in order by a stable
// sort on its combining class (insertion sort for short runs, a counting sort for long
// ones), so the cost stays linear in the decomposed length, and the result is byte for
// byte what utf8proc gives. Buffers come from the current allocator, and every
// intermediate one goes back wiped: seeds are made from the NFKD of mnemonics.

#include <cstdint>

#include "general/containers/tarvo_integer_impl.h"
#include "general/containers/tarvo_string_impl.h"

namespace tarvo {

enum class UnicodeForm { C, KD };

struct NormalizedText {
  basic_string<char> text;  // the normal form; empty after a failure
  uint32_t codePoints = 0;  // the code points of text
  // 0, or utf8proc's (negative) error code when the input does not decode; then no error
  // has been signalled and wording it is the caller's. An allocation failure is signalled
  // by the allocator and leaves reason 0 with ok false.
  long reason = 0;
  bool ok = false;
};

// The normal form of the size bytes at bytes. Empty input gives empty text. Bytes that are
// not valid UTF-8 (overlong forms, surrogates, above U+10FFFF, cut-off sequences) give
// ok false with reason set; nothing is signalled then.
NormalizedText normalizeUnicode(const char* bytes, uint32_t size, UnicodeForm form);

// Whether the size bytes at bytes are in NFC: text of code points below U+0300 alone is,
// as it stands (none of them changes or combines); other text is normalised once and
// compared, in time linear in its length, its scratch never from a read's region. False
// with the error pending when memory for the normal form could not be had. REQUIRES: the
// bytes are valid UTF-8.
bool inNFC(const char* bytes, uint32_t size);

// The NFKD form of text, on the current allocator. Text that is not valid UTF-8: evaluation
// error "Invalid UTF-8 encoding." and the empty string.
basic_string<char> toNFKD(const basic_string<char>& text);
basic_string<unsigned char> toNFKD(const basic_string<unsigned char>& bytes);

}  // namespace tarvo
