#pragma once
// tarvo::vector<T, SizeT, BlockSize>: the growable sequence whose elements never move.
// Elements live in blocks of BlockSize (32) slots, tarvo::farray<T, 32, SizeT>, allocated
// one at a time from the vector's allocator and given back only when the vector dies. The
// block pointers live in a heap array, the block table; growth moves only those pointers.
// So a reference to an element stays valid until that element is removed.
//
// Layout: element i is in slot i % 32 of block i / 32. The blocks before the one holding
// the last element are full, every later one is empty, and removing elements never gives
// a block back: emptied blocks are reused by later appends.
//
// SizeT is int_e<unsigned int> (the checked form: bounds and emptiness are tested and size
// arithmetic reports overflow) or plain unsigned int (the unchecked form: no test of its
// own, arithmetic wraps; the caller keeps every index below size() and never pops an empty
// vector). Only the block table's own bound test stays in the unchecked form.
//
// The vector's own failures are evaluation errors "(tarvo_vector_impl:LINE): text"; a
// failed call returns the shared failure element of T, emptied on every failure.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "general/containers/allocate_not_initialize.h"
#include "general/containers/array_like_mixins.h"
#include "general/containers/container_failure.h"
#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_array_impl.h"
#include "general/containers/tarvo_heap_array_impl.h"
#include "general/containers/tarvo_integer_impl.h"
#include "general/error_stack.h"

namespace tarvo {

namespace __vector {
// The fixed lines the notes of the block vector name, with the file "tarvo_vector_impl".
inline constexpr const char* kNoteFile = "tarvo_vector_impl";
enum NoteLine : int {
  kLineListRoom = 106,
  kLineListAppend = 110,
  kLineDestroyPop = 151,
  kLineDestroyBlock = 158,
  kLineAppend = 235,
  kLineMoveAppend = 247,
  kLinePop = 258,
  kLineResizeRoom = 314,
  kLineResizeAppend = 318,
  kLineResizePop = 326,
  kLineTableGrowth = 338,
  kLineRoomCheck = 341,
  kLineBlock = 345,
};
// A failure in the innermost scope that is not flow control: notes it at line and says so.
inline bool failedAt(int line) {
  return FlagStack::instance().top() && ErrorStack::plainCheckFails(kNoteFile, line);
}
}  // namespace __vector

template <typename T, typename SizeT = int_e<unsigned int>, unsigned int BlockSize = 32>
class vector : public ArrayLikeIterableDecorator<vector<T, SizeT, BlockSize>, T, SizeT, false> {
  static_assert(BlockSize > 0 && (BlockSize & (BlockSize - 1)) == 0, "blocks are a power of two");

  static constexpr bool kChecked = __container::kChecked<SizeT>;
  using Raw = __container::raw_size_t<SizeT>;

 public:
  using Block = farray<T, BlockSize, SizeT>;
  using BlockTable = array<Block*, SizeT>;

  // ---- lifecycle ---------------------------------------------------------------------------

  // An empty vector on the current allocator with room for at least n elements (ceil(n / 32)
  // empty blocks); nothing constructed. A refused reservation stays in the caller's scope
  // and leaves a valid empty vector with whatever room was reached.
  vector(AllocateNotInitialize, SizeT n) : m_size(0u) {
    __initialize();
    ensure_allocated_size(n);
  }

  // Copies of other's elements in order, in blocks of its own from the current allocator
  // (not other's). A failed append is reported and skipped; the copy goes on.
  vector(const vector& other) : vector(AllocateNotInitialize{}, other.m_size) {
    for (Raw i = 0; i < __container::raw(other.m_size); ++i) push_back(T(other.at(SizeT(i))));
  }

  // Takes over other's blocks, elements and allocator: no element moves and nothing is
  // allocated. other is left empty (no blocks, no table storage) and usable.
  vector(vector&& other) noexcept
      : m_allocator(other.m_allocator), m_blocks(std::move(other.m_blocks)), m_size(other.m_size) {
    __initialize();
    other.m_size = SizeT(0u);
  }

  // Copies of the list's elements in order. A failure stops the copy after the note
  // "Error barrier was hit"; the elements appended so far stay.
  vector(std::initializer_list<T> list) : m_size(0u) {
    FlagStack::FlagStackGuard scope;
    __initialize();
    SizeT n(list.size());
    if (__vector::failedAt(__vector::kLineListRoom)) return;
    ensure_allocated_size(n);
    if (__vector::failedAt(__vector::kLineListRoom)) return;
    for (const T& value : list) {
      push_back(T(value));
      if (__vector::failedAt(__vector::kLineListAppend)) return;
    }
  }

