#pragma once
// The engine's turn: one thread at a time.
//
// The engine's error state and log, its run budget, allocator counters and pattern cache are
// process-wide and unguarded, so work on them from two threads must never overlap. Any
// thread may take the turn while no other holds it; a thread that holds it takes it again
// freely (a hook called from inside a call), and its outermost holder gives it back. The
// host facade takes it at every entry (eval/tarvo_wrap.h): a Turn where the operation can
// answer with a refusal, a WaitingTurn where it cannot (releases, copies into holders, a
// thread's exit giving back what it kept). Taking and giving back are an acquire and a
// release of one atomic word, so what one thread left in the engine is seen whole by the
// next.
//
// Waiting threads queue in the order they come, and a holder that gives the turn back while
// any wait hands it to the first of them instead of freeing it: the holder's next call is
// refused until that thread is done, so a waiting thread waits for the call in progress and
// for the threads queued before it, never for a stream of later calls.
//
// fork() takes the turn as a WaitingTurn does (it waits for another thread's call in
// progress to end) and gives it back on both sides, so the child starts with the turn free
// and the engine between calls, never halfway through a call whose thread it lacks. A fork
// made from inside a call keeps the forking thread's turn held on both sides.

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace engine_turn {

// The thread holding the turn, 0 when none.
extern std::atomic<uintptr_t> g_inside;
// How many threads wait for the turn.
extern std::atomic<uint32_t> g_waiting;

inline uintptr_t self() { return static_cast<uintptr_t>(pthread_self()); }

// Gives the free turn to the first waiting thread, if any, and wakes it.
[[gnu::noinline]] void handOver() noexcept;
// Queues the calling thread, which another holds the turn for; returns once it holds it.
[[gnu::noinline]] void waitForTurn() noexcept;

// The word cleared, then the count read: a thread that queues meanwhile either finds the
// word clear or is counted here (both sides are sequentially consistent).
inline void giveBack() noexcept {
  g_inside.store(0, std::memory_order_seq_cst);
  if (g_waiting.load(std::memory_order_seq_cst) != 0) [[unlikely]]
    handOver();
}

// The calling thread's turn: held from construction to destruction unless refused().
class Turn {
 public:
  Turn() noexcept {
    const uintptr_t me = self();
    // Only this thread writes its own mark (or hands it over while this thread waits): a
    // plain load tells a nested entry for sure.
    if (g_inside.load(std::memory_order_relaxed) == me) {
      m_state = State::kNested;
      return;
    }
    uintptr_t seen = 0;
    m_state = g_inside.compare_exchange_strong(seen, me, std::memory_order_acquire, std::memory_order_relaxed)
                  ? State::kFirst
                  : State::kRefused;
  }
  ~Turn() {
    if (m_state == State::kFirst) giveBack();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  // Whether another thread holds the turn: the caller must return at once, changing nothing.
  bool refused() const { return m_state == State::kRefused; }

 protected:
  enum class State : uint8_t { kFirst, kNested, kRefused };
  State m_state;
};

// A turn for work that cannot report a refusal: it queues until the turn is handed to it.
class WaitingTurn : public Turn {
 public:
  WaitingTurn() noexcept {
    if (m_state == State::kRefused) [[unlikely]] {
      waitForTurn();
      m_state = State::kFirst;
    }
  }
};

}  // namespace engine_turn
