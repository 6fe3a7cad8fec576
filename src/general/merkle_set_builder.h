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

#include <bit>
#include <cstdint>
#include <cstring>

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
  bool add(const Datum& d) { return addOne(d, [] {}); }
  // The same, d's reference given to its leaf; d may be left empty.
  bool add(Datum&& d) { return addOne(std::move(d), [] {}); }
  // The same, calling beforeInsert() first where d ends the order: from there on the set may
  // let go of an entry it holds (the one d replaces), which it never does in order.
  template <typename F>
  bool add(Datum&& d, F&& beforeInsert) {
    return addOne(std::move(d), beforeInsert);
  }
  // Whether every entry added so far hangs on the right edge; none has been let go.
  bool inOrder() const { return m_inOrder; }

  // The set built; the builder is spent afterwards.
  Set take() {
    if (m_inOrder) return m_root ? fromRoot(m_root) : m_set;
    return m_set;
  }

 private:
  template <typename D, typename F>
  bool addOne(D&& d, F&& beforeInsert) {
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
    if (!m_root) return first(std::forward<D>(d), std::move(k));
    // Where k leaves its predecessor; it must go above it there (a key that ends there goes
    // below every key that runs on).
    const Split s = split(m_last, k);
    if (s.at == UINT64_MAX || s.now == TidbitVector::kEnd || (s.was != TidbitVector::kEnd && s.was > s.now)) {
      beforeInsert();
      m_inOrder = false;
      m_set = fromRoot(m_root);
      m_root = UnitHandle();
      return insert(d);
    }
    return onRightEdge(std::forward<D>(d), std::move(k), s);
  }

  // One node of the right edge, root first: all keys below it share the digits [0, end),
  // and the last key went down its branch `digit` (a key in order never ends at a node).
  struct Edge {
    Node* node;
    uint64_t end;
    int digit;
  };

  // Where a key code leaves the last one: the first position where their digits differ, and
  // each one's digit there (kEnd past its end); at UINT64_MAX when they are equal.
  struct Split {
    uint64_t at;
    uint8_t was, now;
  };

  // Key codes are their whole buffers: the first differing byte is found a word at a time
  // and both digits are read from it, without a window's checks per digit. A code that is a
  // window of its buffer, or has none, goes the general way.
  [[gnu::always_inline]] static Split split(const TidbitVector& a, const TidbitVector& b) {
    const TidbitVector_IMPL* ra = a.impl();
    const TidbitVector_IMPL* rb = b.impl();
    if (ra == nullptr || rb == nullptr || a.start() != 0 || b.start() != 0 || a.length() != 4 * ra->m_length ||
        b.length() != 4 * rb->m_length) [[unlikely]]
      return splitWindows(a, b);
    const uint8_t* x = ra->m_data;
    const uint8_t* y = rb->m_data;
    const uint64_t an = ra->m_length, bn = rb->m_length, n = an < bn ? an : bn;
    if (n >= 8) {
      // Whole words, the last one overlapping the one before it.
      for (uint64_t at = 0;; at += 8) {
        if (at + 8 > n) at = n - 8;
        uint64_t u, v;
        std::memcpy(&u, x + at, 8);
        std::memcpy(&v, y + at, 8);
        // Little-endian: the lowest differing byte is the first.
        if (u != v) return inByte(x, y, at + (std::countr_zero(u ^ v) >> 3));
        if (at + 8 == n) break;
      }
    } else {
      for (uint64_t at = 0; at < n; ++at)
        if (x[at] != y[at]) return inByte(x, y, at);
    }
    if (an == bn) return Split{UINT64_MAX, TidbitVector::kEnd, TidbitVector::kEnd};
    // One runs on where the other ends.
    const uint64_t m = 4 * n;
    return Split{m, an > n ? digitOf(x[n], 0) : TidbitVector::kEnd, bn > n ? digitOf(y[n], 0) : TidbitVector::kEnd};
  }
  [[gnu::noinline]] static Split splitWindows(const TidbitVector& a, const TidbitVector& b) {
    const uint64_t m = TidbitVector::firstDifference(a, b, 0, UINT64_MAX);
    return Split{m, a.getTidbit(m), b.getTidbit(m)};
  }
  static Split inByte(const uint8_t* x, const uint8_t* y, uint64_t at) {
    const int i = std::countl_zero(static_cast<uint8_t>(x[at] ^ y[at])) >> 1;
    return Split{4 * at + i, digitOf(x[at], i), digitOf(y[at], i)};
  }
  static uint8_t digitOf(uint8_t byte, int i) { return (byte >> (6 - 2 * i)) & 3; }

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

  template <typename D>
  bool first(D&& d, TidbitVector k) {
    Leaf* leaf = Set::makeLeafFor(m_allocator.get(), TidbitVector(k), std::forward<D>(d));
    if (leaf == nullptr) return false;
    m_root = UnitHandle(leaf);
    m_leaf = leaf;
    m_last = std::move(k);
    return true;
  }

  // k leaves the last key at s.at, above it.
  template <typename D>
  bool onRightEdge(D&& d, TidbitVector k, const Split& s) {
    const uint64_t m = s.at;
    // The deepest edge node whose prefix k still carries whole.
    while (m_edge.size() > 0 && m_edge.back().end > m) m_edge.pop();
    Node* parent = nullptr;
    if (m_edge.size() > 0 && m_edge.back().end == m) {
      parent = m_edge.back().node;
      m_edge.back().digit = s.now;
    } else {
      UnitHandle& slot = m_edge.size() == 0 ? m_root : m_edge.back().node->m_branches[m_edge.back().digit];
      if (slot.get() == static_cast<const Unit*>(m_leaf)) {
        // The last key's leaf splits: a node over the run both keys share, the last key's
        // buffer, and the leaf re-hung under it. The run ends at m, known already.
        const uint64_t start = m_leaf->m_window.start();
        Node* node = Set::template make<Node>(m_allocator.get(), m_last.window(start, m - start));
        if (node == nullptr) return false;
        UnitHandle held(node);
        m_leaf->m_window = m_last.window(m, 0);
        node->byDigit(s.was) = std::move(slot);
        slot = std::move(held);
        parent = node;
      } else {
        // A node whose prefix k leaves at m splits into an upper node over the run before m
        // and the node itself over the rest, both windows over its buffer. The last key lies
        // below it, so its digit at m is the prefix's.
        Node* lower = const_cast<Node*>(static_cast<const Node*>(slot.get()));
        const TidbitVector& window = lower->m_window;
        const uint64_t start = window.start(), end = lower->prefixEnd();
        Node* upper = Set::template make<Node>(m_allocator.get(), window.window(start, m - start));
        if (upper == nullptr) return false;
        UnitHandle held(upper);
        lower->setMask(window.window(m, end - m));
        upper->m_branches[s.was] = std::move(slot);
        slot = std::move(held);
        parent = upper;
      }
      Edge* edge = m_edge.pushNew();
      if (edge == nullptr) return false;
      edge->node = parent;
      edge->end = m;
      edge->digit = s.now;
    }
    Leaf* leaf = Set::makeLeafFor(m_allocator.get(), k.window(m, 0), std::forward<D>(d));
    if (leaf == nullptr) return false;
    parent->m_branches[s.now] = UnitHandle(leaf);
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
