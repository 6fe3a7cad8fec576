#pragma once
// The byte-string functions (collection 5): rendering, decimal numbers, substrings by byte
// position, search, space trimming, ASCII lowering, splitting and cutting. Positions and
// lengths count bytes; substrings share the argument's buffer.
//
// Failures return NIL. The soft result: _str_is_number answers NIL for text that is no
// number, a digit run outside the signed 64-bit range included.

#include <cstdint>

#include "eval/primitives/primitives.h"

namespace Primitives {

// The decimal integer that the whole of text spells: leading white space (blank, tab, line
// feed, vertical tab, form feed, carriage return), an optional sign, then at least one
// digit and nothing after them. False for anything else and for a value outside int64;
// the same whatever C locale the process set. read, when given, is set to the bytes looked
// at: the answer is known as soon as a byte or the magnitude goes wrong.
bool parseDecimal(const char* text, uint32_t length, int64_t& value, uint32_t* read = nullptr);

TARVO_COLLECTION_5(TARVO_DECLARE_PRIMITIVE)

}  // namespace Primitives
