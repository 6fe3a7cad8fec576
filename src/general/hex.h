#pragma once
// Hexadecimal text of bytes: two digits per byte, high nibble first, upper case when
// printed, either case when parsed, no prefix, blank or separator. lowNibbleFirst swaps the
// two digits of every pair; a text printed with it parses back only with it.
//
// Failures are evaluation errors on the error stack. The messages never quote the text:
// hex texts carry keys and entropy, and the log goes back to the host.

#include <cstdint>

#include "general/containers/tarvo_string_impl.h"
#include "general/error_stack.h"

// Digit value v is written as HexCharacters[v].
inline constexpr char HexCharacters[17] = "0123456789ABCDEF";

namespace __hex {

// The value hextoint gives for anything that is not a hexadecimal digit.
inline constexpr unsigned char kNotADigit = 127;

struct DigitTable {
  unsigned char value[256];
};

constexpr DigitTable makeDigitTable() {
  DigitTable t{};
  for (int i = 0; i < 256; ++i) t.value[i] = kNotADigit;
  for (int i = 0; i < 10; ++i) t.value['0' + i] = static_cast<unsigned char>(i);
  for (int i = 0; i < 6; ++i) {
    t.value['A' + i] = static_cast<unsigned char>(10 + i);
    t.value['a' + i] = static_cast<unsigned char>(10 + i);
  }
  return t;
}

// Built at compile time: no first-use guard on the hot path.
inline constexpr DigitTable kDigits = makeDigitTable();

}  // namespace __hex

// The value 0 to 15 of a hexadecimal digit, 127 for any other character. While an error is
// pending: the note "Error barrier was hit" and 127, never a digit.
inline unsigned char hextoint(char c) {
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    ErrorStack::barrierHit(TARVO_FILE, 46);
    return __hex::kNotADigit;
  }
  return __hex::kDigits.value[static_cast<unsigned char>(c)];
}

// The 2 * length digits of the bytes at data, on the current allocator. Empty for length
// 0, while an error is pending (note), and when 2 * length does not fit the 32-bit size
// (the checked conversion reports it). REQUIRES: data holds length bytes.
tarvo::basic_string<char> HexPrint(const unsigned char* data, unsigned long length, bool lowNibbleFirst = false);

// Parses pairs of digits from the NUL-terminated text into output (capacity length bytes)
// and returns the number of bytes stored; 0 on failure, which callers tell from an empty
// result by their error flag. Errors: "Hex string too short" (the text ends before length
// bytes, unless allowShort), "Hex string missing data" (a lone last digit, unless
// allowShort: then it is dropped), "Invalid character in hex string" (first digit of a
// pair), "Invalid character in hex string (second half)", and "hex string truncated during
// parsing, remaning ..." with the count and position of the characters left over when the
// output is full. Bytes of pairs before a failure are already stored; nothing past length
// bytes is ever written; bytes after the returned count are left as they were.
// A null text is read as the empty text.
unsigned long HexParse(const char* text, unsigned char* output, unsigned long length, bool allowShort = false,
                       bool lowNibbleFirst = false);
