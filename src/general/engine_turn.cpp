// The engine's turn: the word and the wait.
#include "general/engine_turn.h"

#include <chrono>
#include <thread>

namespace engine_turn {

std::atomic<uintptr_t> g_inside{0};

void WaitingTurn::waitForTurn() {
  const uintptr_t me = self();
  // Calls are short as a rule: yield a while, then poll at a pace that costs nothing while
  // another thread runs a long one.
  for (unsigned tries = 0;; ++tries) {
    uintptr_t seen = 0;
    if (g_inside.compare_exchange_weak(seen, me, std::memory_order_acquire, std::memory_order_relaxed)) return;
    if (tries < 64)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

}  // namespace engine_turn
