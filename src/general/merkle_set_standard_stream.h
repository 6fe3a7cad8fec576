#pragma once
// The stream form of a standard Merkle set, for the writer and reader configurations: the
// list of its elements, never its trie, inside the level the owner opens (a dictionary's
// Contents; a string-keyed map's flat Set):
//
//   Root   the root unit's pointer record, special form: PtrState, PtrID and, on the
//          root's first meeting in the stream, Size (the element count) and Member[i], the
//          element handles in ascending key order
//
// A root met again in the stream is a REPEAT and reads back as the same unit (a root record
// of Size 0, which no writer makes, is the empty set, and so is a REPEAT of it); an element
// met again is a REPEAT of its record. The reader adds the elements to the set it is given
// in the order read (MerkleSetBuilder: the trie that inserting them one at a time makes):
// a trie's shape follows its keys alone, so the set read has the hash of the set written
// whatever the order, and of two elements with one key the later wins. A Size that
// disagrees with the records fails on the Root object's item count.
//
// Reading refuses a null element record, "Null entry in a Merkle set stream", and whatever
// the element type's ElementAdmission refuses (a string-keyed entry whose key holds a zero
// byte). The hasher has no form here: an owner feeds the set's Merkle hash instead. Every
// step follows the barrier form of error_stack.h, its notes located in
// general/merkle_set_standard.

#include <cstdint>
#include <type_traits>

#include "general/error_stack.h"
#include "general/function.h"
#include "general/merkle_set_builder.h"
#include "general/merkle_set_standard.h"
#include "general/merkle_stream_checks.h"
#include "general/serialization/s_core.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

// What the reader requires of each element before it inserts it: accept(streamer, element)
// answers false after refusing it through the core. An element class specialises it.
template <typename E, typename = void>
struct ElementAdmission {
  template <typename S>
  static bool accept(S& /*streamer*/, const E& /*element*/) {
    return true;
  }
};

// What the writer asks to be loaded of each element some places before it writes it: the
// whole element, unless an element class whose record reads a few of its cache lines
// specialises it to ask for those alone. Always inlined, as every caller: GCC drops calls
// to a function of prefetches.
template <typename E, typename = void>
struct ElementPrefetch {
  [[gnu::always_inline]] static void prefetch(const E* element) {
    const char* bytes = reinterpret_cast<const char*>(element);
    for (size_t at = 0; at < sizeof(E); at += 64) __builtin_prefetch(bytes + at);
  }
};

namespace merkle_set_standard_stream_detail {

inline constexpr const char* kFile = "general/merkle_set_standard";
enum Line : int {
  kLineReadEntry = 21,
  kLineReadContentsEntry = 23,
  kLineReadSize = 26,
  kLineReadElement = 31,
  kLineReadInsert = 33,
  kLineWriteEntry = 47,
  kLineWriteContentsEntry = 49,
  kLineWriteSize = 52,
  kLineWriteElement = 58,
};

template <typename Core>
[[gnu::cold, gnu::noinline]] void refuseNullEntry(const Core& core) {
  core.streamingFailed("Null entry in a Merkle set stream");
}

inline Keyword member(uint64_t index) {
  Keyword k = kw::get(kw::Member);
  k.m_indexed = true;
  k.m_index = index;
  return k;
}

}  // namespace merkle_set_standard_stream_detail

// An entry through its general description (its level, then doStream), for the entry
// traits that try a page run first and fall back to it.
template <typename S, typename V>
void streamDescribedEntry(S& streamer, V& entry, const Keyword& keyword, bool flat) {
  struct Described {
    V& m_entry;
    void doStream(S& s) { m_entry.doStream(s); }
  } described{entry};
  StreamerTraits<Described, S>::ProcessStream(streamer, described, keyword, flat);
}


template <typename T, typename Traits, typename S>
struct StreamerTraits<MerkleSetStandard<T, Traits>, S, void> {
  using Set = MerkleSetStandard<T, Traits>;
  using Unit = typename Set::Unit;
  using Element = typename Traits::Element;

  template <typename V>
  static void ProcessStream(S& streamer, V& set, const Keyword& keyword, bool flat) {
    static_assert(!S::kHashing, "a standard set is hashed by its Merkle hash, not its element list");
    merkle_stream::inLevel(streamer, keyword, flat, [&] {
      if constexpr (S::kReading)
        read(streamer, set);
      else
        write(streamer, set);
    });
  }

