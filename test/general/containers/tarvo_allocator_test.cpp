// Counted allocators, the allocator stack and typed allocation.
#include "general/containers/tarvo_allocator.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "general/containers/tarvo_integer_impl.h"
#include "general/containers/tarvo_read_region.h"
#include "general/run_budget.h"
#include "support/error_state.h"
#include "support/recording_allocator.h"

// The heap-failure tests ask for absurd sizes; under ASan those must fail, not abort.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using tarvo::AllocatorStack;
using tarvo::IAllocatorBase;
using tarvo::int_e;

AllocatorStack& stack() { return AllocatorStack::instance(); }

class AllocatorTest : public ErrorStateTest {
 protected:
  // A fresh recording allocator held by the fixture.
  RecordingAllocator* recorder() {
    auto* r = new RecordingAllocator();
    m_held.emplace_back(r);
    return r;
  }
  std::vector<tarvo::allocator> m_held;
};

// Runs first in this process: nothing has touched the stack yet.
TEST_F(AllocatorTest, FirstDefaultAllocatorIsTheProcessWideOne) {
  // Objects made before main (which the linker decides) may already share it.
  IAllocatorBase* const made = AllocatorStack::processWide();
  const int32_t before = made != nullptr ? made->refCount() : 2;
  tarvo::allocator a;
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), AllocatorStack::processWide());
  EXPECT_EQ(a->refCount(), before + 1) << "its own keep-alive, entry 0, what shared it before, this handle";
  EXPECT_TRUE(a->isKeptAlive());
  EXPECT_FALSE(a->getAllocator());
  EXPECT_EQ(stack().depth(), 1);
  EXPECT_EQ(stack().entry(0).m_repeat, 1);
}

// ---- counts and life of an allocator ------------------------------------------------------

TEST_F(AllocatorTest, CountsLiveAndTotalBlocksAndHoldsItselfWhileBusy) {
  RecordingAllocator* r = recorder();
  ASSERT_EQ(r->refCount(), 1);
  void* a = r->allocate_super(24);
  EXPECT_EQ(r->liveCount(), 1);
  EXPECT_EQ(r->totalCount(), 1u);
  EXPECT_TRUE(r->isBusy());
  EXPECT_EQ(r->refCount(), 2);
  void* b = r->allocate_super(8);
  EXPECT_EQ(r->refCount(), 2) << "one self reference however many blocks";
  r->deallocate_super(a);
  EXPECT_TRUE(r->isBusy());
  r->deallocate_super(b);
  EXPECT_EQ(r->liveCount(), 0);
  EXPECT_EQ(r->totalCount(), 2u);
  EXPECT_FALSE(r->isBusy());
  EXPECT_EQ(r->refCount(), 1);
  EXPECT_EQ(r->m_requests, (std::vector<uint64_t>{24, 8}));
}

TEST_F(AllocatorTest, AllocatorOutlivesItsHandlesWhileBlocksAreLive) {
  bool dead = false;
  auto* r = new RecordingAllocator(&dead);
  void* first;
  void* second;
  {
    tarvo::allocator a(r);
    first = a->allocate_super(16);
    second = a->allocate_super(16);
  }
  EXPECT_FALSE(dead);
  r->deallocate_super(first);
  EXPECT_FALSE(dead);
  r->deallocate_super(second);  // the last block takes the last reference along
  EXPECT_TRUE(dead);
}

TEST_F(AllocatorTest, KeptAliveAllocatorSurvivesItsLastHandle) {
  bool dead = false;
  auto* r = new RecordingAllocator(&dead);
  {
    tarvo::allocator a(r);
    a->keepAlive();
    r->deallocate_super(r->allocate_super(4));
  }
  EXPECT_FALSE(dead);
  EXPECT_EQ(r->refCount(), 1);
  r->deallocate_super(r->allocate_super(4));
  EXPECT_FALSE(dead);
  // Ended by hand (counting never will): its destructor must not release itself again.
  delete static_cast<IAllocatorBase*>(r);
  EXPECT_TRUE(dead);
}

struct HeapFailure {
  const char* name;
  IAllocatorBase* (*make)();
  const char* line;
};

