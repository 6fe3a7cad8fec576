#pragma once
// What one version of a Merkle set holds that an older one does not: a walk of the newer
// trie that does not enter a unit the older trie holds at the same place. A change copies
// only the units on its paths, so the walk costs what the change made, whatever the size of
// the sets.

#include <cstdint>

#include "general/merkle_set.h"

// Calls changed(leaf, old) for each leaf of `now` whose entry is not an entry of `before`:
// old is the entry `before` holds under the same key code, or null. Units of `now` that are units
// of `before` are skipped whole; an entry is the same when it is the same object. Answers
// the units walked. Stops at an error (a key code that cannot be made), which stays pending.
template <typename Set, typename F>
uint64_t forEachChangedEntry(const Set& now, const Set& before, F changed) {
  using Unit = typename Set::Unit;
  using Node = typename Set::Node;
  using Leaf = typename Set::Leaf;
  // hint: the unit of `before` at or above the place of unit (null: none there).
  struct Step {
    const Unit* unit;
    const Unit* hint;
  };
  uint64_t walked = 0;
  if (!now.root()) return 0;
  merkle_detail::PathStack<Step> stack;
  stack.push(Step{now.ptr(), before.ptr()});
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop();
    if (step.unit == step.hint) continue;
    ++walked;
    if (step.unit->isLeaf()) {
      const auto& datum = static_cast<const Leaf&>(*step.unit).getDatum();
      const typename Set::Datum* old = nullptr;
      if (step.hint != nullptr) {
        const TidbitVector code = datum->getCode();
        if (FlagStack::instance().m_errorPending) return walked;
        old = step.hint->Find(code);
      }
      if (old != nullptr && old->get() == datum.get()) continue;
      changed(static_cast<const Leaf&>(*step.unit), old);
      if (FlagStack::instance().m_errorPending) return walked;
      continue;
    }
    const Node& node = static_cast<const Node&>(*step.unit);
    // The older unit that ends where this node does, found along this node's digits.
    const Unit* hint = step.hint;
    while (hint != nullptr && hint->isNode() && static_cast<const Node*>(hint)->prefixEnd() < node.prefixEnd()) {
      const Node& h = static_cast<const Node&>(*hint);
      hint = h.byDigit(node.window().getTidbit(h.prefixEnd())).get();
    }
    const bool aligned =
        hint != nullptr && hint->isNode() && static_cast<const Node*>(hint)->prefixEnd() == node.prefixEnd();
    for (int s = 4; s >= 0; --s) {
      const Unit* child = node.slot(s).get();
      if (child == nullptr) continue;
      const Unit* below = aligned ? static_cast<const Node*>(hint)->slot(s).get() : hint;
      if (child == below) continue;
      if (!stack.push(Step{child, below})) return walked;
    }
  }
  return walked;
}
