#pragma once
// MerkleSetBuilder: a set made from entries given one at a time, as a stream reader gets
// them. Writers give a set's entries in ascending key order, so while each key is above the
// one before, the builder hangs it on the right edge of the trie built so far: only the
// units on that edge change, in place, because nobody else can see them yet, and each key
// is compared with its predecessor alone instead of being walked down from the root. A key
// at or below its predecessor (records out of order, a repeated key) ends that: it and
// every later entry go through Insert. Either way the set is unit for unit the one the same
// insertions in the same order make (a trie's shape follows its keys; the windows lie over
// the buffers insertion would give them), so its hash and its iteration are those of
// insertion.
//
// Failures (an entry's key code, an allocation) leave their error pending; the builder is
// then to be dropped, which releases what it made.

#include <cstdint>

#include "general/containers/tarvo_allocator.h"
#include "general/error_stack.h"
#include "general/merkle_set.h"
#include "general/tidbit_vector.h"

template <typename Set>
class MerkleSetBuilder {
 public:
  using Datum = typename Set::Datum;
  using Unit = typename Set::Unit;
  using Node = typename Set::Node;
  using Leaf = typename Set::Leaf;
  using UnitHandle = typename Set::UnitHandle;

  // Adds to start: an empty start is built on its right edge, any other through Insert.
  explicit MerkleSetBuilder(const Set& start) : m_set(start), m_allocator(start.getAllocator()) {
    m_inOrder = start.empty();
  }
  MerkleSetBuilder(const MerkleSetBuilder&) = delete;
  MerkleSetBuilder& operator=(const MerkleSetBuilder&) = delete;

  // Adds d (an entry of d's key code replaced). False with an error pending on failure.
  bool add(const Datum& d) {
    FlagStack::FlagStackGuard scope;
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return false;
    if (!m_inOrder) return insert(d);
    TidbitVector k = d->getCode();
    if (FlagStack::instance().m_errorPending) [[unlikely]] {
      // The note insertion leaves for a key code that fails.
      if (m_root) {
        using namespace merkle_detail;
        barrier(m_root->isLeaf() ? kLeafInsertNewCode : kNodeInsertCode);
      }
      return false;
    }
    if (!m_root) return first(d, std::move(k));
    // The first digit where k leaves its predecessor; it must go above it there (a key that
    // ends there goes below every key that runs on).
    const uint64_t m = TidbitVector::firstDifference(m_last, k, 0, UINT64_MAX);
    const uint8_t was = m_last.getTidbit(m), now = k.getTidbit(m);
    if (m == UINT64_MAX || now == TidbitVector::kEnd || (was != TidbitVector::kEnd && was > now)) {
      m_inOrder = false;
      m_set = fromRoot(m_root);
      m_root = UnitHandle();
      return insert(d);
    }
    return onRightEdge(d, std::move(k), m);
  }

  // The set built; the builder is spent afterwards.
  Set take() {
    if (m_inOrder) return m_root ? fromRoot(m_root) : m_set;
    return m_set;
  }

 private:
  // One node of the right edge, root first: all keys below it share the digits [0, end).
  struct Edge {
    Node* node;
    uint64_t end;
  };

  static Set fromRoot(const UnitHandle& root) {
    if constexpr (requires { typename Set::Base; })
      return Set(typename Set::Base(root));
    else
      return Set(root);
  }

  bool insert(const Datum& d) {
    m_set = m_set.Insert(d);
    return !FlagStack::instance().m_errorPending;
  }

  bool first(const Datum& d, TidbitVector k) {
    Leaf* leaf = Set::makeLeafFor(m_allocator.get(), TidbitVector(k), d);
    if (leaf == nullptr) return false;
    m_root = UnitHandle(leaf);
    m_leaf = leaf;
    m_last = std::move(k);
    return true;
  }

  // k leaves the last key at digit m, above it.
  bool onRightEdge(const Datum& d, TidbitVector k, uint64_t m) {
    // The deepest edge node whose prefix k still carries whole.
    while (m_edge.size() > 0 && m_edge.back().end > m) m_edge.pop();
    UnitHandle& slot = m_edge.size() == 0 ? m_root : m_edge.back().node->byDigit(m_last.getTidbit(m_edge.back().end));
    Node* parent = nullptr;
    if (m_edge.size() > 0 && m_edge.back().end == m) {
      parent = m_edge.back().node;
    } else if (slot.get() == static_cast<const Unit*>(m_leaf)) {
      // The last key's leaf splits: a node over the run both keys share, the last key's
      // buffer, and the leaf re-hung under it. The run ends at m, known already.
      const uint64_t start = m_leaf->m_window.start();
      Node* node = Set::template make<Node>(m_allocator.get(), m_last.window(start, m - start));
      if (node == nullptr) return false;
      UnitHandle held(node);
      m_leaf->m_window = m_last.window(m, 0);
      node->byDigit(m_last.getTidbit(m)) = std::move(slot);
      slot = std::move(held);
      parent = node;
    } else {
      // A node whose prefix k leaves at m splits into an upper node over the run before m
      // and the node itself over the rest, both windows over its buffer.
      Node* lower = const_cast<Node*>(static_cast<const Node*>(slot.get()));
      const TidbitVector& window = lower->m_window;
      const uint64_t start = window.start(), end = lower->prefixEnd();
      Node* upper = Set::template make<Node>(m_allocator.get(), window.window(start, m - start));
      if (upper == nullptr) return false;
      UnitHandle held(upper);
      const int digit = window.getTidbit(m);
      lower->setMask(window.window(m, end - m));
      upper->m_branches[digit] = std::move(slot);
      slot = std::move(held);
      parent = upper;
    }
    if (m_edge.size() == 0 || m_edge.back().node != parent) m_edge.push(Edge{parent, m});
    Leaf* leaf = Set::makeLeafFor(m_allocator.get(), k.window(m, 0), d);
    if (leaf == nullptr) return false;
    parent->byDigit(k.getTidbit(m)) = UnitHandle(leaf);
    m_leaf = leaf;
    m_last = std::move(k);
    return true;
  }

  Set m_set;                   // after the first key out of order: the set so far
  tarvo::allocator m_allocator;
  bool m_inOrder = true;
  UnitHandle m_root;           // while in order: the trie so far
  Leaf* m_leaf = nullptr;      // the last key's leaf
  TidbitVector m_last;         // the last key's code
  merkle_detail::PathStack<Edge> m_edge;
};
