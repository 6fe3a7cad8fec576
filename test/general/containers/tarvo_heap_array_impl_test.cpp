/*
 * Drives a heap array of pointers through reservation, append, element access, removal, growth,
 * copy, move and iteration, and compares contents, log text, error flags and allocator requests
 * with exact expectations. The fixture gets the one-time self-check of the two main array types
 * out of the way and supplies a recording allocator, which takes part where a test opens an
 * AllocatorScope or passes the handle. Failures gather in shared error and flag state, so a test
 * clears that state between failures it wants to tell apart. A seeded random run checks the array
 * against a std::vector model.
 */
#include "general/containers/tarvo_heap_array_impl.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/allocator_scope.h"
#include "support/error_state.h"
#include "support/failure_elements.h"
#include "support/recording_allocator.h"

namespace {

using tarvo::AllocateNotInitialize;
using Size = tarvo::int_e<unsigned int>;
using PtrArray = tarvo::array<int*, Size>;
using PlainArray = tarvo::array<int*, unsigned int>;

class HeapArrayTest : public ErrorStateTest {
 protected:
  void SetUp() override {
    ErrorStateTest::SetUp();
    PtrArray warm;  // the self-check of the instance runs outside the measured scopes
    PlainArray warmPlain;
    // Built anew for each test, so recorded requests start from an empty list.
    m_alloc = tarvo::Handle<tarvo::IAllocatorBase>(new RecordingAllocator());
  }
  // The downcast holds because SetUp stores a RecordingAllocator in m_alloc; calling this before
  // SetUp, or after replacing the handle with another type, breaks it.
  RecordingAllocator& rec() { return static_cast<RecordingAllocator&>(*m_alloc); }
  tarvo::Handle<tarvo::IAllocatorBase> m_alloc;
  // The tests compare the addresses of these ints, not their contents. The model test picks among
  // them with % 16, so the length and that modulus belong together.
  int m_values[16] = {};
};

TEST_F(HeapArrayTest, ReserveCountsAndTheirFailures) {
  {
    AllocatorScope scope(m_alloc.get());
    // Opens a flag of its own, so top() tells whether something failed since this line.
    FlagStack::FlagStackGuard guard;
    PtrArray one(AllocateNotInitialize{}, Size(1u));
    EXPECT_FALSE(FlagStack::instance().top());
    EXPECT_EQ(one.capacity(), Size(1u));
    EXPECT_EQ(one.size(), Size(0u));
    ASSERT_EQ(rec().m_requests.size(), 1u);
    // One slot of one pointer: the expected 8 bytes assume a 64-bit platform.
    EXPECT_EQ(rec().m_requests[0], 8u);
  }
  {
    FlagStack::FlagStackGuard guard;
    PtrArray zero(AllocateNotInitialize{}, Size(0u));
    EXPECT_TRUE(FlagStack::instance().top());
    EXPECT_FALSE(zero.hasStorage());
    EXPECT_EQ(zero.capacity(), Size(0u));
    EXPECT_NE(logText().find("EVAL_ERROR: Attempted to create zero-length array of blocks\n"), std::string::npos);
  }
  // The refusal logged by the zero-length case must go first. The next block searches the log for
  // the same text, and find would hit the old entry ahead of the overflow and turn the order check
  // around.
  clearErrorState();
  {
    // 536,870,912 slots of 8 bytes is 2^32 bytes: the overflow, then the zero-length refusal.
    FlagStack::FlagStackGuard guard;
    PtrArray huge(AllocateNotInitialize{}, Size(536870912u));
    EXPECT_TRUE(FlagStack::instance().top());
    EXPECT_FALSE(huge.hasStorage());
    EXPECT_EQ(huge.capacity(), Size(0u));  // no capacity without storage behind it
    std::string log = logText();
    size_t overflow = log.find("int_e error(tarvo_integer_impl:208)");
    size_t refusal = log.find("Attempted to create zero-length array of blocks");
    // Both texts must be found before their order is compared: a missing refusal would be npos,
    // the largest size_t, and EXPECT_LT would pass on it.
    ASSERT_NE(overflow, std::string::npos);
    ASSERT_NE(refusal, std::string::npos);
    EXPECT_LT(overflow, refusal);
    // Still usable: it refuses appends instead of writing through a null pointer.
    huge.push_back(&m_values[0]);
    EXPECT_EQ(huge.size(), Size(0u));
  }
}

TEST_F(HeapArrayTest, PushBackUpToFullThenGrowAndAppendAgain) {
  PtrArray a(AllocateNotInitialize{}, Size(3u));
  for (int i = 0; i < 3; ++i) {
    // The append returns a reference to the stored element itself, so its address must equal that
    // of at(i).
    int*& slot = a.push_back(&m_values[i]);
    EXPECT_EQ(&slot, &a.at(Size(unsigned(i))));
  }
  ASSERT_FALSE(FlagStack::instance().m_errorPending);
  int* keep = &m_values[3];
  a.push_back(std::move(keep));
  EXPECT_EQ(logText(), "EVAL_ERROR: Failed to move-insert element -- array is full\n");
  // A refused append leaves the caller's pointer as it was, which lets the same variable be
  // appended again after the growth below.
  EXPECT_EQ(keep, &m_values[3]);
  clearErrorState();
  // The explicit template argument selects the other form of append, recognised by its message:
  // "insert" instead of "move-insert".
  a.push_back<int*>(keep);
  EXPECT_EQ(logText(), "EVAL_ERROR: Failed to insert element -- array is full\n");
  EXPECT_EQ(a.size(), Size(3u));
  clearErrorState();

  // Asks for 4 slots with doubling from a capacity of 3: twice 3 is 6, which exceeds 4, so 6 is
  // taken.
  a.grow(Size(4u), true);
  EXPECT_EQ(a.capacity(), Size(6u));
  a.push_back(std::move(keep));
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(a.at(Size(i)), &m_values[i]);
}

// A default-constructed array has capacity 0 and so counts as full from the start; the append is
// refused and allocates no first block on its own.
TEST_F(HeapArrayTest, EmptyArrayRefusesTheFirstAppend) {
  PtrArray a;
  a.push_back(&m_values[0]);
  EXPECT_EQ(logText(), "EVAL_ERROR: Failed to move-insert element -- array is full\n");
  EXPECT_EQ(a.size(), Size(0u));
}

TEST_F(HeapArrayTest, AtAndPopBackMessages) {
  PtrArray a(AllocateNotInitialize{}, Size(4u));
  a.push_back(&m_values[0]);
  a.push_back(&m_values[1]);
  EXPECT_EQ(a.at(Size(1u)), &m_values[1]);

  int*& failed = a.at(Size(2u));  // below the capacity, not below the size
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(logText(), "EVAL_ERROR: Bounds check error\n");
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
  // The failure element is emptied on every failure.
  failed = &m_values[5];
  clearErrorState();
  EXPECT_EQ(static_cast<const PtrArray&>(a).at(Size(7u)), nullptr);

  clearErrorState();
  a.pop_back();
  a.pop_back();
  EXPECT_TRUE(logText().empty());
  // Removing elements gives no storage back: the size falls from 2 to 0 while the 4 slots stay.
  EXPECT_EQ(a.capacity(), Size(4u));
  // A third removal from two elements is reported, and the size stays 0 instead of wrapping below
  // it.
  a.pop_back();
  EXPECT_EQ(logText(), "EVAL_ERROR: (tarvo_array_impl:471): Failed to remove array element - no more elements\n");
  EXPECT_EQ(a.size(), Size(0u));
  clearErrorState();
  a.push_back(&m_values[9]);  // reuses slot 0
  EXPECT_EQ(a.at(Size(0u)), &m_values[9]);
}

TEST_F(HeapArrayTest, PlainSizeTypeKeepsTheBoundTest) {
  PlainArray a(AllocateNotInitialize{}, 2u);
  a.push_back(&m_values[0]);
  EXPECT_EQ(a.at(0u), &m_values[0]);
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
  // Size 1, capacity 2: index 1 has a slot but no element, so the bound is the size here too.
  EXPECT_EQ(a.at(1u), nullptr);
  EXPECT_EQ(logText(), "EVAL_ERROR: Bounds check error\n");
  clearErrorState();
  a.push_back(&m_values[1]);
  a.push_back<int*>(&m_values[2]);
  EXPECT_EQ(logText(), "EVAL_ERROR: Failed to insert element -- array is full\n");
}

// One row of the growth table: a starting capacity, the requested count, whether doubling is
// allowed, and the capacity that must result.
struct GrowCase {
  unsigned capacity;
  unsigned n;
  bool doubling;
  unsigned expected;
};

// Growth acts when n exceeds the capacity. With doubling the larger of n and twice the capacity
// wins: 4 asked for 5 gives 8, asked for 9 gives 9. Without doubling the result is n itself, and a
// request of 3 or 0 leaves 4 alone. From capacity 0 doubling adds nothing, so 5 gives 5.
TEST_F(HeapArrayTest, GrowthTable) {
  const GrowCase cases[] = {
      {4, 5, true, 8}, {4, 8, true, 8}, {4, 9, true, 9}, {4, 5, false, 5}, {4, 3, true, 4},
      {4, 0, true, 4}, {0, 5, true, 5}, {0, 1, false, 1}, {0, 0, true, 0},
  };
  for (const GrowCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.capacity << " " << c.n << " " << c.doubling);
    clearErrorState();
    PtrArray a;
    if (c.capacity > 0) a.grow(Size(c.capacity), false);
    // At most three elements go into the four slots, so growth also runs on a partly filled array
    // and must carry over the size, not the capacity.
    for (unsigned i = 0; i < c.capacity && i < 3; ++i) a.push_back(&m_values[i]);
    unsigned before = a.size();
    a.grow(Size(c.n), c.doubling);
    EXPECT_FALSE(FlagStack::instance().m_errorPending);
    EXPECT_EQ(a.capacity(), Size(c.expected));
    ASSERT_EQ(a.size(), Size(before));
    for (unsigned i = 0; i < before; ++i) EXPECT_EQ(a.at(Size(i)), &m_values[i]);
  }
}

