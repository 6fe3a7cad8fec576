#pragma once
// The crypto-element built-ins (collection 12): scheme identifiers, key pairs, kind and
// scheme tests, signing and verifying hashes, box encryption and decryption, and key ids.
// They read their arguments and hand the work to the element's scheme (eval/crypto_element.h),
// whose checks and messages they keep; they add no check of their own on element data.
//
// Randomness: the two packet key-pair constructors draw 32 bytes of secure entropy and
// encryption 24 bytes of the packet's stream (the scheme derives the nonce from them, the
// keys and the message), so a replay on the same packet state and entropy gives the same
// bytes. Everything else is a function of the arguments.
//
// Results: kind tests answer TRUE or NIL, never FALSE; key pairs are dictionaries with
// "secret_key" then "public_key". Every failure returns NIL with the error pending.

#include "eval/primitives/primitives.h"

namespace Primitives {

TARVO_COLLECTION_12(TARVO_DECLARE_PRIMITIVE)

}  // namespace Primitives
