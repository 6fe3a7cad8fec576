#pragma once
// tarvo::int_a: the unchecked twin of tarvo::int_e. One value of T, arithmetic in T with
// T's wrap-around, and no error reporting of any kind: it is the size type of the code that
// carries the error log itself, which must never signal.
//
// Depends on nothing but the standard library, so the log's own stream can use it.

#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace tarvo {

template <typename T, typename B = bool>
class int_a {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "int_a wraps a built-in integer type");

 public:
  using value_type = T;

  T m_value = 0;

  constexpr int_a() = default;
  // Any integer converts, keeping the low bits (two's complement), as a cast to T would.
  template <std::integral Int>
  constexpr int_a(Int value) : m_value(static_cast<T>(value)) {}

  constexpr operator T() const { return m_value; }
  constexpr T v() const { return m_value; }
  constexpr T i() const { return m_value; }

  static constexpr int_a LargestValue() { return int_a(std::numeric_limits<T>::max()); }
  static constexpr int_a npos() { return LargestValue(); }
  constexpr bool is_npos() const { return m_value == std::numeric_limits<T>::max(); }
  static constexpr T int_max() { return std::numeric_limits<T>::max(); }
  static constexpr bool is_signed() { return std::is_signed_v<T>; }
  static constexpr bool is_unsigned() { return std::is_unsigned_v<T>; }

  constexpr int_a operator++(int) {
    int_a old = *this;
    m_value = wrap(U(m_value) + 1u);
    return old;
  }
  constexpr int_a operator++() {
    m_value = wrap(U(m_value) + 1u);
    return *this;
  }
  constexpr int_a operator--(int) {
    int_a old = *this;
    m_value = wrap(U(m_value) - 1u);
    return old;
  }
  constexpr int_a operator--() {
    m_value = wrap(U(m_value) - 1u);
    return *this;
  }
  constexpr void operator+=(int_a other) { m_value = (*this + other).m_value; }
  constexpr void operator-=(int_a other) { m_value = (*this - other).m_value; }

  // Arithmetic is done on the unsigned type of T's width, so a signed overflow wraps
  // instead of being undefined.
  friend constexpr int_a operator+(int_a a, int_a b) { return wrap(U(a.m_value) + U(b.m_value)); }
  friend constexpr int_a operator-(int_a a, int_a b) { return wrap(U(a.m_value) - U(b.m_value)); }
  friend constexpr int_a operator*(int_a a, int_a b) { return wrap(U(a.m_value) * U(b.m_value)); }
  // Unchecked, yet it must not trap: a zero divisor gives 0, and MIN / -1 wraps to MIN.
  friend constexpr int_a operator/(int_a a, int_a b) {
    if (b.m_value == 0) return int_a();
    if constexpr (std::is_signed_v<T>)
      if (b.m_value == -1) return wrap(U(0) - U(a.m_value));
    return int_a(a.m_value / b.m_value);
  }
  friend constexpr int_a operator%(int_a a, int_a b) {
    if (b.m_value == 0) return int_a();
    if constexpr (std::is_signed_v<T>)
      if (b.m_value == -1) return int_a();
    return int_a(a.m_value % b.m_value);
  }

  friend constexpr bool operator==(int_a a, int_a b) { return a.m_value == b.m_value; }
  friend constexpr bool operator!=(int_a a, int_a b) { return a.m_value != b.m_value; }
  friend constexpr bool operator<(int_a a, int_a b) { return a.m_value < b.m_value; }
  friend constexpr bool operator<=(int_a a, int_a b) { return a.m_value <= b.m_value; }
  friend constexpr bool operator>(int_a a, int_a b) { return a.m_value > b.m_value; }
  friend constexpr bool operator>=(int_a a, int_a b) { return a.m_value >= b.m_value; }

  // A plain integer on either side is first cast to T, like the other operand's value.
#define TARVO_INT_A_MIXED(OP, R)                                                          \
  template <std::integral Int>                                                             \
  friend constexpr R operator OP(int_a a, Int b) { return a OP int_a(b); }                 \
  template <std::integral Int>                                                             \
  friend constexpr R operator OP(Int a, int_a b) { return int_a(a) OP b; }
  TARVO_INT_A_MIXED(+, int_a)
  TARVO_INT_A_MIXED(-, int_a)
  TARVO_INT_A_MIXED(*, int_a)
  TARVO_INT_A_MIXED(/, int_a)
  TARVO_INT_A_MIXED(%, int_a)
  TARVO_INT_A_MIXED(==, bool)
  TARVO_INT_A_MIXED(!=, bool)
  TARVO_INT_A_MIXED(<, bool)
  TARVO_INT_A_MIXED(<=, bool)
  TARVO_INT_A_MIXED(>, bool)
  TARVO_INT_A_MIXED(>=, bool)
#undef TARVO_INT_A_MIXED

 private:
  using U = std::make_unsigned_t<T>;
  static constexpr int_a wrap(auto bits) { return int_a(static_cast<T>(static_cast<U>(bits))); }
};

}  // namespace tarvo
