#pragma once
// tarvo::RBTree: the balanced ordered tree under tarvo::map and tarvo::set.
//
// One heap node per element, from the tree's own allocator; elements never move between
// nodes, so a node or iterator stays valid until its own element is removed. An empty child
// is the sentinel Node<T>::TNULL, shared by every tree of the element type: it holds links
// and a colour but no element, is constant-initialised (usable by trees built in static
// initialisers of any unit) and is never written, so trees of one type never disturb each
// other through it.
//
// Nothing throws. Only node allocation can fail; it is reported by the allocator and traced
// here with "Error barrier was hit" notes, and the operation answers its failure value.

#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_failure_value.h"
#include "general/error_stack.h"

namespace tarvo {

namespace __rb_tree {
// Where the notes of the tree say they were hit; the lines are fixed, not those of this file.
inline constexpr const char* kNoteFile = "general/containers/red_black_tree_impl";
enum NoteLine : int {
  kLineCopyEntry = 26,
  kLineCopyFailed = 28,
  kLineInsertNode = 172,
  kLineCopyNode = 523,
  kLineCopyLeft = 526,
  kLineCopyRight = 528,
};
}  // namespace __rb_tree

// Strict weak order of T by its own operator<; pointers by address.
template <typename T>
struct less {
  bool operator()(const T& a, const T& b) const { return a < b; }
};
template <typename T>
struct less<T*> {
  bool operator()(T* a, T* b) const { return std::less<T*>()(a, b); }
};

namespace __rb_tree {

enum NODE_COLOR : uint32_t { BLACK = 0, RED = 1 };

// The links of a node; the sentinel is a bare NodeLinks. A root's parent is null, never the
// sentinel; a missing child is the sentinel, never null.
struct NodeLinks {
  NodeLinks* parent;
  NodeLinks* left;
  NodeLinks* right;
  NODE_COLOR colour;
};

template <typename T>
struct Node : NodeLinks {
  T value;

  Node(const T& element, NodeLinks* up, NodeLinks* l, NodeLinks* r, NODE_COLOR c)
      : NodeLinks{up, l, r, c}, value(element) {}

  // One per element type, black with null links, never written.
  static constinit inline NodeLinks TNULL{nullptr, nullptr, nullptr, BLACK};
};

// Rebalancing, shared by every element type (red_black_tree_impl.cpp).
// Restores the colours after node k, red, was linked under a parent.
void rebalanceAfterInsert(NodeLinks* k, NodeLinks*& root, NodeLinks* sentinel);
// Unlinks z from the tree rooted at root and restores the colours; z's own links are left
// as they were. The parent of the node that moved up is carried in a local, so the shared
// sentinel is never used as scratch space.
void unlinkAndRebalance(NodeLinks* z, NodeLinks*& root, NodeLinks* sentinel);

// The in-order successor of n, or null after the largest element.
inline NodeLinks* successor(NodeLinks* n, const NodeLinks* sentinel) {
  if (n->right != sentinel) {
    n = n->right;
    while (n->left != sentinel && n->left != nullptr) n = n->left;
    return n;
  }
  NodeLinks* p = n->parent;
  while (p != nullptr && n == p->right) {
    n = p;
    p = p->parent;
  }
  return p;
}

// The error reports of the iterators.
[[gnu::cold, gnu::noinline]] void reportDifferentContainers();
[[gnu::cold, gnu::noinline]] void reportNullIterator();
[[gnu::cold, gnu::noinline]] void reportIncrementEnd();

// A checked position in a tree: the tree and a node, or no node for end. It owns nothing;
// it stays valid while its tree lives and its element is not removed, and nothing detects
// a stale one. Misuse raises an evaluation error and yields the operator's failure value.
template <typename Tree, bool descending, bool readOnly>
class RBTreeIterator {
  static_assert(!descending, "tree iterators walk in ascending order");
  using value_type = typename Tree::value_type;
  using element_type = std::conditional_t<readOnly, const value_type, value_type>;

 public:
  RBTreeIterator(const Tree* tree, NodeLinks* node) noexcept : m_tree(tree), m_node(node) {}

  // Same position. Iterators of different trees are not comparable: evaluation error
  // "Cannot compare iterators of different containers", false.
  bool operator==(const RBTreeIterator& other) const {
    if (m_tree != other.m_tree) [[unlikely]] {
      reportDifferentContainers();
      return false;
    }
    return m_node == other.m_node;
  }

  // The element. At end: evaluation error "Iterator is nullptr", null.
  element_type* operator->() const {
    if (m_node == nullptr) [[unlikely]] {
      reportNullIterator();
      return nullptr;
    }
    return &static_cast<Node<value_type>*>(m_node)->value;
  }