TEST_F(HeapArrayTest, GrowthMovesToTheCurrentAllocator) {
  // Reserved before the scope opens, so the first block does not come from the recording
  // allocator.
  PtrArray a(AllocateNotInitialize{}, Size(2u));
  a.push_back(&m_values[0]);
  a.push_back(&m_values[1]);
  {
    AllocatorScope scope(m_alloc.get());
    a.grow(Size(3u), true);
  }
  EXPECT_EQ(a.getAllocator().get(), m_alloc.get());
  EXPECT_EQ(rec().m_requests.size(), 1u);
  // Twice the capacity of 2 beats the requested 3, hence four slots in a single request.
  EXPECT_EQ(rec().m_requests[0], 4u * sizeof(int*));
  EXPECT_EQ(rec().liveCount(), 1);
  EXPECT_EQ(a.at(Size(1u)), &m_values[1]);
}

TEST_F(HeapArrayTest, RefusedGrowthLeavesTheArrayIntact) {
  AllocatorScope scope(m_alloc.get());
  PtrArray a(AllocateNotInitialize{}, Size(2u));
  a.push_back(&m_values[0]);
  a.push_back(&m_values[1]);
  rec().m_refuse = true;
  {
    FlagStack::FlagStackGuard guard;
    a.grow(Size(3u), true);
    EXPECT_TRUE(FlagStack::instance().top());
  }
  // The refused request was for 4 slots of 8 bytes, 32 in total.
  EXPECT_NE(logText().find("Recording allocator refused 32 bytes"), std::string::npos);
  EXPECT_EQ(a.capacity(), Size(2u));
  EXPECT_EQ(a.size(), Size(2u));
  EXPECT_EQ(a.at(Size(0u)), &m_values[0]);
  EXPECT_EQ(a.at(Size(1u)), &m_values[1]);
  // The block still live is the original one: a failed growth must not release it before a
  // replacement exists.
  EXPECT_EQ(rec().liveCount(), 1);
  rec().m_refuse = false;
}

