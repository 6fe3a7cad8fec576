#pragma once
// Counted allocators and the process-wide allocator stack.
//
// Every heap block of the engine comes from an IAllocatorBase and goes back to the same
// one. An allocator counts the blocks it hands out and, while any is live, holds a
// reference to itself, so it outlives its last block even when every outside handle is
// gone. Allocators count blocks but impose no byte limit.
//
// A default-constructed tarvo::allocator takes the current allocator: the top of the
// AllocatorStack, whose bottom entry is the process-wide CPP_AllocatorBase. That one keeps
// a reference to itself and is never destroyed, so blocks can come back to it at exit.
//
// Typed allocation (allocate<T>, allocate_and_construct<T>) is in tarvo_allocator_impl.h.

#include <cstdint>
#include <utility>

#include "general/containers/refcounted.h"
#include "general/error_stack.h"

namespace tarvo {

class IAllocatorBase : public RefCountableDecorator<IAllocatorBase> {
 public:
  IAllocatorBase() noexcept : m_liveCount(0), m_totalCount(0) {}
  IAllocatorBase(const IAllocatorBase&) = delete;
  IAllocatorBase& operator=(const IAllocatorBase&) = delete;
  // Counting never ends an allocator that holds itself; one ended by hand must not run its
  // own release sequence again from inside its destructor.
  ~IAllocatorBase() override {
    if (m_keepAlive.get() == this) attach();
    if (m_selfHandle.get() == this) attach();
  }

  // size bytes of uninitialised memory with the heap's alignment, or null after the concrete
  // allocator has signalled an evaluation error (counts then unchanged). A size of 0 goes to
  // the heap as it is.
  void* allocate_super(uint64_t size) {
    // A failing allocate_impl signals and returns null, so the success path needs no scope.
    void* block = allocate_impl(size);
    if (block == nullptr) [[unlikely]] {
      if (failedWithoutScope(TARVO_FILE, __LINE__)) return nullptr;
    }
    ++m_liveCount;
    ++m_totalCount;
    if (!m_selfHandle) m_selfHandle = this;
    return block;
  }

  // Takes back a block this allocator handed out. REQUIRES: block is not null and is
  // returned once. When it was the last live block and nobody else holds the allocator,
  // the allocator is destroyed here.
  void deallocate_super(void* block) {
    deallocate_impl(block);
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

  // Holds a reference to itself for the rest of its life: it is never destroyed.
  void keepAlive() { m_keepAlive = this; }

  bool isKeptAlive() const { return static_cast<bool>(m_keepAlive); }
  // Blocks handed out and not yet returned.
  int32_t liveCount() const { return m_liveCount; }
  // Successful allocations over the allocator's life (modulo 2^32).
  uint32_t totalCount() const { return m_totalCount; }
  // Whether the allocator holds itself because a block is live.
  bool isBusy() const { return static_cast<bool>(m_selfHandle); }

 protected:
  // Reached only through allocate_super and deallocate_super, which keep the counts. A
  // failing allocate_impl signals an evaluation error and returns null.
  virtual void* allocate_impl(uint64_t size) = 0;
  virtual void deallocate_impl(void* block) = 0;

 private:
  enum class Request { Blocks, Objects };
  // Cold paths of typed allocation: each signals its evaluation error inside a scope of its
  // own, standing for the scope of the request that the success path does without.
  [[gnu::cold, gnu::noinline]] static void refuseCount(Request request, bool negative);
  [[gnu::cold, gnu::noinline]] static void refuseArray(bool counted);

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
};

// On the non-throwing global operator new and delete.
class CPP_AllocatorBase final : public IAllocatorBase {
 protected:
  void* allocate_impl(uint64_t size) override;
  void deallocate_impl(void* block) override;
};

// On malloc and free.
class C_AllocatorBase final : public IAllocatorBase {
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
