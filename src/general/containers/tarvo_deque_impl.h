#pragma once
// tarvo::deque<T, SizeT, 16>: a sequence that grows and shrinks at its back, in chunks of
// 16 slots kept in a tarvo::list. Appending never moves an element. Element i is slot
// i % 16 of chunk i / 16: chunks fill from slot 0 and only the last one is ever partly
// filled; the last chunk is dropped when its last element goes. It serves short sequences
// (the components of a file-system path): at() walks the chunks from the front.
//
// Every slot of a chunk holds a constructed element: a removed element stays in its slot
// until a later push_back assigns over it or the chunk is dropped.

#include <type_traits>
#include <utility>

#include "general/containers/container_failure.h"
#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_array_impl.h"
#include "general/containers/tarvo_integer_impl.h"
#include "general/containers/tarvo_list_impl.h"
#include "general/error_stack.h"

namespace tarvo {

template <typename T, typename SizeT, unsigned int N>
class deque;

namespace __deque {

// N default elements; the live ones are slots m_begin to m_end - 1 (m_begin stays 0, as
// nothing is ever removed at the front).
template <typename T, typename SizeT, unsigned int N>
class chunk {
 public:
  chunk() : m_items(SizeT(N), T()), m_count(0u), m_begin(0u), m_end(0u) {}

  // The element in slot m_begin + i. i not below the live count: CEvalError "deque chunk
  // index out of range" and T's default value.
  T& at(SizeT i) {
    if (!(i < m_count)) [[unlikely]]
      return failedAt<AtSite>();
    return m_items.at(m_begin + i);
  }
  const T& at(SizeT i) const {
    if (!(i < m_count)) [[unlikely]]
      return failedAt<AtConstSite>();
    return m_items.at(m_begin + i);
  }

  // The last live element. None: CEvalError "deque chunk is empty" and T's default value.
  T& back() {
    if (m_count == SizeT(0u)) [[unlikely]]
      return failedEmpty();
    return m_items.at(m_end - SizeT(1u));
  }

  // Ends the last live element's life in the count only: its value stays in the slot.
  // None: CEvalError "deque chunk is empty".
  void pop_back() {
    if (m_count == SizeT(0u)) [[unlikely]] {
      failedEmpty();
      return;
    }
    --m_end;
    --m_count;
  }

  SizeT count() const { return m_count; }
  bool full() const { return m_count != SizeT(0u) && m_end == SizeT(N); }

 private:
  friend class deque<T, SizeT, N>;

  // Assigns value to the next free slot. REQUIRES: !full().
  void push(const T& value) {
    if (m_count == SizeT(0u)) {
      m_begin = SizeT(0u);
      m_end = SizeT(0u);
    }
    T& slot = m_items.at(m_end);
    if (&slot != &value) slot = value;
    ++m_end;
    ++m_count;
  }

  struct AtSite;
  struct AtConstSite;
  struct BackSite;

  template <typename Site>
  [[gnu::cold, gnu::noinline]] static T& failedAt() {
    __container::fail("tarvo_deque_impl", 0, "deque chunk index out of range");
    return __container::failureElement<T, Site>();
  }
  [[gnu::cold, gnu::noinline]] static T& failedEmpty() {
    __container::fail("tarvo_deque_impl", 0, "deque chunk is empty");
    return __container::failureElement<T, BackSite>();
  }

  farray<T, N, SizeT> m_items;
  SizeT m_count;
  SizeT m_begin;
  SizeT m_end;
};

}  // namespace __deque

template <typename T, typename SizeT = int_e<unsigned int>, unsigned int N = 16>
class deque {
  using Chunk = __deque::chunk<T, SizeT, N>;

 public:
  // An empty deque whose chunks come from allocator.
  explicit deque(const allocator& allocator) : m_chunks(allocator), m_size(0u) {}

  // Every chunk copied whole onto the current allocator; elements that share buffers (such
  // as strings) are shared. A copy cut short by a failure keeps the chunks copied so far,
  // and its size counts exactly their elements.
  deque(const deque& other) : m_chunks(other.m_chunks, allocator()), m_size(0u) {
    for (auto it = m_chunks.begin(); !(it == m_chunks.end()); ++it) m_size = m_size + (*it).count();
  }

