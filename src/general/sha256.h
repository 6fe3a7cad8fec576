#pragma once
// The SHA-256 compression function, in two forms: the processor's SHA extensions where it
// has them, and portable code everywhere else. The form is chosen at run time, once.

#include <cstddef>
#include <cstdint>

namespace tarvo::sha256 {

// Compresses `blocks` consecutive 64-byte blocks at `data` into the eight state words.
using CompressFn = void (*)(uint32_t state[8], const uint8_t* data, size_t blocks);

void compressPortable(uint32_t state[8], const uint8_t* data, size_t blocks);
// REQUIRES: cpuHasShaExtensions().
void compressShaExtensions(uint32_t state[8], const uint8_t* data, size_t blocks);

// Whether the processor has the SHA extensions and SSE4.1 (asked through cpuid).
bool cpuHasShaExtensions();

enum class Implementation { Portable, ShaExtensions };

// Switches every SHA-256 computation of the process to one form (tests and benchmarks
// compare them). Returns false, and changes nothing, when the processor lacks the form.
bool use(Implementation implementation);
// The form in use: the SHA extensions where the processor has them, unless use() said otherwise.
Implementation active();

namespace detail {
// Starts as a resolver that installs the best form on first use, so hashing during static
// initialisation of other files works too.
extern CompressFn g_compress;
}  // namespace detail

inline void compress(uint32_t state[8], const uint8_t* data, size_t blocks) {
  detail::g_compress(state, data, blocks);
}

}  // namespace tarvo::sha256
