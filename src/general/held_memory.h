#pragma once
// HeldMemory: what an operation holds for itself while it runs (a list it grows, a copy it
// works on), counted against the run's memory while it lives and given back when it goes.
// Outside a run nothing is counted.
//
//   HeldMemory held;
//   if (!held.holdUpTo(entries.capacity() * sizeof(entries[0]))) return false;  // error pending

#include <cstdint>

#include "general/run_budget.h"

class HeldMemory {
 public:
  HeldMemory() = default;
  ~HeldMemory() { run_budget::releaseHeld(m_bytes, m_mark); }
  HeldMemory(const HeldMemory&) = delete;
  HeldMemory& operator=(const HeldMemory&) = delete;

  // Counts bytes in all (never fewer than before); false, with "Evaluation memory limit
  // exceeded" pending, when the run cannot hold them.
  bool holdUpTo(uint64_t bytes) {
    if (bytes <= m_bytes) return true;
    uint32_t mark = 0;
    if (!run_budget::chargeHeld(bytes - m_bytes, mark)) return false;
    if (mark == 0) return true;
    m_mark = mark;
    m_bytes = bytes;
    return true;
  }

 private:
  uint64_t m_bytes = 0;
  uint32_t m_mark = 0;
};
