#pragma once
// The UTF-8 text functions (collection 15): UTF8 values from and to STRING and BINARY bytes
// with validation, normalisation form C, simple case maps, and length, search and substring
// in code points, all by tarvo::utf8_string (general/containers/tarvo_utf8string.h), whose
// checks and messages hold. Positions, lengths and counts are code points from 0; an
// INTEGER outside 0 ... 4294967295 is refused by the checked conversion.
//
// Failures return NIL with the error pending; the one soft result is the NIL of _utf8_find
// when the pattern does not occur.

#include "eval/primitives/primitives.h"

namespace Primitives {

TARVO_COLLECTION_15(TARVO_DECLARE_PRIMITIVE)

}  // namespace Primitives
