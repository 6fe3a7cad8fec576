// Programs that try to hold the host: each ends with its error, the run then over (a catch
// inside it cannot extend it). The budget is lowered here to keep the table fast;
// bench/bounded_runs.cpp runs the same programs at the real budget and gives their times.
#include <gtest/gtest.h>

#include <string>

#include "eval/tree_evaluator.h"
#include "general/run_budget.h"
#include "support/error_state.h"
#include "support/hostile_programs.h"

namespace {

class BoundedRunsTest : public ErrorStateTest {
 protected:
  void TearDown() override {
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, tarvo::kEvaluationStepBudget);
    ErrorStateTest::TearDown();
  }

  // Runs the program at a budget of steps; the log afterwards.
  static std::string runOut(const hostile::Program& program, uint64_t steps) {
    clearErrorState();
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, steps);
    Packet packet;
    EvalContext context(packet, true);
    const tarvo::Handle<EvalNode> root = program.make(packet);
    FlagStack::FlagStackGuard scope;
    RTElement out;
    EXPECT_FALSE(TreeEvaluator::evaluate(context, root, out));
    return logText();
  }
};

TEST_F(BoundedRunsTest, EveryHostileProgramEndsWithTheStepError) {
  for (const hostile::Program& program : hostile::programs()) {
    SCOPED_TRACE(program.name);
    const std::string log = runOut(program, 100'000);
    EXPECT_NE(log.find(std::string("ERROR: ") + hostile::kOutOfSteps + "\n"), std::string::npos) << log.substr(0, 400);
    EXPECT_TRUE(EvaluationLimits::instance().stopped());
    EXPECT_EQ(EvaluationLimits::instance().depth(), 0u);
  }
}

// Work too large for the whole budget is refused before it is done: one call, no steps left.
TEST_F(BoundedRunsTest, WorkBeyondTheRealBudgetIsRefusedUpFront) {
  const char* const refused[] = {"_rlp_encode of a chain of 30 [x, x]", "_str_cut(t, 1) of 4 MiB"};
  for (const hostile::Program& program : hostile::programs()) {
    bool listed = false;
    for (const char* name : refused) listed = listed || std::string(name) == program.name;
    if (!listed) continue;
    SCOPED_TRACE(program.name);
    const std::string log = runOut(program, tarvo::kEvaluationStepBudget);
    EXPECT_NE(log.find("ERROR: Evaluation step limit exceeded\n"), std::string::npos) << log.substr(0, 400);
    EXPECT_EQ(EvaluationLimits::instance().remaining(), 0u);
  }
}

}  // namespace
