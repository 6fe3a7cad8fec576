// Programs that try to hold the host: each ends with its error, the run then over (a catch
// inside it cannot extend it). The budget is lowered here to keep the table fast;
// bench/bounded_runs.cpp runs the same programs at the real budget and gives their times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  for (const hostile::Program& program : hostile::programs()) {
    if (!program.refusedUpFront) continue;
    SCOPED_TRACE(program.name);
    const std::string log = runOut(program, tarvo::kEvaluationStepBudget);
    EXPECT_NE(log.find("ERROR: Evaluation step limit exceeded\n"), std::string::npos) << log.substr(0, 400);
    EXPECT_EQ(EvaluationLimits::instance().remaining(), 0u);
  }
}

// The charge grows with the input as documented: the steps of a call on 2n units less those
// on n units, the nodes around it being the same.
TEST_F(BoundedRunsTest, ChargesGrowWithTheInput) {
  using hostile::bytes;
  using hostile::text;
  const uint64_t n = 64 << 10;
  const struct {
    const char* name;
    std::vector<RTElement> (*arguments)(uint64_t n);
    uint64_t extra;  // the steps 2n units cost more than n
  } cases[] = {
      {"_crypto_sha256", [](uint64_t k) { return std::vector<RTElement>{bytes(k)}; }, n / 64},
      {"_str_to_lower", [](uint64_t k) { return std::vector<RTElement>{text(k)}; }, n / 64},
      {"_str_cut", [](uint64_t k) { return std::vector<RTElement>{text(k), Create::NewInteger(1LL)}; },
       n / 64 + n * tarvo::kWorkStepsPerEntryMade},
      {"_utf8_normalize",
       [](uint64_t k) { return std::vector<RTElement>{Create::NewUTF8(tarvo::utf8_string(tree::text(std::string(k, 'a'))))}; },
       4 * n / 64},
      {"_hex_string_from_binary", [](uint64_t k) { return std::vector<RTElement>{bytes(k)}; }, n / 64},
      {"_base58_encode", [](uint64_t k) { return std::vector<RTElement>{bytes(k / 128)}; },
       ((n / 64) * (n / 64) - (n / 128) * (n / 128)) / 64},
  };
  EvaluationLimits& limits = EvaluationLimits::instance();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t used[2];
    for (int i = 0; i < 2; ++i) {
      clearErrorState();
      Packet packet;
      EvalContext context(packet, true);
      FlagStack::FlagStackGuard scope;
      RTElement out;
      ASSERT_TRUE(TreeEvaluator::evaluate(context, hostile::callOf(c.name, c.arguments(n << i)), out)) << logText();
      used[i] = limits.budget() - limits.remaining();
    }
    EXPECT_EQ(used[1] - used[0], c.extra);
  }
}

}  // namespace
