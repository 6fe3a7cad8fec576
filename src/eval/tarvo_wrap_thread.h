#pragma once
// One thread at a time inside the facade.
//
// The engine's error state and log, its run budget, allocator counters and pattern cache are
// process-wide and unguarded, so two facade calls must never overlap. Any thread may call,
// but while one thread is inside the facade a call from another is refused at its entry,
// before it touches anything: an operation that answers with a message returns
// TW_Environment::kOtherThreadInside, one that answers with a flag returns false. What cannot
// report a refusal (the holders' releases and copies, the destructors, the Reset setters,
// TW_Environment::deallocate) waits for the other thread to leave instead: refusing it would
// leak. A call made while the same thread is already inside (a hook called from a call, a
// facade call made by another) enters freely; the outermost entry gives the facade back.
// Taking and giving back are an acquire and a release of one atomic word, so what one
// thread's call left in the engine is seen whole by the next thread's.

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace tw_thread {

// The thread inside the facade, 0 when none.
extern std::atomic<uintptr_t> g_inside;

inline uintptr_t self() { return static_cast<uintptr_t>(pthread_self()); }

// The calling thread's turn for one facade operation: held from construction to destruction
// unless refused().
class Turn {
 public:
  Turn() noexcept {
    uintptr_t seen = 0;
    const uintptr_t me = self();
    if (g_inside.compare_exchange_strong(seen, me, std::memory_order_acquire, std::memory_order_relaxed))
      m_state = State::kFirst;
    else if (seen == me)
      m_state = State::kNested;
    else
      m_state = State::kRefused;
  }
  ~Turn() {
    if (m_state == State::kFirst) g_inside.store(0, std::memory_order_release);
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  // Whether another thread is inside: the operation must return at once, changing nothing.
  bool refused() const { return m_state == State::kRefused; }

 protected:
  enum class State : uint8_t { kFirst, kNested, kRefused };
  State m_state;
};

// A turn for an operation that cannot report a refusal: it waits until the other thread
// has left.
class WaitingTurn : public Turn {
 public:
  WaitingTurn() noexcept {
    if (m_state == State::kRefused) [[unlikely]] {
      waitForTurn();
      m_state = State::kFirst;
    }
  }

 private:
  // Returns once the calling thread holds the facade.
  [[gnu::noinline]] static void waitForTurn();
};

}  // namespace tw_thread
