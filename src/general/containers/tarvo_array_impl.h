#pragma once
// tarvo::farray<T, N, SizeT>: room for N elements inline, and a count.
//
// It never allocates and its elements never move, which is what the block vector's stable
// addresses and the deque's chunks rest on. Slots below the count hold live elements; the
// others are raw storage, never read and never destroyed.
//
// Every access, removal and append is bounds-checked, with a plain unsigned SizeT as with
// int_e<unsigned int>: a failure is an evaluation error "(tarvo_array_impl:LINE): ..." and
// the operation answers its failure value (a shared, value-initialised element for the
// operations that return a reference). The block vector appends only to blocks with room
// and reads only below the count, so these paths cost its callers one comparison.

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "general/containers/tarvo_failure_value.h"
#include "general/containers/tarvo_integer_impl.h"
#include "general/error_stack.h"

namespace tarvo {

namespace __farray {
// The error reports, each with the line its message has always carried.
[[gnu::cold, gnu::noinline]] void reportSize(unsigned int n, unsigned int capacity);
[[gnu::cold, gnu::noinline]] void reportAt(bool constForm, unsigned int index);
[[gnu::cold, gnu::noinline]] void reportPopEmpty();
[[gnu::cold, gnu::noinline]] void reportFull(bool move);

template <typename SizeT>
constexpr unsigned int u32(const SizeT& value) {
  if constexpr (__int_e::is_int_e_v<SizeT>)
    return value.v();
  else
    return value;
}

// The fixed lines the notes of the array name, with the file "tarvo_array_impl".
inline constexpr const char* kNoteFile = "tarvo_array_impl";
enum NoteLine : int { kLineCopy = 48, kLineSized = 79, kLineAppend = 169, kLineMoveAppend = 180 };

// Which operation a failure element belongs to: each has its own.
enum class Op { At, ConstAt, MoveAppend, EmptyAppend, ArgumentAppend };
}  // namespace __farray

template <typename T, unsigned int N, typename SizeT>
class farray {
  static_assert(N > 0, "an farray holds at least one element");
  static_assert(__int_e::is_int_e_v<SizeT> || std::is_same_v<SizeT, unsigned int>,
                "the count is int_e<unsigned int> or unsigned int");

 public:
  using value_type = T;
  using size_type = SizeT;
  static constexpr unsigned int capacity = N;

  // An empty array.
  farray() : m_count() { __initialize(); }

  // n elements, each constructed from args. n of 0 or above N is an evaluation error and
  // constructs nothing; an element whose construction raises an error stops the filling
  // (the elements made so far, that one included, stay live).
  template <typename... Args>
  explicit farray(SizeT n, Args... args) : m_count() {
    __initialize();
    FlagStack::FlagStackGuard scope;
    const unsigned int wanted = __farray::u32(n);
    if (wanted - 1u > N - 1u) [[unlikely]] {
      __farray::reportSize(wanted, N);
      return;
    }
    for (unsigned int i = 0; i < wanted; ++i) {
      ::new (static_cast<void*>(slot(i))) T(args...);
      m_count = SizeT(i + 1);
      if (FlagStack::instance().top() && ErrorStack::plainCheckFails(__farray::kNoteFile, __farray::kLineSized)) return;
    }
  }

  // Copies of other's live elements, in order; the source keeps its own. There is no move
  // constructor: a temporary array is copied as well.
  farray(const farray& other) : m_count() {
    __initialize();
    FlagStack::FlagStackGuard scope;
    const unsigned int count = __farray::u32(other.m_count);
    for (unsigned int i = 0; i < count; ++i) {
      push_back<T>(other.at(SizeT(i)));
      if (FlagStack::instance().top() && ErrorStack::plainCheckFails(__farray::kNoteFile, __farray::kLineCopy)) return;
    }
  }

  farray& operator=(const farray&) = delete;

  // Destroys the live elements, element 0 first.
  ~farray() {
    const unsigned int count = __farray::u32(m_count);
    for (unsigned int i = 0; i < count; ++i) std::destroy_at(slot(i));
  }

  SizeT size() const { return m_count; }

  // The element at i. i at or above the count: evaluation error, and the form's shared
  // failure element.
  T& at(SizeT i) {
    if (__farray::u32(i) < __farray::u32(m_count)) [[likely]]
      return *slot(__farray::u32(i));
    return failAt(__farray::u32(i));
  }
  const T& at(SizeT i) const {
    if (__farray::u32(i) < __farray::u32(m_count)) [[likely]]
      return *slot(__farray::u32(i));
    return failConstAt(__farray::u32(i));
  }

  // The const at for callers holding a plain int. A negative i is refused twice: by the
  // conversion to SizeT, then as the index 2^32 + i.
  const T& __debug_at(int i) const {
    if constexpr (__int_e::is_int_e_v<SizeT>)
      return at(SizeT(i));
    else
      return at(static_cast<unsigned int>(i));
  }