  deque& operator=(const deque&) = delete;

  SizeT size() const { return m_size; }
  bool empty() const { return m_size == SizeT(0u); }

  // Element i. Not below size(): CEvalError "deque index out of range" and T's default value.
  T& at(SizeT i) { return const_cast<T&>(find<IndexSite, ChunksRunOutSite>(i)); }
  const T& at(SizeT i) const { return find<IndexConstSite, ChunksRunOutConstSite>(i); }

  // The last element. Empty: CEvalError "deque is empty" and T's default value.
  T& back() {
    if (m_chunks.empty() || m_chunks.back().count() == SizeT(0u)) [[unlikely]]
      return failedEmpty();
    return m_chunks.back().back();
  }
  const T& back() const { return const_cast<deque*>(this)->back(); }

  // Appends a copy of value, opening a new chunk when the last is full. A refused chunk
  // leaves the deque unchanged, with the note "Error barrier was hit".
  void push_back(const T& value) {
    FlagStack::FlagStackGuard scope;
    if (m_chunks.empty() || m_chunks.back().full()) {
      m_chunks.emplace_back();
      TARVO_CHECK(144);
      if (m_chunks.empty() || m_chunks.back().full()) return;
    }
    m_chunks.back().push(value);
    ++m_size;
  }

  // Removes the last element (its value stays in its slot); a chunk left empty is dropped
  // with its 16 elements. Empty: CEvalError "deque is empty".
  void pop_back() {
    FlagStack::FlagStackGuard scope;
    if (m_size == SizeT(0u)) [[unlikely]] {
      failedEmpty();
      return;
    }
    Chunk& last = m_chunks.back();
    last.pop_back();
    TARVO_CHECK(161);
    --m_size;
    if (last.count() == SizeT(0u)) m_chunks.pop_back();
  }

  // Appends copies of value, or removes from the back, until the size is n. A failure stops
  // after the note "Error barrier was hit"; what was done so far stays.
  void resize(SizeT n, const T& value) {
    FlagStack::FlagStackGuard scope;
    while (m_size < n) {
      SizeT before = m_size;
      push_back(value);
      TARVO_CHECK(173);
      if (m_size == before) return;
    }
    while (n < m_size) {
      pop_back();
      TARVO_CHECK(178);
    }
  }

  // Calls f on every element in order, a chunk at a time: a whole walk in linear time,
  // where a walk through at costs a chunk hop per 16 elements for every element.
  template <typename F>
  void forEach(F&& f) const {
    for (auto it = m_chunks.begin(); !(it == m_chunks.end()); ++it) {
      const Chunk& c = *it;
      for (SizeT k = c.m_begin; k < c.m_end; ++k) f(c.m_items.at(k));
    }
  }

  // The number of chunks, for diagnostics.
  SizeT __debug_chunk_count() const { return m_chunks.size(); }

 private:
  // Failure sites, each with its own failure element: two per form of at.
  struct IndexSite;
  struct ChunksRunOutSite;
  struct IndexConstSite;
  struct ChunksRunOutConstSite;
  struct BackSite;

  template <typename BeyondSize, typename BeyondChunks>
  const T& find(SizeT i) const {
    if (!(i < m_size)) [[unlikely]]
      return failedIndex<BeyondSize>();
    for (auto it = m_chunks.begin(); !(it == m_chunks.end()); ++it) {
      const Chunk& c = *it;
      if (i < c.count()) return c.m_items.at(c.m_begin + i);
      i = i - c.count();
    }
    return failedIndex<BeyondChunks>();
  }

  template <typename Site>
  [[gnu::cold, gnu::noinline]] static T& failedIndex() {
    __container::fail("tarvo_deque_impl", 0, "deque index out of range");
    return __container::failureElement<T, Site>();
  }
  [[gnu::cold, gnu::noinline]] static T& failedEmpty() {
    __container::fail("tarvo_deque_impl", 0, "deque is empty");
    return __container::failureElement<T, BackSite>();
  }

  list<Chunk, SizeT> m_chunks;
  SizeT m_size;
};

}  // namespace tarvo
