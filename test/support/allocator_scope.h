#pragma once
// Test support: makes an allocator current for the life of the scope.

#include "general/containers/tarvo_allocator.h"

class AllocatorScope {
 public:
  explicit AllocatorScope(tarvo::IAllocatorBase* a) { tarvo::AllocatorStack::instance().push(tarvo::allocator(a)); }
  ~AllocatorScope() { tarvo::AllocatorStack::instance().pop(); }
  AllocatorScope(const AllocatorScope&) = delete;
  AllocatorScope& operator=(const AllocatorScope&) = delete;
};
