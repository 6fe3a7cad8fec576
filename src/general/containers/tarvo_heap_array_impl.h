#pragma once
// tarvo::array<T, SizeT>: the heap array. One block of slots from an allocator, filled
// from the front. It never grows by itself: push_back on a full array is an error, and the
// owner raises the capacity first with grow(). Its users keep pointers in it: the block
// table of tarvo::vector and the page tables of the paged streams.
//
// SizeT is int_e<unsigned int> (arithmetic reports overflow) or plain unsigned int; the
// bound test of at() is made with either. A storage request is always counted in bytes as
// an int_e<unsigned int>, so it stays below 4 GiB.

#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "general/containers/allocate_not_initialize.h"
#include "general/containers/array_like_mixins.h"
#include "general/containers/container_failure.h"
#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_integer_impl.h"
#include "general/error_stack.h"

// The heap array's notes name the array's engine location.
#pragma push_macro("TARVO_FILE")
#undef TARVO_FILE
#define TARVO_FILE "tarvo_array_impl"

namespace tarvo {

template <typename T, typename SizeT>
class array : public ArrayLikeIterableDecorator<array<T, SizeT>, T, SizeT, false> {
 public:
  // The current allocator, no storage, capacity 0, size 0.
  array() : m_data(nullptr), m_capacity(0u), m_size(0u) { __initialize(); }

  // Storage for count slots from the current allocator, nothing constructed. Opens no
  // error scope: a refused request (count 0: "Attempted to create zero-length array of
  // blocks"; a byte count of 2^32 or more: the overflow, then that refusal; an exhausted
  // allocator: its own error) raises the caller's flag and leaves the array without storage
  // and with capacity 0.
  array(AllocateNotInitialize, SizeT count) : m_data(nullptr), m_capacity(0u), m_size(0u) {
    __initialize();
    m_data = requestStorage(m_allocator, count);
    if (m_data) m_capacity = count;
  }

  // Capacity = the number of values, the values appended in order, storage from allocator.
  // A failure stops after the note "Error barrier was hit"; the values appended so far stay.
  array(std::initializer_list<T> values, const allocator& allocator)
      : m_allocator(allocator), m_data(nullptr), m_capacity(0u), m_size(0u) {
    __initialize();
    FlagStack::FlagStackGuard scope;
    SizeT count(values.size());
    TARVO_CHECK(55);
    if (count == SizeT(0u)) return;
    m_data = requestStorage(m_allocator, count);
    TARVO_CHECK(58);
    if (!m_data) return;  // a flow-control error passed while storage was refused
    m_capacity = count;
    for (const T& value : values) {
      push_back<T>(value);
      TARVO_CHECK(63);
    }
  }

  // The same capacity and elements as other, on storage from allocator; other unchanged.
  // Pointer elements are copied as pointers. A failure stops as in the list constructor.
  array(const array& other, const allocator& allocator)
      : m_allocator(allocator), m_data(nullptr), m_capacity(0u), m_size(0u) {
    __initialize();
    FlagStack::FlagStackGuard scope;
    if (!other.m_data) return;
    m_data = requestStorage(m_allocator, other.m_capacity);
    TARVO_CHECK(75);
    if (!m_data) return;
    m_capacity = other.m_capacity;
    for (SizeT i(0u); i < other.m_size; ++i) {
      push_back<T>(other.m_data[__container::raw(i)]);
      TARVO_CHECK(80);
    }
  }

  // Takes over other's storage and a second reference on its allocator; other is left
  // without storage, capacity 0, size 0, keeping its own allocator reference. Never fails.
  array(array&& other) noexcept
      : m_allocator(other.m_allocator), m_data(other.m_data), m_capacity(other.m_capacity), m_size(other.m_size) {
    __initialize();
    other.m_data = nullptr;
    other.m_capacity = SizeT(0u);
    other.m_size = SizeT(0u);
  }

  array(const array&) = delete;
  array& operator=(const array&) = delete;
  array& operator=(array&&) = delete;

  // Destroys the elements in index order and gives the storage back to the allocator that
  // supplied it. Reports nothing.
  ~array() {
    if (!m_data) return;
    std::destroy(m_data, m_data + __container::raw(m_size));
    allocator keep(m_allocator);
    keep->deallocate_super(m_data);
  }

  // Raises the capacity to at least n; with doubling, to the larger of n and twice the
  // capacity. The new storage is requested first, from the current allocator, which then
  // becomes the array's; the elements move over in order and the old storage goes back to
  // the old allocator. Any failure (the doubling overflows, the storage is refused) leaves
  // the array exactly as it was, with the error in the caller's scope.
  void grow(SizeT n, bool doubling) {
    if (n <= m_capacity) return;
    growSlow(n, doubling);
  }

