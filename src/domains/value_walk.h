#pragma once
// One walk over a value and the values nested in it (dictionaries' keys and values, the
// entries a blinded view shows), for the checks that must look at every value a value
// holds: which values may cross between packets, which constant names a dangerous built-in.
//
// A value may name one dictionary from many places (a stream names an object again by its
// number, a program nests a dictionary in itself twice per level), so a few hundred bytes
// can hold 2^64 paths. The walk enters each trie unit once: a dictionary met again, or
// another version sharing part of its trie, adds only the units it does not share. Work
// and memory are linear in the distinct units below the value, whatever its paths. Only
// units that can be met twice are remembered (every root, and units held more than once),
// so a value without sharing costs no set.
//
// Order: depth first, a value before what it holds; a dictionary's entries (a view's shown
// ones) in key order, each key before its value. What is skipped was met before, so every
// distinct value is first met where the walk over every path would first meet it.
//
// The walk keeps its own stack: nesting costs memory, never native stack. Inside a run its
// stack and its set of units met are held before they grow, and the entries entered are charged, one step per kEntriesPerStep (a unit entered follows plain
// pointers: a few tens of nanoseconds an entry, where a step stands for about 0.3 us).

#include <cstdint>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "domains/blinded_dictionary.h"
#include "domains/immutable_dictionary.h"
#include "general/held_lists.h"
#include "general/run_budget.h"

namespace value_walk {

// What visit answers for a value: enter it (a dictionary or a blinded view; anything else
// holds nothing to enter), pass over what it holds, or end the walk.
enum class Next { kEnter, kSkip, kStop };

inline constexpr uint64_t kEntriesPerStep = 4;

namespace detail {

class Walk {
 public:
  template <typename Visit>
  bool run(const RTElement& value, Visit& visit) {
    if (!walk(value, visit)) return false;
    return m_unpaid == 0 || run_budget::chargeSteps(1);
  }

 private:
  template <typename Visit>
  bool walk(const RTElement& value, Visit& visit) {
    if (!push(Item{Item::kValue, false, &value})) return false;
    while (!m_stack.empty()) {
      const Item item = m_stack.back();
      m_stack.pop_back();
      switch (item.kind) {
        case Item::kValue: {
          const RTElement& v = *static_cast<const RTElement*>(item.p);
          const Next next = visit(v);
          if (next == Next::kStop) return false;
          if (next == Next::kEnter && !enter(v)) return false;
          break;
        }
        case Item::kDictionaryUnit:
          if (!unit<ID_Set>(item)) return false;
          break;
        case Item::kViewUnit:
          if (!unit<BD_Set>(item)) return false;
          break;
      }
    }
    return true;
  }

  struct Item {
    enum Kind : uint8_t { kValue, kDictionaryUnit, kViewUnit } kind;
    bool root;
    const void* p;
  };

  bool push(const Item& item) {
    if (!m_heldStack.reserveFor(m_stack, 1)) return false;
    m_stack.push_back(item);
    return true;
  }

  bool enter(const RTElement& v) {
    const DomainID id = v.domainID();
    if (id == D_ImmutableDictionary::instance().id()) {
      if (const ID_Set::Unit* root = D_ImmutableDictionary::data(v).Contents.ptr())
        return push(Item{Item::kDictionaryUnit, true, root});
    } else if (id == D_BlindedDictionary::instance().id()) {
      if (const BD_Set::Unit* root = D_BlindedDictionary::data(v).Contents.ptr())
        return push(Item{Item::kViewUnit, true, root});
    }
    return true;
  }

  // A unit entered once: a leaf's entry (key, then value) or a node's occupants (terminal,
  // then branches 0 to 3), pushed in reverse. False when the run cannot pay for an entry.
  template <typename Set>
  bool unit(const Item& item) {
    const auto* u = static_cast<const typename Set::Unit*>(item.p);
    if (item.root || u->refCount() > 1) {
      if (m_seen.count(u) != 0) return true;
      if (!m_heldSeen.roomForOneIn(m_seen)) return false;
      m_seen.insert(u);
    }
    const Item::Kind kind = std::is_same_v<Set, ID_Set> ? Item::kDictionaryUnit : Item::kViewUnit;
    if (u->isLeaf()) {
      const auto& datum = static_cast<const typename Set::Leaf*>(u)->getDatum();
      if constexpr (std::is_same_v<Set, BD_Set>) {
        if (datum->isHidden()) return true;
        return entry(datum->pair);
      } else {
        return entry(*datum);
      }
    }
    const auto& node = *static_cast<const typename Set::Node*>(u);
    if (!m_heldStack.reserveFor(m_stack, 5)) return false;
    for (int s = 4; s >= 0; --s)
      if (const auto* child = node.slot(s).get()) m_stack.push_back(Item{kind, false, child});
    return true;
  }

  bool entry(const RTEPair& pair) {
    if (++m_unpaid == kEntriesPerStep) {
      m_unpaid = 0;
      if (!run_budget::chargeSteps(1)) return false;
    }
    if (!m_heldStack.reserveFor(m_stack, 2)) return false;
    m_stack.push_back(Item{Item::kValue, false, &pair.Value});
    m_stack.push_back(Item{Item::kValue, false, &pair.Key});
    return true;
  }

  std::vector<Item> m_stack;
  std::unordered_set<const void*> m_seen;
  run_budget::HeldLists m_heldStack, m_heldSeen;
  uint64_t m_unpaid = 0;  // entries entered since the last step paid
};

}  // namespace detail

// Calls visit(const RTElement&) -> Next on value, then on the keys and values below each
// value it enters, each trie unit once (see above); inside a run, ceil(entries /
// kEntriesPerStep) steps for the entries entered. True when the walk ended by itself;
// false when visit stopped it, or with the step or memory error pending when the run could
// not pay.
// The values visited live as long as value does.
template <typename Visit>
bool forEachDistinct(const RTElement& value, Visit&& visit) {
  detail::Walk walk;
  return walk.run(value, visit);
}

}  // namespace value_walk
