#pragma once
// Test support: a body run on a thread of its own whose stack holds a given number of
// bytes, for walks that must stop, or get through, within a known stack.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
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
