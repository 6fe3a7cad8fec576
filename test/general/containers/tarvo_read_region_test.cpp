// One region of memory per read: bumped blocks, sealing, chunks given back, and when a read
// takes a region at all.
#include "general/containers/tarvo_read_region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "general/run_budget.h"
#include "general/sanitizer.h"
#include "support/allocator_scope.h"
#include "support/error_state.h"
#include "support/recording_allocator.h"

namespace {

#ifdef TARVO_ADDRESS_SANITIZER
constexpr bool kKeepsSpare = false;  // the sanitizer sees every chunk freed
#else
constexpr bool kKeepsSpare = true;
#endif

using tarvo::AllocatorStack;
using tarvo::ReadRegion;
using tarvo::ReadRegionScope;

// A region held by a handle, as a read's sets hold it.
struct Region {
  ReadRegion* r = new ReadRegion();
  tarvo::allocator hold{r};
};

struct Block {
  unsigned char* at;
  size_t size;
  unsigned char fill;
};

Block take(ReadRegion* r, size_t size, unsigned char fill) {
  auto* at = static_cast<unsigned char*>(r->allocate_super(size));
  if (at != nullptr) std::memset(at, fill, size);
  return {at, size, fill};
}

bool intact(const Block& b) {
  return std::all_of(b.at, b.at + b.size, [&](unsigned char c) { return c == b.fill; });
}

class ReadRegionTest : public ErrorStateTest {};

// Blocks of assorted sizes given back in each order, with the region sealed before or after:
// every live block keeps its bytes while others come and go (room given back at the top is
// bumped again), and the chunks go back exactly when the last bumped block does and the
// region is sealed, whichever comes last.
TEST_F(ReadRegionTest, ChunksGoBackWithTheLastBumpedBlockOnceSealed) {
  enum class Order { Forward, Backward, Shuffled };
  for (Order order : {Order::Forward, Order::Backward, Order::Shuffled}) {
    for (bool sealFirst : {false, true}) {
      SCOPED_TRACE(testing::Message() << "order " << int(order) << (sealFirst ? ", sealed first" : ""));
      Region region;
      std::mt19937 random(7);
      std::vector<Block> blocks;
      for (int i = 0; i < 3000; ++i) {
        blocks.push_back(take(region.r, 1 + random() % 700, static_cast<unsigned char>(i)));
        ASSERT_NE(blocks.back().at, nullptr);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(blocks.back().at) % 16, 0u);
      }
      EXPECT_GT(region.r->chunkCount(), 1);
      if (order == Order::Backward) std::reverse(blocks.begin(), blocks.end());
      if (order == Order::Shuffled) std::shuffle(blocks.begin(), blocks.end(), random);
      if (sealFirst) region.r->seal();
      // Half back, then (unsealed) as many again taken: the rest keep their bytes.
      const size_t half = blocks.size() / 2;
      for (size_t i = 0; i < half; ++i) region.r->deallocate_super(blocks[i].at);
      blocks.erase(blocks.begin(), blocks.begin() + ptrdiff_t(half));
      if (!sealFirst)
        for (int i = 0; i < 1500; ++i) blocks.push_back(take(region.r, 1 + random() % 700, static_cast<unsigned char>(~i)));
      for (const Block& b : blocks) ASSERT_TRUE(intact(b));
      const uint64_t chunkBytes = region.r->chunkBytes();
      for (size_t i = 0; i + 1 < blocks.size(); ++i) region.r->deallocate_super(blocks[i].at);
      EXPECT_EQ(region.r->chunkBytes(), chunkBytes) << "one bumped block is still live";
      region.r->deallocate_super(blocks.back().at);
      EXPECT_EQ(region.r->liveCount(), 0);
      EXPECT_FALSE(region.r->isBusy());
      if (!sealFirst) {
        EXPECT_EQ(region.r->chunkBytes(), chunkBytes) << "an unsealed region keeps its chunks";
        region.r->seal();
      }
      EXPECT_EQ(region.r->chunkCount(), 0);
      EXPECT_EQ(region.r->chunkBytes(), 0u);
    }
  }
}

// A read of one small value takes one small chunk, and scratch taken and given back at the
// top of the region costs no more room however often it comes.
TEST_F(ReadRegionTest, ASmallReadAndItsScratchTakeOneSmallChunk) {
  Region region;
  Block kept = take(region.r, 40, 1);
  EXPECT_EQ(region.r->chunkBytes(), ReadRegion::kFirstChunk);
  for (int i = 0; i < 10000; ++i) {
    Block scratch = take(region.r, 1000, 2);
    ASSERT_NE(scratch.at, nullptr);
    region.r->deallocate_super(scratch.at);
  }
  EXPECT_EQ(region.r->chunkBytes(), ReadRegion::kFirstChunk);
  EXPECT_TRUE(intact(kept));
  region.r->deallocate_super(kept.at);
}

