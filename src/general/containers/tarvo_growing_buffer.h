#pragma once
// tarvo::GrowingBuffer: a byte buffer from the current allocator, grown only as bytes
// arrive, so a length declared by the input never commits more than twice the bytes the
// input actually supplied.

#include <cstdint>
#include <cstring>

#include "general/containers/tarvo_allocator.h"
#include "general/error_stack.h"

namespace tarvo {

class GrowingBuffer {
 public:
  GrowingBuffer() = default;
  GrowingBuffer(const GrowingBuffer&) = delete;
  GrowingBuffer& operator=(const GrowingBuffer&) = delete;
  ~GrowingBuffer() {
    if (m_data != nullptr) m_alloc->deallocate_super(m_data);
  }

  unsigned char* data() const { return m_data; }
  uint64_t capacity() const { return m_capacity; }

  // Room for at least have + 1 bytes, at most limit, keeping the first have bytes; false
  // after an allocation failure.
  bool grow(uint64_t have, uint64_t limit) {
    uint64_t next = m_capacity < kFirst ? kFirst : m_capacity * 2;
    if (next > limit) next = limit;
    FlagStack::FlagStackGuard scope;
    unsigned char* bigger = m_alloc->allocate<unsigned char>(next);
    TARVO_CHECK(33, false);
    if (bigger == nullptr) return false;
    if (have != 0) std::memcpy(bigger, m_data, have);
    if (m_data != nullptr) m_alloc->deallocate_super(m_data);
    m_data = bigger;
    m_capacity = next;
    return true;
  }

 private:
  static constexpr uint64_t kFirst = 4096;
  allocator m_alloc;
  unsigned char* m_data = nullptr;
  uint64_t m_capacity = 0;
};

}  // namespace tarvo
