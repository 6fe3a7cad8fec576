#pragma once
// The Ethereum collection (6): keys and addresses, transactions, RLP decoding, BIP39
// mnemonics and BIP32 extended keys.

#include "eval/primitives/primitives.h"

namespace Primitives {

TARVO_COLLECTION_6(TARVO_DECLARE_PRIMITIVE)

}  // namespace Primitives
