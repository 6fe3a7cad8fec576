// The checked integer: conversions, failure messages, increment and decrement, the error
// protocol around a failure, the checked copy and the unchecked twin.
#include "general/containers/tarvo_integer_impl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>

#include "support/error_state.h"

namespace {

using tarvo::int_a;
using tarvo::int_e;

using IntegerTest = ErrorStateTest;

ErrorStack& errors() { return ErrorStack::instance(); }
FlagStack& flags() { return FlagStack::instance(); }

// Conversions and steps each print their own condition, so it is a parameter here next to the
// line.
std::string evalLine(int line, const std::string& condition) {
  return "EVAL_ERROR: int_e error(tarvo_integer_impl:" + std::to_string(line) + "): condition (" + condition +
         ") evaluated to false\n";
}

// Runs f inside a scope of its own and reports whether that scope's flag was raised.
template <typename F>
bool raisesFlag(F&& f) {
  // Must enclose the call: the flag read below is the one opened here, so failures before this
  // point do not count.
  FlagStack::FlagStackGuard scope;
  f();
  return flags().top();
}

// ---- the type itself -----------------------------------------------------------------

template <typename T>
constexpr bool layoutHolds = sizeof(int_e<T>) == sizeof(T) && std::is_trivially_copyable_v<int_e<T>>;
// Arrays of the checked type have the layout of plain arrays and may be copied as bytes.
static_assert(layoutHolds<int8_t> && layoutHolds<uint8_t> && layoutHolds<int16_t> && layoutHolds<uint16_t> &&
              layoutHolds<int32_t> && layoutHolds<uint32_t> && layoutHolds<int64_t> && layoutHolds<uint64_t>);

// A plain operand must be converted explicitly; same-type operations compile.
template <typename X>
concept SameTypeArithmetic = requires(X a) { a + a; a < a; a == a; a += a; a += 1; };
// One concept per expression: were they joined in one, a single ill-formed expression would make
// the whole concept false and hide another that compiles.
template <typename X>
concept MixedPlus = requires(X a) { a + 1; };
template <typename X>
concept MixedTimes = requires(X a) { 1 * a; };
template <typename X>
concept MixedLess = requires(X a) { a < 5u; };
template <typename X>
concept MixedEqual = requires(X a) { a == 0; };
template <typename X>
concept MixedUnequalReversed = requires(X a) { 0 != a; };
// The concept includes a += 1, so the compound form accepts a plain operand even though a + 1 does
// not compile.
static_assert(SameTypeArithmetic<int_e<uint32_t>>);
static_assert(!MixedPlus<int_e<uint32_t>> && !MixedTimes<int_e<uint32_t>> && !MixedLess<int_e<uint32_t>> &&
              !MixedEqual<int_e<uint32_t>> && !MixedUnequalReversed<int_e<uint32_t>>);

TEST_F(IntegerTest, LimitsNamesAndComparisons) {
  EXPECT_EQ(int_e<uint8_t>::npos().v(), 255);
  EXPECT_TRUE(int_e<uint8_t>::npos().is_npos());
  // The marker is the largest value of T for signed types too, not -1.
  EXPECT_TRUE(int_e<int32_t>(2147483647).is_npos());
  EXPECT_FALSE(int_e<int32_t>(-1).is_npos());
  EXPECT_FALSE(int_e<int32_t>(2147483646).is_npos());
  EXPECT_EQ(int_e<uint64_t>::LargestValue().v(), 18446744073709551615ull);
  EXPECT_EQ(int_e<int16_t>::int_max(), 32767);
  // Yields 1 for an 8-byte and a 1-byte type alike, so it must not be used as sizeof(T).
  EXPECT_EQ(int_e<int64_t>::byte_length(), 1);
  EXPECT_EQ(int_e<uint8_t>::byte_length(), 1);
  EXPECT_TRUE(int_e<int8_t>::is_signed());
  EXPECT_FALSE(int_e<int8_t>::is_unsigned());
  EXPECT_TRUE(int_e<uint64_t>::is_unsigned());

  const std::pair<const char*, std::string> names[] = {
      {int_e<int8_t>::TypeName(), "int_e<int8_t>"},     {int_e<uint8_t>::TypeName(), "int_e<uint8_t>"},
      {int_e<int16_t>::TypeName(), "int_e<int16_t>"},   {int_e<uint16_t>::TypeName(), "int_e<uint16_t>"},
      {int_e<int32_t>::TypeName(), "int_e<int32_t>"},   {int_e<uint32_t>::TypeName(), "int_e<uint32_t>"},
      {int_e<int64_t>::TypeName(), "int_e<int64_t>"},   {int_e<uint64_t>::TypeName(), "int_e<uint64_t>"},
  };
  // One side is a std::string, so the text is compared and not the pointers.
  for (const auto& [got, want] : names) EXPECT_EQ(got, want);

  // Signedness of T decides the order.
  EXPECT_TRUE(int_e<uint32_t>(4294967295u) > int_e<uint32_t>(0u));
  // Ordered as signed numbers; read as unsigned bytes, -1 would be 255 and come out larger.
  EXPECT_TRUE(int_e<int8_t>(int8_t(-1)) < int_e<int8_t>(int8_t(0)));
  EXPECT_TRUE(int_e<int64_t>(-5L) <= int_e<int64_t>(-5L));
  EXPECT_TRUE(int_e<int64_t>(-5L) != int_e<int64_t>(5L));
  EXPECT_TRUE(logText().empty());
}

// ---- conversions -----------------------------------------------------------------------

// The rule of each pair of types: line and condition, or none when it cannot fail.
template <typename From, typename To>
std::pair<int, std::string> conversionRule() {
  // With equal signedness only narrowing can lose a value, and comparing it with the stored one
  // after a round trip detects that.
  if (std::is_signed_v<From> == std::is_signed_v<To>)
    return sizeof(From) > sizeof(To) ? std::pair<int, std::string>{88, "val == (Int)m_value"}
                                     : std::pair<int, std::string>{0, ""};
  // Equal size, different sign: the bits are kept, so a misfit shows as a negative number on one
  // side. -1 to uint32_t has a negative source; 4294967295 to int32_t stores -1.
  if (sizeof(From) == sizeof(To)) return {96, "val >= 0 && m_value >= 0"};
  // An unsigned source narrower than its signed target also lands here, but its condition holds
  // for every value, so the rule is not consulted for it.
  if (sizeof(From) < sizeof(To)) return {104, "val >= 0"};
  // Different signs and a narrower target need the sign tests and the round trip together: 256 to
  // uint8_t stores 0, which is not negative, and only the round trip notices.
  return {112, "val >= 0 && m_value >= 0 && (Int)m_value == val"};
}

// Converts v into int_e<To> and compares with the exact arithmetic of __int128: the value
// survives exactly when it lies in To's range; otherwise the wrapped value stays and the
// rule's error is pending.
template <typename From, typename To>
std::string checkConversion(From v) {
  const __int128 exact = v;
  const bool fits = exact >= std::numeric_limits<To>::min() && exact <= std::numeric_limits<To>::max();
  // The cast wraps modulo the width of To, which is the value a failed conversion has to leave
  // behind.
  const To wrapped = static_cast<To>(v);
  clearErrorState();
  // Declared outside the lambda so that the stored value can be examined after the flag scope has
  // closed.
  int_e<To> r;
  const bool raised = raisesFlag([&] { r = int_e<To>(v); });
  const std::string where = std::string(int_e<From>::TypeName()) + " " + std::to_string(static_cast<long long>(v)) +
                            " -> " + int_e<To>::TypeName() + ": ";
  // Checked ahead of the fit, since the stored bits must be these whether or not an error was
  // raised.
  if (r.v() != wrapped) return where + "stored value is not the low bits";
  if (fits) {
    if (raised || !logText().empty()) return where + "reported a value that fits";
    return "";
  }
  auto [line, condition] = conversionRule<From, To>();
  // Reached when the value does not fit. A line of 0 then means that the rule table contradicts
  // the exact arithmetic, so the table itself is tested too.
  if (line == 0) return where + "the rule says this pair cannot fail";
  if (!raised || !errors().hasError(CError::EvalError)) return where + "no evaluation error raised";
  if (logText() != evalLine(line, condition)) return where + "log is " + logText();
  return "";
}

template <typename T>
std::vector<T> boundaryValues() {
  using L = std::numeric_limits<T>;
  std::vector<T> values = {L::min(), T(L::min() + 1), T(0), T(1), T(L::max() - 1), L::max()};
  if constexpr (std::is_signed_v<T>) values.push_back(T(-1));
  // The edges of every other type's range, where they exist in T.
  for (__int128 edge : {-2147483649LL, -2147483648LL, -32769LL, -32768LL, -129LL, -128LL, 127LL, 128LL, 255LL, 256LL,
                        32767LL, 32768LL, 65535LL, 65536LL, 2147483647LL, 2147483648LL, 4294967295LL,
                        4294967296LL}) {
    // Edges outside T are dropped: int16_t keeps 255 and 256 but not 32768. A duplicate of a limit
    // merely repeats a check.
    if (edge >= L::min() && edge <= L::max()) values.push_back(T(edge));
  }
  if constexpr (sizeof(T) == 8) {
    // 2^63, the first uint64_t value that int64_t cannot hold.
    if constexpr (std::is_unsigned_v<T>) values.push_back(T(9223372036854775808ull));
  }
  return values;
}

template <typename From, typename To>
void checkPair() {
  // Equal types are left out because conversionRule describes conversions between different types.
  if constexpr (!std::is_same_v<From, To>) {
    if constexpr (sizeof(From) == 1) {
      // One-byte sources are tried in full. The int counter can step past the maximum of From,
      // which a From counter could not do.
      for (int v = std::numeric_limits<From>::min(); v <= std::numeric_limits<From>::max(); ++v)
        ASSERT_EQ((checkConversion<From, To>(From(v))), "");
    } else {
      for (From v : boundaryValues<From>()) ASSERT_EQ((checkConversion<From, To>(v)), "");
    }
  }
}

using AllTypes = std::tuple<int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t>;

template <typename From>
void checkFrom() {
  // The tuple values are dummies that carry types for decltype. A failed ASSERT ends just the
  // checkPair it occurs in, so the fold goes on and the remaining pairs still report.
  std::apply([](auto... to) { (checkPair<From, decltype(to)>(), ...); }, AllTypes{});
}

TEST_F(IntegerTest, EveryConversionPairMatchesExactArithmetic) {
  // Eight sources by eight targets, less the eight equal pairs, leaves 56 conversions.
  std::apply([](auto... from) { (checkFrom<decltype(from)>(), ...); }, AllTypes{});
}

// The cases the engine meets most, with their full log lines written out.
TEST_F(IntegerTest, ConversionMessagesAndKeptValues) {
  struct Case {
    const char* name;
    // uint64_t as a common result type holds the bits of every target used in the table.
    uint64_t (*convert)();
    uint64_t kept;
    const char* line;  // empty when the conversion succeeds
  };
  // The kept values are the low bits of the source. 4294967296 is 2^32 and leaves 0 in 32 bits;
  // -129 ends in the byte 0x7F and becomes 127. The 128 to int8_t row goes through uint8_t so that
  // 0x80 is not sign-extended.
  const Case cases[] = {
      {"u64 4294967296 -> u32", [] { return uint64_t(int_e<uint32_t>(uint64_t(4294967296)).v()); }, 0,
       "EVAL_ERROR: int_e error(tarvo_integer_impl:88): condition (val == (Int)m_value) evaluated to false\n"},
      {"u64 4294967295 -> u32", [] { return uint64_t(int_e<uint32_t>(uint64_t(4294967295)).v()); }, 4294967295u, ""},
      {"i32 -1 -> u32", [] { return uint64_t(int_e<uint32_t>(-1).v()); }, 4294967295u,
       "EVAL_ERROR: int_e error(tarvo_integer_impl:96): condition (val >= 0 && m_value >= 0) evaluated to false\n"},
      {"i32 0 -> u32", [] { return uint64_t(int_e<uint32_t>(0).v()); }, 0, ""},
      {"i32 -1 -> u64", [] { return int_e<uint64_t>(-1).v(); }, 18446744073709551615ull,
       "EVAL_ERROR: int_e error(tarvo_integer_impl:104): condition (val >= 0) evaluated to false\n"},
      {"i64 4294967296 -> u32", [] { return uint64_t(int_e<uint32_t>(int64_t(4294967296)).v()); }, 0,
       "EVAL_ERROR: int_e error(tarvo_integer_impl:112): condition (val >= 0 && m_value >= 0 && (Int)m_value == val) "
       "evaluated to false\n"},
      {"i64 -1 -> u32", [] { return uint64_t(int_e<uint32_t>(int64_t(-1)).v()); }, 4294967295u,
       "EVAL_ERROR: int_e error(tarvo_integer_impl:112): condition (val >= 0 && m_value >= 0 && (Int)m_value == val) "
       "evaluated to false\n"},
      {"i32 256 -> u8", [] { return uint64_t(int_e<uint8_t>(256).v()); }, 0,
       "EVAL_ERROR: int_e error(tarvo_integer_impl:112): condition (val >= 0 && m_value >= 0 && (Int)m_value == val) "
       "evaluated to false\n"},
      {"i32 -1 -> u8", [] { return uint64_t(int_e<uint8_t>(-1).v()); }, 255,
       "EVAL_ERROR: int_e error(tarvo_integer_impl:112): condition (val >= 0 && m_value >= 0 && (Int)m_value == val) "
       "evaluated to false\n"},
      {"i32 128 -> i8", [] { return uint64_t(uint8_t(int_e<int8_t>(128).v())); }, 0x80,
       "EVAL_ERROR: int_e error(tarvo_integer_impl:88): condition (val == (Int)m_value) evaluated to false\n"},
      {"i32 -129 -> i8", [] { return uint64_t(int_e<int8_t>(-129).v()); }, 127,
       "EVAL_ERROR: int_e error(tarvo_integer_impl:88): condition (val == (Int)m_value) evaluated to false\n"},
      {"int_e<i32> -1 -> int_e<u32>", [] { return uint64_t(int_e<uint32_t>(int_e<int32_t>(-1)).v()); }, 4294967295u,
       "EVAL_ERROR: int_e error(tarvo_integer_impl:96): condition (val >= 0 && m_value >= 0) evaluated to false\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    uint64_t kept = 0;
    bool raised = raisesFlag([&] { kept = c.convert(); });
    EXPECT_EQ(kept, c.kept);
    // The log text doubles as the expected outcome: an empty line means the flag must stay down.
    EXPECT_EQ(raised, c.line[0] != '\0');
    EXPECT_EQ(logText(), c.line);
  }
}

TEST_F(IntegerTest, ErrorFlagOfAConversionIsSetAndSticks) {
  bool error = false;
  int_e<uint32_t> bad(-5, &error);
  EXPECT_TRUE(error);
  // -5 wraps to 2^32 - 5 = 4294967291, and the value stays in the object although the conversion
  // failed.
  EXPECT_EQ(bad.v(), 4294967291u);
  EXPECT_TRUE(errors().hasError(CError::EvalError));  // the flag does not replace the error
  EXPECT_EQ(logText(), evalLine(96, "val >= 0 && m_value >= 0"));

  int_e<uint32_t> good(7, &error);
  EXPECT_EQ(good.v(), 7u);
  // A success does not lower the flag, so one bool can collect the outcome of several conversions,
  // provided it starts as false.
  EXPECT_TRUE(error);

  bool untouched = false;
  int_e<uint32_t> same(7u, &untouched);
  // Building from a plain value of the same type and copying cannot fail, and neither writes to
  // the flag.
  int_e<uint32_t> copy(same, &untouched);
  EXPECT_EQ(copy.v(), 7u);
  EXPECT_FALSE(untouched);
}

TEST_F(IntegerTest, SizeAndValueAccessors) {
  EXPECT_EQ(int_e<uint8_t>(uint8_t(200)).st(), 200u);
  EXPECT_TRUE(logText().empty());

  EXPECT_EQ(int_e<int32_t>(-5).st(), 18446744073709551611ull);
  EXPECT_EQ(logText(), evalLine(104, "val >= 0"));
  clearErrorState();

  EXPECT_EQ(int_e<int64_t>(-1L).st(), 18446744073709551615ull);
  EXPECT_EQ(logText(), evalLine(96, "val >= 0 && m_value >= 0"));
  clearErrorState();

  EXPECT_EQ(int_e<uint64_t>(5ul).v<uint64_t>(), 5u);
  EXPECT_EQ(int_e<uint32_t>(7u).v<uint64_t>(), 7u);
  EXPECT_TRUE(logText().empty());

  // A value that does not survive the conversion gives 0, not the wrapped value.
  uint32_t asU32 = 1;
  // The initial 1 in asU32 makes the 0 below a value that was really returned. This differs from
  // st(), which passes the wrapped number on.
  EXPECT_TRUE(raisesFlag([&] { asU32 = int_e<int32_t>(-1).v<uint32_t>(); }));
  EXPECT_EQ(asU32, 0u);
  EXPECT_EQ(logText(), evalLine(96, "val >= 0 && m_value >= 0"));
}

// ---- increment and decrement -----------------------------------------------------------

struct StepOutcome {
  // What the expression yields, kept apart from what the object holds afterwards, because postfix
  // and prefix forms differ in both.
  __int128 result;
  __int128 after;
  int line;  // 0 when the step succeeds
};

// What each of the four steps must do, from exact arithmetic.
template <typename T>
StepOutcome expectedStep(int form, T v) {
  using L = std::numeric_limits<T>;
  const __int128 x = v;
  // The form numbers follow kStepNames: 0 is x++, 1 is ++x, 2 is x--, 3 is --x. So values below 2
  // count up and even ones are postfix.
  const bool up = form < 2;
  const bool postfix = form % 2 == 0;
  const __int128 next = up ? x + 1 : x - 1;
  if (next >= L::min() && next <= L::max()) return {postfix ? x : next, next, 0};
  const __int128 wrapped = up ? L::min() : L::max();
  static const int lines[] = {136, 150, 167, 181};
  // All four forms yield 0 on failure, but the object differs. With uint8_t at 255, x++ leaves the
  // wrapped 0 in x, while ++x leaves 255 untouched.
  return {0, postfix ? wrapped : x, lines[form]};
}

// Indexed by form. The texts explain the difference after a failure: the postfix forms let the
// builtin write into m_value, the prefix forms into a separate variable.
const char* const kStepConditions[] = {
    "!__builtin_add_overflow( m_value, 1, &m_value )", "!__builtin_add_overflow( m_value, 1, &check )",
    "!__builtin_sub_overflow( m_value, 1, &m_value )", "!__builtin_sub_overflow( m_value, 1, &check )"};
const char* const kStepNames[] = {"x++", "++x", "x--", "--x"};

template <typename T>
std::string checkStep(int form, T v) {
  const StepOutcome want = expectedStep(form, v);
  clearErrorState();
  // A fresh object for each step, because a failed postfix step leaves a wrapped value that would
  // spoil the next check.
  int_e<T> x(v);
  int_e<T> r;
  const bool raised = raisesFlag([&] {
    switch (form) {
      case 0: r = x++; break;
      case 1: r = ++x; break;
      case 2: r = x--; break;
      default: r = --x; break;
    }
  });
  const std::string where = std::string(int_e<T>::TypeName()) + " " + kStepNames[form] + " at " +
                            std::to_string(static_cast<long long>(v)) + ": ";
  if (__int128(r.v()) != want.result) return where + "wrong result";
  // Tested apart from the result: both prefix and postfix forms yield 0 on overflow, and only the
  // object tells them apart.
  if (__int128(x.v()) != want.after) return where + "wrong value left in the object";
  if (raised != (want.line != 0)) return where + "flag mismatch";
  const std::string log = want.line ? evalLine(want.line, kStepConditions[form]) : "";
  if (logText() != log) return where + "log is " + logText();
  return "";
}

template <typename T>
void checkSteps() {
  // Each form meets the limits of T, where it must fail or succeed depending on direction: MAX
  // fails the increments and passes the decrements.
  for (int form = 0; form < 4; ++form) {
    if constexpr (sizeof(T) == 1) {
      for (int v = std::numeric_limits<T>::min(); v <= std::numeric_limits<T>::max(); ++v)
        ASSERT_EQ(checkStep<T>(form, T(v)), "");
    } else {
      for (T v : boundaryValues<T>()) ASSERT_EQ(checkStep<T>(form, v), "");
    }
  }
}

TEST_F(IntegerTest, StepsMatchExactArithmetic) {
  std::apply([](auto... t) { (checkSteps<decltype(t)>(), ...); }, AllTypes{});
}

TEST_F(IntegerTest, LoopCounterStepsLeaveNoTrace) {
  int_e<uint32_t> count(0u);
  // The last ++i takes i from 999 to 1000, far from the limit, so neither counter reports.
  for (int_e<uint32_t> i(0u); i < int_e<uint32_t>(1000u); ++i) count++;
  EXPECT_EQ(count.v(), 1000u);
  // Runs 1000 times and stops once i is 0, before a decrement could go below zero. The counter
  // shrinks along with it and also ends at 0.
  for (int_e<uint32_t> i(count); i > int_e<uint32_t>(0u); i--) --count;
  EXPECT_EQ(count.v(), 0u);
  EXPECT_TRUE(logText().empty());
  EXPECT_FALSE(flags().m_errorPending);
}

// ---- the error protocol around a failure -------------------------------------------------

TEST_F(IntegerTest, ArithmeticMessagesNameTheirLines) {
  struct Case {
    const char* name;
    void (*run)();
    const char* line;
  };
  // The operands are the smallest step outside the range where one exists: MAX + 1, 0 - 1, and
  // 65536 * 65536, which is exactly 2^32. The last four rows print the builtin call as their
  // condition instead of !error.
  const Case cases[] = {
      {"+", [] { (void)(int_e<int32_t>(2147483647) + int_e<int32_t>(1)); },
       "EVAL_ERROR: int_e error(tarvo_integer_impl:206): condition (!error) evaluated to false\n"},
      {"-", [] { (void)(int_e<uint32_t>(0u) - int_e<uint32_t>(1u)); },
       "EVAL_ERROR: int_e error(tarvo_integer_impl:207): condition (!error) evaluated to false\n"},
      {"*", [] { (void)(int_e<uint32_t>(65536u) * int_e<uint32_t>(65536u)); },
       "EVAL_ERROR: int_e error(tarvo_integer_impl:208): condition (!error) evaluated to false\n"},
      {"/", [] { (void)(int_e<int8_t>(int8_t(-128)) / int_e<int8_t>(int8_t(-1))); },
       "EVAL_ERROR: int_e error(tarvo_integer_impl:209): condition (!error) evaluated to false\n"},
      {"%", [] { (void)(int_e<uint8_t>(uint8_t(0)) % int_e<uint8_t>(uint8_t(0))); },
       "EVAL_ERROR: int_e error(tarvo_integer_impl:210): condition (!error) evaluated to false\n"},
      {"x++", [] { int_e<uint32_t> x(4294967295u); x++; },
       "EVAL_ERROR: int_e error(tarvo_integer_impl:136): condition (!__builtin_add_overflow( m_value, 1, &m_value )) "
       "evaluated to false\n"},
      {"++x", [] { int_e<uint32_t> x(4294967295u); ++x; },
       "EVAL_ERROR: int_e error(tarvo_integer_impl:150): condition (!__builtin_add_overflow( m_value, 1, &check )) "
       "evaluated to false\n"},
      {"x--", [] { int_e<uint32_t> x(0u); x--; },
       "EVAL_ERROR: int_e error(tarvo_integer_impl:167): condition (!__builtin_sub_overflow( m_value, 1, &m_value )) "
       "evaluated to false\n"},
      {"--x", [] { int_e<uint32_t> x(0u); --x; },
       "EVAL_ERROR: int_e error(tarvo_integer_impl:181): condition (!__builtin_sub_overflow( m_value, 1, &check )) "
       "evaluated to false\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    EXPECT_TRUE(raisesFlag(c.run));
    // Asked of the current error, so the kind must be right as well as the text.
    EXPECT_EQ(errors().errorKind(), CError::EvalError);
    EXPECT_TRUE(flags().m_errorPending);
    EXPECT_EQ(logText(), c.line);  // one line: the note of the plain form never reaches the log
  }
}

TEST_F(IntegerTest, FailureRaisesEveryEnclosingScope) {
  bool inner = false;
  bool outer = false;
  {
    FlagStack::FlagStackGuard outerScope;
    {
      FlagStack::FlagStackGuard innerScope;
      int_e<uint8_t> x(uint8_t(255));
      // 255 + 1 does not fit in uint8_t, so r becomes 0 and the flag goes up.
      int_e<uint8_t> r = x + int_e<uint8_t>(uint8_t(1));
      EXPECT_EQ(r.v(), 0);
      // Sampled before the inner scope closes; after that, top() refers to the outer one.
      inner = flags().top();
    }
    // Still raised after the inner scope is gone: a failure marks the enclosing scope too and does
    // not vanish with the innermost.
    outer = flags().top();
  }
  EXPECT_TRUE(inner);
  EXPECT_TRUE(outer);
}

TEST_F(IntegerTest, FailureWhilePendingReplacesThePendingError) {
  // Leaves an assertion failure pending, so that the change of kind below shows which error is
  // current.
  errors().signalError<CAssertFailed>("x.cpp", 3, "first");
  int_e<int32_t> r;
  raisesFlag([&] { r = int_e<int32_t>(std::numeric_limits<int32_t>::min()) - int_e<int32_t>(1); });
  EXPECT_EQ(r.v(), 0);
  EXPECT_EQ(errors().errorKind(), CError::EvalError);
  // The replaced error is not lost from the log: its text comes first, then the notice, then the
  // new line.
  EXPECT_EQ(logText(), "x.cpp:3: ASSERT_FAILED: first\nEncountered a new error\n\n" + evalLine(207, "!error"));
}

TEST_F(IntegerTest, SuccessTouchesNoErrorStateEvenWhileAnErrorIsPending) {
  errors().signalError<CEvalError>("x.cpp", 3, "unrelated");
  // Signalling has already written to the log, so "no trace" means unchanged from here, not empty.
  const std::string before = logText();
  int_e<uint32_t> r;
  // The scope opens after the unrelated error, so its flag starts lowered and would show a failure
  // of the arithmetic alone.
  bool raised = raisesFlag([&] {
    int_e<uint32_t> x(10u);
    // (10 + 5) * 3 = 45, halved to 22, less 1 is 21. x goes to 11 and back to 10, and adding it
    // gives the 31 expected below.
    r = (x + int_e<uint32_t>(5u)) * int_e<uint32_t>(3u) / int_e<uint32_t>(2u) - int_e<uint32_t>(1u);
    ++x;
    x--;
    r += x;
  });
  EXPECT_FALSE(raised);
  EXPECT_EQ(r.v(), 31u);
  EXPECT_EQ(logText(), before);
}

TEST_F(IntegerTest, CompoundAssignmentLeavesZeroAfterFailure) {
  // Adding 6 gives exactly 2^32, the first sum that does not fit.
  int_e<uint32_t> x(4294967290u);
  EXPECT_TRUE(raisesFlag([&] { x += int_e<uint32_t>(6u); }));
  EXPECT_EQ(x.v(), 0u);
  EXPECT_EQ(logText(), evalLine(206, "!error"));
  clearErrorState();

  // Here the stored 0 is telling: a wrapped -32768 - 1 would be 32767, whereas in the unsigned
  // case above wrapping would give 0 as well.
  int_e<int16_t> y(int16_t(-32768));
  EXPECT_TRUE(raisesFlag([&] { y -= int_e<int16_t>(int16_t(1)); }));
  EXPECT_EQ(y.v(), 0);
  EXPECT_EQ(logText(), evalLine(207, "!error"));
  clearErrorState();

  int_e<int16_t> z(int16_t(100));
  // Sums may cross zero freely in a signed type: 100 - 300 is -200, and taking away 50 leaves
  // -250.
  z += int_e<int16_t>(int16_t(-300));
  z -= int_e<int16_t>(int16_t(50));
  EXPECT_EQ(z.v(), -250);
  EXPECT_TRUE(logText().empty());
}

TEST_F(IntegerTest, SilentFormsOnlySetTheFlag) {
  bool error = false;
  int_e<uint32_t> a(5u);
  EXPECT_EQ(a.minus(int_e<uint32_t>(6u), error).v(), 0u);
  EXPECT_TRUE(error);
  EXPECT_EQ(a.plus(int_e<uint32_t>(6u), error).v(), 11u);  // a later success keeps the flag set
  // 5 * 2^30 is 5368709120, above the 32-bit range, so the result is 0 and not the wrapped
  // product.
  EXPECT_EQ(a.mult(int_e<uint32_t>(0x40000000u), error).v(), 0u);
  // Computes normally while the flag is already set: the flag is written by these forms but does
  // not influence them.
  EXPECT_EQ(a.div(int_e<uint32_t>(2u), error).v(), 2u);
  EXPECT_EQ(a.mod(int_e<uint32_t>(0u), error).v(), 0u);
  EXPECT_TRUE(error);
  EXPECT_FALSE(flags().m_errorPending);
  EXPECT_EQ(flags().m_length, 0);
  EXPECT_TRUE(logText().empty());
}

// A flow-control error raised inside the caller's scope does not hide a new failure.
TEST_F(IntegerTest, FailureAfterFlowControlIsStillReported) {
  FlagStack::FlagStackGuard scope;
  errors().signalError<FakeBreak>("n.cpp", 1);
  int_e<uint32_t> r = int_e<uint32_t>(1u) / int_e<uint32_t>(0u);
  EXPECT_EQ(r.v(), 0u);
  EXPECT_EQ(errors().errorKind(), CError::EvalError);
  // The break is reported as unexpected once the new error displaces it, followed by the
  // division's own line.
  EXPECT_EQ(logText(), "Unexpected BREAK\nEncountered a new error\n\n" + evalLine(209, "!error"));
}

// ---- message parts -------------------------------------------------------------------------

TEST_F(IntegerTest, CheckedIntegersAsMessageParts) {
  // uint8_t values must print as numbers: 65 and not the letter A, and 0 as a digit and not as a
  // terminator inside the text.
  errors().signalError<CEvalError>("x.cpp", 1, "Invalid hash length. Expected 32 bytes, got: ",
                                   int_e<uint32_t>(4294967295u), " / ", int_e<uint8_t>(uint8_t(65)), " / ",
                                   int_e<uint8_t>(uint8_t(0)));
  EXPECT_EQ(logText(), "EVAL_ERROR: Invalid hash length. Expected 32 bytes, got: 4294967295 / 65 / 0\n");
}

TEST_F(IntegerTest, CheckImplReportsOnlyFalseConditions) {
  // A true condition returns true and logs nothing, whatever the message parts hold.
  EXPECT_TRUE(int_e<uint32_t>::check_impl(true, "c", 5, "condition (", "x", ") evaluated to false"));
  EXPECT_TRUE(logText().empty());
  // Preset to true so that the false below can only come from the call.
  bool result = true;
  EXPECT_TRUE(raisesFlag([&] { result = int_e<uint32_t>::check_impl(false, "c", 5, "p1", "p2", "p3"); }));
  EXPECT_FALSE(result);
  // The three parts are joined without separators after the location; the caller supplies its own
  // spaces and brackets.
  EXPECT_EQ(logText(), "EVAL_ERROR: int_e error(c:5): p1p2p3\n");
  clearErrorState();
  // A location is written as given, a directory included.
  int_e<uint8_t>::check_impl(false, "general/plain", 7, "", "", "");
  // Empty parts still leave the colon and the space after the location.
  EXPECT_EQ(logText(), "EVAL_ERROR: int_e error(general/plain:7): \n");
}

// ---- checked copy --------------------------------------------------------------------------

TEST_F(IntegerTest, CheckedCopy) {
  unsigned char src[255];
  unsigned char dst[255] = {};
  // Fills the source with 1 to 255, so no byte equals the zeros in dst and a skipped byte would be
  // noticed. 255 is also the largest count uint8_t can express.
  for (int i = 0; i < 255; ++i) src[i] = static_cast<unsigned char>(i + 1);
  tarvo::__memcpy(dst, src, int_e<uint8_t>(uint8_t(255)));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dst), 255), std::string(reinterpret_cast<char*>(src), 255));

