// Base64 Decode and ExtractKey of hostile text: the first byte splits the input into a
// range, or picks the key-text path with the markers the signing functions use.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "general/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string s(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    // Decode reads nothing outside its range: give it an exact heap copy.
    char* copy = new char[s.size() + 1];
    std::memcpy(copy, s.data(), s.size());
    tarvo::basic_string<unsigned char> bytes = Base64::Decode(copy, copy + s.size());
    if (!ErrorStack::instance().hasError() && bytes.isNotEmpty()) {
      // Accepted texts are canonical: distinct texts never give the same bytes.
      tarvo::basic_string<char> back = Base64::Encode(bytes.raw_data(), bytes.length().v());
      if (back.isEmpty() || std::string(back.raw_data(), back.length().v()) != s) __builtin_trap();
    }
    delete[] copy;
  } else if (s.find('\0') == std::string::npos) {
    tarvo::basic_string<char> text(s, tarvo::allocator());
    Base64::ExtractKey(text, "-----BEGIN PRIVATE KEY-----\n", "\n-----END PRIVATE KEY-----");
  }
  ErrorStack::instance().reset();
  LogAccumulator::current().clear();
  return 0;
}
