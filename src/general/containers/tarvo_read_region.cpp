#include "general/containers/tarvo_read_region.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "general/engine_turn.h"

#ifdef TARVO_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace tarvo {

namespace {

constexpr uint64_t kAlignment = 16;

#ifdef TARVO_ADDRESS_SANITIZER
// Before each bumped block: its size, poisoned like the room around it.
constexpr uint64_t kHeader = 16;
void poison(const void* at, uint64_t bytes) { ASAN_POISON_MEMORY_REGION(at, bytes); }
void unpoison(const void* at, uint64_t bytes) { ASAN_UNPOISON_MEMORY_REGION(at, bytes); }
#else
constexpr uint64_t kHeader = 0;
void poison(const void*, uint64_t) {}
void unpoison(const void*, uint64_t) {}
#endif

uint64_t roomFor(uint64_t size) { return kHeader + ((size + kAlignment - 1) & ~(kAlignment - 1)); }

// Chunks of ended regions kept for the next read, one list per chunk length (4 KiB to
// 1 MiB), holding at most what the region ended last held and never more than kMostSpare.
// Freed, the chunks of a large read would join the heap's top or be unmapped, and the next
// read would fault every page in again. Under the address sanitizer every chunk goes back,
// so that it sees them freed. The lists need no destructor of their own: a region ended by
// a destructor that runs after the thread's exit (a value held by a static object) still
// finds them, closed.
struct SpareChunks {
  static constexpr int kLengths = 9;
  void* m_heads[kLengths];
  uint64_t m_bytes;
  bool m_armed;   // the thread's exit will free the lists
  bool m_closed;  // it has: every chunk goes straight back

  static int classOf(uint64_t length) { return std::countr_zero(length / ReadRegion::kFirstChunk); }
  static uint64_t lengthOf(int c) { return ReadRegion::kFirstChunk << c; }

  void* take(uint64_t length) {
    const int c = classOf(length);
    void* chunk = m_heads[c];
    if (chunk == nullptr) {
      chunk = std::malloc(length);
      if (chunk != nullptr) __allocator::heldMore(length);
      return chunk;
    }
    m_heads[c] = *static_cast<void**>(chunk);
    m_bytes -= length;
    return chunk;
  }
  void keep(void* chunk, uint64_t length);
  // Frees the largest chunks first until at most limit bytes are kept: a read takes the
  // small ones first.
  void trim(uint64_t limit) {
    for (int c = kLengths - 1; c >= 0 && m_bytes > limit; --c) {
      while (m_heads[c] != nullptr && m_bytes > limit) {
        void* chunk = m_heads[c];
        m_heads[c] = *static_cast<void**>(chunk);
        m_bytes -= lengthOf(c);
        __allocator::heldLess(lengthOf(c));
        std::free(chunk);
      }
    }
  }
};

constinit thread_local SpareChunks t_spare{};

// The chunk bytes the latest region of the run in progress gave back to the spare lists, up
// to kMostSpare, less what the run's later reads took from them: the lists keep that much
// for the run, so it stays charged to the run (until it ends) and a read and drop followed by
// anything else counts what the process holds. Taken from the run's own regions' charges, not
// the lists, so it is the same in every build and process; what the lists hold from earlier
// runs or the host's reads is the host's. Process-wide, as the run's count is.
struct SpareCharge {
  uint64_t bytes;
  uint64_t run;  // EvaluationLimits::runNumber
};
constinit SpareCharge g_spareCharge{};

struct SpareExit {
  // Written once: the write constructs the object, which registers its destructor.
  bool m_armed = false;
  ~SpareExit() {
    t_spare.m_closed = true;
    // The count is process-wide: a thread ending while another runs waits for its turn.
    if (t_spare.m_bytes == 0) return;
    const engine_turn::WaitingTurn turn;
    t_spare.trim(0);
  }
};
thread_local SpareExit t_spareExit;

void SpareChunks::keep(void* chunk, uint64_t length) {
  if (kHeader != 0 || m_closed) {
    __allocator::heldLess(length);
    return std::free(chunk);
  }
  if (!m_armed) {
    t_spareExit.m_armed = true;
    m_armed = true;
  }
  const int c = classOf(length);
  *static_cast<void**>(chunk) = m_heads[c];
  m_heads[c] = chunk;
  m_bytes += length;
}

}  // namespace

uint64_t ReadRegion::spareBytes() { return t_spare.m_bytes; }

ReadRegion::~ReadRegion() {
  releaseChunks();
  s_alive.fetch_sub(1, std::memory_order_relaxed);
}

