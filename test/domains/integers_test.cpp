// INTEGER arithmetic against exact 128-bit results, its refusals and creation from text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "domains/creators.h"
#include "domains/integers.h"
#include "support/error_state.h"

namespace {

using IntegersTest = ErrorStateTest;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// Doubling sits right at the limit here: 2 * kP62 is kMax + 1 and is refused, while 2 * -kP62 is
// exactly kMin and fits.
constexpr int64_t kP62 = int64_t(1) << 62;

// Operands around every boundary the checks test.
const std::vector<int64_t> kOperands = {kMin,     kMin + 1, -kP62 - 1, -kP62, -kP62 + 1, -(int64_t(1) << 32),
                                        -3,       -2,       -1,        0,     1,         2,
                                        3,        int64_t(1) << 31, int64_t(1) << 32, kP62 - 1, kP62, kP62 + 1,
                                        kMax - 1, kMax};

enum class Op { Add, Sub, Mul, Div, Mod };

// The refusal text for a result outside 64 bits (or nullptr), by the operands' case.
const char* expectedRefusal(Op op, int64_t x, int64_t y) {
  // 128 bits hold each exact result, since the largest product, kMin * kMin, is 2^126. The
  // expected outcome thus never overflows itself.
  const __int128 a = x, b = y;
  auto outside = [](__int128 r) { return r < kMin || r > kMax; };
  switch (op) {
    case Op::Add:
      // One text covers both directions: kMin + -1 is reported as overflow just like kMax + 1.
      // Subtraction likewise says underflow even for kMax - -1, which is too large.
      return outside(a + b) ? "Integer overflow" : nullptr;
    case Op::Sub:
      return outside(a - b) ? "Integer underflow" : nullptr;
    case Op::Mul:
      // The text follows the signs of the operands, not of the result: kMax * 2 takes the first, 2
      // * kMin the second, and kMin * 2 and kMin * -1 both take the third. A zero operand returns
      // at this line, as its product fits.
      if (!outside(a * b)) return nullptr;
      if (x > 0 && y > 0) return "Integer overflow";
      if (x > 0) return "Integer overlow";
      return "Intger overflow";
    case Op::Div:
      // Must come before the quotient is formed, because dividing by zero is undefined for
      // __int128 too.
      if (y == 0) return "Division by zero";
      // The one quotient that leaves the range is kMin / -1, which is 2^63.
      return outside(a / b) ? "Integer overflow" : nullptr;
    case Op::Mod:
      if (y == 0) return "Modulo by zero";
      // Refused although the remainder would be 0.
      return x == kMin && y == -1 ? "Intger overflow" : nullptr;
  }
  return nullptr;
}

// Call it only where expectedRefusal gives nullptr: otherwise the cast would drop high bits, and a
// zero divisor would be undefined behaviour.
int64_t exact(Op op, int64_t x, int64_t y) {
  const __int128 a = x, b = y;
  switch (op) {
    case Op::Add: return int64_t(a + b);
    case Op::Sub: return int64_t(a - b);
    case Op::Mul: return int64_t(a * b);
    case Op::Div: return int64_t(a / b);
    case Op::Mod: return int64_t(a % b);
  }
  return 0;
}

RTElement apply(Op op, const RTElement& a, const RTElement& b) {
  switch (op) {
    case Op::Add: return D_Integers::Add(a, b);
    case Op::Sub: return D_Integers::Sub(a, b);
    case Op::Mul: return D_Integers::Mul(a, b);
    case Op::Div: return D_Integers::Div(a, b);
    case Op::Mod: return D_Integers::Mod(a, b);
  }
  return RTElement();
}

TEST_F(IntegersTest, ArithmeticIsExactOrRefusedWithItsCase) {
  // All five operations run over all 20 * 20 operand pairs, 2000 combinations, so each operand
  // also appears on both sides.
  for (Op op : {Op::Add, Op::Sub, Op::Mul, Op::Div, Op::Mod}) {
    for (int64_t x : kOperands) {
      for (int64_t y : kOperands) {
        // Errors and log text of the previous pair must go first, since the log is compared as a
        // whole below.
        clearErrorState();
        RTElement result;
        {
          FlagStack::FlagStackGuard scope;
          result = apply(op, Create::NewInteger(x), Create::NewInteger(y));
        }
        const char* refusal = expectedRefusal(op, x, y);
        // Operations appear as numbers in the trace, in the order of the enum: 0 is Add and 4 is
        // Mod.
        SCOPED_TRACE(std::to_string(int(op)) + ": " + std::to_string(x) + ", " + std::to_string(y));
        // Holds for refused operations too, and has to be settled before getInt reads the result
        // as an INTEGER.
        ASSERT_EQ(result.domainID(), 4);
        if (refusal == nullptr) {
          EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
          EXPECT_EQ(D_Integers::getInt(result), exact(op, x, y));
        } else {
          EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
          // Equality, not a search: a refusal writes this single line and nothing else.
          EXPECT_EQ(logText(), std::string("EVAL_ERROR: ") + refusal + "\n");
          EXPECT_EQ(D_Integers::getInt(result), 0);  // INTEGER 0, not NIL
        }
      }
    }
  }
}

TEST_F(IntegersTest, NegationAndTruncatingDivision) {
  EXPECT_EQ(D_Integers::getInt(D_Integers::Neg(Create::NewInteger(kMax))), -kMax);
  {
    FlagStack::FlagStackGuard scope;
    // The range has one more negative value than positive ones, so kMin has no negation and the
    // result is INTEGER 0 along with the error.
    EXPECT_EQ(D_Integers::getInt(D_Integers::Neg(Create::NewInteger(kMin))), 0);
  }
  EXPECT_EQ(logText(), "EVAL_ERROR: Integer overflow\n");
  clearErrorState();
  struct Case {
    int64_t a, b, quotient, remainder;
  };
  // Quotients are cut towards zero and the remainder takes the sign of the dividend: -7 / 2 gives
  // -3, and -7 - (-3 * 2) leaves -1. Rounding down would give -4 and 1.
  for (const Case& c : {Case{-7, 2, -3, -1}, Case{7, -2, -3, 1}, Case{-7, -2, 3, -1}, Case{7, 2, 3, 1}}) {
    EXPECT_EQ(D_Integers::getInt(D_Integers::Div(Create::NewInteger(c.a), Create::NewInteger(c.b))), c.quotient);
    EXPECT_EQ(D_Integers::getInt(D_Integers::Mod(Create::NewInteger(c.a), Create::NewInteger(c.b))), c.remainder);
  }
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
}

TEST_F(IntegersTest, EnteredWithAnErrorPendingGivesNilAndTheNote) {
  FlagStack::FlagStackGuard scope;
  ErrorStack::instance().signalError<CAssertFailed>("test", 1, "pending");
  const RTElement r = D_Integers::Add(Create::NewInteger(1LL), Create::NewInteger(2LL));
  // NIL tells a call that never started from a refused calculation, which returns INTEGER 0.
  EXPECT_TRUE(r.isNil());
  EXPECT_NE(logText().find("integers:157 note: Error barrier was hit\n"), std::string::npos) << logText();
}

TEST_F(IntegersTest, CreationFromTextReadsLikeStrtol) {
  struct Case {
    const char* text;
    int64_t value;
  };
  // Case keeps a bare pointer into this string, so it has to outlive the table. Twenty nines
  // exceed the range and are expected to stop at kMax.
  const std::string nines(20, '9');
  // Leading white space and a sign are accepted, and reading ends at the first character that is
  // not a decimal digit: "12abc" gives 12, and "0x1F" gives 0 because it ends at the x. Text
  // without digits gives 0.
  const std::vector<Case> cases = {{"  -5", -5}, {"+7", 7},   {"007", 7},        {"12abc", 12},
                                   {"abc", 0},   {"", 0},     {"0x1F", 0},       {nines.c_str(), kMax},
                                   {"-99999999999999999999", kMin}, {"\t\n 42 ", 42}, {"-", 0}};
  for (const Case& c : cases) {
    const RTElement v = Create::NewInteger(tarvo::basic_string<char>(std::string(c.text), tarvo::allocator()));
    EXPECT_EQ(v.getInteger(), c.value) << '"' << c.text << '"';
  }
  // Unreadable and out-of-range texts give a value without raising an error, so a caller cannot
  // tell "abc" from "0" by the outcome.
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
}

TEST_F(IntegersTest, RenderingAndOrder) {
  auto render = [](int64_t v) {
    // Held in a local so that the characters stay alive while the std::string is copied from them.
    const tarvo::basic_string<char> s = Create::NewInteger(v).Visualize(false);
    return std::string(s.raw_data(), s.length().v());
  };
  EXPECT_EQ(render(0), "0");
  EXPECT_EQ(render(-42), "-42");
  EXPECT_EQ(render(kMin), "-9223372036854775808");
  EXPECT_TRUE(Create::NewInteger(-1LL) < Create::NewInteger(1LL));  // signed
  EXPECT_FALSE(Create::NewInteger(1LL) < Create::NewInteger(-1LL));
  EXPECT_TRUE(Create::NewInteger(3LL) == Create::NewInteger(3LL));
  EXPECT_FALSE(Create::NewInteger(3LL) == Create::NewInteger(4LL));
}

}  // namespace

