#pragma once
// The Keccak-f[1600] permutation on 64-bit lanes and block absorption at the rate of
// Keccak-256 (136 bytes, 17 lanes). The absorption is chosen at run time, once.

#include <cstddef>
#include <cstdint>

namespace tarvo::keccak {

// Lanes are numbered x + 5 * y and hold their bytes little-endian.
inline constexpr size_t kLanes = 25;
inline constexpr size_t kRate = 136;

// The 24 rounds of Keccak-f[1600].
void permute(uint64_t lanes[kLanes]);

// XORs each of `blocks` consecutive kRate-byte blocks at `data` into the first 17 lanes and
// permutes after each.
using AbsorbFn = void (*)(uint64_t lanes[kLanes], const uint8_t* data, size_t blocks);

// The same code twice: compiled for any x86-64 processor, and with the BMI instructions
// (and-not, rotate without a flag write), which save about a fifth of the time.
void absorbPortable(uint64_t lanes[kLanes], const uint8_t* data, size_t blocks);
// REQUIRES: cpuHasBmi().
void absorbBmi(uint64_t lanes[kLanes], const uint8_t* data, size_t blocks);

// Whether the processor has BMI1 and BMI2 (asked through cpuid).
bool cpuHasBmi();

enum class Implementation { Portable, Bmi };

// Switches every Keccak absorption of the process to one form (tests and benchmarks
// compare them). Returns false, and changes nothing, when the processor lacks the form.
bool use(Implementation implementation);
// The form in use: BMI where the processor has it, unless use() said otherwise.
Implementation active();

namespace detail {
// Starts as a resolver that installs the best form on first use.
extern AbsorbFn g_absorb;
}  // namespace detail

inline void absorbBlocks(uint64_t lanes[kLanes], const uint8_t* data, size_t blocks) {
  if (blocks > 0) detail::g_absorb(lanes, data, blocks);
}

}  // namespace tarvo::keccak
