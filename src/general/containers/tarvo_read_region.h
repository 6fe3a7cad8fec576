#pragma once
// One region of memory for the objects one read makes.
//
// A read of a large value makes its objects by the hundred thousand, and dropping the value
// frees them one by one; on the heap each block takes the allocator's slower paths and they
// land scattered. A region hands out blocks bumped out of chunks it takes from the C heap,
// a block given back costs a count, and the chunks go back together once every block bumped
// out of them has come back.
//
// A region serves bumped blocks only while its read runs. Sealed at the read's end, it
// hands out blocks of the heap for every later request (the units a change to the value
// copies record the region as their allocator, and would otherwise bump without reuse), and
// tells its own blocks from those by address. What a region can pin: the bytes of one read,
// every block made during it whether still used or not, until the last block bumped during
// that read is given back. Its chunks go back then, even while heap blocks it handed out
// later are live; the region object itself lives on while anything holds it.
//
// Chunks start at 4 KiB and double up to 1 MiB, so a read of one small value stays cheap; a
// request above kLargestBumped goes to the heap. Chunks given back are kept on the thread
// for the next read, up to the bytes the region that gave them back held and at most
// kMostSpare: the heap would trim a large read's chunks off its top or unmap them, and the
// next read would fault every page in again. Blocks have the heap's alignment (16). A chunk
// or heap block that cannot be had is the heap allocator's error, signalled through the
// error stack. Single-threaded, as every allocator is.
//
// Memory of a region is charged to the run in progress where it comes from the heap: each
// chunk at its length, each heap block as the process-wide allocator charges it (stamped),
// and the region itself; a small value read keeps its whole first chunk, and is counted so.
// Chunks a region of the run in progress gives back to the thread's spare ones stay charged
// to that run, up to what the spare chunks may hold, and pay for the chunks its later reads
// take, so the run counts what the process keeps for it; once it ends they are the host's.
//
// Under the address sanitizer each bumped block keeps a poisoned header with its size, and
// a block given back is poisoned, so a use after its end is still found.

#include <atomic>
#include <cstdint>

#include "general/containers/tarvo_allocator.h"
#include "general/held_memory.h"

namespace tarvo {

class ReadRegion final : public IAllocatorBase {
 public:
  static constexpr uint64_t kFirstChunk = 4096;
  static constexpr uint64_t kLargestChunk = 1 << 20;
  static constexpr uint64_t kLargestBumped = 64 << 10;
  // The most chunk bytes a thread keeps for its next read.
  static constexpr uint64_t kMostSpare = uint64_t(32) << 20;

  ReadRegion() noexcept : IAllocatorBase(InOrder{}) { s_alive.fetch_add(1, std::memory_order_relaxed); }
  // Gives every chunk back. REQUIRES: no bumped block is live (the allocator holds itself
  // while any block is).
  ~ReadRegion() override;

  // Bytes of ended regions' chunks kept on this thread for the next read.
  static uint64_t spareBytes();
  // Regions not yet destroyed: a read leaves none behind once its objects are gone.
  static int32_t alive() { return s_alive.load(std::memory_order_relaxed); }

  // Ends the read: every later request goes to the heap.
  void seal();

  bool isSealed() const { return m_sealed; }
  // The chunks held and their bytes.
  int32_t chunkCount() const { return m_chunkCount; }
  uint64_t chunkBytes() const { return m_chunkBytes; }

 protected:
  void* allocate_impl(uint64_t size) override;
  void deallocate_impl(void* block) override;

 private:
  struct Chunk {
    uintptr_t begin, end;
  };

  [[gnu::noinline]] void* bumpFromNewChunk(uint64_t bytes);
  // Charges a chunk of length bytes to the run in progress; false, the error pending, when
  // the run cannot hold it.
  bool chargeChunk(uint64_t length);
  // Under the address sanitizer: the bump of size bytes as the release build makes it,
  // charging a chunk where that build would take one; false when the run cannot hold it.
  bool chargeAsReleased(uint64_t size);
  [[gnu::noinline]] void* heapBlock(uint64_t size);
  bool inChunks(const void* block) const;
  void releaseChunks();
  void bumpedBlockBack(char* block);

  char* m_next = nullptr;  // room of the latest chunk
  char* m_end = nullptr;
  // The latest bumped block while it is live: given back, its room is bumped again, so a
  // read's short-lived scratch at the top costs nothing.
  char* m_last = nullptr;
  int32_t m_bumpedLive = 0;
  int32_t m_heapLive = 0;
  bool m_sealed = false;
  Chunk* m_chunks = nullptr;  // by address
  int32_t m_chunkCount = 0;
  int32_t m_chunkCapacity = 0;
  uint64_t m_chunkBytes = 0;
  uint64_t m_nextChunk = kFirstChunk;
  // Chunk bytes charged to the run in progress (the chunks are all taken during one read),
  // and that run's number (EvaluationLimits::runNumber).
  uint64_t m_charged = 0;
  uint64_t m_chargeRun = 0;
  // The release build's bumping, followed under the address sanitizer (whose headers fill
  // chunks sooner) so that the count is the same in every build.
  uint64_t m_releasedNext = 0, m_releasedEnd = 0, m_releasedNextChunk = kFirstChunk, m_releasedLast = 0;
  // The region object and its first chunk list, charged as the heap holds them.
  run_budget::HeldCharge m_held{sizeof(ReadRegion) + 16 + 16 * sizeof(Chunk)};
  // Counted across threads: a value read on one thread may be dropped on another.
  static inline std::atomic<int32_t> s_alive{0};
};

// Makes a new region current for a read started from the process-wide allocator, and seals
// it when the read is done; anywhere else (a read nested in another, a caller with an
// allocator of its own) it changes nothing. readerAllocator is the reader's own handle: it
// stands for the region during the read and is put back after.
class ReadRegionScope {
 public:
  explicit ReadRegionScope(allocator& readerAllocator);
  ~ReadRegionScope();
  ReadRegionScope(const ReadRegionScope&) = delete;
  ReadRegionScope& operator=(const ReadRegionScope&) = delete;

  // Whether a read with this allocator would take a region. Every reader's entry asks, and
  // only the outermost one takes it: inside a region (the only allocator that lays blocks
  // out in order) the answer needs no call.
  static bool wanted(const allocator& readerAllocator) {
    const IAllocatorBase* a = readerAllocator.get();
    return (a == nullptr || !a->laysOutInOrder()) && wantedOutside(readerAllocator);
  }

 private:
  // Out of line: the test's few accesses, inlined in every reader's entry, tip the compiler's
  // inlining budget elsewhere.
  static bool wantedOutside(const allocator& readerAllocator);

  allocator& m_readerAllocator;
  allocator m_before{nullptr};
  ReadRegion* m_region = nullptr;
};

}  // namespace tarvo
