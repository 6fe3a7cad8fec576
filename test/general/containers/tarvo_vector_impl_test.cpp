/*
 * Checks a vector that keeps its elements in blocks of 32, reached through a growing table of
 * block pointers. The tests follow the room it reserves, the addresses and lifetimes of elements,
 * the messages of failing calls and the state left by a refused allocation. Allocations are
 * observed by installing a recording or refusing allocator through AllocatorScope. Errors stay
 * pending between calls, so a step that expects a certain log or flag clears the state first. A
 * random run beside std::vector covers the mixtures of operations.
 */
#include "general/containers/tarvo_vector_impl.h"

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
using IntVector = tarvo::vector<int>;

// A counted object of the tests' own.
class Counted final : public tarvo::RefCountableDecorator<Counted> {
 public:
  explicit Counted(int v = 0) : m_value(v) {}
  int m_value;
};
using CountedHandle = tarvo::Handle<Counted>;

// Records the order in which elements die.
std::vector<int>* g_destroyed = nullptr;
struct Tracked {
  Tracked() = default;
  explicit Tracked(int v) : m_value(v) {}
  Tracked(const Tracked&) = default;
  Tracked(Tracked&& o) noexcept : m_value(o.m_value) { o.m_value = -1; }
  ~Tracked() {
    // Default and moved-from elements carry -1 and are skipped. The temporaries handed to
    // push_back therefore leave no trace, and a null g_destroyed turns recording off altogether.
    if (g_destroyed && m_value >= 0) g_destroyed->push_back(m_value);
  }
  int m_value = -1;
};

class VectorTest : public ErrorStateTest {
 protected:
  // An instance allocates scratch storage when it checks itself on its first construction. Without
  // the warm-up, the first test to measure an instance would count those blocks as its own. A new
  // test that counts allocations for another element type needs a line here too.
  void SetUp() override {
    ErrorStateTest::SetUp();
    // The one-time self-checks of the instances run before anything is measured.
    IntVector warm(AllocateNotInitialize{}, Size(0u));
    tarvo::vector<Tracked> warmTracked(AllocateNotInitialize{}, Size(0u));
    tarvo::vector<CountedHandle> warmHandles(AllocateNotInitialize{}, Size(0u));
    tarvo::vector<unsigned char, unsigned int> warmPlain(AllocateNotInitialize{}, 0u);
    m_alloc = tarvo::Handle<tarvo::IAllocatorBase>(new RecordingAllocator());
  }
  // The cast is valid because SetUp() stores a RecordingAllocator in m_alloc; a test that replaces
  // the handle must not call this.
  RecordingAllocator& rec() { return static_cast<RecordingAllocator&>(*m_alloc); }
  tarvo::Handle<tarvo::IAllocatorBase> m_alloc;
};

// Slots are the capacity of the block table, and blocks are the entries in use. The two differ
// whenever the table has grown ahead of the blocks.
unsigned tableSlots(const IntVector& v) { return v.__debug_block_table().capacity(); }
unsigned blocks(const IntVector& v) { return v.__debug_block_table().size(); }

struct RoomCase {
  unsigned n;
  unsigned slots;
  unsigned blocks;
};

TEST_F(VectorTest, RoomOnAnEmptyVector) {
  // For a nonzero request the table gets n / 32 + 1 slots, while the blocks are n / 32 rounded up.
  // A multiple of 32 thus leaves one slot unused: 64 gives 3 slots and 2 blocks.
  const RoomCase cases[] = {{0, 0, 0},    {1, 1, 1},    {32, 2, 1},   {33, 2, 2},
                            {64, 3, 2},   {65, 3, 3},   {100, 4, 4},  {129, 5, 5}};
  for (const RoomCase& c : cases) {
    SCOPED_TRACE(c.n);
    IntVector v(AllocateNotInitialize{}, Size(0u));
    v.ensure_allocated_size(Size(c.n));
    EXPECT_EQ(tableSlots(v), c.slots);
    EXPECT_EQ(blocks(v), c.blocks);
    EXPECT_EQ(v.allocated_size(), Size(c.blocks * 32));
    EXPECT_EQ(v.size(), Size(0u));
    IntVector reserved(AllocateNotInitialize{}, Size(c.n));  // the same through the constructor
    EXPECT_EQ(tableSlots(reserved), c.slots);
    EXPECT_EQ(blocks(reserved), c.blocks);
  }
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
}