void ReadRegion::seal() {
  m_sealed = true;
  m_next = m_end = m_last = nullptr;
  if (m_bumpedLive == 0) releaseChunks();
}

void* ReadRegion::allocate_impl(uint64_t size) {
  // A size of 0 wraps above the limit and goes to the heap as it is.
  if (size - 1 < kLargestBumped) [[likely]] {
    if constexpr (kHeader != 0) {
      if (!m_sealed && !chargeAsReleased(size)) return nullptr;
    }
    const uint64_t bytes = roomFor(size);
    char* at = m_next;
    if (bytes <= uint64_t(m_end - at)) [[likely]] {
      m_next = at + bytes;
      char* block = at + kHeader;
      if constexpr (kHeader != 0) {
        unpoison(at, bytes);
        std::memcpy(at, &size, sizeof size);
        poison(at, kHeader);
      }
      m_last = block;
      ++m_bumpedLive;
      return block;
    }
    if (!m_sealed) return bumpFromNewChunk(size);
  }
  return heapBlock(size);
}

void ReadRegion::deallocate_impl(void* block) {
  // With no heap block live every block is a bumped one.
  if (m_heapLive == 0 || inChunks(block)) [[likely]]
    return bumpedBlockBack(static_cast<char*>(block));
  --m_heapLive;
  const __allocator::Unstamped u = __allocator::unstamp(block);
  if (!__allocator::keepCachedClass(u.raw, u.cls)) __allocator::heapFree(u.raw);
}

void ReadRegion::bumpedBlockBack(char* block) {
  if constexpr (kHeader != 0) {
    uint64_t size;
    unpoison(block - kHeader, kHeader);
    std::memcpy(&size, block - kHeader, sizeof size);
    poison(block - kHeader, kHeader + size);
  }
  if (block == m_last) {
    m_next = block - kHeader;
    m_last = nullptr;
    if constexpr (kHeader != 0) {
      m_releasedNext -= m_releasedLast;
      m_releasedLast = 0;
    }
  }
  if (--m_bumpedLive == 0 && m_sealed) releaseChunks();
}

void* ReadRegion::bumpFromNewChunk(uint64_t size) {
  const uint64_t bytes = roomFor(size);
  uint64_t length = m_nextChunk;
  while (length < bytes) length *= 2;
  if constexpr (kHeader == 0) {
    if (!chargeChunk(length)) return nullptr;
  }
  if (m_chunkCount == m_chunkCapacity) {
    const int32_t capacity = m_chunkCapacity == 0 ? 16 : 2 * m_chunkCapacity;
    auto* chunks = static_cast<Chunk*>(std::realloc(m_chunks, sizeof(Chunk) * uint64_t(capacity)));
    if (chunks == nullptr) [[unlikely]] {
      __allocator::refuseHeapBlock();
      return nullptr;
    }
    m_chunks = chunks;
    m_chunkCapacity = capacity;
  }
  char* begin = static_cast<char*>(t_spare.take(length));
  if (begin == nullptr) [[unlikely]] {
    __allocator::refuseHeapBlock();
    return nullptr;
  }
  poison(begin, length);
  const Chunk chunk{reinterpret_cast<uintptr_t>(begin), reinterpret_cast<uintptr_t>(begin) + length};
  int32_t at = m_chunkCount;
  for (; at > 0 && m_chunks[at - 1].begin > chunk.begin; --at) m_chunks[at] = m_chunks[at - 1];
  m_chunks[at] = chunk;
  ++m_chunkCount;
  m_chunkBytes += length;
  m_nextChunk = length * 2 < kLargestChunk ? length * 2 : kLargestChunk;
  m_next = begin;
  m_end = begin + length;
  // Bumped by the call below, which follows the release build's bump once more: undone here.
  if constexpr (kHeader != 0) m_releasedNext -= m_releasedLast;
  return allocate_impl(size);
}

bool ReadRegion::chargeChunk(uint64_t length) {
  EvaluationLimits& limits = EvaluationLimits::instance();
  const uint64_t run = limits.runNumber();
  if (run == 0) return true;
  // What the run's spare chunks are charged already pays for this one first.
  SpareCharge& spare = g_spareCharge;
  const uint64_t covered = spare.run == run ? std::min(length, spare.bytes) : 0;
  const uint64_t owed = length - covered;
  if (owed != 0 && !limits.chargeMemory(owed) && !run_budget::memoryRefused(owed)) [[unlikely]] {
    __allocator::refuseRunMemory();
    return false;
  }
  spare.bytes -= covered;
  m_chargeRun = run;
  m_charged += length;
  return true;
}

