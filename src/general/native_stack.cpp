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

// The calling thread's stack, looked up once: [low, high); low 0 until then, 1 when the
// stack cannot be told.
struct Bounds {
  uintptr_t low = 0;
  uintptr_t high = 0;
};
thread_local Bounds t_bounds;

Bounds lookUp() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return {1, 1};
  void* low = nullptr;
  size_t size = 0;
  const int got = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (got != 0 || low == nullptr) return {1, 1};
  return {reinterpret_cast<uintptr_t>(low), reinterpret_cast<uintptr_t>(low) + size};
}

const Bounds& bounds() {
  if (t_bounds.low == 0) [[unlikely]]
    t_bounds = lookUp();
  return t_bounds;
}

}  // namespace

size_t needed() { return kNeeded; }

uintptr_t lowBound() {
  const uintptr_t low = bounds().low;
  return low == 1 ? 0 : low;
}

size_t left() {
  const Bounds& b = bounds();
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  // Off the thread's own stack (a stack the host switched to) nothing can be told.
  if (here <= b.low || here > b.high) return SIZE_MAX;
  return here - b.low;
}

bool enough() { return left() >= kNeeded; }

std::string refusal() {
  return "The engine needs at least " + std::to_string(kNeeded >> 10) + " KiB of thread stack; this thread has " +
         std::to_string(left() >> 10) + " KiB left";
}

}  // namespace native_stack
