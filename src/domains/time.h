#pragma once
// TIME (15): one instant with nanosecond resolution, in UTC (domains/vorn_time.h). Values
// are made from the clock, a record, seconds and nanoseconds since the epoch or the time
// text; they compare by instant, render as the UTC text ("2024-03-05 07:08:09.12 (UTC)"),
// and are filed as dictionary keys under that text, so equal instants made in any zone
// are one key.
//
// Stream form: right after the value's "Id", the object "Time" holding "Year" (since
// 1900), "Month" (0..11), "Day", "Hour", "Minute", "Second" and "NanoSecond", each a
// signed 32-bit field; the hasher feeds the digest of that object's 28 bytes (each field
// 4 bytes little-endian). A record read back keeps the seven fields as read.

#include <cstdint>

#include "domains/domain.h"
#include "domains/vorn_time.h"
#include "eval/data_element.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

// The record of a TIME value.
struct T_Data {
  VornTime m_time;

  // The time as the object "Time"; the value layer opens the flat "Data" level around it.
  template <typename S>
  void doStream(S& streamer) const {
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return barrierHit();
    streamer.template process<VornTime>(m_time, kw::get(kw::Time), false);
  }
  template <typename S>
  void doStream(S& streamer) {
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return barrierHit();
    streamer.template process<VornTime>(m_time, kw::get(kw::Time), false);
  }

 private:
  [[gnu::cold, gnu::noinline]] static void barrierHit();
};
static_assert(sizeof(T_Data) <= RTElement::kDataSize, "a TIME record fits the value's inline area");

class D_Time final : public DomainTrivial, public DomainDecl<D_Time> {
 public:
  static constexpr bool kPlainRecord = true;

  const char* Name() const override { return "TIME"; }
  bool supportsOrdering() const override { return true; }
  size_t actualDataSize() const override { return RTElement::kDataSize; }
  // The UTC text; the flag changes nothing. The empty text after a failure.
  tarvo::basic_string<char> Visualize(const RTElement& value, bool asCode) override;
  void initData(RTElement& value) override;
  // By instant; a record whose year does not fit: "Internal error: Invalid time format".
  bool Equals(const RTElement& a, const RTElement& b) override;
  bool Less(const RTElement& a, const RTElement& b) override;

  // The domain number (16 bits, little-endian), the length n of the UTC text (16 bits,
  // little-endian) and the text: 4 + n bytes. The empty key code after a failure.
  TidbitVector getKeyCode(const RTElement& value) override;

  // TIME values; NIL with the error pending on failure, or when entered with one.
  // The system clock.
  static RTElement create();
  static RTElement create(const VornTime& time);
  // Nanoseconds outside 0..999,999,999 and seconds whose UTC year does not fit 32 bits are
  // refused (VornTime's constructor).
  static RTElement create(int64_t seconds, int32_t nanoseconds);
  // The time text (VornTime::Parse).
  static RTElement create(const tarvo::basic_string<char>& text);
  // length bytes at chars as a text; a length beyond 32 bits fails the checked conversion.
  static RTElement create(const char* chars, uint64_t length);

  // The record of a TIME value; the domain is not checked (the callers check it).
  static const VornTime& time(const RTElement& value) { return value.record<T_Data>().m_time; }

  // The record's fields and differences (VornTime), for TIME operands.
  static int64_t Year(const RTElement& v) { return time(v).Year(); }
  static int64_t Month(const RTElement& v) { return time(v).Month(); }
  static int32_t DayOfYear(const RTElement& v) { return time(v).DayOfYear(); }
  static int32_t DayOfMonth(const RTElement& v) { return time(v).DayOfMonth(); }
  static int32_t DayOfWeek(const RTElement& v) { return time(v).DayOfWeek(); }
  static int32_t Hours(const RTElement& v) { return time(v).Hours(); }
  static int32_t Minutes(const RTElement& v) { return time(v).Minutes(); }
  static int32_t Seconds(const RTElement& v) { return time(v).Seconds(); }
  static int32_t Nanoseconds(const RTElement& v) { return time(v).Nanoseconds(); }
  static int64_t SecondsSinceEpoch(const RTElement& v) { return time(v).SecondsSinceEpoch(); }
  static int64_t SubstractSeconds(const RTElement& a, const RTElement& b) {
    return time(a).SubstractSeconds(time(b));
  }
  static int32_t SubstractAdditionalNanoseconds(const RTElement& a, const RTElement& b) {
    return time(a).SubstractAdditionalNanoseconds(time(b));
  }
  // The UTC text, or the text in zone shifted by offset minutes (VornTime::Visualize).
  static tarvo::basic_string<char> PrintDate(const RTElement& v) { return time(v).Visualize(); }
  static tarvo::basic_string<char> PrintDate(const RTElement& v, const tarvo::basic_string<char>& zone,
                                             int32_t offset) {
    return time(v).Visualize(zone, offset);
  }

  // The record under "Data", flat: "Time" follows the value's "Id".
  template <typename S, typename V>
  static void serialize(S& streamer, V& value) {
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return serializeBarrier();
    streamer.template process<T_Data>(value.template record<T_Data>(), kw::get(kw::Data), true);
  }

 private:
  [[gnu::cold, gnu::noinline]] static void serializeBarrier();
};
