#pragma once
// The encodings (collection 16): Base58, Base58Check, RLP encoding, Bech32 and Bech32m.

#include <cstdint>

#include "eval/primitives/primitives.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/rlp.h"

namespace Primitives {

// Each routine, entered with an error pending, returns its failure value at once.
class EncodingPrimitiveHelpers {
 public:
  using Bytes = tarvo::basic_string<unsigned char>;
  // data then the first 4 bytes of SHA-256(SHA-256(data)). Empty on failure.
  static Bytes append_base58check_checksum(const unsigned char* data, uint64_t length);
  // The payload of decoded after its checksum is checked: "Base58Check payload too short
  // (need >=4 bytes for checksum), got: N" or "Base58Check checksum mismatch". Empty on failure.
  static Bytes strip_base58check_checksum(const Bytes& decoded);
  // The RLP tree of a BINARY or an IMMUTABLE_DICTIONARY of such values (its values in
  // iteration order; keys dropped). The walk keeps its own stack, refuses nesting past
  // kRLPMaxDepth and converts a dictionary met several times once. Empty on failure.
  static tarvo::Handle<RLP_ItemI> rt_to_rlp_item(CallContext& call, const RTElement& value);
};

TARVO_COLLECTION_16(TARVO_DECLARE_PRIMITIVE)

}  // namespace Primitives
