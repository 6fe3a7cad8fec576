#pragma once
// The trie operations of MerkleSet (included by merkle_set.h). Every walk keeps its path on
// an explicit stack; see merkle_set.h for the shapes and contracts.

#include <memory>
#include <string>
#include <vector>

#include "general/held_lists.h"

namespace merkle_detail {

// A stack that lives inline up to N entries and spills to the heap beyond: trie paths are
// short for real key sets but follow the data. The spill is held against the run before it
// grows. A push the run cannot hold signals the memory error and ends the stack: it is left
// empty and refuses every later push, so a walk over it stops at once and every unit it
// finished was finished whole. Held = false only where the walk cannot stop halfway.
template <typename V, unsigned N = 48, bool Held = true>
class PathStack {
 public:
  PathStack() = default;
  PathStack(const PathStack&) = delete;
  PathStack& operator=(const PathStack&) = delete;

  // False when refused.
  bool push(V v) {
    V* top = pushNew();
    if (top == nullptr) [[unlikely]]
      return false;
    *top = std::move(v);
    return true;
  }
  // A new entry on top, filled in place by the caller; null when refused. A struct built
  // apart and pushed is stored field by field and read back whole, a load the processor
  // cannot forward from those stores: it waits for them to reach the cache.
  V* pushNew() {
    if (m_size < m_room) [[likely]]
      return &m_inline[m_size++];
    return spillNew();
  }
  V& operator[](size_t i) { return i < N ? m_inline[i] : m_spill[i - N]; }
  V& back() { return (*this)[m_size - 1]; }
  void pop() {
    if (m_size > N) m_spill.pop_back();
    --m_size;
  }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }

 private:
  [[gnu::noinline]] V* spillNew() {
    if (m_room == 0) return nullptr;
    if constexpr (Held) {
      if (!m_held.reserveFor(m_spill, 1)) {
        m_room = 0;
        m_spill.clear();
        m_size = 0;
        return nullptr;
      }
    }
    m_spill.emplace_back();
    ++m_size;
    return &m_spill.back();
  }

  V m_inline[N];
  std::vector<V> m_spill;
  size_t m_size = 0;
  size_t m_room = N;  // inline entries a push may take; 0 once refused
  run_budget::HeldLists m_held;
};

inline std::string textOf(const tarvo::basic_string<char>& s) {
  return s.raw_data() ? std::string(s.raw_data(), s.length().v()) : std::string();
}

template <typename E>
std::string entryText(const E& entry) {
  if constexpr (requires { entry.Trace(); })
    return textOf(entry.Trace());
  else
    return std::string();
}

}  // namespace merkle_detail

// ---- destruction -----------------------------------------------------------------------------

namespace merkle_detail {

// The slot's reference, left uncounted in the caller's hands: moved into storage never
// destroyed. The slot is empty afterwards.
template <typename U, typename H>
const U* takeReference(H& slot) {
  const U* unit = slot.get();
  if (unit != nullptr) {
    alignas(H) unsigned char taken[sizeof(H)];
    ::new (static_cast<void*>(taken)) H(std::move(slot));
  }
  return unit;
}

}  // namespace merkle_detail

template <typename T, typename Traits, typename... Mems>
MerkleSet<T, Traits, Mems...>::Node::~Node() {
  // Counted releases end nodes without this (releaseDying); it runs for a node ended
  // otherwise. Children go through the deferred release, so a deep chain of nodes never
  // nests destructors.
  auto release = [](UnitHandle& h) {
    const Unit* child = merkle_detail::takeReference<Unit>(h);
    if (child == nullptr) return;
    // Units keep the base count, so the shared child is counted down without a virtual call.
    if (child->refCount() > 1)
      child->tarvo::RefCountable::detach();
    else
      merkle_detail::releaseDeferred(child);
  };
  for (int d = 3; d >= 0; --d) release(m_branches[d]);
  release(m_terminal);
}

template <typename T, typename Traits, typename... Mems>
void MerkleSet<T, Traits, Mems...>::Unit::destroySpentNode() {
  Node& n = static_cast<Node&>(*this);
  tarvo::IAllocatorBase* a = m_allocator;
  if (a == nullptr) {
    // The global delete runs the destructor: the spent slots must not count again.
    for (int s = 0; s < 5; ++s) merkle_detail::takeReference<Unit>(n.slot(s));
    delete this;
    return;
  }
  // Nothing else in a node has a destructor with an effect once its slots are spent.
  static_assert(std::is_trivially_destructible_v<Mixins>, "a spent node's caches need no destructor");
  std::destroy_at(&n.m_window);
  a->deallocate_super(this);
}

