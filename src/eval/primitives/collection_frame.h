#pragma once
// The frame shared by the text, conversion and UTF-8 built-ins: a step that left an error
// pending ends the function with NIL, after the note "Error barrier was hit" at the
// collection's file and the function's index (flow control passes without a note).

#include "eval/primitives/primitives.h"
#include "general/containers/tarvo_utf8string.h"
#include "general/copy_rate.h"
#include "general/run_budget.h"

namespace Primitives {

// Whether an error is pending; if so, the note first. file and line are constants.
[[gnu::always_inline]] inline bool stopped(const char* file, int line) {
  if (!pending()) [[likely]]
    return false;
  ErrorStack::barrierHit(file, line);
  return true;
}

// The entry of a function taking count arguments: false (after the note) when an error is
// pending on entry or fewer than count arguments remain ("Not enough parameters, must be "
// count). A count of 0 checks nothing but the entry.
inline bool entered(CallContext& call, const char* file, int line, int32_t count) {
  if (stopped(file, line)) return false;
  if (count == 0) return true;
  call.assertArgumentCount(count);
  return !stopped(file, line);
}

// The bytes a text argument brings: the work of reading it once. Other arguments bring none.
inline uint64_t inputBytes(const tarvo::basic_string<char>& text) { return text.length().v(); }
inline uint64_t inputBytes(const tarvo::basic_string<unsigned char>& bytes) { return bytes.length().v(); }
inline uint64_t inputBytes(const tarvo::utf8_string& text) { return text.byte_length().v(); }
template <typename T>
uint64_t inputBytes(const T&) {
  return 0;
}

// The whole frame of a function of one argument: entered with count (0 or 1), the argument
// taken by Take and its bytes charged, the result made by Make, each step followed by the barrier test. Make
// signals its own failures and returns NIL for them. Copied: Make copies the bytes as they
// are into a buffer of their size, paid at the copy rate of that size (copy_rate.h); else
// one step per ReadBytesPerStep bytes read (measured for the function where it reads faster
// than per-byte work).
template <typename In, In (*Take)(CallContext&), RTElement (*Make)(const In&), bool Copied = false,
          uint64_t ReadBytesPerStep = tarvo::kWorkBytesPerStep>
RTElement oneArgument(CallContext& call, const char* file, int line, int32_t count) {
  FlagStack::FlagStackGuard scope;
  if (!entered(call, file, line, count)) return RTElement();
  const In in = Take(call);
  if (stopped(file, line)) return RTElement();
  // Every one of them reads its text argument whole.
  if constexpr (Copied)
    run_budget::chargeSteps(copy_rate::steps(inputBytes(in), inputBytes(in)));
  else if constexpr (ReadBytesPerStep == tarvo::kWorkBytesPerStep)
    run_budget::chargeBytes(inputBytes(in));
  else
    run_budget::chargeSteps(inputBytes(in) / ReadBytesPerStep + (inputBytes(in) % ReadBytesPerStep != 0));
  if (stopped(file, line)) return RTElement();
  RTElement out = Make(in);
  if (stopped(file, line)) return RTElement();
  return out;
}

// An argument the function reads only as far as it needs, or not at all (a size checked, a
// window made), paying for what it reads itself: the frame charges nothing for it.
template <typename T>
struct Unread {
  T value;
};
template <typename T, T (*Take)(CallContext&)>
Unread<T> takeUnread(CallContext& call) {
  return {Take(call)};
}
template <typename T, RTElement (*Make)(const T&)>
RTElement ofUnread(const Unread<T>& in) {
  return Make(in.value);
}

// The argument takers of oneArgument: the typed pops.
inline tarvo::basic_string<char> takeString(CallContext& call) { return call.popStringArgument(); }
inline tarvo::basic_string<unsigned char> takeBinary(CallContext& call) { return call.popBinaryArgument(); }
inline tarvo::utf8_string takeUTF8(CallContext& call) { return call.popUTF8Argument(); }
inline int64_t takeInteger(CallContext& call) { return call.popIntegerArgument(); }

// An INTEGER argument narrowed to a 32-bit count or position: a value below 0 or above
// 4294967295 is refused by the checked conversion (error pending, 0 returned).
inline tarvo::int_e<unsigned int> narrowed(int64_t value) { return tarvo::int_e<unsigned int>(value); }

}  // namespace Primitives
