#pragma once
// Base58 text of bytes over an alphabet given by the caller: each leading 0x00 byte is one
// leading alphabet[0] character, the rest is the big-endian base-58 number written with the
// alphabet. No checksum: Base58Check's four bytes are added and verified by its callers.
//
// The change of base is quadratic in the input and runs inside deterministic transactions,
// so both directions refuse inputs longer than kBase58MaxBytes bytes / kBase58MaxChars
// characters, far above any key, address or extended key (82 bytes). A text within its cap
// may decode to more than kBase58MaxBytes bytes (leading "1"s, or 1400 other characters),
// which then do not encode again.
//
// Failures are evaluation errors on the error stack, and the result is then empty. The
// messages never quote the input: it may be a private key.

#include <cstdint>

#include "general/containers/tarvo_string_impl.h"

// An alphabet and its reverse table.
struct _codecmapping {
  // 128 entries indexed by a 7-bit character code: the digit value 0 to 57, or 255.
  const unsigned char* m_reverse;
  // 58 distinct 7-bit characters: digit value v is written alphabet[v].
  const char* m_alphabet;
};

// The Base58Check alphabet and its reverse table.
extern const char Base58Map[59];
extern const unsigned char AlphaMap[128];

inline constexpr unsigned kBase58MaxBytes = 1024;
// The longest text kBase58MaxBytes bytes can give: one character per byte (all zeros) or
// ceil(1024 * log 256 / log 58) = 1399 characters.
inline constexpr unsigned kBase58MaxChars = 1400;

// The Base58 text of data, on the allocator of data's buffer. Empty for empty data. Data
// longer than kBase58MaxBytes: "Base58Encode: input of N bytes exceeds the limit of 1024
// bytes". While an error is pending: the note "Error barrier was hit" and empty.
tarvo::basic_string<char> Base58Encode(const tarvo::basic_string<unsigned char>& data, const _codecmapping& mapping);

// Whether Base58Encode takes length bytes; if not, its error for them is signalled. For
// callers that make the bytes first (Base58Check's checksum): the refusal comes before
// that work.
bool Base58EncodeAdmits(uint64_t length);

// The bytes of a Base58 text, on the allocator of text's buffer. Empty for empty text. A
// character outside the alphabet (codes 128 and above included): "Base58Decode: Invalid
// character in base58 string (length N, byte value V) at position I"; a text longer than
// kBase58MaxChars: "Base58Decode: input of N characters exceeds the limit of 1400
// characters".
tarvo::basic_string<unsigned char> Base58Decode(const tarvo::basic_string<char>& text, const _codecmapping& mapping);
