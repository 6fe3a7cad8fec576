#pragma once
// Time (collection 2): TIME values from the time text or from seconds and nanoseconds
// since the epoch, exact differences, and the UTC calendar fields. The TIME domain does all
// the arithmetic (domains/vorn_time.h); these check, call and wrap. Every failure is an
// evaluation error with NIL: the argument checks, the parser's refusals, and seconds or
// nanoseconds the domain refuses.

#include "eval/primitives/primitives.h"

namespace Primitives {

TARVO_COLLECTION_2(TARVO_DECLARE_PRIMITIVE)

}  // namespace Primitives