 private:
  static void write(S& streamer, const Set& set) {
    namespace d = merkle_set_standard_stream_detail;
    FlagStack::FlagStackGuard scope;
    if (merkle_stream::stopped(d::kFile, d::kLineWriteEntry)) return;
    streamer.core().m_ptrs.processPtrSpecial(set.ptr(), kw::get(kw::Root), streamer,
                                             tarvo::function<void()>([&streamer, &set] { writeContents(streamer, set); }));
  }

  static void writeContents(S& streamer, const Set& set) {
    namespace d = merkle_set_standard_stream_detail;
    using merkle_stream::stopped;
    FlagStack::FlagStackGuard scope;
    if (stopped(d::kFile, d::kLineWriteContentsEntry)) return;
    const unsigned long count = set.Size();
    streamer.template process<unsigned long>(count, kw::get(kw::Size), false);
    if (stopped(d::kFile, d::kLineWriteSize)) return;
    // Key order: a node's terminal, then branches 0 to 3. The stack holds what is left in
    // that order, the next on top. Each pass opens the next kAhead units together, nodes
    // into their children and leaves into their elements, so their loads (each prefetched
    // when it was stacked) overlap instead of coming one level at a time. Opened elements
    // wait kLag places in a queue, their entries and pointer-table slots loading meanwhile.
    // An element held once, under units each held once, below a root held once, is met
    // nowhere else in the stream (the root's record above makes this walk run once): its
    // record needs no place in the pointer table. The path's flag rides on the stack; the
    // counts are read where the walk loads each unit and element anyway.
    struct Step {
      const Unit* unit;  // a unit to open, or null for an element opened
      const T* element;
      bool sole;  // every unit above is held once
    };
    const Unit* root = set.ptr();
    // Each element is at most one new object: unless the walk keeps them out of the table,
    // it grows once for all of them.
    if (root == nullptr || root->refCount() != 1) streamer.core().m_ptrs.expect(count);
    constexpr unsigned kAhead = 8, kLag = 16;
    struct Queued {
      const T* element;
      bool sole;
    } queue[kLag];
    unsigned queued = 0, oldest = 0;
    uint64_t i = 0;
    // One keyword whose index moves: no name is shared anew per element.
    Keyword member = d::member(0);
    auto writeOldest = [&] {
      // An element class whose record reads blocks its element points at asks for them
      // while the element waits: first the blocks, once the element is loaded, then what
      // those hold, once they are.
      if constexpr (requires(const Element* e) {
                      ElementPrefetch<Element>::prefetchHeld(e);
                      ElementPrefetch<Element>::prefetchHeldBytes(e);
                    }) {
        if (queued > kLag / 2) ElementPrefetch<Element>::prefetchHeld(queue[(oldest + kLag / 2) % kLag].element->get());
        if (queued > kLag / 4)
          ElementPrefetch<Element>::prefetchHeldBytes(queue[(oldest + kLag / 4) % kLag].element->get());
      }
      const Queued q = queue[oldest];
      oldest = (oldest + 1) % kLag;
      --queued;
      member.m_index = i++;
      const T& datum = *q.element;
      const bool sole = q.sole && datum && datum.get()->refCount() == 1;
      if (sole) streamer.core().m_ptrs.soleNext(datum.get());
      streamer.template process<T>(datum, member, false);
      if (stopped(d::kFile, d::kLineWriteElement)) return false;
      if (sole) streamer.core().m_ptrs.soleNext(nullptr);
      return true;
    };
    merkle_detail::PathStack<Step> stack;
    if (root != nullptr) stack.push(Step{root, nullptr, true});
    while (!stack.empty()) {
      Step opened[kAhead * 5];
      unsigned m = 0;
      for (unsigned k = 0; k < kAhead && !stack.empty(); ++k) {
        const Step step = stack.back();
        stack.pop();
        if (step.unit == nullptr) {
          opened[m++] = step;
          continue;
        }
        const Unit* u = step.unit;
        const bool sole = step.sole && u->refCount() == 1;
        if (u->isLeaf()) {
          const T& datum = static_cast<const typename Set::Leaf*>(u)->m_datum;
          ElementPrefetch<Element>::prefetch(datum.get());
          if (!sole) streamer.core().m_ptrs.prefetch(datum.get());
          opened[m++] = Step{nullptr, &datum, sole};
          continue;
        }
        const auto& node = static_cast<const typename Set::Node&>(*u);
        for (int slot = 0; slot < 5; ++slot)
          if (const Unit* child = node.slot(slot).get()) {
            prefetchUnit(child);
            opened[m++] = Step{child, nullptr, sole};
          }
      }
      while (m > 0)
        if (!stack.push(opened[--m])) return;
      // Elements now on top come next in key order.
      while (!stack.empty() && stack.back().unit == nullptr) {
        if (queued == kLag && !writeOldest()) return;
        queue[(oldest + queued) % kLag] = Queued{stack.back().element, stack.back().sole};
        ++queued;
        stack.pop();
      }
    }
    while (queued > 0)
      if (!writeOldest()) return;
  }

