#pragma once
// The frame shared by the text, conversion and UTF-8 built-ins: a step that left an error
// pending ends the function with NIL, after the note "Error barrier was hit" at the
// collection's file and the function's index (flow control passes without a note).

#include "eval/primitives/primitives.h"

namespace Primitives {

// Whether an error is pending; if so, the note first. file and line are constants.
[[gnu::always_inline]] inline bool stopped(const char* file, int line) {
  if (!pending()) [[likely]]
    return false;
  ErrorStack::barrierHit(file, line);
  return true;
}

// An INTEGER argument narrowed to a 32-bit count or position: a value below 0 or above
// 4294967295 is refused by the checked conversion (error pending, 0 returned).
inline tarvo::int_e<unsigned int> narrowed(int64_t value) { return tarvo::int_e<unsigned int>(value); }

}  // namespace Primitives
