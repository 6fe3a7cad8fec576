#pragma once
// What a copy of bytes made whole (memcpy into a new buffer) pays, by the size of the buffer
// it fills: a copy's cost per byte grows some 30 times from a buffer that stays in the
// processor's caches to one in pages fresh from the system, and one rate cannot end both
// within 0.5 to 5 s of the step budget. Measured (release build, median of a loop to the
// budget): 0.03 to 0.04 ns a byte for buffers of 64 KiB to 1 MiB, about 0.12 at 16 MiB in
// reused memory, 0.9 to 1.3 into fresh pages, which every buffer of 32 MiB or more is. The
// rate per byte only rises with the size, so no size pays less per byte than a smaller one.
// Below 32 MiB the allocator hands out fresh pages only as the heap grows, which the memory
// budget bounds, and for the first buffers of a size it had not met.
#include <cstdint>

#include "general/run_budget.h"

namespace copy_rate {

inline constexpr uint64_t kCachedBuffer = uint64_t(4) << 20;
inline constexpr uint64_t kReusedBuffer = uint64_t(32) << 20;
inline constexpr uint64_t kCachedBytesPerStep = 5 * EvaluationLimits::kBulkBytesPerStep;
inline constexpr uint64_t kReusedBytesPerStep = 2 * EvaluationLimits::kBulkBytesPerStep;

// Bytes a step pays for, copied into a buffer of the size given.
constexpr uint64_t bytesPerStep(uint64_t buffer) {
  return buffer < kCachedBuffer   ? kCachedBytesPerStep
         : buffer < kReusedBuffer ? kReusedBytesPerStep
                                  : EvaluationLimits::kBulkBytesPerStep;
}

// The steps of bytes copied whole into a buffer of the size given.
constexpr uint64_t steps(uint64_t bytes, uint64_t buffer) {
  const uint64_t rate = bytesPerStep(buffer);
  return bytes / rate + (bytes % rate != 0);
}

}  // namespace copy_rate
