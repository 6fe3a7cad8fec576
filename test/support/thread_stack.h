#pragma once
// Test support: a body run on a thread of its own whose stack holds a given number of
// bytes, for walks that must stop, or get through, within a known stack.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>

inline void runOnStack(size_t stackBytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stackBytes), 0);
  pthread_t thread;
  auto start = [](void* f) -> void* {
    (*static_cast<const std::function<void()>*>(f))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, start, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// The bytes of stack body used on a thread of stackBytes: the stack is painted first, and
// the lowest byte no longer holding the paint marks how deep body went.
inline size_t stackUsedBy(size_t stackBytes, const std::function<void()>& body) {
  constexpr unsigned char kPaint = 0xA5;
  void* memory = nullptr;
  if (posix_memalign(&memory, 4096, stackBytes) != 0) return 0;
  std::memset(memory, kPaint, stackBytes);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, memory, stackBytes);
  pthread_t thread;
  auto start = [](void* f) -> void* {
    (*static_cast<const std::function<void()>*>(f))();
    return nullptr;
  };
  size_t used = 0;
  if (pthread_create(&thread, &attr, start, const_cast<std::function<void()>*>(&body)) == 0) {
    pthread_join(thread, nullptr);
    const unsigned char* p = static_cast<const unsigned char*>(memory);
    size_t untouched = 0;
    while (untouched < stackBytes && p[untouched] == kPaint) ++untouched;
    used = stackBytes - untouched;
  }
  pthread_attr_destroy(&attr);
  free(memory);
  return used;
}
