#pragma once
// Message digests (collection 14) and the digest routines the encodings share. The digests
// are plain bytes, not HASH_CODE values.

#include <cstdint>

#include "eval/primitives/primitives.h"
#include "general/containers/tarvo_string_impl.h"

namespace Primitives {

// Each routine returns the digest on the current allocator, or the empty string with the
// error pending (wolfSSL's failures in ripemd160 and hmac; a heap failure in any).
class HashPrimitiveHelpers {
 public:
  using Bytes = tarvo::basic_string<unsigned char>;
  static Bytes sha256(const unsigned char* data, uint64_t length);
  static Bytes ripemd160(const unsigned char* data, uint64_t length);
  // type is wolfSSL's hash type (6 SHA-256, 8 SHA-512), size its digest size.
  static Bytes hmac(int type, unsigned size, const unsigned char* key, uint64_t keyLength, const unsigned char* message,
                    uint64_t messageLength);
  static Bytes keccak256(const unsigned char* data, uint64_t length);
};

TARVO_COLLECTION_14(TARVO_DECLARE_PRIMITIVE)

}  // namespace Primitives
