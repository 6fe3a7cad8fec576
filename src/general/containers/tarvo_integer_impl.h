#pragma once
// tarvo::int_e<T, B>: the checked integer. One value of T (exactly sizeof(T) bytes, passed
// by value). A conversion that loses the value, and arithmetic, increment or decrement that
// leaves the range of T, raise an evaluation error on the error stack instead of wrapping:
//
//   "int_e error(tarvo_integer_impl:LINE): condition (TEXT) evaluated to false"
//
// LINE and TEXT are fixed per check (the table in namespace __int_e below); they are part of
// the message, not the position of the code. After a failure:
//   - a conversion keeps the value wrapped into T (two's complement, the low bits);
//   - arithmetic, increment and decrement yield 0 (see each operator for its object);
//   - the caller's innermost flag scope is raised; test it before using the result.
// The silent forms plus/minus/mult/div/mod only set the caller's flag and return 0.
//
// Both operands of a binary operation have the same type int_e<T>: turn a plain integer
// into int_e<T> first (SizeT(1)), which checks it; a binary operator with a plain operand
// does not compile. += and -= convert a plain operand through the same checked constructor.
//
// The success paths are inline and touch no error state; everything else is out of line.

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include "general/containers/tarvo_integer_unchecked.h"
#include "general/error_stack.h"

namespace tarvo {

template <typename T, typename B = bool>
class int_e;

namespace __int_e {

// A check of int_e: the header line and condition text its failure message names.
struct Site {
  int line;
  const char* condition;
};

// The engine location that int_e messages and notes name.
inline constexpr const char kFile[] = "tarvo_integer_impl";

// The checks, one row each. Lines and texts are fixed parts of the messages.
inline constexpr Site kConvertNarrow{88, "val == (Int)m_value"};
inline constexpr Site kConvertSignSameWidth{96, "val >= 0 && m_value >= 0"};
inline constexpr Site kConvertSignWiden{104, "val >= 0"};
inline constexpr Site kConvertSignNarrow{112, "val >= 0 && m_value >= 0 && (Int)m_value == val"};
inline constexpr Site kPostIncrement{136, "!__builtin_add_overflow( m_value, 1, &m_value )"};
inline constexpr Site kPreIncrement{150, "!__builtin_add_overflow( m_value, 1, &check )"};
inline constexpr Site kPostDecrement{167, "!__builtin_sub_overflow( m_value, 1, &m_value )"};
inline constexpr Site kPreDecrement{181, "!__builtin_sub_overflow( m_value, 1, &check )"};
inline constexpr Site kAdd{206, "!error"};
inline constexpr Site kSubtract{207, "!error"};
inline constexpr Site kMultiply{208, "!error"};
inline constexpr Site kDivide{209, "!error"};
inline constexpr Site kRemainder{210, "!error"};
// Line of the note when v<U>() meets a failed conversion.
inline constexpr int kValueAsNoteLine = 79;

// Raises CEvalError "int_e error(<file>:<line>): <part1><part2><part3>" in a flag
// scope of its own, which raises the caller's innermost flag.
[[gnu::cold, gnu::noinline]] void report(const char* file, int line, const char* part1, const char* part2,
                                         const char* part3);

// The failure branch of a checked operation: in a scope of its own, reports the site and,
// when note is set, adds the plain-form note "Error barrier was hit" at the same line.
[[gnu::cold, gnu::noinline]] void fail(Site site, bool note = true);

// The note of v<U>() after a failed conversion, unless the pending error is flow control.
[[gnu::cold, gnu::noinline]] void noteBarrier(int line);

// A failed conversion: with an error flag the flag is set and no note is added.
template <typename B>
[[gnu::cold, gnu::noinline]] void failConversion(Site site, B* error) {
  fail(site, error == nullptr);
  if (error != nullptr) *error = true;
}

template <typename X>
constexpr bool negative(X x) {
  if constexpr (std::is_signed_v<X>)
    return x < 0;
  else
    return false;
}

template <typename T>
constexpr const char* typeName() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "int8_t" : "uint8_t";
    case 2: return s ? "int16_t" : "uint16_t";
    case 4: return s ? "int32_t" : "uint32_t";
    default: return s ? "int64_t" : "uint64_t";
  }
}

