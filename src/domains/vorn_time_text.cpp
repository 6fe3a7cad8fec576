// The text form of VornTime: the pattern, parsing, the zone table and rendering.
#include <cstring>

#include "domains/time_calendar.h"
#include "domains/time_notes.h"
#include "domains/vorn_time.h"
#include "general/containers/tarvo_ostream_fixed.h"
#include "general/shown_value.h"

// Parse matches against this object, so it must be filled by RegexCompile first; regexCompiled is
// what tells Parse whether that has happened. Both are process-wide, not tied to one record.
regex_t VornTime::regex;
bool VornTime::regexCompiled = false;

namespace {

using namespace time_notes;

// Signals the evaluation error and returns nothing, so a caller must follow it with a return of
// its own failure value; otherwise work would go on with the refused input.
template <typename... P>
[[gnu::cold, gnu::noinline]] void refuse(const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, parts...);
}

// The digits and capitals are listed rather than given as ranges, so no locale's collation
// can widen them.
#define TARVO_DIGIT "[0123456789]"
#define TARVO_CAPITAL "[ABCDEFGHIJKLMNOPQRSTUVWXYZ]"
// Parse picks the groups by number: 1 to 6 are year to second, 7 the fraction with its dot, 8 the
// zone name, 9 the whole offset, 10 its sign, 11 its hours and 12 the ".5". Adding or removing a
// parenthesis shifts these numbers. The pattern has no anchors; Parse checks the match bounds
// instead.
constexpr const char kPattern[] =
    "(" TARVO_DIGIT "{4})-(" TARVO_DIGIT "{2})-(" TARVO_DIGIT "{2}) (" TARVO_DIGIT "{2}):(" TARVO_DIGIT
    "{2}):(" TARVO_DIGIT "{2})(\\." TARVO_DIGIT "{1,9})? \\((" TARVO_CAPITAL "{3})(([+-])(" TARVO_DIGIT
    "{1,2})(\\.5)?)?\\)";
#undef TARVO_DIGIT
#undef TARVO_CAPITAL

// Must equal the number of parenthesised groups in kPattern. Parse allocates one entry more,
// because entry 0 describes the whole match.
constexpr int kGroups = 12;

// Month lengths by month number; February as in a leap year.
constexpr int kDaysInMonth[13] = {-1, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

struct Zone {
  char name[4];
  int32_t minutes;
};
// Minutes are east of UTC, so zones to the west are negative: EST is -300, five hours behind.
// Several names may share one value, as ART and EET do, so a name cannot be recovered from its
// minutes.
constexpr Zone kZones[] = {
    {"UTC", 0},    {"GMT", 0},    {"ECT", 60},   {"EET", 120},  {"ART", 120},  {"EAT", 180},  {"MET", 210},
    {"NET", 240},  {"PLT", 300},  {"IST", 330},  {"BST", 360},  {"VST", 420},  {"CTT", 480},  {"JST", 540},
    {"ACT", 570},  {"AET", 600},  {"SST", 660},  {"NST", 720},  {"MIT", -660}, {"HST", -600}, {"AST", -540},
    {"PST", -480}, {"PNT", -420}, {"MST", -420}, {"CST", -360}, {"EST", -300}, {"IET", -300}, {"PRT", -240},
    {"CNT", -210}, {"AGT", -180}, {"BET", -180}, {"CAT", -60},
};
static_assert(sizeof kZones / sizeof kZones[0] == 32);

// The length test comes first because memcmp reads three characters whatever it is given. Taking a
// pointer and a length lets Parse pass a slice of its text with no terminator after the name.
int32_t zoneMinutes(const char* name, size_t length) {
  if (length != 3) return VornTime::kUnknownZone;
  for (const Zone& zone : kZones)
    if (std::memcmp(zone.name, name, 3) == 0) return zone.minutes;
  return VornTime::kUnknownZone;
}

// The decimal value of a matched group of digits (at most 4 of them); 0 for an absent one.
int groupNumber(const char* text, const regmatch_t& group) {
  // For "2024" the value goes 2, 20, 202, 2024. An optional group that took no part in the match
  // has rm_so -1, so the loop condition tests that before any character is read.
  int value = 0;
  for (regoff_t i = group.rm_so; group.rm_so >= 0 && i < group.rm_eo; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

bool groupPresent(const regmatch_t& group) { return group.rm_so >= 0 && group.rm_eo > group.rm_so; }

// 2000 and 2024 are leap years; 1900 and 2023 are not.
bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

tarvo::basic_string<char> textOf(const char* chars, size_t length) {
  return tarvo::basic_string<char>(chars, tarvo::int_e<unsigned int>(static_cast<unsigned int>(length)),
                                   tarvo::allocator());
}

// Room for any rendering: a 12-character year, 47 characters of the rest, a 10-character
// suffix.
constexpr unsigned kTextCapacity = 96;

}  // namespace

void VornTime::RegexCompile() {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineRegexCompile)) return;
  if (regexCompiled) [[unlikely]] {
    refuse("Internal error: Domain Time. Regex was already compiled.");
    return;
  }
  const int code = regcomp(&regex, kPattern, REG_EXTENDED);
  if (code != 0) [[unlikely]] {
    refuse("Failed to compile regular expression: ", code);
    return;
  }
  // Set last, so a failed regcomp leaves the flag false and the next Parse tries to compile again.
  regexCompiled = true;
}

