#pragma once
// tarvo::list<T, SizeT>: the doubly linked list. Every element lives in a node of its own
// from the list's allocator, so elements never move and splice() joins two whole lists in
// constant time. Nodes never change allocator: splice() refuses lists on different ones.

#include <memory>
#include <type_traits>
#include <utility>

#include "general/containers/container_failure.h"
#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_integer_impl.h"
#include "general/error_stack.h"

namespace tarvo {

namespace __doubly_linked_list {

template <typename T>
struct Node {
  template <typename V>
  explicit Node(V&& value) : m_value(std::forward<V>(value)), m_prev(nullptr), m_next(nullptr) {}

  T m_value;
  Node* m_prev;
  Node* m_next;
};

}  // namespace __doubly_linked_list

template <typename T, typename SizeT>
class list {
  using Node = __doubly_linked_list::Node<T>;

 public:
  // A position in one list; the null node is the end position. Forward only.
  template <bool Const>
  class Iterator {
   public:
    using list_pointer = std::conditional_t<Const, const list*, list*>;
    using reference = std::conditional_t<Const, const T&, T&>;

    // The null iterator: no list, no node.
    Iterator() : m_list(nullptr), m_node(nullptr) {}
    Iterator(list_pointer owner, Node* node) : m_list(owner), m_node(node) {}

    // To the next node; from the end position: CEvalError "Attempt to increment nullptr
    // iterator" and the null iterator, this one unchanged.
    Iterator& operator++() {
      if (!m_node) [[unlikely]]
        return failedMove();
      m_node = m_node->m_next;
      return *this;
    }
    // At the end position: CEvalError "Attempt to dereference nullptr iterator" and T's
    // default value.
    reference operator*() const {
      if (!m_node) [[unlikely]]
        return failedRead();
      return m_node->m_value;
    }
    std::remove_reference_t<reference>* operator->() const { return &**this; }
    // Iterators of two lists: CEvalError "Attempt to compare iterators from different lists"
    // and false.
    bool operator==(const Iterator& other) const {
      if (m_list != other.m_list) [[unlikely]]
        return failedCompare();
      return m_node == other.m_node;
    }

   private:
    friend class list;

    [[gnu::cold, gnu::noinline]] static Iterator& failedMove() {
      __container::fail("tarvo_list_impl", 0, "Attempt to increment nullptr iterator");
      return __container::failureElement<Iterator, MoveSite>();
    }
    [[gnu::cold, gnu::noinline]] static reference failedRead() {
      __container::fail("tarvo_list_impl", 0, "Attempt to dereference nullptr iterator");
      return __container::failureElement<T, ReadSite>();
    }
    struct MoveSite;
    struct ReadSite;
    [[gnu::cold, gnu::noinline]] static bool failedCompare() {
      __container::fail("tarvo_list_impl", 0, "Attempt to compare iterators from different lists");
      return false;
    }

    list_pointer m_list;
    Node* m_node;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  // An empty list whose nodes will come from allocator.
  explicit list(const allocator& allocator) : m_allocator(allocator), m_head(nullptr), m_tail(nullptr), m_size(0u) {}

  // Copies of other's elements in order, each node from allocator (not other's). Tests the
  // caller's scope after each element: a failed copy keeps the elements copied so far.
  list(const list& other, const allocator& allocator) : list(allocator) {
    for (Node* node = other.m_head; node; node = node->m_next) {
      push_back(node->m_value);
      TARVO_CHECK(103);
    }
  }

  list(const list&) = delete;
  list& operator=(const list&) = delete;

  // Destroys every element and gives every node back, first to last.
  ~list() {
    while (m_head) {
      Node* node = m_head;
      m_head = node->m_next;
      release(node);
    }
  }

  // Appends a copy of value, or value moved in. A refused node leaves the list unchanged,
  // with the allocator's error and the note "Error barrier was hit".
  void push_back(const T& value) { append(value); }
  void push_back(T&& value) { append(std::move(value)); }
  // Appends a default element.
  void emplace_back() {
    T value{};
    append(std::move(value));
  }