template <typename T, typename Traits, typename... Mems>
void MerkleSet<T, Traits, Mems...>::Leaf::endInEntry() {
  const Element* entry = merkle_detail::takeReference<Element>(m_datum);
  this->~Leaf();
  if constexpr (requires { entry->leafRoomBack(); }) entry->leafRoomBack();
  // Last: the entry's block, this leaf's storage, may go with it. Released through the
  // entry's own class, which calls a final one's steps directly.
  tarvo::BaseHandle::doDetach(entry);
}

template <typename T, typename Traits, typename... Mems>
void MerkleSet<T, Traits, Mems...>::Unit::releaseDying(Unit* dying) {
  // Both kinds are final and units keep the base count, so a unit known to be sole is taken
  // apart here without the queue's virtual detach / pre_destroy / destroy round trip. The
  // work list keeps this flat however deep the trie; a dictionary held in an entry goes
  // through the queue from its own value, so nested sets never nest this loop beyond one.
  // Unheld: a release cannot stop halfway, and each entry stands for a dying unit the run
  // still counts, a word beside its block.
  merkle_detail::PathStack<Unit*, 32, false> work;
  Unit* u = dying;
  // The last node lost more than one child: a whole trie is going, not one version's path,
  // whose siblings live on.
  bool whole = false;
  // A trie read from a stream lies in its region in the order the reader made it: entries
  // in key order, each node after the entry that split it. Taken apart from its highest
  // branch down, it is walked mostly downwards in memory, in jumps the hardware does not
  // follow.
  const bool inOrder = dying->m_allocator != nullptr && dying->m_allocator->laysOutInOrder();
  while (true) {
    if (u->isNode()) {
      Node& n = static_cast<Node&>(*u);
      // A whole trie is far larger than the cache and each unit is a miss: the children
      // are asked for together before any is counted down, and sole leaves wait until
      // their entries are on the way as well. While a whole trie goes, each child's second
      // line is asked for with its first: a node's slots and a leaf's pointer to its entry
      // often lie past the line of its count, and would be waited for apart when the child
      // is taken apart next. A path's siblings live on and need only their counts.
      const Unit* held[5];
      for (int s = 4; s >= 0; --s) {
        const Unit* child = held[4 - s] = n.slot(s).get();
        __builtin_prefetch(child, 1);
        // By address: an empty slot's null must not be offset as a pointer.
        const auto second = reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(child) + 64);
        if (whole) __builtin_prefetch(second, 1);
      }
      // Branch 3 first and the terminal last: the order the queue gave. The slots keep
      // their pointers: the node ends without its destructor, which would count them again.
      // Which slots are held and which child dies follow the data, so the count-downs run
      // without a test on either: an empty slot counts the dying node itself down instead,
      // whose count is already 0 and never reaches 0 again, and each child is noted as
      // dying by moving the end of the list past it when its count reaches 0.
      const Unit* sole[5];
      int dies = 0;
#pragma GCC unroll 5
      for (int i = 0; i < 5; ++i) {
        const Unit* child = held[i] != nullptr ? held[i] : u;
        sole[dies] = child;
        dies += child->detach() == 0 ? 1 : 0;
      }
      whole = dies > 1;
      if (whole && inOrder) askBelow(u);
      // Queued from the terminal up, so the highest branch is taken apart next: a trie
      // built in key order made its last units there, and they are the likeliest still in
      // the cache.
      Unit* leaves[5];
      int dying = 0;
      for (int i = dies - 1; i >= 0; --i) {
        Unit* child = const_cast<Unit*>(sole[i]);
        // A leaf has nothing below it: no need to queue it.
        if (child->isLeaf()) {
          prefetchDatum(static_cast<const Leaf&>(*child));
          leaves[dying++] = child;
        } else {
          work.push(child);
        }
      }
      for (int i = 0; i < dying; ++i) leaves[i]->destroyOne();
      u->destroySpentNode();
    } else {
      u->destroyOne();
    }
    if (work.empty()) return;
    u = work.back();
    work.pop();
  }
}

template <typename T, typename Traits, typename... Mems>
auto MerkleSet<T, Traits, Mems...>::takeRoot() -> const Unit* {
  return merkle_detail::takeReference<Unit>(m_root);
}

// ---- insertion -------------------------------------------------------------------------------

template <typename T, typename Traits, typename... Mems>
auto MerkleSet<T, Traits, Mems...>::Node::Insert(const T& d) const -> UnitHandle {
  return insertBelow(this, d);
}
template <typename T, typename Traits, typename... Mems>
auto MerkleSet<T, Traits, Mems...>::Leaf::Insert(const T& d) const -> UnitHandle {
  return insertBelow(this, d);
}

