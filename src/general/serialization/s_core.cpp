#include "general/serialization/s_core.h"

#include <algorithm>

namespace s_core_detail {

AddressNumbers::~AddressNumbers() {
  if (m_slots != nullptr) m_allocator->deallocate_super(m_slots);
}

bool AddressNumbers::grow() {
  const uint64_t capacity = m_capacity == 0 ? 64 : m_capacity * 2;
  if (!m_allocator) m_allocator = tarvo::allocator();
  Slot* slots = m_allocator->allocate<Slot>(capacity);
  if (slots == nullptr) return false;
  std::fill(slots, slots + capacity, Slot{nullptr, 0, false});
  Slot* const old = m_slots;
  const uint64_t oldCapacity = m_capacity;
  m_slots = slots;
  m_capacity = capacity;
  m_shift = 64 - static_cast<unsigned>(__builtin_ctzll(capacity));
  for (uint64_t i = 0; i < oldCapacity; ++i) {
    if (old[i].m_address != nullptr) *probe(old[i].m_address) = old[i];
  }
  if (old != nullptr) m_allocator->deallocate_super(old);
  return true;
}

NumberTable::~NumberTable() {
  // Each release touches a count of its own, far from the last: the counts a few entries
  // ahead are loaded while this one is dropped.
  constexpr uint32_t kAhead = 8;
  const uint32_t n = m_dense.size();
  for (uint32_t i = 0; i < n; ++i) {
    if (i + kAhead < n) {
      if (const tarvo::RefCountable* next = m_dense.at(i + kAhead).m_object) __builtin_prefetch(next, 1);
    }
    release(m_dense.at(i));
  }
  for (auto& entry : m_sparse) release(entry.value);
}

void NumberTable::release(Entry& entry) {
  if (entry.m_object == nullptr) return;
  const tarvo::RefCountable* object = entry.m_object;
  entry.m_object = nullptr;
  tarvo::BaseHandle::doDetach(object);
}

NumberTable::Entry* NumberTable::findSparse(uint32_t id) {
  auto found = m_sparse.find(id);
  return found == m_sparse.end() ? nullptr : &found->value;
}

bool NumberTable::reserveSlow(uint32_t id) {
  const uint64_t reach = uint64_t(m_reserved) + kDenseSlack;
  if (id > reach) {
    m_sparse.insert(id, Entry{nullptr, nullptr, kReserved});
    if (FlagStack::instance().m_errorPending) return false;
    ++m_sparseCount;
    return true;
  }
  // To the end of id's block: the block is there anyway, and the next numbers need no resize.
  m_dense.resize((id / kBlock + 1) * kBlock);
  return !FlagStack::instance().m_errorPending;
}

}  // namespace s_core_detail
