#pragma once
// Counted allocators and the process-wide allocator stack.
//
// Every heap block of the engine comes from an IAllocatorBase and goes back to the same
// one. An allocator counts the blocks it hands out and, while any is live, holds a
// reference to itself, so it outlives its last block even when every outside handle is
// gone. Allocators count blocks but impose no byte limit of their own; the engine's (the
// process-wide one, the one on malloc, and a read region, see tarvo_read_region.h) charge
// what they take from the heap to the run in progress (run_budget.h), so no kind of value
// or object escapes the run's memory bound.
//
// A default-constructed tarvo::allocator takes the current allocator: the top of the
// AllocatorStack, whose bottom entry is the process-wide CPP_AllocatorBase. That one keeps
// a reference to itself and is never destroyed, so blocks can come back to it at exit.
//
// Typed allocation (allocate<T>, allocate_and_construct<T>) is in tarvo_allocator_impl.h.

#include <malloc.h>

#include <cstdint>
#include <utility>

#include "general/containers/refcounted.h"
#include "general/error_stack.h"
#include "general/run_budget.h"
#include "general/sanitizer.h"

namespace tarvo {

namespace __allocator {

// Per-thread lists of freed small blocks of the C heap, one list per 16-byte size class, so
// that the engine's many short-lived blocks skip the heap's slower paths (a 1 KiB key code
// is above glibc's own thread cache). A block of class c has at least 16c - 8 usable bytes:
// glibc's chunk of 16c less its header, which is how a freed block's class is read back
// without a header of our own. Any block of the heap serves any thread, so a block freed
// on another thread simply joins that thread's lists.
struct BlockCache {
  static constexpr uint32_t kClasses = 257;  // 2 to 256 in use
  static constexpr uint64_t kLargest = 16 * 256 - 8;

  static constexpr uint32_t classOf(uint64_t size) { return size <= 24 ? 2u : uint32_t((size + 23) >> 4); }
  static constexpr uint64_t usableBytes(uint32_t c) { return 16 * uint64_t(c) - 8; }