template <typename T, typename Traits, typename... Mems>
auto MerkleSet<T, Traits, Mems...>::insertBelow(const Unit* top, const T& d) -> UnitHandle {
  using namespace merkle_detail;
  if (barrier(top->isLeaf() ? kLeafInsertEntry : kNodeInsertEntry)) return {};
  // The new entry's key code, once for the whole descent.
  const TidbitVector k = d->getCode();
  if (barrier(top->isLeaf() ? kLeafInsertNewCode : kNodeInsertCode)) return {};

  struct Step {
    const Node* node;
    int digit;
  };
  PathStack<Step> path;
  const uint8_t* const bytes = k.bufferData();
  const uint64_t limit = k.digitEnd();
  auto digitAt = [bytes, limit](uint64_t at) -> int {
    return at < limit ? (bytes[at >> 2] >> (6 - 2 * (at & 3))) & 3 : 4;
  };
  // One pass follows the key's digits down without reading any prefix, noting each node and
  // digit. A node's prefix lies over a buffer that carries the whole path to its prefix end,
  // so the deepest node reached tells in one comparison how far the key agrees with every
  // prefix above it: the nodes whose prefixes end within that stay on the path as noted, and
  // the walk below starts at the first one reaching past it, instead of going down again and
  // waiting on another buffer at every level.
  uint64_t agreed = 0;
  const Unit* u = top;
  if (top->isNode()) {
    const Unit* v = top;
    while (v->isNode()) {
      const Node& n = static_cast<const Node&>(*v);
      const int t = digitAt(n.prefixEnd());
      if (!path.push(Step{&n, t})) return {};
      // Every occupant but the one the key goes down to is counted again by the node's copy,
      // and so is its prefix's buffer record: fetching them now overlaps those misses with
      // the rest of the descent.
      // (The occupant taken is fetched too, and so is an empty slot's null, which never
      // faults: a test per slot costs more than the needless requests.)
      if (n.m_window.impl() != nullptr) __builtin_prefetch(n.m_window.impl(), 1);
      for (int slot = 0; slot < 5; ++slot) __builtin_prefetch(n.slot(slot).get(), 1);
      v = n.byDigit(t).get();
      if (v == nullptr) break;
      prefetchSlots(v);
    }
    const Node* deepest = path.back().node;
    // A leaf reached hangs at the deepest prefix end over a buffer that carries the path
    // there, its entry's key code, which the step at the leaf reads anyway: compared instead
    // of the deepest prefix's, one buffer less to wait for.
    const TidbitVector* over = &deepest->m_window;
    if (v != nullptr && v->m_window.hasBuffer()) {
      over = &v->m_window;
      prefetchCode(static_cast<const Leaf&>(*v));
    } else if (deepest->m_window.impl() != nullptr) {
      __builtin_prefetch(deepest->m_window.impl());
    }
    agreed = TidbitVector::firstDifference(*over, k, 0, deepest->prefixEnd());
    // Prefix ends grow down the path, so the walk starts just below the last node whose
    // prefix ends within the agreed digits; each step above it went down a branch (a
    // terminal holds a leaf) and the walk would take it again.
    size_t kept = path.size() - 1;
    while (kept > 0 && path[kept - 1].node->prefixEnd() > agreed) --kept;
    u = path[kept].node;
    while (path.size() > kept) path.pop();
  }
  UnitHandle result;
  while (true) {
    if (u->isLeaf()) {
      tarvo::IAllocatorBase* a = u->allocatorForCopies();
      const Leaf& leaf = static_cast<const Leaf&>(*u);
      const TidbitVector old = leaf.m_datum->getCode();
      if (barrier(kLeafInsertOldCode)) return {};
      // Below the top the walk came here on the key's digits, so both codes agree before
      // the leaf's start: one comparison from there finds where they part, or that the key
      // is the same, which is then also the same length.
      const uint64_t start = leaf.m_window.start(), stop = old.digitEnd();
      const uint64_t g = start < stop ? TidbitVector::firstDifference(old, k, start, stop) : start;
      const bool same = g == stop && k.digitEnd() == stop &&
                        (u != top || TidbitVector::firstDifference(old, k, 0, start) == start);
      if (same) {
        Leaf* copy = make<Leaf>(a, leaf);
        if (copy == nullptr) {
          barrier(kLeafInsertCopy);
          return {};
        }
        result = copy;
        copy->m_datum = d;
        break;
      }
      Node* node = make<Node>(a, old.window(start, g - start));
      if (node == nullptr) return {};
      result = node;
      Leaf* kept = make<Leaf>(a, old.window(g, 0), leaf.m_datum);
      if (kept == nullptr) return {};
      node->byDigit(old.getTidbit(g)) = kept;
      Leaf* added = makeLeafFor(a, k.window(g, 0), d);
      if (added == nullptr) return {};
      node->byDigit(digitAt(g)) = added;
      break;
    }
    const Node& n = static_cast<const Node&>(*u);
    const int t = digitAt(n.prefixEnd());
    // Where the key leaves the prefix [s, e); e when it runs through.
    const uint64_t s = n.m_window.start(), e = n.prefixEnd();
    const uint64_t m = e <= agreed ? e : TidbitVector::firstDifference(n.m_window, k, s, e);
    if (m == e) {
      if (t != 4 && n.m_branches[t]) {
        if (!path.push(Step{&n, t})) return {};
        u = n.m_branches[t].get();
        continue;
      }
      tarvo::IAllocatorBase* a = n.allocatorForCopies();
      Node* copy = make<Node>(a, n);
      if (copy == nullptr) return {};
      result = copy;
      Leaf* added = makeLeafFor(a, k.window(e, 0), d);
      if (added == nullptr) return {};
      copy->byDigit(t) = added;
      break;
    }
    // The key leaves the prefix at m: split into an upper node over [s, m) and the old
    // node's copy over [m, e).
    tarvo::IAllocatorBase* a = n.allocatorForCopies();
    Node* lower = make<Node>(a, n);
    if (lower == nullptr) return {};
    UnitHandle lowerHandle(lower);
    lower->setMask(n.m_window.window(m, e - m));
    Node* upper = make<Node>(a, n.m_window.window(s, m - s));
    if (upper == nullptr) return {};
    result = upper;
    upper->m_branches[n.m_window.getTidbit(m)] = std::move(lowerHandle);
    Leaf* added = makeLeafFor(a, k.window(m, 0), d);
    if (added == nullptr) return {};
    upper->byDigit(k.getTidbit(m)) = added;
    break;
  }
  // Path copying back to the top.
  if (!pathPaid(path.size())) return {};
  while (!path.empty()) {
    const Step step = path.back();
    path.pop();
    Node* copy = make<Node>(step.node->allocatorForCopies(), *step.node, step.digit, std::move(result));
    if (copy == nullptr) return {};
    copy->attach();
    result = UnitHandle(copy, tarvo::AdoptReference{});
  }
  return result;
}

