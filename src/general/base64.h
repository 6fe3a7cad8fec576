#pragma once
// Base64 of RFC 4648 (standard alphabet, "=" padding, no line wrapping, no ignored
// characters) over libsodium, and the extraction of the Base64 body of a key text.
//
// Failures are evaluation errors on the error stack, and the result is then empty. The
// messages never quote the text: it may be a private key, and the log goes back to the host.

#include "general/containers/tarvo_string_impl.h"

namespace Base64 {

// The Base64 text of length bytes at data, on the current allocator; empty for length 0.
// A text of 2^32 - 1 characters or more is reported by the checked conversion.
tarvo::basic_string<char> Encode(const unsigned char* data, unsigned long length);

// The bytes of the Base64 text [begin, end), on the current allocator; empty for an empty
// range. Reads nothing outside the range. Errors: "sodium_base642bin failed s_len: N"
// (libsodium refuses the text: bad padding or trailing bits) and "sodium_base642bin failed,
// string of length N; failed to parse rest of string at char # K (byte value V)" (a
// character outside the alphabet, a line break or a byte from 0x80 up included, at offset K;
// the alphabet is checked here before libsodium sees the text).
tarvo::basic_string<unsigned char> Decode(const char* begin, const char* end);

// The decoded body of a key text: the text trimmed of tabs, line feeds and blanks at both
// ends, then either one beginMarker ... endMarker block (each marker exactly once, the
// body non-empty) or bare Base64 without either marker. Markers that do not fit give an
// empty result without error; callers treat an empty key as invalid. Decode's errors pass
// through. REQUIRES: the markers are NUL-terminated texts.
tarvo::basic_string<unsigned char> ExtractKey(tarvo::basic_string<char> text, const char* beginMarker,
                                              const char* endMarker);

}  // namespace Base64
