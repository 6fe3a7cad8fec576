// The time built-ins: the calendar fields of instants made from text and from seconds,
// the refusals and the bounds of the record, and exact differences far apart, checked
// against big-integer arithmetic of their own.
#include <gmp.h>

#include <string>
#include <vector>

#include "crypto_call.h"
#include "domains/integers.h"
#include "domains/time.h"
#include "domains/utf8.h"
#include "general/containers/tarvo_bigint.h"
#include "support/tree_builder.h"

namespace {

enum Index {
  kParse,
  kFromSeconds,
  kSubSeconds,
  kSubNanoseconds,
  kYear,
  kMonth,
  kDayOfYear,
  kDayOfMonth,
  kDayOfWeek,
  kHours,
  kMinutes,
  kSeconds,
  kNanoseconds,
  kSinceEpoch,
};

RTElement I(long long n) { return Create::NewInteger(n); }
long long num(const RTElement& v) { return v.matchDomain(D_Integers::instance()) ? D_Integers::getInt(v) : -424242; }

// The built-ins' view of one instant: year, month, day of year, day of month, day of week,
// hours, minutes, seconds, nanoseconds, seconds since the epoch.
using Fields = std::vector<long long>;

class TimePrimitives : public CryptoCall {
 protected:
  SourceLocation where = tree::location("lib/t.vorn", 7, 1, 7, 20);
  const std::string prefix = "<t.vorn:7/1-20> ";
  void SetUp() override {
    CryptoCall::SetUp();
    context.location = where;
    context.PushCallLocation(where);
  }

  RTElement time(int index, std::initializer_list<RTElement> arguments) { return call(2, index, arguments); }
  RTElement parse(const std::string& text) { return time(kParse, {Str(text)}); }
  RTElement at(long long seconds, long long nanoseconds) { return time(kFromSeconds, {I(seconds), I(nanoseconds)}); }

