// Programs that try to hold the host: each ends with its error, the run then over (a catch
// inside it cannot extend it). The budget is lowered here to keep the table fast;
// bench/bounded_runs.cpp runs the same programs at the real budget and gives their times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval/tree_evaluator.h"
#include "general/copy_rate.h"
#include "general/run_budget.h"
#include "support/error_state.h"
#include "support/hostile_programs.h"

namespace {

// An RLP string item of k bytes (k < 2^24): 0xBA, its length in three bytes, the payload.
RTElement rlpString(uint64_t k) {
  std::string rlp = {'\xBA', static_cast<char>(k >> 16), static_cast<char>(k >> 8), static_cast<char>(k)};
  rlp += std::string(k, '\x01');
  return Create::NewBinary(tarvo::basic_string<unsigned char>(reinterpret_cast<const unsigned char*>(rlp.data()),
                                                              tarvo::int_e<unsigned int>(static_cast<unsigned>(rlp.size())),
                                                              tarvo::allocator()));
}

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

  // The steps root takes at the real budget; ok: whether it ended without an error.
  static uint64_t stepsOf(const tarvo::Handle<EvalNode>& root, bool& ok) {
    clearErrorState();
    Packet packet;
    EvalContext context(packet, true);
    FlagStack::FlagStackGuard scope;
    RTElement out;
    ok = TreeEvaluator::evaluate(context, root, out);
    const EvaluationLimits& limits = EvaluationLimits::instance();
    return limits.budget() - limits.remaining();
  }
};

// At a lowered step budget each shape ends with the step error, or with the memory error where
// what it keeps outgrows the memory budget first.
TEST_F(BoundedRunsTest, EveryHostileProgramEndsWithABudgetError) {
  for (const hostile::Program& program : hostile::programs()) {
    SCOPED_TRACE(program.name);
    const std::string log = runOut(program, 100'000);
    const bool outOfSteps = log.find(std::string("ERROR: ") + hostile::kOutOfSteps + "\n") != std::string::npos;
    const bool outOfMemory = log.find("ERROR: Evaluation memory limit exceeded\n") != std::string::npos;
    EXPECT_TRUE(outOfSteps || outOfMemory) << log.substr(0, 400);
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
  // Copies into buffers this small stay in the cache: the cached copy rate.
  const auto copy = [](uint64_t k) { return copy_rate::steps(2 * k, 2 * k) - copy_rate::steps(k, k); };
  const auto scan = [](uint64_t k) { return EvaluationLimits::scanSteps(2 * k + 1) - EvaluationLimits::scanSteps(k + 1); };
  const struct {
    const char* name;
    std::vector<RTElement> (*arguments)(uint64_t n);
    uint64_t extra;  // the steps 2n units cost more than n
  } cases[] = {
      {"_crypto_sha256", [](uint64_t k) { return std::vector<RTElement>{bytes(k)}; }, n / 256},
      // Bytes moved, and the pages of a copy that may be mapped afresh (2n bytes may be).
      {"_str_to_lower", [](uint64_t k) { return std::vector<RTElement>{text(k)}; },
       n / tarvo::kMovedBytesPerStep + copy_rate::pageSteps(2 * n, 2 * n)},
      {"_str_cut", [](uint64_t k) { return std::vector<RTElement>{text(k), Create::NewInteger(1LL)}; },
       n * tarvo::kWorkStepsPerEntryMade},
      {"_utf8_normalize",
       [](uint64_t k) { return std::vector<RTElement>{Create::NewUTF8(tarvo::utf8_string(tree::text(std::string(k, 'a'))))}; },
       4 * n / 64},
      {"_hex_string_from_binary", [](uint64_t k) { return std::vector<RTElement>{bytes(k)}; }, 3 * n / 64},
      {"_base58_encode", [](uint64_t k) { return std::vector<RTElement>{bytes(k / 128)}; },
       ((n / 64) * (n / 64) - (n / 128) * (n / 128)) / 64},
      // Copies at the copy rate of their size, plain scans at the scan rate; a two-byte needle
      // is searched for two bytes at a time.
      {"_string_to_binary", [](uint64_t k) { return std::vector<RTElement>{text(k)}; }, copy(n)},
      {"_utf8_to_binary",
       [](uint64_t k) { return std::vector<RTElement>{Create::NewUTF8(tarvo::utf8_string(tree::text(std::string(k, 'a'))))}; },
       copy(n)},
      {"_rlp_encode", [](uint64_t k) { return std::vector<RTElement>{bytes(k)}; }, copy(n)},
      {"_rlp_decode", [](uint64_t k) { return std::vector<RTElement>{rlpString(k)}; }, n / EvaluationLimits::kBulkBytesPerStep + copy_rate::pageSteps(2 * n, 2 * n)},
      {"_str_find", [](uint64_t k) { return std::vector<RTElement>{text(k), text(1, 'b'), Create::NewInteger(0LL)}; },
       scan(n)},
      {"_str_find", [](uint64_t k) { return std::vector<RTElement>{text(k), text(2, 'b'), Create::NewInteger(0LL)}; }, n / 128},
      // Checked as UTF-8 at 256 bytes a step, hex digits read at 256 a step.
      {"_utf8_from_str", [](uint64_t k) { return std::vector<RTElement>{text(k)}; },
       n / 256 + copy_rate::pageSteps(2 * n, 2 * n)},
      {"_hex_string_to_binary", [](uint64_t k) { return std::vector<RTElement>{text(k, '0')}; }, n / 256},
      {"_str_split", [](uint64_t k) { return std::vector<RTElement>{text(1, ','), text(k)}; }, scan(n)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t used[2];
    for (int i = 0; i < 2; ++i) {
      bool ok = false;
      used[i] = stepsOf(hostile::callOf(c.name, c.arguments(n << i)), ok);
      ASSERT_TRUE(ok) << logText();
    }
    EXPECT_EQ(used[1] - used[0], c.extra);
  }
}

}  // namespace