namespace {

std::vector<uint8_t> keyBytes(const TidbitVector& code) {
  return std::vector<uint8_t>(code.bufferData(), code.bufferData() + code.bufferBytes());
}

TEST_F(IntegersTest, KeyCodesAreTheDecimalTextAfterNumberAndLength) {
  const RTElement zero = Create::NewInteger(0LL), minusOne = Create::NewInteger(-1LL);
  EXPECT_EQ(keyBytes(zero.getDomain()->getKeyCode(zero)), (std::vector<uint8_t>{0x04, 0x00, 0x01, 0x00, 0x30}));
  EXPECT_EQ(keyBytes(minusOne.getDomain()->getKeyCode(minusOne)),
            (std::vector<uint8_t>{0x04, 0x00, 0x02, 0x00, 0x2D, 0x31}));
  const RTElement min = Create::NewInteger(kMin);
  const TidbitVector code = min.getDomain()->getKeyCode(min);
  // Four bytes of number and length, then the 20 characters of kMin, the longest text a 64-bit
  // integer can have.
  EXPECT_EQ(code.bufferBytes(), 24u);
  EXPECT_EQ(code.bufferData()[2], 20);
  EXPECT_EQ(code.start(), 0u);
  // The vector's length counts units of which four make a byte, so 24 bytes are 96 units.
  EXPECT_EQ(code.length(), 4u * 24u);
}

// The code as the formatted print gives it: number 4, the text's length, "%ld".
std::vector<uint8_t> printedCode(int64_t v) {
  char text[32];
  // The result does not count the terminator, and the insert below leaves it out as well. It is at
  // most 20, so the buffer is large enough and the length fits its low byte.
  const int n = std::snprintf(text, sizeof text, "%ld", static_cast<long>(v));
  std::vector<uint8_t> bytes{0x04, 0x00, static_cast<uint8_t>(n), 0x00};
  bytes.insert(bytes.end(), text, text + n);
  return bytes;
}

TEST_F(IntegersTest, KeyCodeTextMatchesTheFormattedPrintAtEveryDigitCountBoundary) {
  std::vector<int64_t> values = {0, 1, -1, 9, 10, 99, 100, -9, -10, -99, -100, kMin, kMin + 1, kMax, kMax - 1,
                                 99999999, 100000000, 9999999999999999, 10000000000000000};
  // The bound is tested before the next multiplication can overflow: the last pass has p = 10^17,
  // and the step to 10^18 ends the loop. That is why the values around 10^18 are added separately
  // below.
  for (int64_t p = 10; p <= kMax / 10; p *= 10)
    for (int64_t v : {p - 1, p, p + 1}) values.insert(values.end(), {v, -v});
  values.insert(values.end(), {1000000000000000000 - 1, 1000000000000000000, 1000000000000000000 + 1});
  // Every bit width, both signs.
  std::mt19937_64 random(7);
  for (int bits = 1; bits <= 63; ++bits)
    for (int i = 0; i < 8; ++i) {
      // The shift leaves at most the given number of bits. With 63 the largest value is kMax, so
      // both v and -v fit; starting at 1 avoids a shift by 64, which is undefined.
      const int64_t v = static_cast<int64_t>(random() >> (64 - bits));
      values.insert(values.end(), {v, -v});
    }
  for (int64_t v : values) {
    const RTElement value = Create::NewInteger(v);
    EXPECT_EQ(keyBytes(D_Integers::instance().getKeyCode(value)), printedCode(v)) << v;
  }
}

TEST_F(IntegersTest, KeyCodesOrderIntegerKeysByTextLengthThenText) {
  // 0..9, then -1..-9, then 10..99, then -10..-99, then 100.
  std::vector<int64_t> expected;
  for (int64_t i = 0; i <= 9; ++i) expected.push_back(i);
  for (int64_t i = -1; i >= -9; --i) expected.push_back(i);
  for (int64_t i = 10; i <= 99; ++i) expected.push_back(i);
  for (int64_t i = -10; i >= -99; --i) expected.push_back(i);
  // "100" has the same length as "-10" to "-99", and the minus sign has a lower code than any
  // digit, so it follows them all.
  expected.push_back(100);
  std::vector<std::pair<std::vector<uint8_t>, int64_t>> codes;
  for (int64_t i : expected) {
    const RTElement v = Create::NewInteger(i);
    codes.emplace_back(keyBytes(D_Integers::instance().getKeyCode(v)), i);
  }
  std::vector<int64_t> sorted;
  auto byKey = codes;
  // Pairs compare by key first, and the keys byte by byte, so the length byte decides before the
  // text. "9" comes before "-1" because it is shorter, and "-1" before "-9" because the digits
  // compare without regard to the sign.
  std::sort(byKey.begin(), byKey.end());
  for (const auto& [key, i] : byKey) sorted.push_back(i);
  EXPECT_EQ(sorted, expected);
}

}  // namespace
