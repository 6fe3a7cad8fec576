#pragma once
// JSON (collection 9): values written as JSON text and JSON text read into values, each in
// a plain form, a form with a limits dictionary and an aborting form (eval/vorn_json.h).
//
// The plain forms are soft: a value that cannot be written, or a text that is refused,
// gives NIL with nothing signalled, and the reason (if any) stays for _last_error("json").
// The aborting forms turn that NIL into the evaluation error "_to_json_or_abort error" or
// "_from_json_or_abort error." at the call location. A bad limits dictionary is an
// evaluation error (init_limits_from_dict).

#include "eval/primitives/primitives.h"

namespace Primitives {

TARVO_COLLECTION_9(TARVO_DECLARE_PRIMITIVE)

}  // namespace Primitives