TEST_F(AllocatorTest, HeapFailureIsAnEvalErrorAndLeavesCountsAlone) {
  const HeapFailure cases[] = {
      {"new", []() -> IAllocatorBase* { return new tarvo::CPP_AllocatorBase(); },
       "EVAL_ERROR: Failed to allocate memory via ::operator new().\n"},
      {"malloc", []() -> IAllocatorBase* { return new tarvo::C_AllocatorBase(); },
       "EVAL_ERROR: Memory allocation via malloc() failed\n"},
  };
  for (const HeapFailure& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    tarvo::allocator a(c.make());
    void* block;
    {
      FlagStack::FlagStackGuard scope;
      block = a->allocate_super(uint64_t(1) << 62);
      EXPECT_TRUE(FlagStack::instance().top());
    }
    EXPECT_EQ(block, nullptr);
    EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
    EXPECT_EQ(logText(), c.line);
    EXPECT_EQ(a->liveCount(), 0);
    EXPECT_EQ(a->totalCount(), 0u);
    EXPECT_FALSE(a->isBusy());
    EXPECT_EQ(a->refCount(), 1);
    // And the same allocator works again once the failure is handled.
    clearErrorState();
    a->deallocate_super(a->allocate_super(32));
    EXPECT_EQ(a->totalCount(), 1u);
  }
}

// ---- what a run is charged -------------------------------------------------------------------

// A block made during a run is charged the heap chunk its size makes with a 16-byte header,
// and gives it back only when it goes during that run: blocks made before the run or in an
// earlier one move nothing. The same for every size, cached or not.
TEST_F(AllocatorTest, BlocksAreChargedToTheRunThatMakesThemAndOnlyItGetsThemBack) {
  using tarvo::__allocator::chargedBytes;
  using tarvo::__allocator::heapCharge;
  IAllocatorBase* a = AllocatorStack::processWide();
  EvaluationLimits& limits = EvaluationLimits::instance();
  EXPECT_EQ(heapCharge(chargedBytes(100)), 128u);
  EXPECT_EQ(heapCharge(chargedBytes(5000)), 5024u);
  EXPECT_EQ(heapCharge(chargedBytes(200 << 10)), uint64_t(204) << 10);
  void* before = a->allocate_super(100);
  void* kept[2];
  {
    EvaluationRun run;
    ASSERT_EQ(limits.memoryHeld(), 0u);
    void* small = a->allocate_super(100);
    EXPECT_EQ(limits.memoryHeld(), 128u);
    a->deallocate_super(before);
    EXPECT_EQ(limits.memoryHeld(), 128u);
    kept[0] = a->allocate_super(5000);
    kept[1] = a->allocate_super(200 << 10);
    EXPECT_EQ(limits.memoryHeld(), 128u + 5024u + (204u << 10));
    a->deallocate_super(small);
    EXPECT_EQ(limits.memoryHeld(), 5024u + (204u << 10));
  }
  EvaluationRun next;
  for (void* block : kept) a->deallocate_super(block);
  EXPECT_EQ(limits.memoryHeld(), 0u);
  EXPECT_EQ(limits.memoryPeak(), 0u);
}

// Every size charges what a 16-byte header would make of it, whether its stamp takes one word
// (a class edge on either side of the stamp's 8 bytes: 40, 48, 4072 to 4088) or two (above
// the cache's classes), and gives exactly that back; a run that follows another, and one
// that follows many more, takes back nothing of blocks an earlier run made.
TEST_F(AllocatorTest, EverySizeGivesBackItsChargeToItsOwnRunOnly) {
  using tarvo::__allocator::chargedBytes;
  using tarvo::__allocator::heapCharge;
  for (bool cached : {true, false}) {
    tarvo::allocator a = cached ? tarvo::allocator(new tarvo::CPP_AllocatorBase()) : tarvo::allocator(new tarvo::C_AllocatorBase());
    EvaluationLimits& limits = EvaluationLimits::instance();
    for (uint64_t size : {0ull, 1ull, 24ull, 40ull, 41ull, 48ull, 49ull, 1000ull, 4072ull, 4073ull, 4080ull, 4081ull,
                          4088ull, 4089ull, 70000ull, 140000ull}) {
      SCOPED_TRACE(testing::Message() << size << (cached ? " cached" : " on malloc"));
      void* earlier;
      {
        EvaluationRun run;
        earlier = a->allocate_super(size);
        void* block = a->allocate_super(size);
        EXPECT_EQ(limits.memoryHeld(), 2 * heapCharge(chargedBytes(size)));
        std::memset(block, 0x3C, size);
        a->deallocate_super(block);
        EXPECT_EQ(limits.memoryHeld(), heapCharge(chargedBytes(size)));
      }
      for (int runs = 0; runs < 1000; ++runs) EvaluationRun next;
      {
        EvaluationRun later;
        void* kept = a->allocate_super(64);
        a->deallocate_super(earlier);
        EXPECT_EQ(limits.memoryHeld(), heapCharge(chargedBytes(64)));
        a->deallocate_super(kept);
        EXPECT_EQ(limits.memoryHeld(), 0u);
      }
    }
    EXPECT_EQ(a->liveCount(), 0);
  }
}