int32_t VornTime::StringToTimezone(const tarvo::basic_string<char>& zone) {
  return zoneMinutes(zone.raw_data(), zone.length().v());
}

VornTime VornTime::Parse(const tarvo::basic_string<char>& input) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineParse)) return VornTime();
  if (!regexCompiled) {
    // RegexCompile returns no result; its failure shows as a pending error. The barrier after it
    // therefore keeps regexec from running on a pattern that was not compiled.
    RegexCompile();
    if (barrier(kLineParseCompiled)) return VornTime();
  }
  const size_t length = input.length().v();
  const char* text = input.c_str();
  if (text == nullptr) [[unlikely]] {  // the terminated copy could not be made: pending
    ErrorStack::barrierHit(kFile, kLineParse);
    return VornTime();
  }
  // The whole text, NUL included: a NUL inside ends the match early and is refused.
  regmatch_t groups[kGroups + 1];
  // regexec searches for a match anywhere in the text. Requiring it to start at 0 and end at
  // length turns the search into a test of the whole text: with one leading space the match would
  // start at 1 and be refused.
  if (regexec(&regex, text, kGroups + 1, groups, 0) != 0 || groups[0].rm_so != 0 ||
      static_cast<size_t>(groups[0].rm_eo) != length) {
    refuse("Invalid format of time. \"YYYY-MM-DD HH:MM:SS[.NNNNNNNNN] (ZZZ[{+-}X[.5]])\" expected.");
    return VornTime();
  }
  const int year = groupNumber(text, groups[1]);
  const int month = groupNumber(text, groups[2]);
  const int day = groupNumber(text, groups[3]);
  const int hour = groupNumber(text, groups[4]);
  const int minute = groupNumber(text, groups[5]);
  const int second = groupNumber(text, groups[6]);
  if (month == 0 || month > 12) {
    refuse("Invalid month. Expected in range [1-12], but received ", month);
    return VornTime();
  }
  // The month check above keeps the table index within 1 to 12. Only February of a common year
  // departs from the table: 2023 gives 28, 2024 gives 29.
  const int monthLength = month == 2 && !isLeapYear(year) ? 28 : kDaysInMonth[month];
  if (day == 0 || day > monthLength) {
    refuse("Invalid day. Expected in range [1-", monthLength, "], but received ", day);
    return VornTime();
  }
  // The groups hold digits alone, so no lower bound is needed here or for minute and second.
  // "24:00:00" is refused, as is a leap second written as 60.
  if (hour > 23) {
    refuse("Invalid hour value. Expected in range [00-23], but received ", hour);
    return VornTime();
  }
  if (minute > 59) {
    refuse("Invalid minute value. Expected in range [00-59], but received ", minute);
    return VornTime();
  }
  if (second > 59) {
    refuse("Invalid second value. Expected in range [00-59], but received ", second);
    return VornTime();
  }
  int32_t nanoseconds = 0;
  if (groupPresent(groups[7])) {
    // ".d{1,9}": the digits, filled with zeros to nine.
    int digits = 0;
    // Starts after the dot. ".05" gives 5 after two digits, and seven multiplications by ten then
    // make it 50,000,000. With at most nine digits the result stays within 999,999,999 and fits 32
    // bits.
    for (regoff_t i = groups[7].rm_so + 1; i < groups[7].rm_eo; ++i, ++digits)
      nanoseconds = nanoseconds * 10 + (text[i] - '0');
    for (; digits < 9; ++digits) nanoseconds *= 10;
  }
  const int32_t zone = zoneMinutes(text + groups[8].rm_so, static_cast<size_t>(groups[8].rm_eo - groups[8].rm_so));
  if (zone == kUnknownZone) {
    refuse("Unknown timezone.");
    return VornTime();
  }
  int32_t offset = 0;
  if (groupPresent(groups[9])) {
    const int32_t sign = text[groups[10].rm_so] == '+' ? 1 : -1;
    // The sign applies to hours and half hour together: "-3.5" gives -(3 * 60 + 30) = -210
    // minutes.
    offset = sign * (groupNumber(text, groups[11]) * 60 + (groupPresent(groups[12]) ? 30 : 0));
  }
  // The written date and time, before zone and offset apply.
  const int written[6] = {year, month, day, hour, minute, second};
  const int limit[6] = {2038, 1, 19, 3, 14, 7};
  // Compares from the largest field down, and the first difference decides: 2038-01-18 23:59:59
  // passes at the day, although its hour is above 3. A date equal to the limit in all six fields
  // is accepted.
  for (int i = 0; i < 6; ++i) {
    if (written[i] < limit[i]) break;
    if (written[i] > limit[i]) {
      refuse("Failed to parse: ", ShownValue::bySize("STRING", length),
             ". Dates after 2038-01-19 03:14:07 (UTC) is not yet supported.");
      return VornTime();
    }
  }
  tm fields{};
  // A tm counts years from 1900 and months from 0.
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  int64_t seconds = 0;
  time_calendar::secondsOf(fields, seconds);  // years 0 to 2038 fit
  // A zone east of UTC is ahead of it, so its minutes are subtracted. "2024-03-05 03:38:09
  // (EST+1.5)" has -300 + 90 = -210 minutes, which adds 12,600 seconds and gives 07:08:09 UTC.
  return VornTime(seconds - (int64_t(zone) + offset) * 60, nanoseconds);
}

