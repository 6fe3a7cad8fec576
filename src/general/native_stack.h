#pragma once
// The native stack the engine needs left on the calling thread when a host call enters it.
//
// Every recursion of the engine is bounded: node evaluations by kMaxEvaluationDepth, walks
// over values (hash, compare, print, write) by kMaxValueDepth, the stream reader by the
// stream's nesting. Measured on a painted stack (test/eval/stack_need_test.cpp), the deepest
// recursion with the deepest walk on top of it takes 3.0 MB in the release build, 5.4 MB in
// a Debug -O0 build and up to 12.1 MB under AddressSanitizer (7.5 MB in the add-on's build);
// the need is that and a fifth or more: 3.5, 6.5 and 15 MiB. Every host entry that can recurse refuses a thread with
// less left below its frame, so whether a run succeeds never depends on the stack, whatever
// the host's own frames took; the native-stack guard of the walks (s_streamer.h) stays as a
// last guard that no run within the bounds reaches. Node.js's main thread under
// "ulimit -s 4096" keeps about 4,080 KiB at the add-on's entries.

#include <cstddef>
#include <cstdint>
#include <string>

namespace native_stack {

// The stack, in bytes, that must be left at an entry for this build (release, unoptimised
// or sanitized); a figure of the library, whatever its callers were compiled with.
size_t needed();

// The lowest address the calling thread's stack may reach; 0 when it cannot be told. Found
// once per thread.
uintptr_t lowBound();

// The bytes from the caller's frame down to the thread's stack limit; SIZE_MAX when the
// limit cannot be told, or the caller runs on a stack other than the thread's own.
size_t left();

// Whether the calling thread has needed() left: a compare once the thread's bound is known.
bool enough();

// The refusal for a thread without enough(), naming the need and what is left:
// "The engine needs at least <n> KiB of thread stack; this thread has <m> KiB left".
std::string refusal();

}  // namespace native_stack
