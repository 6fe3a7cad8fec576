// _base58check_decode on hostile texts; a payload it returns encodes back to the text.
#include <cstring>

#include "primitive_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_support;
  resetErrors();
  const RTElement text = textOf(data, size);
  const RTElement payload = callPrimitive(16, 3, {text});
  if (!failed()) {
    const RTElement again = callPrimitive(16, 2, {payload});
    if (failed()) __builtin_trap();
    const auto a = text.getString(), b = again.getString();
    if (a.length().v() != b.length().v() || std::memcmp(a.raw_data(), b.raw_data(), a.length().v()) != 0) __builtin_trap();
  }
  resetErrors();
  return 0;
}