TEST_F(HeapArrayTest, CopyOntoAnotherAllocatorMoveAndDestroy) {
  bool destroyed = false;
  // The raw pointer is for inspection and is valid while some handle keeps the allocator alive;
  // after otherHandle is reset at the end it must not be dereferenced.
  auto* other = new RecordingAllocator(&destroyed);
  tarvo::allocator otherHandle(other);
  {
    PtrArray source(AllocateNotInitialize{}, Size(8u));
    for (int i = 0; i < 3; ++i) source.push_back(&m_values[i]);
    PtrArray copy(source, otherHandle);
    // A copy takes over the capacity of the source, not just its size: 8 slots of 8 bytes make the
    // 64-byte request, though 3 are in use.
    EXPECT_EQ(copy.capacity(), Size(8u));
    EXPECT_EQ(copy.size(), Size(3u));
    EXPECT_EQ(copy.getAllocator().get(), other);
    EXPECT_EQ(other->m_requests.size(), 1u);
    EXPECT_EQ(other->m_requests[0], 64u);
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(copy.at(Size(i)), source.at(Size(i)));
    EXPECT_EQ(source.size(), Size(3u));

    PtrArray moved(std::move(copy));
    // Reading the source after the move is deliberate: it must end up empty and without storage,
    // yet keep its allocator.
    EXPECT_FALSE(copy.hasStorage());
    EXPECT_EQ(copy.capacity(), Size(0u));
    EXPECT_EQ(copy.size(), Size(0u));
    EXPECT_EQ(copy.getAllocator().get(), other);
    EXPECT_EQ(moved.size(), Size(3u));
    EXPECT_EQ(moved.at(Size(2u)), &m_values[2]);
    EXPECT_EQ(other->m_requests.size(), 1u);  // a move allocates nothing

    // Copying an array without storage requests nothing and raises nothing, unlike an explicit
    // reservation of zero slots, which is an error.
    PtrArray emptyCopy(PtrArray(), otherHandle);
    EXPECT_FALSE(emptyCopy.hasStorage());
    EXPECT_FALSE(FlagStack::instance().m_errorPending);
  }
  // One block was requested and then handed on by the move, so exactly one comes back when the
  // arrays die. The allocator outlives them because otherHandle still refers to it.
  EXPECT_EQ(other->m_returned.size(), 1u);
  EXPECT_FALSE(destroyed);
  otherHandle = nullptr;
  EXPECT_TRUE(destroyed);  // the storage came back before the last reference went
}

