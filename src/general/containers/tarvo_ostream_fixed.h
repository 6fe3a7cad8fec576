#pragma once
// Output stream over storage of fixed capacity that never overflows: near the end, the
// write position is pulled back into a tail reserve, so the head of the content survives
// and only the tail keeps changing. Never allocates and never reports an error.

#include <algorithm>
#include <cstring>

#include "general/containers/tarvo_integer_unchecked.h"
#include "general/containers/tarvo_ostream.h"

namespace tarvo {

template <typename CharT, typename SizeT>
struct DefaultCharTraits;

// Sizes of the fixed streams: plain 32-bit arithmetic, never checked.
using fixed_stream_size = int_a<unsigned int>;

template <typename CharT>
class ostream_memory_fixed_buf : public basic_ostream<CharT, fixed_stream_size> {
 public:
  using SizeT = fixed_stream_size;

  // REQUIRES: 1 <= reserve <= capacity; data holds capacity elements and outlives the stream.
  ostream_memory_fixed_buf(CharT* data, SizeT capacity, SizeT reserve)
      : m_data(data), m_capacity(capacity), m_size(0), m_position(0), m_reserve(reserve) {}

  SizeT size() const override { return m_size; }
  SizeT tellp() const override { return m_position; }
  // Positions beyond the capacity are clamped to it, so no later write can leave the storage.
  void seekp(SizeT position) override { m_position = std::min(position, m_capacity); }
  void truncate(SizeT n) override {
    m_size = std::min(n, m_capacity);
    if (m_position > m_size) m_position = m_size;
  }

  void put(CharT c) override {
    pull_back();
    m_data[m_position] = c;
    ++m_position;
    if (m_size < m_position) m_size = m_position;
  }

  void write(const CharT* p, SizeT n) override {
    pull_back();
    while (n > 0) {
      SizeT k = std::min(n, raw_access_size());
      std::memcpy(raw_access(), p, k * sizeof(CharT));
      finalize_raw_access(k);
      p += k;
      n -= k;
    }
  }

  // Moves a position at or past the threshold back to the restart position (size unchanged).
  SizeT raw_access_size() const override {
    if (m_position < threshold()) return m_capacity - m_position;
    m_position = restart();
    return m_reserve;
  }
  CharT* raw_access() override { return m_data + m_position; }
  void finalize_raw_access(SizeT n) override {
    m_position = std::min(m_position + n, m_capacity);
    if (m_size < m_position) m_size = m_position;
  }

  // The content as a NUL-terminated text; a full buffer loses its last element to the NUL.
  const CharT* data() const {
    m_data[m_size < m_capacity ? m_size : m_capacity - 1] = CharT(0);
    return m_data;
  }
  // Copies the content to dst, which must hold size() elements; returns size().
  SizeT dump(CharT* dst) const {
    std::memcpy(dst, m_data, m_size * sizeof(CharT));
    return m_size;
  }
  // The content as a new string on a (text: NUL-terminated in its buffer); the empty
  // string when the stream is empty or the allocation failed (the allocator's error is
  // then pending). Needs tarvo_string_impl.h where it is used.
  template <typename Allocator>
  basic_string<CharT, int_a<unsigned int>, DefaultCharTraits<CharT, int_a<unsigned int>>> str(const Allocator& a) const {
    basic_string<CharT, int_a<unsigned int>, DefaultCharTraits<CharT, int_a<unsigned int>>> result;
    if (m_size == 0) return result;
    CharT* dst = result.reserve_for_length(int_a<unsigned int>(m_size), a);
    if (dst == nullptr) return result;
    std::memcpy(dst, m_data, m_size * sizeof(CharT));
    result.ensureNullTermination();
    return result;
  }
  const CharT* __debug__buffer() const { return m_data; }
  SizeT capacity() const { return m_capacity; }

 private:
  SizeT threshold() const { return m_capacity - m_reserve / 2; }
  SizeT restart() const { return m_capacity - m_reserve; }
  void pull_back() {
    if (m_position >= threshold()) m_position = m_size = restart();
  }

  CharT* m_data;
  SizeT m_capacity;
  SizeT m_size;
  mutable SizeT m_position;
  SizeT m_reserve;
};

// A text stream that carries its own N characters, with a reserve of 100.
template <unsigned N>
class ostream_memory_fixed : public ostream_memory_fixed_buf<char> {
  static_assert(N >= 100, "the reserve is 100 characters");

 public:
  ostream_memory_fixed() : ostream_memory_fixed_buf<char>(m_storage, N, 100) {}
  ostream_memory_fixed(const ostream_memory_fixed&) = delete;
  ostream_memory_fixed& operator=(const ostream_memory_fixed&) = delete;

 private:
  char m_storage[N];
};

}  // namespace tarvo
