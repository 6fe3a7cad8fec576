#pragma once
// Test support: an allocator on malloc that knows the size of every live block, keeps a
// copy of each block's bytes as they were when it came back, and can refuse after a
// number of successful requests.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "general/containers/tarvo_allocator.h"

class InspectingAllocator final : public tarvo::IAllocatorBase {
 public:
  struct Freed {
    void* block;
    std::string bytes;  // the block's content at the moment it was returned
  };

  std::map<void*, uint64_t> m_live;  // block -> size
  std::vector<Freed> m_freed;
  int m_allowed = -1;  // successful requests left before refusing; -1 for no limit

  // The size of a live block, 0 when p is none.
  uint64_t sizeOf(const void* p) const {
    auto it = m_live.find(const_cast<void*>(p));
    return it == m_live.end() ? 0 : it->second;
  }
  // The bytes a returned block held when it came back; empty when it never did.
  std::string freedBytes(const void* p) const {
    for (const Freed& f : m_freed)
      if (f.block == p) return f.bytes;
    return {};
  }

 protected:
  void* allocate_impl(uint64_t size) override {
    if (m_allowed == 0) {
      ErrorStack::instance().signalError<CEvalError>("inspecting_allocator", 40, "Inspecting allocator refused");
      return nullptr;
    }
    if (m_allowed > 0) --m_allowed;
    void* block = std::malloc(size);
    m_live[block] = size;
    return block;
  }
  void deallocate_impl(void* block) override {
    m_freed.push_back({block, std::string(static_cast<const char*>(block), m_live[block])});
    m_live.erase(block);
    std::free(block);
  }
};
