// The engine's turn: the word, the queue, the hand-over and fork().
#include "general/engine_turn.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>

namespace engine_turn {

std::atomic<uintptr_t> g_inside{0};
std::atomic<uint32_t> g_waiting{0};

namespace {

// A waiting thread, on its own stack while it waits.
struct Waiter {
  explicit Waiter(uintptr_t id) : thread(id) {}
  const uintptr_t thread;
  Waiter* next = nullptr;
  std::condition_variable wake;
};

// The queue, first come first; s_queue guards it and every change of g_waiting.
std::mutex s_queue;
Waiter* s_first = nullptr;
Waiter* s_last = nullptr;

void dropFirst() {
  s_first = s_first->next;
  if (s_first == nullptr) s_last = nullptr;
  g_waiting.fetch_sub(1, std::memory_order_seq_cst);
}

}  // namespace

void handOver() noexcept {
  const std::lock_guard<std::mutex> lock(s_queue);
  Waiter* const first = s_first;
  if (first == nullptr) return;
  // A thread that took the free turn meanwhile hands it over when it gives it back.
  uintptr_t seen = 0;
  if (!g_inside.compare_exchange_strong(seen, first->thread, std::memory_order_acq_rel, std::memory_order_relaxed))
    return;
  dropFirst();
  first->wake.notify_one();
}

void waitForTurn() noexcept {
  Waiter me(self());
  std::unique_lock<std::mutex> lock(s_queue);
  (s_last != nullptr ? s_last->next : s_first) = &me;
  s_last = &me;
  g_waiting.fetch_add(1, std::memory_order_seq_cst);
  for (;;) {
    // Handed over: the holder took this thread out of the queue.
    if (g_inside.load(std::memory_order_acquire) == me.thread) return;
    // First in the queue while the turn is free (given back before this thread was counted).
    uintptr_t seen = 0;
    if (s_first == &me &&
        g_inside.compare_exchange_strong(seen, me.thread, std::memory_order_seq_cst, std::memory_order_relaxed)) {
      dropFirst();
      return;
    }
    me.wake.wait(lock);
  }
}

namespace {

// Whether this thread's fork took the turn (it did not when forking from inside a call).
thread_local bool t_forkTook = false;

void beforeFork() {
  const uintptr_t me = self();
  t_forkTook = g_inside.load(std::memory_order_relaxed) != me;
  if (t_forkTook) {
    uintptr_t seen = 0;
    if (!g_inside.compare_exchange_strong(seen, me, std::memory_order_acquire, std::memory_order_relaxed))
      waitForTurn();
  }
  // The queue is copied whole, never halfway through a change.
  s_queue.lock();
}

void afterForkInParent() {
  s_queue.unlock();
  if (t_forkTook) giveBack();
  t_forkTook = false;
}

void afterForkInChild() {
  // The queued threads are the parent's: none of them exists here.
  s_first = s_last = nullptr;
  g_waiting.store(0, std::memory_order_seq_cst);
  s_queue.unlock();
  if (t_forkTook) g_inside.store(0, std::memory_order_release);
  t_forkTook = false;
}

[[maybe_unused]] const int s_forkHandlers = pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);

}  // namespace

}  // namespace engine_turn
