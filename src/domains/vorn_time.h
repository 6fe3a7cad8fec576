#pragma once
// VornTime: one instant with nanosecond resolution, the record of TIME values
// (domains/time.h). It holds the UTC calendar fields of a `tm` and a signed 32-bit count
// of nanoseconds within the second. The epoch is 1970-01-01 00:00:00 UTC.
//
// Everything here is UTC and pure arithmetic on the proleptic Gregorian calendar: no
// operation reads the process's time zone, its locale or the C library's calendar
// functions (a leap-second zone would change what they give), so results are the same in
// every setting. The conversion of fields to seconds behaves as timegm does: a field
// outside its range carries into the next larger one; it fails only when the year it
// comes to does not fit the 32-bit year field.
//
// Records from seconds, the clock or text always hold normalised fields with nanoseconds
// in 0..999,999,999. A record read from a stream holds its seven streamed fields as read
// (any 32-bit numbers); its day of week and day of year are derived from them on reading.
// For such a record the instant is its fields read as timegm would plus its nanoseconds
// (whole seconds of an out-of-range count carried first): comparison, rendering and the
// day of week and year all use that one instant.
//
// Failures are evaluation errors with their failure values (all-zero record, false, the
// empty text); entered with an error pending, the fallible operations add "Error barrier
// was hit" and return those values.

#include <regex.h>

#include <cstdint>
#include <ctime>

#include "general/containers/tarvo_ostream.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/error_stack.h"
#include "general/serialization/s_keywords.h"

class VornTime {
 public:
  static constexpr int32_t kNanosecondsPerSecond = 1000000000;
  // What StringToTimezone gives for a name not in its table.
  static constexpr int32_t kUnknownZone = 2147483647;

  // The all-zero record: year 1900, January, day 0; no valid date. The placeholder of an
  // empty TIME value and the failure value of Parse.
  VornTime() : m_tm{}, m_nanoseconds(0) {}

  // The UTC fields of seconds since the epoch, with nanoseconds. Refused, leaving the
  // all-zero record: nanoseconds outside 0..999,999,999 ("Invalid nanoseconds. Expected in
  // range [0-999999999], but received " n), and seconds whose UTC year does not fit 32 bits
  // ("Time out of range: " s " seconds since the epoch has no 32-bit UTC year").
  VornTime(int64_t seconds, int32_t nanoseconds);

  // Whether nanoseconds lies in 0..999,999,999; otherwise the constructor's refusal is
  // signalled with the number as given (no narrowing first) and the answer is false.
  static bool CheckNanoseconds(int64_t nanoseconds);

  VornTime(const VornTime&) = default;
  VornTime& operator=(const VornTime&) = default;

  // The system clock (CLOCK_REALTIME) as whole seconds and the nanoseconds left, both
  // rounded down.
  static VornTime SystemTime();

  // ---- calendar fields, as the record holds them -----------------------------------------
  // Year and Month are 64-bit: a record read from a stream may hold any 32-bit field.

  int64_t Year() const { return int64_t(m_tm.tm_year) + 1900; }
  int64_t Month() const { return int64_t(m_tm.tm_mon) + 1; }
  int32_t DayOfYear() const { return m_tm.tm_yday; }
  int32_t DayOfMonth() const { return m_tm.tm_mday; }
  int32_t DayOfWeek() const { return m_tm.tm_wday; }
  int32_t Hours() const { return m_tm.tm_hour; }
  int32_t Minutes() const { return m_tm.tm_min; }
  int32_t Seconds() const { return m_tm.tm_sec; }
  int32_t Nanoseconds() const { return m_nanoseconds; }
  const tm& brokenDown() const { return m_tm; }

  // ---- differences, exact for every pair of records ---------------------------------------
  // D = (this instant - other) in nanoseconds, computed in 128 bits. SubstractSeconds is D
  // divided by 10^9 truncated toward zero; SubstractAdditionalNanoseconds the rest, with
  // the sign of D. Never fail.

  int64_t SubstractSeconds(const VornTime& other) const;
  int32_t SubstractAdditionalNanoseconds(const VornTime& other) const;
  // SubstractSeconds against 1970-01-01 00:00:00.0 (so -0.5 s gives 0).
  int64_t SecondsSinceEpoch() const;

  // By instant. A record whose fields come to a year beyond 32 bits: "Internal error:
  // Invalid time format" and false.
  bool operator==(const VornTime& other) const;
  bool operator<(const VornTime& other) const;

  // ---- text form "YYYY-MM-DD HH:MM:SS[.NNNNNNNNN] (ZZZ[{+-}X[.5]])" -------------------------

  // The UTC record of a text in the form, read in the zone it names shifted further by its
  // offset. Refusals (the first that applies): the format, the month, the day (February has
  // 29 days only in Gregorian leap years), hour, minute, second, "Unknown timezone.", and
  // written dates after 2038-01-19 03:14:07. The all-zero record on failure.
  static VornTime Parse(const tarvo::basic_string<char>& text);
  // Compiles the pattern. Called by the first Parse; a second call reports "Internal
  // error: Domain Time. Regex was already compiled."
  static void RegexCompile();
  // Minutes east of UTC of one of the 32 zone names (exact, case-sensitive), or
  // kUnknownZone.
  static int32_t StringToTimezone(const tarvo::basic_string<char>& zone);