  // What opening a unit reads: its count and kind, and a node's slots right after them,
  // at most two cache lines. Always inlined: GCC drops calls to a function of prefetches.
  [[gnu::always_inline]] static void prefetchUnit(const Unit* unit) {
    constexpr size_t kRead = sizeof(Unit) + 5 * sizeof(typename Set::UnitHandle);
    const char* bytes = reinterpret_cast<const char*>(unit);
    __builtin_prefetch(bytes);
    __builtin_prefetch(bytes + kRead - 1);
  }

  static void read(S& streamer, Set& set) {
    namespace d = merkle_set_standard_stream_detail;
    FlagStack::FlagStackGuard scope;
    if (merkle_stream::stopped(d::kFile, d::kLineReadEntry)) return;
    Set built = set;
    Unit* root = nullptr;
    auto& ptrs = streamer.core().m_ptrs;
    // After built: what it holds must outlive a recall.
    typename std::remove_reference_t<decltype(ptrs)>::Loan loan(ptrs);
    // A root record of no elements is the empty set, and so is every REPEAT of its number.
    ptrs.processPtrSpecial(root, kw::get(kw::Root), streamer,
                           tarvo::function<Unit*()>(
                               [&streamer, &built, &loan]() -> Unit* { return readContents(streamer, built, loan); }),
                           true);
    // Set only once the table holds the root.
    if (root != nullptr) loan.settle();
    if (FlagStack::instance().m_errorPending) return;
    set = Set(typename Set::Base(typename Set::UnitHandle(root)));
  }

  // Adds the elements to built, in the order read; its root, or null after a failure. The
  // table's reference to each new element goes to the set while it is built in order
  // (PtrsIn::Loan) and comes back before the builder could let one go: ahead of the first
  // key out of order, and on every failure while the builder and the element still hold
  // what was lent.
  template <typename L>
  static Unit* readContents(S& streamer, Set& built, L& loan) {
    namespace d = merkle_set_standard_stream_detail;
    using merkle_stream::stopped;
    FlagStack::FlagStackGuard scope;
    if (stopped(d::kFile, d::kLineReadContentsEntry)) return nullptr;
    unsigned long count = 0;
    streamer.template process<unsigned long>(count, kw::get(kw::Size), false);
    if (stopped(d::kFile, d::kLineReadSize)) return nullptr;
    MerkleSetBuilder<Set> builder(built);
    auto fail = [&loan]() -> Unit* {
      loan.recall();
      return nullptr;
    };
    // One keyword whose index moves: no name is shared anew per element.
    Keyword member = d::member(0);
    // The deepest element's nesting, taken while each is at hand (SizeVis).
    uint64_t levels = 0;
    // The count only bounds the loop: Root's declared items end a longer one.
    for (uint64_t i = 0; i < count; ++i) {
      T element;
      member.m_index = i;
      streamer.template process<T>(element, member, false);
      if (stopped(d::kFile, d::kLineReadElement)) return fail();
      if (!element) [[unlikely]] {
        d::refuseNullEntry(streamer.core());
        return fail();
      }
      if (!ElementAdmission<Element>::accept(streamer, *element)) return fail();
      if constexpr (requires { element->nestingWeight(); }) {
        const uint64_t weight = uint64_t(element->nestingWeight());
        if (weight > levels) levels = weight;
      }
      const Element* joining = element.get();
      builder.add(std::move(element), [&loan] { loan.recall(); });
      if (stopped(d::kFile, d::kLineReadInsert)) return fail();
      if (builder.inOrder()) loan.lendLast(joining);
    }
    const bool inOrder = builder.inOrder();
    built = builder.take();
    // Built in order from nothing, the set holds every element read: the root's count and
    // nesting are known without a walk over units the reader has just left.
    if (inOrder && built.ptr() != nullptr) {
      SizeMem& m = built.ptr()->template mem<SizeMem>();
      m.m_count = count;
      m.m_levels = levels < SizeMem::kMaxLevels ? levels : SizeMem::kMaxLevels;
      m.m_dirty = false;
    }
    return const_cast<Unit*>(built.ptr());
  }
};
