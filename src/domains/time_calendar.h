#pragma once
// UTC calendar arithmetic on the proleptic Gregorian calendar, in place of timegm and
// gmtime: exact 64-bit integer arithmetic that reads no time zone (a leap-second zone
// changes what the C library gives) and holds no shared state.

#include <cstdint>
#include <ctime>
#include <limits>

namespace time_calendar {

inline constexpr int64_t kSecondsPerDay = 86400;

// Rounding toward minus infinity. REQUIRES: d > 0.
constexpr int64_t floorDiv(int64_t n, int64_t d) { return n / d - (n % d < 0 ? 1 : 0); }
constexpr int64_t floorMod(int64_t n, int64_t d) { return n % d < 0 ? n % d + d : n % d; }

// Days from 1970-01-01 to the first of month (1..12) of year. |year| < 2^40.
constexpr int64_t daysFromCivil(int64_t year, int month) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = floorDiv(year, 400);
  const int64_t yearOfEra = year - era * 400;                                   // 0..399
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;     // from 1 March
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;  // 0..146096
  return era * 146097 + dayOfEra - 719468;
}

// The year holding a UTC year since 1900 that fits the 32-bit tm_year.
constexpr bool yearFits(int64_t year) {
  return year - 1900 >= std::numeric_limits<int>::min() && year - 1900 <= std::numeric_limits<int>::max();
}

// The UTC fields of seconds since the epoch into t (tm_isdst 0, no zone); false, with t
// unchanged, when the year does not fit tm_year.
inline bool breakDown(int64_t seconds, tm& t) {
  const int64_t days = floorDiv(seconds, kSecondsPerDay);
  const int64_t secondOfDay = floorMod(seconds, kSecondsPerDay);
  // Civil date of days (|days| < 2^47).
  const int64_t shifted = days + 719468;
  const int64_t era = floorDiv(shifted, 146097);
  const int64_t dayOfEra = shifted - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);  // from 1 March
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  if (!yearFits(year)) return false;
  t = tm{};
  t.tm_year = static_cast<int>(year - 1900);
  t.tm_mon = month - 1;
  t.tm_mday = static_cast<int>(day);
  t.tm_hour = static_cast<int>(secondOfDay / 3600);
  t.tm_min = static_cast<int>(secondOfDay / 60 % 60);
  t.tm_sec = static_cast<int>(secondOfDay % 60);
  t.tm_wday = static_cast<int>(floorMod(days + 4, 7));  // 1970-01-01 was a Thursday
  t.tm_yday = static_cast<int>(days - daysFromCivil(year, 1));
  return true;
}

// The seconds since the epoch of t's fields read as UTC, each field outside its range
// carried into the next larger one as timegm does (day of week and day of year ignored).
// Exact for every 32-bit field; the answer is false when the year the fields come to does
// not fit tm_year (seconds is set all the same).
inline bool secondsOf(const tm& t, int64_t& seconds) {
  const int64_t year = int64_t(t.tm_year) + 1900 + floorDiv(t.tm_mon, 12);
  const int month = static_cast<int>(floorMod(t.tm_mon, 12)) + 1;
  const int64_t days = daysFromCivil(year, month) + (int64_t(t.tm_mday) - 1);
  seconds = days * kSecondsPerDay + int64_t(t.tm_hour) * 3600 + int64_t(t.tm_min) * 60 + t.tm_sec;
  tm instant{};
  return breakDown(seconds, instant);
}

}  // namespace time_calendar
