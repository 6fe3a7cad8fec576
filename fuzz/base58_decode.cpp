// Base58Decode of hostile text, and the round trip of whatever decodes within the encoder's cap.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "general/base58.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const _codecmapping map{AlphaMap, Base58Map};
  tarvo::allocator alloc;
  std::string s(reinterpret_cast<const char*>(data), size);
  if (s.find('\0') != std::string::npos) return 0;  // text strings refuse NUL before decoding
  tarvo::basic_string<char> text(s, alloc);
  tarvo::basic_string<unsigned char> bytes = Base58Decode(text, map);
  if (!ErrorStack::instance().hasError() && bytes.isNotEmpty() && bytes.length().v() <= kBase58MaxBytes) {
    tarvo::basic_string<char> back = Base58Encode(bytes, map);
    if (back.length() != text.length() || std::memcmp(back.raw_data(), text.raw_data(), size) != 0)
      __builtin_trap();
  }
  // The raw bytes as data, too.
  ErrorStack::instance().reset();
  tarvo::basic_string<unsigned char> raw(data, tarvo::int_e<unsigned int>(size), alloc);
  Base58Encode(raw, map);
  ErrorStack::instance().reset();
  LogAccumulator::current().clear();
  return 0;
}
