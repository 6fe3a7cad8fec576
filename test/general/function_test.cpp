/*
 * Checks that tarvo::function keeps its callable in one reference-counted block from a chosen
 * allocator, shared by its copies and given back with the last of them. The fixture supplies a
 * counting allocator, so that the tests can follow blocks as functions are made, copied, captured
 * and dropped. Other tests set an error first and show that a pending error stops both making and
 * calling a function, leaving an empty function or the failure value. The allocator stack helper
 * is tested for running its body under its own allocator and then restoring the stack.
 */
#include "general/function.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "general/containers/tarvo_allocator_stack_helper.h"
#include "support/error_state.h"
#include "support/inspecting_allocator.h"

namespace {

using ::testing::HasSubstr;

class FunctionTest : public ErrorStateTest {
 protected:
  void SetUp() override {
    ErrorStateTest::SetUp();
    alloc = new InspectingAllocator;
    handle = tarvo::allocator(alloc);
  }
  InspectingAllocator* alloc = nullptr;
  tarvo::allocator handle{nullptr};
};

int negate(int x) { return -x; }

TEST_F(FunctionTest, OneBlockPerFunctionSharedByCopiesAndReturnedWithTheLast) {
  int calls = 0;
  char bulk[200] = {};  // a large capture still goes into the holder's one block
  {
    tarvo::function<int(int)> f([&calls, bulk](int x) { return x + ++calls + bulk[0]; }, handle);
    EXPECT_EQ(alloc->totalCount(), 1u);
    EXPECT_GE(alloc->sizeOf(f.holder().get()), sizeof(bulk));
    EXPECT_EQ(f.holder()->blockSize(), alloc->sizeOf(f.holder().get()));
    EXPECT_EQ(f.holder()->refCount(), 1);
    tarvo::function<int(int)> copy = f;
    EXPECT_EQ(copy.holder().get(), f.holder().get());
    EXPECT_EQ(f.holder()->refCount(), 2);
    // The counter goes from 0 to 1 and bulk[0] is 0, so this is 10 + 1; the call through f then
    // gives 10 + 2.
    EXPECT_EQ(copy(10), 11);
    EXPECT_EQ(f(10), 12);  // state inside the callable is shared by the copies
    EXPECT_EQ(alloc->totalCount(), 1u);
  }
  EXPECT_EQ(alloc->liveCount(), 0);
}

TEST_F(FunctionTest, AHolderCapturingAnotherFunctionKeepsItAlive) {
  tarvo::function<void()> outer;
  {
    tarvo::function<int(int)> inner(negate, handle);
    outer = tarvo::function<void()>([inner] { (void)inner(1); }, handle);
  }
  // Two blocks live: the outer holder and the inner one, whose own handle has left its scope and
  // which now hangs on the captured copy alone. Emptying outer below destroys that capture, so
  // both go.
  EXPECT_EQ(alloc->liveCount(), 2);
  outer();
  outer = tarvo::function<void()>();
  EXPECT_EQ(alloc->liveCount(), 0);
  EXPECT_FALSE(ErrorStack::instance().hasError());
}

TEST_F(FunctionTest, PlainFunctionPointerConvertsArgumentAndResult) {
  tarvo::function<unsigned int(unsigned int)> f(negate, handle);
  // 5 becomes the int 5, negate gives -5, and converting back to unsigned gives 2^32 - 5.
  EXPECT_EQ(f(5u), 4294967291u);
}

TEST_F(FunctionTest, CallingAnEmptyFunctionIsAnErrorWithTheFailureValue) {
  {
    FlagStack::FlagStackGuard scope;
    tarvo::function<unsigned int(unsigned int)> number;
    // The failure value is the zero of the result type: 0 here, a null pointer below, and nothing
    // for void.
    EXPECT_EQ(number(3u), 0u);
    EXPECT_TRUE(FlagStack::instance().top());
  }
  EXPECT_EQ(logText(), "EVAL_ERROR: Default-constructed tarvo::function is called\n");
  clearErrorState();
  tarvo::function<int*()> pointer;
  EXPECT_EQ(pointer(), nullptr);
  clearErrorState();
  tarvo::function<void()> nothing;
  nothing();
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
}

TEST_F(FunctionTest, NothingRunsWhileAnErrorIsPending) {
  int runs = 0;
  tarvo::function<int()> f([&runs] { return ++runs; }, handle);
  ErrorStack::instance().signalError<CAssertFailed>("origin.cpp", 3, "broken");
  EXPECT_EQ(f(), 0);
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::AssertFailed));
  EXPECT_THAT(logText(), HasSubstr("note: Error barrier was hit"));

  // Flow control passes without a note, and still nothing runs.
  clearErrorState();
  ErrorStack::instance().signalError<FakeBreak>("origin.cpp", 4);
  // Taken after the signal, so the comparison below covers only what the refused call might add.
  std::string before = logText();
  EXPECT_EQ(f(), 0);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(logText(), before);
}

