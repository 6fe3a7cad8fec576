#pragma once
// Runs one function with another allocator current.
//
//   AllocatorStackHelper(alloc) = [&] { ... };   // alloc is current inside, not after
//
// The constructor pushes the allocator; assigning the function runs it and pops, whatever
// it did (an empty function and one reached while an error is pending are refused by the
// function itself). A helper that is never assigned pops when it goes, so the stack never
// keeps a stray entry.

#include "general/containers/tarvo_allocator.h"
#include "general/function.h"

namespace tarvo {

class AllocatorStackHelper {
 public:
  explicit AllocatorStackHelper(const allocator& alloc) { AllocatorStack::instance().push(alloc); }
  ~AllocatorStackHelper() {
    if (m_pushed) AllocatorStack::instance().pop();
  }
  AllocatorStackHelper(const AllocatorStackHelper&) = delete;

  void operator=(const function<void()>& body) {
    if (!m_pushed) return;
    body();
    m_pushed = false;
    AllocatorStack::instance().pop();
  }

 private:
  bool m_pushed = true;
};

}  // namespace tarvo
