#pragma once
// PtrWrap<T>: the facade's owning holder of one heap copy of a T, or of nothing.
//
// The copy lives on the allocator that was current when it was made and goes back to that
// same allocator, whichever is current when it is released. The holder is not copyable; a
// holder that goes out of existence releases its object, so a facade object that is simply
// dropped leaks nothing. Releasing runs T's destructor and returns the memory: for a
// tarvo::Handle<Packet> that drops one reference to the packet, for an RTElement the
// value's record, for a HashCode or GlobalID only the memory.
//
// Every operation but reset and dup leaves the holder empty when its source is empty; dup
// from an empty holder acts as reset_ptr. Allocation failures (error pending) leave the
// holder empty.
//
// Every operation that makes, moves or releases an object takes the engine's turn, waiting
// while another thread holds it (general/engine_turn.h): a holder may go out of existence on
// any thread.

#include <utility>

#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_allocator_impl.h"
#include "general/engine_turn.h"

template <typename T>
class PtrWrap {
 public:
  PtrWrap() = default;
  PtrWrap(const PtrWrap&) = delete;
  PtrWrap& operator=(const PtrWrap&) = delete;
  ~PtrWrap() { clear(); }

  // Releases the held object, then owns p, which must come from the current allocator.
  void take_over(T* p) {
    const engine_turn::WaitingTurn turn;
    clear();
    m_ptr = p;
    if (p) m_allocator = tarvo::allocator();
  }
  // Releases the held object, then takes other's object; other becomes empty.
  void move(PtrWrap& other) {
    if (&other == this) return;
    const engine_turn::WaitingTurn turn;
    clear();
    m_ptr = other.m_ptr;
    m_allocator = std::move(other.m_allocator);
    other.m_ptr = nullptr;
    other.m_allocator = tarvo::allocator(nullptr);
  }
  // Releases the held object to the allocator that made it; the holder becomes empty.
  void clear() {
    if (!m_ptr) return;
    const engine_turn::WaitingTurn turn;
    T* p = m_ptr;
    tarvo::allocator owner = std::move(m_allocator);
    m_ptr = nullptr;
    m_allocator = tarvo::allocator(nullptr);
    p->~T();
    owner->deallocate_super(p);
  }

  T* get() { return m_ptr; }
  const T* get() const { return m_ptr; }
  T* get_ptr() { return m_ptr; }
  const T* get_ptr() const { return m_ptr; }
  bool isNull() const { return m_ptr == nullptr; }

  // Releases the held object, then holds a fresh copy of v (v may be the held object).
  void reset(const T& v) {
    const engine_turn::WaitingTurn turn;
    tarvo::allocator current;
    T* copy = current->template allocate_and_construct<T>(1, v);
    clear();
    if (!copy) return;
    m_ptr = copy;
    m_allocator = std::move(current);
  }
  // reset with other's object; an empty other empties this holder.
  void dup(const PtrWrap& other) { reset_ptr(other); }
  void reset_ptr(const PtrWrap& other) {
    if (&other == this) return;
    const engine_turn::WaitingTurn turn;
    if (other.m_ptr)
      reset(*other.m_ptr);
    else
      clear();
  }

 private:
  T* m_ptr = nullptr;
  tarvo::allocator m_allocator{nullptr};
};