  Fields fields(const RTElement& t) {
    Fields out;
    for (int index = kYear; index <= kSinceEpoch; ++index) out.push_back(num(time(index, {t})));
    return out;
  }
  // The two differences a - b: whole seconds, then the nanoseconds beyond them.
  std::pair<long long, long long> minus(const RTElement& a, const RTElement& b) {
    return {num(time(kSubSeconds, {a, b})), num(time(kSubNanoseconds, {a, b}))};
  }
  std::string located(const std::string& message) const { return prefix + "EVAL_ERROR: " + message + "\n"; }
};

TEST_F(TimePrimitives, CalendarFieldsAreThoseOfUtc) {
  const long long nine = 999999999;
  struct Case {
    const char* name;
    RTElement time;
    Fields expected;
  };
  const Case cases[] = {
      {"epoch", at(0, 0), {1970, 1, 0, 1, 4, 0, 0, 0, 0, 0}},
      {"leap day an hour ahead", parse("2024-02-29 23:59:59.5 (UTC+1)"), {2024, 2, 59, 29, 4, 22, 59, 59, 500000000, 1709247599}},
      {"new year an hour ahead", parse("2024-01-01 00:30:00 (UTC+1)"), {2023, 12, 364, 31, 0, 23, 30, 0, 0, 1704065400}},
      {"half-hour zone", parse("2000-03-01 05:00:00.000000001 (IST-1.5)"), {2000, 3, 60, 1, 3, 1, 0, 0, 1, 951872400}},
      {"the parser's last second", parse("2038-01-19 03:14:07 (UTC)"), {2038, 1, 18, 19, 2, 3, 14, 7, 0, 2147483647}},
      // The limit holds for the date as written: far west of UTC the instant lies days later.
      {"the parser's last second written farthest west", parse("2038-01-19 03:14:07.999999999 (MIT-99.5)"),
       {2038, 1, 22, 23, 6, 17, 44, 7, 999999999, 2147881447}},
      {"year 0", parse("0000-01-01 00:00:00 (UTC)"), {0, 1, 0, 1, 6, 0, 0, 0, 0, -62167219200}},
      {"2100, past the parser's range", at(4102444800, 0), {2100, 1, 0, 1, 5, 0, 0, 0, 0, 4102444800}},
      {"half a second before the epoch", at(-1, 500000000), {1969, 12, 364, 31, 3, 23, 59, 59, 500000000, 0}},
      {"the last nanosecond of 1969", at(-1, nine), {1969, 12, 364, 31, 3, 23, 59, 59, nine, 0}},
      {"31 December of a leap year", at(1735603200, 0), {2024, 12, 365, 31, 2, 0, 0, 0, 0, 1735603200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fields(c.time), c.expected);
    EXPECT_FALSE(failed()) << logText();
  }
  // Made in any zone, an instant is one value.
  EXPECT_TRUE(parse("2024-03-05 03:38:09 (EST+1.5)") == parse("2024-03-05 07:08:09 (UTC)"));
}

TEST_F(TimePrimitives, DifferencesKeepTheSignOfTheWhole) {
  const struct {
    RTElement a, b;
    long long seconds, nanoseconds;
  } cases[] = {
      {at(10, 0), at(11, 500000000), -1, -500000000},
      {at(11, 500000000), at(10, 0), 1, 500000000},
      {at(-1, 500000000), at(0, 0), 0, -500000000},
      {at(0, 0), at(-1, 500000000), 0, 500000000},
      {at(5, 1), at(5, 1), 0, 0},
      {at(0, 0), at(-1, 999999999), 0, 1},
      {parse("2024-02-29 23:59:59.5 (UTC+1)"), at(0, 0), 1709247599, 500000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(minus(c.a, c.b), std::make_pair(c.seconds, c.nanoseconds));
  }
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(TimePrimitives, RefusalsAreEvaluationErrorsWithNil) {
  const std::string format =
      "Invalid format of time. \"YYYY-MM-DD HH:MM:SS[.NNNNNNNNN] (ZZZ[{+-}X[.5]])\" expected.";
  const std::string nanos = "Invalid nanoseconds. Expected in range [0-999999999], but received ";
  const RTElement epoch = Create::NewTime(0L, 0);
  struct Case {
    int index;
    std::vector<RTElement> arguments;
    std::string log;
  };
  const Case cases[] = {
      {kParse, {Str("2024-01-01 00:00:00")}, "EVAL_ERROR: " + format + "\n"},
      {kParse, {Str("2024-01-01 00:00:00 (utc)")}, "EVAL_ERROR: " + format + "\n"},
      {kParse, {Str("2024-01-01 00:00:00 (XYZ)")}, "EVAL_ERROR: Unknown timezone.\n"},
      {kParse, {Str("2023-02-29 00:00:00 (UTC)")}, "EVAL_ERROR: Invalid day. Expected in range [1-28], but received 29\n"},
      {kParse, {Str("2100-01-01 00:00:00 (UTC)")},
       "EVAL_ERROR: Failed to parse: STRING of 25 bytes. Dates after 2038-01-19 03:14:07 (UTC) is not yet supported.\n"},
      {kParse, {Str("2038-01-19 03:14:08 (UTC)")},
       "EVAL_ERROR: Failed to parse: STRING of 25 bytes. Dates after 2038-01-19 03:14:07 (UTC) is not yet supported.\n"},
      // Nor does a zone east of UTC bring a later written date back within it.
      {kParse, {Str("2038-01-19 03:14:08 (NST+99.5)")},
       "EVAL_ERROR: Failed to parse: STRING of 30 bytes. Dates after 2038-01-19 03:14:07 (UTC) is not yet supported.\n"},
      {kParse, {Create::NewUTF8(tarvo::utf8_string("2024-01-01 00:00:00 (UTC)"))},
       located("Parameter domain mismatch, expected STRING but found UTF8")},
      // Counts of a second or more, and negative ones, are refused as given, never wrapped.
      {kFromSeconds, {I(10), I(1500000000)}, "EVAL_ERROR: " + nanos + "1500000000\n"},
      {kFromSeconds, {I(10), I(1000000000)}, "EVAL_ERROR: " + nanos + "1000000000\n"},
      {kFromSeconds, {I(10), I(4294967301LL)}, "EVAL_ERROR: " + nanos + "4294967301\n"},
      {kFromSeconds, {I(10), I(3000000000LL)}, "EVAL_ERROR: " + nanos + "3000000000\n"},
      {kFromSeconds, {I(10), I(-1)}, "EVAL_ERROR: " + nanos + "-1\n"},
      {kFromSeconds, {I(10), I(INT64_MIN)}, "EVAL_ERROR: " + nanos + "-9223372036854775808\n"},
      {kFromSeconds, {I(10), Str("0")},
       located("Parameter #2 must be of domain INTEGER but found STRING instead (argument value is STRING of 1 byte)")},
      {kFromSeconds, {epoch, I(0)},
       located("Parameter #1 must be of domain INTEGER but found TIME instead (argument value is 1970-01-01 00:00:00 (UTC))")},
      {kFromSeconds, {I(10)}, located("Not enough parameters, must be 2")},
      {kSubSeconds, {epoch, I(0)},
       located("Parameter #2 must be of domain TIME but found INTEGER instead (argument value is 0)")},
      {kSubNanoseconds, {epoch}, located("Not enough parameters, must be 2")},
      {kYear, {I(5)}, located("Parameter #1 must be of domain TIME but found INTEGER instead (argument value is 5)")},
      {kNanoseconds, {Str("t")}, located("Parameter #1 must be of domain TIME but found STRING instead (argument value is STRING of 1 byte)")},
      {kSinceEpoch, {I(5)}, located("Parameter domain mismatch, expected TIME but found INTEGER")},
      // A surplus argument is applied to the result, and an INTEGER takes none.
      {kYear, {epoch, I(1)}, located("Reduction not supported by domain INTEGER. (1970)")},
  };
  for (const Case& c : cases) {
    clearErrorState();
    RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    for (const RTElement& a : c.arguments) v.push_back(RTElement(a));
    CallContext call(context, Create::Primitive(2, c.index), std::move(v), RTElement());
    FlagStack::FlagStackGuard scope;
    EXPECT_TRUE(call.solveReduction().isNil()) << c.log;
    EXPECT_TRUE(failed()) << c.log;
    EXPECT_EQ(logText(), c.log);
  }
  clearErrorState();
  // Without an argument: one reduction step, as the call node makes it.
  CallContext none(context, Create::Primitive(2, kYear));
  {
    FlagStack::FlagStackGuard scope;
    none.producer().getDomain()->evaluateReduction(none);
  }
  EXPECT_EQ(logText(), located("Not enough parameters, must be 1"));
}

// The record holds the years since 1900 in 32 bits: the first and last second it can hold,
// and one past each refused with the domain's text.
TEST_F(TimePrimitives, SecondsBounds) {
  const long long first = -67768040609740800LL, last = 67768036191676799LL;
  EXPECT_EQ(fields(at(first, 0)), (Fields{-2147481748LL, 1, 0, 1, 4, 0, 0, 0, 0, first}));
  EXPECT_EQ(fields(at(last, 999999999)), (Fields{2147485547LL, 12, 364, 31, 3, 23, 59, 59, 999999999, last}));
  EXPECT_FALSE(failed()) << logText();
  for (long long outside : {first - 1, last + 1, (long long)INT64_MIN, (long long)INT64_MAX}) {
    clearErrorState();
    EXPECT_TRUE(at(outside, 0).isNil());
    EXPECT_EQ(logText(), "EVAL_ERROR: Time out of range: " + std::to_string(outside) +
                             " seconds since the epoch has no 32-bit UTC year\n");
  }
}

// Seconds since the epoch of the first second of a year, counted day by day here.
long long startOfYear(long long year) {
  auto leap = [](long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  long long days = 0;
  for (long long y = year; y < 1970; ++y) days -= leap(y) ? 366 : 365;
  for (long long y = 1970; y < year; ++y) days += leap(y) ? 366 : 365;
  return days * 86400;
}

// a - b in nanoseconds with GMP, split as the built-ins split it (truncating division).
std::pair<long long, long long> exactMinus(long long as, long long an, long long bs, long long bn) {
  tarvo::bigint a, b, q, r;
  mpz_set_si(a.get(), as);
  mpz_mul_ui(a.get(), a.get(), 1000000000u);
  mpz_add_ui(a.get(), a.get(), static_cast<unsigned long>(an));
  mpz_set_si(b.get(), bs);
  mpz_mul_ui(b.get(), b.get(), 1000000000u);
  mpz_add_ui(b.get(), b.get(), static_cast<unsigned long>(bn));
  mpz_sub(a.get(), a.get(), b.get());
  mpz_tdiv_qr_ui(q.get(), r.get(), a.get(), 1000000000u);
  EXPECT_TRUE(mpz_fits_slong_p(q.get()));
  return {mpz_get_si(q.get()), mpz_get_si(r.get())};
}

TEST_F(TimePrimitives, FarApartDifferencesAreExact) {
  struct Instant {
    long long seconds, nanoseconds;
  };
  const long long year0 = startOfYear(0), year10000 = startOfYear(10000);
  const Instant instants[] = {
      {year0, 0},
      {year0, 1},
      {year0 + 12345, 999999999},
      {year10000 - 1, 999999999},
      {year10000 - 1, 0},
      {-1, 500000000},
      {0, 0},
      {-67768040609740800LL, 0},
      {-67768040609740800LL, 999999999},
      {67768036191676799LL, 999999999},
      {67768036191676799LL, 1},
  };
  // The first second of year 0 and the last of 9999, as the built-ins see them.
  EXPECT_EQ(fields(at(year0, 0)), (Fields{0, 1, 0, 1, 6, 0, 0, 0, 0, -62167219200LL}));
  EXPECT_EQ(fields(at(year10000 - 1, 0)), (Fields{9999, 12, 364, 31, 5, 23, 59, 59, 0, 253402300799LL}));
  for (const Instant& a : instants) {
    for (const Instant& b : instants) {
      SCOPED_TRACE(std::to_string(a.seconds) + "." + std::to_string(a.nanoseconds) + " - " +
                   std::to_string(b.seconds) + "." + std::to_string(b.nanoseconds));
      EXPECT_EQ(minus(at(a.seconds, a.nanoseconds), at(b.seconds, b.nanoseconds)),
                exactMinus(a.seconds, a.nanoseconds, b.seconds, b.nanoseconds));
    }
    EXPECT_EQ(num(time(kSinceEpoch, {at(a.seconds, a.nanoseconds)})), exactMinus(a.seconds, a.nanoseconds, 0, 0).first);
  }
  EXPECT_FALSE(failed()) << logText();
}

// The byte form keeps the date: a value read back has the same day of week and of year.
TEST_F(TimePrimitives, FieldsSurviveTheByteForm) {
  constexpr int kWrite = 6, kReadCollection = 7, kRead = 1;
  for (const RTElement& t : {at(-1, 500000000), parse("2024-02-29 23:59:59.5 (UTC+1)"), at(-62167219200LL, 7)}) {
    const RTElement bytes = call(0, kWrite, {t});
    ASSERT_FALSE(failed()) << logText();
    const RTElement read = call(kReadCollection, kRead, {bytes});
    ASSERT_FALSE(failed()) << logText();
    const RTElement back = D_ImmutableDictionary::lookup(read, Str("value"));
    EXPECT_TRUE(back == t);
    EXPECT_EQ(fields(back), fields(t));
  }
}

}  // namespace