// The bytes the engine holds from the heap come back to where they started once blocks of
// every kind of size, a read region's chunks and heap blocks, and the spare chunks it leaves
// on its thread have all gone, in a run and outside one.
TEST_F(AllocatorTest, HeldBytesReturnToTheirStartWhenBlocksRegionsAndSpareChunksGo) {
  const int64_t start = tarvo::__allocator::g_heldBytes;
  std::thread reader([] {
    for (bool inRun : {false, true}) {
      std::optional<EvaluationRun> run;
      if (inRun) run.emplace();
      IAllocatorBase* a = AllocatorStack::processWide();
      std::vector<void*> blocks;
      for (uint64_t size : {0ull, 8ull, 40ull, 48ull, 4080ull, 5000ull, 200000ull}) blocks.push_back(a->allocate_super(size));
      auto* region = new tarvo::ReadRegion();
      tarvo::allocator hold(region);
      std::vector<void*> bumped;
      for (int i = 0; i < 3000; ++i) bumped.push_back(region->allocate_super(1 + i % 900));
      region->seal();
      void* late = region->allocate_super(100);
      for (void* b : bumped) region->deallocate_super(b);
      region->deallocate_super(late);
      for (void* b : blocks) a->deallocate_super(b);
    }
  });
  reader.join();
  EXPECT_EQ(tarvo::__allocator::g_heldBytes, start);
}

// A block the run cannot hold is null with the memory error pending and the run ended, as
// at the memory limit anywhere; reporting it may take up to the reserve, and past that every
// refusal has the error pending, signalled again should it have been taken off.
TEST_F(AllocatorTest, ABlockPastTheRunsMemoryIsRefusedWithTheMemoryError) {
  IAllocatorBase* a = AllocatorStack::processWide();
  EvaluationLimits& limits = EvaluationLimits::instance();
  limits.setMemoryBudgetForTesting(64 << 10);
  // Static objects may hold blocks of the process-wide allocator already.
  const auto before = a->liveCount();
  {
    EvaluationRun run;
    void* fits = a->allocate_super(32 << 10);
    ASSERT_NE(fits, nullptr);
    {
      FlagStack::FlagStackGuard scope;
      EXPECT_EQ(a->allocate_super(32 << 10), nullptr);
      EXPECT_TRUE(FlagStack::instance().top());
    }
    EXPECT_EQ(logText(), "EVAL_ERROR: Evaluation memory limit exceeded\n");
    EXPECT_TRUE(limits.stopped());
    EXPECT_EQ(a->liveCount(), before + 1);
    // The report's own blocks come from the reserve.
    void* note = a->allocate_super(1000);
    EXPECT_NE(note, nullptr);
    a->deallocate_super(note);
    clearErrorState();
    EXPECT_EQ(a->allocate_super(2 * EvaluationLimits::kMemoryReserve), nullptr);
    EXPECT_EQ(logText(), "EVAL_ERROR: Evaluation memory limit exceeded\n");
    clearErrorState();
    a->deallocate_super(fits);
    EXPECT_EQ(limits.memoryHeld(), 0u);
  }
  limits.setMemoryBudgetForTesting(tarvo::kEvaluationMemoryBudget);
}

// ---- the default allocator's cache of freed blocks ------------------------------------------

