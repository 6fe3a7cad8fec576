#pragma once
// The visitors that compute the sizes and content hashes of Merkle sets.
//
// HashVis walks units in a hashing stream: a node's digest is the hash of exactly 160 bytes,
// its terminal's digest (or NullIndicator0) and those of branches 0..3 (NullIndicator0 for an
// empty one); a leaf's digest is its entry's, fed through the pointer hashing of the stream
// (an entry met twice in one run gives the digest it gave the first time). Prefixes, counts
// and flags are never fed. Units cache digests of the process's default hash type only: a
// set kept past a run was hashed under it when it was sealed or loaded, the same in every
// process, while a digest of another type is one run's choice and must not make a later
// run cheaper, nor take the default's place and make it dearer. So in normal generation
// under the default type a clean unit whose cached digest has that type feeds it and is not
// descended into, and recomputed digests are cached while no error is pending. Under another
// type, and in forced generation (RootHashVis, or a HashVis over a forced core), no cache is
// read or written; the core remembers each node's digest for the rest of its run instead,
// so a set named from many places is walked once.
//
// SizeVis fills the entry counts and nesting levels, descending only into dirty nodes.
//
// Every walk keeps its path on an explicit stack. A visitor lives for one walk: its Top
// level is open from its making to its destruction. The units it walks must stay alive and
// unchanged while the core lives: the hasher remembers entries by address.

#include <optional>

#include "general/crypto_hash.h"
#include "general/crypto_hash_stream.h"
#include "general/merkle_set.h"
#include "general/serialization/s_core_hashing.h"
#include "general/serialization/s_core_safebinary.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

using HashStreamer = Streamer<Config<HasherCore, Version1, true, FilterNone>>;

namespace merkle_detail {

// The keywords the visitors open levels and feed digests under.
struct VisitorKeywords {
  Keyword top, node0, node1, leaf0, leaf1, noTerminal, noBranch;
  static const VisitorKeywords& get();
};

}  // namespace merkle_detail

class HashVis {
 public:
  // Over a hashing stream in use: opens Top on it.
  explicit HashVis(HashStreamer& streamer);
  // On its own: a core (version 1.0, the given type, normal generation) and a stream over
  // it, then Top. The caches are used when type is the default.
  explicit HashVis(HashType type);
  // Closes Top (its digest goes into the enclosing level, if any).
  ~HashVis();
  HashVis(const HashVis&) = delete;
  HashVis& operator=(const HashVis&) = delete;

  template <typename LeafT>
  HashCode visitLeaf(const LeafT& leaf);
  template <typename NodeT>
  HashCode visitNode(const NodeT& node);

  HashStreamer& streamer() { return *m_streamer; }
  HasherCore& core() { return m_streamer->core(); }
  // Units whose digest this visitor computed (not taken from a cache).
  uint64_t unitsRecomputed() const { return m_recomputed; }

 protected:
  HashVis(HashType type, HashGeneratorType generator);
  void openTop();

 private:
  template <typename U>
  bool cachedValid(const U& unit) const {
    const HashMem& m = unit.template mem<HashMem>();
    return m_useCaches && !m.m_dirty && m.m_hash.getHashType() == m_hashType;
  }
  template <typename U>
  void store(const U& unit, const HashCode& digest) {
    if (!m_useCaches || FlagStack::instance().m_errorPending) return;
    HashMem& m = unit.template mem<HashMem>();
    m.m_hash = digest;
    m.m_dirty = false;
  }
  // A node's digest from earlier in the core's run, where the caches are not used.
  template <typename U>
  const HashCode* rememberedNode(const U& node) {
    return m_useCaches ? nullptr : core().rememberedUnit(&node);
  }
  template <typename U>
  void rememberNode(const U& node, const HashCode& digest) {
    if (!m_useCaches && !FlagStack::instance().m_errorPending) core().rememberUnit(&node, digest);
  }
  // A digest in the hashing stream's form of a code, its 32 bytes and no level: straight to
  // the core when the description's layers could add nothing (no trail kept, no error
  // pending, room on the stack), through the description otherwise. A changed path
  // feeds four or five of these per level.
  void feedCached(const HashCode& digest, const Keyword& keyword) {
    HasherCore& c = core();
    if (!c.m_annotations.m_enabled && !FlagStack::instance().m_errorPending && !s_streamer_detail::nativeStackLow())
        [[likely]]
      return c.processMemory(digest.digest().data(), HashCode::kDigestSize, keyword);
    m_streamer->template process<HashCode>(digest, keyword, true);
  }

  std::optional<HasherCore> m_ownCore;
  std::optional<HashStreamer> m_ownStreamer;
  HashStreamer* m_streamer;
  HashType m_hashType;
  // Normal generation under the default type (see the top of the file).
  bool m_useCaches;
  bool m_topOpen = false;
  uint64_t m_recomputed = 0;
};

