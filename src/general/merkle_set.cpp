#include "general/merkle_set.h"

#include <cstdlib>
#include <cstring>

namespace merkle_detail {

namespace {

// Units whose last reference has gone and whose destruction waits for the outermost
// release. Per thread: units belong to the thread that made them. Trivially destructible on
// purpose: sets held in statics are released during exit-time destruction, after every
// thread_local with a destructor is gone. The queue's first items live in the outermost
// release's frame and a longer one borrows the heap only while it drains, so nothing is left
// to free when a thread ends, and the thread-local part stays small (see t_blockCache).
struct PendingReleases {
  const tarvo::RefCountable** m_items;
  size_t m_size;
  size_t m_capacity;
  const tarvo::RefCountable** m_inline;
};
constinit thread_local PendingReleases t_pending{};
constexpr size_t kInline = 64;

bool push(PendingReleases& pending, const tarvo::RefCountable* object) {
  if (pending.m_size == pending.m_capacity) {
    size_t capacity = pending.m_capacity * 2;
    auto* grown = static_cast<const tarvo::RefCountable**>(std::malloc(capacity * sizeof(const tarvo::RefCountable*)));
    if (grown == nullptr) return false;
    std::memcpy(grown, pending.m_items, pending.m_size * sizeof(const tarvo::RefCountable*));
    if (pending.m_items != pending.m_inline) std::free(pending.m_items);
    pending.m_items = grown;
    pending.m_capacity = capacity;
  }
  pending.m_items[pending.m_size++] = object;
  return true;
}

}  // namespace

void releaseDeferred(const tarvo::RefCountable* object) {
  PendingReleases& pending = t_pending;
  if (pending.m_items != nullptr) {  // draining: the outermost release destroys it
    // Out of memory for the queue: release at once; only the nesting guarantee is lost.
    if (!push(pending, object)) tarvo::BaseHandle::doDetach(object);
    return;
  }
  const tarvo::RefCountable* first[kInline];
  first[0] = object;
  pending = {first, 1, kInline, first};
  while (pending.m_size > 0) tarvo::BaseHandle::doDetach(pending.m_items[--pending.m_size]);
  if (pending.m_items != first) std::free(pending.m_items);
  pending = {};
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

void refusePastTheEnd(int line) {
  ErrorStack::instance().signalError<CEvalError>(kNoteFile, line, "The iterator is past its last entry");
}

}  // namespace merkle_detail

#include "general/merkle_set_string.h"

namespace string_merkle_detail {

void refuseZeroByte() {
  ErrorStack::instance().signalError<CEvalError>(kNoteFile, 0, "Key of a string-keyed set contains a zero byte");
}

}  // namespace string_merkle_detail