template <typename X>
inline constexpr bool is_int_e_v = false;
template <typename T, typename B>
inline constexpr bool is_int_e_v<int_e<T, B>> = true;

}  // namespace __int_e

template <typename T, typename B>
class int_e {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "int_e wraps a built-in integer type");

  using Site = __int_e::Site;

 public:
  using value_type = T;

  T m_value = 0;

  constexpr int_e() = default;
  // Stores value; never fails. The error flag is accepted for symmetry and ignored.
  constexpr int_e(T value, B* /*error*/ = nullptr) : m_value(value) {}
  constexpr int_e(const int_e&) = default;
  constexpr int_e(const int_e& other, B* /*error*/) : m_value(other.m_value) {}
  constexpr int_e& operator=(const int_e&) = default;

  // Converting constructor: stores val cast to T (the low bits), then checks that the value
  // survived. On loss: raises the int_e error of the conversion's rule and keeps the wrapped
  // value; with an error flag, also sets *error and adds no note.
  template <std::integral Int>
    requires(!std::is_same_v<Int, T>)
  constexpr int_e(Int val, B* error = nullptr) : m_value(static_cast<T>(val)) {
    using namespace __int_e;
    if constexpr (std::is_signed_v<Int> == std::is_signed_v<T>) {
      if constexpr (sizeof(Int) > sizeof(T))
        if (val != static_cast<Int>(m_value)) [[unlikely]]
          failConversion(kConvertNarrow, error);
    } else if constexpr (sizeof(Int) == sizeof(T)) {
      if (negative(val) || negative(m_value)) [[unlikely]]
        failConversion(kConvertSignSameWidth, error);
    } else if constexpr (sizeof(Int) < sizeof(T)) {
      if (negative(val)) [[unlikely]]
        failConversion(kConvertSignWiden, error);
    } else {
      if (negative(val) || negative(m_value) || static_cast<Int>(m_value) != val) [[unlikely]]
        failConversion(kConvertSignNarrow, error);
    }
  }
  // An int_e of another type converts by the same rules as its plain value.
  template <typename U, typename B2>
    requires(!std::is_same_v<U, T>)
  constexpr int_e(int_e<U, B2> other, B* error = nullptr) : int_e(other.m_value, error) {}

  constexpr operator T() const { return m_value; }
  constexpr T v() const { return m_value; }
  constexpr T i() const { return m_value; }

  // The value as a size. For signed T a negative value is reported (as the conversion to
  // uint64_t) and returned as 2^64 + value.
  uint64_t st() const {
    if constexpr (std::is_unsigned_v<T>)
      return m_value;
    else
      return int_e<uint64_t, B>(m_value).m_value;
  }

  // The value as U through the checked conversion; 0 when that conversion fails.
  template <typename U>
  U v() const {
    if constexpr (std::is_same_v<U, T>) {
      return m_value;
    } else {
      FlagStack::FlagStackGuard scope;
      int_e<U, B> converted(m_value);
      if (FlagStack::instance().top()) [[unlikely]] {
        if (!ErrorStack::instance().isErrorFlowControl()) {
          __int_e::noteBarrier(__int_e::kValueAsNoteLine);
          return U(0);
        }
      }
      return converted.m_value;
    }
  }

  static constexpr int_e LargestValue() { return int_e(std::numeric_limits<T>::max()); }
  // The mark for "no position" in searches: the greatest value of T.
  static constexpr int_e npos() { return LargestValue(); }
  constexpr bool is_npos() const { return m_value == std::numeric_limits<T>::max(); }
  static constexpr T int_max() { return std::numeric_limits<T>::max(); }
  static constexpr bool is_signed() { return std::is_signed_v<T>; }
  static constexpr bool is_unsigned() { return std::is_unsigned_v<T>; }
  static constexpr int byte_length() { return 1; }
  // "int_e<uint32_t>" and the like. The buffer is shared per T and lives until exit.
  static const char* TypeName();

  // True when condition holds. Otherwise raises "int_e error(<file name>:<line>): " followed
  // by the three parts as an evaluation error, raises the caller's flag and returns false.
  static bool check_impl(bool condition, const char* file, int line, const char* part1, const char* part2,
                         const char* part3) {
    if (condition) [[likely]]
      return true;
    __int_e::report(file, line, part1, part2, part3);
    return false;
  }

  constexpr bool operator==(const int_e& other) const { return m_value == other.m_value; }
  constexpr bool operator!=(const int_e& other) const { return m_value != other.m_value; }
  constexpr bool operator<(const int_e& other) const { return m_value < other.m_value; }
  constexpr bool operator<=(const int_e& other) const { return m_value <= other.m_value; }
  constexpr bool operator>(const int_e& other) const { return m_value > other.m_value; }
  constexpr bool operator>=(const int_e& other) const { return m_value >= other.m_value; }

  // ---- silent forms: on failure set error (never clear it) and return 0 ----------------
  [[nodiscard]] constexpr int_e plus(int_e other, B& error) const {
    T r;
    if (__builtin_add_overflow(m_value, other.m_value, &r)) return failedSilently(error);
    return int_e(r);
  }
  [[nodiscard]] constexpr int_e minus(int_e other, B& error) const {
    T r;
    if (__builtin_sub_overflow(m_value, other.m_value, &r)) return failedSilently(error);
    return int_e(r);
  }
  [[nodiscard]] constexpr int_e mult(int_e other, B& error) const {
    T r;
    if (__builtin_mul_overflow(m_value, other.m_value, &r)) return failedSilently(error);
    return int_e(r);
  }
  // Quotient truncated toward zero. Fails on a zero divisor and, for signed T, on the
  // pairs (MIN, -1) and (-1, MIN).
  [[nodiscard]] constexpr int_e div(int_e other, B& error) const {
    if (refusesDivision(other)) return failedSilently(error);
    return int_e(static_cast<T>(m_value / other.m_value));
  }
  // Remainder with the sign of the dividend; fails on the same operands as div.
  [[nodiscard]] constexpr int_e mod(int_e other, B& error) const {
    if (refusesDivision(other)) return failedSilently(error);
    return int_e(static_cast<T>(m_value % other.m_value));
  }

  // ---- operators: on failure raise the int_e error and yield 0 --------------------------
  [[nodiscard]] int_e operator+(int_e other) const {
    T r;
    if (__builtin_add_overflow(m_value, other.m_value, &r)) [[unlikely]]
      return failed(__int_e::kAdd);
    return int_e(r);
  }
  [[nodiscard]] int_e operator-(int_e other) const {
    T r;
    if (__builtin_sub_overflow(m_value, other.m_value, &r)) [[unlikely]]
      return failed(__int_e::kSubtract);
    return int_e(r);
  }
  [[nodiscard]] int_e operator*(int_e other) const {
    T r;
    if (__builtin_mul_overflow(m_value, other.m_value, &r)) [[unlikely]]
      return failed(__int_e::kMultiply);
    return int_e(r);
  }
  [[nodiscard]] int_e operator/(int_e other) const {
    if (refusesDivision(other)) [[unlikely]]
      return failed(__int_e::kDivide);
    return int_e(static_cast<T>(m_value / other.m_value));
  }
  [[nodiscard]] int_e operator%(int_e other) const {
    if (refusesDivision(other)) [[unlikely]]
      return failed(__int_e::kRemainder);
    return int_e(static_cast<T>(m_value % other.m_value));
  }
  // As + and -, storing the result: after a failure the object holds 0.
  void operator+=(int_e other) { m_value = (*this + other).m_value; }
  void operator-=(int_e other) { m_value = (*this - other).m_value; }

  // ---- increment and decrement; all return a copy ---------------------------------------
  // Postfix: the old value. On overflow the object keeps the wrapped value (MIN after ++,
  // MAX after --) and the result is 0.
  int_e operator++(int) {
    T old = m_value;
    if (__builtin_add_overflow(m_value, 1, &m_value)) [[unlikely]]
      return failed(__int_e::kPostIncrement);
    return int_e(old);
  }
  int_e operator--(int) {
    T old = m_value;
    if (__builtin_sub_overflow(m_value, 1, &m_value)) [[unlikely]]
      return failed(__int_e::kPostDecrement);
    return int_e(old);
  }
  // Prefix: the new value. On overflow the object is unchanged and the result is 0.
  int_e operator++() {
    T check;
    if (__builtin_add_overflow(m_value, 1, &check)) [[unlikely]]
      return failed(__int_e::kPreIncrement);
    m_value = check;
    return *this;
  }
  int_e operator--() {
    T check;
    if (__builtin_sub_overflow(m_value, 1, &check)) [[unlikely]]
      return failed(__int_e::kPreDecrement);
    m_value = check;
    return *this;
  }

  // A plain integer operand would otherwise be silently ambiguous between the checked
  // operator and built-in arithmetic on the unwrapped value; make the choice explicit.
