/*
 * Holds the path from the root to the current entry as a stack of unit handles, each paired with
 * an index into that unit. Slot 0 is a node's terminal and slots 1 to 4 are its branches; -1
 * stands before the first position and 5 after the last. Stepping advances the top index, pushing
 * children and popping finished units, and an empty stack is the end. The mutators change the unit
 * on top, copy its ancestors through relink so that older versions keep theirs, and leave the
 * iterator walking the new version.
 */
#pragma once
// MerkleSet::Iterator (included by merkle_set_impl.h): the ordered walk over one version of
// a set, its positioning from a key, and its two mutators.

namespace merkle_detail {

// "ReplaceWith was given an entry of another key code" / "Removal through a reverse
// iterator is not supported" / "The iterator is past its last entry".
[[gnu::cold, gnu::noinline]] void refuseReplacement();
[[gnu::cold, gnu::noinline]] void refuseReverseRemoval();
[[gnu::cold, gnu::noinline]] void refusePastTheEnd(int line);

}  // namespace merkle_detail

// A null unit has no active slot, and a leaf has its entry at position 0 alone. For a node the
// index must name a real slot, so the loops in Remove test for >= 0 before they ask.
template <typename T, typename Traits, typename... Mems>
bool MerkleSet<T, Traits, Mems...>::Iterator::Index::isBranchActive(const UnitHandle& u) const {
  if (!u) return false;
  if (u->isLeaf()) return m_position == 0;
  return static_cast<bool>(static_cast<const Node&>(*u).slot(value()));
}

template <typename T, typename Traits, typename... Mems>
MerkleSet<T, Traits, Mems...>::Iterator::Iterator(const UnitHandle& root, bool reverse, const Condition* condition)
    : m_stack(tarvo::AllocateNotInitialize{}, 20u), m_reverse(reverse), m_condition(condition) {
  if (!root) return;
  // The index starts before the first slot, so the next() that follows makes a new iterator stand
  // on its first accepted entry, or leaves the stack empty if there is none.
  Push(root, -1);
  next();
}

// Moves on from the current index until it meets an accepted entry or empties the stack. A leaf is
// entered at -1, is yielded at 0 and is popped on the following call. The top is fetched afresh on
// each pass because Push and Pop change it.
template <typename T, typename Traits, typename... Mems>
void MerkleSet<T, Traits, Mems...>::Iterator::next() {
  auto terminalAccepted = [this](const Node& n) {
    return n.m_terminal && m_condition->matches(n.m_terminal->mems());
  };
  while (m_stack.size() != 0u) {
    Entry& head = m_stack.last();
    Index& index = head.second;
    const Unit* u = head.first.get();
    // The condition is tested on the unit's own mems before its children are opened, so one
    // refusal skips the whole subtree.
    if (index == 5 || u == nullptr || !m_condition->matches(u->mems())) {
      Pop();
      continue;
    }
    if (u->isLeaf()) {
      if (index >= 0) {
        Pop();
        continue;
      }
      index.m_position = 0;
      return;
    }
    const Node& n = static_cast<const Node&>(*u);
    ++index;
    // Going forward the terminal comes before the branches, since its key is a prefix of theirs;
    // going in reverse it comes last, which is why the same test stands again after the loop over
    // empty branches.
    if (index.value() == 0) {
      if (terminalAccepted(n)) return;
      ++index;
    }
    while (index.value() >= 1 && index.value() <= 4 && !n.m_branches[index.value() - 1]) ++index;
    if (index.value() == 0) {
      if (terminalAccepted(n)) return;
      ++index;
    }
    if (index.value() >= 1 && index.value() <= 4) {
      Push(n.m_branches[index.value() - 1], -1);
      continue;
    }
    Pop();
  }
}

template <typename T, typename Traits, typename... Mems>
bool MerkleSet<T, Traits, Mems...>::Iterator::standsOnEntry() const {
  if (m_stack.size() == 0u) return false;
  const Entry& head = m_stack.at(m_stack.size() - 1);
  const Unit* u = head.first.get();
  if (u == nullptr) return false;
  if (u->isLeaf()) return head.second.m_position == 0;
  return head.second.value() == 0 && static_cast<const Node&>(*u).m_terminal;
}

