#pragma once
// A block of bytes on an allocator that is overwritten with zeros before it goes back:
// the carrier of secret bytes (big-integer magnitudes of keys and shares) until a byte
// string takes them over. Move-only, so the bytes exist in one place.

#include <cstdint>

#include "general/containers/tarvo_allocator.h"

namespace tarvo {

class secure_buffer {
 public:
  // Empty: no block.
  secure_buffer() noexcept : m_allocator(nullptr) {}
  // size bytes of uninitialised memory from a; size 0 gives an empty buffer. After a heap
  // failure (an evaluation error of the allocator) the buffer is empty. REQUIRES: a is not empty.
  explicit secure_buffer(uint32_t size, const allocator& a = allocator());
  secure_buffer(secure_buffer&& other) noexcept
      : m_allocator(std::move(other.m_allocator)), m_data(other.m_data), m_size(other.m_size) {
    other.m_data = nullptr;
    other.m_size = 0;
  }
  secure_buffer& operator=(secure_buffer&& other) noexcept;
  secure_buffer(const secure_buffer&) = delete;
  secure_buffer& operator=(const secure_buffer&) = delete;
  ~secure_buffer() { release(); }

  unsigned char* data() { return m_data; }
  const unsigned char* data() const { return m_data; }
  uint32_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }

  // Zeroes the bytes and gives the block back; the buffer is empty afterwards.
  void release();

 private:
  allocator m_allocator;  // the allocator of m_data, kept alive with it
  unsigned char* m_data = nullptr;
  uint32_t m_size = 0;
};

}  // namespace tarvo
