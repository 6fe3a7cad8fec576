#pragma once
// The stream form of trie units, for the writer and reader configurations: a blinded set
// travels as its trie, one pointer record per unit handle, under the keyword of the slot it
// fills (Top, TerminalLeaf, Branch[0..3]):
//
//   PtrState, PtrID, and on a unit's first meeting PtrType (0 node, 1 leaf) and PtrObject:
//     Mask          the unit's key window (tidbit_vector_stream.h)
//     (Sub, flat)   node: TerminalLeaf, Branch[0], ..., Branch[3], each a unit handle
//                   leaf: Leaf, the entry's pointer record
//
// No cache travels: a unit read starts dirty and is hashed on first use. A unit met twice
// in a stream is written once and read back shared. The reader makes each unit through the
// configuration's proxy table (node and leaf classes, by PtrType) from the streamer's
// allocator; its pointer table owns every unit it made until the stream is done.
//
// Reading refuses, through the core's streamingFailed, what no writer makes: a node in a
// terminal slot (read there or repeated), "Terminal slot of a trie node holds a node"; a
// leaf whose entry record is null, "Trie leaf holds no entry". The structure of the whole
// trie is checked afterwards by its owner (Validate on the root). Every step follows the
// barrier form of error_stack.h, its notes located in general/merkle_set.

#include <concepts>
#include <tuple>
#include <type_traits>

#include "general/error_stack.h"
#include "general/merkle_set.h"
#include "general/merkle_stream_checks.h"
#include "general/serialization/s_core.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_selector.h"
#include "general/serialization/s_streamer.h"
#include "general/tidbit_vector_stream.h"

namespace merkle_unit_stream_detail {

inline constexpr const char* kFile = "general/merkle_set";
enum Line : int {
  kLineNodeEntry = 176,
  kLineNodeTerminal = 177,
  kLineNodeBranch = 181,
  kLineLeafEntry = 220,
  kLineLeafDatum = 221,
  kLineUnitEntry = 567,
  kLineUnitMask = 568,
};

// The set class a unit class belongs to, rebuilt from its entry handle and its mixins.
template <typename C, typename R, typename A>
A insertArgument(R (C::*)(A) const);
template <typename T, typename Mixins>
struct SetOf;
template <typename E, typename... Mems>
struct SetOf<tarvo::ConstHandle<E>, std::tuple<Mems...>> {
  using type = MerkleSet<tarvo::ConstHandle<E>, MerkleTraitsRefCounted<E>, Mems...>;
};

template <typename U>
concept UnitShaped = requires(const U& u) {
  { u.m_window } -> std::convertible_to<const TidbitVector&>;
  u.mems();
  &U::Insert;
};

template <typename U>
struct UnitSet {
  using type = typename SetOf<std::remove_cvref_t<decltype(insertArgument(&U::Insert))>,
                              std::remove_cvref_t<decltype(std::declval<const U&>().mems())>>::type;
};

template <typename U, typename Want>
concept UnitClass = UnitShaped<U> && std::is_same_v<U, typename Want::template In<typename UnitSet<U>::type>>;

struct IsUnit {
  template <typename Set>
  using In = typename Set::Unit;
};
struct IsNode {
  template <typename Set>
  using In = typename Set::Node;
};
struct IsLeaf {
  template <typename Set>
  using In = typename Set::Leaf;
};

[[gnu::cold, gnu::noinline]] void refuseNodeInTerminal(const auto& core) {
  core.streamingFailed("Terminal slot of a trie node holds a node");
}
[[gnu::cold, gnu::noinline]] void refuseEmptyLeaf(const auto& core) { core.streamingFailed("Trie leaf holds no entry"); }

}  // namespace merkle_unit_stream_detail

// A trie's base unit class, its node class and its leaf class.
template <typename U>
concept MerkleUnitBase = merkle_unit_stream_detail::UnitClass<U, merkle_unit_stream_detail::IsUnit>;
template <typename U>
concept MerkleUnitNode = merkle_unit_stream_detail::UnitClass<U, merkle_unit_stream_detail::IsNode>;
template <typename U>
concept MerkleUnitLeaf = merkle_unit_stream_detail::UnitClass<U, merkle_unit_stream_detail::IsLeaf>;

