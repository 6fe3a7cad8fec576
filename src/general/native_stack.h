#pragma once
// The native stack a thread must have for the engine to run on it.
//
// Every recursion of the engine is bounded: node evaluations by kMaxEvaluationDepth, walks
// over values (hash, compare, print, write, read, release) by kMaxValueDepth. The deepest
// run within both bounds, measured on a painted stack (test/eval/stack_need_test.cpp), uses
// about XXX in the release build and XXX in the sanitizer build, whose frames are several
// times larger; kThreadStackNeeded leaves room above that. A thread with less is refused
// before anything runs on it, so whether a run succeeds never depends on the stack; the
// native-stack guard of the walks (s_streamer.h) stays as a last guard no run reaches.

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