  void* m_heads[kClasses];
  uint8_t m_room[kClasses];  // blocks each list may still take
};

// The thread's cache, on the heap from the thread's first miss until it ends; null before
// and after. Only the pointer is thread-local: the add-on is loaded with dlopen, where a
// thread_local is cheap only while the module's whole thread-local block is small.
extern constinit thread_local BlockCache* t_blockCache;

// Under the address sanitizer every block goes to its heap and back: its quarantine finds a
// use after free, and its leak checks, which libFuzzer runs between inputs, see no block
// held only through a list.
#ifdef TARVO_ADDRESS_SANITIZER
inline constexpr bool kCaching = false;
#else
inline constexpr bool kCaching = true;
#endif

// A cached block for size bytes, or null.
[[gnu::always_inline]] inline void* takeCached(uint64_t size) {
  if (!kCaching || size > BlockCache::kLargest) return nullptr;
  BlockCache* cache = t_blockCache;
  if (cache == nullptr) return nullptr;
  const uint32_t c = BlockCache::classOf(size);
  void* block = cache->m_heads[c];
  if (block != nullptr) {
    cache->m_heads[c] = *static_cast<void**>(block);
    ++cache->m_room[c];
  }
  return block;
}

// The usable bytes of a block of the heap that is still in use. glibc keeps a chunk's size
// in the word before the block; reading it there skips malloc_usable_size's look at the next
// chunk, a second cache line, on every free. A mapped chunk (bit 1) is far above the
// cache's largest class either way. Other heaps, and the sanitizers' own, are asked.
[[gnu::always_inline]] inline uint64_t usableBytesInUse(void* block) {
#if defined(__GLIBC__) && !defined(TARVO_ADDRESS_SANITIZER)
  const size_t header = static_cast<const size_t*>(block)[-1];
  if ((header & 2) == 0) return (header & ~size_t(7)) - sizeof(size_t);
#endif
  return malloc_usable_size(block);
}

// Puts a block on the list of class c; false when that list is full (or the thread's cache
// is not open).
[[gnu::always_inline]] inline bool keepInClass(void* block, uint32_t c) {
  BlockCache* cache = t_blockCache;
  if (cache == nullptr || cache->m_room[c] == 0) return false;
  --cache->m_room[c];
  *static_cast<void**>(block) = cache->m_heads[c];
  cache->m_heads[c] = block;
  return true;
}

// Keeps a block of the heap for reuse; false when it is too large or its list is full (or
// the thread's cache is not open), and the heap must take it.
[[gnu::always_inline]] inline bool keepCached(void* block) {
  if (!kCaching) return false;
  const uint64_t usable = usableBytesInUse(block);
  if (usable > BlockCache::kLargest) return false;
  return keepInClass(block, uint32_t((usable + 8) >> 4));
}

// A charged block of the heap starts with its stamp, the word just before the engine's
// pointer: the heap block's class in the cache (2 to 256) in its low kClassBits bits, a bit
// set when the block's charge is one class more (kChargeAbove), and above them the number of
// the run the block is charged to (EvaluationLimits::runNumber; 0: none), so that the block
// gives back exactly its charge, and only to that run. Run numbers are never reused, so no
// block of an earlier run gives budget to a later one whose serial is the same; the stamp
// keeps their low 54 bits, which a process would need centuries of runs to wrap. A block
// above the cache's classes (class 0) keeps its charge in a word before the stamp.
//
// One word costs a block nothing where its size leaves 8 bytes of its heap chunk spare; the
// engine's pointer then has 8-byte alignment, which is all its objects need (kBlockAlignment),
// where a larger block keeps the heap's 16. The charge is still what a block with a 16-byte
// header would take (chargedBytes), so that every run ends where it did: a run's count
// stands for at least what the heap gives it.
inline constexpr uint64_t kSmallStampBytes = 8;
inline constexpr uint64_t kLargeStampBytes = 16;
inline constexpr uint64_t kBlockAlignment = 8;
inline constexpr uint32_t kClassBits = 9;
inline constexpr uint64_t kClassMask = (uint64_t(1) << kClassBits) - 1;
inline constexpr uint64_t kChargeAbove = uint64_t(1) << kClassBits;
inline constexpr uint32_t kRunShift = kClassBits + 1;
inline constexpr uint64_t kRunMask = UINT64_MAX >> kRunShift;
static_assert(BlockCache::kClasses - 1 <= kClassMask && kSmallStampBytes % kBlockAlignment == 0 &&
              kLargeStampBytes % __STDCPP_DEFAULT_NEW_ALIGNMENT__ == 0);

// What a block of bytes takes from the heap, as the engine decides it from the size alone,
// never the heap's measure: a cached size's whole class with the heap's 8-byte chunk header;
// a larger block rounded to 16 with that header, and a block the heap maps on its own
// (128 KiB and more) rounded to whole pages.
[[gnu::always_inline]] constexpr uint64_t heapCharge(uint64_t bytes) {
  if (bytes <= BlockCache::kLargest) [[likely]]
    return 16 * uint64_t(BlockCache::classOf(bytes));
  if (bytes < (uint64_t(128) << 10)) return (bytes + 8 + 15) & ~uint64_t(15);
  return bytes > UINT64_MAX - 8192 ? UINT64_MAX : (bytes + 8 + 4095) & ~uint64_t(4095);
}

// The bytes to ask of the heap for a block of size bytes with its stamp: one word where the
// whole fits a cached class, two above; a size so large that the sum wraps asks for the most,
// which the heap refuses.
[[gnu::always_inline]] constexpr uint64_t stampedBytes(uint64_t size) {
  if (size <= BlockCache::kLargest - kSmallStampBytes) [[likely]]
    return size + kSmallStampBytes;
  return size > UINT64_MAX - kLargeStampBytes ? UINT64_MAX : size + kLargeStampBytes;
}
// The bytes whose heapCharge a block of size bytes is charged: the size with a 16-byte header.
[[gnu::always_inline]] constexpr uint64_t chargedBytes(uint64_t size) {
  return size > UINT64_MAX - kLargeStampBytes ? UINT64_MAX : size + kLargeStampBytes;
}

// Charges a block's heap charge to the run in progress and sets run to the run's number (0
// outside a run, nothing charged); false, run 0 and the memory error pending, when the run
// cannot hold it (reporting that end may still take from the reserve: true).
[[gnu::always_inline]] inline bool chargeBlock(uint64_t charge, uint64_t& run) {
  EvaluationLimits& limits = EvaluationLimits::instance();
  run = limits.runNumber() & kRunMask;
  if (run == 0 || limits.chargeMemory(charge) || run_budget::memoryRefused(charge)) [[likely]]
    return true;
  run = 0;
  return false;
}
// A block's charge back, when it goes during the run it is charged to.
[[gnu::always_inline]] inline void releaseBlock(uint64_t charge, uint64_t run) {
  if (run != 0) [[unlikely]] {
    EvaluationLimits& limits = EvaluationLimits::instance();
    if (run == (limits.runNumber() & kRunMask)) limits.releaseMemory(charge);
  }
}

// Writes the stamp at the start of a heap block of bytes (stampedBytes) charged charge
// (heapCharge of chargedBytes) and returns the engine's pointer.
[[gnu::always_inline]] inline void* stamp(void* raw, uint64_t bytes, uint64_t charge, uint64_t run) {
  auto* words = static_cast<uint64_t*>(raw);
  if (bytes <= BlockCache::kLargest) [[likely]] {
    const uint32_t c = BlockCache::classOf(bytes);
    words[0] = run << kRunShift | (charge > 16 * uint64_t(c) ? kChargeAbove : 0) | c;
    return words + 1;
  }
  words[0] = charge;
  words[1] = run << kRunShift;
  return words + 2;
}

// A stamped block read back: the heap block, its charge and its class (0 above the cache's).
struct Unstamped {
  void* raw;
  uint64_t charge;
  uint32_t cls;
};
// Gives an engine's pointer's charge back (to its run only) and to the held bytes, and
// returns what its stamp says.
[[gnu::always_inline]] inline Unstamped unstamp(void* block);

// Keeps a block of class c (0: none) for reuse; false when the heap must take it.
[[gnu::always_inline]] inline bool keepCachedClass(void* block, uint32_t c) {
  return kCaching && c != 0 && keepInClass(block, c);
}

// Bytes the engine holds from the heap now, in the sizes it charges: every stamped block of
// a charged allocator (in a run or not) and every chunk of a read region, spare ones
// included. The add-on tells V8 how this moves, so no walk of values is needed.
extern int64_t g_heldBytes;
[[gnu::always_inline]] inline void heldMore(uint64_t bytes) { g_heldBytes += int64_t(bytes); }
[[gnu::always_inline]] inline void heldLess(uint64_t bytes) { g_heldBytes -= int64_t(bytes); }

inline Unstamped unstamp(void* block) {
  const uint64_t word = static_cast<const uint64_t*>(block)[-1];
  Unstamped u;
  u.cls = uint32_t(word & kClassMask);
  if (u.cls != 0) [[likely]] {
    u.raw = static_cast<char*>(block) - kSmallStampBytes;
    u.charge = (uint64_t(u.cls) + ((word >> kClassBits) & 1)) * 16;
  } else {
    u.raw = static_cast<char*>(block) - kLargeStampBytes;
    u.charge = *static_cast<const uint64_t*>(u.raw);
  }
  releaseBlock(u.charge, word >> kRunShift);
  heldLess(u.charge);
  return u;
}

// The run's memory error for a block it cannot hold, signalled again should none be pending
// (a caller took the first off the stack to report it), so that no null comes without one.
[[gnu::cold, gnu::noinline]] void refuseRunMemory();

// The cache's slow paths: a heap block for size bytes (rounded up to its class when the
// cache keeps such blocks), or null; and a block the cache could not take given to the heap,
// or kept after the thread's cache is opened.
void* heapBlock(uint64_t size);
void heapFree(void* block);
// The heap allocator's error for a block it could not have.
[[gnu::cold, gnu::noinline]] void refuseHeapBlock();

}  // namespace __allocator

class IAllocatorBase : public RefCountableDecorator<IAllocatorBase> {
 public:
  IAllocatorBase() noexcept : m_liveCount(0), m_totalCount(0), m_onBlockCache(false), m_charged(false) {}
  IAllocatorBase(const IAllocatorBase&) = delete;
  IAllocatorBase& operator=(const IAllocatorBase&) = delete;
  // Counting never ends an allocator that holds itself; one ended by hand must not run its
  // own release sequence again from inside its destructor.
  ~IAllocatorBase() override {
    if (m_keepAlive.get() == this) attach();
    if (m_selfHandle.get() == this) attach();
  }