// Blocks freed at one size are taken again at others, across every class edge and past the
// largest cached size: each must hold the bytes asked for, by the heap's own measure, and be
// aligned for any object; and a cached block is not live. Blocks are given back both ways:
// measured by the heap, and by the size they were asked for.
TEST_F(AllocatorTest, ReusedBlocksHoldTheBytesAskedForAtEverySize) {
  tarvo::allocator a(new tarvo::CPP_AllocatorBase());
  constexpr uint64_t kTop = 4200;
  std::vector<void*> held;
  auto take = [&](uint64_t size) {
    void* block = a->allocate_super(size);
    EXPECT_NE(block, nullptr);
    const uint64_t stamp = tarvo::__allocator::stampedBytes(size) - size;
    EXPECT_GE(malloc_usable_size(static_cast<char*>(block) - stamp), size + stamp) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % tarvo::__allocator::kBlockAlignment, 0u) << size;
    std::memset(block, 0xA5, size);
    return block;
  };
  for (uint64_t size = 0; size <= kTop; ++size) {
    if (size % 2 == 0)
      a->deallocate_super(take(size));
    else
      a->deallocate_super(take(size));
    held.push_back(take(size));
  }
  for (uint64_t size = 0; size <= kTop; ++size) a->deallocate_super(held[size]);
  EXPECT_EQ(a->liveCount(), 0);
  EXPECT_FALSE(a->isBusy());
  // Downwards now, each request served from lists the larger blocks went to.
  for (uint64_t size = kTop + 1; size-- > 0;) held[size] = take(size);
  EXPECT_EQ(a->liveCount(), int32_t(kTop + 1));
  EXPECT_EQ(a->totalCount(), uint32_t(3 * (kTop + 1)));
  for (void* block : held) a->deallocate_super(block);
  EXPECT_EQ(a->liveCount(), 0);
}

// Blocks made on one thread and freed on another, which caches them, takes blocks again and
// ends: under the sanitizers a block lost or freed twice at that thread's exit shows.
TEST_F(AllocatorTest, BlocksFreedOnAnotherThreadGoBackToTheHeapWhenItEnds) {
  IAllocatorBase* a = AllocatorStack::processWide();
  const int32_t live = a->liveCount();
  std::vector<void*> blocks;
  for (uint64_t size = 8; size <= 2048; size += 40) blocks.push_back(a->allocate_super(size));
  std::thread other([&] {
    for (void* block : blocks) a->deallocate_super(block);
    for (int round = 0; round < 2; ++round) {
      std::vector<void*> again;
      for (uint64_t size = 8; size <= 2048; size += 40) {
        again.push_back(a->allocate_super(size));
        std::memset(again.back(), 0x5A, size);
      }
      for (void* block : again) a->deallocate_super(block);
    }
  });
  other.join();
  EXPECT_EQ(a->liveCount(), live);
}

// A thread-local made before the thread's first miss ends after the thread's cache is gone
// and frees its blocks then: they go to the heap, and no cache is made again to be lost.
TEST_F(AllocatorTest, BlocksFreedAfterAThreadsCacheHasGoneGoToTheHeap) {
  struct Late {
    IAllocatorBase* a;
    std::vector<void*> blocks;
    ~Late() {
      for (void* block : blocks) a->deallocate_super(block);
    }
  };
  IAllocatorBase* a = AllocatorStack::processWide();
  const int32_t live = a->liveCount();
  auto run = [a] {
    std::thread other([a] {
      thread_local Late late{a, {}};
      for (uint64_t size = 8; size <= 2048; size += 40) late.blocks.push_back(a->allocate_super(size));
      for (int round = 0; round < 2; ++round) a->deallocate_super(a->allocate_super(100));  // opens the cache
    });
    other.join();
  };
  run();  // the heap's own first-thread bookkeeping
  const int64_t heapBefore = int64_t(mallinfo2().uordblks);
  run();
  EXPECT_EQ(a->liveCount(), live);
  // A cache made again and lost would stay in use; the heap's own bookkeeping moves by less.
  EXPECT_LT(int64_t(mallinfo2().uordblks) - heapBefore, int64_t(sizeof(tarvo::__allocator::BlockCache)));
}

