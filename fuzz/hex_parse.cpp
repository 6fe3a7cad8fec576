// HexParse under every flag combination: no read past the text's NUL, no write past the
// output's length, and a result that never exceeds it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "general/hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  unsigned length = data[0] % 40;
  std::vector<char> text(reinterpret_cast<const char*>(data + 1), reinterpret_cast<const char*>(data + size));
  text.push_back('\0');
  for (int flags = 0; flags < 4; ++flags) {
    std::vector<unsigned char> out(length + 1, 0xA5);
    unsigned long n = HexParse(text.data(), out.data(), length, flags & 1, flags & 2);
    if (n > length || out[length] != 0xA5) __builtin_trap();
    if (ErrorStack::instance().hasError()) {
      if (n != 0) __builtin_trap();
    } else {
      tarvo::basic_string<char> back = HexPrint(out.data(), n, flags & 2);
      if (back.length().v() != 2 * n) __builtin_trap();
    }
    ErrorStack::instance().reset();
    LogAccumulator::current().clear();
  }
  return 0;
}