  // Copies of the elements of any source with size() and at(i). When the room cannot be
  // reserved the vector stays empty; a failed append is reported and skipped.
  template <typename V>
    requires(!std::is_base_of_v<vector, V>) && requires(const V& v) { v.at(v.size()); }
  explicit vector(const V& source) : m_size(0u) {
    FlagStack::FlagStackGuard scope;
    __initialize();
    using SourceSize = decltype(source.size());
    SourceSize count = source.size();
    SizeT n(count);
    TARVO_CHECK(122);
    ensure_allocated_size(n);
    TARVO_CHECK(124);
    for (SourceSize i{}; i < count; ++i) push_back(T(source.at(i)));
  }

  // Destroys the elements from the last to the first, then gives the blocks back in table
  // order, then the table storage and the allocator handles. An error raised meanwhile is
  // noted and passed on, but never stops the teardown.
  ~vector() {
    FlagStack::FlagStackGuard scope;
    if constexpr (std::is_trivially_destructible_v<T>) {
      m_size = SizeT(0u);
    } else {
      while (m_size != SizeT(0u)) {
        Raw before = __container::raw(m_size);
        pop_back();
        if (__container::raw(m_size) == before) break;  // only a broken layout gets here
      }
    }
    Raw blocks = __container::raw(m_blocks.size());
    for (Raw b = 0; b < blocks; ++b) releaseBlock(m_blocks.at(SizeT(b)));
    if (FlagStack::instance().top()) [[unlikely]]
      ErrorStack::plainCheckFails(__vector::kNoteFile, __vector::kLineDestroyPop);
  }

  // Destruction of this vector, then copy or move construction in place; assigning a vector
  // to itself does nothing.
  vector& operator=(const vector& other) {
    if (this != &other) {
      this->~vector();
      ::new (static_cast<void*>(this)) vector(other);
    }
    return *this;
  }
  vector& operator=(vector&& other) noexcept {
    if (this != &other) {
      this->~vector();
      ::new (static_cast<void*>(this)) vector(std::move(other));
    }
    return *this;
  }

  // The one-time self-check of this instantiation: a one-block scratch vector, one default
  // element appended and read back. Its errors stay in the caller's scope.
  static void __initialize() {
    if (s_initialized) [[likely]]
      return;
    s_initialized = true;
    vector scratch(AllocateNotInitialize{}, SizeT(BlockSize));
    scratch.push_back(T());
    (void)scratch.at(SizeT(0u));
    (void)scratch.allocated_size();
  }

  // ---- capacity ----------------------------------------------------------------------------

  // Makes room for n elements: when the table's slots cannot hold ceil(n / 32) blocks it
  // grows to n / 32 + 1 slots with doubling, then empty blocks are appended up to
  // ceil(n / 32). No element moves and the size is unchanged. A failure (no memory for the
  // table or a block; a capacity beyond 32 bits) stays in the caller's scope; the blocks
  // added before it stay, and a later call adds only the missing ones.
  void ensure_allocated_size(SizeT n) {
    if (hasRoomFor(__container::raw(n))) [[likely]]
      return;
    makeRoom(n);
  }
  void reserve(SizeT n) { ensure_allocated_size(n); }

  // The number of blocks times 32; in the checked form a product beyond 32 bits is
  // reported and yields 0.
  SizeT allocated_size() const { return m_blocks.size() * SizeT(BlockSize); }
  unsigned int __debug_allocated_size() const { return __container::raw(allocated_size()); }
  SizeT size() const { return m_size; }
  SizeT length() const { return m_size; }
  unsigned int __debug_size() const { return __container::raw(m_size); }
  // A vector raises its own capacity when elements are added.
  static constexpr bool canAutoGrow() { return true; }
  // The table of block pointers, for diagnostics.
  const BlockTable& __debug_block_table() const { return m_blocks; }
  const allocator& getAllocator() const { return m_allocator; }

  // ---- elements ----------------------------------------------------------------------------

