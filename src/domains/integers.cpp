#include "domains/integers.h"

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <tmmintrin.h>
#include <limits>
#include <utility>

#include "general/containers/tarvo_to_string.h"

namespace {

constexpr const char* kFile = "integers";
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The note lines of this domain's barriers.
enum Line : int {
  kLineNeg = 20,
  kLineDoStream = 21,
  kLineAdd = 33,
  kLineSub = 47,
  kLineMul = 60,
  kLineDiv = 101,
  kLineMod = 117,
  kLineSerialize = 118,
  kLineDNeg = 149,
  kLineDAdd = 157,
  kLineDSub = 165,
  kLineDMul = 173,
  kLineDDiv = 181,
  kLineDMod = 189,
  kLineCreateNumber = 202,
  kLineCreateText = 210,
  kLineKeyCode = 218,
  kLineKeyCodeAllocation = 225,
};

// Entered with an error pending: the note (unless flow control), and true.
[[gnu::always_inline]] inline bool barrier(int line) {
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    ErrorStack::barrierHit(kFile, line);
    return true;
  }
  return false;
}

[[gnu::cold, gnu::noinline]] void refuse(const char* message) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, message);
}

// Eight decimal digits of n < 10^8, most significant first, as the bytes of a little-endian
// word: halves, then pairs, then digits, each split in parallel lanes of one word. Every
// reciprocal is exact over its lane's range (checked for all 10^8 inputs).
inline uint64_t eightDigits(uint32_t n) {
  const uint64_t halves = (n / 10000) | (uint64_t(n % 10000) << 32);
  const uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007FULL;
  const uint64_t pairs = hundreds | ((halves - hundreds * 100) << 16);
  const uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;
  const uint64_t digits = tens | ((pairs - tens * 10) << 8);
  return digits + 0x3030303030303030ULL;
}

// The number of decimal digits of v, 1 to 20.
inline unsigned decimalCount(uint64_t v) {
  static constexpr auto kPowers = [] {
    std::array<uint64_t, 20> powers{};
    uint64_t p = 1;
    for (uint64_t& power : powers) power = std::exchange(p, p * 10);
    return powers;
  }();
  // floor(log10(2) * bit width) is the count or one less; v | 1 gives 0 its one digit and
  // moves no other value across a power of ten.
  const uint64_t w = v | 1;
  const unsigned guess = (static_cast<unsigned>(std::bit_width(w)) * 1233) >> 12;
  return guess + (w >= kPowers[guess] ? 1 : 0);
}

// Four decimal digits of n < 10^4, most significant first, as the bytes of a little-endian
// word: the pairs, then the digits, in parallel lanes as eightDigits splits them.
inline uint32_t fourDigits(uint32_t n) {
  const uint32_t hundreds = (n * 5243) >> 19;  // exact for n < 43699
  const uint32_t pairs = hundreds | ((n - hundreds * 100) << 16);
  const uint32_t tens = ((pairs * 103) >> 10) & 0x000F000FU;
  return (tens | ((pairs - tens * 10) << 8)) + 0x30303030U;
}

// Sixteen decimal digits of n < 10^16, most significant first, in one vector: two halves of
// eight digits in 64-bit lanes, each split into its two blocks of four as 32-bit lanes, each
// block into its two pairs as 16-bit lanes, each pair into its two digits as bytes. Every
// reciprocal is exact over its lanes' range.
inline __m128i sixteenDigits(uint64_t n) {
  const __m128i halves = _mm_set_epi64x(static_cast<int64_t>(n % 100000000), static_cast<int64_t>(n / 100000000));
  const __m128i fours = _mm_srli_epi64(_mm_mul_epu32(halves, _mm_set1_epi64x(0xD1B71759)), 45);
  const __m128i lastFours = _mm_sub_epi64(halves, _mm_mul_epu32(fours, _mm_set1_epi64x(10000)));
  const __m128i blocks = _mm_or_si128(fours, _mm_slli_epi64(lastFours, 32));
  const __m128i hundreds = _mm_srli_epi16(_mm_mulhi_epu16(blocks, _mm_set1_epi16(5243)), 3);
  const __m128i rest = _mm_sub_epi16(blocks, _mm_mullo_epi16(hundreds, _mm_set1_epi16(100)));
  const __m128i pairs = _mm_or_si128(hundreds, _mm_slli_epi32(rest, 16));
  const __m128i tens = _mm_mulhi_epu16(pairs, _mm_set1_epi16(6554));
  const __m128i ones = _mm_sub_epi16(pairs, _mm_mullo_epi16(tens, _mm_set1_epi16(10)));
  return _mm_add_epi8(_mm_or_si128(tens, _mm_slli_epi16(ones, 8)), _mm_set1_epi8('0'));
}

