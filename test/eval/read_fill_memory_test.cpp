// A read dropped during a run leaves its region's chunks on the thread for the next read;
// the run that then fills its memory to the limit still holds no more than the budget plus
// 32 MiB over what the process held before it, as every kind of the memory sweep, and ends
// at the same point in a fresh process as in this one. Measured in a child of its own, and
// not under the address sanitizer (see kept_memory_test.cpp).
#include <gtest/gtest.h>
#include <malloc.h>

#include "eval/tree_evaluator.h"
#include "general/containers/tarvo_read_region.h"
#include "general/run_budget.h"
#include "general/sanitizer.h"
#include "support/error_state.h"
#include "support/hostile_read_fill.h"
#include "support/measured_run.h"
#include "support/resident_size.h"

namespace {

// At the real budget, as bench_bounded_runs runs the shape: a read of some 50 MiB of region
// chunks, well over the margin (before its spare chunks were counted, the run ended 42 MiB
// over the budget).
constexpr uint64_t kBudget = tarvo::kEvaluationMemoryBudget;
constexpr long long kEntries = 85000;
constexpr long kMarginKiB = 32 << 10;
#ifdef TARVO_ADDRESS_SANITIZER
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

EndedRun readThenFill() {
  return measureRun([](Packet& p) { return hostile::readThenFill(p, kEntries); });
}

class ReadFillMemoryTest : public ErrorStateTest {
 protected:
  void SetUp() override {
    ErrorStateTest::SetUp();
    EvaluationLimits::instance().setMemoryBudgetForTesting(kBudget);
  }
  void TearDown() override {
    EvaluationLimits::instance().setMemoryBudgetForTesting(tarvo::kEvaluationMemoryBudget);
    ErrorStateTest::TearDown();
  }
};

TEST_F(ReadFillMemoryTest, ADroppedReadsSpareChunksCountTowardsTheFill) {
  EndedRun fresh;
  if (!kSanitized) {
    int status;
    ASSERT_TRUE(resident::inChild([] { return readThenFill(); }, fresh, status)) << "wait status " << status;
    EXPECT_LE(fresh.rssOverKiB, long(kBudget >> 10) + kMarginKiB) << "kept " << fresh.kept;
  }
  const EndedRun here = readThenFill();
  EXPECT_TRUE(here.outOfMemory) << logText().substr(0, 400);
  EXPECT_GT(here.kept, 0u);
  if (!kSanitized) {
    EXPECT_EQ(fresh.kept, here.kept);
    EXPECT_EQ(fresh.steps, here.steps);
  }
  std::printf("kept %llu steps %llu RSS+ %.1f MiB\n", (unsigned long long)here.kept, (unsigned long long)here.steps,
              double(fresh.rssOverKiB) / 1024);
}

}  // namespace