TEST_F(VectorTest, RoomAfterEarlierRequests) {
  IntVector v(AllocateNotInitialize{}, Size(100u));
  v.ensure_allocated_size(Size(129u));
  // A table that already exists grows to the larger of the request and twice its old size. Here
  // 129 asks for 5 slots and 4 doubled is 8.
  EXPECT_EQ(tableSlots(v), 8u);
  EXPECT_EQ(blocks(v), 5u);
  EXPECT_EQ(v.allocated_size(), Size(160u));

  IntVector w(AllocateNotInitialize{}, Size(33u));  // 2 slots, 2 blocks
  w.ensure_allocated_size(Size(65u));
  // Again doubling wins: 65 asks for 3 slots and 2 doubled is 4.
  EXPECT_EQ(tableSlots(w), 4u);
  EXPECT_EQ(blocks(w), 3u);
  EXPECT_EQ(w.allocated_size(), Size(96u));

  IntVector x(AllocateNotInitialize{}, Size(1u));  // 1 slot, 1 block; 100 asks for 4 slots
  x.reserve(Size(100u));
  // This time the request wins, as 1 doubled is only 2.
  EXPECT_EQ(tableSlots(x), 4u);
  EXPECT_EQ(blocks(x), 4u);
  {
    AllocatorScope scope(m_alloc.get());
    x.ensure_allocated_size(Size(128u));  // equal to the room: nothing happens
    EXPECT_EQ(rec().totalCount(), 0u);
    x.ensure_allocated_size(Size(129u));  // one above: exactly one block
    EXPECT_EQ(blocks(x), 5u);
  }
}

TEST_F(VectorTest, AppendsGrowTheTableByDoublingAndNeverMoveElements) {
  IntVector v(AllocateNotInitialize{}, Size(0u));
  std::vector<unsigned> slotsAfter;
  std::vector<unsigned> blockAdded;
  v.push_back(0);
  // Kept to be compared after a thousand more appends. The table may be replaced as it grows, but
  // the blocks it points to stay where they are.
  int* first = &v.at(Size(0u));
  for (int i = 1; i <= 1000; ++i) {
    unsigned before = blocks(v);
    int& added = v.push_back(int(i));
    EXPECT_EQ(&added, &v.last());
    // Value i is the element number i + 1, so an entry of 33 says that the 33rd append brought a
    // new block.
    if (blocks(v) != before) blockAdded.push_back(unsigned(i) + 1);
    slotsAfter.push_back(tableSlots(v));
  }
  // The first entry was recorded after the second append, so the state at n elements is found at n
  // - 2, and n must be at least 2. One element is checked on a separate vector.
  auto slotsAfterAppend = [&](unsigned n) { return slotsAfter[n - 2]; };
  EXPECT_EQ(tableSlots(IntVector{7}), 1u);
  EXPECT_EQ(slotsAfterAppend(32), 1u);
  EXPECT_EQ(slotsAfterAppend(33), 2u);
  // Appending asks for a slot only when a block is needed, so 64 elements manage with 2 slots
  // where reserving 64 takes 3.
  EXPECT_EQ(slotsAfterAppend(64), 2u);
  EXPECT_EQ(slotsAfterAppend(65), 4u);
  EXPECT_EQ(slotsAfterAppend(97), 4u);
  EXPECT_EQ(slotsAfterAppend(128), 4u);
  EXPECT_EQ(slotsAfterAppend(129), 8u);
  EXPECT_EQ(slotsAfterAppend(256), 8u);
  EXPECT_EQ(slotsAfterAppend(257), 16u);
  ASSERT_GE(blockAdded.size(), 4u);
  EXPECT_EQ(blockAdded[0], 33u);
  EXPECT_EQ(blockAdded[1], 65u);
  EXPECT_EQ(blockAdded[2], 97u);
  EXPECT_EQ(first, &v.at(Size(0u)));
  EXPECT_EQ(*first, 0);
  for (int i = 0; i <= 1000; ++i) ASSERT_EQ(v.at(Size(unsigned(i))), i);
  // The block is the index divided by 32 and the place within it is the remainder: 32 is place 0
  // of block 1, and 31 is the last place of block 0.
  EXPECT_EQ(&v.at(Size(32u)), &v.__debug_block_table().at(Size(1u))->at(Size(0u)));
  EXPECT_EQ(&v.at(Size(31u)), &v.__debug_block_table().at(Size(0u))->at(Size(31u)));
}