  // Destroys the last element. On an empty array: evaluation error, nothing changes.
  void pop_back() {
    // A plain value's removal runs nothing that could raise: no scope of its own.
    if constexpr (std::is_trivially_destructible_v<T>) {
      removeLast();
    } else {
      FlagStack::FlagStackGuard scope;
      removeLast();
    }
  }

  // Move append: the new element is built from value (a handle or string is taken over, a
  // type without a move constructor copied). On a full array: evaluation error, the shared
  // failure element, and value untouched.
  T& push_back(T&& value) {
    if constexpr (std::is_trivially_move_constructible_v<T>)
      return appendTrivially<__farray::Op::MoveAppend>(std::move(value));
    FlagStack::FlagStackGuard scope;
    const unsigned int count = __farray::u32(m_count);
    if (count > N - 1u) [[unlikely]] {
      __farray::reportFull(true);
      return failure<__farray::Op::MoveAppend>();
    }
    T* made = ::new (static_cast<void*>(slot(count))) T(std::move(value));
    if (FlagStack::instance().top() && ErrorStack::plainCheckFails(__farray::kNoteFile, __farray::kLineMoveAppend))
        [[unlikely]] {
      std::destroy_at(made);
      return failure<__farray::Op::MoveAppend>();
    }
    m_count = SizeT(count + 1);
    return *made;
  }

  // Empty append (no arguments: a value-initialised element) and argument append (T built
  // from args). On a full array: evaluation error and the flavour's shared failure element.
  template <typename... Args>
  T& push_back(Args... args) {
    constexpr __farray::Op kOp = sizeof...(Args) == 0 ? __farray::Op::EmptyAppend : __farray::Op::ArgumentAppend;
    if constexpr (std::is_trivially_constructible_v<T, Args&&...>)
      return appendTrivially<kOp, Args...>(std::move(args)...);
    FlagStack::FlagStackGuard scope;
    const unsigned int count = __farray::u32(m_count);
    if (count > N - 1u) [[unlikely]] {
      __farray::reportFull(false);
      return failure<kOp, Args...>();
    }
    T* made = ::new (static_cast<void*>(slot(count))) T(std::move(args)...);
    if (FlagStack::instance().top() && ErrorStack::plainCheckFails(__farray::kNoteFile, __farray::kLineAppend))
        [[unlikely]] {
      std::destroy_at(made);
      return failure<kOp, Args...>();
    }
    m_count = SizeT(count + 1);
    return *made;
  }

  // The first-use exercise of this instance: append, read back and tear down a scratch
  // array once, before the first array of the instance is used.
  static void __initialize() {
    static bool init = false;
    if (init) [[likely]]
      return;
    init = true;
    farray scratch;
    T element{};
    scratch.push_back(std::move(element));
    (void)scratch.__debug_at(0);
  }

 private:
  // An append whose construction runs no code, so raises nothing: the hot path of arrays
  // of plain values, without an error scope of its own.
  template <__farray::Op op, typename... Tag, typename... Args>
  T& appendTrivially(Args&&... args) {
    const unsigned int count = __farray::u32(m_count);
    if (count > N - 1u) [[unlikely]] {
      __farray::reportFull(op == __farray::Op::MoveAppend);
      return failure<op, Tag...>();
    }
    T* made = ::new (static_cast<void*>(slot(count))) T(std::forward<Args>(args)...);
    m_count = SizeT(count + 1);
    return *made;
  }

  void removeLast() {
    const unsigned int count = __farray::u32(m_count);
    if (count == 0) [[unlikely]] {
      __farray::reportPopEmpty();
      return;
    }
    m_count = SizeT(count - 1);
    std::destroy_at(slot(count - 1));
  }

  T* slot(unsigned int i) { return std::launder(reinterpret_cast<T*>(m_storage) + i); }
  const T* slot(unsigned int i) const { return std::launder(reinterpret_cast<const T*>(m_storage) + i); }

  [[gnu::cold, gnu::noinline]] static T& failAt(unsigned int i) {
    T& renewed = failure<__farray::Op::At>();
    __farray::reportAt(false, i);
    return renewed;
  }
  [[gnu::cold, gnu::noinline]] static const T& failConstAt(unsigned int i) {
    T& renewed = failure<__farray::Op::ConstAt>();
    __farray::reportAt(true, i);
    return renewed;
  }

  template <__farray::Op op, typename... Tag>
  [[gnu::cold, gnu::noinline]] static T& failure() {
    static T value{};
    return __container::renewFailure(value);
  }

  alignas(T) unsigned char m_storage[N * sizeof(T)];
  SizeT m_count;
};

}  // namespace tarvo
