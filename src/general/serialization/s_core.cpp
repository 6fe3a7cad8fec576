#include "general/serialization/s_core.h"

#include <algorithm>
#include <memory>

namespace s_core_detail {

AddressNumbers::~AddressNumbers() {
  if (m_addresses != nullptr) m_allocator->deallocate_super(m_addresses);
}

bool AddressNumbers::grow(uint64_t entries) {
  uint64_t capacity = m_capacity == 0 ? 64 : m_capacity * 2;
  while (capacity < entries * 2) capacity *= 2;
  if (!m_allocator) m_allocator = tarvo::allocator();
  // Addresses, then numbers: 8 + 4 bytes a slot in one block.
  static_assert(sizeof(const void*) == 2 * sizeof(uint32_t));
  uint32_t* block = m_allocator->allocate<uint32_t>(capacity * 3);
  if (block == nullptr) return false;
  const void** addresses = reinterpret_cast<const void**>(block);
  uint32_t* numbers = block + capacity * 2;
  std::fill(addresses, addresses + capacity, nullptr);
  const void** const oldAddresses = m_addresses;
  const uint32_t* const oldNumbers = m_numbers;
  const uint64_t oldCapacity = m_capacity;
  m_addresses = addresses;
  m_numbers = numbers;
  m_capacity = capacity;
  m_shift = 64 - static_cast<unsigned>(__builtin_ctzll(capacity));
  for (uint64_t i = 0; i < oldCapacity; ++i) {
    if (oldAddresses[i] == nullptr) continue;
    const uint64_t slot = probe(oldAddresses[i]);
    m_addresses[slot] = oldAddresses[i];
    m_numbers[slot] = oldNumbers[i];
  }
  if (oldAddresses != nullptr) m_allocator->deallocate_super(oldAddresses);
  return true;
}

NumberTable::~NumberTable() {
  // Each release touches a count of its own, far from the last: the counts a few entries
  // ahead are loaded while this one is dropped.
  constexpr uint32_t kAhead = 8;
  const uint32_t n = m_denseSize;
  for (auto& entry : m_sparse) release(entry.value);
  // A set read in order has lent its elements' references (all but its root's): the walk
  // ends with the last reference held.
  for (uint32_t i = 0; i < n && m_held > 0; ++i) {
    if (i + kAhead < n) {
      const Entry& ahead = dense(i + kAhead);
      if (ahead.m_object != nullptr && !ahead.m_lent) __builtin_prefetch(ahead.m_object, 1);
    }
    release(dense(i));
  }
  for (uint32_t b = 0; b < n / kBlock; ++b) m_allocator->deallocate_super(m_blocks[b]);
  if (m_blocks != nullptr) m_allocator->deallocate_super(m_blocks);
}

void NumberTable::release(Entry& entry) {
  // A lent object may be gone already: its holder's entry can come first.
  if (entry.m_object == nullptr || entry.m_lent) return;
  const tarvo::RefCountable* object = entry.m_object;
  entry.m_object = nullptr;
  --m_held;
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
  // To the end of id's block: the block is there anyway, and the next numbers need no more.
  if (!m_allocator) m_allocator = tarvo::allocator();
  while (m_denseSize <= id) {
    const uint32_t b = m_denseSize / kBlock;
    if (b == m_blockCapacity) {
      const uint32_t capacity = m_blockCapacity == 0 ? 16 : m_blockCapacity * 2;
      Entry** blocks = m_allocator->allocate<Entry*>(capacity);
      if (blocks == nullptr) return false;
      std::copy(m_blocks, m_blocks + b, blocks);
      if (m_blocks != nullptr) m_allocator->deallocate_super(m_blocks);
      m_blocks = blocks;
      m_blockCapacity = capacity;
    }
    Entry* block = m_allocator->allocate<Entry>(kBlock);
    if (block == nullptr) return false;
    std::uninitialized_default_construct_n(block, kBlock);
    m_blocks[b] = block;
    m_denseSize += kBlock;
  }
  return true;
}

}  // namespace s_core_detail
