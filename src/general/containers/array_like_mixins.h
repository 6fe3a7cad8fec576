#pragma once
// Iteration and comparison for every container that keeps its elements at consecutive
// indices (strings, the block vector, the heap array). The mixins hold no data: they reach
// the container through its size() and checked at(), so every element an iterator reads
// passes the container's own bound test, also after the container has shrunk under it.
//
// Container derives from the mixin and passes itself as the first argument, for example
//   class vector : public ArrayLikeIterableDecorator<vector<T, SizeT>, T, SizeT, false>

#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include "general/containers/container_failure.h"

namespace tarvo {

// A checked position in an array-like container: the container, an index and whether the
// walk has run past its last element. Finished is final; two finished iterators of one
// container are equal whatever their positions. Must not outlive its container.
template <typename Decorator, bool Reverse, bool Const>
class ArrayLikeIterator {
 public:
  using container_type = typename Decorator::container_type;
  using value_type = typename Decorator::value_type;
  using size_type = typename Decorator::size_type;
  using reference = std::conditional_t<Const, const value_type&, value_type&>;
  using decorator_pointer = std::conditional_t<Const, const Decorator*, Decorator*>;

  // The failure iterator: no container, position 0, finished.
  ArrayLikeIterator() : m_container(nullptr), m_position(0u), m_finished(true) {}
  // Finished at once when position is not below the container's size.
  ArrayLikeIterator(decorator_pointer container, size_type position)
      : m_container(container), m_position(position), m_finished(!(position < containerRef(container).size())) {}
  // A writable iterator reads as well as a read-only one.
  template <bool C = Const>
    requires C
  ArrayLikeIterator(const ArrayLikeIterator<Decorator, Reverse, false>& other)
      : m_container(other.m_container), m_position(other.m_position), m_finished(other.m_finished) {}

  // Advances toward the end (forward) or toward index 0 (reverse); at the last element the
  // iterator finishes and keeps its position. On a finished iterator: CEvalError "Cannot
  // move finished iterator", the iterator unchanged, the failure iterator returned.
  ArrayLikeIterator& operator++() {
    if (m_finished) [[unlikely]]
      return failedMove();
    if constexpr (Reverse) {
      if (m_position != size_type(0u))
        --m_position;
      else
        m_finished = true;
    } else {
      // Checked: a container emptied since reports the underflow and the walk ends.
      size_type last = containerRef(m_container).size() - size_type(1u);
      if (m_position < last)
        ++m_position;
      else
        m_finished = true;
    }
    return *this;
  }

  // The element through the container's checked at(); a failure of that at() passes through.
  // On a finished iterator: CEvalError "Cannot read finished iterator" and T's default value.
  reference operator*() const {
    if (m_finished) [[unlikely]]
      return failedRead();
    return containerRef(m_container).at(m_position);
  }
  std::remove_reference_t<reference>* operator->() const { return &**this; }

  // Iterators of two containers: CEvalError "Cannot compare iterators of different
  // containers" and false.
  bool operator==(const ArrayLikeIterator& other) const {
    if (m_container != other.m_container) [[unlikely]]
      return failedCompare();
    if (m_finished) return other.m_finished;
    if (other.m_finished) return false;
    return m_position == other.m_position;
  }

  size_type position() const { return m_position; }
  bool finished() const { return m_finished; }

 private:
  template <typename, bool, bool>
  friend class ArrayLikeIterator;

  static auto& containerRef(decorator_pointer d) {
    if constexpr (Const)
      return static_cast<const container_type&>(*d);
    else
      return static_cast<container_type&>(*d);
  }

  struct MoveSite;
  struct ReadSite;

  [[gnu::cold, gnu::noinline]] static ArrayLikeIterator& failedMove() {
    __container::fail("array_like_mixins", 101, "Cannot move finished iterator");
    return __container::failureElement<ArrayLikeIterator, MoveSite>();
  }
  [[gnu::cold, gnu::noinline]] static reference failedRead() {
    __container::fail("array_like_mixins", 105, "Cannot read finished iterator");
    return __container::failureElement<value_type, ReadSite>();
  }
  [[gnu::cold, gnu::noinline]] static bool failedCompare() {
    __container::fail("array_like_mixins", 109, "Cannot compare iterators of different containers");
    return false;
  }

