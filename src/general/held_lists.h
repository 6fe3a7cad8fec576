#pragma once
// The standard containers an operation grows while it runs (lists, stacks, tables of what it
// met), held against the run in progress before they grow: a container a program's input
// can grow takes no block the count has not paid for. Each holder holds the containers it
// is given; a block a container leaves behind is given back as it goes, and all of it when
// the holder goes. Outside a run nothing is counted.
//
//   run_budget::HeldLists held;
//   if (!held.reserveFor(list, 1)) return failure;   // "Evaluation memory limit exceeded"
//   list.push_back(x);
//   if (!held.roomForOneIn(table)) return failure;
//   table.insert(y);

#include <cstddef>
#include <cstdint>

#include "general/run_budget.h"

namespace run_budget {

class HeldLists {
 public:
  HeldLists() = default;
  ~HeldLists() { releaseHeld(m_bytes, m_mark); }
  HeldLists(const HeldLists&) = delete;
  HeldLists& operator=(const HeldLists&) = delete;
  // With the containers it holds: what other held is held here.
  HeldLists(HeldLists&& other) noexcept : m_bytes(other.m_bytes), m_mark(other.m_mark) {
    other.m_bytes = 0;
    other.m_mark = 0;
  }

  // bytes more, held until given back; false, the memory error signalled, when the run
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

  // bytes of what this holder holds given back: a block it held has gone.
  void giveBack(uint64_t bytes) {
    if (bytes > m_bytes) bytes = m_bytes;
    releaseHeld(bytes, m_mark);
    m_bytes -= bytes;
  }

  // Room for more elements in v (a standard vector or string this holder holds), held
  // before v grows: the new block while the old one still lives, which is given back once v
  // has moved. Capacity doubles at the least. False, v unchanged and the memory error
  // signalled, when the run cannot hold the new block.
  template <typename Vector>
  bool reserveFor(Vector& v, size_t more) {
    const size_t need = v.size() + more, capacity = v.capacity();
    if (need <= capacity) [[likely]]
      return true;
    const size_t grown = need > 2 * capacity ? need : 2 * capacity;
    constexpr uint64_t kSize = sizeof(typename Vector::value_type);
    if (!add(grown * kSize)) return false;
    v.reserve(grown);
    giveBack(capacity * kSize);
    return true;
  }

  // Room for one element more in s (a standard unordered set or map this holder holds
  // alone), held before it is inserted: its node (the element, a link and a cached hash,
  // with the heap's header, in 16-byte steps) and, when the insertion may rehash, a bucket
  // array twice the size beside the old one. Held to the most the table has needed.
  template <typename Hashed>
  bool roomForOneIn(const Hashed& s) {
    constexpr uint64_t kNode = (sizeof(typename Hashed::value_type) + 2 * sizeof(void*) + 8 + 15) & ~uint64_t(15);
    const uint64_t n = s.size() + 1;
    uint64_t buckets = s.bucket_count();
    if (double(n) > double(buckets) * s.max_load_factor()) buckets = 3 * (buckets > n ? buckets : n);
    const uint64_t bytes = n * kNode + buckets * sizeof(void*);
    return bytes <= m_bytes || add(bytes - m_bytes);
  }

 private:
  uint64_t m_bytes = 0;
  uint32_t m_mark = 0;
};

}  // namespace run_budget