TEST_F(VectorTest, AccessMessagesAndFailureValues) {
  IntVector v(AllocateNotInitialize{}, Size(0u));
  const IntVector& cv = v;
  // Runs one failing access on the empty vector and compares the value 0, the entire log and the
  // unchanged size. The number in the message tells which overload answered, and operator[] shows
  // the same one as the non-const at().
  auto check = [&](auto call, const char* expected) {
    clearErrorState();
    EXPECT_EQ(call(), 0);
    EXPECT_EQ(logText(), std::string("EVAL_ERROR: ") + expected + "\n");
    EXPECT_EQ(v.size(), Size(0u));
  };
  check([&] { return v.at(Size(0u)); }, "(tarvo_vector_impl:192): Bounds check failed for vector::at()");
  check([&] { return cv.at(Size(0u)); }, "(tarvo_vector_impl:204): Bounds check failed for vector::at()");
  check([&] { return v.last(); },
        "(tarvo_vector_impl:215): Attempting to get last() element of vector where it is empty");
  check([&] { return cv.back(); },
        "(tarvo_vector_impl:224): Attempting to get last() element of vector where it is empty");
  check([&] { return v[Size(3u)]; }, "(tarvo_vector_impl:192): Bounds check failed for vector::at()");
  clearErrorState();
  v.pop_back();
  EXPECT_EQ(logText(), "EVAL_ERROR: (tarvo_vector_impl:256): Failed to remove vector element - no more elements\n");
  EXPECT_EQ(v.size(), Size(0u));

  // A write through a failure element does not reach the next failure.
  clearErrorState();
  v.at(Size(9u)) = 77;
  clearErrorState();
  EXPECT_EQ(v.at(Size(9u)), 0);

  clearErrorState();
  for (int i = 0; i < 33; ++i) v.push_back(int(i));
  EXPECT_EQ(v.at(Size(32u)), 32);
  EXPECT_TRUE(logText().empty());
  (void)cv.at(Size(33u));
  // Index 33 equals the size and is refused although the second block has room up to index 63.
  // Bounds follow the size, not the allocated room.
  EXPECT_EQ(logText(), "EVAL_ERROR: (tarvo_vector_impl:204): Bounds check failed for vector::at()\n");

  // A negative debug index: the conversion's error, then the bound error.
  clearErrorState();
  EXPECT_EQ(v.__debug_at(-1), 0);
  std::string log = logText();
  EXPECT_NE(log.find("int_e error(tarvo_integer_impl:96)"), std::string::npos);
  // The vector's own error must come after the notice that a new error was met. Searching from
  // that notice onwards checks the order as well as the presence.
  size_t replaced = log.find("Encountered a new error");
  ASSERT_NE(replaced, std::string::npos) << log;
  EXPECT_NE(log.find("EVAL_ERROR: (tarvo_vector_impl:204)", replaced), std::string::npos) << log;
  clearErrorState();
  EXPECT_EQ(v.__debug_at(5), 5);
}

TEST_F(VectorTest, PopAndReappendReuseTheBlock) {
  IntVector v(AllocateNotInitialize{}, Size(0u));
  for (int i = 0; i < 33; ++i) v.push_back(int(i));
  int* slot32 = &v.at(Size(32u));
  v.pop_back();
  // Removing the only element of the second block does not give the block back, so the next append
  // lands at the same address without a request to the allocator.
  EXPECT_EQ(blocks(v), 2u);
  AllocatorScope scope(m_alloc.get());
  EXPECT_EQ(&v.push_back(99), slot32);
  EXPECT_EQ(rec().totalCount(), 0u);
  v.pop_back();
  EXPECT_EQ(v.last(), 31);
}