template <typename T, typename Traits, typename... Mems>
auto MerkleSet<T, Traits, Mems...>::Insert(const T& d) const -> MerkleSet {
  FlagStack::FlagStackGuard scope;
  if (m_root) {
    UnitHandle r = insertBelow(m_root.get(), d);
    if (FlagStack::instance().m_errorPending) return MerkleSet(m_allocator);
    return MerkleSet(std::move(r));
  }
  TidbitVector k = d->getCode();
  if (FlagStack::instance().m_errorPending) return MerkleSet(m_allocator);
  Leaf* leaf = makeLeafFor(m_allocator.get(), std::move(k), d);
  if (leaf == nullptr) return MerkleSet(m_allocator);
  return MerkleSet(UnitHandle(leaf));
}

// ---- removal ---------------------------------------------------------------------------------

template <typename T, typename Traits, typename... Mems>
auto MerkleSet<T, Traits, Mems...>::Node::Remove(const TidbitVector& k) const -> UnitHandle {
  return removeBelow(this, k);
}
template <typename T, typename Traits, typename... Mems>
auto MerkleSet<T, Traits, Mems...>::Leaf::Remove(const TidbitVector& k) const -> UnitHandle {
  return removeBelow(this, k);
}

template <typename T, typename Traits, typename... Mems>
auto MerkleSet<T, Traits, Mems...>::hoist(const Unit& o, const Node& p) -> UnitHandle {
  tarvo::IAllocatorBase* a = p.allocatorForCopies();
  if (o.isLeaf()) {
    const Leaf& leaf = static_cast<const Leaf&>(o);
    return UnitHandle(make<Leaf>(a, leaf.m_window.getOriginal().window(p.m_window.start(), 0), leaf.m_datum));
  }
  Node* copy = make<Node>(a, static_cast<const Node&>(o));
  if (copy == nullptr) return {};
  UnitHandle h(copy);
  copy->setMask(o.m_window.mergeWithParent(p.m_window));
  return h;
}

