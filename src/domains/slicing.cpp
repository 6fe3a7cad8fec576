/*
 * Signals the errors of the slicing templates, with wording taken from the calling domain's texts.
 * Nothing here stops the slice: the caller must still leave its loop, release the iterator and
 * return NIL.
 */
#include "domains/slicing.h"

#include "eval/value_in_message.h"

namespace slicing {

void refuse(const Texts& texts, const char* message) {
  ErrorStack::instance().signalError<CEvalError>(texts.file, 0, message);
}

void notIterable(const Texts& texts, const RTElement& by) {
  ErrorStack::instance().signalError<CEvalError>(texts.file, 0, "Domain ", domainNameOf(by),
                                                 " used as a slice (right) side of the slicing operator, is not "
                                                 "iterable");
}

void notInteger(const Texts& texts, const char* first, const RTElement& found, const RTElement* key) {
  // A null key means found is itself the offending key, so there is no index to name.
  if (key == nullptr) {
    ErrorStack::instance().signalError<CEvalError>(texts.file, 0, first, domainNameOf(found));
    return;
  }
  const ShownValue rendering = shownInMessage(*key);
  ErrorStack::instance().signalError<CEvalError>(texts.file, 0, first, domainNameOf(found), " at index ",
                                                 rendering);
}

// Keys 0, 1, 3 arrive here as 3 after 1; a first key of 2 reports previous index -1.
void discontinuous(const Texts& texts, int64_t key, int64_t previous) {
  ErrorStack::instance().signalError<CEvalError>(texts.file, 0, texts.continuity, static_cast<long>(key),
                                                 " following previous index ", static_cast<long>(previous));
}

}  // namespace slicing
