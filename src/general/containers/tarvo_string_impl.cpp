#include "general/containers/tarvo_string_impl.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TARVO_STRING_AVX2 1
#endif

namespace tarvo::__string {

namespace {

// The lines named in the messages: fixed texts of the engine, one per check.
constexpr const char kFile[] = "tarvo_string_impl";
constexpr int kLineSizeInvalid = 187;
constexpr int kLineNulInside = 193;
constexpr int kLineSubstringPosition = 240;
constexpr int kLineSubstringLength = 250;
constexpr int kLineTooLong = 257;
constexpr int kLineSubscript = 309;

template <typename... P>
void report(int line, const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>(kFile, line, "(", kFile, ":", line, "): ", parts...);
}

}  // namespace

void reportSizeInvalid() { report(kLineSizeInvalid, "String size is invalid (must be less than npos-1)"); }

void reportNulInside() {
  report(kLineNulInside, "String data invalid, contains a null character before the declare end of the string");
}

void reportSubstringPosition(unsigned position, unsigned total) {
  report(kLineSubstringPosition, "Invalid substring boundaries: pos=", position,
         " len=npos for a string of total length=", total);
}

void reportSubstringLength(unsigned position, unsigned length, unsigned total) {
  report(kLineSubstringLength, "(2) Invalid substring boundaries: pos=", position, " len=", length,
         " for a string of total length=", total);
}

void reportTooLong() { report(kLineTooLong, "Requested lenght of string is too long"); }

void reportSubscript(unsigned index, unsigned start, unsigned length) {
  report(kLineSubscript, "Invalid string subscript ", index, " for string with m_start=", start, " m_length=",
         length);
}

namespace {

#ifdef TARVO_STRING_AVX2
// 64 bytes a step in two 32-byte compares; the caller has checked that the processor has
// them. Leaves the rest (under 64 bytes) to the baseline code through i.
[[gnu::target("avx2")]] size_t firstDifference64Avx2(const unsigned char* x, const unsigned char* y, size_t n,
                                                      size_t& i) {
  for (; i + 64 <= n; i += 64) {
    __m256i e0 = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i)),
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + i)));
    __m256i e1 = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i + 32)),
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + i + 32)));
    if (static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(e0, e1))) != 0xFFFFFFFFu) [[unlikely]] {
      uint64_t equal = static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(e0))) |
                       static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(e1))) << 32;
      return i + static_cast<size_t>(__builtin_ctzll(~equal));
    }
  }
  return n;
}

// Read once at start-up; until then (static initialisers of other files) the baseline runs.
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

size_t firstDifference(const void* p, const void* q, size_t n) {
  if (n < 16) return firstDifferenceShort(p, q, n);
  const unsigned char* x = static_cast<const unsigned char*>(p);
  const unsigned char* y = static_cast<const unsigned char*>(q);
#ifdef __SSE2__
  auto equal16 = [&](size_t i) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i)));
  };
  auto equalMask = [&](size_t i) -> uint64_t { return static_cast<uint16_t>(_mm_movemask_epi8(equal16(i))); };
  size_t i = 0;
  // Long windows 64 bytes a step; shorter ones stop earlier in the 16-byte loop below.
  if (n >= 128) {
#ifdef TARVO_STRING_AVX2
    if (kHasAvx2) {
      size_t d = firstDifference64Avx2(x, y, n, i);
      if (d < n) return d;
    }
#endif
    // Four independent compares, one test (written out: the compiler keeps them in
    // registers only so).
    for (; i + 64 <= n; i += 64) {
      __m128i e0 = equal16(i), e1 = equal16(i + 16), e2 = equal16(i + 32), e3 = equal16(i + 48);
      __m128i all = _mm_and_si128(_mm_and_si128(e0, e1), _mm_and_si128(e2, e3));
      if (_mm_movemask_epi8(all) != 0xFFFF) [[unlikely]] {
        uint64_t equal = static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(e0))) |
                         static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(e1))) << 16 |
                         static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(e2))) << 32 |
                         static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(e3))) << 48;
        return i + static_cast<size_t>(__builtin_ctzll(~equal));
      }
    }
  }
  // 32 bytes a step, then the last 32 (or 16) bytes, overlapping what is known to be equal.
  auto equal32 = [&](size_t j) -> uint64_t {
    __m128i e0 = equal16(j), e1 = equal16(j + 16);
    return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(e0))) |
           static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(e1))) << 16;
  };
  for (; i + 32 <= n; i += 32) {
    uint64_t equal = equal32(i);
    if (equal != 0xFFFFFFFFu) return i + static_cast<size_t>(__builtin_ctzll(~equal));
  }
  if (i == n) return n;
  if (n < 32) {  // nothing compared yet: the first 16 bytes, then the last 16
    uint64_t equal = equalMask(0);
    if (equal != 0xFFFF) return static_cast<size_t>(__builtin_ctzll(~equal));
    size_t j = n - 16;
    equal = equalMask(j);
    return equal != 0xFFFF ? j + static_cast<size_t>(__builtin_ctzll(~equal)) : n;
  }
  size_t j = n - 32;
  uint64_t equal = equal32(j);
  return equal != 0xFFFFFFFFu ? j + static_cast<size_t>(__builtin_ctzll(~equal)) : n;
#else
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    size_t d = firstDifferenceShort(x + i, y + i, 8);
    if (d < 8) return i + d;
  }
  return i + firstDifferenceShort(x + i, y + i, n - i);
#endif
}

}  // namespace tarvo::__string