template <typename T, typename Traits, typename... Mems>
auto MerkleSet<T, Traits, Mems...>::fold(const Node& n, int lost) -> UnitHandle {
  const UnitHandle* terminal = lost == 0 ? nullptr : (n.m_terminal ? &n.m_terminal : nullptr);
  int branches = 0;
  const UnitHandle* only = nullptr;
  for (int b = 0; b < 4; ++b) {
    if (b + 1 == lost || !n.m_branches[b]) continue;
    ++branches;
    only = &n.m_branches[b];
  }
  tarvo::IAllocatorBase* a = n.allocatorForCopies();
  if (terminal != nullptr && branches == 0) return hoist(**terminal, n);
  if (terminal == nullptr && branches == 1) return hoist(**only, n);
  Node* node = make<Node>(a, n.m_window);
  if (node == nullptr) return {};
  UnitHandle h(node);
  for (int b = 0; b < 4; ++b)
    if (b + 1 != lost) node->m_branches[b] = n.m_branches[b];
  if (terminal != nullptr) {
    const Leaf& t = static_cast<const Leaf&>(**terminal);
    Leaf* leaf = make<Leaf>(a, t.m_window.getOriginal().window(n.prefixEnd(), 0), t.m_datum);
    if (leaf == nullptr) return {};
    node->m_terminal = leaf;
  }
  return h;
}

template <typename T, typename Traits, typename... Mems>
auto MerkleSet<T, Traits, Mems...>::removeBelow(const Unit* top, const TidbitVector& k) -> UnitHandle {
  using namespace merkle_detail;
  if (barrier(top->isLeaf() ? kLeafRemoveEntry : kNodeRemoveEntry)) return {};
  struct Step {
    const Node* node;
    int digit;
  };
  PathStack<Step> path;
  // A failure below: each node on the way up fails at its check after the removal below it.
  auto failUp = [](size_t nodes) -> UnitHandle {
    for (size_t i = 0; i < nodes; ++i) ErrorStack::barrierHit(kNoteFile, kNodeRemoveBelow);
    return {};
  };
  const Unit* u = top;
  UnitHandle result;
  while (true) {
    if (u->isLeaf()) {
      const TidbitVector code = static_cast<const Leaf*>(u)->m_datum->getCode();
      if (barrier(kLeafRemoveCode)) return failUp(path.size());
      if (!code.hasBuffer() || !(code == k)) return UnitHandle(top);
      break;  // the leaf goes: result stays empty
    }
    const Node& n = static_cast<const Node&>(*u);
    if (!n.m_window.Matches(k)) return UnitHandle(top);
    const int d = k.getTidbit(n.prefixEnd());
    if (d == 4) {
      if (!n.m_terminal) return UnitHandle(top);
      // Only the terminal of exactly this key goes.
      const TidbitVector code = static_cast<const Leaf&>(*n.m_terminal).m_datum->getCode();
      if (barrier(kLeafRemoveCode)) return failUp(path.size() + 1);
      if (!code.hasBuffer() || !(code == k)) return UnitHandle(top);
      result = fold(n, 0);
      if (barrier(kNodeRemoveCopy)) return failUp(path.size());
      break;
    }
    if (!n.m_branches[d]) return UnitHandle(top);
    if (!path.push(Step{&n, d})) return {};
    u = n.m_branches[d].get();
  }
  if (!pathPaid(path.size())) return {};
  while (!path.empty()) {
    const Step step = path.back();
    path.pop();
    if (result) {
      Node* copy = make<Node>(step.node->allocatorForCopies(), *step.node, step.digit, std::move(result));
      if (copy == nullptr) {
        barrier(kNodeRemoveCopy);
        return failUp(path.size());
      }
      result = copy;
    } else {
      result = fold(*step.node, step.digit + 1);
    }
    if (barrier(kNodeRemoveCopy)) return failUp(path.size());
  }
  return result;
}

template <typename T, typename Traits, typename... Mems>
auto MerkleSet<T, Traits, Mems...>::Remove(const TidbitVector& k) const -> MerkleSet {
  if (!m_root) return MerkleSet();
  FlagStack::FlagStackGuard scope;
  UnitHandle r = m_root->Remove(k);
  if (FlagStack::instance().m_errorPending) return MerkleSet(m_allocator);
  if (r == m_root) return *this;
  return MerkleSet(r);
}

template <typename T, typename Traits, typename... Mems>
auto MerkleSet<T, Traits, Mems...>::Remove(const T& d) const -> MerkleSet {
  FlagStack::FlagStackGuard scope;
  const TidbitVector k = d->getCode();
  if (FlagStack::instance().m_errorPending) return MerkleSet(m_allocator);
  return Remove(k);
}

// ---- lookup and mapping ------------------------------------------------------------------------

