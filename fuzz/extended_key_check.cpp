// The check every BIP32 operation makes of an extended key, on hostile 82-byte keys (the
// last four bytes replaced by the right check value half of the time, so the later checks
// are reached), then a derivation step from whatever passes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "general/bip32.h"
#include "general/hash_calculator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 83) return 0;
  unsigned char key[82];
  std::memcpy(key, data + 1, 82);
  if (data[0] & 1) {
    unsigned char digest[32];
    SHA256Calculator sha;
    sha.update(key, 78);
    sha.digest(digest);
    sha.reset();
    sha.update(digest, 32);
    sha.digest(digest);
    std::memcpy(key + 78, digest, 4);
  }
  eth::FixedLengthBlob<82> blob(tarvo::basic_string<unsigned char>(key, tarvo::int_e<unsigned int>(82), tarvo::allocator()));
  if (eth::check_extended_key(blob)) {
    tarvo::vector<unsigned int> path(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0));
    path.push_back(data[0] & 2 ? 0x80000000u : 7u);
    eth::derive_public_key(blob, path, data[0]);
    eth::extract_public_from_extended(blob);
  }
  ErrorStack::instance().reset();
  LogAccumulator::current().clear();
  return 0;
}