  // Removes and destroys the last element. Empty: CEvalError "pop_back() called on empty list".
  void pop_back() {
    if (!m_tail) [[unlikely]] {
      __container::fail("tarvo_list_impl", 0, "pop_back() called on empty list");
      return;
    }
    Node* node = m_tail;
    m_tail = node->m_prev;
    if (m_tail)
      m_tail->m_next = nullptr;
    else
      m_head = nullptr;
    release(node);
    --m_size;
  }

  // The last element. Empty: CEvalError "back() called on empty list" and T's default value.
  T& back() {
    if (!m_tail) [[unlikely]]
      return failedBack<BackSite>();
    return m_tail->m_value;
  }
  const T& back() const {
    if (!m_tail) [[unlikely]]
      return failedBack<BackConstSite>();
    return m_tail->m_value;
  }

  // Moves every node of other in front of position (the end position appends), without
  // copying or allocating; other is left empty and usable. Refused, in this order of checks
  // and with nothing changed: a position of another list ("splice() called on invalid
  // iterator"), lists on different allocators ("splice() called on lists with different
  // allocators"), other being this list ("splice() called on same list"); the result is then
  // the null iterator. On success: the first moved node, or position when other was empty.
  iterator splice(iterator& position, list& other) {
    if (position.m_list != this) [[unlikely]]
      return failedSplice("splice() called on invalid iterator");
    if (m_allocator.get() != other.m_allocator.get()) [[unlikely]]
      return failedSplice("splice() called on lists with different allocators");
    if (&other == this) [[unlikely]]
      return failedSplice("splice() called on same list");
    if (other.m_size == SizeT(0u)) return position;
    Node* first = other.m_head;
    Node* last = other.m_tail;
    SizeT total = m_size + other.m_size;
    if (!position.m_node) {
      if (m_tail)
        m_tail->m_next = first;
      else
        m_head = first;
      first->m_prev = m_tail;
      m_tail = last;
    } else {
      Node* p = position.m_node;
      Node* q = p->m_prev;
      if (q)
        q->m_next = first;
      else
        m_head = first;
      first->m_prev = q;
      p->m_prev = last;
      last->m_next = p;
    }
    m_size = total;
    other.m_head = nullptr;
    other.m_tail = nullptr;
    other.m_size = SizeT(0u);
    return iterator(this, first);
  }

  iterator begin() { return iterator(this, m_head); }
  iterator end() { return iterator(this, nullptr); }
  const_iterator begin() const { return const_iterator(this, m_head); }
  const_iterator end() const { return const_iterator(this, nullptr); }

  SizeT size() const { return m_size; }
  bool empty() const { return m_head == nullptr; }
  const allocator& getAllocator() const { return m_allocator; }

 private:
  template <typename V>
  void append(V&& value) {
    FlagStack::FlagStackGuard scope;
    Node* node;
    {
      allocator keep(m_allocator);
      node = keep->template allocate_and_construct<Node>(1, std::forward<V>(value));
    }
    TARVO_CHECK(217);
    if (!node) return;
    if (m_tail) {
      m_tail->m_next = node;
      node->m_prev = m_tail;
    } else {
      m_head = node;
    }
    m_tail = node;
    ++m_size;
  }

  void release(Node* node) {
    std::destroy_at(node);
    allocator keep(m_allocator);
    keep->deallocate_super(node);
  }

  struct BackSite;
  struct BackConstSite;

  template <typename Site>
  [[gnu::cold, gnu::noinline]] static T& failedBack() {
    __container::fail("tarvo_list_impl", 0, "back() called on empty list");
    return __container::failureElement<T, Site>();
  }
  [[gnu::cold, gnu::noinline]] static iterator failedSplice(const char* text) {
    __container::fail("tarvo_list_impl", 0, text);
    return iterator();
  }

  allocator m_allocator;
  Node* m_head;
  Node* m_tail;
  SizeT m_size;
};

}  // namespace tarvo