  // Element i. Checked form: an index not below size() raises "(tarvo_vector_impl:192):
  // Bounds check failed for vector::at()" (the const form: line 204) and returns the
  // failure element.
  T& at(SizeT i) {
    if constexpr (kChecked) {
      if (!(i < m_size)) [[unlikely]]
        return failedAt();
    }
    return slot(i);
  }
  const T& at(SizeT i) const {
    if constexpr (kChecked) {
      if (!(i < m_size)) [[unlikely]]
        return failedAtConst();
    }
    return const_cast<vector*>(this)->slot(i);
  }
  T& operator[](SizeT i) { return at(i); }
  const T& operator[](SizeT i) const { return at(i); }
  // The const at() of i converted to SizeT; a negative i reports the conversion as well.
  const T& __debug_at(int i) const { return at(SizeT(i)); }
  const T& __debug_examine(int i) const { return at(SizeT(i)); }

  // The last element. Empty: "(tarvo_vector_impl:215): Attempting to get last() element of
  // vector where it is empty" (the const form: line 224) and the failure element.
  T& last() {
    if (m_size == SizeT(0u)) [[unlikely]]
      return failedLast();
    return at(SizeT(__container::raw(m_size) - 1));
  }
  const T& last() const {
    if (m_size == SizeT(0u)) [[unlikely]]
      return failedLastConst();
    return at(SizeT(__container::raw(m_size) - 1));
  }
  T& back() { return last(); }
  const T& back() const { return last(); }

  // Appends value moved into its slot and returns the new element. When no room can be
  // made the failure element comes back, with the note "Error barrier was hit" after the
  // growth's error; size, elements and value are untouched. The size is raised only once
  // the element is in place, so an element whose construction failed is never counted.
  T& push_back(T&& value) {
    if (!hasRoomFor(uint64_t(__container::raw(m_size)) + 1)) [[unlikely]]
      if (!makeRoomForOneMore(__vector::kLineMoveAppend)) return failedPush<MovePushSite>();
    return place(std::move(value));
  }
  // Appends an element built in place: no argument gives T's default value, one element
  // (taken by value) is moved into the slot.
  template <typename... Args>
  T& push_back(Args... args) {
    if (!hasRoomFor(uint64_t(__container::raw(m_size)) + 1)) [[unlikely]]
      if (!makeRoomForOneMore(__vector::kLineAppend)) return failedPush<PushSite<Args...>>();
    return place(std::move(args)...);
  }

  // Removes and destroys the last element; its block stays for reuse. Checked form, empty:
  // "(tarvo_vector_impl:256): Failed to remove vector element - no more elements".
  void pop_back() {
    if constexpr (kChecked) {
      if (m_size == SizeT(0u)) [[unlikely]] {
        failedPop();
        return;
      }
    }
    Raw last = __container::raw(m_size) - 1;
    Block* block = m_blocks.at(SizeT(last / BlockSize));
    if (block == nullptr) [[unlikely]]
      return;  // an empty unchecked vector: the table reported the index
    if constexpr (std::is_trivially_destructible_v<T>) {
      block->pop_back();
      m_size = SizeT(last);
    } else {
      // The element is gone once the block's count dropped, whatever its destructor raised.
      FlagStack::FlagStackGuard scope;
      auto before = block->size();
      block->pop_back();
      if (block->size() != before) m_size = SizeT(last);
      if (FlagStack::instance().top()) [[unlikely]]
        ErrorStack::plainCheckFails(__vector::kNoteFile, __vector::kLinePop);
    }
  }

  // Grows by appending elements built from args (none: default elements), all blocks
  // reserved first, or shrinks by removing from the end; blocks are kept either way. A
  // failure stops after the note "Error barrier was hit"; what was done so far stays.
  template <typename... Args>
  void resize(SizeT n, Args... args) {
    FlagStack::FlagStackGuard scope;
    if (m_size < n) {
      ensure_allocated_size(n);
      if (__vector::failedAt(__vector::kLineResizeRoom)) return;
      while (m_size < n) {
        Raw before = __container::raw(m_size);
        push_back<Args...>(args...);
        if (__vector::failedAt(__vector::kLineResizeAppend)) return;
        if (__container::raw(m_size) == before) return;
      }
    } else {
      while (n < m_size) {
        pop_back();
        if (__vector::failedAt(__vector::kLineResizePop)) return;
      }
    }
  }

 private:
  // Whether the blocks already in the table hold n elements. In the checked form a table
  // whose slots times 32 leave 32 bits always takes the slow path, which reports it.
  bool hasRoomFor(uint64_t n) const {
    uint64_t blocks = __container::raw(m_blocks.size());
    if constexpr (kChecked) {
      uint64_t slots = __container::raw(m_blocks.capacity());
      return n <= blocks * BlockSize && slots * BlockSize <= UINT32_MAX;
    } else {
      return n <= Raw(Raw(blocks) * BlockSize);
    }
  }