tarvo::basic_string<char> VornTime::NormalizeNanoseconds() const {
  // Floor arithmetic keeps the result non-negative: -1 becomes 999,999,999. It pairs with the
  // floorDiv in render, which takes the matching second away; change both or neither.
  const int64_t count = time_calendar::floorMod(m_nanoseconds, kNanosecondsPerSecond);
  if (count == 0) return tarvo::basic_string<char>();
  char digits[16];
  std::snprintf(digits, sizeof digits, ".%09ld", static_cast<long>(count));
  // Ten is the dot plus nine digits. The count is not 0 here, so the loop meets a non-zero digit
  // before the dot: ".500000000" is cut to length 2, ".5".
  size_t length = 10;
  while (digits[length - 1] == '0') --length;
  return textOf(digits, length);
}

tarvo::basic_string<char> VornTime::Visualize() const { return render("UTC", 3, 0); }

tarvo::basic_string<char> VornTime::Visualize(const tarvo::basic_string<char>& zone, int32_t offset) const {
  return render(zone.raw_data(), zone.length().v(), offset);
}

// Shifts the instant into the requested zone, breaks it into fields, and writes the text into a
// stack buffer from which the result is made. The zone is looked up first, so an unknown name is
// reported ahead of a bad record or offset.
tarvo::basic_string<char> VornTime::render(const char* zone, size_t zoneLength, int32_t offset) const {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineVisualize)) return {};
  const int32_t minutes = zoneMinutes(zone, zoneLength);
  if (minutes == kUnknownZone) {
    refuse("Unknown timezone.");
    return {};
  }
  int64_t seconds = 0;
  if (!time_calendar::secondsOf(m_tm, seconds)) {
    refuse("Internal error: Invalid time format");
    return {};
  }
  // A count of nanoseconds read out of range gives its whole seconds first; everything
  // here is far inside 64 bits, checked all the same.
  const int64_t shift = (int64_t(minutes) + offset) * 60;
  int64_t shown = 0;
  if (__builtin_add_overflow(seconds, time_calendar::floorDiv(m_nanoseconds, kNanosecondsPerSecond), &shown) ||
      __builtin_add_overflow(shown, shift, &shown)) [[unlikely]] {
    refuse("Time out of range for rendering");
    return {};
  }
  if (barrier(kLineVisualizeConverted)) return {};
  // Division truncates toward zero, so hours and rest never have opposite signs: -90 gives -1 and
  // -30, and 90 gives 1 and 30.
  const int32_t hours = offset / 60;
  const int32_t rest = offset - 60 * hours;
  if (rest != 0 && rest != 30 && rest != -30) {
    refuse("Invalid timezone. Given difference is not divisible by 30.");
    return {};
  }
  tm fields{};
  if (!time_calendar::breakDown(shown, fields)) {
    refuse("Time out of range for rendering");
    return {};
  }
  if (barrier(kLineVisualizeBrokenDown)) return {};

  char storage[kTextCapacity];
  tarvo::ostream_memory_fixed_buf<char> out(storage, tarvo::fixed_stream_size(kTextCapacity),
                                            tarvo::fixed_stream_size(1));
  out << fields;
  // The fraction comes from the record, not from the shifted fields, because a shift of whole
  // minutes cannot change it.
  out << NormalizeNanoseconds() << " (";
  out.write(zone, tarvo::fixed_stream_size(static_cast<unsigned int>(zoneLength)));
  // A negative hour count prints its own minus, so just the plus is written by hand: 90 gives
  // "+1.5", -90 gives "-1.5". Below one hour, hours is 0 and carries no sign, which is why the
  // half-hour cases are spelled out whole.
  if (hours != 0) {
    if (offset >= 60) out << '+';
    out << hours;
    if (rest != 0) out << ".5";
  } else if (rest < 0) {
    out << "-0.5";
  } else if (rest > 0) {
    out << "+0.5";
  }
  out << ')';
  return textOf(storage, out.size().v());
}