template <typename T, typename Traits, typename... Mems>
auto MerkleSet<T, Traits, Mems...>::findBelow(const Unit* u, const TidbitVector& k, Path* path) -> const T* {
  using namespace merkle_detail;
  while (true) {
    if (u->isLeaf()) {
      if (barrier(path ? kLeafFindSpecialEntry : kLeafFindEntry)) return nullptr;
      const Leaf& leaf = static_cast<const Leaf&>(*u);
      prefetchCode(leaf);
      if constexpr (requires { leaf.m_datum->knownCode(); }) {
        // An entry that keeps its key code is compared in place: nothing copied or counted.
        if (const TidbitVector* kept = leaf.m_datum->knownCode()) {
          if (!(*kept == k)) return nullptr;
          if (path) path->push_back(UnitHandle(u));
          return &leaf.m_datum;
        }
      }
      const TidbitVector code = leaf.m_datum->getCode();
      if (barrier(path ? kLeafFindSpecialCode : kLeafFindCode)) return nullptr;
      // A hidden entry has no key code and is never found.
      if (!code.hasBuffer() || !(code == k)) return nullptr;
      if (path) path->push_back(UnitHandle(u));
      return &leaf.m_datum;
    }
    const Node& n = static_cast<const Node&>(*u);
    // A lookup is decided by the leaf's whole comparison: every entry below a node carries
    // its prefix, so a key that leaves it finds none there. Only a path must hold matching
    // units alone.
    if (path == nullptr) {
      u = descend(n, k);
      if (u == nullptr) return nullptr;
      continue;
    }
    if (!n.m_window.Matches(k)) return nullptr;
    path->push_back(UnitHandle(u));
    const UnitHandle& next = n.byDigit(k.getTidbit(n.prefixEnd()));
    if (!next) return nullptr;
    u = next.get();
    prefetchSlots(u);
  }
}

template <typename T, typename Traits, typename... Mems>
auto MerkleSet<T, Traits, Mems...>::descend(const Node& top, const TidbitVector& k) -> const Unit* {
  // Each level waits for the unit's prefix end, then the key's digit there, then the slot:
  // the digit is read straight from the key's bytes (no table, no sign extension), and a
  // position past the key's real digits is the terminal, as getTidbit's 4 is.
  const uint8_t* bytes = k.bufferData();
  const uint64_t limit = k.digitEnd();
  const Node* n = &top;
  while (true) {
    const uint64_t e = n->prefixEnd();
    const UnitHandle* next = &n->m_terminal;
    if (e < limit) [[likely]]
      next = &n->m_branches[(bytes[e >> 2] >> (6 - 2 * (e & 3))) & 3];
    const Unit* u = next->get();
    if (u == nullptr) return nullptr;
    prefetchSlots(u);
    if (u->isLeaf()) return u;
    n = static_cast<const Node*>(u);
  }
}

template <typename T, typename Traits, typename... Mems>
const T* MerkleSet<T, Traits, Mems...>::Node::Find(const TidbitVector& k) const {
  return findBelow(this, k, nullptr);
}
template <typename T, typename Traits, typename... Mems>
const T* MerkleSet<T, Traits, Mems...>::Leaf::Find(const TidbitVector& k) const {
  return findBelow(this, k, nullptr);
}
template <typename T, typename Traits, typename... Mems>
bool MerkleSet<T, Traits, Mems...>::Node::FindSpecial(const TidbitVector& k, Path& path) const {
  return findBelow(this, k, &path) != nullptr;
}
template <typename T, typename Traits, typename... Mems>
bool MerkleSet<T, Traits, Mems...>::Leaf::FindSpecial(const TidbitVector& k, Path& path) const {
  return findBelow(this, k, &path) != nullptr;
}

template <typename T, typename Traits, typename... Mems>
void MerkleSet<T, Traits, Mems...>::Node::Map(tarvo::function<void(const T&)> f) const {
  merkle_detail::PathStack<const Unit*> stack;
  stack.push(this);
  while (!stack.empty()) {
    const Unit* u = stack.back();
    stack.pop();
    if (u->isLeaf()) {
      f(static_cast<const Leaf*>(u)->m_datum);
      continue;
    }
    const Node& n = static_cast<const Node&>(*u);
    for (int b = 3; b >= 0; --b)
      if (n.m_branches[b]) stack.push(n.m_branches[b].get());
    if (n.m_terminal) stack.push(n.m_terminal.get());
  }
}

template <typename T, typename Traits, typename... Mems>
int MerkleSet<T, Traits, Mems...>::Node::Depth() const {
  struct Item {
    const Node* node;
    int level;
  };
  merkle_detail::PathStack<Item> stack;
  stack.push(Item{this, 1});
  int deepest = 1;
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop();
    if (item.level > deepest) deepest = item.level;
    for (const UnitHandle& b : item.node->m_branches)
      if (b && !b->isLeaf()) stack.push(Item{static_cast<const Node*>(b.get()), item.level + 1});
  }
  return deepest;
}

// ---- validation ----------------------------------------------------------------------------------

template <typename T, typename Traits, typename... Mems>
bool MerkleSet<T, Traits, Mems...>::Node::Validate(const TidbitVector* parent) const {
  return validateBelow(this, parent);
}
template <typename T, typename Traits, typename... Mems>
bool MerkleSet<T, Traits, Mems...>::Leaf::Validate(const TidbitVector* parent) const {
  return validateBelow(this, parent);
}