TEST_F(VectorTest, ResizeKeepsBlocksAndReusesThem) {
  g_destroyed = nullptr;
  AllocatorScope scope(m_alloc.get());
  tarvo::vector<Tracked> v(AllocateNotInitialize{}, Size(0u));
  for (int i = 0; i < 40; ++i) v.push_back(Tracked(i));
  uint32_t allocations = rec().totalCount();
  std::vector<int> destroyed;
  g_destroyed = &destroyed;
  v.resize(Size(10u));
  g_destroyed = nullptr;
  std::vector<int> expected;
  // Shrinking destroys from the back: 39 first, 10 last.
  for (int i = 39; i >= 10; --i) expected.push_back(i);
  EXPECT_EQ(destroyed, expected);
  EXPECT_EQ(v.size(), Size(10u));
  // Growing back fits into the two blocks that were kept. Places 10 to 39 receive default
  // elements, not the old values, and the first ten are untouched.
  v.resize(Size(40u));
  EXPECT_EQ(rec().totalCount(), allocations);
  EXPECT_EQ(v.at(Size(39u)).m_value, -1);  // default elements
  EXPECT_EQ(v.at(Size(9u)).m_value, 9);
  v.resize(Size(40u));
  EXPECT_EQ(v.size(), Size(40u));

  tarvo::vector<Tracked> fresh(AllocateNotInitialize{}, Size(0u));
  fresh.resize(Size(70u));
  // 70 elements exceed two blocks, which hold 64, so a third one is needed.
  EXPECT_EQ(fresh.__debug_block_table().size(), Size(3u));
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
}

TEST_F(VectorTest, DestructionOrder) {
  std::vector<int> destroyed;
  std::vector<void*> blockAddresses;
  {
    AllocatorScope scope(m_alloc.get());
    tarvo::vector<Tracked> v(AllocateNotInitialize{}, Size(0u));
    for (int i = 0; i < 70; ++i) v.push_back(Tracked(i));
    for (unsigned b = 0; b < 3; ++b) blockAddresses.push_back(v.__debug_block_table().at(Size(b)));
    // While the table grew during the appends, its earlier versions went back to the allocator.
    // Clearing the list leaves the blocks and the table released by the destructor.
    rec().m_returned.clear();
    g_destroyed = &destroyed;
  }
  g_destroyed = nullptr;
  ASSERT_EQ(destroyed.size(), 70u);
  // Elements die from last to first, while the blocks checked below are returned from first to
  // last.
  for (int i = 0; i < 70; ++i) EXPECT_EQ(destroyed[i], 69 - i);
  ASSERT_EQ(rec().m_returned.size(), 4u);  // three blocks, then the table
  for (unsigned b = 0; b < 3; ++b) EXPECT_EQ(rec().m_returned[b], blockAddresses[b]);
  EXPECT_EQ(rec().liveCount(), 0);
}

TEST_F(VectorTest, HandlesMoveInAndAreReleasedOnRemoval) {
  CountedHandle object(new Counted(5));
  {
    tarvo::vector<CountedHandle> v(AllocateNotInitialize{}, Size(32u));
    CountedHandle argument = object;
    // One count belongs to object and one to argument. Moving the argument in hands its count
    // over, so the total stays at 2 and argument becomes empty.
    EXPECT_EQ(object->refCount(), 2);
    v.push_back(std::move(argument));
    EXPECT_FALSE(argument);
    EXPECT_EQ(object->refCount(), 2);
    v.push_back();  // an empty handle in place
    EXPECT_FALSE(v.last());
    v.pop_back();
    v.push_back(CountedHandle(object));
    EXPECT_EQ(object->refCount(), 3);
    {
      tarvo::vector<CountedHandle> copy(v);
      // The vector holds the same object twice, so the copy adds two counts to the three. Dropping
      // the copy brings them back to 3, and popping from it does not shorten the source.
      EXPECT_EQ(object->refCount(), 5);
      copy.pop_back();
      EXPECT_EQ(v.size(), Size(2u));
    }
    EXPECT_EQ(object->refCount(), 3);
    v.pop_back();
    EXPECT_EQ(object->refCount(), 2);
    // A failed access to a vector of handles yields an empty handle.
    EXPECT_FALSE(tarvo::vector<CountedHandle>(AllocateNotInitialize{}, Size(0u)).at(Size(0u)));
  }
  EXPECT_EQ(object->refCount(), 1);
}