#define TARVO_INT_E_NO_MIXING(OP)                                         \
  template <std::integral Int>                                            \
  friend void operator OP(int_e, Int) = delete;                           \
  template <std::integral Int>                                            \
  friend void operator OP(Int, int_e) = delete;
  TARVO_INT_E_NO_MIXING(+)
  TARVO_INT_E_NO_MIXING(-)
  TARVO_INT_E_NO_MIXING(*)
  TARVO_INT_E_NO_MIXING(/)
  TARVO_INT_E_NO_MIXING(%)
  TARVO_INT_E_NO_MIXING(<)
  TARVO_INT_E_NO_MIXING(<=)
  TARVO_INT_E_NO_MIXING(>)
  TARVO_INT_E_NO_MIXING(>=)
#undef TARVO_INT_E_NO_MIXING
  template <std::integral Int>
  friend bool operator==(int_e, Int) = delete;
  template <std::integral Int>
  friend bool operator!=(int_e, Int) = delete;

 private:
  constexpr bool refusesDivision(int_e other) const {
    if (other.m_value == 0) return true;
    if constexpr (std::is_signed_v<T>) {
      constexpr T kMin = std::numeric_limits<T>::min();
      if (m_value == -1 && other.m_value == kMin) return true;
      if (m_value == kMin && other.m_value == -1) return true;
    }
    return false;
  }
  static constexpr int_e failedSilently(B& error) {
    error = true;
    return int_e();
  }
  static int_e failed(Site site) {
    __int_e::fail(site);
    return int_e();
  }
};

