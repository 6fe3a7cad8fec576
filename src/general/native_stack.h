#pragma once
// The native stack a thread must have for the engine to run on it.
//
// Every recursion of the engine is bounded: node evaluations by kMaxEvaluationDepth, walks
// over values (hash, compare, print, write) by kMaxValueDepth, the stream reader by the
// stream's nesting. Measured on a painted stack (test/eval/stack_need_test.cpp), release /
// sanitizer build: the deepest recursion 1.6 / 3.8 MB, every walk over the deepest values
// 1.1 / 6.1 MB, reading a stream nested to its bound 1.2 / 8.3 MB. A walk may run at the
// deepest recursion: 2.8 / 12.0 MB at most, within 4 / 16 MiB. A thread with less is
// refused before anything runs on it, so whether a run succeeds never depends on the
// stack; the native-stack guard of the walks (s_streamer.h) stays as a last guard that no
// run within the bounds reaches. 4 MiB is also the stack of a default Node.js worker.

#include <cstddef>
#include <cstdint>
#include <string>

#include "general/sanitizer.h"

namespace tarvo {
#ifdef TARVO_ADDRESS_SANITIZER
inline constexpr size_t kThreadStackNeeded = size_t{16} << 20;
#else
inline constexpr size_t kThreadStackNeeded = size_t{4} << 20;
#endif
}  // namespace tarvo

namespace native_stack {

// The size of the calling thread's stack in bytes; 0 when it cannot be told.
size_t threadStackBytes();

// Empty when the calling thread's stack holds kThreadStackNeeded (or its size cannot be
// told); otherwise the refusal, naming the size needed and the size the thread has. The
// verdict is kept per thread.
const std::string& shortfall();

}  // namespace native_stack