// Chunks grow with the read up to the largest, so a long read holds few of them.
TEST_F(ReadRegionTest, ChunksDoubleUpToTheLargest) {
  Region region;
  std::vector<void*> blocks;
  uint64_t largest = 0;
  while (region.r->chunkBytes() < 40 * ReadRegion::kLargestChunk) {
    const uint64_t before = region.r->chunkBytes();
    blocks.push_back(region.r->allocate_super(352));
    largest = std::max(largest, region.r->chunkBytes() - before);
  }
  EXPECT_EQ(largest, ReadRegion::kLargestChunk);
  EXPECT_LE(region.r->chunkCount(), 40 + 9);
  for (void* b : blocks) region.r->deallocate_super(b);
}

// Chunks of an ended region wait for the next read, but never more than the region that
// ended last held, nor than the ceiling: a small read after a large one leaves little pinned,
// and a huge one keeps the ceiling's worth, which the next huge read takes again.
TEST_F(ReadRegionTest, SpareChunksAreBoundedByTheLastRegion) {
  // A region of n blocks, sealed and emptied; its chunk bytes.
  auto read = [](int n, size_t size = 352) {
    Region region;
    std::vector<void*> blocks;
    for (int i = 0; i < n; ++i) blocks.push_back(region.r->allocate_super(size));
    const uint64_t bytes = region.r->chunkBytes();
    region.r->seal();
    for (void* b : blocks) region.r->deallocate_super(b);
    return bytes;
  };
  const uint64_t small = read(1);
  EXPECT_EQ(small, ReadRegion::kFirstChunk);
  EXPECT_EQ(ReadRegion::spareBytes(), kKeepsSpare ? small : 0u);
  const uint64_t large = read(20000);
  EXPECT_EQ(ReadRegion::spareBytes(), kKeepsSpare ? large : 0u);
  {
    Region next;
    void* b = next.r->allocate_super(352);
    EXPECT_EQ(ReadRegion::spareBytes(), kKeepsSpare ? large - small : 0u) << "its chunk is a spare one";
    next.r->seal();
    next.r->deallocate_super(b);
  }
  EXPECT_EQ(ReadRegion::spareBytes(), kKeepsSpare ? small : 0u);
  const uint64_t huge = read(int(ReadRegion::kMostSpare / ReadRegion::kLargestBumped) + 64, ReadRegion::kLargestBumped);
  EXPECT_GT(huge, ReadRegion::kMostSpare);
  // No more than the ceiling kept, and all of it but what makes room for the small chunk.
  EXPECT_LE(ReadRegion::spareBytes(), kKeepsSpare ? ReadRegion::kMostSpare : 0u);
  EXPECT_GE(ReadRegion::spareBytes(), kKeepsSpare ? ReadRegion::kMostSpare - ReadRegion::kLargestChunk : 0u);
  // The next huge read takes them all and writes every byte it was given.
  {
    Region next;
    std::vector<void*> blocks;
    while (next.r->chunkBytes() < huge) {
      void* b = next.r->allocate_super(ReadRegion::kLargestBumped);
      std::memset(b, 0x5A, ReadRegion::kLargestBumped);
      blocks.push_back(b);
    }
    EXPECT_LE(ReadRegion::spareBytes(), ReadRegion::kLargestChunk);
    next.r->seal();
    for (void* b : blocks) next.r->deallocate_super(b);
  }
  EXPECT_EQ(read(1), small);
  EXPECT_EQ(ReadRegion::spareBytes(), kKeepsSpare ? small : 0u);
}

// Chunks a run's read gives back to the spare ones stay charged to that run, as much as the
// spare chunks then hold at most (the region's own, up to the ceiling), and pay for the
// chunks of the run's next reads; a later run pays for its own. The same counts in every
// build, the sanitizer's (which frees every chunk) included.
TEST_F(ReadRegionTest, SpareChunksStayChargedToTheRunThatLeftThem) {
  EvaluationLimits& limits = EvaluationLimits::instance();
  // A region of n blocks of 352 bytes, sealed, emptied and ended; what its chunks were charged.
  auto read = [&limits](int n) {
    uint64_t charged;
    {
      Region region;
      const uint64_t before = limits.memoryHeld();
      std::vector<void*> blocks;
      for (int i = 0; i < n; ++i) blocks.push_back(region.r->allocate_super(352));
      charged = limits.memoryHeld() - before;
      region.r->seal();
      for (void* b : blocks) region.r->deallocate_super(b);
    }
    return charged;
  };
  {
    EvaluationRun run;
    const uint64_t large = read(20000);
    EXPECT_GT(large, 4 * ReadRegion::kLargestChunk);
    EXPECT_EQ(limits.memoryHeld(), large);
    EXPECT_EQ(read(1), 0u) << "its chunk is paid for";
    EXPECT_EQ(limits.memoryHeld(), ReadRegion::kFirstChunk) << "the spare chunks were trimmed to it";
    const uint64_t small = read(1);
    EXPECT_EQ(small, 0u);
    const uint64_t huge = read(int(ReadRegion::kMostSpare / 352) + 20000);
    EXPECT_GT(huge, ReadRegion::kMostSpare);
    EXPECT_EQ(limits.memoryHeld(), ReadRegion::kMostSpare);
    EXPECT_GE(limits.memoryPeak(), huge);
  }
  {
    EvaluationRun next;
    EXPECT_EQ(limits.memoryHeld(), 0u);
    EXPECT_EQ(read(1), ReadRegion::kFirstChunk) << "an earlier run's spare chunks are the host's";
    EXPECT_EQ(limits.memoryHeld(), ReadRegion::kFirstChunk);
  }
}