TEST_F(FunctionTest, MakingAFunctionWhileAnErrorIsPendingAllocatesNothing) {
  ErrorStack::instance().signalError<CEvalError>("origin.cpp", 5, "earlier");
  tarvo::function<void()> f([] {}, handle);
  EXPECT_TRUE(f.empty());
  EXPECT_EQ(alloc->totalCount(), 0u);
}

TEST_F(FunctionTest, AllocationFailureGivesAnEmptyFunction) {
  // Makes the allocator refuse the very first request, the one for the holder.
  alloc->m_allowed = 0;
  {
    FlagStack::FlagStackGuard scope;
    tarvo::function<void()> f([] {}, handle);
    EXPECT_TRUE(f.empty());
    EXPECT_TRUE(FlagStack::instance().top());
  }
  EXPECT_EQ(alloc->liveCount(), 0);
  EXPECT_EQ(logText(), "EVAL_ERROR: Inspecting allocator refused\n");
}

TEST_F(FunctionTest, AllocatorStackHelperRunsWithItsAllocatorThenPops) {
  tarvo::AllocatorStack& stack = tarvo::AllocatorStack::instance();
  int depth = stack.depth();
  tarvo::IAllocatorBase* seen = nullptr;
  // The assignment runs the body at once; a default tarvo::allocator inside it takes the allocator
  // the helper has made current.
  tarvo::AllocatorStackHelper{handle} = [&] { seen = tarvo::allocator().get(); };
  EXPECT_EQ(seen, alloc);
  EXPECT_EQ(stack.depth(), depth);

  // A refused body pops as well, and so does a helper that is never assigned.
  tarvo::AllocatorStackHelper{handle} = tarvo::function<void()>();
  EXPECT_EQ(stack.depth(), depth);
  { tarvo::AllocatorStackHelper unassigned(handle); }
  EXPECT_EQ(stack.depth(), depth);
  EXPECT_EQ(stack.current(), tarvo::AllocatorStack::processWide());
}

}  // namespace

namespace {

// Under an assertion error the refusals of function objects leave their notes in the log,
// each naming the fixed location of its step.
TEST_F(FunctionTest, RefusalNotesNameTheirFixedLocations) {
  // Both functions are made before any error is signalled; made under one they would be empty.
  tarvo::function<void()> runs([] {});
  tarvo::function<unsigned int(unsigned int)> maps([](unsigned int x) { return x; });
  // The actions are std::function objects because they have to run while an error is pending,
  // which a tarvo::function would refuse.
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* note;
  };
  const Case cases[] = {
      {"void call", [&] { runs(); }, "general/function:192 note: Error barrier was hit\n"},
      {"value call", [&] { (void)maps(1u); }, "general/function:200 note: Error barrier was hit\n"},
      {"making", [] { tarvo::function<void()> made([] {}); EXPECT_TRUE(made.empty()); },
       "general/function:63 note: Error barrier was hit\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    ErrorStack::instance().signalError<CAssertFailed>("test", 1, "earlier");
    // Drops the line written by the signal but leaves the error pending, so the exact comparison
    // below sees only the note of the refused step.
    LogAccumulator::current().clear();
    c.act();
    EXPECT_EQ(logText(), c.note);
  }
}

}  // namespace
