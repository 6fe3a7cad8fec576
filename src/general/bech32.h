#pragma once
// Bech32 (BIP173) and Bech32m (BIP350) texts over arbitrary bytes: a human-readable part,
// "1", the data as 5-bit characters and six checksum characters. Nothing of witness
// versions or address rules.
//
// Bounds keep every buffer on the stack: encoding takes a part of 1 to 83 bytes and at
// most 256 values, decoding texts of 8 to 90 characters.

#include <cstddef>
#include <cstdint>
#include <string>

namespace bech32 {

enum class Variant { Bech32, Bech32m };

inline constexpr size_t kMaxPart = 83;
inline constexpr size_t kMaxValues = 256;
inline constexpr size_t kMinText = 8, kMaxText = 90;

// The 5-bit values of bytes, most significant bits first, the last one padded with zero
// bits: ceil(8n / 5) values into out, whose room the caller gives as ceil(8n / 5).
size_t toFiveBit(const unsigned char* bytes, size_t length, unsigned char* out);

// The text of part (taken unchanged) and values (each below 32), or false when the part
// is empty or longer than kMaxPart, or values longer than kMaxValues (no text then).
bool encode(const char* part, size_t partLength, const unsigned char* values, size_t count, Variant variant,
            std::string& text);

// The lower-cased part and the bytes of a valid text of the variant; false, outputs left
// alone, for any fault: length, a byte outside 33 to 126, mixed case, no separator or an
// empty part or fewer than six characters after the last "1", a character outside the
// set, the checksum, or non-zero padding bits (more than 4 left over included).
bool decode(const char* text, size_t length, Variant variant, std::string& part, std::string& bytes);

}  // namespace bech32
