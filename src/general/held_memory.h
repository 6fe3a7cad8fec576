#pragma once
// Memory an operation holds only while it runs (a list it grows, a copy of an argument, a
// big number, a buffer a library fills), counted against the run in progress as it is made
// and given back when the holder goes (HeldCharge: memory an object holds for as long as it
// lives). Outside a run nothing is counted.
//
//   run_budget::HeldMemory held;
//   if (!held.add(bytes)) return failure;   // "Evaluation memory limit exceeded" pending
//   if (!held.holdUpTo(entries.capacity() * sizeof(entries[0]))) return failure;

#include <cstdint>

#include "general/run_budget.h"

namespace run_budget {

class HeldMemory {
 public:
  HeldMemory() = default;
  ~HeldMemory() { releaseHeld(m_bytes, m_mark); }
  HeldMemory(const HeldMemory&) = delete;
  HeldMemory& operator=(const HeldMemory&) = delete;

  // bytes more, held until the destructor; false, the memory error signalled, when the run
  // cannot hold them.
  bool add(uint64_t bytes) {
    uint32_t mark = 0;
    if (!chargeHeld(bytes, mark)) return false;
    if (mark != 0) {
      m_mark = mark;
      m_bytes += bytes;
    }
    return true;
  }

  // Holds bytes in all (never fewer than before), for a buffer that grows.
  bool holdUpTo(uint64_t bytes) { return bytes <= m_bytes || add(bytes - m_bytes); }

 private:
  uint64_t m_bytes = 0;
  uint32_t m_mark = 0;
};

// A charge an object holds for as long as it lives: bytes charged to the run in progress
// when it is made (a copy charges anew), given back when it goes during that run. A refused
// charge leaves the budget's error pending for the maker to see. Free outside a run.
class HeldCharge {
 public:
  explicit HeldCharge(uint64_t bytes) : m_bytes(bytes) { chargeHeld(bytes, m_mark); }
  HeldCharge(const HeldCharge& other) : HeldCharge(other.m_bytes) {}
  HeldCharge& operator=(const HeldCharge&) { return *this; }
  ~HeldCharge() { releaseHeld(m_bytes, m_mark); }

 private:
  uint64_t m_bytes;
  uint32_t m_mark = 0;
};

}  // namespace run_budget
