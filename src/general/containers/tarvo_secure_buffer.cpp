/*
 * Takes a block from an allocator, hands it over on move assignment, and wipes it before returning
 * it.
 */
#include "general/containers/tarvo_secure_buffer.h"

#include <sodium.h>

namespace tarvo {

secure_buffer::secure_buffer(uint32_t size, const allocator& a) : m_allocator(nullptr) {
  if (size == 0) return;
  FlagStack::FlagStackGuard scope;
  unsigned char* block = a->allocate<unsigned char>(size);
  TARVO_CHECK(11);
  // Set only past the check, so after a failed allocation release() finds no block.
  m_allocator = a;
  m_data = block;
  m_size = size;
}

secure_buffer& secure_buffer::operator=(secure_buffer&& other) noexcept {
  if (this != &other) {
    // Must precede the overwrites below, which would lose the old block unwiped.
    release();
    m_allocator = std::move(other.m_allocator);
    m_data = other.m_data;
    m_size = other.m_size;
    other.m_data = nullptr;
    other.m_size = 0;
  }
  return *this;
}

void secure_buffer::release() {
  if (!m_data) return;
  // Unlike a plain memset before a free, this wipe is not optimised away.
  sodium_memzero(m_data, m_size);
  m_allocator->deallocate_super(m_data);
  m_data = nullptr;
  m_size = 0;
  m_allocator = nullptr;
}

}  // namespace tarvo
