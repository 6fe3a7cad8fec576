// _rlp_decode on hostile bytes; whatever it reads, _rlp_encode writes and _rlp_decode reads
// back to the same bytes.
#include <cstring>

#include "domains/binary.h"
#include "primitive_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_support;
  resetErrors();
  const RTElement value = callPrimitive(6, 16, {binaryOf(data, size)});
  if (!failed()) {
    const RTElement encoded = callPrimitive(16, 4, {value});
    if (failed()) __builtin_trap();
    const RTElement again = callPrimitive(16, 4, {callPrimitive(6, 16, {encoded})});
    if (failed()) __builtin_trap();
    const auto a = encoded.getBinary(), b = again.getBinary();
    if (a.length().v() != b.length().v() || std::memcmp(a.raw_data(), b.raw_data(), a.length().v()) != 0) __builtin_trap();
  }
  resetErrors();
  return 0;
}
