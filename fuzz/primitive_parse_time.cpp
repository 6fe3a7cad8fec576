// _parse_time on any text, through the built-in. A text it takes gives an instant that the
// other time built-ins agree on: fields in their ranges, no later than the parser's limit
// moved by the farthest zone west (the limit holds for the date as written), and made again
// from its seconds and nanoseconds it is the same value.
#include "domains/integers.h"
#include "primitive_call.h"

namespace {

// 2038-01-19 03:14:07 written in MIT-99.5: 11 hours west and 99.5 more.
constexpr int64_t kLatestSeconds = 2147483647LL + (660 + 99 * 60 + 30) * 60;

enum { kParse, kFromSeconds, kSubSeconds, kSubNanoseconds, kYear, kMonth = 5, kDayOfMonth = 7, kNanoseconds = 12 };

int64_t integerOf(int index, const RTElement& time) {
  const RTElement v = fuzz_support::callPrimitive(2, index, {time});
  if (fuzz_support::failed() || !v.matchDomain(D_Integers::instance())) __builtin_trap();
  return D_Integers::getInt(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_support;
  resetErrors();
  const RTElement time = callPrimitive(2, kParse, {textOf(data, size)});
  if (failed()) {
    if (!time.isNil()) __builtin_trap();
  } else {
    const int64_t nanoseconds = integerOf(kNanoseconds, time);
    const int64_t month = integerOf(kMonth, time), day = integerOf(kDayOfMonth, time), year = integerOf(kYear, time);
    if (nanoseconds < 0 || nanoseconds > 999999999 || month < 1 || month > 12 || day < 1 || day > 31 ||
        year > 2038)
      __builtin_trap();
    // Its whole seconds since the epoch: the difference from the epoch carrying the same
    // nanoseconds is exact, with nothing left over.
    const RTElement base = callPrimitive(2, kFromSeconds, {Create::NewInteger(0LL), Create::NewInteger(nanoseconds)});
    const RTElement seconds = callPrimitive(2, kSubSeconds, {time, base});
    const RTElement rest = callPrimitive(2, kSubNanoseconds, {time, base});
    if (failed() || D_Integers::getInt(rest) != 0 || D_Integers::getInt(seconds) > kLatestSeconds) __builtin_trap();
    const RTElement again = callPrimitive(2, kFromSeconds, {seconds, Create::NewInteger(nanoseconds)});
    if (failed()) __builtin_trap();
    const bool same = again == time;
    if (failed() || !same) __builtin_trap();
  }
  resetErrors();
  return 0;
}