  // size bytes of uninitialised memory aligned to at least __allocator::kBlockAlignment, or
  // null after the concrete allocator has signalled an evaluation error (counts then
  // unchanged). A size of 0 goes to the heap as it is.
  void* allocate_super(uint64_t size) { return allocateInline(size); }
  // allocate_super inlined where blocks are made by the dozen per operation (trie units): a
  // constant size then also settles the cache's size class at compile time.
  [[gnu::always_inline]] void* allocateInline(uint64_t size) {
    // A failing allocate_impl signals and returns null, so the success path needs no scope.
    void* block;
    if (m_charged) {
      // A block of the heap carries its stamp and is charged to the run in progress.
      const uint64_t bytes = __allocator::stampedBytes(size);
      const uint64_t charge = __allocator::heapCharge(__allocator::chargedBytes(size));
      uint64_t run;
      if (!__allocator::chargeBlock(charge, run)) [[unlikely]]
        return refuseCharge();
      block = m_onBlockCache ? __allocator::takeCached(bytes) : nullptr;
      if (block == nullptr) {
        block = allocate_impl(bytes);
        if (block == nullptr) [[unlikely]] {
          __allocator::releaseBlock(charge, run);
          failedWithoutScope(TARVO_FILE, 147);
          return nullptr;
        }
      }
      block = __allocator::stamp(block, bytes, charge, run);
      __allocator::heldMore(charge);
    } else {
      block = allocate_impl(size);
      if (block == nullptr) [[unlikely]] {
        if (failedWithoutScope(TARVO_FILE, 147)) return nullptr;
      }
    }
    ++m_liveCount;
    ++m_totalCount;
    if (!m_selfHandle) m_selfHandle = this;
    return block;
  }