  // The element. At end: evaluation error "Iterator is nullptr", and a shared failure
  // element, value-initialised afresh on every failure.
  element_type& operator*() const {
    if (m_node == nullptr) [[unlikely]] return failDereference();
    return static_cast<Node<value_type>*>(m_node)->value;
  }

  // Steps to the next larger element or to end. At end: evaluation error "Cannot increment
  // end iterator"; the iterator stays at end and the result is an iterator of no tree.
  RBTreeIterator operator++() {
    if (m_node == nullptr) [[unlikely]] {
      reportIncrementEnd();
      return RBTreeIterator(nullptr, nullptr);
    }
    m_node = successor(m_node, Tree::sentinel());
    return *this;
  }

  // Not a node of the tree at all when at end (null).
  const NodeLinks* node() const { return m_node; }

 private:
  [[gnu::cold, gnu::noinline]] static element_type& failDereference() {
    static value_type failure{};
    value_type& renewed = __container::renewFailure(failure);
    reportNullIterator();
    return renewed;
  }

  const Tree* m_tree;
  NodeLinks* m_node;
};

}  // namespace __rb_tree

// The ordered tree of unique elements (multi false) or of elements that may repeat (multi
// true: an equivalent element goes after those present). Compare is a stateless strict weak
// order; elements never move between nodes.
template <typename T, bool multi, typename Compare>
class RBTree {
  using NodeLinks = __rb_tree::NodeLinks;

 public:
  using value_type = T;
  using node_type = __rb_tree::Node<T>;
  using iterator = __rb_tree::RBTreeIterator<RBTree, false, false>;
  using const_iterator = __rb_tree::RBTreeIterator<RBTree, false, true>;

  // An empty tree on alloc (by default the current allocator). Allocates nothing.
  explicit RBTree(const allocator& alloc = allocator()) noexcept : m_alloc(alloc), m_count(0), m_root(sentinel()) {}

  // A node-for-node copy of other (same shape and colours) on alloc. When an error is
  // pending on entry, or a node cannot be made, the copy is an empty tree, whatever it built
  // is released, and the error stays pending.
  RBTree(const RBTree& other, const allocator& alloc = allocator()) : m_alloc(alloc), m_count(0), m_root(sentinel()) {
    if (FlagStack::instance().m_errorPending) [[unlikely]] {
      ErrorStack::barrierHit(__rb_tree::kNoteFile, __rb_tree::kLineCopyEntry);
      return;
    }
    NodeLinks* root = copy(other.m_root, nullptr);
    if (root == nullptr) [[unlikely]] {
      ErrorStack::barrierHit(__rb_tree::kNoteFile, __rb_tree::kLineCopyFailed);
      return;
    }
    m_root = root;
    m_count = other.m_count;
  }

  // Takes over other's nodes and shares its allocator; other is left empty (count 0).
  RBTree(RBTree&& other) noexcept : m_alloc(other.m_alloc), m_count(other.m_count), m_root(other.m_root) {
    other.m_root = sentinel();
    other.m_count = 0;
  }

  RBTree& operator=(const RBTree&) = delete;
  RBTree& operator=(RBTree&&) = delete;

  // Frees every node through the tree's allocator, each element destroyed first.
  ~RBTree() {
    if (m_root != nullptr && m_root != sentinel()) _destroy(m_root);
  }

  static NodeLinks* sentinel() { return &node_type::TNULL; }

  unsigned int size() const { return m_count; }
  bool empty() const { return m_count == 0; }
  const allocator& getAllocator() const { return m_alloc; }
  // The root, the sentinel when empty. For inspection of the shape.
  const NodeLinks* root() const { return m_root; }

  // Inserts a copy of value. True when a node was linked (node is set to it); false when
  // an equivalent element is present (node is set to the stored one, which stays) or when
  // the node could not be made (error pending, node untouched). The node is allocated
  // before the search, so a rejected attempt allocates and frees one node.
  bool insert(const T& value, node_type*& node) {
    FlagStack::FlagStackGuard scope;
    NodeLinks* const s = sentinel();
    node_type* fresh = m_alloc->allocate_and_construct<node_type>(1, value, nullptr, s, s, __rb_tree::RED);
    if (FlagStack::instance().top() && ErrorStack::plainCheckFails(__rb_tree::kNoteFile, __rb_tree::kLineInsertNode))
        [[unlikely]]
      return false;
    if (fresh == nullptr) [[unlikely]]
      return false;
    if (m_root == s) {
      fresh->colour = __rb_tree::BLACK;
      m_root = fresh;
      ++m_count;
      node = fresh;
      return true;
    }
    // One comparison per level; the last node the new element went right at is the only
    // one that can be equivalent to it.
    Compare before;
    NodeLinks* x = m_root;
    NodeLinks* notAfter = nullptr;
    bool left;
    for (;;) {
      left = before(fresh->value, static_cast<node_type*>(x)->value);
      if (!left) notAfter = x;
      NodeLinks* next = left ? x->left : x->right;
      if (next == s) break;
      x = next;
    }
    if (!multi && notAfter != nullptr && !before(static_cast<node_type*>(notAfter)->value, fresh->value)) {
      node = static_cast<node_type*>(notAfter);
      release(fresh);
      return false;
    }
    fresh->parent = x;
    (left ? x->left : x->right) = fresh;
    ++m_count;
    node = fresh;
    if (x->parent != nullptr) fixInsert(fresh);
    return true;
  }