TEST_F(VectorTest, CopyMoveAndAssignment) {
  IntVector source(AllocateNotInitialize{}, Size(0u));
  for (int i = 0; i < 40; ++i) source.push_back(int(i * 3));
  {
    AllocatorScope scope(m_alloc.get());
    IntVector copy(source);
    // A copy takes the allocator current at its construction, not the one of its source, which was
    // filled before the scope began.
    EXPECT_EQ(copy.getAllocator().get(), m_alloc.get());
    EXPECT_EQ(copy.__debug_block_table().size(), Size(2u));
    for (unsigned i = 0; i < 40; ++i) EXPECT_EQ(copy.at(Size(i)), source.at(Size(i)));
    copy.pop_back();
    copy.at(Size(0u)) = -1;
    EXPECT_EQ(source.size(), Size(40u));
    EXPECT_EQ(source.at(Size(0u)), 0);
  }
  IntVector emptyCopy(IntVector(AllocateNotInitialize{}, Size(0u)));
  EXPECT_FALSE(emptyCopy.__debug_block_table().hasStorage());

  int* address = &source.at(Size(17u));
  // The move takes over the table with its blocks, so element addresses stay valid under the new
  // owner. The source ends up empty with no table and can be filled again.
  IntVector moved(std::move(source));
  EXPECT_EQ(&moved.at(Size(17u)), address);
  EXPECT_EQ(source.size(), Size(0u));
  EXPECT_FALSE(source.__debug_block_table().hasStorage());
  source.push_back(8);  // usable again
  EXPECT_EQ(source.at(Size(0u)), 8);

  // Assigning a vector to itself, by copy or by move, must leave the elements in place. Releasing
  // the target first would destroy the source.
  IntVector& self = moved;
  moved = self;
  EXPECT_EQ(&moved.at(Size(17u)), address);
  moved = std::move(self);
  EXPECT_EQ(moved.size(), Size(40u));
  EXPECT_EQ(&moved.at(Size(17u)), address);

  source = moved;
  EXPECT_EQ(source.size(), Size(40u));
  EXPECT_EQ(source.at(Size(39u)), 117);
  source = std::move(moved);
  // The blocks have now travelled to moved and back, still without any element changing its
  // address.
  EXPECT_EQ(&source.at(Size(17u)), address);
  EXPECT_EQ(moved.size(), Size(0u));
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
}

TEST_F(VectorTest, ListAndArrayLikeSources) {
  IntVector fromList{4, 5, 6};
  EXPECT_EQ(fromList.size(), Size(3u));
  EXPECT_EQ(fromList.at(Size(2u)), 6);
  // Converts element by element from int to long, so the two vectors cannot share blocks.
  tarvo::vector<long> widened(fromList);
  EXPECT_EQ(widened.size(), Size(3u));
  EXPECT_EQ(widened.at(Size(1u)), 5L);
  tarvo::vector<long> fromEmpty(IntVector(AllocateNotInitialize{}, Size(0u)));
  EXPECT_EQ(fromEmpty.size(), Size(0u));
  EXPECT_FALSE(fromEmpty.__debug_block_table().hasStorage());
}

TEST_F(VectorTest, RefusedBlockAtThe33rdAppend) {
  AllocatorScope scope(m_alloc.get());
  tarvo::vector<CountedHandle> v(AllocateNotInitialize{}, Size(0u));
  // Fills the first block exactly, so that the next append cannot do without an allocation.
  for (int i = 0; i < 32; ++i) v.push_back(CountedHandle(new Counted(i)));
  CountedHandle argument(new Counted(99));
  rec().m_refuse = true;
  {
    FlagStack::FlagStackGuard guard;
    // Room has to be found before the argument is moved from. On refusal the caller gets an empty
    // handle back, the size stays 32 and the argument still owns its object.
    CountedHandle& result = v.push_back(std::move(argument));
    EXPECT_TRUE(FlagStack::instance().top());
    EXPECT_FALSE(result);
  }
  rec().m_refuse = false;
  EXPECT_EQ(v.size(), Size(32u));
  ASSERT_TRUE(argument);
  EXPECT_EQ(argument->m_value, 99);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(v.at(Size(unsigned(i)))->m_value, i);
  clearErrorState();
  // The same argument can be appended again once memory is available and the error has been
  // cleared.
  v.push_back(std::move(argument));
  EXPECT_EQ(v.last()->m_value, 99);
}