  // Takes back a block this allocator handed out. REQUIRES: block is not null and is
  // returned once. When it was the last live block and nobody else holds the allocator,
  // the allocator is destroyed here.
  // Inlined: trie units are given back by the dozen per operation. A charged block's stamp
  // records its bytes, so the caller need not say them.
  [[gnu::always_inline]] void deallocate_super(void* block) {
    if (m_charged) {
      const __allocator::Unstamped u = __allocator::unstamp(block);
      if (!m_onBlockCache || !__allocator::keepCachedClass(u.raw, u.cls)) deallocate_impl(u.raw);
    } else {
      deallocate_impl(block);
    }
    if (--m_liveCount == 0) m_selfHandle = nullptr;
  }

  // Room for n objects of T, nothing constructed; null after an evaluation error. The byte
  // count is computed in checked 64-bit arithmetic; a zero or negative n, an overflowing
  // byte count and heap exhaustion are evaluation errors.
  template <typename T, typename CountT>
  T* allocate(CountT n);

  // n objects of T, each constructed from args in index order; a counted T records this
  // allocator and is allocated one at a time. Null after an evaluation error, or after a
  // constructor raised one: then the objects already built are destroyed and the block is
  // given back.
  template <typename T, typename CountT, typename... Args>
  T* allocate_and_construct(CountT n, Args&&... args);
  // allocate_and_construct<T>(1, args...) for a counted T that cannot throw, with the same
  // results and notes; inline, without the scope and unwinding an array needs, for objects
  // made by the dozen per operation (trie units).
  template <typename T, typename... Args>
  T* construct_counted(Args&&... args);

