#pragma once
// tarvo::map (unique keys) and tarvo::set: thin shells over tarvo::RBTree.
//
// A map stores one key_value entry per key, ordered by the key alone with tarvo::less<K>:
// numbers numerically, pointers and handles by address (a null handle first), text strings
// byte by byte as signed 8-bit values with a prefix first, pairs lexicographically. Key
// orders are part of stored formats: iteration order decides what is written and hashed.
//
// Nothing throws. Only node allocation can fail; the allocator reports it, the map notes
// it and answers its failure value with the error pending. Searches never fail.

#include "general/containers/red_black_tree_impl.h"
#include "general/containers/tarvo_pair.h"

namespace tarvo {

// A map entry. Destroyed value first, then key.
template <typename K, typename V>
struct key_value {
  K key;
  V value;

  key_value() : key(), value() {}
  key_value(const K& k, const V& v) : key(k), value(v) {}
};

namespace __map {

// Where the notes of the map say they were hit; the lines are fixed, not those of this file.
inline constexpr const char* kNoteFile = "general/containers/tarvo_map_impl";
inline constexpr int kLineAt = 94;
inline constexpr int kLineInsert = 123;

// Orders entries by key; mapped values never take part. Also compares a bare key with an
// entry, so a search needs no probe entry.
template <typename K, typename V>
struct comparator {
  bool operator()(const key_value<K, V>& a, const key_value<K, V>& b) const { return less<K>()(a.key, b.key); }
  bool operator()(const K& a, const key_value<K, V>& b) const { return less<K>()(a, b.key); }
  bool operator()(const key_value<K, V>& a, const K& b) const { return less<K>()(a.key, b); }
};

}  // namespace __map

template <typename K, typename V, typename Compare = __map::comparator<K, V>>
class map {
 public:
  using tree_type = RBTree<key_value<K, V>, false, Compare>;
  using iterator = typename tree_type::iterator;
  using const_iterator = typename tree_type::const_iterator;

  // An empty map on alloc (by default the current allocator). Allocates nothing.
  explicit map(const allocator& alloc = allocator()) noexcept : m_tree(alloc) {}
  // A copy of other's entries on alloc; empty after a failure (error pending).
  map(const map& other, const allocator& alloc = allocator()) : m_tree(other.m_tree, alloc) {}
  // Takes other's entries; other is left empty.
  map(map&& other) noexcept : m_tree(static_cast<tree_type&&>(other.m_tree)) {}
  map& operator=(const map&) = delete;
  map& operator=(map&&) = delete;

  // The value stored under key. An absent key is first entered with a value-initialised V,
  // so reading an absent key leaves an entry behind; use find to look without entering.
  // When the entry cannot be made: a shared failure value (value-initialised afresh on
  // every failure), the map unchanged and the error pending.
  V& at(const K& key) {
    if (auto* node = m_tree.findNode(key)) [[likely]]
      return node->value.value;
    return atInsert(key);
  }

  // The entry of key, or end. Never enters anything, never fails.
  iterator find(const K& key) { return m_tree.find(key); }
  const_iterator find(const K& key) const { return m_tree.find(key); }

  // Enters copies of key and value unless key is present; it points at the entry of key
  // either way. True when entered; false when key was present (its value stays) or when the
  // entry could not be made (error pending, it untouched).
  bool insert(const K& key, const V& value, iterator& it) {
    FlagStack::FlagStackGuard scope;
    typename tree_type::node_type* node = nullptr;
    bool entered = m_tree.insert(key_value<K, V>(key, value), node);
    if (FlagStack::instance().top() && ErrorStack::plainCheckFails(__map::kNoteFile, __map::kLineInsert)) [[unlikely]]
      return false;
    if (node == nullptr) [[unlikely]]
      return false;
    it = iterator(&m_tree, node);
    return entered;
  }

  // As above without a result; a failure is left pending for the caller.
  void insert(const K& key, const V& value) { m_tree.insert(key_value<K, V>(key, value)); }

  // Removes the entry of key; an absent key is no error.
  void erase(const K& key) { m_tree.erase(key); }

  unsigned int size() const { return m_tree.size(); }
  bool empty() const { return m_tree.empty(); }

  iterator begin() { return m_tree.begin(); }
  iterator end() { return m_tree.end(); }
  const_iterator begin() const { return m_tree.begin(); }
  const_iterator end() const { return m_tree.end(); }

  const tree_type& tree() const { return m_tree; }

 private:
  [[gnu::noinline]] V& atInsert(const K& key) {
    FlagStack::FlagStackGuard scope;
    typename tree_type::node_type* node = nullptr;
    m_tree.insert(key_value<K, V>(key, V()), node);
    if (FlagStack::instance().top() && ErrorStack::plainCheckFails(__map::kNoteFile, __map::kLineAt)) [[unlikely]]
      return failure();
    if (node == nullptr) [[unlikely]]
      return failure();
    return node->value.value;
  }

  [[gnu::cold, gnu::noinline]] static V& failure() {
    static V value{};
    return __container::renewFailure(value);
  }

  tree_type m_tree;
};

// An ordered set of unique elements.
template <typename T, typename Compare = less<T>>
class set {
 public:
  using tree_type = RBTree<T, false, Compare>;
  using iterator = typename tree_type::iterator;
  using const_iterator = typename tree_type::const_iterator;

  explicit set(const allocator& alloc = allocator()) noexcept : m_tree(alloc) {}
  set(const set& other, const allocator& alloc = allocator()) : m_tree(other.m_tree, alloc) {}
  set(set&& other) noexcept : m_tree(static_cast<tree_type&&>(other.m_tree)) {}
  set& operator=(const set&) = delete;
  set& operator=(set&&) = delete;

  // True when value was new; false when an equivalent element is present, or when the
  // node could not be made (error pending).
  bool insert(const T& value) { return m_tree.insert(value); }
  void erase(const T& value) { m_tree.erase(value); }
  iterator find(const T& value) { return m_tree.find(value); }
  const_iterator find(const T& value) const { return m_tree.find(value); }

  unsigned int size() const { return m_tree.size(); }
  bool empty() const { return m_tree.empty(); }

  iterator begin() { return m_tree.begin(); }
  iterator end() { return m_tree.end(); }
  const_iterator begin() const { return m_tree.begin(); }
  const_iterator end() const { return m_tree.end(); }

  const tree_type& tree() const { return m_tree; }

 private:
  tree_type m_tree;
};

}  // namespace tarvo