TEST_F(HeapArrayTest, InitializerListConstructor) {
  // An empty list is a legal way to get an empty array: no storage and no zero-length refusal.
  PtrArray empty({}, tarvo::allocator());
  EXPECT_FALSE(empty.hasStorage());
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
  PtrArray three({&m_values[2], &m_values[0], &m_values[1]}, m_alloc);
  EXPECT_EQ(three.capacity(), Size(3u));
  EXPECT_EQ(three.at(Size(0u)), &m_values[2]);
  EXPECT_EQ(three.at(Size(2u)), &m_values[1]);
  EXPECT_EQ(rec().m_requests.size(), 1u);
}

// Uses long* because the fixture has already run the check for the int* arrays. The check costs
// one allocation, returned at once, and the second array must add none.
TEST_F(HeapArrayTest, FirstConstructionRunsTheSelfCheckOnce) {
  using Fresh = tarvo::array<long*, Size>;
  // Only the process's first construction runs it: a repeated run of this test sees none.
  static int executions = 0;
  const unsigned checks = executions++ == 0 ? 1u : 0u;
  AllocatorScope scope(m_alloc.get());
  { Fresh first; }
  EXPECT_EQ(rec().totalCount(), checks);
  EXPECT_EQ(rec().liveCount(), 0);
  { Fresh second; }
  EXPECT_EQ(rec().totalCount(), checks);
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
}