  // Appends an element moved from value; never grows. A full array raises CEvalError
  // "Failed to move-insert element -- array is full", leaves value untouched and returns the
  // failure element. The returned reference lasts until the storage is replaced.
  T& push_back(T&& value) {
    if (!(m_size < m_capacity)) [[unlikely]]
      return failedFull<MovePushSite>("Failed to move-insert element -- array is full");
    return place(std::move(value));
  }
  // Appends an element built from args (taken by value). Full: CEvalError "Failed to insert
  // element -- array is full".
  template <typename... Args>
  T& push_back(Args... args) {
    if (!(m_size < m_capacity)) [[unlikely]]
      return failedFull<PushSite>("Failed to insert element -- array is full");
    return place(std::move(args)...);
  }

  // Element i. An index not below size(): CEvalError "Bounds check error" and the failure
  // element (a null pointer for pointer elements); the array unchanged.
  T& at(SizeT i) {
    if (i < m_size) [[likely]]
      return m_data[__container::raw(i)];
    return failedAt<AtSite>();
  }
  const T& at(SizeT i) const {
    if (i < m_size) [[likely]]
      return m_data[__container::raw(i)];
    return failedAt<AtConstSite>();
  }

  // Removes and destroys the last element; storage and capacity stay. On an empty array:
  // CEvalError "(tarvo_array_impl:471): Failed to remove array element - no more elements".
  void pop_back() {
    if (m_size == SizeT(0u)) [[unlikely]] {
      __container::fail("tarvo_array_impl", 471,
                        "(tarvo_array_impl:471): Failed to remove array element - no more elements");
      return;
    }
    --m_size;
    std::destroy_at(m_data + __container::raw(m_size));
  }

  SizeT size() const { return m_size; }
  SizeT capacity() const { return m_capacity; }
  bool hasStorage() const { return m_data != nullptr; }
  const allocator& getAllocator() const { return m_allocator; }

  // The one-time self-check of this instantiation: a one-slot array, one default element
  // appended and read back. Runs on the first construction only.
  static void __initialize() {
    if (s_initialized) [[likely]]
      return;
    s_initialized = true;
    array local(AllocateNotInitialize{}, SizeT(1u));
    local.push_back(T());
    (void)static_cast<const array&>(local).at(SizeT(0u));
  }

 private:
  // The notes of the heap array name the file "tarvo_array_impl" and these fixed lines.
  static constexpr const char* kNoteFile = "tarvo_array_impl";
  static constexpr int kLineAppendNote = 447;
  static constexpr int kLineStorageNote = 534;

  static T* requestStorage(const allocator& from, SizeT count) {
    int_e<unsigned int> bytes = int_e<unsigned int>(__container::raw(count)) * int_e<unsigned int>(unsigned(sizeof(T)));
    allocator keep(from);
    return reinterpret_cast<T*>(keep->template allocate<unsigned char>(bytes));
  }

  template <typename... Args>
  T& place(Args&&... args) {
    T* slot = m_data + __container::raw(m_size);
    if constexpr (std::is_trivially_constructible_v<T, Args&&...>) {
      ::new (static_cast<void*>(slot)) T(std::forward<Args>(args)...);
    } else {
      // The element is counted only when it was built without an error.
      FlagStack::FlagStackGuard scope;
      ::new (static_cast<void*>(slot)) T(std::forward<Args>(args)...);
      if (FlagStack::instance().top() && ErrorStack::plainCheckFails(kNoteFile, kLineAppendNote)) [[unlikely]] {
        std::destroy_at(slot);
        return __container::failureElement<T, PlaceSite>();
      }
    }
    ++m_size;
    return *slot;
  }

  [[gnu::noinline]] void growSlow(SizeT n, bool doubling) {
    FlagStack::FlagStackGuard scope;
    if (doubling) {
      SizeT twice = m_capacity * SizeT(2u);
      if (FlagStack::instance().top() && ErrorStack::plainCheckFails(kNoteFile, kLineStorageNote)) return;
      if (n < twice) n = twice;
    }
    allocator current;
    T* fresh = requestStorage(current, n);
    if (FlagStack::instance().top() && ErrorStack::plainCheckFails(kNoteFile, kLineStorageNote)) return;
    if (!fresh) return;
    T* old = m_data;
    auto count = __container::raw(m_size);
    if (old) {
      std::uninitialized_move(old, old + count, fresh);
      std::destroy(old, old + count);
      allocator keep(m_allocator);
      keep->deallocate_super(old);
    }
    m_allocator = std::move(current);
    m_data = fresh;
    m_capacity = n;
  }

  // Failure sites, each with its own failure element.
  struct AtSite;
  struct AtConstSite;
  struct PushSite;
  struct MovePushSite;
  struct PlaceSite;

  template <typename Site>
  [[gnu::cold, gnu::noinline]] static T& failedFull(const char* text) {
    __container::fail("tarvo_array_impl", 0, text);
    return __container::failureElement<T, Site>();
  }
  template <typename Site>
  [[gnu::cold, gnu::noinline]] static T& failedAt() {
    __container::fail("tarvo_array_impl", 0, "Bounds check error");
    return __container::failureElement<T, Site>();
  }

  allocator m_allocator;
  T* m_data;
  SizeT m_capacity;
  SizeT m_size;

  static inline bool s_initialized = false;
};

}  // namespace tarvo

#pragma pop_macro("TARVO_FILE")
