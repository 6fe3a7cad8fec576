#pragma once
// The conversions (collection 3): INTEGER, STRING, BINARY and HASH_CODE values into one
// another, and bytes to and from hex and Base58 text through the codecs (general/hex.h,
// general/base58.h), whose caps and messages hold; no message quotes the text converted.
//
// Every function reads its first argument only and returns NIL on failure, after the note
// "Error barrier was hit" for a failure of an operation it called. The one soft result:
// _safe_binary_from_base58 answers NIL for text that does not decode, with the error
// state cleared and the log emptied; argument errors fail it as any other.

#include "eval/primitives/primitives.h"

namespace Primitives {

TARVO_COLLECTION_3(TARVO_DECLARE_PRIMITIVE)

}  // namespace Primitives