// Valid only while standsOnEntry() holds: the stack must not be empty, and a node on top must have
// a terminal, because neither is checked here.
template <typename T, typename Traits, typename... Mems>
const T& MerkleSet<T, Traits, Mems...>::Iterator::datum() const {
  const Unit* u = m_stack.at(m_stack.size() - 1).first.get();
  if (!u->isLeaf()) u = static_cast<const Node&>(*u).m_terminal.get();
  return static_cast<const Leaf&>(*u).m_datum;
}

template <typename T, typename Traits, typename... Mems>
void MerkleSet<T, Traits, Mems...>::Iterator::Trace(TextStream& out) const {
  out << "ITERATOR STATE:";
  for (unsigned int i = 0; i < m_stack.size(); ++i) out << m_stack.at(i).second.value() << "|";
  out.put('\n');
}

// Copies the ancestors of the unit at level from, bottom up, and puts each level's new child into
// the slot its index names. With from = 2, level 1 is copied to hold the unit of level 2, then
// level 0 to hold the new level 1. It returns no result, so callers must look at m_errorPending
// before they use level 0.
template <typename T, typename Traits, typename... Mems>
void MerkleSet<T, Traits, Mems...>::Iterator::relink(unsigned int from) {
  if (!pathPaid(from)) return;
  for (unsigned int i = from; i-- > 0;) {
    Entry& entry = m_stack.at(i);
    const Node& n = static_cast<const Node&>(*entry.first);
    Node* copy = make<Node>(n.allocatorForCopies(), n);
    if (copy == nullptr) return;
    UnitHandle h(copy);
    copy->slot(entry.second.value()) = m_stack.at(i + 1).first;
    entry.first = std::move(h);
  }
}

template <typename T, typename Traits, typename... Mems>
auto MerkleSet<T, Traits, Mems...>::Iterator::ReplaceWith(const T& d) -> MerkleSet {
  using namespace merkle_detail;
  FlagStack::FlagStackGuard scope;
  if (m_stack.size() == 0u) {
    refusePastTheEnd(kReplaceRefused);
    return MerkleSet();
  }
  // A barrier follows each getCode() as well, so a key whose computation failed is never compared
  // or stored.
  if (barrier(kReplaceEntry)) return MerkleSet();
  const TidbitVector oldCode = datum()->getCode();
  if (barrier(kReplaceOldCode)) return MerkleSet();
  const TidbitVector newCode = d->getCode();
  if (barrier(kReplaceNewCode)) return MerkleSet();
  // Another key at this position would break the order of the trie.
  if (!newCode.hasBuffer() || !(oldCode == newCode)) {
    refuseReplacement();
    return MerkleSet();
  }
  const unsigned int n = m_stack.size() - 1;
  const Unit& u = *m_stack.at(n).first;
  tarvo::IAllocatorBase* a = u.allocatorForCopies();
  UnitHandle replacement;
  if (u.isLeaf()) {
    Leaf* copy = make<Leaf>(a, static_cast<const Leaf&>(u));
    if (copy == nullptr) return MerkleSet();
    replacement = copy;
    copy->m_datum = d;
  } else {
    const Node& node = static_cast<const Node&>(u);
    Node* copy = make<Node>(a, node);
    if (copy == nullptr) return MerkleSet();
    // The handle takes the node before the leaf is made, so the node is released if making the
    // leaf fails.
    replacement = copy;
    Leaf* leaf = make<Leaf>(a, newCode.window(node.prefixEnd(), 0), d);
    if (leaf == nullptr) return MerkleSet();
    copy->m_terminal = leaf;
  }
  // The stack is first changed here; the returns above leave the iterator as it was. The index
  // stays put, so the next step goes on from the replaced entry.
  m_stack.at(n).first = std::move(replacement);
  relink(n);
  if (FlagStack::instance().m_errorPending) return MerkleSet();
  return MerkleSet(m_stack.at(0).first);
}