template <typename T, typename Traits, typename... Mems>
bool MerkleSet<T, Traits, Mems...>::validateBelow(const Unit* top, const TidbitVector* topParent) {
  using namespace merkle_detail;
  FlagStack::FlagStackGuard scope;
  if (barrier(top->isLeaf() ? kLeafValidateEntry : kNodeValidateEntry)) return false;

  // A unit to check, the prefix of the node holding it and the digit it hangs under (0..3
  // a branch, 4 the terminal, -1 the root).
  struct Item {
    const Unit* unit;
    const TidbitVector* parent;
    int digit;
    size_t depth;  // nodes above it
  };
  PathStack<Item> stack;
  // Nodes on the path to the unit being checked, for the notes of a failure below them.
  PathStack<int> slotsAbove;

  // Position checks shared by nodes and leaves; the leaf conditions are named "leaf n".
  auto checkPlace = [](const Unit& u, const TidbitVector* parent, int digit, bool leaf) -> bool {
    const uint64_t s = u.m_window.start();
    if (parent == nullptr) {
      if (s != 0) {
        validationFailed(leaf ? "leaf 1" : "1");
        return false;
      }
      return true;
    }
    if (s != parent->end()) {
      validationFailed(leaf ? "leaf 2" : "2");
      return false;
    }
    // The parent's buffer carries the whole path to its prefix end (checked above it), so the
    // unit's key must agree with it from digit 0, not only over the parent's own window:
    // lookups follow the digits at every prefix end on the way down.
    const TidbitVector whole = u.m_window.getOriginal();
    const uint64_t e = parent->end();
    if (parent->impl() != whole.impl() && TidbitVector::firstDifference(*parent, whole, 0, e) != e) {
      validationFailed(leaf ? "leaf 3" : "3");
      return false;
    }
    // The digit that chose the branch: a leaf's key, a node's own prefix (so never empty).
    if (digit >= 0 && digit < 4 && (leaf ? whole : u.m_window).getTidbit(s) != digit) {
      validationFailed("7");
      return false;
    }
    return true;
  };
  // A leaf's own conditions; hidden entries stop after the place checks.
  auto checkLeaf = [&](const Leaf& leaf, const TidbitVector* parent, int digit) -> bool {
    const bool hidden = leaf.m_datum && isHidden(*leaf.m_datum);
    if (!checkPlace(leaf, parent, hidden ? -1 : digit, true)) return false;
    if (hidden) return true;
    const TidbitVector code = leaf.m_datum ? leaf.m_datum->getCode() : TidbitVector();
    if (barrier(kLeafValidateCode)) return false;
    if (!code.hasBuffer()) {
      validationFailed("leaf 4");
      return false;
    }
    if (!(leaf.m_window.getOriginal() == code)) {
      validationFailed("leaf 5");
      return false;
    }
    return true;
  };
  auto fail = [&](size_t depth) {
    // One note per node above the failure, innermost first.
    for (size_t i = depth; i-- > 0;)
      ErrorStack::barrierHit(kNoteFile, slotsAbove[i] == 4 ? kNodeValidateTerminal : kNodeValidateBranch);
    return false;
  };

  // Nodes found sound below them, marked once the whole trie is: a failure leaves none marked.
  std::vector<const Node*> sound;
  run_budget::HeldLists held;
  stack.push(Item{top, topParent, -1, 0});
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop();
    ++t_unitsValidated;
    while (slotsAbove.size() > item.depth) slotsAbove.pop();
    if (item.depth > 0) slotsAbove.back() = item.digit;
    if (item.unit->isLeaf()) {
      if (!checkLeaf(static_cast<const Leaf&>(*item.unit), item.parent, item.digit)) return fail(item.depth);
      continue;
    }
    const Node& n = static_cast<const Node&>(*item.unit);
    if (!checkPlace(n, item.parent, item.digit, false)) return fail(item.depth);
    // Below its place, a node's checks depend on it alone.
    if (n.checkedBelow()) continue;
    if (n.occupants() < 2) {
      validationFailed("8");
      return fail(item.depth);
    }
    if (n.m_terminal) {
      const Leaf* t = n.m_terminal->isLeaf() ? static_cast<const Leaf*>(n.m_terminal.get()) : nullptr;
      if (t == nullptr) {
        // A node in the terminal slot: its key cannot end at the prefix end.
        validationFailed("6");
        return fail(item.depth);
      }
      if (!checkLeaf(*t, &n.m_window, 4)) {
        barrier(kNodeValidateTerminal);
        return fail(item.depth);
      }
      if (!(t->m_datum && isHidden(*t->m_datum))) {
        const TidbitVector code = t->m_datum ? t->m_datum->getCode() : TidbitVector();
        if (barrier(kNodeValidateTerminalCode)) return fail(item.depth);
        if (!code.hasBuffer()) {
          validationFailed("5");
          return fail(item.depth);
        }
        if (code.length() != n.prefixEnd()) {
          validationFailed("6");
          return fail(item.depth);
        }
      }
    }
    // A refused hold fails with the memory error alone.
    if (!slotsAbove.push(-1)) return false;
    for (int b = 3; b >= 0; --b)
      if (n.m_branches[b] && !stack.push(Item{n.m_branches[b].get(), &n.m_window, b, item.depth + 1})) return false;
    if (!held.reserveFor(sound, 1)) return false;
    sound.push_back(&n);
  }
  for (const Node* n : sound) n->noteCheckedBelow();
  return true;
}

