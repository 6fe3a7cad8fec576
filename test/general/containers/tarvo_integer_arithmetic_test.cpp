// Checked arithmetic against exact arithmetic in 128 bits: every pair of operands for the
// 8-bit types, boundary tables and a fixed random sample for the wider ones. Each pair is run
// through the silent form and the operator; a failure must give 0, raise exactly the error of
// its operator's line and nothing else.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "general/containers/tarvo_integer_impl.h"
#include "support/error_state.h"

namespace {

using tarvo::int_e;

using ArithmeticTest = ErrorStateTest;

ErrorStack& errors() { return ErrorStack::instance(); }
FlagStack& flags() { return FlagStack::instance(); }

// The order matters: an Op indexes kOpNames and kOpLines, so kMul, being 2, must find "*" and 208
// there.
enum Op { kAdd, kSub, kMul, kDiv, kMod };
const char* const kOpNames[] = {"+", "-", "*", "/", "%"};
// Line numbers that the operators print in their error text; they have to be kept in step with the
// integer implementation.
const int kOpLines[] = {206, 207, 208, 209, 210};

// The value counts only when fits is true; otherwise the checks expect 0 and ignore it.
struct Expected {
  bool fits;
  __int128 value;
};

// The mathematical result, and whether the operation must accept it.
template <typename T>
Expected oracle(Op op, T a, T b) {
  using L = std::numeric_limits<T>;
  // In 128 bits the sum, the difference and the signed product of two operands of up to 64 bits
  // are exact, so a plain range test decides.
  const __int128 x = a;
  const __int128 y = b;
  auto inRange = [](__int128 v) { return v >= L::min() && v <= L::max(); };
  switch (op) {
    case kAdd: return {inRange(x + y), x + y};
    case kSub: return {inRange(x - y), x - y};
    case kMul:
      if constexpr (std::is_unsigned_v<T>) {
        // A 64x64 product needs the unsigned 128-bit range.
        unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
        // The mask keeps the value within the signed 128-bit field and changes nothing when the
        // product fits. For uint8_t, 16 * 16 is 256: it does not fit, and the masked 0 is never
        // used.
        return {p <= L::max(), static_cast<__int128>(p & L::max())};
      } else {
        return {inRange(x * y), x * y};
      }
    default: break;
  }
  // Division refuses a zero divisor and, for signed T, (MIN, -1) and (-1, MIN).
  bool refused = y == 0;
  // The range test cannot decide here: -1 / MIN has the exact quotient 0, which would fit, and is
  // refused all the same.
  if constexpr (std::is_signed_v<T>) refused = refused || (x == L::min() && y == -1) || (x == -1 && y == L::min());
  // Must come before the division below, which would otherwise divide by zero.
  if (refused) return {false, 0};
  // Truncated division, built from magnitudes so it does not lean on the operator under test.
  const __int128 ax = x < 0 ? -x : x;
  const __int128 ay = y < 0 ? -y : y;
  __int128 q = ax / ay;
  __int128 r = ax - q * ay;
  // The quotient is negative when the signs differ, and the remainder follows the dividend. For -7
  // and 2 the magnitudes give 3 and 1, so the results are -3 and -1.
  if ((x < 0) != (y < 0)) q = -q;
  if (x < 0) r = -r;
  return {true, op == kDiv ? q : r};
}

// Runs the named form, which reports through the error argument alone. The caller must start with
// false, since a success does not reset it.
template <typename T>
int_e<T> silent(Op op, int_e<T> a, int_e<T> b, bool& error) {
  switch (op) {
    case kAdd: return a.plus(b, error);
    case kSub: return a.minus(b, error);
    case kMul: return a.mult(b, error);
    case kDiv: return a.div(b, error);
    default: return a.mod(b, error);
  }
}

// Same dispatch through the operators, whose failures go to the shared error state instead of a
// flag.
template <typename T>
int_e<T> viaOperator(Op op, int_e<T> a, int_e<T> b) {
  switch (op) {
    case kAdd: return a + b;
    case kSub: return a - b;
    case kMul: return a * b;
    case kDiv: return a / b;
    default: return a % b;
  }
}

// The five operators test the same condition, so the line number alone tells their messages apart.
std::string evalLine(int line) {
  return "EVAL_ERROR: int_e error(tarvo_integer_impl:" + std::to_string(line) +
         "): condition (!error) evaluated to false\n";
}

template <typename T>
std::string describe(T a, Op op, T b) {
  auto text = [](T v) {
    // Widened by signedness, so that 8-bit operands print as numbers and uint64_t values above the
    // signed range do not print as negative.
    if constexpr (std::is_signed_v<T>)
      return std::to_string(static_cast<long long>(v));
    else
      return std::to_string(static_cast<unsigned long long>(v));
  };
  return std::string(int_e<T>::TypeName()) + " " + text(a) + " " + kOpNames[op] + " " + text(b) + ": ";
}

// Empty when the silent form, the operator and (for + and -) the compound form all agree
// with the oracle and leave exactly the state they should.
template <typename T>
std::string check(Op op, T a, T b) {
  const Expected want = oracle(op, a, b);
  const std::string where = describe(a, op, b);
  const int_e<T> x(a), y(b);

  bool error = false;
  const int_e<T> s = silent(op, x, y, error);
  // The flag must be the opposite of fits, so equality is the failure here, as it is for raised
  // further down.
  if (error == want.fits) return where + "silent form flag is wrong";
  if (__int128(s.v()) != (want.fits ? want.value : 0)) return where + "silent form result is wrong";
  // Relies on clean state at entry, which the clearing at the end of each passing check provides.
  if (flags().m_errorPending || !logText().empty()) return where + "silent form touched the error state";

  // Starts at 1 so that an operator result that never arrived would not pass for the 0 expected
  // after a failure.
  int_e<T> r(T(1));
  bool raised;
  {
    FlagStack::FlagStackGuard scope;
    r = viaOperator(op, x, y);
    // Read while the scope is still open; afterwards top() no longer refers to it.
    raised = flags().top();
  }
  if (__int128(r.v()) != (want.fits ? want.value : 0)) return where + "operator result is wrong";
  if (raised == want.fits) return where + "operator flag is wrong";
  if (logText() != (want.fits ? std::string() : evalLine(kOpLines[op]))) return where + "log is " + logText();
  if (!want.fits && errors().errorKind() != CError::EvalError) return where + "not an evaluation error";
  // The compound form logs the same line again, and its log is compared on its own.
  clearErrorState();

  if (op == kAdd || op == kSub) {
    int_e<T> z = x;
    if (op == kAdd)
      z += y;
    else
      z -= y;
    // A failed += or -= overwrites the left operand with 0; the old value is lost.
    if (__int128(z.v()) != (want.fits ? want.value : 0)) return where + "compound form left the wrong value";
    if (logText() != (want.fits ? std::string() : evalLine(kOpLines[op]))) return where + "compound log is wrong";
    clearErrorState();
  }
  return "";
}

// ASSERT_EQ leaves only this function, so the loops that call it must test HasFatalFailure to stop
// at the first wrong pair.
template <typename T>
void checkAllOps(T a, T b) {
  for (Op op : {kAdd, kSub, kMul, kDiv, kMod}) ASSERT_EQ(check(op, a, b), "");
}

template <typename T>
void exhaustive() {
  using L = std::numeric_limits<T>;
  // The counters are int because a counter of type T could never pass L::max(): the loop would not
  // end. For an 8-bit type this makes 256 * 256 = 65536 pairs.
  for (int a = L::min(); a <= L::max(); ++a)
    for (int b = L::min(); b <= L::max(); ++b) {
      checkAllOps<T>(T(a), T(b));
      if (::testing::Test::HasFatalFailure()) return;
    }
}

// MIN, MIN+1, -1, 0, 1, MAX-1, MAX and the neighbourhoods where products and quotients
// change from fitting to not fitting.
template <typename T>
std::vector<T> boundaries() {
  using L = std::numeric_limits<T>;
  constexpr int bits = std::numeric_limits<T>::digits;  // value bits, without the sign
  std::vector<T> v = {L::min(), T(L::min() + 1), T(0), T(1), T(2), T(3), T(L::max() - 1), L::max(),
                      T(L::max() / 2), T(L::max() / 2 + 1)};
  // For int32_t there are 31 value bits, so root is 2^15. The partner 2^(31-15) = 2^16 is in the
  // list below: their product 2^31 is one above MAX, while (root - 1) * 2^16 still fits.
  const T root = T(T(1) << (bits / 2));  // about the square root of MAX
  for (T t : {root, T(root - 1), T(root + 1), T(T(1) << (bits - bits / 2)), T(T(1) << (bits - 1))}) v.push_back(t);
  if constexpr (std::is_signed_v<T>) {
    // A copy, because appending to v while iterating over it would invalidate the iterators.
    const std::vector<T> positive = v;
    // MIN has no negation within T, so MAX stands in for it: for int16_t it contributes -32767.
    for (T t : positive) v.push_back(T(-(t == L::min() ? L::max() : t)));
    v.push_back(T(-1));
    // Doubling MIN / 2 gives MIN exactly, and doubling the value one below it overflows, so the
    // pair brackets the lower edge.
    v.push_back(T(L::min() / 2));
    v.push_back(T(L::min() / 2 - 1));
  }
  return v;
}

template <typename T>
void boundaryTable() {
  const std::vector<T> values = boundaries<T>();
  for (T a : values)
    for (T b : values) {
      checkAllOps(a, b);
      if (::testing::Test::HasFatalFailure()) return;
    }
  // A fixed sample of arbitrary pairs, and of products near the edge of the range.
  std::mt19937_64 random(0x7a2f0c11u);
  for (int i = 0; i < 4000; ++i) {
    // Keeps the low bits of the 64-bit draw, which covers the whole range of T, negative values
    // included.
    T a = static_cast<T>(random());
    T b = static_cast<T>(random());
    checkAllOps(a, b);
    constexpr int bits = std::numeric_limits<T>::digits;
    const int shift = static_cast<int>(random() % bits);
    // The two shifts add up to bits - 1, which keeps products near the limit. For uint32_t and a
    // shift of 10, a falls below 2^22 and b, shifted by 21, below 2^11: the product stays below
    // 2^33, on either side of the edge at 2^32.
    checkAllOps(T(a >> shift), T(b >> (bits - 1 - shift)));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST_F(ArithmeticTest, Int8AllPairs) { exhaustive<int8_t>(); }
TEST_F(ArithmeticTest, UInt8AllPairs) { exhaustive<uint8_t>(); }

TEST_F(ArithmeticTest, WiderTypesOnBoundaries) {
  boundaryTable<int16_t>();
  boundaryTable<uint16_t>();
  boundaryTable<int32_t>();
  boundaryTable<uint32_t>();
  boundaryTable<int64_t>();
  boundaryTable<uint64_t>();
}

// The cases a reader checks first, written out.
TEST_F(ArithmeticTest, NamedCases) {
  using I32 = int_e<int32_t>;
  using U32 = int_e<uint32_t>;
  using I64 = int_e<int64_t>;
  using U64 = int_e<uint64_t>;
  // A constant expression, so the lambdas below can use it without a capture and still convert to
  // plain function pointers.
  const int32_t kMin = std::numeric_limits<int32_t>::min();

  struct Case {
    const char* name;
    long long (*run)();
    // Results are compared as long long, so the largest uint64_t appears as -1 in the table.
    long long value;
    int line;  // 0: must succeed
  };
  const Case cases[] = {
      {"i32 MAX + 1", [] { return (long long)(I32(2147483647) + I32(1)).v(); }, 0, 206},
      {"i32 MIN + MAX", [] { return (long long)(I32(kMin) + I32(2147483647)).v(); }, -1, 0},
      {"i32 0 - MIN", [] { return (long long)(I32(0) - I32(kMin)).v(); }, 0, 207},
      {"i32 -1 - MIN", [] { return (long long)(I32(-1) - I32(kMin)).v(); }, 2147483647, 0},
      {"u32 3 - 5", [] { return (long long)(U32(3u) - U32(5u)).v(); }, 0, 207},
      {"u32 65535 * 65537", [] { return (long long)(U32(65535u) * U32(65537u)).v(); }, 4294967295LL, 0},
      {"i32 65536 * 32768", [] { return (long long)(I32(65536) * I32(32768)).v(); }, 0, 208},
      {"i32 -65536 * 32768", [] { return (long long)(I32(-65536) * I32(32768)).v(); }, kMin, 0},
      {"i32 MIN * -1", [] { return (long long)(I32(kMin) * I32(-1)).v(); }, 0, 208},
      {"i64 2^32 * 2^31", [] { return (long long)(I64(4294967296L) * I64(2147483648L)).v(); }, 0, 208},
      {"i64 -2^32 * 2^31", [] { return (long long)(I64(-4294967296L) * I64(2147483648L)).v(); },
       std::numeric_limits<long long>::min(), 0},
      {"u64 (2^32-1) * (2^32+1)", [] { return (long long)(U64(4294967295ul) * U64(4294967297ul)).v(); }, -1, 0},
      {"u64 2^32 * 2^32", [] { return (long long)(U64(4294967296ul) * U64(4294967296ul)).v(); }, 0, 208},
      {"i32 MIN / -1", [] { return (long long)(I32(kMin) / I32(-1)).v(); }, 0, 209},
      {"i32 -1 / MIN", [] { return (long long)(I32(-1) / I32(kMin)).v(); }, 0, 209},
      {"i32 MIN % -1", [] { return (long long)(I32(kMin) % I32(-1)).v(); }, 0, 210},
      {"i32 -1 % MIN", [] { return (long long)(I32(-1) % I32(kMin)).v(); }, 0, 210},
      {"i32 MIN / -2", [] { return (long long)(I32(kMin) / I32(-2)).v(); }, 1073741824, 0},
      {"i32 -7 / 2", [] { return (long long)(I32(-7) / I32(2)).v(); }, -3, 0},
      {"i32 -7 % 2", [] { return (long long)(I32(-7) % I32(2)).v(); }, -1, 0},
      {"i32 7 % -2", [] { return (long long)(I32(7) % I32(-2)).v(); }, 1, 0},
      {"u32 0 / 0", [] { return (long long)(U32(0u) / U32(0u)).v(); }, 0, 209},
      {"u64 MAX / MAX", [] { return (long long)(U64::LargestValue() / U64::LargestValue()).v(); }, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    EXPECT_EQ(c.run(), c.value);
    EXPECT_EQ(logText(), c.line ? evalLine(c.line) : "");
  }
}

}  // namespace
