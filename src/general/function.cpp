/*
 * Raises the evaluation error for a call on an empty function.
 */
#include "general/function.h"

namespace tarvo::__function_call {

void reportEmpty() {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 6, "Default-constructed tarvo::function is called");
}

}  // namespace tarvo::__function_call
