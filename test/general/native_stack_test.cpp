// What is left of the calling thread's stack: counted from the caller's frame down to the
// thread's limit, per thread, and not judged at all on a stack the host switched to.
#include "general/native_stack.h"

#include <gtest/gtest.h>
#include <ucontext.h>

#include <cstdint>
#include <vector>

#include "support/thread_stack.h"

namespace {

[[gnu::noinline]] size_t leftBelow(int levels) {
  volatile char pad[1024];
  pad[0] = 1;
  const size_t left = levels == 0 ? native_stack::left() : leftBelow(levels - 1);
  return left + pad[0] - 1;  // no tail call: the frame stays
}

TEST(NativeStackTest, WhatIsLeftIsCountedFromTheCallersFrameOnItsOwnThread) {
  constexpr size_t kThread = size_t{512} << 10;
  size_t top = 0, deep = 0;
  uintptr_t low = 0;
  stackUsedBy(kThread, [&] {
    top = native_stack::left();
    deep = leftBelow(100);
    low = native_stack::lowBound();
  });
  EXPECT_LT(top, kThread);
  EXPECT_GT(top, kThread - (size_t{64} << 10));
  EXPECT_LT(deep, top);
  EXPECT_GE(top - deep, 100 * sizeof(void*));  // a hundred frames, a return address each at least
  EXPECT_NE(low, native_stack::lowBound());  // each thread its own bound
  EXPECT_LT(native_stack::left(), SIZE_MAX);
}

ucontext_t g_main, g_fiber;
size_t g_fiberLeft = 0;
bool g_fiberEnough = false;

TEST(NativeStackTest, AStackTheHostSwitchedToIsNotJudged) {
  std::vector<char> stack(size_t{64} << 10);
  ASSERT_EQ(getcontext(&g_fiber), 0);
  g_fiber.uc_stack.ss_sp = stack.data();
  g_fiber.uc_stack.ss_size = stack.size();
  g_fiber.uc_link = &g_main;
  makecontext(&g_fiber, [] {
    g_fiberLeft = native_stack::left();
    g_fiberEnough = native_stack::enough();
  }, 0);
  ASSERT_EQ(swapcontext(&g_main, &g_fiber), 0);
  EXPECT_EQ(g_fiberLeft, SIZE_MAX);
  EXPECT_TRUE(g_fiberEnough);
}

}  // namespace
