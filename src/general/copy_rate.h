#pragma once
// What a copy of bytes made whole (memcpy into a new buffer) pays, by the size of the buffer
// it fills. A copy into pages the process already uses costs 0.02 ns a byte in the caches to
// 2 from memory; into pages fresh from the system 6 to 10 (the kernel's fault, clearing and
// unmapping included), whatever the size (bench/fresh_copy.cpp: median CPU time of fresh
// processes, release build, this 8-core host under the load of seven builds; 5.5 to 6.5 on
// another host). The C library maps any buffer of 128 KiB or more afresh while its threshold
// for that, which grows with what it frees, lies below the buffer's size, and every one of
// 32 MiB or more; a heap grown past its trim threshold goes back to the system when freed.
// So which pages a buffer gets depends on what the process did before, and a charge must not:
// every buffer that may be mapped afresh pays as fresh pages, 64 bytes a step (0.3 s for the
// whole budget at 1 ns a byte, 3.2 s at 10), and smaller ones, which the heap serves from
// pages it keeps, 3200 (0.3 s in the caches). The rate per byte only rises with the size.
#include <cstdint>

#include "general/run_budget.h"

namespace copy_rate {

// A buffer of this size or more may be mapped afresh: 128 KiB less the room of the headers
// the engine's buffers and the C library's chunks put before it.
inline constexpr uint64_t kMappableBuffer = uint64_t(124) << 10;
inline constexpr uint64_t kCachedBytesPerStep = 5 * EvaluationLimits::kBulkBytesPerStep;
inline constexpr uint64_t kFreshBytesPerStep = tarvo::kWorkBytesPerStep;

// Bytes a step pays for, written into a buffer of the size given.
constexpr uint64_t bytesPerStep(uint64_t buffer) {
  return buffer < kMappableBuffer ? kCachedBytesPerStep : kFreshBytesPerStep;
}

// The steps of bytes copied whole into a buffer of the size given.
constexpr uint64_t steps(uint64_t bytes, uint64_t buffer) {
  const uint64_t rate = bytesPerStep(buffer);
  return bytes / rate + (bytes % rate != 0);
}

// The steps of bytes first written into a buffer of the size given by work paid at a rate of
// its own (a copy paid as bytes moved, a parse): the pages, fresh where the buffer may be
// mapped afresh; nothing below kMappableBuffer, where the work's rate covers them.
constexpr uint64_t pageSteps(uint64_t bytes, uint64_t buffer) { return buffer < kMappableBuffer ? 0 : steps(bytes, buffer); }

// steps(bytes, buffer) charged: false with "Evaluation step limit exceeded" pending.
inline bool charge(uint64_t bytes, uint64_t buffer) { return run_budget::chargeSteps(steps(bytes, buffer)); }

}  // namespace copy_rate