// ---- the allocator stack -----------------------------------------------------------------

TEST_F(AllocatorTest, StackRepeatsConsecutivePushesOfOneAllocator) {
  tarvo::allocator A(recorder()), B(recorder());
  IAllocatorBase* bottom = AllocatorStack::processWide();
  const int32_t base = stack().depth();
  const int32_t aRefs = A->refCount();

  stack().push(A);
  stack().push(A);
  stack().push(B);
  stack().push(A);
  ASSERT_EQ(stack().depth(), base + 3);
  EXPECT_EQ(stack().entry(base).m_handle.get(), A.get());
  EXPECT_EQ(stack().entry(base).m_repeat, 2);
  EXPECT_EQ(stack().entry(base + 1).m_handle.get(), B.get());
  EXPECT_EQ(stack().entry(base + 1).m_repeat, 1);
  EXPECT_EQ(stack().entry(base + 2).m_handle.get(), A.get());
  EXPECT_EQ(stack().entry(base + 2).m_repeat, 1);
  EXPECT_EQ(A->refCount(), aRefs + 2) << "one reference per entry, not per push";

  // Each pop restores the current allocator of the matching push.
  const IAllocatorBase* expected[] = {B.get(), A.get(), A.get(), bottom};
  const int32_t depths[] = {base + 2, base + 1, base + 1, base};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tarvo::allocator().get(), i == 0 ? A.get() : expected[i - 1]);
    stack().pop();
    EXPECT_EQ(stack().depth(), depths[i]);
    EXPECT_EQ(tarvo::allocator().get(), expected[i]);
  }
  EXPECT_EQ(A->refCount(), aRefs);
  EXPECT_FALSE(stack().entry(base).m_handle);
  EXPECT_EQ(stack().entry(base).m_repeat, 0);
}

TEST_F(AllocatorTest, PopNeverRemovesTheBottomEntry) {
  ASSERT_EQ(stack().depth(), 1);
  stack().pop();
  stack().pop();
  EXPECT_EQ(stack().depth(), 1);
  EXPECT_EQ(tarvo::allocator().get(), AllocatorStack::processWide());
  // Pushing the bottom allocator again only repeats it.
  stack().push(tarvo::allocator());
  EXPECT_EQ(stack().entry(0).m_repeat, 2);
  stack().pop();
  EXPECT_EQ(stack().entry(0).m_repeat, 1);
  EXPECT_TRUE(ErrorStack::instance().errorKind() == CError::None);
}

TEST_F(AllocatorTest, PushPastTwoHundredEntriesIsRefusedAndPopsStayInStep) {
  tarvo::allocator A(recorder()), B(recorder());
  ASSERT_EQ(stack().depth(), 1);
  for (int32_t i = 1; i < AllocatorStack::kCapacity; ++i) stack().push(i % 2 ? A : B);
  ASSERT_EQ(stack().depth(), AllocatorStack::kCapacity);
  IAllocatorBase* top = stack().entry(AllocatorStack::kCapacity - 1).m_handle.get();
  IAllocatorBase* other = top == A.get() ? B.get() : A.get();

  {
    FlagStack::FlagStackGuard scope;
    stack().push(other);
    EXPECT_TRUE(FlagStack::instance().top());
  }
  EXPECT_EQ(logText(), "EVAL_ERROR: Allocator stack overflow: more than 200 allocators pushed without a pop\n");
  EXPECT_EQ(stack().depth(), AllocatorStack::kCapacity);
  EXPECT_EQ(tarvo::allocator().get(), top) << "the refused push changes nothing";
  clearErrorState();

  // Behind a refused push even a repeat of the top is refused, so the pops below match.
  stack().push(top);
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
  clearErrorState();
  EXPECT_EQ(stack().entry(AllocatorStack::kCapacity - 1).m_repeat, 1);

  stack().pop();
  stack().pop();
  EXPECT_EQ(stack().depth(), AllocatorStack::kCapacity);
  EXPECT_EQ(tarvo::allocator().get(), top);
  for (int32_t i = 1; i < AllocatorStack::kCapacity; ++i) stack().pop();
  EXPECT_EQ(stack().depth(), 1);
  EXPECT_EQ(tarvo::allocator().get(), AllocatorStack::processWide());
  EXPECT_EQ(A->refCount(), 2);
}

