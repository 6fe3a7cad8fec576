// Bech32 and Bech32m decoding of hostile texts; a text one variant accepts is re-encoded
// from its part and data to the text lower-cased.
#include <string>

#include "general/bech32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  for (bech32::Variant variant : {bech32::Variant::Bech32, bech32::Variant::Bech32m}) {
    std::string part, bytes;
    if (!bech32::decode(text, size, variant, part, bytes)) continue;
    unsigned char values[bech32::kMaxValues];
    if (bytes.size() * 8 > bech32::kMaxValues * 5) __builtin_trap();
    const size_t count = bech32::toFiveBit(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), values);
    std::string again;
    if (!bech32::encode(part.data(), part.size(), values, count, variant, again)) __builtin_trap();
    std::string lowered(text, size);
    for (char& c : lowered)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (again != lowered) __builtin_trap();
  }
  return 0;
}