  // Holds a reference to itself for the rest of its life: it is never destroyed.
  void keepAlive() { m_keepAlive = this; }

  bool isKeptAlive() const { return static_cast<bool>(m_keepAlive); }
  // Blocks handed out and not yet returned.
  int32_t liveCount() const { return m_liveCount; }
  // Successful allocations over the allocator's life (modulo 2^32).
  uint32_t totalCount() const { return m_totalCount; }
  // Whether the allocator holds itself because a block is live.
  bool isBusy() const { return static_cast<bool>(m_selfHandle); }
  // Whether blocks asked for one after another lie one after another (a region bumps them
  // out of its chunks): a walk that takes apart what was made in order can then ask for the
  // lines it comes to next by their addresses.
  bool laysOutInOrder() const { return m_inOrder; }

 protected:
  // Reached only through allocate_super and deallocate_super, which keep the counts. A
  // failing allocate_impl signals an evaluation error and returns null.
  virtual void* allocate_impl(uint64_t size) = 0;
  virtual void deallocate_impl(void* block) = 0;

  // For allocators whose blocks are charged to the run in progress: allocate_impl is asked
  // for each block with its stamp before it (__allocator::stamp), and deallocate_impl is
  // given back the block it made.
  struct Charged {};
  explicit IAllocatorBase(Charged) noexcept : IAllocatorBase() { m_charged = true; }
  // For charged allocators on the C heap whose blocks may pass through the thread's block
  // cache: allocate_impl is then reached only on a miss and must return a block from
  // __allocator::heapBlock, and deallocate_impl must give blocks to __allocator::heapFree.
  struct OnBlockCache {};
  explicit IAllocatorBase(OnBlockCache) noexcept : IAllocatorBase(Charged{}) { m_onBlockCache = true; }
  // For allocators that lay blocks out in the order they are asked for.
  struct InOrder {};
  explicit IAllocatorBase(InOrder) noexcept : IAllocatorBase() { m_inOrder = true; }

 private:
  enum class Request { Blocks, Objects };
  // Cold paths of typed allocation: each signals its evaluation error inside a scope of its
  // own, standing for the scope of the request that the success path does without.
  [[gnu::cold, gnu::noinline]] static void refuseCount(Request request, bool negative);
  [[gnu::cold, gnu::noinline]] static void refuseArray(bool counted);
  // A block the run in progress cannot hold: null, its memory error pending (signalled
  // again should nothing be pending, so no caller sees a null without an error).
  [[gnu::cold, gnu::noinline]] static void* refuseCharge();

  // The failure branch of a call made without a scope of its own: a failure raised since
  // the call is treated as if that scope had been open (note, flag merged into the caller's
  // scope, or kept as the outermost one). True when the caller returns its failure value;
  // false when nothing failed or the pending error is flow control.
  [[gnu::cold, gnu::noinline]] static bool failedWithoutScope(const char* file, int line);

  template <typename CountT>
  static bool acceptCount(CountT n, Request request, uint64_t& count);

