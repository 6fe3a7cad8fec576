#pragma once
// The frame every factory entry runs in (creators.h), for the files that define entries.

#include "eval/data_element.h"
#include "general/error_stack.h"

namespace Create {

// The note lines of the entries, one per entry.
enum Line : int {
  kLineNewCode = 26,
  kLineNewIntSequence = 33,
  kLineNewImmutableDictionary = 39,
  kLineNewIntegerFromText = 45,
  kLineNewInteger = 52,
  kLineNewStringFromChars = 64,
  kLineNewString = 71,
  kLineNewBinary = 78,
  kLineNewSR = 84,
  kLineNewPacket = 90,
  kLinePrimitive = 97,
  kLineCryptoElement = 103,
  kLineNewTimeNow = 109,
  kLineNewTimeFromString = 115,
  kLineNewTimeFromChars = 121,
  kLineNewTime = 127,
  kLineNewHashCode = 133,
  kLineNewUTF8 = 139,
};

// Runs make() unless an error is pending; then the note at creators:line and NIL.
template <typename Make>
[[gnu::always_inline]] inline RTElement entry(int line, Make&& make) {
  FlagStack::FlagStackGuard scope;
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    ErrorStack::barrierHit("creators", line);
    return RTElement();
  }
  return make();
}

}  // namespace Create