bool ReadRegion::chargeAsReleased(uint64_t size) {
  const uint64_t bytes = (size + kAlignment - 1) & ~(kAlignment - 1);
  if (bytes > m_releasedEnd - m_releasedNext) {
    uint64_t length = m_releasedNextChunk;
    while (length < bytes) length *= 2;
    if (!chargeChunk(length)) return false;
    m_releasedNextChunk = length * 2 < kLargestChunk ? length * 2 : kLargestChunk;
    m_releasedNext = 0;
    m_releasedEnd = length;
  }
  m_releasedNext += bytes;
  m_releasedLast = bytes;
  return true;
}

void* ReadRegion::heapBlock(uint64_t size) {
  // Stamped and charged as the process-wide allocator's blocks are.
  const uint64_t bytes = __allocator::stampedBytes(size);
  const uint64_t charge = __allocator::heapCharge(__allocator::chargedBytes(size));
  uint64_t run;
  if (!__allocator::chargeBlock(charge, run)) [[unlikely]] {
    __allocator::refuseRunMemory();
    return nullptr;
  }
  void* block = __allocator::takeCached(bytes);
  if (block == nullptr) block = __allocator::heapBlock(bytes);
  if (block == nullptr) [[unlikely]] {
    __allocator::releaseBlock(charge, run);
    __allocator::refuseHeapBlock();
    return nullptr;
  }
  ++m_heapLive;
  __allocator::heldMore(charge);
  return __allocator::stamp(block, bytes, charge, run);
}

bool ReadRegion::inChunks(const void* block) const {
  const auto at = reinterpret_cast<uintptr_t>(block);
  // The last chunk that begins at or below the block.
  int32_t low = 0, high = m_chunkCount;
  while (low < high) {
    const int32_t middle = (low + high) / 2;
    if (m_chunks[middle].begin <= at)
      low = middle + 1;
    else
      high = middle;
  }
  return low > 0 && at < m_chunks[low - 1].end;
}

void ReadRegion::releaseChunks() {
  if (m_chunkCount > 0) {
    SpareChunks& spare = t_spare;
    for (int32_t i = 0; i < m_chunkCount; ++i) {
      void* begin = reinterpret_cast<void*>(m_chunks[i].begin);
      unpoison(begin, m_chunks[i].end - m_chunks[i].begin);
      spare.keep(begin, m_chunks[i].end - m_chunks[i].begin);
    }
    spare.trim(std::min(m_chunkBytes, kMostSpare));
  }
  // Given back with the chunks (a charge whose chunk the heap refused among them too), but
  // for what the spare lists now keep for the run that took them, which that run's charge
  // for them stands for from here on: at most this region's chunks, as the lists were
  // trimmed to them.
  if (m_charged != 0) {
    EvaluationLimits& limits = EvaluationLimits::instance();
    if (m_chargeRun == limits.runNumber()) {
      SpareCharge& spare = g_spareCharge;
      const uint64_t before = spare.run == m_chargeRun ? spare.bytes : 0;
      spare = {std::min(m_charged, kMostSpare), m_chargeRun};
      limits.releaseMemory(m_charged + before - spare.bytes);
    }
    m_charged = 0;
  }
  std::free(m_chunks);
  m_chunks = nullptr;
  m_chunkCount = m_chunkCapacity = 0;
  m_chunkBytes = 0;
  m_next = m_end = m_last = nullptr;
}

bool ReadRegionScope::wantedOutside(const allocator& readerAllocator) {
  const AllocatorStack& stack = AllocatorStack::instance();
  IAllocatorBase* heap = AllocatorStack::processWide();
  return readerAllocator.get() == heap && stack.current() == heap && stack.takesPush();
}

ReadRegionScope::ReadRegionScope(allocator& readerAllocator) : m_readerAllocator(readerAllocator) {
  // Without the few bytes of a region the read goes to the heap.
  m_region = new (std::nothrow) ReadRegion();
  if (m_region == nullptr) return;
  allocator region(m_region);
  AllocatorStack::instance().push(region);
  m_before = std::move(readerAllocator);
  readerAllocator = std::move(region);
}

ReadRegionScope::~ReadRegionScope() {
  if (m_region == nullptr) return;
  // Sealed while the scope's handles still hold it; the last of them may end it.
  m_region->seal();
  m_readerAllocator = std::move(m_before);
  AllocatorStack::instance().pop();
}

}  // namespace tarvo