// The same walk in forced generation: every digest recomputed, no cache read or written.
class RootHashVis : public HashVis {
 public:
  explicit RootHashVis(HashType type) : HashVis(type, HashGeneratorType::RootHash) {}
};

// Counts entries and measures nesting: a leaf's levels are its entry's nestingWeight() (0
// for entries without one), a node's perNode more than its deepest occupant's, saturating
// at SizeMem::kMaxLevels. A visit returns the count; levels() the unit's levels after it.
class SizeVis {
 public:
  explicit SizeVis(unsigned perNode = 0) : m_perNode(perNode) {}

  template <typename LeafT>
  uint64_t visitLeaf(const LeafT& leaf) {
    SizeMem& m = leaf.template mem<SizeMem>();
    if (m.m_dirty) {
      m.m_count = 1;
      m.m_levels = weightOf(leaf.getDatum());
      m.m_dirty = false;
    }
    m_levels = m.m_levels;
    return 1;
  }
  template <typename NodeT>
  uint64_t visitNode(const NodeT& node);

  uint64_t levels() const { return m_levels; }

 private:
  template <typename D>
  static uint64_t weightOf(const D& datum) {
    if constexpr (requires { datum->nestingWeight(); }) {
      const uint64_t w = datum ? uint64_t(datum->nestingWeight()) : 0;
      return w < SizeMem::kMaxLevels ? w : SizeMem::kMaxLevels;
    } else {
      return 0;
    }
  }
  uint64_t above(uint64_t levels) const {
    return levels + m_perNode < SizeMem::kMaxLevels ? levels + m_perNode : SizeMem::kMaxLevels;
  }

  uint64_t m_perNode;
  uint64_t m_levels = 0;
};

// The writer's items below each unit, an upper bound cached in SizeMem::m_items: a leaf
// weighs what weigh(datum) says, a node the sum of its occupants. Only units not measured
// yet are walked, so a check after a change costs what the change made. The cache keeps 12
// significant bits, rounded up, so a sum may exceed the true one by a fraction 2^-12 per
// level; it saturates at kItemsMax. A weight of 0 counts as 1.
inline constexpr uint64_t kItemsMax = uint64_t{4095} << 15;
inline uint64_t itemsDecode(uint64_t code) { return (code & 4095) << (code >> 12); }
inline uint64_t itemsEncode(uint64_t items) {
  if (items == 0) items = 1;
  if (items < 4096) return items;
  if (items >= kItemsMax) return (uint64_t{15} << 12) | 4095;
  unsigned shift = 0;
  while ((items >> shift) >= 4096) ++shift;
  uint64_t mantissa = (items + (uint64_t{1} << shift) - 1) >> shift;
  if (mantissa == 4096) {
    mantissa = 2048;
    ++shift;
  }
  if (shift > 15) return (uint64_t{15} << 12) | 4095;
  return (uint64_t{shift} << 12) | mantissa;
}

template <typename Weigh>
class ItemsVis {
 public:
  explicit ItemsVis(Weigh& weigh) : m_weigh(weigh) {}

  template <typename LeafT>
  uint64_t visitLeaf(const LeafT& leaf) {
    SizeMem& m = leaf.template mem<SizeMem>();
    if (m.m_items == 0) m.m_items = itemsEncode(m_weigh(leaf.getDatum()));
    return itemsDecode(m.m_items);
  }
  template <typename NodeT>
  uint64_t visitNode(const NodeT& top) {
    if (top.template mem<SizeMem>().m_items != 0) return itemsDecode(top.template mem<SizeMem>().m_items);
    struct Frame {
      const NodeT* node;
      int slot;
      uint64_t items;
    };
    merkle_detail::PathStack<Frame> stack;
    stack.push(Frame{&top, 0, 0});
    uint64_t total = 0;
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.slot == 5) {
        SizeMem& m = frame.node->template mem<SizeMem>();
        m.m_items = itemsEncode(frame.items);
        const uint64_t items = itemsDecode(m.m_items);
        stack.pop();
        if (stack.empty())
          total = items;
        else
          stack.back().items += items;
        continue;
      }
      const int slot = frame.slot++;
      const auto& child = frame.node->slot(slot);
      if (!child) continue;
      if (child->isLeaf()) {
        frame.items += visitLeaf(static_cast<const typename NodeT::LeafUnit&>(*child));
        continue;
      }
      const NodeT& inner = static_cast<const NodeT&>(*child);
      const SizeMem& m = inner.template mem<SizeMem>();
      if (m.m_items != 0) {
        frame.items += itemsDecode(m.m_items);
        continue;
      }
      if (!stack.push(Frame{&inner, 0, 0})) return 0;
    }
    return total;
  }

 private:
  Weigh& m_weigh;
};

// ---- implementation ------------------------------------------------------------------------------

