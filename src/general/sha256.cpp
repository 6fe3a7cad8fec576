/*
 * Runs the SHA-256 compression function over whole 64-byte blocks, with one portable version and
 * one built on the x86 SHA instructions. Calls go through detail::g_compress, which starts at a
 * resolver that picks a version on first use and forwards the same arguments. Both versions update
 * the eight state words in place and neither pads nor counts the message length.
 */
#include "general/sha256.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

namespace tarvo::sha256 {

namespace {

// The SHA version reads four constants at a time with an aligned load, which needs at least
// 16-byte alignment.
alignas(64) constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must lie in 1 to 31: 0 would shift by 32, which is undefined.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// memcpy allows any alignment; bytes 01 02 03 04 load as 0x04030201 and swap to 0x01020304.
inline uint32_t loadBigEndian(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

void compressResolve(uint32_t state[8], const uint8_t* data, size_t blocks);

Implementation g_active = Implementation::Portable;

}  // namespace

namespace detail {
// Constant-initialized, so a hash run by another file's static initializer already finds the
// resolver here.
CompressFn g_compress = &compressResolve;
}  // namespace detail

void compressPortable(uint32_t state[8], const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = loadBigEndian(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 64
    for (int i = 0; i < 64; ++i) {
      // The schedule is kept as a ring of 16 words, extended as the rounds go.
      if (i >= 16) {
        uint32_t w15 = w[(i - 15) & 15], w2 = w[(i - 2) & 15];
        uint32_t s0 = rotr(w15, 7) ^ rotr(w15, 18) ^ (w15 >> 3);
        uint32_t s1 = rotr(w2, 17) ^ rotr(w2, 19) ^ (w2 >> 10);
        // The slot still holds the word from 16 rounds back, hence +=. At i = 16, w[0] gains terms
        // from w[1], w[9] and w[14].
        w[i & 15] += s0 + w[(i - 7) & 15] + s1;
      }
      uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i & 15];
      uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

// The SHA extensions keep the state as the two vectors ABEF and CDGH and do two rounds per
// instruction; the message schedule is four vectors of four words, reused as a ring.
__attribute__((target("sha,sse4.1"))) void compressShaExtensions(uint32_t state[8], const uint8_t* data,
                                                                   size_t blocks) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abefSaved = abef, cdghSaved = cdgh;
    __m128i m[4];
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      __m128i k = _mm_add_epi32(m[g & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * g)));
      // Two rounds turn the old ABEF into the new CDGH, so the result goes into cdgh and the next
      // call swaps the roles back.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
      if (g >= 3 && g <= 14) {  // schedule words of group g + 1
        __m128i& next = m[(g + 1) & 3];
        // Adds the words seven back: at g = 3, words 9 to 12 go into the slot for words 16 to 19.
        next = _mm_add_epi32(next, _mm_alignr_epi8(m[g & 3], m[(g - 1) & 3], 4));
        next = _mm_sha256msg2_epu32(next, m[g & 3]);
      }
      // 0x0E moves the upper two sums into the low lanes, where the instruction reads them.
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(k, 0x0E));
      // Must follow the alignr above, which needs m[(g - 1) & 3] unmodified. This starts the words
      // of group g + 3, so it ends at g = 12.
      if (g >= 1 && g <= 12) m[(g - 1) & 3] = _mm_sha256msg1_epu32(m[(g - 1) & 3], m[g & 3]);
    }
    abef = _mm_add_epi32(abef, abefSaved);
    cdgh = _mm_add_epi32(cdgh, cdghSaved);
  }

  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// The leaf 1 bits are saved before leaf 7 overwrites ecx. SSSE3 and SSE4.1 count too, for the byte
// shuffles, alignr and blends.
bool cpuHasShaExtensions() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool sse41 = (ecx & bit_SSE4_1) != 0, ssse3 = (ecx & bit_SSSE3) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return sse41 && ssse3 && (ebx & bit_SHA) != 0;
}

// On false, both the pointer and g_active keep their earlier values.
bool use(Implementation implementation) {
  if (implementation == Implementation::ShaExtensions) {
    if (!cpuHasShaExtensions()) return false;
    detail::g_compress = &compressShaExtensions;
  } else {
    detail::g_compress = &compressPortable;
  }
  g_active = implementation;
  return true;
}

// Chooses only while the resolver is still installed, so an earlier successful use() stands.
Implementation active() {
  if (detail::g_compress == &compressResolve && !use(Implementation::ShaExtensions))
    use(Implementation::Portable);
  return g_active;
}

namespace {

void compressResolve(uint32_t state[8], const uint8_t* data, size_t blocks) {
  // Must replace the pointer first, or the next line would call this function again without end.
  active();
  detail::g_compress(state, data, blocks);
}

// Chosen at load time, so the first hash pays nothing for the choice.
[[maybe_unused]] const Implementation g_chosenAtLoad = active();

}  // namespace

}  // namespace tarvo::sha256