  char text[4] = {'a', 'b', 'c', 'd'};
  char out[4] = {'-', '-', '-', '-'};
  tarvo::__memcpy(out, text, int_e<uint8_t>(uint8_t(2)));
  // Writes the last place only, so the dash at index 2 survives and shows that the earlier copy
  // stopped after two characters.
  tarvo::__memcpy(out + 3, text, int_e<uint32_t>(1u));
  EXPECT_EQ(std::string(out, 4), "ab-a");

  // Nothing to copy: no pointer is needed and nothing is reported.
  tarvo::__memcpy<unsigned char>(nullptr, nullptr, int_e<uint32_t>(0u));
  EXPECT_TRUE(logText().empty());

  // A byte count beyond the size type is reported and nothing moves.
  struct Pair {
    unsigned char a, b;
  };
  Pair from[200] = {};
  Pair to[200];
  for (Pair& p : to) p = {7, 7};
  EXPECT_TRUE(raisesFlag([&] { tarvo::__memcpy(to, from, int_e<uint8_t>(uint8_t(200))); }));
  // The source holds zeros, so a 7 here shows that not even a part was copied.
  EXPECT_EQ(to[0].a, 7);
  EXPECT_EQ(logText(), evalLine(208, "!error"));
}

// ---- the unchecked twin ----------------------------------------------------------------------