// Refuses the k-th request from now on, once.
class RefuseOnce final : public tarvo::IAllocatorBase {
 public:
  int m_countdown = 0;

 protected:
  void* allocate_impl(uint64_t size) override {
    // A countdown of 3 lets two requests pass and refuses the third. It then rests at 0, where
    // nothing more is refused until it is set again.
    if (m_countdown > 0 && --m_countdown == 0) {
      ErrorStack::instance().signalError<CEvalError>("test", 0, "refused");
      return nullptr;
    }
    return std::malloc(size);
  }
  void deallocate_impl(void* block) override { std::free(block); }
};

TEST_F(VectorTest, RefusedSecondOfThreeBlocks) {
  auto* refuser = new RefuseOnce();
  // Declared before the scope and the vector, and so destroyed after both of them.
  tarvo::allocator handle(refuser);
  AllocatorScope scope(refuser);
  IntVector v(AllocateNotInitialize{}, Size(32u));  // table of 2 slots, 1 block
  v.push_back(1);
  {
    v.ensure_allocated_size(Size(64u));  // a table of 3 slots now
    ASSERT_EQ(blocks(v), 2u);
  }
  refuser->m_countdown = 3;  // the table's growth and the first new block pass, the second is refused
  {
    FlagStack::FlagStackGuard guard;
    v.ensure_allocated_size(Size(128u));
    EXPECT_TRUE(FlagStack::instance().top());
  }
  // Going from 2 blocks to 4 needs two more, and the one obtained before the refusal is kept. The
  // room is 3 * 32 = 96, and the single element is unaffected.
  EXPECT_EQ(blocks(v), 3u);
  EXPECT_EQ(v.allocated_size(), Size(96u));
  EXPECT_EQ(v.size(), Size(1u));
  unsigned slots = tableSlots(v);
  clearErrorState();
  // The repeated request needs just the missing fourth block. The table was enlarged in the first
  // attempt, so its slots stay as they were.
  v.ensure_allocated_size(Size(128u));
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
  EXPECT_EQ(blocks(v), 4u);
  EXPECT_EQ(tableSlots(v), slots);
}

TEST_F(VectorTest, SelfCheckRunsOnTheFirstConstructionOnly) {
  using Fresh = tarvo::vector<short>;
  // Only the process's first construction runs it: a repeated run of this test sees none.
  static int executions = 0;
  const bool firstInProcess = executions++ == 0;
  AllocatorScope scope(m_alloc.get());
  { Fresh first(AllocateNotInitialize{}, Size(0u)); }
  uint32_t firstCount = rec().totalCount();
  if (firstInProcess) EXPECT_GE(firstCount, 2u);  // the scratch vector's table and block
  else EXPECT_EQ(firstCount, 0u);
  EXPECT_EQ(rec().liveCount(), 0);
  { Fresh second(AllocateNotInitialize{}, Size(0u)); }
  // A vector with no reserved room allocates nothing itself, so an unchanged count means that the
  // check did not run again.
  EXPECT_EQ(rec().totalCount(), firstCount);
}

TEST_F(VectorTest, UncheckedFormKeepsTheLayout) {
  tarvo::vector<unsigned char, unsigned int> v(AllocateNotInitialize{}, 0u);
  for (unsigned i = 0; i < 100; ++i) v.push_back(static_cast<unsigned char>(i));
  // 100 elements fill three blocks and part of a fourth, and the table has doubled from 1 to 2 to
  // 4. Using a plain unsigned int for sizes does not change this.
  EXPECT_EQ(v.__debug_block_table().capacity(), 4u);
  EXPECT_EQ(v.__debug_block_table().size(), 4u);
  for (unsigned i = 0; i < 100; ++i) EXPECT_EQ(v.at(i), i);
  v.resize(3u);
  v.pop_back();
  EXPECT_EQ(v.size(), 2u);
  EXPECT_TRUE(logText().empty());
}

TEST_F(VectorTest, IterationThroughTheMixin) {
  IntVector v{1, 2, 3};
  int sum = 0;
  // Iterating by reference writes into the vector, so the const pass adds up 2 + 4 + 6.
  for (int& x : v) x *= 2;
  for (const int& x : static_cast<const IntVector&>(v)) sum += x;
  EXPECT_EQ(sum, 12);
  EXPECT_TRUE(IntVector(AllocateNotInitialize{}, Size(0u)).empty());
}

