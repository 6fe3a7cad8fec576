#pragma once
// MerkleSetStandard: the Merkle set whose units cache both the entry count and the digest,
// the body of dictionaries and of the string-keyed sets of a packet. Copying copies two
// handles; every change returns a new set sharing all untouched units.

#include "general/containers/tarvo_allocator_stack_helper.h"
#include "general/merkle_set.h"
#include "general/merkle_set_visitors.h"

template <typename T, typename Traits>
class MerkleSetStandard : public MerkleSet<T, Traits, SizeMem, HashMem> {
 public:
  using Base = MerkleSet<T, Traits, SizeMem, HashMem>;
  using typename Base::Condition;
  using typename Base::DefaultCondition;
  using typename Base::Iterator;
  using typename Base::UnitHandle;

  MerkleSetStandard() = default;
  explicit MerkleSetStandard(const tarvo::allocator& a) : Base(a) {}
  MerkleSetStandard(const Base& set) : Base(set) {}
  MerkleSetStandard(Base&& set) noexcept : Base(std::move(set)) {}
  MerkleSetStandard(const MerkleSetStandard&) = default;
  MerkleSetStandard(MerkleSetStandard&&) noexcept = default;
  MerkleSetStandard& operator=(const MerkleSetStandard&) = default;
  MerkleSetStandard& operator=(MerkleSetStandard&&) noexcept = default;

  MerkleSetStandard Insert(const T& d) const { return MerkleSetStandard(Base::Insert(d)); }
  MerkleSetStandard Remove(const TidbitVector& k) const { return MerkleSetStandard(Base::Remove(k)); }
  MerkleSetStandard Remove(const T& d) const { return MerkleSetStandard(Base::Remove(d)); }

  // The entry count; fills the counts of units not counted yet.
  uint64_t Size() const {
    if (!this->m_root) return 0;
    SizeVis visitor;
    return this->m_root->Visit(visitor);
  }

  // The deepest entry's nestingWeight() (0 when empty or for entries without one); fills the
  // caches of units not counted yet, as Size does.
  uint64_t Nesting() const {
    if (!this->m_root) return 0;
    SizeVis visitor;
    this->m_root->Visit(visitor);
    return visitor.levels();
  }

  // An upper bound of the writer's items for the entries (ItemsVis), 0 when empty; weigh
  // gives one entry's. Fills the caches of units not measured yet.
  template <typename Weigh>
  uint64_t Items(Weigh& weigh) const {
    if (!this->m_root) return 0;
    ItemsVis<Weigh> visitor(weigh);
    return this->m_root->Visit(visitor);
  }

  // The content hash under the process-wide default hash type: NullIndicator0 for the empty
  // set, otherwise the root's digest (caches of units not hashed yet with that type are
  // filled). The hashing objects come from `a`, or the set's allocator when `a` is empty.
  // After a failure (error pending) the result is not a hash.
  HashCode Hash(tarvo::allocator a = tarvo::allocator(nullptr)) const {
    if (!this->m_root) return HashCode::NullIndicator0;
    const HashType type = DefaultHashType::instance();
    HashCode digest = HashCode::MissingHash0;
    tarvo::AllocatorStackHelper(a ? a : this->m_allocator) = [&] {
      HashVis visitor(type);
      digest = this->m_root->Visit(visitor);
    };
    return digest;
  }
};
