#pragma once
// Test support: an allocator on malloc that counts the bytes it holds (each block's stamp
// included) and the most it ever held at once.

#include <cstdint>
#include <cstdlib>
#include <map>

#include "general/containers/tarvo_allocator.h"

class CountingAllocator final : public tarvo::IAllocatorBase {
 public:
  // Charged to the run in progress as the engine's own allocators are.
  CountingAllocator() : IAllocatorBase(Charged{}) {}
  uint64_t m_live = 0;
  uint64_t m_peak = 0;

 protected:
  void* allocate_impl(uint64_t size) override {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    m_sizes[block] = size;
    m_live += size;
    if (m_live > m_peak) m_peak = m_live;
    return block;
  }
  void deallocate_impl(void* block) override {
    m_live -= m_sizes[block];
    m_sizes.erase(block);
    std::free(block);
  }

 private:
  std::map<void*, uint64_t> m_sizes;
};