TEST_F(HeapArrayTest, IterationReadsEveryElementInOrder) {
  PtrArray a(AllocateNotInitialize{}, Size(4u));
  for (int i = 0; i < 4; ++i) a.push_back(&m_values[i]);
  int n = 0;
  for (int*& p : a) EXPECT_EQ(p, &m_values[n++]);
  EXPECT_EQ(n, 4);
  EXPECT_FALSE(a.empty());
  EXPECT_TRUE(PtrArray().empty());
}

// Random operations against std::vector: contents, capacity and error outcomes.
TEST_F(HeapArrayTest, ModelAgainstStdVector) {
  std::mt19937 rng(7);
  PtrArray a;
  std::vector<int*> model;
  // Tracked by hand because std::vector grows by rules of its own; the model uses the vector for
  // contents and size alone.
  unsigned capacity = 0;
  for (int step = 0; step < 20000; ++step) {
    clearErrorState();
    unsigned op = rng() % 5;
    int* value = &m_values[rng() % 16];
    bool failed = false;
    switch (op) {
      case 0:
      case 1:
        a.push_back(std::move(value));
        if (model.size() < capacity) {
          model.push_back(value);
        } else {
          failed = true;
        }
        break;
      case 2:
        a.pop_back();
        if (model.empty()) {
          failed = true;
        } else {
          model.pop_back();
        }
        break;
      case 3: {
        // Adding 2 keeps the modulus above zero for an empty array and yields two indices past the
        // end: with 3 elements i runs from 0 to 4, and 3 and 4 must fail.
        unsigned i = rng() % (model.size() + 2);
        int* got = a.at(Size(i));
        if (i < model.size()) {
          EXPECT_EQ(got, model[i]);
        } else {
          EXPECT_EQ(got, nullptr);
          failed = true;
        }
        break;
      }
      case 4: {
        unsigned n = rng() % 64;
        bool doubling = rng() % 2;
        a.grow(Size(n), doubling);
        // The growth rule of the table above. As n stays below 64, the capacity last grows from 62
        // at most, and so never passes 124.
        if (n > capacity) capacity = doubling && 2 * capacity > n ? 2 * capacity : n;
        break;
      }
    }
    // The state is cleared at the start of every step, so this compares the outcome of one
    // operation with the prediction for it.
    EXPECT_EQ(FlagStack::instance().m_errorPending, failed) << "step " << step;
    ASSERT_EQ(a.capacity(), Size(capacity));
    ASSERT_EQ(a.size(), Size(static_cast<unsigned>(model.size())));
  }
  for (unsigned i = 0; i < model.size(); ++i) ASSERT_EQ(a.at(Size(i)), model[i]);
}

TEST_F(HeapArrayTest, EachFormOfAtHasItsOwnElement) {
  PtrArray a(AllocateNotInitialize{}, Size(4u));
  const PtrArray& ca = a;
  // Slots are reserved but the size is 0, so index 0 fails in both forms. The const_cast merely
  // fits the const form into the return type the helper expects.
  expectOwnFailureElements<int*>(&m_values[3], {[&]() -> int*& { return a.at(Size(0u)); },
                                                [&]() -> int*& { return const_cast<int*&>(ca.at(Size(0u))); }});
}

}  // namespace