// ---- traces ----------------------------------------------------------------------------------------

template <typename T, typename Traits, typename... Mems>
void MerkleSet<T, Traits, Mems...>::Node::Trace(TextStream& out, int column, Text indent) const {
  traceBelow(this, out, column, indent);
}
template <typename T, typename Traits, typename... Mems>
void MerkleSet<T, Traits, Mems...>::Leaf::Trace(TextStream& out, int column, Text indent) const {
  traceBelow(this, out, column, indent);
}

template <typename T, typename Traits, typename... Mems>
void MerkleSet<T, Traits, Mems...>::traceBelow(const Unit* top, TextStream& out, int column, const Text& topIndent) {
  using merkle_detail::textOf;
  auto fill = [column](std::string& line, char c) {
    const int n = column - static_cast<int>(line.size());
    if (n > 0) line.append(static_cast<size_t>(n), c);
  };
  auto write = [&out](const std::string& line) {
    out.write_padded(line.data(), tarvo::int_e<unsigned int>(static_cast<unsigned int>(line.size())));
    out.put('\n');
  };
  auto keyLines = [&](const std::string& indent, const Leaf& leaf) {
    std::string line = indent;
    fill(line, ' ');
    const TidbitVector code = leaf.m_datum ? leaf.m_datum->getCode() : TidbitVector();
    write(line + "[" + textOf(code.Visualize()) + "]");
    line = indent;
    fill(line, '_');
    write(line + "{" + (leaf.m_datum ? merkle_detail::entryText(*leaf.m_datum) : std::string()) + "}");
  };
  // Work items: a unit to trace under an indent, or a finished line.
  struct Item {
    const Unit* unit;
    std::string text;  // the indent for a unit; the line itself otherwise
  };
  std::vector<Item> stack;
  stack.push_back(Item{top, textOf(topIndent)});
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    if (item.unit == nullptr) {
      write(item.text);
      continue;
    }
    const std::string& indent = item.text;
    const TidbitVector& w = item.unit->m_window;
    if (item.unit->isLeaf()) {
      std::string line = indent;
      fill(line, ' ');
      write(line + "[" + std::string(w.start() + w.length(), 'p') + "]");
      keyLines(indent, static_cast<const Leaf&>(*item.unit));
      continue;
    }
    const Node& n = static_cast<const Node&>(*item.unit);
    w.Trace(out, column, Text(indent, tarvo::allocator()));
    const std::string deeper = indent.empty() ? "|" : indent + "  |";
    write(deeper);
    std::string line = deeper;
    fill(line, ' ');
    write(line + "[" + std::string(w.start() + w.length(), 'p') + "]X");
    if (n.m_terminal) {
      keyLines(deeper, static_cast<const Leaf&>(*n.m_terminal));
    } else {
      line = deeper;
      fill(line, '_');
      write(line + "(NONE)");
    }
    write(deeper);
    // Branches in order, each followed by a separator line; pushed in reverse.
    std::string none = deeper;
    fill(none, '_');
    none += "(NONE)";
    for (int b = 3; b >= 0; --b) {
      stack.push_back(Item{nullptr, b == 3 ? indent : deeper});
      if (n.m_branches[b])
        stack.push_back(Item{n.m_branches[b].get(), deeper});
      else
        stack.push_back(Item{nullptr, none});
    }
  }
}

template <typename T, typename Traits, typename... Mems>
void MerkleSet<T, Traits, Mems...>::Trace(TextStream& out) const {
  if (!m_root) {
    out << "<<EMPTY SET>>";
    out.put('\n');
    return;
  }
  const int depth = m_root->Depth();
  out << "DEPTH:" << depth;
  out.put('\n');
  m_root->Trace(out, 3 * depth, Text());
}

#include "general/merkle_set_iterator.h"
