// What a run keeps is counted at least at what it takes from the heap, whatever its kind:
// each kind of the memory sweep (hostile_memory.h), kept until the memory count ends the
// run, holds no more than the budget plus 32 MiB over what the process held before the run,
// and ends at the same point (steps, entries kept) in a fresh process, in this one and in
// every build. The resident size is measured in a child of its own, and not under the
// address sanitizer, whose shadow memory and quarantine it would measure instead.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <map>
#include <string>

#include "eval/tree_evaluator.h"
#include "general/run_budget.h"
#include "general/sanitizer.h"
#include "support/error_state.h"
#include "support/hostile_memory.h"
#include "support/measured_run.h"
#include "support/resident_size.h"

namespace {

// A budget well under the real one keeps the sweep cheap; a kind counted at a fraction of
// its heap still shows, as what it holds grows with the budget and the margin does not.
constexpr uint64_t kBudget = uint64_t(16) << 20;
constexpr long kMarginKiB = 32 << 10;
#ifdef TARVO_ADDRESS_SANITIZER
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

EndedRun runKind(const hostile::Program& program) { return measureRun(program.make); }

class KeptMemoryTest : public ErrorStateTest {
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

// Entries each kind keeps when the memory count ends its run at kBudget: the same in every
// build and process, as the count is made of sizes the engine asks for.
const std::map<std::string, uint64_t>& keptAtTheEnd() {
  static const std::map<std::string, uint64_t> kept = {
      {"kept: _read of a small byte form", 232},
      {"kept: _write of a small dictionary", 19818},
      {"kept: function values", 21457},
      {"kept: function values of 3 parameters", 5324},
      {"kept: function values with a 3-global frame", 5324},
      {"kept: _from_json of [1]", 3316},
      {"kept: _from_json of {\"a\":1}", 3316},
      {"kept: _to_json of a small dictionary", 26965},
      {"kept: _str texts", 27677},
      {"kept: _utf8_from_str texts", 27678},
      {"kept: _crypto_sha256 binaries", 26289},
      {"kept: _value_id hash codes", 33959},
      {"kept: _str_split dictionaries", 10816},
      {"kept: _time_from_seconds_and_nanoseconds_since_epoch times", 33960},
      {"kept: integer sequences", 33981},
      {"kept: crypto elements (_crypto_construct_encryption_keypair_from_seed)", 8324},
      {"kept: _rlp_decode items", 7384},
      {"kept: big-number results (_shamir_generate_shares)", 1861},
      {"kept: nested packets", 608},
  };
  return kept;
}

TEST_F(KeptMemoryTest, EveryKindKeptEndsAtItsCountInEveryProcess) {
  for (const hostile::Program& program : hostile::memoryPrograms()) {
    SCOPED_TRACE(program.name);
    EndedRun fresh;
    if (!kSanitized) {
      int status;
      ASSERT_TRUE(resident::inChild([&] { return runKind(program); }, fresh, status)) << "wait status " << status;
      EXPECT_LE(fresh.rssOverKiB, long(kBudget >> 10) + kMarginKiB)
          << "counted " << (kBudget >> 20) << " MiB, kept " << fresh.kept;
    }
    const EndedRun here = runKind(program);
    EXPECT_TRUE(here.outOfMemory) << logText().substr(0, 400);
    const auto pinned = keptAtTheEnd().find(program.name);
    EXPECT_NE(pinned, keptAtTheEnd().end()) << "kept " << here.kept << ", steps " << here.steps;
    if (pinned != keptAtTheEnd().end()) {
      EXPECT_EQ(here.kept, pinned->second);
    }
    if (!kSanitized) {
      EXPECT_EQ(fresh.kept, here.kept);
      EXPECT_EQ(fresh.steps, here.steps);
    }
    std::printf("%-70s kept %8llu steps %9llu RSS+ %6.1f MiB\n", program.name, (unsigned long long)here.kept,
                (unsigned long long)here.steps, double(fresh.rssOverKiB) / 1024);
  }
}

}  // namespace