// What the region does not bump goes to the heap: an empty request, one above the bumped
// limit, and every request once sealed. Those blocks are whole and live on after the
// region's own chunks have gone back; a block the heap cannot give is its usual error.
TEST_F(ReadRegionTest, RequestsItDoesNotBumpGoToTheHeap) {
  Region region;
  Block bumped = take(region.r, 64, 3);
  const uint64_t chunkBytes = region.r->chunkBytes();
  std::vector<Block> heap{take(region.r, 0, 0), take(region.r, ReadRegion::kLargestBumped + 1, 4)};
  region.r->seal();
  heap.push_back(take(region.r, 64, 5));
  heap.push_back(take(region.r, 5000, 6));
  for (const Block& b : heap) ASSERT_NE(b.at, nullptr);
  EXPECT_EQ(region.r->chunkBytes(), chunkBytes);
  EXPECT_EQ(region.r->liveCount(), 5);
  region.r->deallocate_super(bumped.at);
  EXPECT_EQ(region.r->chunkCount(), 0) << "the chunks go back with the last bumped block";
  for (const Block& b : heap) EXPECT_TRUE(intact(b));
  for (const Block& b : heap) region.r->deallocate_super(b.at);
  EXPECT_FALSE(region.r->isBusy());

  EXPECT_EQ(region.r->allocate_super(uint64_t(1) << 62), nullptr);
  EXPECT_TRUE(FlagStack::instance().m_errorPending);
  EXPECT_NE(logText().find("Failed to allocate memory via ::operator new()."), std::string::npos) << logText();
  EXPECT_EQ(region.r->liveCount(), 0);
}

// A region is taken only by a read from the process-wide allocator: a read nested in another
// and a caller with an allocator of its own (on the stack or given to the reader) keep
// theirs. Inside, the region is current and the reader's; after, both are as before and
// the region, sealed, ends with the last handle.
TEST_F(ReadRegionTest, AReadTakesARegionOnlyFromTheProcessWideAllocator) {
  tarvo::IAllocatorBase* heap = AllocatorStack::processWide();
  auto* own = new RecordingAllocator();
  tarvo::allocator keepOwn(own);
  struct Case {
    const char* name;
    tarvo::IAllocatorBase* current;
    tarvo::IAllocatorBase* reader;
    bool wanted;
  };
  const Case cases[] = {
      {"process-wide", heap, heap, true},
      {"own allocator current", own, heap, false},
      {"own allocator given to the reader", heap, own, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllocatorScope scope(c.current);
    tarvo::allocator reader(c.reader);
    EXPECT_EQ(ReadRegionScope::wanted(reader), c.wanted);
  }

  const int32_t alive = ReadRegion::alive();
  tarvo::allocator reader;
  {
    ReadRegionScope region(reader);
    auto* r = dynamic_cast<ReadRegion*>(reader.get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(AllocatorStack::instance().current(), r);
    EXPECT_FALSE(ReadRegionScope::wanted(reader)) << "a nested read shares the region";
    EXPECT_EQ(ReadRegion::alive(), alive + 1);
  }
  EXPECT_EQ(reader.get(), heap);
  EXPECT_EQ(AllocatorStack::instance().current(), heap);
  EXPECT_EQ(ReadRegion::alive(), alive);
}

#ifdef TARVO_ADDRESS_SANITIZER
// The sanitizer still sees a bumped block: a use after it is given back is found.
TEST_F(ReadRegionTest, AUseAfterTheBlockIsGivenBackIsFound) {
  EXPECT_DEATH(
      {
        Region region;
        Block keep = take(region.r, 64, 1);
        Block gone = take(region.r, 64, 2);
        region.r->deallocate_super(gone.at);
        volatile unsigned char seen = gone.at[8];
        (void)seen;
        region.r->deallocate_super(keep.at);
      },
      "use-after-poison");
}
#endif

}  // namespace