// The count = decimalCount(v) digits of v at out, most significant first, stored whole:
// each block's leading zeros are shifted out, and a later store writes over what an
// earlier one leaves past its digits. Writes out[0, max(count, 16)), and out[0, 8) only
// for up to eight digits. Every key read or inserted is coded, so this avoids a division
// per digit pair. Returns the bytes out[0, 4) as written, taken from registers: a caller
// that stores a word over them last lets a load of that word be forwarded from one store.
inline uint32_t writeDecimal(uint64_t v, unsigned count, uint8_t* out) {
  if (count <= 8) {
    const uint64_t word = eightDigits(static_cast<uint32_t>(v)) >> (8 * (8 - count));
    std::memcpy(out, &word, 8);
    return static_cast<uint32_t>(word);
  }
  constexpr uint64_t kSixteen = 10000000000000000;
  const __m128i digits = sixteenDigits(v % kSixteen);
  if (count <= 16) {
    // The last count bytes moved to the front: lane i takes lane i + 16 - count, zero past 15.
    static constexpr auto kFrom = [] {
      std::array<uint8_t, 32> from{};
      for (unsigned i = 0; i < 32; ++i) from[i] = i < 16 ? static_cast<uint8_t>(i) : 0x80;
      return from;
    }();
    const __m128i select = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFrom.data() + 16 - count));
    const __m128i moved = _mm_shuffle_epi8(digits, select);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), moved);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(moved));
  }
  // count - 16 leading digits (1 to 4), then the sixteen.
  const uint32_t top = fourDigits(static_cast<uint32_t>(v / kSixteen)) >> (8 * (20 - count));
  std::memcpy(out, &top, 4);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + count - 16), digits);
  const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(digits));
  return static_cast<uint32_t>(top | low << (8 * (count - 16)));
}

// A fresh INTEGER (0) whose record op fills; NIL when entered with an error pending.
template <typename Op>
RTElement compute(int line, Op op) {
  FlagStack::FlagStackGuard scope;
  if (barrier(line)) return RTElement();
  RTElement result(D_Integers::instance());
  op(result.record<I_Data>());
  return result;
}

}  // namespace

// ---- I_Data ------------------------------------------------------------------------------
// Every test is made on the operands, before any operation that could overflow.

void I_Data::initNeg(const I_Data& a) {
  if (barrier(kLineNeg)) return;
  if (a.m_value == kMin) [[unlikely]]
    return refuse("Integer overflow");
  m_value = -a.m_value;
}

void I_Data::initAdd(const I_Data& a, const I_Data& b) {
  if (barrier(kLineAdd)) return;
  const int64_t x = a.m_value, y = b.m_value;
  if ((y > 0 && x > kMax - y) || (y < 0 && x < kMin - y)) [[unlikely]]
    return refuse("Integer overflow");
  m_value = x + y;
}

void I_Data::initSub(const I_Data& a, const I_Data& b) {
  if (barrier(kLineSub)) return;
  const int64_t x = a.m_value, y = b.m_value;
  if ((y > 0 && x < kMin + y) || (y < 0 && x > kMax + y)) [[unlikely]]
    return refuse("Integer underflow");
  m_value = x - y;
}

void I_Data::initMul(const I_Data& a, const I_Data& b) {
  if (barrier(kLineMul)) return;
  const int64_t x = a.m_value, y = b.m_value;
  // The divisions truncate toward zero; none of them can trap.
  if (x > 0 && y > 0) {
    if (x > kMax / y) [[unlikely]]
      return refuse("Integer overflow");
  } else if (x > 0) {  // y <= 0
    if (y < kMin / x) [[unlikely]]
      return refuse("Integer overlow");
  } else if (y > 0) {  // x <= 0
    if (x < kMin / y) [[unlikely]]
      return refuse("Intger overflow");
  } else if (x < 0) {  // y <= 0
    if (y < kMax / x) [[unlikely]]
      return refuse("Intger overflow");
  }
  m_value = x * y;
}

void I_Data::initDiv(const I_Data& a, const I_Data& b) {
  if (barrier(kLineDiv)) return;
  if (b.m_value == 0) [[unlikely]]
    return refuse("Division by zero");
  if (a.m_value == kMin && b.m_value == -1) [[unlikely]]
    return refuse("Integer overflow");
  m_value = a.m_value / b.m_value;
}