  T& slot(SizeT i) {
    Raw r = __container::raw(i);
    Block* block = m_blocks.at(SizeT(r / BlockSize));
    // Beyond the blocks (only the unchecked form gets here): the table reported the index.
    if (block == nullptr) [[unlikely]]
      return __container::failureElement<T, UncheckedAtSite>();
    return block->at(SizeT(r % BlockSize));
  }

  template <typename... Args>
  T& place(Args&&... args) {
    Block* block = m_blocks.at(SizeT(__container::raw(m_size) / BlockSize));
    if constexpr (std::is_trivially_constructible_v<T, Args&&...>) {
      T& element = block->push_back(std::forward<Args>(args)...);
      m_size = SizeT(__container::raw(m_size) + 1);
      return element;
    } else {
      auto before = block->size();
      T& element = block->push_back(std::forward<Args>(args)...);
      if (block->size() != before) m_size = SizeT(__container::raw(m_size) + 1);
      return element;
    }
  }

  [[gnu::noinline]] bool makeRoomForOneMore(int noteLine) {
    FlagStack::FlagStackGuard scope;
    SizeT n = m_size + SizeT(1u);
    ensure_allocated_size(n);
    return !__vector::failedAt(noteLine);
  }

  [[gnu::noinline]] void makeRoom(SizeT n) {
    FlagStack::FlagStackGuard scope;
    if (m_blocks.capacity() * SizeT(BlockSize) < n) {
      m_blocks.grow(n / SizeT(BlockSize) + SizeT(1u), true);
      if (__vector::failedAt(__vector::kLineTableGrowth)) return;
    }
    if (__vector::failedAt(__vector::kLineRoomCheck)) return;
    while (m_blocks.size() * SizeT(BlockSize) < n) {
      Block* block;
      {
        allocator keep(m_allocator);
        block = keep->template allocate_and_construct<Block>(1);
      }
      if (!block) [[unlikely]] {
        __vector::failedAt(__vector::kLineBlock);
        return;
      }
      if (__vector::failedAt(__vector::kLineBlock)) [[unlikely]] {
        releaseBlock(block);  // never entered in the table
        return;
      }
      Raw before = __container::raw(m_blocks.size());
      m_blocks.push_back(std::move(block));
      if (__container::raw(m_blocks.size()) == before) [[unlikely]] {
        releaseBlock(block);
        __vector::failedAt(__vector::kLineBlock);
        return;
      }
    }
  }

  void releaseBlock(Block* block) {
    if (!block) return;
    std::destroy_at(block);
    allocator keep(m_allocator);
    keep->deallocate_super(block);
  }

  [[gnu::cold, gnu::noinline]] static T& failedAt() {
    __container::fail("tarvo_vector_impl", 192, "(tarvo_vector_impl:192): Bounds check failed for vector::at()");
    return __container::failureElement<T, AtSite>();
  }
  [[gnu::cold, gnu::noinline]] static const T& failedAtConst() {
    __container::fail("tarvo_vector_impl", 204, "(tarvo_vector_impl:204): Bounds check failed for vector::at()");
    return __container::failureElement<T, AtConstSite>();
  }
  [[gnu::cold, gnu::noinline]] static T& failedLast() {
    __container::fail("tarvo_vector_impl", 215,
                      "(tarvo_vector_impl:215): Attempting to get last() element of vector where it is empty");
    return __container::failureElement<T, LastSite>();
  }
  [[gnu::cold, gnu::noinline]] static const T& failedLastConst() {
    __container::fail("tarvo_vector_impl", 224,
                      "(tarvo_vector_impl:224): Attempting to get last() element of vector where it is empty");
    return __container::failureElement<T, LastConstSite>();
  }
  [[gnu::cold, gnu::noinline]] static void failedPop() {
    __container::fail("tarvo_vector_impl", 256,
                      "(tarvo_vector_impl:256): Failed to remove vector element - no more elements");
  }
  template <typename Site>
  [[gnu::cold, gnu::noinline]] static T& failedPush() {
    return __container::failureElement<T, Site>();
  }

  // Failure sites, each with its own failure element; every in-place push_back form has its own.
  struct AtSite;
  struct AtConstSite;
  struct UncheckedAtSite;
  struct LastSite;
  struct LastConstSite;
  struct MovePushSite;
  template <typename... Args>
  struct PushSite;

  allocator m_allocator;
  BlockTable m_blocks;
  SizeT m_size;

  static inline bool s_initialized = false;
};

}  // namespace tarvo
