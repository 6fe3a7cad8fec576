/*
 * Builds the evaluation errors for farray's refused operations; the templates in the header test
 * the bounds, call in here, then return their failure value themselves. The line numbers are
 * literals, so moving code leaves the message text unchanged.
 */
#include "general/containers/tarvo_array_impl.h"

namespace tarvo::__farray {

namespace {
// The header's name, as every farray message names it.
constexpr const char* kFile = "tarvo_array_impl";
}  // namespace

// Reached for 0 as well as for too many: with N = 8, n = 0 wraps to 4294967295 in the caller's n -
// 1 > N - 1 test, and n = 9 gives 8 > 7.
void reportSize(unsigned int n, unsigned int capacity) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 74, "(", kFile, ":", 74, "): ", "Unable to allocate ", n,
                                                 " elements for a static sized farray of size ", capacity,
                                                 " (value must be > 0 and <= Size)");
}

void reportAt(bool constForm, unsigned int index) {
  // at() opens no scope of its own, so the error is raised inside this one.
  FlagStack::FlagStackGuard scope;
  const int line = constForm ? 139 : 128;
  ErrorStack::instance().signalError<CEvalError>(kFile, line, "(", kFile, ":", line, "): ",
                                                 "Failed to retrieve element ", index, " due to bounds check");
}

// Called before the count is lowered, so an empty array stays at 0 instead of wrapping.
void reportPopEmpty() {
  ErrorStack::instance().signalError<CEvalError>(kFile, 189, "(", kFile, ":", 189, "): ",
                                                 "Failed to remove farray element - no more elements");
}

void reportFull(bool move) {
  // False covers both the empty and the argument append.
  if (move)
    ErrorStack::instance().signalError<CEvalError>(kFile, 178, "(", kFile, ":", 178, "): ",
                                                   "Failed to move-insert element -- farray is full");
  else
    ErrorStack::instance().signalError<CEvalError>(kFile, 167, "(", kFile, ":", 167, "): ",
                                                   "Failed to insert element -- farray is full");
}

}  // namespace tarvo::__farray