  // Members go in reverse order: the self handle, then the keep-alive, then the owner.
  Handle<IAllocatorBase> m_keepAlive;
  int32_t m_liveCount;
  uint32_t m_totalCount;
  Handle<IAllocatorBase> m_selfHandle;
  bool m_onBlockCache;
  bool m_charged;
  bool m_inOrder = false;
};

// The engine's default: on the C heap through the thread's block cache.
class CPP_AllocatorBase final : public IAllocatorBase {
 public:
  CPP_AllocatorBase() noexcept : IAllocatorBase(OnBlockCache{}) {}

 protected:
  void* allocate_impl(uint64_t size) override;
  void deallocate_impl(void* block) override;
};

// On malloc and free.
class C_AllocatorBase final : public IAllocatorBase {
 public:
  C_AllocatorBase() noexcept : IAllocatorBase(Charged{}) {}

 protected:
  void* allocate_impl(uint64_t size) override;
  void deallocate_impl(void* block) override;
};

// A handle to an allocator. Default construction takes the current allocator.
class allocator : public Handle<IAllocatorBase> {
 public:
  allocator();
  allocator(std::nullptr_t) noexcept {}
  allocator(IAllocatorBase* object) noexcept : Handle(object) {}
  allocator(const Handle<IAllocatorBase>& other) noexcept : Handle(other) {}
  allocator(Handle<IAllocatorBase>&& other) noexcept : Handle(std::move(other)) {}
  allocator(const allocator&) noexcept = default;
  allocator(allocator&&) noexcept = default;
  allocator& operator=(const allocator&) = default;
  allocator& operator=(allocator&&) noexcept = default;
};

// Which allocator is current: a stack of at most 200 distinct entries, each standing for
// m_repeat consecutive pushes of one allocator. One process-wide object, built on first use.
class AllocatorStack {
 public:
  static constexpr int32_t kCapacity = 200;

  struct Entry {
    allocator m_handle{nullptr};
    int32_t m_repeat = 0;
  };

  static AllocatorStack& instance() {
    // Never destroyed: at exit its entries are released, and later requests get the
    // process-wide allocator.
    alignas(AllocatorStack) static unsigned char storage[sizeof(AllocatorStack)];
    static AllocatorStack* stack = new (storage) AllocatorStack();
    return *stack;
  }

  // The current allocator: the top entry's, or the process-wide one when the stack is
  // empty or the top holds an empty handle.
  IAllocatorBase* current() const {
    IAllocatorBase* top = m_depth > 0 ? m_entries[m_depth - 1].m_handle.get() : nullptr;
    return top ? top : cppAlloc;
  }

  // Makes a the current allocator. Pushing the allocator already on top only counts the
  // repeat. A push that would need a 201st entry signals an evaluation error and leaves the
  // stack as it was; the pop that matches it is absorbed.
  void push(const allocator& a);
  // Undoes the latest push. The entry that the stack was built with is never removed.
  void pop();

  int32_t depth() const { return m_depth; }
  // Whether a push of a new allocator would be taken, not refused.
  bool takesPush() const { return m_refused == 0 && m_depth < kCapacity; }
  // REQUIRES: 0 <= index < kCapacity.
  const Entry& entry(int32_t index) const { return m_entries[index]; }
  // The process-wide allocator at the bottom of the stack.
  static IAllocatorBase* processWide() { return instance().cppAlloc; }
  // Run once at process exit: releases every entry. Blocks still live report nothing; the
  // process-wide allocator keeps itself, takes blocks back and serves later requests.
  static void releaseAtExit();

  AllocatorStack(const AllocatorStack&) = delete;
  AllocatorStack& operator=(const AllocatorStack&) = delete;

 private:
  AllocatorStack();
  [[gnu::cold, gnu::noinline]] void refusePush();

  Entry m_entries[kCapacity];
  int32_t m_depth;
  int32_t m_refused;  // pushes refused for want of room, not yet matched by a pop
  static inline IAllocatorBase* cppAlloc = nullptr;
};

inline allocator::allocator() : Handle(AllocatorStack::instance().current()) {}

}  // namespace tarvo

#include "general/containers/tarvo_allocator_impl.h"
