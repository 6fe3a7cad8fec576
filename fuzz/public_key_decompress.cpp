// decompress_public of hostile 33-byte keys: what decompresses lies on the curve and
// compresses back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "general/ethereum_crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size != 33) return 0;
  tarvo::basic_string<unsigned char> bytes(data, tarvo::int_e<unsigned int>(33), tarvo::allocator());
  eth::FixedLengthBlob<64> point = eth::decompress_public(eth::FixedLengthBlob<33>(bytes));
  if (!ErrorStack::instance().hasError()) {
    eth::FixedLengthBlob<33> again = eth::compress_public(point);
    if (ErrorStack::instance().hasError() || std::memcmp(again.data(), data, 33) != 0) __builtin_trap();
  }
  ErrorStack::instance().reset();
  LogAccumulator::current().clear();
  return 0;
}
