#pragma once
// MerkleSetBlinded: a Merkle set whose entries or whole subtrees may be present only as
// their digests (hidden entries), with the hash metadata its hidden digests were made under.
// HashRevealVis builds one from a standard set, showing only chosen entries.
//
// Units carry SizeMem, for the nesting only, and HashMem. Hidden entries have no key code
// (isHidden() is true); they are never found, and validation checks only where they hang.

#include "general/containers/tarvo_map_impl.h"
#include "general/merkle_set.h"
#include "general/merkle_set_visitors.h"

template <typename T, typename Traits>
class MerkleSetBlinded : public MerkleSet<T, Traits, SizeMem, HashMem> {
 public:
  using Base = MerkleSet<T, Traits, SizeMem, HashMem>;
  using typename Base::UnitHandle;

  explicit MerkleSetBlinded(const HashCode::Metadata& metadata = HashCode::Metadata()) : Base(), m_metadata(metadata) {}
  MerkleSetBlinded(const UnitHandle& root, HashType type, VersionNumber version)
      : Base(root), m_metadata(type, version) {}
  MerkleSetBlinded(const MerkleSetBlinded&) = default;
  // Copies the metadata with the root.
  MerkleSetBlinded& operator=(const MerkleSetBlinded&) = default;

  const HashCode::Metadata& getHashMetadata() const { return m_metadata; }

  // The stream form (merkle_set_blinded_stream.h): Metadata, then the trie under Top; a
  // reader validates the trie it has read.
  template <typename S>
  void doStream(S& streamer) const;
  template <typename S>
  void doStream(S& streamer);

  // The content hash that orders blinded sets, under the default hash type (whatever the
  // set's own): NullIndicator0 when empty; the root's cached digest when clean and of that
  // type; otherwise a walk that fills the caches it recomputes.
  HashCode Hash() const {
    if (!this->m_root) return HashCode::NullIndicator0;
    const HashType type = DefaultHashType::instance();
    const HashMem& cache = this->m_root->template mem<HashMem>();
    if (!cache.m_dirty && cache.m_hash.getHashType() == type) return cache.m_hash;
    HashVis visitor(type);
    return this->m_root->Visit(visitor);
  }

  // The deepest leaf's levels: its entry's nestingWeight() (0 for a hidden one) and two
  // more for every node above it, the objects a node's pointer record opens in the byte
  // form. 0 when empty. Fills the caches of units not measured yet.
  uint64_t Nesting() const {
    if (!this->m_root) return 0;
    SizeVis visitor(2);
    this->m_root->Visit(visitor);
    return visitor.levels();
  }

  // The root hash in forced generation under the set's own hash type and version: equal to
  // the set hash of the set it was revealed from, under that type. No cache is read or
  // changed. A set of another shape version fails with the hasher's "wrong version".
  HashCode RootHash() const {
    if (!this->m_root) return HashCode::NullIndicator0;
    FlagStack::FlagStackGuard scope;
    HasherCore core(m_metadata.m_hashShapeVersion, m_metadata.m_hashType, HashGeneratorType::RootHash);
    HashStreamer streamer(core);
    HashVis visitor(streamer);
    return this->m_root->Visit(visitor);
  }

 private:
  HashCode::Metadata m_metadata;
};

// Builds the root of a blinded trie from a trie of the source set (its units, Unit type
// SourceSet::Unit) and a reveal map: the units to copy, by identity, true for a leaf whose
// entry is shown whole, false for a unit on a path (a leaf: its entry goes through convert).
// Every other subtree becomes one hidden leaf holding its digest under the blinded set's hash
// type: under the default type the cached digest when clean, otherwise computed; under another,
// which units do not cache, from `digests` when given (a visitor over the core that hashed
// the source in this run, which remembers every unit), otherwise computed. Visited units are
// erased from the map, so a map left non-empty names paths that were not reached.
//
// Kept key digits: a hidden unit keeps only the digits before the position where it hangs, a
// copied node those up to its prefix end, each in a buffer of its own; a unit left with no
// digits carries the empty key code. Revealed leaves lie over their new entries' key codes.
template <typename SourceSet, typename BlindedSet>
class HashRevealVis {
 public:
  using SourceUnit = typename SourceSet::Unit;
  using SourceEntry = typename SourceSet::Datum;
  using Entry = typename BlindedSet::Datum;
  using RevealMap = tarvo::map<tarvo::ConstHandle<SourceUnit>, bool>;
  using UnitHandle = typename BlindedSet::UnitHandle;

  // hide: a hidden entry from a digest; reveal: the entry shown whole; convert: an entry on
  // a path (a nested reveal). digests (may be null) must hash under type and outlive the walk.
  HashRevealVis(RevealMap& map, HashType type, tarvo::function<Entry(const HashCode&)> hide,
                tarvo::function<Entry(const SourceEntry&)> reveal, tarvo::function<Entry(const SourceEntry&)> convert,
                HashVis* digests = nullptr)
      : m_map(map), m_type(type), m_hide(hide), m_reveal(reveal), m_convert(convert), m_digests(digests) {}