// Random operations against std::vector, contents and error outcomes compared.
TEST_F(VectorTest, ModelAgainstStdVector) {
  // The fixed seed repeats the same sequence in each run, so a reported step can be reached again.
  std::mt19937 rng(11);
  tarvo::vector<std::string> v(AllocateNotInitialize{}, Size(0u));
  std::vector<std::string> model;
  for (int step = 0; step < 30000; ++step) {
    clearErrorState();
    unsigned op = rng() % 8;
    std::string value = std::to_string(rng() % 1000);
    bool failed = false;
    switch (op) {
      case 0:
      case 1:
        v.push_back(std::string(value));
        model.push_back(value);
        break;
      case 2:
        v.push_back();
        model.emplace_back();
        break;
      case 3:
        v.pop_back();
        if (model.empty()) failed = true; else model.pop_back();
        break;
      case 4: {
        // Two indexes past the end are included, the size itself and the one after it. The added 2
        // also keeps the modulus above zero when the model is empty.
        unsigned i = rng() % (model.size() + 2);
        const std::string& got = v.at(Size(i));
        if (i < model.size()) {
          EXPECT_EQ(got, model[i]);
        } else {
          EXPECT_EQ(got, "");
          failed = true;
        }
        break;
      }
      case 5: {
        const std::string& got = v.last();
        if (model.empty()) {
          failed = true;
          EXPECT_EQ(got, "");
        } else {
          EXPECT_EQ(got, model.back());
        }
        break;
      }
      case 6: {
        // Sizes from 0 to 79 cross the block limits at 32 and 64 in both directions.
        unsigned n = rng() % 80;
        v.resize(Size(n));
        model.resize(n);
        break;
      }
      case 7:
        // Sends the contents through a copy and a move assignment now and then. The model stays as
        // it is, because the values must not change.
        if (rng() % 50 == 0) {
          tarvo::vector<std::string> copy(v);
          v = std::move(copy);
        }
        break;
    }
    // Compared both ways: a failing call must leave an error pending, and a successful one must
    // not.
    EXPECT_EQ(FlagStack::instance().m_errorPending, failed) << "step " << step << " op " << op;
    ASSERT_EQ(v.size(), Size(static_cast<unsigned>(model.size())));
  }
  // The steps look at single elements, so a full comparison at the end catches damage in places
  // that were not read.
  for (unsigned i = 0; i < model.size(); ++i) ASSERT_EQ(v.at(Size(i)), model[i]);
}

}  // namespace

namespace {

// The unchecked form tests nothing of its own, but an index beyond its blocks is still
// refused by the block table and never followed through a null block.
TEST_F(VectorTest, UncheckedFormBeyondItsBlocksReadsNoNullBlock) {
  tarvo::vector<unsigned char, unsigned int> v(AllocateNotInitialize{}, 0u);
  {
    FlagStack::FlagStackGuard scope;
    // Index 100 belongs to block 3, but the table is empty. The message is that of the table, not
    // the one from the vector's own bounds check.
    EXPECT_EQ(v.at(100u), 0);
    EXPECT_TRUE(FlagStack::instance().top());
  }
  EXPECT_EQ(logText(), "EVAL_ERROR: Bounds check error\n");
  clearErrorState();
  {
    FlagStack::FlagStackGuard scope;
    v.pop_back();
    EXPECT_TRUE(FlagStack::instance().top());
  }
  // A refused removal must leave the size at 0; counting down from there would wrap to the largest
  // unsigned value.
  EXPECT_EQ(v.size(), 0u);
}

TEST_F(VectorTest, EachFailingAccessHasItsOwnElement) {
  IntVector v(AllocateNotInitialize{}, Size(0u));
  const IntVector& cv = v;
  // The vector stays empty, so all four accesses fail. The const_cast gives the const overloads
  // the same int& result as the others, which lets them share one list.
  expectOwnFailureElements<int>(77, {[&]() -> int& { return v.at(Size(4u)); },
                                     [&]() -> int& { return const_cast<int&>(cv.at(Size(4u))); },
                                     [&]() -> int& { return v.last(); },
                                     [&]() -> int& { return const_cast<int&>(cv.last()); }});
}

}  // namespace
