// TIME: the record against Python's calendar and glibc's timegm, differences, order, the
// text form, the domain's values and key codes, the stream form; all of it the same under
// several POSIX time zones.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "domains/creators.h"
#include "domains/integers.h"
#include "domains/time.h"
#include "domains/time_calendar.h"
#include "domains/vorn_time.h"
#include "eval/data_element_stream.h"
#include "support/allocator_scope.h"
#include "support/recording_allocator.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;

// Zones written as POSIX rules, so no tzdata is needed: UTC, one with daylight saving, a
// half-hour one and one east of UTC with its own rule.
const char* const kZones[] = {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "<+0530>-5:30", "NZST-12NZDT,M9.5.0,M4.1.0/3"};

// Runs body once under each zone, then puts the process's TZ back.
void underEveryZone(const std::function<void()>& body) {
  // The setenv calls below may invalidate the pointer getenv returned, so the text is copied
  // first. After that, saved serves only as the flag that tells an unset TZ from an empty one.
  const char* saved = std::getenv("TZ");
  const std::string before = saved ? saved : "";
  for (const char* zone : kZones) {
    // Changing the variable alone does not refresh the C library's zone state; tzset reads it
    // again, which is why each change of TZ here is followed by one.
    setenv("TZ", zone, 1);
    tzset();
    SCOPED_TRACE(zone);
    // A fatal ASSERT in body returns from the lambda only, so the remaining zones still run and TZ
    // is still restored.
    body();
  }
  if (saved) setenv("TZ", before.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

class TimeTest : public ErrorStateTest {};

tarvo::basic_string<char> text(const std::string& s) { return tarvo::basic_string<char>(s, tarvo::allocator()); }
// A string without data may hand back a null pointer, and building a std::string from null is
// undefined, so that case becomes "". The refused renderings in the cases below are checked by
// length instead.
std::string str(const tarvo::basic_string<char>& s) { return s.raw_data() ? std::string(s.raw_data(), s.length().v()) : ""; }

std::string render(const RTElement& v) { return str(v.Visualize(false)); }

// The log's last evaluation error, or "".
std::string lastError() {
  const std::string log = logText();
  const size_t at = log.rfind("EVAL_ERROR: ");
  if (at == std::string::npos) return "";
  // 12 is the length of "EVAL_ERROR: ". If the log does not end in a newline, find gives npos; the
  // count is then still huge and substr cuts it at the end of the log.
  return log.substr(at + 12, log.find('\n', at) - at - 12);
}

// ---- the record --------------------------------------------------------------------------------

struct CalendarCase {
  // Month and day count from 1, as the accessors return them. The weekday counts from Sunday as 0,
  // so Thursday 1970-01-01 has 4; yearDay counts from 0, so 29 February is 31 + 28 = 59.
  int year, month, day, hour, minute, second;
  long long seconds;  // calendar.timegm
  int weekday, yearDay;
};

// test/tools/time_vectors.py
const CalendarCase kCalendar[] = {
    {1970, 1, 1, 0, 0, 0, 0LL, 4, 0},
    {1969, 12, 31, 23, 59, 59, -1LL, 3, 364},
    {2000, 2, 29, 0, 0, 0, 951782400LL, 2, 59},
    {1900, 3, 1, 0, 0, 0, -2203891200LL, 4, 59},
    {1, 1, 1, 0, 0, 0, -62135596800LL, 1, 0},
    {1600, 2, 29, 12, 0, 0, -11670955200LL, 2, 59},
    {2038, 1, 19, 3, 14, 7, 2147483647LL, 2, 18},
    {2100, 3, 1, 0, 0, 0, 4107542400LL, 1, 59},
    {9999, 12, 31, 23, 59, 59, 253402300799LL, 5, 364},
    {2024, 3, 5, 7, 8, 9, 1709622489LL, 2, 64},
    {1583, 10, 15, 1, 2, 3, -12187753077LL, 6, 287},
    {2400, 12, 31, 0, 0, 1, 13601001601LL, 0, 365},
};

// Instants before 1970 need division that rounds down: -1 must become 23:59:59 on the previous
// day, not a negative second of 1970-01-01. Repeating the table under each zone shows that the
// record does not depend on local time.
TEST_F(TimeTest, RecordsFromSecondsMatchPythonsCalendar) {
  underEveryZone([] {
    for (const CalendarCase& c : kCalendar) {
      const VornTime t(c.seconds, 0);
      SCOPED_TRACE(c.seconds);
      EXPECT_EQ(t.Year(), c.year);
      EXPECT_EQ(t.Month(), c.month);
      EXPECT_EQ(t.DayOfMonth(), c.day);
      EXPECT_EQ(t.Hours(), c.hour);
      EXPECT_EQ(t.Minutes(), c.minute);
      EXPECT_EQ(t.Seconds(), c.second);
      EXPECT_EQ(t.DayOfWeek(), c.weekday);
      EXPECT_EQ(t.DayOfYear(), c.yearDay);
      // Closes the circle: the record's fields must lead back to the number it was built from.
      EXPECT_EQ(t.SecondsSinceEpoch(), c.seconds);
    }
  });
  EXPECT_FALSE(failed()) << logText();
}

// Fields far outside their ranges carry as glibc's timegm carries them (in UTC0, where it
// has no leap seconds), and seconds break down as its gmtime_r does.
TEST_F(TimeTest, CalendarArithmeticAgreesWithTheCLibraryInUTC) {
  setenv("TZ", "UTC0", 1);
  tzset();
  // The fixed seed repeats the same sequence on each run, so the index printed on a failure can be
  // reproduced.
  std::mt19937_64 random(19);
  std::uniform_int_distribution<int> year(-3000, 12000), wide(-100000, 100000);
  for (int i = 0; i < 4000; ++i) {
    tm fields{};
    // tm_year counts from 1900, hence the subtraction; the years drawn run from -3000 to 12000.
    fields.tm_year = year(random) - 1900;
    // The remainder keeps the sign of its left side, so months span -39 to 39 and days -399 to
    // 399. Up to 100000 hours, in either direction, adds a shift of about 11 years.
    fields.tm_mon = wide(random) % 40;
    fields.tm_mday = wide(random) % 400;
    fields.tm_hour = wide(random);
    fields.tm_min = wide(random);
    fields.tm_sec = wide(random);
    // timegm normalises its argument in place. The copy takes that change, so secondsOf still gets
    // the raw fields, and the copy then holds the expected breakdown, weekday and day of year
    // included.
    tm copy = fields;
    const time_t expected = timegm(&copy);
    int64_t seconds = 0;
    // This and the next check are fatal because the comparisons after them mean nothing if no
    // seconds came out or if they are already wrong.
    ASSERT_TRUE(time_calendar::secondsOf(fields, seconds));
    ASSERT_EQ(seconds, int64_t(expected)) << i;
    tm mine{};
    ASSERT_TRUE(time_calendar::breakDown(seconds, mine));
    EXPECT_EQ(mine.tm_year, copy.tm_year);
    EXPECT_EQ(mine.tm_mon, copy.tm_mon);
    EXPECT_EQ(mine.tm_mday, copy.tm_mday);
    EXPECT_EQ(mine.tm_hour, copy.tm_hour);
    EXPECT_EQ(mine.tm_min, copy.tm_min);
    EXPECT_EQ(mine.tm_sec, copy.tm_sec);
    EXPECT_EQ(mine.tm_wday, copy.tm_wday);
    EXPECT_EQ(mine.tm_yday, copy.tm_yday);
  }
  unsetenv("TZ");
  tzset();
}

TEST_F(TimeTest, DifferencesAreExactAndTruncateTowardZero) {
  underEveryZone([] {
    // a - b is 10 - 11.5 = -1.5 s, which splits into -1 s and -500000000 ns. Both parts carry the
    // sign of the difference, so adding them gives it back exactly.
    const VornTime a(10, 0), b(11, 500000000);
    EXPECT_EQ(a.SubstractSeconds(b), -1);
    EXPECT_EQ(a.SubstractAdditionalNanoseconds(b), -500000000);
    EXPECT_EQ(b.SubstractSeconds(a), 1);
    EXPECT_EQ(b.SubstractAdditionalNanoseconds(a), 500000000);
    // The nanoseconds count forward from the second, so (-1, 500000000) is -0.5 s and truncates to
    // 0, while (-2, 500000000) is -1.5 s and truncates to -1. Rounding down would give -1 and -2.
    EXPECT_EQ(VornTime(-1, 500000000).SecondsSinceEpoch(), 0);
    EXPECT_EQ(VornTime(-2, 500000000).SecondsSinceEpoch(), -1);
    // The extreme instants, some 4.3 billion years apart: 64-bit nanoseconds would wrap.
    const int64_t last = 67768036191676799LL, first = -67768040609740800LL;  // years 2^31 - 1 + 1900, -2^31 + 1900
    const VornTime late(last, 999999999), early(first, 0);
    EXPECT_EQ(late.SubstractSeconds(early), last - first);
    EXPECT_EQ(late.SubstractAdditionalNanoseconds(early), 999999999);
    // The reversed difference is the exact negative: the whole seconds and the 999999999 ns both
    // turn negative, and nothing is borrowed between them.
    EXPECT_EQ(early.SubstractSeconds(late), first - last);
    EXPECT_EQ(early.SubstractAdditionalNanoseconds(late), -999999999);
    EXPECT_EQ(late.SecondsSinceEpoch(), last);
    EXPECT_TRUE(early < late);
  });
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(TimeTest, OrderAndEqualityByInstantLeaveTheOperandsAlone) {
  underEveryZone([] {
    const VornTime minusOne(-1, 0), zero(0, 0), copy = minusOne;
    EXPECT_TRUE(minusOne < zero);
    EXPECT_FALSE(zero < minusOne);
    EXPECT_TRUE(minusOne == copy);
    EXPECT_FALSE(minusOne == zero);
    // Both lie in the same second, so the nanoseconds alone must decide.
    const VornTime fewer(100, 1), more(100, 2);
    EXPECT_FALSE(fewer == more);
    EXPECT_TRUE(fewer < more);
    EXPECT_FALSE(more < fewer);
    // Read after the comparisons: 1969-12-31 is a Wednesday, day 364 of its year. Other numbers
    // here would mean that comparing had rewritten an operand's fields.
    EXPECT_EQ(minusOne.DayOfWeek(), 3);
    EXPECT_EQ(minusOne.DayOfYear(), 364);
  });
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(TimeTest, ConstructionRefusesWhatHasNoRecord) {
  struct Case {
    int64_t seconds;
    int32_t nanoseconds;
    const char* error;  // nullptr: accepted
  };
  // The accepted limits sit next to the first refused values: 67768036191676799 passes and one
  // second more fails. The limits come from a 32-bit year field counted from 1900, so the last
  // year is 2147483647 + 1900 = 2147485547.
  const Case cases[] = {
      {0, 999999999, nullptr},
      {0, -1, "Invalid nanoseconds. Expected in range [0-999999999], but received -1"},
      {0, 1000000000, "Invalid nanoseconds. Expected in range [0-999999999], but received 1000000000"},
      {67768036191676799LL, 0, nullptr},
      {67768036191676800LL, 0, "Time out of range: 67768036191676800 seconds since the epoch has no 32-bit UTC year"},
      {-67768040609740800LL, 0, nullptr},
      {-67768040609740801LL, 0,
       "Time out of range: -67768040609740801 seconds since the epoch has no 32-bit UTC year"},
      {INT64_MAX, 0, "Time out of range: 9223372036854775807 seconds since the epoch has no 32-bit UTC year"},
      {INT64_MIN, 0, "Time out of range: -9223372036854775808 seconds since the epoch has no 32-bit UTC year"},
  };
  for (const Case& c : cases) {
    // The whole log is compared further down, so a message left over from the previous case would
    // make this one fail.
    clearErrorState();
    RTElement v;
    {
      FlagStack::FlagStackGuard scope;
      v = Create::NewTime(long(c.seconds), int(c.nanoseconds));
    }
    SCOPED_TRACE(c.seconds);
    if (c.error == nullptr) {
      EXPECT_FALSE(failed()) << logText();
      EXPECT_EQ(D_Time::SecondsSinceEpoch(v), c.seconds);
      EXPECT_EQ(D_Time::Nanoseconds(v), c.nanoseconds);
    } else {
      EXPECT_TRUE(v.isNil());
      // Equality with the full log, rather than a search in it, also proves that the refusal is
      // reported exactly once.
      EXPECT_EQ(logText(), std::string("EVAL_ERROR: ") + c.error + "\n");
    }
  }
}

TEST_F(TimeTest, TheSystemClockGivesARecordInRange) {
  const RTElement now = Create::NewTime();
  ASSERT_EQ(now.domainID(), 15);
  // Only a lower bound can be checked against a running clock; the machine's date has to be 2024
  // or later for this to hold.
  EXPECT_GE(D_Time::Year(now), 2024);
  EXPECT_GE(D_Time::Nanoseconds(now), 0);
  EXPECT_LT(D_Time::Nanoseconds(now), 1000000000);
  EXPECT_FALSE(failed());
}

TEST_F(TimeTest, ACarrierHoldsOneTimeAndFreesIt) {
  RecordingAllocator allocator;
  allocator.keepAlive();
  {
    // Allocations made while this scope lives go to the recording allocator, which is what lets
    // the counts below describe the carrier's own memory.
    AllocatorScope scope(&allocator);
    {
      CarryTime carrier;
      EXPECT_EQ(carrier.time, nullptr);
      EXPECT_FALSE(carrier.systemTimeAllowed);
      carrier.set(VornTime(5, 0));
      // The address is kept only to recognise the block among the returned ones; it is not
      // dereferenced after the second set has released it.
      void* first = carrier.time;
      carrier.set(7, 1);
      ASSERT_NE(carrier.time, nullptr);
      EXPECT_EQ(carrier.time->SecondsSinceEpoch(), 7);
      EXPECT_EQ(carrier.time->Nanoseconds(), 1);
      // Exactly one block came back: the first set had nothing to release, and the second released
      // the first time before or after storing its own.
      ASSERT_EQ(allocator.m_returned.size(), 1u);
      EXPECT_EQ(allocator.m_returned[0], first);
      EXPECT_EQ(allocator.liveCount(), 1);
    }
    // The inner braces have ended the carrier's life, so its destructor must have returned the
    // remaining block.
    EXPECT_EQ(allocator.liveCount(), 0);
    {
      // A refused time leaves the carrier empty, the old one released.
      CarryTime carrier(VornTime(1, 0));
      FlagStack::FlagStackGuard scope;
      // -5 is outside 0 to 999999999, so no record can be made.
      carrier.set(0, -5);
      EXPECT_EQ(carrier.time, nullptr);
      EXPECT_EQ(allocator.liveCount(), 0);
    }
    clearErrorState();
    {
      // With the allocator refusing, a perfectly valid time still cannot be stored, and the
      // carrier must end up null rather than point at nothing usable. The flag is reset before the
      // allocator's scope closes.
      allocator.m_refuse = true;
      CarryTime carrier;
      FlagStack::FlagStackGuard scope;
      carrier.set(VornTime(1, 0));
      EXPECT_EQ(carrier.time, nullptr);
      allocator.m_refuse = false;
    }
  }
  clearErrorState();
}

// ---- text form ---------------------------------------------------------------------------------

struct ParseCase {
  // Exactly one of utc and error is set in each row, and the null one tells the loop which outcome
  // to expect.
  const char* text;
  const char* utc;    // the UTC rendering when accepted
  const char* error;  // the report when refused
};

// This one message covers each text that does not match the pattern. Text that matches but has a
// value out of range gets a message naming the field.
const char* const kFormat = "Invalid format of time. \"YYYY-MM-DD HH:MM:SS[.NNNNNNNNN] (ZZZ[{+-}X[.5]])\" expected.";

// The zone's shift is subtracted to reach UTC. (UTC+5.5) turns 07:08:09 into 01:38:09; (CNT-2) is
// -3:30 - 2:00 = -5:30, so midnight becomes 05:30; (UTC+99) goes back 4 days and 3 hours. The row
// with several bad fields reports the month, so that check comes first. The 2038 limit is compared
// with the time as written: 01:00:00 (EST) passes although it renders as 06:00:00 UTC.
const ParseCase kParse[] = {
    {"2024-03-05 07:08:09 (UTC)", "2024-03-05 07:08:09 (UTC)", nullptr},
    {"2024-03-05 07:08:09.5 (UTC)", "2024-03-05 07:08:09.5 (UTC)", nullptr},
    {"2024-03-05 07:08:09.000000001 (GMT)", "2024-03-05 07:08:09.000000001 (UTC)", nullptr},
    {"2024-03-05 07:08:09.120 (UTC)", "2024-03-05 07:08:09.12 (UTC)", nullptr},
    {"2024-03-05 07:08:09 (EST)", "2024-03-05 12:08:09 (UTC)", nullptr},
    {"2024-03-05 07:08:09 (UTC+5.5)", "2024-03-05 01:38:09 (UTC)", nullptr},
    {"2024-03-05 07:08:09 (IST)", "2024-03-05 01:38:09 (UTC)", nullptr},
    {"2024-03-05 07:08:09 (UTC-0.5)", "2024-03-05 07:38:09 (UTC)", nullptr},
    {"2024-03-05 07:08:09 (UTC+99)", "2024-03-01 04:08:09 (UTC)", nullptr},
    {"2024-03-01 00:00:00 (CNT-2)", "2024-03-01 05:30:00 (UTC)", nullptr},
    {"2024-02-29 00:00:00 (UTC)", "2024-02-29 00:00:00 (UTC)", nullptr},
    {"2000-02-29 00:00:00 (UTC)", "2000-02-29 00:00:00 (UTC)", nullptr},
    {"0000-02-29 00:00:00 (UTC)", "0000-02-29 00:00:00 (UTC)", nullptr},
    {"0000-01-01 00:00:00 (JST)", "-0001-12-31 15:00:00 (UTC)", nullptr},
    {"2038-01-19 03:14:07 (UTC)", "2038-01-19 03:14:07 (UTC)", nullptr},
    {"2038-01-19 03:14:07 (UTC+1)", "2038-01-19 02:14:07 (UTC)", nullptr},
    {"2038-01-19 01:00:00 (EST)", "2038-01-19 06:00:00 (UTC)", nullptr},
    {"2024-3-05 07:08:09 (UTC)", nullptr, kFormat},
    {"2024-03-05 07:08:09 (utc)", nullptr, kFormat},
    {"2024-03-05T07:08:09 (UTC)", nullptr, kFormat},
    {" 2024-03-05 07:08:09 (UTC)", nullptr, kFormat},
    {"2024-03-05 07:08:09 (UTC)\n", nullptr, kFormat},
    {"2024-03-05 07:08:09.1234567890 (UTC)", nullptr, kFormat},
    {"2024-03-05 07:08:09 (UTC+123)", nullptr, kFormat},
    {"2024-03-05 07:08:09 (UTC+1.0)", nullptr, kFormat},
    {"", nullptr, kFormat},
    {"2024-03-05 07:08:09 (XYZ)", nullptr, "Unknown timezone."},
    {"2023-02-29 00:00:00 (UTC)", nullptr, "Invalid day. Expected in range [1-28], but received 29"},
    {"2023-02-30 00:00:00 (UTC)", nullptr, "Invalid day. Expected in range [1-28], but received 30"},
    {"2024-02-30 00:00:00 (UTC)", nullptr, "Invalid day. Expected in range [1-29], but received 30"},
    {"1900-02-29 00:00:00 (UTC)", nullptr, "Invalid day. Expected in range [1-28], but received 29"},
    {"2024-13-01 00:00:00 (UTC)", nullptr, "Invalid month. Expected in range [1-12], but received 13"},
    {"2024-00-01 00:00:00 (UTC)", nullptr, "Invalid month. Expected in range [1-12], but received 0"},
    {"2024-04-31 00:00:00 (UTC)", nullptr, "Invalid day. Expected in range [1-30], but received 31"},
    {"2024-04-00 00:00:00 (UTC)", nullptr, "Invalid day. Expected in range [1-30], but received 0"},
    {"2024-01-01 24:00:00 (UTC)", nullptr, "Invalid hour value. Expected in range [00-23], but received 24"},
    {"2024-01-01 00:60:00 (UTC)", nullptr, "Invalid minute value. Expected in range [00-59], but received 60"},
    {"2024-01-01 00:00:60 (UTC)", nullptr, "Invalid second value. Expected in range [00-59], but received 60"},
    {"2024-13-32 24:60:60 (XYZ)", nullptr, "Invalid month. Expected in range [1-12], but received 13"},
    {"2038-01-19 03:14:08 (UTC)", nullptr,
     "Failed to parse: STRING of 25 bytes. Dates after 2038-01-19 03:14:07 (UTC) is not yet supported."},
    {"2038-02-01 00:00:00 (UTC)", nullptr,
     "Failed to parse: STRING of 25 bytes. Dates after 2038-01-19 03:14:07 (UTC) is not yet supported."},
    {"2039-01-01 00:00:00 (UTC-5)", nullptr,
     "Failed to parse: STRING of 27 bytes. Dates after 2038-01-19 03:14:07 (UTC) is not yet supported."},
};

TEST_F(TimeTest, TheParseTable) {
  underEveryZone([] {
    for (const ParseCase& c : kParse) {
      clearErrorState();
      RTElement v;
      {
        FlagStack::FlagStackGuard scope;
        v = Create::NewTime(text(c.text));
      }
      SCOPED_TRACE(c.text);
      if (c.error == nullptr) {
        ASSERT_FALSE(failed()) << logText();
        // Accepted text is judged by its UTC rendering, so a zone shift, a carried date and the
        // trimming of trailing zeros (.120 to .12) all show in one comparison.
        EXPECT_EQ(render(v), c.utc);
      } else {
        EXPECT_TRUE(v.isNil());
        EXPECT_EQ(logText(), std::string("EVAL_ERROR: ") + c.error + "\n");
      }
    }
  });
}

TEST_F(TimeTest, TextWithANulOrFromCharactersAndALength) {
  // A text never holds a NUL: the string refuses one before the parser sees it.
  const std::string withNul("2024-03-05 07:08:09 (UTC)\0x", 27);
  {
    FlagStack::FlagStackGuard scope;
    // 27 counts the 25 characters of the time, the NUL and the x after it. A shorter length would
    // end before the NUL and the text would be accepted.
    EXPECT_TRUE(Create::NewTime(withNul.data(), 27ul).isNil());
  }
  EXPECT_TRUE(failed());
  clearErrorState();
  const char* chars = "2024-03-05 07:08:09 (UTC)trailing";
  // The length ends the text at the closing bracket, so "trailing" is not seen by the parser.
  EXPECT_EQ(render(Create::NewTime(chars, 25ul)), "2024-03-05 07:08:09 (UTC)");
  {
    FlagStack::FlagStackGuard scope;
    // This length does not fit 32 bits and would turn into 0 if simply cut. The array holds only
    // 33 characters, so the refusal has to come before any of them are read by that length.
    EXPECT_TRUE(Create::NewTime(chars, 1ul << 32).isNil());
  }
  EXPECT_TRUE(failed());
  EXPECT_NE(logText().find("int_e error("), std::string::npos) << logText();
}

TEST_F(TimeTest, RenderingInZonesWithOffsets) {
  const VornTime t = VornTime::Parse(text("2024-03-05 07:08:09 (UTC)"));
  struct Case {
    const char* zone;
    // In minutes, added on top of the zone's own shift and shown in hours after its name.
    int32_t offset;
    const char* shown;
  };
  // EST with 90 is -300 + 90 = -210 minutes, so 07:08:09 becomes 03:38:09 and the label reads
  // EST+1.5. NST with 5970 is 12 + 99.5 = 111.5 hours, which moves the date on to 9 March.
  const Case cases[] = {
      {"UTC", 0, "2024-03-05 07:08:09 (UTC)"},        {"EST", 90, "2024-03-05 03:38:09 (EST+1.5)"},
      {"UTC", -90, "2024-03-05 05:38:09 (UTC-1.5)"},   {"UTC", -30, "2024-03-05 06:38:09 (UTC-0.5)"},
      {"UTC", 30, "2024-03-05 07:38:09 (UTC+0.5)"},    {"UTC", 60, "2024-03-05 08:08:09 (UTC+1)"},
      {"UTC", -60, "2024-03-05 06:08:09 (UTC-1)"},     {"CNT", 0, "2024-03-05 03:38:09 (CNT)"},
      {"NST", 5970, "2024-03-09 22:38:09 (NST+99.5)"},
  };
  for (const Case& c : cases) EXPECT_EQ(str(t.Visualize(text(c.zone), c.offset)), c.shown) << c.zone << c.offset;
  EXPECT_EQ(str(VornTime(1709622489, 120000000).Visualize()), "2024-03-05 07:08:09.12 (UTC)");
  // The fraction comes with its leading dot and without trailing zeros; a whole second gives an
  // empty string, so no lone dot is printed.
  EXPECT_EQ(str(VornTime(0, 123456789).NormalizeNanoseconds()), ".123456789");
  EXPECT_EQ(str(VornTime(0, 0).NormalizeNanoseconds()), "");
  // Years past 9999 are written whole.
  EXPECT_EQ(str(VornTime(253402300800LL, 0).Visualize()), "10000-01-01 00:00:00 (UTC)");
  EXPECT_FALSE(failed()) << logText();

  // In these rows shown holds the expected error, not a rendering. "UTCX" makes sure that a name
  // is matched whole and not by its first three letters.
  for (const Case& c : {Case{"UTC", 45, "Invalid timezone. Given difference is not divisible by 30."},
                        Case{"UTC", -20, "Invalid timezone. Given difference is not divisible by 30."},
                        Case{"ABC", 0, "Unknown timezone."}, Case{"UTCX", 0, "Unknown timezone."}}) {
    clearErrorState();
    tarvo::basic_string<char> shown;
    {
      FlagStack::FlagStackGuard scope;
      shown = t.Visualize(text(c.zone), c.offset);
    }
    EXPECT_EQ(shown.length().v(), 0u);
    EXPECT_EQ(logText(), std::string("EVAL_ERROR: ") + c.shown + "\n");
  }
  clearErrorState();
  // Extreme offsets never overflow: the zone's minutes and the offset add in 64 bits, and a
  // year that leaves 32 bits is refused.
  tarvo::basic_string<char> shown;
  {
    FlagStack::FlagStackGuard scope;
    // INT32_MAX - 7 is 2147483640, a multiple of 30, so it passes the divisibility check and
    // reaches the addition. NST's 720 minutes then take the sum past 32 bits, and the last
    // representable instant has no room to move forward.
    shown = VornTime(67768036191676799LL, 0).Visualize(text("NST"), INT32_MAX - 7);
  }
  EXPECT_EQ(lastError(), "Time out of range for rendering");
  EXPECT_EQ(shown.length().v(), 0u);
  clearErrorState();
  // INT32_MIN + 8 is -2147483640, again a multiple of 30. That many minutes are a little over 4083
  // years, which leads from 1970 back to December of -2114.
  EXPECT_EQ(str(VornTime(0, 0).Visualize(text("UTC"), INT32_MIN + 8)).substr(0, 9), "-2114-12-");
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(TimeTest, RenderThenParseGivesTheSameInstantInEveryZoneAndOffset) {
  static const char* const kNames[] = {"UTC", "GMT", "ECT", "EET", "ART", "EAT", "MET", "NET", "PLT", "IST", "BST",
                                       "VST", "CTT", "JST", "ACT", "AET", "SST", "NST", "MIT", "HST", "AST", "PST",
                                       "PNT", "MST", "CST", "EST", "IET", "PRT", "CNT", "AGT", "BET", "CAT"};
  // The instants leave room for the largest shift, 12 + 99.5 hours, under five days. The second
  // lies nine days into year 0, so no local date falls into a negative year; the third lies five
  // days before the parser's 2038 limit, so no local time passes it.
  const VornTime instants[] = {VornTime(951825845, 120000000), VornTime(-62167219200LL + 86400 * 9, 1),
                               VornTime(2147483647 - 5 * 86400, 999999999)};
  int checked = 0;
  for (const char* name : kNames) {
    const tarvo::basic_string<char> zone = text(name);
    ASSERT_NE(VornTime::StringToTimezone(zone), VornTime::kUnknownZone) << name;
    // 5970 minutes are 99.5 hours, the largest offset that two digits and an optional .5 can
    // write; 30 is the smallest step the text form knows.
    for (int32_t offset = -5970; offset <= 5970; offset += 30) {
      for (const VornTime& t : instants) {
        const tarvo::basic_string<char> shown = t.Visualize(zone, offset);
        const VornTime back = VornTime::Parse(shown);
        ASSERT_FALSE(failed()) << name << offset << ": " << str(shown) << "\n" << logText();
        ASSERT_TRUE(back == t) << str(shown);
        ++checked;
      }
    }
  }
  // Guards against a loop that silently runs short: offsets from -5970 to 5970 in steps of 30 are
  // 399 values, for 32 names and 3 instants.
  EXPECT_EQ(checked, 32 * 399 * 3);
}

TEST_F(TimeTest, ThePatternIsCompiledOnce) {
  // Parsing first makes sure that the pattern exists, whichever tests ran before this one or if
  // none did.
  VornTime::Parse(text("2024-03-05 07:08:09 (UTC)"));
  ASSERT_TRUE(VornTime::regexCompiled);
  {
    FlagStack::FlagStackGuard scope;
    VornTime::RegexCompile();
  }
  EXPECT_EQ(logText(), "EVAL_ERROR: Internal error: Domain Time. Regex was already compiled.\n");
  clearErrorState();
  // The refused second compilation must leave the existing pattern usable.
  EXPECT_EQ(render(Create::NewTime(text("2024-03-05 07:08:09 (UTC)"))), "2024-03-05 07:08:09 (UTC)");
  EXPECT_FALSE(failed());
}

// ---- the domain --------------------------------------------------------------------------------

std::vector<uint8_t> keyBytes(const RTElement& v) {
  const TidbitVector code = v.getDomain()->getKeyCode(v);
  // The bytes are copied into a vector, so they can be compared after the key object is gone.
  return std::vector<uint8_t>(code.bufferData(), code.bufferData() + code.bufferBytes());
}

TEST_F(TimeTest, EqualInstantsFromTwoZonesAreOneValueAndOneKey) {
  underEveryZone([] {
    const RTElement est = Create::NewTime(text("2024-03-05 07:08:09 (EST)"));
    const RTElement utc = Create::NewTime(text("2024-03-05 12:08:09 (UTC)"));
    const RTElement half = Create::NewTime(text("2024-03-05 17:38:09 (UTC+5.5)"));
    EXPECT_TRUE(est == utc);
    EXPECT_TRUE(half == utc);
    EXPECT_EQ(render(est), "2024-03-05 12:08:09 (UTC)");
    EXPECT_EQ(keyBytes(est), keyBytes(utc));
    EXPECT_EQ(keyBytes(half), keyBytes(utc));
    // The key starts with 15, the domain's ID, and 25, the length of the text, each followed by a
    // zero byte. The UTC rendering comes next, which is why the zone a value was written in cannot
    // reach its key.
    std::vector<uint8_t> expected = {0x0F, 0x00, 0x19, 0x00};
    for (char c : std::string("2024-03-05 12:08:09 (UTC)")) expected.push_back(uint8_t(c));
    EXPECT_EQ(keyBytes(utc), expected);
    const TidbitVector code = utc.getDomain()->getKeyCode(utc);
    EXPECT_EQ(code.start(), 0u);
    // The length is counted in units of a quarter byte: 4 header bytes and 25 of text are 29
    // bytes, or 116 units.
    EXPECT_EQ(code.length(), 4u * 29u);
  });
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(TimeTest, ValuesOrderRenderAndKeyByInstant) {
  const RTElement zero = Create::NewTime(0L, 0), one = Create::NewTime(0L, 1);
  EXPECT_EQ(render(zero), "1970-01-01 00:00:00 (UTC)");
  EXPECT_EQ(render(one), "1970-01-01 00:00:00.000000001 (UTC)");
  EXPECT_EQ(str(zero.Visualize(true)), render(zero));
  EXPECT_TRUE(zero < one);
  EXPECT_FALSE(one < zero);
  EXPECT_FALSE(zero == one);
  const std::vector<uint8_t> a = keyBytes(zero), b = keyBytes(one);
  // Byte 2 is the length of the text: 25 for the whole second, and 35 once ".000000001" adds ten
  // characters.
  EXPECT_EQ(a[2], 25);
  EXPECT_EQ(b[2], 35);
  EXPECT_TRUE(D_Time::instance().supportsOrdering());
  EXPECT_STREQ(D_Time::instance().Name(), "TIME");
  EXPECT_EQ(D_Time::instance().actualDataSize(), 64u);
  EXPECT_EQ(D_Time::SubstractSeconds(Create::NewTime(10L, 0), Create::NewTime(11L, 500000000)), -1);
  EXPECT_EQ(D_Time::SubstractAdditionalNanoseconds(Create::NewTime(10L, 0), Create::NewTime(11L, 500000000)),
            -500000000);
  EXPECT_EQ(str(D_Time::PrintDate(zero, text("JST"), 0)), "1970-01-01 09:00:00 (JST)");
  EXPECT_EQ(D_Time::create(VornTime(5, 0)), Create::NewTime(5L, 0));
  // Compares addresses: the registrar must hand out the one shared instance, not an equal one.
  EXPECT_EQ(DomainRegistrar::instance().getByID(15), &D_Time::instance());
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(TimeTest, EnteredWithAnErrorPendingEveryEntryGivesNilAndItsNote) {
  struct Case {
    std::function<void()> call;
    const char* note;
  };
  // Each entry must stop at once and return its neutral result: nil, false, an empty text or a
  // default record. That record's year field is 0, which Year() reports as 1900. The notes are
  // compared literally, including the number after the name.
  const Case cases[] = {
      {[] { EXPECT_TRUE(Create::NewTime().isNil()); }, "creators:109 note"},
      {[] { EXPECT_TRUE(D_Time::create().isNil()); }, "time:417 note"},
      {[] { EXPECT_TRUE(D_Time::create(text("2024-03-05 07:08:09 (UTC)")).isNil()); }, "time:432 note"},
      {[] { EXPECT_TRUE(D_Time::create(int64_t(1), 0).isNil()); }, "time:442 note"},
      {[] { EXPECT_TRUE(D_Time::create(VornTime()).isNil()); }, "time:450 note"},
      {[] { EXPECT_EQ(VornTime::Parse(text("2024-03-05 07:08:09 (UTC)")).Year(), 1900); }, "time:226 note"},
      {[] { EXPECT_EQ(VornTime(1, 0).Visualize().length().v(), 0u); }, "time:156 note"},
      {[] { EXPECT_FALSE(VornTime(1, 0) == VornTime(1, 0)); }, "time:44 note"},
      {[] { EXPECT_FALSE(VornTime(1, 0) < VornTime(2, 0)); }, "time:54 note"},
  };
  // Built before any error is signalled, because creating it with one pending would give nil and
  // leave nothing to ask for a key.
  const RTElement value = Create::NewTime(1L, 0);
  for (const Case& c : cases) {
    clearErrorState();
    FlagStack::FlagStackGuard scope;
    ErrorStack::instance().signalError<CAssertFailed>("test", 1, "pending");
    c.call();
    // A search instead of equality, since the log also holds the pending error itself.
    EXPECT_NE(logText().find(std::string(c.note) + ": Error barrier was hit\n"), std::string::npos) << logText();
  }
  clearErrorState();
  FlagStack::FlagStackGuard scope;
  ErrorStack::instance().signalError<CAssertFailed>("test", 1, "pending");
  // The key needs a live value of the domain, so it is tried here outside the table; a pending
  // error leaves it without bytes.
  EXPECT_EQ(value.getDomain()->getKeyCode(value).bufferBytes(), 0u);
  EXPECT_NE(logText().find("time:468 note: Error barrier was hit\n"), std::string::npos) << logText();
}

// ---- stream form ---------------------------------------------------------------------------------

// 2024-03-05 06:07:08.000000009 UTC
RTElement example() { return Create::NewTime(1709618828L, 9); }

// Used both for the writer's output and for the documentation page, so a change to the stream form
// has to update this text and the page together.
const char* const kExampleTop =
    "94 0B 8F 08 03 02 00 00 00 06 8F 05 0F C0 19 8F 08 03 07 00 00 00 C0 12 8F 05 C0 7C C0 13 8F 05 02 "
    "C0 14 8F 05 05 C0 15 8F 05 06 C0 16 8F 05 07 C0 17 8F 05 08 C0 18 8F 05 09";

TEST_F(TimeTest, TheStreamExampleAndItsHash) {
  underEveryZone([] {
    const RTElement v = example();
    EXPECT_EQ(hex(body(writeTop<DataWriter>(v))), kExampleTop);
    // test/tools/time_vectors.py: the value's level takes "Id" and the digest of the 28
    // bytes of "Time".
    const HashCode bl2b = hashTop(v);
    // The digest is pinned as a literal, so a change in the order or encoding of what is hashed
    // shows up even if writer and reader still agree with each other.
    EXPECT_EQ(hex(Bytes(bl2b.digest().begin(), bl2b.digest().end())),
              "E1 C2 92 F2 DC 2F E7 77 3A EF 8B 2A 26 E8 6F 20 52 7E F0 40 FE 12 00 B4 35 F1 FD 2A 22 2F A4 B0");
    const HashCode s256 = v.getHash(HashCode::Metadata(HashType::S256));
    EXPECT_EQ(hex(Bytes(s256.digest().begin(), s256.digest().end())),
              "34 49 1E 01 5B 9B 3C C1 AD 87 37 F7 EC BA D5 8A C9 80 87 E7 17 C6 BE 23 D1 1A 2F E1 74 15 27 18");
  });
  EXPECT_FALSE(failed()) << logText();
}

// docs/time_value.md shows what the engine writes.
TEST_F(TimeTest, TheFormatPageShowsTheExample) {
  std::string root = __FILE__;
  // The project root is whatever precedes the last "test/domains/" in this source's path, so the
  // sources must be reachable under that path when the test runs.
  root = root.substr(0, root.rfind("test/domains/"));
  std::ifstream in(root + "docs/time_value.md");
  ASSERT_TRUE(in.good());
  std::stringstream all;
  all << in.rdbuf();
  // Each line's leading hex column (two-digit words up to the first other word), in order.
  std::string hexColumn;
  std::istringstream lines(all.str());
  for (std::string line; std::getline(lines, line);) {
    size_t at = 0;
    // A word counts only if it is exactly two hex digits followed by a space or the line's end.
    // The casts are needed because isxdigit is undefined for negative char values.
    while (at + 2 <= line.size() && std::isxdigit(static_cast<unsigned char>(line[at])) &&
           std::isxdigit(static_cast<unsigned char>(line[at + 1])) && (at + 2 == line.size() || line[at + 2] == ' ')) {
      hexColumn += line.substr(at, 2) + " ";
      at += 3;
    }
  }
  // The pairs of all lines were joined with one space after each, so the example is found even if
  // the page spreads it over several lines; the added space matches the one after its last pair.
  EXPECT_NE(hexColumn.find(std::string(kExampleTop) + " "), std::string::npos);
  std::string key;
  for (uint8_t b : keyBytes(Create::NewTime(text("2024-03-05 07:08:09 (EST)")))) key += hex({b}) + " ";
  EXPECT_NE(hexColumn.find(key), std::string::npos) << key;
  EXPECT_NE(all.str().find("e1c292f2dc2fe7773aef8b2a26e86f20527ef040fe1200b435f1fd2a222fa4b0"), std::string::npos);
}

template <typename W, typename R>
RTElement roundTrip(const RTElement& v) {
  const Bytes bytes = writeTop<W>(v);
  // Starts as an integer, so a read that did nothing could not pass for a time.
  RTElement back = Create::NewInteger(99LL);
  readTop<R>(bytes, back);
  return back;
}

TEST_F(TimeTest, EveryConfigurationWritesTheSameBytesAndReadsThemBack) {
  const RTElement values[] = {example(), Create::NewTime(-1L, 0), Create::NewTime(-2208988801L, 5),
                              Create::NewTime(0L, 999999999), Create::NewTime(text("0000-02-29 00:00:00 (UTC)"))};
  for (const RTElement& v : values) {
    SCOPED_TRACE(render(v));
    EXPECT_EQ(writeTop<DataWriter>(v), writeTop<CodeWriter>(v));
    EXPECT_EQ(writeTop<DataWriter>(v), writeTop<ExternalWriter>(v));
    for (const RTElement& back : {roundTrip<DataWriter, DataReader>(v), roundTrip<ExternalWriter, ExternalReader>(v),
                                  roundTrip<CodeWriter, CodeReader>(v)}) {
      ASSERT_FALSE(failed()) << logText();
      ASSERT_EQ(back.domainID(), 15);
      EXPECT_TRUE(back == v);
      // Weekday and day of year are not among the stream's seven fields; the reader has to work
      // them out again from the date.
      EXPECT_EQ(D_Time::DayOfWeek(back), D_Time::DayOfWeek(v));
      EXPECT_EQ(D_Time::DayOfYear(back), D_Time::DayOfYear(v));
      EXPECT_EQ(keyBytes(back), keyBytes(v));
    }
  }
  // 1899: "Year" -1 in the nine-byte form.
  const std::string year1899 = hex(body(writeTop<DataWriter>(Create::NewTime(-2208988801L, 5))));
  EXPECT_NE(year1899.find("C0 12 8F 05 F0 FF FF FF FF FF FF FF FF C0 13 8F 05 0B"), std::string::npos) << year1899;
}

// A TIME value object with the fields given, in the order given, each written as a 64-bit
// number: what a crafted stream can hold.
struct CraftedTime {
  std::vector<std::pair<kw::Entry, int64_t>> fields;
  template <typename S>
  void doStream(S& streamer) const {
    // The domain's ID precedes the fields, which sit between push and pop as one level of their
    // own.
    streamer.template process<int>(15, kw::get(kw::Id), false);
    streamer.push(kw::get(kw::Time), false);
    for (const auto& [keyword, value] : fields) streamer.template process<long>(long(value), kw::get(keyword), false);
    streamer.pop(false);
  }
};

Bytes crafted(std::initializer_list<int64_t> values) {
  static constexpr kw::Entry kOrder[7] = {kw::Year, kw::Month, kw::Day, kw::Hour, kw::Minute, kw::Second, kw::NanoSecond};
  CraftedTime t;
  // Values are paired with the keywords by position. Fewer than seven leave out the last fields,
  // which one case below relies on; more than seven would index past the end of kOrder.
  size_t i = 0;
  for (int64_t v : values) t.fields.emplace_back(kOrder[i++], v);
  return writeTop<DataWriter>(t);
}

TEST_F(TimeTest, ARecordReadIsKeptAsReadAndCompletedFromItsDate) {
  // Month 12, second 75 and 2e9 nanoseconds: 2025-01-05 06:08:15, and 2 s.
  EXPECT_EQ(crafted({124, 2, 5, 6, 7, 8, 9}), writeTop<DataWriter>(example()));
  const Bytes stream = crafted({124, 12, 5, 6, 7, 75, 2000000000});
  RTElement back;
  readTop<DataReader>(stream, back);
  ASSERT_FALSE(failed()) << logText();
  // The accessors show the fields as they were read, the month one higher than stored. Rendering,
  // comparing and keys carry them over into a regular date on their own.
  EXPECT_EQ(D_Time::Month(back), 13);
  EXPECT_EQ(D_Time::Seconds(back), 75);
  EXPECT_EQ(D_Time::Nanoseconds(back), 2000000000);
  EXPECT_EQ(render(back), "2025-01-05 06:08:17 (UTC)");
  EXPECT_EQ(D_Time::DayOfWeek(back), 0);  // a Sunday
  EXPECT_EQ(D_Time::DayOfYear(back), 4);
  EXPECT_TRUE(back == Create::NewTime(text("2025-01-05 06:08:17 (UTC)")));
  EXPECT_EQ(keyBytes(back), keyBytes(Create::NewTime(text("2025-01-05 06:08:17 (UTC)"))));
  // Written back unchanged, so its bytes and hash stay.
  EXPECT_EQ(writeTop<DataWriter>(back), stream);

  // Negative nanoseconds borrow a second.
  RTElement borrowed;
  // 06:07:08 minus one nanosecond is 06:07:07.999999999.
  readTop<DataReader>(crafted({124, 2, 5, 6, 7, 8, -1}), borrowed);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(render(borrowed), "2024-03-05 06:07:07.999999999 (UTC)");
}

TEST_F(TimeTest, ARecordWhoseYearDoesNotFitReadsButRefusesComparison) {
  RTElement back;
  // Each field fits its 32 bits, so reading succeeds, but month 12 carries into January of the
  // next year, and that year no longer fits.
  readTop<DataReader>(crafted({INT32_MAX, 12, 1, 0, 0, 0, 0}), back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(D_Time::Year(back), int64_t(INT32_MAX) + 1900);
  EXPECT_EQ(D_Time::Month(back), 13);
  // That 1 January would be a Thursday, 4; the 0 shows that no weekday was worked out for a date
  // that cannot be completed.
  EXPECT_EQ(D_Time::DayOfWeek(back), 0);
  {
    FlagStack::FlagStackGuard scope;
    EXPECT_FALSE(back == example());
  }
  EXPECT_EQ(logText(), "EVAL_ERROR: Internal error: Invalid time format\n");
  clearErrorState();
  {
    FlagStack::FlagStackGuard scope;
    EXPECT_EQ(render(back), "");
  }
  EXPECT_EQ(lastError(), "Internal error: Invalid time format");
  clearErrorState();
  // Differences stay exact: its fields come to the first second after the last one whose
  // year fits.
  EXPECT_EQ(D_Time::SubstractSeconds(back, example()), 67768036191676800LL - 1709618828LL - 1);
  EXPECT_EQ(D_Time::SubstractAdditionalNanoseconds(back, example()), 999999991);
  EXPECT_FALSE(failed());
}

TEST_F(TimeTest, MalformedRecordsAreRefusedAndTheDestinationKept) {
  struct Case {
    Bytes bytes;
    const char* error;
  };
  // The first two rows go one past the 32-bit limits, in the year and in the nanoseconds; the
  // third ends after the second, with "NanoSecond" absent.
  const Case cases[] = {
      {crafted({int64_t(INT32_MAX) + 1, 2, 5, 6, 7, 8, 9}), "Integer overflow in stream"},
      {crafted({124, 2, 5, 6, 7, 8, INT32_MIN - 1LL}), "Integer overflow in stream"},
      {crafted({124, 2, 5, 6, 7, 8}), "Time"},
  };
  for (const Case& c : cases) {
    clearErrorState();
    // A value of another domain makes any partial write visible: after the failed read it must
    // still be the integer 42.
    RTElement destination = Create::NewInteger(42LL);
    readTop<DataReader>(c.bytes, destination);
    EXPECT_TRUE(failed());
    EXPECT_NE(logText().find(c.error), std::string::npos) << logText();
    EXPECT_EQ(D_Integers::getInt(destination), 42);
  }
  // Fields out of order: "Month" where "Year" belongs.
  clearErrorState();
  // All seven fields are present with good values, so their order is the only reason left to
  // refuse them.
  CraftedTime t{{{kw::Month, 2}, {kw::Year, 124}, {kw::Day, 5}, {kw::Hour, 6}, {kw::Minute, 7}, {kw::Second, 8},
                  {kw::NanoSecond, 9}}};
  const Bytes swapped = writeTop<DataWriter>(t);
  RTElement destination = Create::NewInteger(42LL);
  readTop<DataReader>(swapped, destination);
  EXPECT_TRUE(failed());
  EXPECT_NE(logText().find("Time"), std::string::npos) << logText();
  EXPECT_NE(logText().find("Data"), std::string::npos) << logText();
  EXPECT_EQ(D_Integers::getInt(destination), 42);
}

}  // namespace
