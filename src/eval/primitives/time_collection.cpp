// Time (collection 2). Results that are not TIME are INTEGERs, the 32-bit fields widened.
#include "eval/primitives/time_collection.h"

#include "domains/creators.h"
#include "domains/integers.h"
#include "domains/strings.h"
#include "domains/time.h"
#include "general/run_budget.h"

namespace Primitives {
namespace {

// At least n arguments, the first n of them TIMEs, checked in place before any is taken.
bool requireTimes(CallContext& call, int32_t n) {
  call.assertArgumentCount(n);
  for (int32_t i = 0; i < n && !pending(); ++i) call.assertArgumentDomain(i, D_Time::instance());
  return !pending();
}

// One calendar field of the TIME argument as an INTEGER.
template <typename Field, Field (*Get)(const RTElement&)>
RTElement field(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending() || !requireTimes(call, 1)) return RTElement();
  const RTElement time = call.popArgument();
  if (pending()) return RTElement();
  return Create::NewInteger(static_cast<long long>(Get(time)));
}

// a - b of the two TIME arguments.
template <typename Part, Part (*Difference)(const RTElement&, const RTElement&)>
RTElement difference(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending() || !requireTimes(call, 2)) return RTElement();
  const RTElement a = call.popArgument();
  const RTElement b = call.popArgument();
  if (pending()) return RTElement();
  return Create::NewInteger(static_cast<long long>(Difference(a, b)));
}

}  // namespace

RTElement _parse_time::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentCount(1);
  if (pending()) return RTElement();
  const tarvo::basic_string<char> text = call.popStringArgument();
  if (pending()) return RTElement();
  // Matched by a regular expression: a byte costs as much as sixteen copied.
  if (!run_budget::chargeBytes(16 * uint64_t{text.length().v()})) return RTElement();
  return Create::NewTime(text);
}

// Both numbers are checked as given: a nanosecond count outside 0..999,999,999 is refused
// before it could be narrowed to the record's 32 bits, where a wrapped count would make a
// different instant.
RTElement _time_from_seconds_and_nanoseconds_since_epoch::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentCount(2);
  if (pending()) return RTElement();
  call.assertArgumentTypeIntegerAtPos(0);
  if (pending()) return RTElement();
  call.assertArgumentTypeIntegerAtPos(1);
  if (pending()) return RTElement();
  const int64_t seconds = call.popIntegerArgument();
  const int64_t nanoseconds = call.popIntegerArgument();
  if (pending()) return RTElement();
  if (!VornTime::CheckNanoseconds(nanoseconds)) return RTElement();
  return Create::NewTime(static_cast<long>(seconds), static_cast<int>(nanoseconds));
}

RTElement _substract_seconds::evaluate(CallContext& call) {
  return difference<int64_t, D_Time::SubstractSeconds>(call);
}
RTElement _substract_additional_nanoseconds::evaluate(CallContext& call) {
  return difference<int32_t, D_Time::SubstractAdditionalNanoseconds>(call);
}

RTElement _get_year::evaluate(CallContext& call) { return field<int64_t, D_Time::Year>(call); }
RTElement _get_month::evaluate(CallContext& call) { return field<int64_t, D_Time::Month>(call); }
RTElement _get_day_of_year::evaluate(CallContext& call) { return field<int32_t, D_Time::DayOfYear>(call); }
RTElement _get_day_of_month::evaluate(CallContext& call) { return field<int32_t, D_Time::DayOfMonth>(call); }
RTElement _get_day_of_week::evaluate(CallContext& call) { return field<int32_t, D_Time::DayOfWeek>(call); }
RTElement _get_hours::evaluate(CallContext& call) { return field<int32_t, D_Time::Hours>(call); }
RTElement _get_minutes::evaluate(CallContext& call) { return field<int32_t, D_Time::Minutes>(call); }
RTElement _get_seconds::evaluate(CallContext& call) { return field<int32_t, D_Time::Seconds>(call); }
RTElement _get_nanoseconds::evaluate(CallContext& call) { return field<int32_t, D_Time::Nanoseconds>(call); }

RTElement _get_seconds_since_epoch::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentCount(1);
  if (pending()) return RTElement();
  const RTElement time = call.popArgumentAssert(D_Time::instance());
  if (pending()) return RTElement();
  return Create::NewInteger(static_cast<long long>(D_Time::SecondsSinceEpoch(time)));
}

}  // namespace Primitives