TEST_F(AllocatorTest, ExitReleasesTheStackAndTheProcessWideAllocatorStillTakesBlocksBack) {
  EXPECT_EXIT(
      {
        tarvo::allocator a;
        void* block = a->allocate_super(64);
        AllocatorStack::releaseAtExit();
        bool ok = stack().depth() == 0 && !stack().entry(0).m_handle;
        a = nullptr;
        AllocatorStack::processWide()->deallocate_super(block);
        ok = ok && tarvo::allocator().get() == AllocatorStack::processWide();
        ok = ok && LogAccumulator::current().empty();
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- typed allocation --------------------------------------------------------------------

struct Forty {
  char m_bytes[40];
};

TEST_F(AllocatorTest, AllocateAsksForCountTimesSizeAsOneBlock) {
  RecordingAllocator* r = recorder();
  Forty* f = r->allocate<Forty>(3ul);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(r->m_requests, (std::vector<uint64_t>{120}));
  EXPECT_EQ(r->liveCount(), 1);
  EXPECT_EQ(r->totalCount(), 1u);
  void* v = r->allocate<void>(7u);
  unsigned char* bytes = r->allocate<unsigned char>(int_e<uint32_t>(5u));
  EXPECT_EQ(r->m_requests, (std::vector<uint64_t>{120, 7, 5}));
  r->deallocate_super(f);
  r->deallocate_super(v);
  r->deallocate_super(bytes);
  EXPECT_EQ(r->liveCount(), 0);
}

// One row per count type and value that must be refused before anything is allocated.
struct RefusedCount {
  const char* name;
  void* (*blocks)(IAllocatorBase*);
  Forty* (*objects)(IAllocatorBase*);
  const char* what;  // "zero" or "negative"
};

TEST_F(AllocatorTest, ZeroAndNegativeCountsAreRefusedForEveryCountType) {
  using ulong = unsigned long;
  using uint = unsigned int;
  // Every count type goes through the same rules: the table lists each with its refusal.
#define TARVO_COUNT_CASE(TYPE, VALUE, WHAT)                                                   \
  RefusedCount{#TYPE " " #VALUE, [](IAllocatorBase* a) -> void* { return a->allocate<Forty>(TYPE(VALUE)); }, \
               [](IAllocatorBase* a) { return a->allocate_and_construct<Forty>(TYPE(VALUE)); }, WHAT}
  const RefusedCount cases[] = {
      TARVO_COUNT_CASE(ulong, 0, "zero"),
      TARVO_COUNT_CASE(uint, 0, "zero"),
      TARVO_COUNT_CASE(int, 0, "zero"),
      TARVO_COUNT_CASE(int, -1, "negative"),
      TARVO_COUNT_CASE(long, -4294967296, "negative"),
      TARVO_COUNT_CASE(int_e<uint32_t>, 0u, "zero"),
      TARVO_COUNT_CASE(int_e<int32_t>, 0, "zero"),
      TARVO_COUNT_CASE(int_e<int32_t>, -7, "negative"),
      TARVO_COUNT_CASE(int_e<int64_t>, int64_t(INT64_MIN), "negative"),
  };
#undef TARVO_COUNT_CASE
  RecordingAllocator* r = recorder();
  for (const RefusedCount& c : cases) {
    SCOPED_TRACE(c.name);
    for (int objects = 0; objects < 2; ++objects) {
      clearErrorState();
      void* result;
      {
        FlagStack::FlagStackGuard scope;
        result = objects ? static_cast<void*>(c.objects(r)) : c.blocks(r);
        EXPECT_TRUE(FlagStack::instance().top());
      }
      EXPECT_EQ(result, nullptr);
      std::string expected = std::string("EVAL_ERROR: Attempted to create ") + c.what + "-length array of " +
                             (objects ? "objects" : "blocks") + "\n";
      EXPECT_EQ(logText(), expected);
    }
  }
  EXPECT_TRUE(r->m_requests.empty());
  EXPECT_EQ(r->liveCount(), 0);
  EXPECT_EQ(r->totalCount(), 0u);
}

TEST_F(AllocatorTest, ByteCountIsCheckedIn64BitsForEveryCountType) {
  // Products that wrap in 32 bits reach the allocator whole: the allocator sees the real
  // size (here it refuses it) instead of a short block that the caller would overrun.
  RecordingAllocator* r = recorder();
  r->m_refuse = true;
  const uint64_t kWide = uint64_t(1) << 30;  // times 8 bytes: 2^33, 0 in 32 bits
  {
    FlagStack::FlagStackGuard scope;
    EXPECT_EQ(r->allocate<uint64_t>(static_cast<unsigned int>(kWide)), nullptr);
    EXPECT_EQ(r->allocate<uint64_t>(static_cast<int>(kWide)), nullptr);
    EXPECT_EQ(r->allocate<uint64_t>(int_e<uint32_t>(static_cast<uint32_t>(kWide))), nullptr);
  }
  EXPECT_EQ(r->m_requests, (std::vector<uint64_t>(3, kWide * 8)));
  clearErrorState();

  // A product beyond 64 bits never reaches the allocator: it is the checked
  // multiplication's error.
  const uint64_t kHuge = (uint64_t(1) << 62) + 1;  // times 40 bytes overflows 64 bits
  void* results[2];
  {
    FlagStack::FlagStackGuard scope;
    results[0] = r->allocate<Forty>(kHuge);
    EXPECT_TRUE(FlagStack::instance().top());
  }
  EXPECT_EQ(logText(), "EVAL_ERROR: int_e error(tarvo_integer_impl:208): condition (!error) evaluated to false\n");
  clearErrorState();
  {
    FlagStack::FlagStackGuard scope;
    results[1] = r->allocate_and_construct<Forty>(int_e<uint64_t>(kHuge));
    EXPECT_TRUE(FlagStack::instance().top());
  }
  EXPECT_EQ(results[0], nullptr);
  EXPECT_EQ(results[1], nullptr);
  EXPECT_EQ(r->m_requests.size(), 3u);
  EXPECT_EQ(r->totalCount(), 0u);
}

// Every failure of a request behaves as if the request had its own scope: called outside
// every scope, the failed flag stays on the stack as the outermost entry.
TEST_F(AllocatorTest, FailuresOutsideEveryScopeLeaveTheOutermostFlagSet) {
  struct Case {
    const char* name;
    bool refuse;
    void* (*request)(IAllocatorBase*);
  };
  const Case cases[] = {
      {"zero blocks", false, [](IAllocatorBase* a) -> void* { return a->allocate<Forty>(0ul); }},
      {"negative blocks", false, [](IAllocatorBase* a) -> void* { return a->allocate<Forty>(-1); }},
      {"zero objects", false, [](IAllocatorBase* a) -> void* { return a->allocate_and_construct<Forty>(0); }},
      {"byte count", false, [](IAllocatorBase* a) -> void* { return a->allocate<Forty>(uint64_t(1) << 62); }},
      {"heap", true, [](IAllocatorBase* a) -> void* { return a->allocate<Forty>(1ul); }},
      {"heap, objects", true, [](IAllocatorBase* a) -> void* { return a->allocate_and_construct<Forty>(1); }},
  };
  RecordingAllocator* r = recorder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    r->m_refuse = c.refuse;
    ASSERT_EQ(FlagStack::instance().m_length, 0);
    EXPECT_EQ(c.request(r), nullptr);
    EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
    EXPECT_EQ(FlagStack::instance().m_length, 1);
    EXPECT_TRUE(FlagStack::instance().top());
  }
  r->m_refuse = false;
}

// A counted object as typed allocation makes them.
class Counted : public tarvo::RefCountableDecorator<Counted> {
 public:
  explicit Counted(int v) : m_v(v) {}
  int m_v;
};

TEST_F(AllocatorTest, ConstructedCountedObjectRecordsItsAllocatorAndGoesBackThere) {
  RecordingAllocator* r = recorder();
  Counted* c = r->allocate_and_construct<Counted>(1, 42);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->m_v, 42);
  EXPECT_EQ(c->refCount(), 0);
  EXPECT_EQ(c->getAllocator().get(), r);
  EXPECT_EQ(r->liveCount(), 1);
  { tarvo::Handle<Counted> h(c); }
  EXPECT_EQ(r->liveCount(), 0);
  ASSERT_EQ(r->m_returned.size(), 1u);
  EXPECT_EQ(r->m_returned[0], static_cast<void*>(c));

  // Each counted object returns its own block, so they come one at a time.
  {
    FlagStack::FlagStackGuard scope;
    EXPECT_EQ(r->allocate_and_construct<Counted>(2, 1), nullptr);
  }
  EXPECT_EQ(logText(), "EVAL_ERROR: Attempted to create an array of reference-counted objects\n");
  EXPECT_EQ(r->totalCount(), 1u);
}

// An element whose construction can fail (through the error stack or by throwing); every
// live instance is counted, so leaks show.
struct Fragile {
  static inline int live = 0;
  static inline int built = 0;
  static inline int failAt = -1;   // signal an error when this many have been built
  static inline int throwAt = -1;  // throw when this many have been built
  std::string m_text;
  explicit Fragile(const std::string& text) : m_text(text) {
    if (built == throwAt) throw std::runtime_error("no");
    ++built;
    ++live;
    if (built - 1 == failAt) ErrorStack::instance().signalError<CEvalError>("t", 1, "Fragile failed");
  }
  Fragile(std::string&& text) : Fragile(static_cast<const std::string&>(text)) { m_text = std::move(text); }
  ~Fragile() { --live; }
};

TEST_F(AllocatorTest, FailedConstructionDestroysWhatWasBuiltAndReturnsTheBlock) {
  RecordingAllocator* r = recorder();
  Fragile::live = Fragile::built = 0;
  Fragile::failAt = 2;
  Fragile* f;
  {
    FlagStack::FlagStackGuard scope;
    f = r->allocate_and_construct<Fragile>(4, std::string("x"));
    EXPECT_TRUE(FlagStack::instance().top());
  }
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(Fragile::built, 3);
  EXPECT_EQ(Fragile::live, 0) << "the third one failed after construction; it goes too";
  EXPECT_EQ(r->liveCount(), 0);
  EXPECT_EQ(r->m_returned.size(), 1u);
  EXPECT_EQ(logText(), "EVAL_ERROR: Fragile failed\n");
  Fragile::failAt = -1;
}

TEST_F(AllocatorTest, ThrowingConstructionDestroysWhatWasBuiltAndReturnsTheBlock) {
  RecordingAllocator* r = recorder();
  Fragile::live = Fragile::built = 0;
  Fragile::throwAt = 2;
  EXPECT_THROW(r->allocate_and_construct<Fragile>(4, std::string("x")), std::runtime_error);
  EXPECT_EQ(Fragile::live, 0);
  EXPECT_EQ(r->liveCount(), 0);
  Fragile::throwAt = -1;
}

TEST_F(AllocatorTest, EveryElementSeesTheArgumentsAndOnlyTheLastTakesATemporary) {
  RecordingAllocator* r = recorder();
  Fragile::live = Fragile::built = 0;
  const std::string text(100, 'q');  // longer than the short-string buffer: a move empties it
  Fragile* f = r->allocate_and_construct<Fragile>(3, std::string(text));
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f[i].m_text, text) << i;
  for (int i = 2; i >= 0; --i) f[i].~Fragile();
  r->deallocate_super(f);

  // A single element from a byte, as list nodes are built.
  unsigned char* byte = r->allocate_and_construct<unsigned char>(int_e<uint32_t>(1u), static_cast<unsigned char>(0xAB));
  ASSERT_NE(byte, nullptr);
  EXPECT_EQ(*byte, 0xAB);
  r->deallocate_super(byte);
}

TEST_F(AllocatorTest, HeapFailureInsideAllocateAndConstructBuildsNothing) {
  RecordingAllocator* r = recorder();
  r->m_refuse = true;
  Fragile::live = Fragile::built = 0;
  {
    FlagStack::FlagStackGuard scope;
    EXPECT_EQ(r->allocate_and_construct<Fragile>(2, std::string("x")), nullptr);
  }
  EXPECT_EQ(Fragile::built, 0);
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
  EXPECT_EQ(logText(), "EVAL_ERROR: Recording allocator refused 64 bytes\n");
}

}  // namespace
