/*
 * Turns a container's failed check into a CEvalError on the shared error stack.
 */
#include "general/containers/container_failure.h"

namespace tarvo::__container {

void fail(const char* file, int line, const char* text) {
  FlagStack::FlagStackGuard scope;
  ErrorStack::instance().signalError<CEvalError>(file, line, text);
}

}  // namespace tarvo::__container
