#pragma once
// tarvo::WindowMemo: what one walk learnt about a window of a shared buffer (a string's
// bytes), found again by the window: the buffer's address, the window's start and length,
// and a tag the caller picks. A byte form may name one buffer from many places; a walk that
// pays for each distinct window once stays linear in what is distinct, not in how often it
// is named.
//
// Each entry holds a reference to its buffer, so an address never names a newer buffer
// while the memo lives. The slots come from the allocator current at the first entry and go
// back to it; a failed allocation is that allocator's evaluation error, and the memo then
// forgets nothing it held but remembers nothing new.

#include <cstdint>
#include <new>
#include <utility>

#include "general/containers/refcounted.h"
#include "general/containers/tarvo_allocator.h"

namespace tarvo {

template <typename V>
class WindowMemo {
 public:
  struct Window {
    const RefCountable* buffer = nullptr;  // never null in an entry
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t tag = 0;
    bool operator==(const Window&) const = default;
  };

  WindowMemo() = default;
  ~WindowMemo() { clear(); }
  WindowMemo(const WindowMemo&) = delete;
  WindowMemo& operator=(const WindowMemo&) = delete;

  // The value remembered for window, or null.
  const V* find(const Window& window) const {
    if (m_count == 0) return nullptr;
    const Slot& slot = m_slots[probe(window)];
    return slot.m_window.buffer == nullptr ? nullptr : &slot.m_value;
  }
  // Remembers value for window unless it holds one already (the first stays). False after
  // the slots could not grow (the allocator's error is pending). REQUIRES: window.buffer
  // is a live counted object.
  bool remember(const Window& window, V value) {
    if ((uint64_t(m_count) + 1) * 2 > m_capacity) [[unlikely]] {
      if (!grow()) return false;
    }
    Slot& slot = m_slots[probe(window)];
    if (slot.m_window.buffer != nullptr) return true;
    window.buffer->attach();
    slot.m_window = window;
    slot.m_value = std::move(value);
    ++m_count;
    return true;
  }
  uint32_t size() const { return m_count; }

 private:
  struct Slot {
    Window m_window;  // buffer null: free
    V m_value{};
  };

  uint64_t home(const Window& w) const {
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(w.buffer));
    h = (h ^ (uint64_t(w.start) << 32 | w.length)) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29) ^ w.tag) * 0xBF58476D1CE4E5B9ull;
    return h >> m_shift;
  }
  uint64_t probe(const Window& w) const {
    for (uint64_t i = home(w);; i = (i + 1) & (m_capacity - 1)) {
      const Window& at = m_slots[i].m_window;
      if (at.buffer == nullptr || at == w) return i;
    }
  }

  [[gnu::noinline]] bool grow() {
    const uint64_t capacity = m_capacity == 0 ? 64 : 2 * m_capacity;
    IAllocatorBase* allocator = m_allocator != nullptr ? m_allocator : AllocatorStack::instance().current();
    Slot* slots = allocator->template allocate<Slot, uint64_t>(capacity);
    if (slots == nullptr) [[unlikely]]
      return false;
    for (uint64_t i = 0; i < capacity; ++i) ::new (slots + i) Slot();
    Slot* old = m_slots;
    const uint64_t oldCapacity = m_capacity;
    m_slots = slots;
    m_capacity = capacity;
    m_shift = static_cast<unsigned>(64 - __builtin_ctzll(capacity));
    m_allocator = allocator;
    // Entries move with their references.
    for (uint64_t i = 0; i < oldCapacity; ++i) {
      if (old[i].m_window.buffer != nullptr) {
        Slot& slot = m_slots[probe(old[i].m_window)];
        slot.m_window = old[i].m_window;
        slot.m_value = std::move(old[i].m_value);
      }
      old[i].~Slot();
    }
    if (old != nullptr) allocator->deallocate_super(old);
    return true;
  }

  void clear() {
    for (uint64_t i = 0; i < m_capacity; ++i) {
      if (m_slots[i].m_window.buffer != nullptr) BaseHandle::doDetach(m_slots[i].m_window.buffer);
      m_slots[i].~Slot();
    }
    if (m_slots != nullptr) m_allocator->deallocate_super(m_slots);
    m_slots = nullptr;
    m_capacity = 0;
    m_count = 0;
  }

  Slot* m_slots = nullptr;
  uint64_t m_capacity = 0;  // a power of two, or 0 before the first entry
  unsigned m_shift = 64;
  uint32_t m_count = 0;
  IAllocatorBase* m_allocator = nullptr;  // holds itself while the slots are live
};

}  // namespace tarvo