template <typename T, typename B>
const char* int_e<T, B>::TypeName() {
  static char buf[200];
  std::snprintf(buf, sizeof buf, "int_e<%s>", __int_e::typeName<T>());
  return buf;
}

// Message parts: unsigned checked integers up to 32 bits are written as "%u" decimal.
template <typename T, typename B>
  requires(std::is_unsigned_v<T> && sizeof(T) <= sizeof(unsigned))
void writeMessagePart(LogStream& log, const int_e<T, B>& value) {
  message::writeNumber(log, "%u", static_cast<unsigned>(value.m_value));
}

// Copies count elements of T from source to destination. The byte count is count times
// sizeof(T) in SizeT's checked multiplication; when that fails (reported), nothing is copied.
// REQUIRES: the ranges hold count elements each and do not overlap.
template <typename T, typename SizeT>
  requires(__int_e::is_int_e_v<SizeT>)
void __memcpy(T* destination, const T* source, SizeT count) {
  static_assert(std::is_trivially_copyable_v<T>, "__memcpy copies bytes");
  SizeT bytes = count * SizeT(sizeof(T));
  uint64_t n = int_e<uint64_t>(bytes).template v<uint64_t>();
  // memcpy's pointers must be valid even for 0 bytes; an empty or failed copy needs none.
  if (n != 0) std::memcpy(destination, source, n);
}

}  // namespace tarvo
