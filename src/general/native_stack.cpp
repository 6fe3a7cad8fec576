#include "general/native_stack.h"

#include <pthread.h>

#include "general/sanitizer.h"

namespace native_stack {

namespace {

// The figures of native_stack.h, chosen where the library is compiled.
#if defined(TARVO_ADDRESS_SANITIZER)
constexpr size_t kNeeded = size_t{15} << 20;
#elif !defined(__OPTIMIZE__)
constexpr size_t kNeeded = size_t{13} << 19;
#else
constexpr size_t kNeeded = size_t{7} << 19;
#endif

// 0 until the thread's bound is looked up, 1 when it cannot be told.
thread_local uintptr_t t_low = 0;

uintptr_t lookUp() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 1;
  void* low = nullptr;
  size_t size = 0;
  const int got = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  return got == 0 && low != nullptr ? reinterpret_cast<uintptr_t>(low) : 1;
}

}  // namespace

size_t needed() { return kNeeded; }

uintptr_t lowBound() {
  uintptr_t low = t_low;
  if (low == 0) [[unlikely]]
    t_low = low = lookUp();
  return low == 1 ? 0 : low;
}

size_t left() {
  const uintptr_t low = lowBound();
  if (low == 0) return SIZE_MAX;
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return here > low ? here - low : 0;
}

bool enough() { return left() >= kNeeded; }

std::string refusal() {
  return "The engine needs at least " + std::to_string(kNeeded >> 10) + " KiB of thread stack; this thread has " +
         std::to_string(left() >> 10) + " KiB left";
}

}  // namespace native_stack