// The polymorphic family of a trie's units: node 0, leaf 1, the unit's streamTYPE.
template <typename Set>
struct MerkleUnitFamily {
  using Base = typename Set::Unit;
  using Arg = int;
  using Key = int;
  static Key keyOf(const Arg& type) { return type; }
  static Arg argOf(const Base& unit) { return unit.streamTYPE(); }
  template <typename X>
  static Key classKey() {
    return std::is_same_v<X, typename Set::Leaf> ? 1 : 0;
  }
  template <typename S>
  using Selector = SerializationProxySelector<S, MerkleUnitFamily, typename Set::Node, typename Set::Leaf>;
};

template <typename U>
struct PtrTypeTraits<U, std::enable_if_t<MerkleUnitBase<U>>>
    : PtrTypeThroughSelector<MerkleUnitFamily<typename merkle_unit_stream_detail::UnitSet<U>::type>,
                             MerkleUnitFamily<typename merkle_unit_stream_detail::UnitSet<U>::type>::template Selector> {
};

// The unit record under PtrObject: Mask, then the class's own fields through its proxy.
template <typename U, typename S>
struct StreamerTraits<U, S, std::enable_if_t<MerkleUnitBase<U>>> {
  using Family = MerkleUnitFamily<typename merkle_unit_stream_detail::UnitSet<U>::type>;

  template <typename V>
  static void ProcessStream(S& streamer, V& unit, const Keyword& keyword, bool flat) {
    static_assert(!S::kHashing, "units are hashed by the set's hash visitor");
    merkle_stream::inLevel(streamer, keyword, flat, [&] {
      namespace d = merkle_unit_stream_detail;
      using merkle_stream::stopped;
      FlagStack::FlagStackGuard scope;
      if (stopped(d::kFile, d::kLineUnitEntry)) return;
      streamer.template process<TidbitVector>(unit.m_window, kw::get(kw::Mask), false);
      if (stopped(d::kFile, d::kLineUnitMask)) return;
      Family::template Selector<S>::process(Family::argOf(unit), streamer, unit, kw::get(kw::Sub), true);
    });
  }
};

// A node's slots under the flat Sub: TerminalLeaf, then Branch[0..3].
template <typename N, typename S>
struct StreamerTraits<N, S, std::enable_if_t<MerkleUnitNode<N>>> {
  using UnitHandle = std::remove_cvref_t<decltype(std::declval<N&>().m_terminal)>;

  template <typename V>
  static void ProcessStream(S& streamer, V& node, const Keyword& keyword, bool flat) {
    merkle_stream::inLevel(streamer, keyword, flat, [&] {
      namespace d = merkle_unit_stream_detail;
      using merkle_stream::stopped;
      FlagStack::FlagStackGuard scope;
      if (stopped(d::kFile, d::kLineNodeEntry)) return;
      streamer.template process<UnitHandle>(node.m_terminal, kw::get(kw::TerminalLeaf), false);
      if (stopped(d::kFile, d::kLineNodeTerminal)) return;
      if constexpr (S::kReading) {
        if (node.m_terminal && !node.m_terminal->isLeaf()) [[unlikely]]
          return d::refuseNodeInTerminal(streamer.core());
      }
      for (int b = 0; b < 4; ++b) {
        Keyword branch = kw::get(kw::Branch);
        branch.m_indexed = true;
        branch.m_index = static_cast<uint64_t>(b);
        streamer.template process<UnitHandle>(node.m_branches[b], branch, false);
        if (stopped(d::kFile, d::kLineNodeBranch)) return;
      }
    });
  }
};

// A leaf's entry under the flat Sub: Leaf, the entry's pointer record.
template <typename L, typename S>
struct StreamerTraits<L, S, std::enable_if_t<MerkleUnitLeaf<L>>> {
  using Datum = std::remove_cvref_t<decltype(std::declval<L&>().m_datum)>;

  template <typename V>
  static void ProcessStream(S& streamer, V& leaf, const Keyword& keyword, bool flat) {
    merkle_stream::inLevel(streamer, keyword, flat, [&] {
      namespace d = merkle_unit_stream_detail;
      using merkle_stream::stopped;
      FlagStack::FlagStackGuard scope;
      if (stopped(d::kFile, d::kLineLeafEntry)) return;
      streamer.template process<Datum>(leaf.m_datum, kw::get(kw::Leaf), false);
      if (stopped(d::kFile, d::kLineLeafDatum)) return;
      if constexpr (S::kReading) {
        if (!leaf.m_datum) [[unlikely]]
          return d::refuseEmptyLeaf(streamer.core());
      }
    });
  }
};