TEST_F(IntegerTest, UncheckedTwinWrapsAndNeverReports) {
  using A = int_a<uint32_t>;
  EXPECT_EQ((A(0u) - A(1u)).v(), 4294967295u);
  // Unlike the checked type, the twin takes plain operands on either side, as 100 - A(1u) below
  // does as well.
  EXPECT_EQ((A(4294967295u) + 1).v(), 0u);
  EXPECT_EQ((A(65536u) * A(65536u)).v(), 0u);
  EXPECT_EQ((A(7u) / 0).v(), 0u);  // no trap
  EXPECT_EQ((A(7u) % A(0u)).v(), 0u);
  EXPECT_EQ((A(17u) / 5).v(), 3u);
  EXPECT_EQ((100 - A(1u)).v(), 99u);
  A x(4294967295u);
  // At the maximum, x++ yields the old value and wraps x to 0; --x then wraps back to the maximum,
  // and adding 2 passes zero and ends at 1.
  EXPECT_EQ((x++).v(), 4294967295u);
  EXPECT_EQ(x.v(), 0u);
  EXPECT_EQ((--x).v(), 4294967295u);
  x += 2;
  EXPECT_EQ(x.v(), 1u);
  EXPECT_TRUE(x < 2 && x > 0 && x == 1u && 1 == x && x != A(2u));
  EXPECT_TRUE(A::npos().is_npos());

  using S = int_a<int8_t>;
  EXPECT_EQ((S(int8_t(127)) + S(int8_t(1))).v(), -128);
  // The exact quotient 128 does not fit in int8_t and wraps to -128; the matching remainder is 0.
  // The checked type refuses both operations.
  EXPECT_EQ((S(int8_t(-128)) / S(int8_t(-1))).v(), -128);
  EXPECT_EQ((S(int8_t(-128)) % S(int8_t(-1))).v(), 0);
  // The remainder takes the sign of the dividend, as in the checked type.
  EXPECT_EQ((S(int8_t(-7)) % S(int8_t(2))).v(), -1);
  EXPECT_EQ(sizeof(A), sizeof(uint32_t));

  // Covers everything above: none of the wraps or zero divisors may reach the log or the pending
  // flag.
  EXPECT_TRUE(logText().empty());
  EXPECT_FALSE(flags().m_errorPending);
}

}  // namespace
