// The engine's turn: threads that wait for it are handed it in the order they came, and the
// holder cannot take it back past them.
#include "general/engine_turn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using engine_turn::Turn;
using engine_turn::WaitingTurn;

// Blocks until the queue holds n threads.
void untilWaiting(uint32_t n) {
  while (engine_turn::g_waiting.load() != n) std::this_thread::yield();
}

// A holder that gives the turn back while threads wait hands it to the first of them: its
// own next Turn is refused, and so is every other thread's, until that one is done; then
// the next in the queue has it, in the order they came.
TEST(EngineTurn, WaitingThreadsAreHandedTheTurnInTheOrderTheyCame) {
  constexpr int kWaiters = 4;
  ASSERT_EQ(engine_turn::g_inside.load(), 0u);
  std::vector<int> order;  // written only by the thread holding the turn
  std::atomic<int> inside{-1}, letGo{-1};
  std::vector<std::thread> waiters;
  {
    const Turn mine;
    ASSERT_FALSE(mine.refused());
    {
      const Turn nested;
      EXPECT_FALSE(nested.refused());
    }
    for (int i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&, i] {
        const WaitingTurn turn;
        order.push_back(i);
        inside = i;
        while (letGo.load() < i) std::this_thread::yield();
      });
      // Queued before the next one starts.
      untilWaiting(uint32_t(i + 1));
    }
    // The nested turn's end gave nothing back.
    EXPECT_EQ(engine_turn::g_waiting.load(), uint32_t(kWaiters));
    EXPECT_TRUE(order.empty());
  }
  // Handed over as it was given back: the holder of a moment ago cannot take it again.
  {
    const Turn again;
    EXPECT_TRUE(again.refused());
  }
  for (int i = 0; i < kWaiters; ++i) {
    while (inside.load() != i) std::this_thread::yield();
    {
      const Turn again;
      EXPECT_TRUE(again.refused()) << i;
    }
    std::thread other([] {
      const Turn turn;
      EXPECT_TRUE(turn.refused());
    });
    other.join();
    letGo = i;
  }
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(engine_turn::g_inside.load(), 0u);
  EXPECT_EQ(engine_turn::g_waiting.load(), 0u);
  const Turn free;
  EXPECT_FALSE(free.refused());
}

// Many threads taking turns, waiting or refused and trying again: each time one is inside
// it is alone, and every one of them gets through.
TEST(EngineTurn, TakersAndWaitersAreAloneInsideAndAllGetThrough) {
  constexpr int kThreads = 6, kRounds = 2000;
  std::atomic<int> inside{0}, overlaps{0};
  std::atomic<long> done{0};
  const auto work = [&] {
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    inside.fetch_sub(1);
    done.fetch_add(1);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        if ((t + r) % 2 == 0) {
          const WaitingTurn turn;
          work();
          continue;
        }
        for (;;) {
          const Turn turn;
          if (turn.refused()) {
            std::this_thread::yield();
            continue;
          }
          work();
          break;
        }
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(done.load(), long{kThreads} * kRounds);
  EXPECT_EQ(engine_turn::g_inside.load(), 0u);
  EXPECT_EQ(engine_turn::g_waiting.load(), 0u);
}

}  // namespace