  // The blinded unit for the source unit (the root of a walk); empty with an error pending
  // on failure.
  UnitHandle visit(const SourceUnit& top);

 private:
  using SNode = typename SourceSet::Node;
  using SLeaf = typename SourceSet::Leaf;
  using BNode = typename BlindedSet::Node;
  using BLeaf = typename BlindedSet::Leaf;

  // The unit for one child: hidden, a revealed leaf, or a new node to fill (returned in
  // `node`).
  UnitHandle one(const SourceUnit& unit, BNode*& node);
  UnitHandle hidden(const SourceUnit& unit);
  // Digits [0, end) of the unit's buffer in a buffer of its own, as the window [start, end).
  static TidbitVector kept(const SourceUnit& unit, uint64_t start, uint64_t end);

  RevealMap& m_map;
  HashType m_type;
  tarvo::function<Entry(const HashCode&)> m_hide;
  tarvo::function<Entry(const SourceEntry&)> m_reveal;
  tarvo::function<Entry(const SourceEntry&)> m_convert;
  HashVis* m_digests;
};

template <typename SourceSet, typename BlindedSet>
TidbitVector HashRevealVis<SourceSet, BlindedSet>::kept(const SourceUnit& unit, uint64_t start, uint64_t end) {
  if (end == 0) return TidbitVector();
  const TidbitVector own = unit.window().getOriginal().window(0, end).forceTruncate();
  return own.window(start, end - start);
}

template <typename SourceSet, typename BlindedSet>
auto HashRevealVis<SourceSet, BlindedSet>::hidden(const SourceUnit& unit) -> UnitHandle {
  const HashMem& cache = unit.template mem<HashMem>();
  HashCode digest = cache.m_hash;
  if (m_type != DefaultHashType::instance() || cache.m_dirty || digest.getHashType() != m_type) {
    if (m_digests != nullptr) {
      digest = unit.Visit(*m_digests);
    } else {
      HashVis visitor(m_type);
      digest = unit.Visit(visitor);
    }
  }
  if (FlagStack::instance().m_errorPending) return {};
  const Entry entry = m_hide(digest);
  if (FlagStack::instance().m_errorPending) return {};
  const uint64_t s = unit.window().start();
  const TidbitVector window = kept(unit, s, s);
  if (FlagStack::instance().m_errorPending) return {};
  return UnitHandle(BlindedSet::template make<BLeaf>(tarvo::AllocatorStack::instance().current(), window, entry));
}

template <typename SourceSet, typename BlindedSet>
auto HashRevealVis<SourceSet, BlindedSet>::one(const SourceUnit& unit, BNode*& node) -> UnitHandle {
  node = nullptr;
  auto found = m_map.find(tarvo::ConstHandle<SourceUnit>(&unit));
  if (found == m_map.end()) return hidden(unit);
  const bool whole = found->value;
  const tarvo::ConstHandle<SourceUnit> key = found->key;
  m_map.erase(key);
  tarvo::IAllocatorBase* a = tarvo::AllocatorStack::instance().current();
  if (unit.isLeaf()) {
    const SLeaf& leaf = static_cast<const SLeaf&>(unit);
    const Entry entry = whole ? m_reveal(leaf.getDatum()) : m_convert(leaf.getDatum());
    if (FlagStack::instance().m_errorPending || !entry) return {};
    const TidbitVector code = entry->getCode();
    if (FlagStack::instance().m_errorPending) return {};
    return UnitHandle(BlindedSet::template make<BLeaf>(a, code.getOriginal().window(unit.window().start(), 0), entry));
  }
  const TidbitVector window = kept(unit, unit.window().start(), unit.window().end());
  if (FlagStack::instance().m_errorPending) return {};
  node = BlindedSet::template make<BNode>(a, window);
  return UnitHandle(node);
}

template <typename SourceSet, typename BlindedSet>
auto HashRevealVis<SourceSet, BlindedSet>::visit(const SourceUnit& top) -> UnitHandle {
  FlagStack::FlagStackGuard scope;
  if (FlagStack::instance().m_errorPending) return {};
  struct Frame {
    const SNode* source;
    BNode* made;
    int slot;
  };
  merkle_detail::PathStack<Frame> stack;
  BNode* node = nullptr;
  UnitHandle root = one(top, node);
  if (FlagStack::instance().m_errorPending) return {};
  if (node) stack.push(Frame{static_cast<const SNode*>(&top), node, 0});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.slot == 5) {
      stack.pop();
      continue;
    }
    const int slot = frame.slot++;
    const auto& child = frame.source->slot(slot);
    if (!child) continue;
    BNode* made = frame.made;
    BNode* inner = nullptr;
    made->slot(slot) = one(*child, inner);
    if (FlagStack::instance().m_errorPending) return {};
    if (inner && !stack.push(Frame{static_cast<const SNode*>(child.get()), inner, 0})) return {};
  }
  return root;
}
