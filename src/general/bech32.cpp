/*
 * Writes and reads Bech32 and Bech32m texts. Both directions lay the expanded part and the 5-bit
 * values in one array and run polymod over it; the variant chooses only the constant that the
 * result is combined or compared with. encode takes values already split, as toFiveBit makes them,
 * while decode regroups them into bytes itself. The arrays are sized by the header's limits, so
 * the length checks must come first.
 */
#include "general/bech32.h"

namespace bech32 {
namespace {

constexpr char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

constexpr uint32_t constantOf(Variant variant) { return variant == Variant::Bech32 ? 1u : 0x2bc830a3u; }

struct Reverse {
  signed char table[128];
  constexpr Reverse() : table() {
    for (signed char& entry : table) entry = -1;
    for (int v = 0; v < 32; ++v) {
      const char c = kCharset[v];
      table[static_cast<unsigned char>(c)] = static_cast<signed char>(v);
      if (c >= 'a' && c <= 'z') table[static_cast<unsigned char>(c - 'a' + 'A')] = static_cast<signed char>(v);
    }
  }
};
constexpr Reverse kReverse;

// Remainder of the values read as a polynomial over 5-bit symbols. The checksum stays within 30
// bits: its top 5 bits are shifted out and choose which generators to mix in. From 1, a first
// value of 3 gives (1 << 5) ^ 3 = 35.
uint32_t polymod(const unsigned char* values, size_t count) {
  static constexpr uint32_t kGenerator[5] = {0x3b6a57b2u, 0x26508e6du, 0x1ea119fau, 0x3d4233ddu, 0x2a1462b3u};
  uint32_t checksum = 1;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t top = checksum >> 25;
    checksum = ((checksum & 0x1ffffffu) << 5) ^ values[i];
    for (int g = 0; g < 5; ++g)
      if ((top >> g) & 1) checksum ^= kGenerator[g];
  }
  return checksum;
}

// The expanded part at out: high bits of each byte, 0, low bits of each byte.
size_t expand(const char* part, size_t length, unsigned char* out) {
  // Makes 2 * length + 1 values: "bc" becomes 3, 3, 0, 2, 3.
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) out[n++] = static_cast<unsigned char>(part[i]) >> 5;
  out[n++] = 0;
  for (size_t i = 0; i < length; ++i) out[n++] = static_cast<unsigned char>(part[i]) & 31;
  return n;
}

}  // namespace

size_t toFiveBit(const unsigned char* bytes, size_t length, unsigned char* out) {
  uint32_t accumulator = 0;
  unsigned bits = 0;
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    // At most 4 bits wait from the byte before, so 12 bits are enough. A single byte 0xff gives 31
    // with 3 bits left, which the padding below turns into 28.
    accumulator = ((accumulator << 8) | bytes[i]) & 0xfffu;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out[n++] = (accumulator >> bits) & 31;
    }
  }
  if (bits > 0) out[n++] = (accumulator << (5 - bits)) & 31;
  return n;
}

bool encode(const char* part, size_t partLength, const unsigned char* values, size_t count, Variant variant,
            std::string& text) {
  if (partLength == 0 || partLength > kMaxPart || count > kMaxValues) return false;
  unsigned char input[2 * kMaxPart + 1 + kMaxValues + 6];
  size_t n = expand(part, partLength, input);
  for (size_t i = 0; i < count; ++i) input[n++] = values[i];
  // Six zeros hold the checksum's place. Putting the remainder xor the constant there makes
  // polymod over the whole text yield the constant, which is what decode tests.
  for (int i = 0; i < 6; ++i) input[n++] = 0;
  const uint32_t checksum = polymod(input, n) ^ constantOf(variant);
  text.assign(part, partLength);
  text += '1';
  for (size_t i = 0; i < count; ++i) text += kCharset[values[i]];
  for (int i = 0; i < 6; ++i) text += kCharset[(checksum >> (5 * (5 - i))) & 31];
  return true;
}

bool decode(const char* text, size_t length, Variant variant, std::string& part, std::string& bytes) {
  if (length < kMinText || length > kMaxText) return false;
  bool lower = false, upper = false;
  size_t separator = length;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 33 || c > 126) return false;
    lower |= c >= 'a' && c <= 'z';
    upper |= c >= 'A' && c <= 'Z';
    // The last "1" wins: the part may contain one, the data cannot, as it is not in kCharset.
    if (c == '1') separator = i;
  }
  if ((lower && upper) || separator == length || separator < 1 || separator + 7 > length) return false;

  char lowered[kMaxText];
  for (size_t i = 0; i < separator; ++i) {
    const char c = text[i];
    lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  unsigned char input[kMaxText * 2 + 1];
  size_t n = expand(lowered, separator, input);
  const size_t valuesAt = n;
  for (size_t i = separator + 1; i < length; ++i) {
    const signed char v = kReverse.table[static_cast<unsigned char>(text[i])];
    if (v < 0) return false;
    input[n++] = static_cast<unsigned char>(v);
  }
  if (polymod(input, n) != constantOf(variant)) return false;

  std::string decoded;
  uint32_t accumulator = 0;
  unsigned bits = 0;
  for (size_t i = valuesAt; i + 6 < n; ++i) {
    accumulator = ((accumulator << 5) | input[i]) & 0x1fffu;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      decoded += static_cast<char>((accumulator >> bits) & 0xff);
    }
  }
  // One byte takes two values, 10 bits with 2 over; a third value would leave 7 over and is
  // refused. part and bytes are written only past this point.
  if (bits > 4 || (accumulator & ((1u << bits) - 1)) != 0) return false;
  part.assign(lowered, separator);
  bytes = std::move(decoded);
  return true;
}

}  // namespace bech32
