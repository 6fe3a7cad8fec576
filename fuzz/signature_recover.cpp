// secp256k1_ecrecover of hostile hash, r, s and parity: a recovered key verifies the
// signature it came from.
#include <cstddef>
#include <cstdint>

#include "general/ethereum_crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 33) return 0;
  tarvo::allocator alloc;
  using Bytes = tarvo::basic_string<unsigned char>;
  eth::FixedLengthBlob<32> hash(Bytes(data + 1, tarvo::int_e<unsigned int>(32), alloc));
  // The rest split in two at a point the first byte picks: r and s of any length.
  const size_t rest = size - 33, cut = rest ? data[0] % (rest + 1) : 0;
  Bytes r(data + 33, tarvo::int_e<unsigned int>(cut), alloc);
  Bytes s(data + 33 + cut, tarvo::int_e<unsigned int>(rest - cut), alloc);
  eth::FixedLengthBlob<33> key = eth::secp256k1_ecrecover(hash, r, s, data[0] & 0x80);
  if (!ErrorStack::instance().hasError() && !eth::secp256k1_verify(hash, r, s, key)) __builtin_trap();
  ErrorStack::instance().reset();
  LogAccumulator::current().clear();
  return 0;
}
