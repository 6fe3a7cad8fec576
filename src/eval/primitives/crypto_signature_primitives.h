#pragma once
// secp256k1 recoverable signatures (collection 17) over 32-byte hashes the program makes.

#include "eval/primitives/primitives.h"
#include "general/containers/tarvo_string_impl.h"

namespace Primitives {

class SignaturePrimitiveHelpers {
 public:
  using Bytes = tarvo::basic_string<unsigned char>;
  // "Invalid hash length. Expected 32 bytes, got: N" unless hash has 32 bytes.
  static void validate_hash32(const Bytes& hash);
  // r, s and v of a 65-byte signature; "Invalid recoverable signature length. Expected 65
  // bytes, got: N" otherwise, the outputs untouched.
  static void split_recoverable_sig(const Bytes& signature, Bytes& r, Bytes& s, unsigned char& v);
};

TARVO_COLLECTION_17(TARVO_DECLARE_PRIMITIVE)

}  // namespace Primitives
