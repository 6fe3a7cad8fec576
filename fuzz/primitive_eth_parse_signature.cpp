// _eth_parse_signature on hostile bytes: a dictionary or an error, never NIL alone.
#include "primitive_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_support;
  resetErrors();
  const RTElement parsed = callPrimitive(6, 14, {binaryOf(data, size)});
  if (!failed() && parsed.isNil()) __builtin_trap();
  resetErrors();
  return 0;
}
