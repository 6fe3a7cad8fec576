#include "general/containers/tarvo_allocator.h"

#include <cstdlib>
#include <new>

namespace tarvo {

namespace __allocator {

constinit thread_local BlockCache* t_blockCache = nullptr;
constinit int64_t g_heldBytes = 0;

namespace {

// Each list holds at most 64 blocks and 8 KiB, so a thread keeps at most about 2 MiB.
constexpr uint8_t roomOf(uint32_t c) {
  const uint64_t blocks = 8192 / (16 * uint64_t(c));
  return uint8_t(blocks > 64 ? 64 : blocks < 2 ? 2 : blocks);
}

enum : uint8_t { kFresh, kOpen, kClosed };
constinit thread_local uint8_t t_cacheState = kFresh;

void giveBack(BlockCache& cache) {
  for (uint32_t c = 0; c < BlockCache::kClasses; ++c) {
    while (void* block = cache.m_heads[c]) {
      cache.m_heads[c] = *static_cast<void**>(block);
      std::free(block);
    }
  }
}

// Hands the thread's cached blocks and the cache back to the heap when the thread ends.
// Blocks freed later (by exit-time destructors) go straight to the heap.
struct ThreadExit {
  // Written once: the write constructs the object, which registers its destructor.
  bool m_armed = false;
  ~ThreadExit() {
    t_cacheState = kClosed;
    if (BlockCache* cache = t_blockCache) {
      t_blockCache = nullptr;
      giveBack(*cache);
      std::free(cache);
    }
  }
};
thread_local ThreadExit t_threadExit;

// Without memory for the cache the thread stays fresh, and tries again at its next miss.
void open() {
  auto* cache = static_cast<BlockCache*>(std::calloc(1, sizeof(BlockCache)));
  if (cache == nullptr) return;
  t_threadExit.m_armed = true;
  for (uint32_t c = 2; c < BlockCache::kClasses; ++c) cache->m_room[c] = roomOf(c);
  t_blockCache = cache;
  t_cacheState = kOpen;
}

}  // namespace

void* heapBlock(uint64_t size) {
  if (!kCaching || size > BlockCache::kLargest) return std::malloc(size);
  if (t_cacheState == kFresh) open();
  // The whole class, so the block goes back to the list it was taken for.
  return std::malloc(BlockCache::usableBytes(BlockCache::classOf(size)));
}

void heapFree(void* block) {
  if (kCaching && t_cacheState == kFresh) {
    open();
    if (keepCached(block)) return;
  }
  std::free(block);
}

void refuseRunMemory() {
  if (!FlagStack::instance().m_errorPending) run_budget::signalMemoryLimit();
}

void refuseHeapBlock() {
  ErrorStack::instance().signalError<CEvalError>("tarvo_allocator", 11, "Failed to allocate memory via ::operator new().");
}

}  // namespace __allocator

void* CPP_AllocatorBase::allocate_impl(uint64_t size) {
  void* block = __allocator::heapBlock(size);
  if (!block) [[unlikely]]
    __allocator::refuseHeapBlock();
  return block;
}

void CPP_AllocatorBase::deallocate_impl(void* block) { __allocator::heapFree(block); }

void* C_AllocatorBase::allocate_impl(uint64_t size) {
  void* block = std::malloc(size);
  if (!block) [[unlikely]]
    ErrorStack::instance().signalError<CEvalError>("tarvo_allocator", 21, "Memory allocation via malloc() failed");
  return block;
}

void C_AllocatorBase::deallocate_impl(void* block) { std::free(block); }

void IAllocatorBase::refuseCount(Request request, bool negative) {
  static constexpr const char* kMessages[2][2] = {
      {"Attempted to create zero-length array of blocks", "Attempted to create negative-length array of blocks"},
      {"Attempted to create zero-length array of objects", "Attempted to create negative-length array of objects"},
  };
  // In a scope of its own, as the request's own scope would be: outside every scope the
  // failed flag then stays as the outermost entry.
  FlagStack::FlagStackGuard scope;
  ErrorStack::instance().signalError<CEvalError>("tarvo_allocator", 32,
                                                 kMessages[request == Request::Objects][negative]);
}

void IAllocatorBase::refuseArray(bool counted) {
  FlagStack::FlagStackGuard scope;
  ErrorStack::instance().signalError<CEvalError>(
      "tarvo_allocator", 37,
      counted ? "Attempted to create an array of reference-counted objects"
              : "Attempted to create an array of objects from arguments that can be used only once");
}

void* IAllocatorBase::refuseCharge() {
  __allocator::refuseRunMemory();
  failedWithoutScope(TARVO_FILE, 43);
  return nullptr;
}

bool IAllocatorBase::failedWithoutScope(const char* file, int line) {
  FlagStack& flags = FlagStack::instance();
  if (!flags.m_errorPending) return false;  // nothing was signalled
  // The scope the call would have run in, opened now: the failure raised its flag, and
  // closing it merges the flag as it would have then.
  FlagStack::FlagStackGuard scope;
  flags.top() = true;
  return ErrorStack::plainCheckFails(file, line);
}

AllocatorStack::AllocatorStack() : m_depth(0), m_refused(0) {
  alignas(CPP_AllocatorBase) static unsigned char buffer[sizeof(CPP_AllocatorBase)];
  if (!cppAlloc) {
    CPP_AllocatorBase* process = new (buffer) CPP_AllocatorBase();
    process->keepAlive();
    cppAlloc = process;
  }
  push(allocator(cppAlloc));
  std::atexit(&AllocatorStack::releaseAtExit);
}

void AllocatorStack::push(const allocator& a) {
  if (m_refused > 0) [[unlikely]] {
    refusePush();  // keeps pushes and pops in step behind a refused one
    return;
  }
  if (m_depth > 0) {
    Entry& top = m_entries[m_depth - 1];
    if (top.m_handle == a) {
      if (top.m_repeat == INT32_MAX) [[unlikely]] {
        refusePush();
        return;
      }
      ++top.m_repeat;
      return;
    }
  }
  if (m_depth == kCapacity) [[unlikely]] {
    refusePush();
    return;
  }
  Entry& entry = m_entries[m_depth];
  entry.m_handle = a;
  entry.m_repeat = 1;
  ++m_depth;
}

void AllocatorStack::pop() {
  if (m_refused > 0) {
    --m_refused;
    return;
  }
  if (m_depth <= 0) return;
  Entry& top = m_entries[m_depth - 1];
  if (top.m_repeat > 1) {
    --top.m_repeat;
  } else if (top.m_repeat == 1 && m_depth > 1) {
    top.m_repeat = 0;
    top.m_handle = nullptr;
    --m_depth;
  }
}

void AllocatorStack::refusePush() {
  ++m_refused;
  ErrorStack::instance().signalError<CEvalError>(
      "tarvo_allocator", 98, "Allocator stack overflow: more than 200 allocators pushed without a pop");
}

void AllocatorStack::releaseAtExit() {
  AllocatorStack& stack = instance();
  for (int32_t i = kCapacity - 1; i >= 0; --i) {
    stack.m_entries[i].m_handle = nullptr;
    stack.m_entries[i].m_repeat = 0;
  }
  stack.m_depth = 0;
  stack.m_refused = 0;
}

}  // namespace tarvo
