/*
 * Turns bytes into hexadecimal text and back, both directions sharing one nibble-order switch.
 * Printing sizes the string once with checked arithmetic, then fills it by index; parsing looks up
 * two characters at a time and stops at the first fault. Neither starts work while an error is
 * pending.
 */
#include "general/hex.h"

namespace {

template <typename... P>
[[gnu::cold, gnu::noinline]] unsigned long fail(const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>("hex", 0, parts...);
  return 0;
}

}  // namespace

tarvo::basic_string<char> HexPrint(const unsigned char* data, unsigned long length, bool lowNibbleFirst) {
  using String = tarvo::basic_string<char>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(16, String());
  if (length == 0) return String();
  // 2 * length in checked 64-bit arithmetic, then narrowed to the string's size type.
  tarvo::int_e<unsigned long> twice = tarvo::int_e<unsigned long>(length) * tarvo::int_e<unsigned long>(2ul);
  // A length of 2147483648 doubles to 4294967296, one past the 32-bit range; the barrier below
  // then returns before anything is reserved.
  tarvo::int_e<unsigned int> digits(twice);
  TARVO_BARRIER(21, String());
  String result;
  char* p = result.reserve_for_length(digits, tarvo::allocator());
  TARVO_BARRIER(24, String());
  if (p == nullptr) return String();
  // The byte 0x3A prints as "3A" with shifts 4 and 0, as "A3" with 0 and 4.
  const unsigned shiftFirst = lowNibbleFirst ? 0 : 4;
  const unsigned shiftSecond = lowNibbleFirst ? 4 : 0;
  for (unsigned long i = 0; i < length; ++i) {
    unsigned b = data[i];
    p[2 * i] = HexCharacters[(b >> shiftFirst) & 15u];
    p[2 * i + 1] = HexCharacters[(b >> shiftSecond) & 15u];
  }
  return result;
}

unsigned long HexParse(const char* text, unsigned char* output, unsigned long length, bool allowShort,
                       bool lowNibbleFirst) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(39, 0ul);
  if (text == nullptr) text = "";
  const unsigned char* digits = __hex::kDigits.value;
  unsigned long written = 0;
  const char* p = text;
  for (;;) {
    // Tested before the full buffer, so that exactly 2 * length digits succeed.
    if (*p == '\0') {
      if (written == length || allowShort) return written;
      return fail("Hex string too short");
    }
    if (written == length) {
      // The rest is described by its size and place, never quoted.
      unsigned long rest = 0;
      while (p[rest] != '\0') ++rest;
      return fail("hex string truncated during parsing, remaning ", rest, " characters from position ",
                  static_cast<unsigned long>(p - text));
    }
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    unsigned hi = digits[static_cast<unsigned char>(p[0])];
    if (hi == __hex::kNotADigit) return fail("Invalid character in hex string");
    // Must precede the second lookup, which would report the terminator as an invalid character
    // even with allowShort.
    if (p[1] == '\0') {
      if (allowShort) return written;
      return fail("Hex string missing data");
    }
    unsigned lo = digits[static_cast<unsigned char>(p[1])];
    if (lo == __hex::kNotADigit) return fail("Invalid character in hex string (second half)");
    output[written++] = static_cast<unsigned char>(lowNibbleFirst ? (lo << 4) | hi : (hi << 4) | lo);
    p += 2;
  }
}