  decorator_pointer m_container;
  size_type m_position;
  bool m_finished;
};

// begin, end and empty on top of Container::size() and Container::at(). A ReadOnly container
// (a string whose buffer may be shared) hands out read-only iterators only.
template <typename Container, typename T, typename SizeT, bool ReadOnly>
class ArrayLikeIterableDecorator {
 public:
  using container_type = Container;
  using value_type = T;
  using size_type = SizeT;
  using iterator = ArrayLikeIterator<ArrayLikeIterableDecorator, false, ReadOnly>;
  using const_iterator = ArrayLikeIterator<ArrayLikeIterableDecorator, false, true>;
  using const_reverse_iterator = ArrayLikeIterator<ArrayLikeIterableDecorator, true, true>;

  iterator begin() { return iterator(this, SizeT(0u)); }
  iterator end() { return iterator(this, largest()); }
  const_iterator begin() const { return const_iterator(this, SizeT(0u)); }
  const_iterator end() const { return const_iterator(this, largest()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  // From the last element down to index 0; on an empty container size() - 1 wraps to the
  // largest size, so the walk starts finished.
  const_reverse_iterator rbegin() const
    requires ReadOnly
  {
    auto last = __container::raw(self().size()) - 1u;
    return const_reverse_iterator(this, SizeT(static_cast<__container::raw_size_t<SizeT>>(last)));
  }
  const_reverse_iterator rend() const
    requires ReadOnly
  {
    return const_reverse_iterator(this, largest());
  }

  bool empty() const { return self().size() == SizeT(0u); }

 private:
  const Container& self() const { return static_cast<const Container&>(*this); }
  static constexpr SizeT largest() {
    return SizeT(std::numeric_limits<__container::raw_size_t<SizeT>>::max());
  }
};

// Three-way comparison and equality of a container of characters with another of its type,
// with a character array (a literal, its terminating zero included) or with a C string.
// Elements are ordered by their own <: char elements as signed bytes, unsigned char ones
// as unsigned bytes; against char text both sides are compared as char.
template <typename Container, typename T, typename SizeT>
class ArrayLikeComparisonDecorator {
  using Raw = __container::raw_size_t<SizeT>;

 public:
  // -1, 0 or 1: the first differing element decides, else the shorter sorts first.
  int compare(const Container& other) const {
    const Container& a = self();
    Raw n = __container::raw(a.size());
    Raw m = __container::raw(other.size());
    Raw common = n < m ? n : m;
    for (Raw i = 0; i < common; ++i) {
      const T& x = a.at(SizeT(i));
      const T& y = other.at(SizeT(i));
      if (x < y) return -1;
      if (y < x) return 1;
    }
    return n < m ? -1 : (m < n ? 1 : 0);
  }

  // The array's terminating zero takes part in the walk: a string that goes on past the
  // literal's text meets it. The lengths are then compared with the text's length.
  template <size_t N>
  int compare(const char (&text)[N]) const {
    return compareText(text, N, ::strnlen(text, N));
  }

  // As the array form, but the walk stops at the text's terminating zero.
  template <typename P>
    requires std::is_same_v<P, const char*> || std::is_same_v<P, char*>
  int compare(const P& text) const {
    size_t length = std::strlen(text);
    return compareText(text, length, length);
  }

  friend bool operator==(const Container& a, const Container& b) {
    return a.size() == b.size() && a.compare(b) == 0;
  }
  template <size_t N>
  friend bool operator==(const Container& a, const char (&text)[N]) {
    return ::strnlen(text, N) == __container::raw(a.size()) && a.compare(text) == 0;
  }
  template <typename P>
    requires std::is_same_v<P, const char*> || std::is_same_v<P, char*>
  friend bool operator==(const Container& a, const P& text) {
    return std::strlen(text) == __container::raw(a.size()) && a.compare(text) == 0;
  }

 private:
  const Container& self() const { return static_cast<const Container&>(*this); }

  int compareText(const char* text, size_t walk, size_t length) const {
    const Container& a = self();
    Raw n = __container::raw(a.size());
    for (size_t i = 0; i < walk && i < n; ++i) {
      char x = static_cast<char>(a.at(SizeT(static_cast<Raw>(i))));
      char y = text[i];
      if (x < y) return -1;
      if (y < x) return 1;
    }
    if (n < length) return -1;
    if (n > length) return 1;
    return 0;
  }
};

}  // namespace tarvo