template <typename T, typename Traits, typename... Mems>
auto MerkleSet<T, Traits, Mems...>::Iterator::Remove() -> MerkleSet {
  FlagStack::FlagStackGuard scope;
  if (m_reverse) {
    // Resuming a reverse walk after a collapse would skip or repeat entries.
    merkle_detail::refuseReverseRemoval();
    return MerkleSet();
  }
  if (m_stack.size() == 0u) {
    merkle_detail::refusePastTheEnd(merkle_detail::kRemoveRefused);
    return MerkleSet();
  }
  unsigned int n = m_stack.size() - 1;
  // Keeps the unit alive after its stack entry is overwritten or popped.
  const UnitHandle current = m_stack.at(n).first;
  bool collapsed = false;     // the parent folded into its last other occupant
  bool otherBefore = false;   // that occupant came before the removed entry
  unsigned int depth = n;     // where the replacement goes
  UnitHandle replacement;
  if (current->isLeaf()) {
    if (n == 0) {
      while (m_stack.size() != 0u) Pop();
      return MerkleSet();
    }
    const Node& parent = static_cast<const Node&>(*m_stack.at(n - 1).first);
    const int mySlot = m_stack.at(n - 1).second.value();
    if (parent.occupants() != 2) {
      // The null handle is what relink writes into the parent's slot, and that empties it.
      m_stack.at(n).first = nullptr;
    } else {
      int otherSlot = -1;
      for (int s = 1; s <= 4 && otherSlot < 0; ++s)
        if (s != mySlot && parent.slot(s)) otherSlot = s;
      // No other branch is occupied, so the second occupant must be the terminal in slot 0. It
      // sorts before every branch: with mySlot = 3 and otherSlot = 0, otherBefore is true.
      if (otherSlot < 0) otherSlot = 0;
      otherBefore = otherSlot < mySlot;
      replacement = hoist(*parent.slot(otherSlot), parent);
      if (!replacement) return MerkleSet();
      // The removed leaf's level goes and the hoisted occupant takes the parent's level, so
      // relinking starts one level higher. The hoist was checked first, so a failure leaves the
      // stack whole.
      Pop();
      depth = n - 1;
      m_stack.at(depth).first = replacement;
      collapsed = true;
    }
  } else {
    const Node& node = static_cast<const Node&>(*current);
    Node* copy = make<Node>(node.allocatorForCopies(), node);
    if (copy == nullptr) return MerkleSet();
    UnitHandle copyHandle(copy);
    copy->m_terminal = nullptr;
    // Without its terminal a node with a single branch is folded into that branch. The search can
    // start at slot 1, as slot 0 has just been cleared.
    if (copy->occupants() == 1) {
      int only = 1;
      while (!copy->slot(only)) ++only;
      replacement = hoist(*copy->slot(only), *copy);
      if (!replacement) return MerkleSet();
    } else {
      replacement = copyHandle;
    }
    m_stack.at(n).first = replacement;
  }
  relink(depth);
  if (FlagStack::instance().m_errorPending) return MerkleSet();
  // Takes its own handle on the new root before the code below moves or pops stack entries.
  const MerkleSet result(m_stack.at(0).first);

  // Resume point: the next step yields the entry after the removed one.
  if (collapsed && otherBefore) {
    // The surviving occupant was already walked, so a node is marked finished. A leaf needs no
    // mark: its level still has the parent's index, at least 1 here, and next() pops a leaf at 0
    // or above.
    if (!replacement->isLeaf()) m_stack.at(depth).second.m_position = 5;
    return result;
  }
  // The surviving node lies wholly ahead. As root it restarts at -1; deeper, it is popped and the
  // loop below steps its parent back, so next() pushes it again from the start.
  if (collapsed && !replacement->isLeaf()) {
    if (depth == 0) {
      m_stack.at(0).second.m_position = -1;
      return result;
    }
    Pop();
  }
  // Steps back to the nearest occupied slot before the removed place. If slot 3 was emptied and
  // slots 1 and 4 are occupied, the index goes 3, 2, 1, and next() then reaches 4. At -1 nothing
  // earlier is left in the unit, so it is popped and its parent is stepped back in turn.
  while (m_stack.size() > 1u) {
    Entry& head = m_stack.last();
    --head.second;
    if (!head.first || head.first->isLeaf()) {
      Pop();
      continue;
    }
    while (head.second >= 0 && !head.second.isBranchActive(head.first)) --head.second;
    if (head.second == -1) {
      Pop();
      continue;
    }
    return result;
  }
  Entry& root = m_stack.at(0);
  --root.second;
  if (!root.first) {
    Pop();
  } else if (root.first->isLeaf()) {
    root.second.m_position = -1;
  } else {
    while (root.second >= 0 && !root.second.isBranchActive(root.first)) --root.second;
  }
  return result;
}

