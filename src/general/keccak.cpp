#include "general/keccak.h"

#include <cpuid.h>

#include <cstring>

namespace tarvo::keccak {

namespace {

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

inline uint64_t rotl(uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);  // the lanes are little-endian, as is the processor
  return v;
}

}  // namespace

// The 25 lanes live in named locals so that they stay in registers: A<row><column>, rows
// b g k m s (y = 0..4), columns a e i o u (x = 0..4). A round reads one set and writes the
// other, so two rounds make one loop step.

// chi over one row of five lanes that theta, rho and pi have already produced.
#define KECCAK_CHI_ROW(E, row, b0, b1, b2, b3, b4)                  \
  do {                                                              \
    const uint64_t B0 = b0, B1 = b1, B2 = b2, B3 = b3, B4 = b4;     \
    E##row##a = B0 ^ (~B1 & B2);                                    \
    E##row##e = B1 ^ (~B2 & B3);                                    \
    E##row##i = B2 ^ (~B3 & B4);                                    \
    E##row##o = B3 ^ (~B4 & B0);                                    \
    E##row##u = B4 ^ (~B0 & B1);                                    \
  } while (0)

// theta, rho and pi fused into the arguments of each chi row, then iota.
#define KECCAK_ROUND(A, E, rc)                                                                          \
  do {                                                                                                  \
    const uint64_t Ca = A##ba ^ A##ga ^ A##ka ^ A##ma ^ A##sa;                                          \
    const uint64_t Ce = A##be ^ A##ge ^ A##ke ^ A##me ^ A##se;                                          \
    const uint64_t Ci = A##bi ^ A##gi ^ A##ki ^ A##mi ^ A##si;                                          \
    const uint64_t Co = A##bo ^ A##go ^ A##ko ^ A##mo ^ A##so;                                          \
    const uint64_t Cu = A##bu ^ A##gu ^ A##ku ^ A##mu ^ A##su;                                          \
    const uint64_t Da = Cu ^ rotl(Ce, 1), De = Ca ^ rotl(Ci, 1), Di = Ce ^ rotl(Co, 1);                 \
    const uint64_t Do = Ci ^ rotl(Cu, 1), Du = Co ^ rotl(Ca, 1);                                        \
    KECCAK_CHI_ROW(E, b, A##ba ^ Da, rotl(A##ge ^ De, 44), rotl(A##ki ^ Di, 43), rotl(A##mo ^ Do, 21), \
                   rotl(A##su ^ Du, 14));                                                               \
    KECCAK_CHI_ROW(E, g, rotl(A##bo ^ Do, 28), rotl(A##gu ^ Du, 20), rotl(A##ka ^ Da, 3),               \
                   rotl(A##me ^ De, 45), rotl(A##si ^ Di, 61));                                         \
    KECCAK_CHI_ROW(E, k, rotl(A##be ^ De, 1), rotl(A##gi ^ Di, 6), rotl(A##ko ^ Do, 25),                \
                   rotl(A##mu ^ Du, 8), rotl(A##sa ^ Da, 18));                                          \
    KECCAK_CHI_ROW(E, m, rotl(A##bu ^ Du, 27), rotl(A##ga ^ Da, 36), rotl(A##ke ^ De, 10),              \
                   rotl(A##mi ^ Di, 15), rotl(A##so ^ Do, 56));                                         \
    KECCAK_CHI_ROW(E, s, rotl(A##bi ^ Di, 62), rotl(A##go ^ Do, 55), rotl(A##ku ^ Du, 39),              \
                   rotl(A##ma ^ Da, 41), rotl(A##se ^ De, 2));                                          \
    E##ba ^= (rc);                                                                                      \
  } while (0)

#define KECCAK_LANES(X)                                                                     \
  X(ba, 0) X(be, 1) X(bi, 2) X(bo, 3) X(bu, 4) X(ga, 5) X(ge, 6) X(gi, 7) X(go, 8) X(gu, 9) \
  X(ka, 10) X(ke, 11) X(ki, 12) X(ko, 13) X(ku, 14) X(ma, 15) X(me, 16) X(mi, 17) X(mo, 18) \
  X(mu, 19) X(sa, 20) X(se, 21) X(si, 22) X(so, 23) X(su, 24)

// The lanes within the rate, the ones a block is XORed into.
#define KECCAK_RATE_LANES(X)                                                                \
  X(ba, 0) X(be, 1) X(bi, 2) X(bo, 3) X(bu, 4) X(ga, 5) X(ge, 6) X(gi, 7) X(go, 8) X(gu, 9) \
  X(ka, 10) X(ke, 11) X(ki, 12) X(ko, 13) X(ku, 14) X(ma, 15) X(me, 16)

#define KECCAK_DECLARE(name, i) uint64_t A##name = lanes[i], E##name;
#define KECCAK_STORE(name, i) lanes[i] = A##name;
#define KECCAK_XOR_BLOCK(name, i) A##name ^= load64(data + 8 * i);

namespace {

// Always inlined into its callers, so the lanes stay in registers between blocks and each
// caller gets code for its own instruction set.
[[gnu::always_inline]] inline void absorb(uint64_t lanes[kLanes], const uint8_t* data, size_t blocks,
                                          bool xorBlocks) {
  KECCAK_LANES(KECCAK_DECLARE)
  do {
    if (xorBlocks) {
      KECCAK_RATE_LANES(KECCAK_XOR_BLOCK)
      data += kRate;
    }
    for (int round = 0; round < 24; round += 2) {
      KECCAK_ROUND(A, E, kRoundConstants[round]);
      KECCAK_ROUND(E, A, kRoundConstants[round + 1]);
    }
  } while (--blocks > 0);
  KECCAK_LANES(KECCAK_STORE)
}

}  // namespace

void permute(uint64_t lanes[kLanes]) { absorb(lanes, nullptr, 1, false); }

void absorbPortable(uint64_t lanes[kLanes], const uint8_t* data, size_t blocks) {
  if (blocks > 0) absorb(lanes, data, blocks, true);
}

__attribute__((target("bmi,bmi2"))) void absorbBmi(uint64_t lanes[kLanes], const uint8_t* data, size_t blocks) {
  if (blocks > 0) absorb(lanes, data, blocks, true);
}

bool cpuHasBmi() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & bit_BMI) != 0 && (ebx & bit_BMI2) != 0;
}

namespace {

void absorbResolve(uint64_t lanes[kLanes], const uint8_t* data, size_t blocks);

Implementation g_active = Implementation::Portable;

}  // namespace

namespace detail {
AbsorbFn g_absorb = &absorbResolve;
}  // namespace detail

bool use(Implementation implementation) {
  if (implementation == Implementation::Bmi) {
    if (!cpuHasBmi()) return false;
    detail::g_absorb = &absorbBmi;
  } else {
    detail::g_absorb = &absorbPortable;
  }
  g_active = implementation;
  return true;
}

Implementation active() {
  if (detail::g_absorb == &absorbResolve && !use(Implementation::Bmi)) use(Implementation::Portable);
  return g_active;
}

namespace {

void absorbResolve(uint64_t lanes[kLanes], const uint8_t* data, size_t blocks) {
  active();
  detail::g_absorb(lanes, data, blocks);
}

// Chosen at load time, so the first hash pays nothing for the choice.
[[maybe_unused]] const Implementation g_chosenAtLoad = active();

}  // namespace

}  // namespace tarvo::keccak