template <typename LeafT>
HashCode HashVis::visitLeaf(const LeafT& leaf) {
  const merkle_detail::VisitorKeywords& k = merkle_detail::VisitorKeywords::get();
  if (cachedValid(leaf)) {
    const HashCode digest = leaf.template mem<HashMem>().m_hash;
    feedCached(digest, k.leaf1);
    return digest;
  }
  ++m_recomputed;
  const auto* entry = leaf.getDatum().get();
  HasherCore& c = core();
  c.processPtr(entry, k.leaf0, *m_streamer);
  if (FlagStack::instance().m_errorPending) return HashCode::MissingHash0;
  // The digest the entry fed, fresh or remembered from earlier in this run; the core's last
  // result is not it when the entry was met before.
  const HashCode* known = c.remembered(entry);
  if (known == nullptr) return HashCode::MissingHash0;
  const HashCode digest = *known;
  store(leaf, digest);
  return digest;
}

template <typename NodeT>
HashCode HashVis::visitNode(const NodeT& top) {
  const merkle_detail::VisitorKeywords& k = merkle_detail::VisitorKeywords::get();
  if (cachedValid(top)) {
    const HashCode digest = top.template mem<HashMem>().m_hash;
    feedCached(digest, k.node1);
    return digest;
  }
  if (const HashCode* known = rememberedNode(top)) {
    const HashCode digest = *known;
    feedCached(digest, k.node1);
    return digest;
  }
  struct Frame {
    const NodeT* node;
    int slot;
  };
  merkle_detail::PathStack<Frame> stack;
  HashCode digest = HashCode::MissingHash0;
  m_streamer->push(k.node0, false);
  stack.push(Frame{&top, 0});
  ++m_recomputed;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.slot == 5) {
      const NodeT* node = frame.node;
      stack.pop();
      m_streamer->pop(false);
      digest = FlagStack::instance().m_errorPending ? HashCode::MissingHash0 : core().result();
      store(*node, digest);
      rememberNode(*node, digest);
      continue;
    }
    const int slot = frame.slot++;
    const auto& child = frame.node->slot(slot);
    if (!child) {
      feedCached(HashCode::NullIndicator0, slot == 0 ? k.noTerminal : k.noBranch);
      continue;
    }
    if (child->isLeaf()) {
      visitLeaf(static_cast<const typename NodeT::LeafUnit&>(*child));
      continue;
    }
    const NodeT& inner = static_cast<const NodeT&>(*child);
    if (cachedValid(inner)) {
      feedCached(inner.template mem<HashMem>().m_hash, k.node1);
      continue;
    }
    if (const HashCode* known = rememberedNode(inner)) {
      feedCached(*known, k.node1);
      continue;
    }
    ++m_recomputed;
    // Refused: the open nodes' groups closed as a failed walk closes them, none stored.
    const size_t open = stack.size();
    if (!stack.push(Frame{&inner, 0})) {
      for (size_t i = 0; i < open; ++i) m_streamer->pop(false);
      return HashCode::MissingHash0;
    }
    m_streamer->push(k.node0, false);
  }
  return digest;
}

template <typename NodeT>
uint64_t SizeVis::visitNode(const NodeT& top) {
  if (!top.template mem<SizeMem>().m_dirty) {
    m_levels = top.template mem<SizeMem>().m_levels;
    return top.template mem<SizeMem>().m_count;
  }
  struct Frame {
    const NodeT* node;
    int slot;
    uint64_t count;
    uint64_t levels;
  };
  merkle_detail::PathStack<Frame> stack;
  stack.push(Frame{&top, 0, 0, 0});
  uint64_t total = 0;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.slot == 5) {
      SizeMem& m = frame.node->template mem<SizeMem>();
      m.m_count = frame.count;
      m.m_levels = above(frame.levels);
      m.m_dirty = false;
      const uint64_t count = frame.count, levels = m.m_levels;
      stack.pop();
      if (stack.empty()) {
        total = count;
        m_levels = levels;
      } else {
        stack.back().count += count;
        if (levels > stack.back().levels) stack.back().levels = levels;
      }
      continue;
    }
    const int slot = frame.slot++;
    const auto& child = frame.node->slot(slot);
    if (!child) continue;
    if (child->isLeaf()) {
      frame.count += visitLeaf(static_cast<const typename NodeT::LeafUnit&>(*child));
      if (m_levels > frame.levels) frame.levels = m_levels;
      continue;
    }
    const NodeT& inner = static_cast<const NodeT&>(*child);
    const SizeMem& m = inner.template mem<SizeMem>();
    if (!m.m_dirty) {
      frame.count += m.m_count;
      if (m.m_levels > frame.levels) frame.levels = m.m_levels;
      continue;
    }
    if (!stack.push(Frame{&inner, 0, 0, 0})) return 0;
  }
  return total;
}