// ---- positioning from a key ------------------------------------------------------------------

template <typename T, typename Traits, typename... Mems>
auto MerkleSet<T, Traits, Mems...>::begin(const TidbitVector& start, const Condition* condition) const -> Iterator {
  using namespace merkle_detail;
  FlagStack::FlagStackGuard scope;
  if (barrier(kBeginEntry)) return Iterator();
  // Descends along the digits of start to the first accepted entry whose key is not below it. An
  // empty set leaves the stack empty, which is the end.
  Iterator it;
  it.m_reverse = false;
  it.m_condition = condition;
  const Unit* u = m_root.get();
  while (u != nullptr) {
    it.Push(UnitHandle(u), 0);
    if (u->isLeaf()) {
      const TidbitVector code = static_cast<const Leaf&>(*u).m_datum->getCode();
      if (barrier(kBeginCode)) return Iterator();
      if (code < start || !condition->matches(u->mems())) it.next();
      return it;
    }
    const Node& n = static_cast<const Node&>(*u);
    if (!n.m_window.Matches(start)) {
      // The subtree lies wholly on one side of start: below it, 5 skips it; otherwise -1 walks it
      // from its first entry.
      it.HeadIndex().m_position = n.m_window.Less(start) ? 5 : -1;
      it.next();
      return it;
    }
    const int d = start.getTidbit(n.prefixEnd());
    if (d == 4) {
      // The key ends at this node, so its terminal is the exact match. From -1 next() tests the
      // terminal; from 0 it goes straight to the branches, whose keys are longer and so greater.
      it.HeadIndex().m_position = n.m_terminal ? -1 : 0;
      it.next();
      return it;
    }
    it.HeadIndex().m_position = d + 1;
    if (!n.m_branches[d]) {
      // next() pops this empty level and goes on after the missing branch: with d = 1 the node's
      // index is 2 and slot 3 is looked at next.
      it.Push(UnitHandle(), 5);
      it.next();
      return it;
    }
    u = n.m_branches[d].get();
  }
  return it;
}

template <typename T, typename Traits, typename... Mems>
auto MerkleSet<T, Traits, Mems...>::rbegin(const TidbitVector& start, const Condition* condition) const -> Iterator {
  using namespace merkle_detail;
  FlagStack::FlagStackGuard scope;
  if (barrier(kRbeginEntry)) return Iterator();
  // Mirror of begin: finds the last accepted entry whose key is not above start. Positions count
  // backwards through the slots, so position 0 is slot 4 and position 4 is the terminal.
  Iterator it;
  it.m_reverse = true;
  it.m_condition = condition;
  const Unit* u = m_root.get();
  while (u != nullptr) {
    it.Push(UnitHandle(u), 4);
    if (u->isLeaf()) {
      // A leaf counts as an entry at position 0 in either direction, so the 4 pushed for nodes is
      // replaced.
      it.HeadIndex().m_position = 0;
      const TidbitVector code = static_cast<const Leaf&>(*u).m_datum->getCode();
      if (barrier(kRbeginCode)) return Iterator();
      if (start < code || !condition->matches(u->mems())) it.next();
      return it;
    }
    const Node& n = static_cast<const Node&>(*u);
    if (!n.m_window.Matches(start)) {
      it.HeadIndex().m_position = n.m_window.Greater(start) ? 5 : -1;
      it.next();
      return it;
    }
    const int d = start.getTidbit(n.prefixEnd());
    if (d == 4) {
      // Position 4 already names the terminal. The branches hold greater keys and must not be
      // walked, so without a terminal the node is marked finished.
      if (n.m_terminal) {
        if (!condition->matches(n.m_terminal->mems())) it.next();
      } else {
        it.HeadIndex().m_position = 5;
        it.next();
      }
      return it;
    }
    // Branch d is slot d + 1, which is position 3 - d in reverse: d = 2 gives position 1, slot 3,
    // leaving slots 2 and 1 and the terminal still to come.
    it.HeadIndex().m_position = 3 - d;
    if (!n.m_branches[d]) {
      it.Push(UnitHandle(), 5);
      it.next();
      return it;
    }
    u = n.m_branches[d].get();
  }
  return it;
}