void I_Data::initMod(const I_Data& a, const I_Data& b) {
  if (barrier(kLineMod)) return;
  if (b.m_value == 0) [[unlikely]]
    return refuse("Modulo by zero");
  if (a.m_value == kMin && b.m_value == -1) [[unlikely]]
    return refuse("Intger overflow");
  m_value = a.m_value % b.m_value;
}

void I_Data::barrierHit() { ErrorStack::barrierHit(kFile, kLineDoStream); }

// ---- D_Integers --------------------------------------------------------------------------

tarvo::basic_string<char> D_Integers::Visualize(const RTElement& value, bool) {
  return tarvo::to_string<long>(getInt(value));
}

void D_Integers::initData(RTElement& value) {
  std::memset(value.rawData(), 0, RTElement::kDataSize);
  value.record<I_Data>().m_value = 0;
}

bool D_Integers::Equals(const RTElement& a, const RTElement& b) { return getInt(a) == getInt(b); }
bool D_Integers::Less(const RTElement& a, const RTElement& b) { return getInt(a) < getInt(b); }

size_t D_Integers::writeKeyCode(int64_t v, uint8_t* out) const {
  const unsigned sign = v < 0 ? 1 : 0;
  const uint64_t magnitude = sign ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  const unsigned count = decimalCount(magnitude);
  const unsigned n = sign + count;
  // Number and length as one little-endian word: bytes 0-1 the number, 2 the length, 3 zero.
  const uint32_t head = (static_cast<uint32_t>(id()) & 0xFFFF) | (n << 16);
  const uint32_t digits = writeDecimal(magnitude, count, out + 4 + sign);
  // The head and the text's first four bytes as one word, stored after the digits: the
  // builder compares the code a word at a time right away, and a load that several
  // smaller stores make up waits for them to reach the cache.
  const uint32_t text = sign ? '-' | digits << 8 : digits;
  const uint64_t first = head | static_cast<uint64_t>(text) << 32;
  std::memcpy(out, &first, 8);
  return 4 + n;
}

TidbitVector D_Integers::getKeyCode(const RTElement& value) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineKeyCode)) return TidbitVector();
  uint8_t bytes[kKeyCodeRoom];
  const size_t n = writeKeyCode(getInt(value), bytes);
  return ownedKeyCode(bytes, n, kFile, kLineKeyCodeAllocation, "Allocation failed in D_Integer::getKeyCode");
}

RTElement D_Integers::create(long value) {
  return compute(kLineCreateNumber, [&](I_Data& r) { r.m_value = value; });
}

RTElement D_Integers::create(const tarvo::basic_string<char>& text) {
  return compute(kLineCreateText, [&](I_Data& r) {
    // Up to the first NUL, as strtol reads it; strtol saturates at the bounds.
    const char* chars = text.c_str();
    r.m_value = chars == nullptr ? 0 : std::strtol(chars, nullptr, 10);
  });
}

RTElement D_Integers::Neg(const RTElement& a) {
  return compute(kLineDNeg, [&](I_Data& r) { r.initNeg(a.record<I_Data>()); });
}
RTElement D_Integers::Add(const RTElement& a, const RTElement& b) {
  return compute(kLineDAdd, [&](I_Data& r) { r.initAdd(a.record<I_Data>(), b.record<I_Data>()); });
}
RTElement D_Integers::Sub(const RTElement& a, const RTElement& b) {
  return compute(kLineDSub, [&](I_Data& r) { r.initSub(a.record<I_Data>(), b.record<I_Data>()); });
}
RTElement D_Integers::Mul(const RTElement& a, const RTElement& b) {
  return compute(kLineDMul, [&](I_Data& r) { r.initMul(a.record<I_Data>(), b.record<I_Data>()); });
}
RTElement D_Integers::Div(const RTElement& a, const RTElement& b) {
  return compute(kLineDDiv, [&](I_Data& r) { r.initDiv(a.record<I_Data>(), b.record<I_Data>()); });
}
RTElement D_Integers::Mod(const RTElement& a, const RTElement& b) {
  return compute(kLineDMod, [&](I_Data& r) { r.initMod(a.record<I_Data>(), b.record<I_Data>()); });
}

void D_Integers::serializeBarrier() { ErrorStack::barrierHit(kFile, kLineSerialize); }
