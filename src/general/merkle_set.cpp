#include "general/merkle_set.h"

#include <vector>

namespace merkle_detail {

namespace {

// Units whose last reference has gone and whose destruction waits for the outermost
// release. Per thread: units belong to the thread that made them.
struct PendingReleases {
  std::vector<const tarvo::RefCountable*> m_items;
  bool m_draining = false;
};
thread_local PendingReleases t_pending;

}  // namespace

void releaseDeferred(const tarvo::RefCountable* object) {
  PendingReleases& pending = t_pending;
  pending.m_items.push_back(object);
  if (pending.m_draining) return;
  pending.m_draining = true;
  while (!pending.m_items.empty()) {
    const tarvo::RefCountable* next = pending.m_items.back();
    pending.m_items.pop_back();
    tarvo::BaseHandle::doDetach(next);
  }
  pending.m_draining = false;
}

void validationFailed(const char* condition) {
  ErrorStack::instance().signalError<CEvalError>(kNoteFile, 0, "Dictionary validation failed -- condition ",
                                                 condition);
}

void refuseReplacement() {
  ErrorStack::instance().signalError<CEvalError>(kNoteFile, kReplaceRefused,
                                                 "ReplaceWith was given an entry of another key code");
}

void refuseReverseRemoval() {
  ErrorStack::instance().signalError<CEvalError>(kNoteFile, kRemoveRefused,
                                                 "Removal through a reverse iterator is not supported");
}

}  // namespace merkle_detail

#include "general/merkle_set_string.h"

namespace string_merkle_detail {

void refuseZeroByte() {
  ErrorStack::instance().signalError<CEvalError>(kNoteFile, 0, "Key of a string-keyed set contains a zero byte");
}

}  // namespace string_merkle_detail