  // The text of the instant in zone shifted further by offset minutes, e.g.
  // "2024-03-05 03:38:09 (EST+1.5)". Refusals: "Unknown timezone.", "Invalid timezone.
  // Given difference is not divisible by 30.", and a shifted time whose year does not fit
  // ("Time out of range for rendering"). The empty text on failure.
  tarvo::basic_string<char> Visualize(const tarvo::basic_string<char>& zone, int32_t offset) const;
  // In "UTC" with no offset: the text of every TIME value.
  tarvo::basic_string<char> Visualize() const;
  // "" for 0, otherwise "." and the nine digits without trailing zeros (".5", ".000000001").
  // A count outside 0..999,999,999 is shown as what is left after carrying whole seconds.
  tarvo::basic_string<char> NormalizeNanoseconds() const;

  // ---- stream form: the object "Time" of seven signed 32-bit fields -----------------------
  // Year (since 1900), Month (0..11), Day, Hour, Minute, Second, NanoSecond, as stored.

  template <typename S>
  void doStream(S& streamer) const {
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return streamBarrier();
    const int fields[7] = {m_tm.tm_year, m_tm.tm_mon, m_tm.tm_mday, m_tm.tm_hour, m_tm.tm_min, m_tm.tm_sec,
                           m_nanoseconds};
    for (int i = 0; i < 7; ++i) streamer.template process<int>(fields[i], kw::get(kStreamKeywords[i]), false);
  }
  // Reads the seven fields into the record as they are, then derives day of week and day
  // of year from them (left 0 when their year does not fit).
  template <typename S>
  void doStream(S& streamer) {
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return streamBarrier();
    int* fields[7] = {&m_tm.tm_year, &m_tm.tm_mon, &m_tm.tm_mday, &m_tm.tm_hour, &m_tm.tm_min, &m_tm.tm_sec,
                      &m_nanoseconds};
    for (int i = 0; i < 7; ++i) streamer.template process<int>(*fields[i], kw::get(kStreamKeywords[i]), false);
    if (!FlagStack::instance().m_errorPending) completeReadRecord();
  }

  // The pattern compiled once per process (by RegexCompile) and its flag.
  static regex_t regex;
  static bool regexCompiled;

 private:
  static constexpr kw::Entry kStreamKeywords[7] = {kw::Year,   kw::Month,  kw::Day,       kw::Hour,
                                                   kw::Minute, kw::Second, kw::NanoSecond};

  // The record's instant in nanoseconds since the epoch; false when its fields come to a
  // year beyond 32 bits (total is then still the exact arithmetic result).
  bool instant(__int128& total) const;
  // Visualize with the zone's name as characters.
  tarvo::basic_string<char> render(const char* zone, size_t zoneLength, int32_t offset) const;
  void completeReadRecord();
  [[gnu::cold, gnu::noinline]] static void streamBarrier();

  tm m_tm;
  int32_t m_nanoseconds;
};

// Writes t's date and time as "YYYY-MM-DD HH:MM:SS", each number zero-filled to its width
// (4 for the year, 2 for the rest; longer numbers whole; a year before 0 as "-" and its
// magnitude at width 4). Leaves the stream's fill character '0'.
template <typename SizeT>
tarvo::basic_ostream<char, SizeT>& operator<<(tarvo::basic_ostream<char, SizeT>& out, const tm& t) {
  out.m_fill = '0';
  const int64_t year = int64_t(t.tm_year) + 1900;
  if (year < 0) out << '-';
  out.m_width = SizeT(4);
  out << static_cast<long>(year < 0 ? -year : year) << '-';
  out.m_width = SizeT(2);
  out << static_cast<long>(int64_t(t.tm_mon) + 1) << '-';
  out.m_width = SizeT(2);
  out << t.tm_mday << ' ';
  out.m_width = SizeT(2);
  out << t.tm_hour << ':';
  out.m_width = SizeT(2);
  out << t.tm_min << ':';
  out.m_width = SizeT(2);
  out << t.tm_sec;
  return out;
}

// An optional time handed to packet creation and transaction execution; one owner, never
// copied. The carried record lives on the allocator that was current when it was set and
// goes back to that one.
class CarryTime {
 public:
  CarryTime() = default;
  explicit CarryTime(const VornTime& time) { set(time); }
  CarryTime(const CarryTime&) = delete;
  CarryTime& operator=(const CarryTime&) = delete;
  ~CarryTime() { release(); }

  // Carries a copy of time, releasing the one carried before. After an allocation failure
  // (pending, with "Error barrier was hit") nothing is carried.
  void set(const VornTime& time);
  // Carries the record made from them; when that is refused (pending), nothing.
  void set(int64_t seconds, int32_t nanoseconds);

  // Whether a receiver may read the system clock when no time is carried; never set here.
  bool systemTimeAllowed = false;
  // The carried time, or null.
  VornTime* time = nullptr;

 private:
  void release();
  tarvo::IAllocatorBase* m_allocator = nullptr;
};