  // As above, without the node.
  bool insert(const T& value) {
    node_type* node;
    return insert(value, node);
  }

  // Removes the element equivalent to key (an element, or anything Compare accepts against
  // one), if any. Never fails; other elements keep their nodes.
  template <typename Key>
  void erase(const Key& key) {
    deleteNode_impl(key);
  }

  // The node holding an element equivalent to key (an element, or anything Compare accepts
  // against one), or null. Never fails, allocates nothing.
  template <typename Key>
  node_type* findNode(const Key& key) const {
    // The first element not before key, then one test that it is not after it either.
    Compare before;
    NodeLinks* const s = sentinel();
    NodeLinks* x = m_root;
    NodeLinks* candidate = nullptr;
    while (x != s) {
      if (!before(static_cast<const node_type*>(x)->value, key)) {
        candidate = x;
        x = x->left;
      } else {
        x = x->right;
      }
    }
    if (candidate == nullptr || before(key, static_cast<const node_type*>(candidate)->value)) return nullptr;
    return static_cast<node_type*>(candidate);
  }

  template <typename Key>
  iterator find(const Key& key) {
    return iterator(this, findNode(key));
  }
  template <typename Key>
  const_iterator find(const Key& key) const {
    return const_iterator(this, findNode(key));
  }

  iterator begin() { return iterator(this, leftmost()); }
  iterator end() { return iterator(this, nullptr); }
  const_iterator begin() const { return const_iterator(this, leftmost()); }
  const_iterator end() const { return const_iterator(this, nullptr); }

 private:
  NodeLinks* leftmost() const {
    NodeLinks* const s = sentinel();
    NodeLinks* x = m_root;
    if (x == s) return nullptr;
    while (x->left != s && x->left != nullptr) x = x->left;
    return x;
  }

  void fixInsert(node_type* node) { __rb_tree::rebalanceAfterInsert(node, m_root, sentinel()); }

  // Removes the element equivalent to key.
  template <typename Key>
  void deleteNode_impl(const Key& key) {
    node_type* z = findNode(key);
    if (z == nullptr) return;
    __rb_tree::unlinkAndRebalance(z, m_root, sentinel());
    --m_count;
    // The tree is whole again before the element's destructor runs.
    release(z);
  }

  void release(node_type* node) {
    node->~node_type();
    m_alloc->deallocate_super(node);
  }

  // Post-order, left before right; the recursion is as deep as the tree is high.
  void _destroy(NodeLinks* node) {
    NodeLinks* const s = sentinel();
    if (node->left != s && node->left != nullptr) _destroy(node->left);
    if (node->right != s && node->right != nullptr) _destroy(node->right);
    release(static_cast<node_type*>(node));
  }

  // A copy of the subtree at source with parent above it, or null with the error pending;
  // on failure everything this call built is released again.
  NodeLinks* copy(NodeLinks* source, NodeLinks* parent) {
    FlagStack::FlagStackGuard scope;
    NodeLinks* const s = sentinel();
    if (source == s || source == nullptr) return source;
    const node_type* from = static_cast<const node_type*>(source);
    node_type* made = m_alloc->allocate_and_construct<node_type>(1, from->value, parent, s, s, from->colour);
    if (FlagStack::instance().top() && ErrorStack::plainCheckFails(__rb_tree::kNoteFile, __rb_tree::kLineCopyNode))
        [[unlikely]]
      return nullptr;
    if (made == nullptr) [[unlikely]]
      return nullptr;
    NodeLinks* left = copy(source->left, made);
    if (left == nullptr && source->left != nullptr) [[unlikely]] {
      _destroy(made);
      if (FlagStack::instance().top()) ErrorStack::plainCheckFails(__rb_tree::kNoteFile, __rb_tree::kLineCopyLeft);
      return nullptr;
    }
    made->left = left;
    NodeLinks* right = copy(source->right, made);
    if (right == nullptr && source->right != nullptr) [[unlikely]] {
      _destroy(made);
      if (FlagStack::instance().top()) ErrorStack::plainCheckFails(__rb_tree::kNoteFile, __rb_tree::kLineCopyRight);
      return nullptr;
    }
    made->right = right;
    return made;
  }

  allocator m_alloc;
  unsigned int m_count;
  NodeLinks* m_root;
};

}  // namespace tarvo
