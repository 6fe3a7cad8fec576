#include "general/native_stack.h"

#include <pthread.h>

namespace native_stack {

size_t threadStackBytes() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  size_t size = 0;
  const int got = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  return got == 0 ? size : 0;
}

namespace {

std::string verdict() {
  const size_t have = threadStackBytes();
  if (have == 0 || have >= tarvo::kThreadStackNeeded) return std::string();
  return "The engine needs a thread stack of at least " + std::to_string(tarvo::kThreadStackNeeded >> 20) +
         " MiB; this thread has " + std::to_string(have >> 10) + " KiB";
}

}  // namespace

const std::string& shortfall() {
  thread_local const std::string t_verdict = verdict();
  return t_verdict;
}

}  // namespace native_stack
