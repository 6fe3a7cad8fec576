// The committed unit files rebuild byte for byte from their trees, and load as each expects.
// TARVO_WRITE_UNIT_FIXTURES=1 rewrites them instead (scripts/make_unit_fixtures.sh).
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "domains/creators.h"
#include "general/run_budget.h"
#include "eval/packet.h"
#include "eval/tree/functional.h"
#include "support/error_state.h"
#include "support/fixture_files.h"
#include "support/unit_fixtures.h"

namespace {

const std::string kDirectory = std::string(TARVO_TEST_FIXTURES) + "/units/";

std::vector<unsigned char> readFile(const std::string& path) { return fixture_files::read(path); }

class UnitFixturesTest : public ErrorStateTest {};

// Each unit saved as the engine saves it, under its digest's name, then compared with (or
// copied to) the committed file.
TEST_F(UnitFixturesTest, CommittedFilesRebuildByteForByte) {
  fixture_files::expectRebuilt(kDirectory, unit_fixtures::all());
}

TEST_F(UnitFixturesTest, EachFileLoadsAsItsStoryTells) {
  EXPECT_TRUE(units::loadUnit(readFile(kDirectory + "counter.vorno"))) << logText();
  EXPECT_TRUE(EvaluationUnitManager::instance().getUnit(tree::text("counter-child"))) << logText();
  tarvo::Handle<EvalUnit> sharing = units::loadUnit(readFile(kDirectory + "sharing.vorno"));
  ASSERT_TRUE(sharing) << logText();
  EXPECT_TRUE(EvaluationUnitManager::instance().getUnit(tree::text("alpha"))) << logText();
  EXPECT_FALSE(units::loadUnit(readFile(kDirectory + "wrong_digest.vorno")));
  EXPECT_NE(logText().find("Hash code mismatch in loaded eval unit wrong expected 5A5A"), std::string::npos)
      << logText();
  clearErrorState();

  const std::pair<const char*, const char*> runs[] = {
      {"endless_recursion.vorno", "Evaluation depth limit exceeded"},
      {"self_returning_loop.vorno", "Evaluation step limit exceeded"},
  };
  EvaluationLimits::instance().setForTesting(200, 100000);
  for (const auto& [file, failure] : runs) {
    SCOPED_TRACE(file);
    tarvo::Handle<EvalUnit> unit = units::loadUnit(readFile(kDirectory + file));
    ASSERT_TRUE(unit) << logText();
    Packet packet;
    packet.CodeID = unit->hash;
    RTElement result;
    const tarvo::basic_string<char> text = EvaluationUnitManager::instance().runMainQuiet(packet, result);
    EXPECT_NE(std::string(text.raw_data() ? text.raw_data() : "", text.length().v()).find(failure), std::string::npos);
  }
  EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, tarvo::kEvaluationStepBudget);
}

// "inc" raises the count and prints the new one through the built-in _print. Transaction
// nodes do not run yet, so its body runs here on a packet holding the count.
TEST_F(UnitFixturesTest, TheCounterIncrementPrintsTheNewCount) {
  tarvo::Handle<EvalUnit> unit = units::loadUnit(readFile(kDirectory + "counter.vorno"));
  ASSERT_TRUE(unit) << logText();
  const auto& root = static_cast<const EN_Sequence&>(*unit->root);
  const auto& inc = static_cast<const EN_Transaction&>(*root.items().at(tarvo::int_e<unsigned int>(1u)));
  ASSERT_EQ(std::string(inc.name().raw_data(), inc.name().length().v()), "inc");
  const auto& function = static_cast<const EN_FunctionBody&>(*static_cast<const EN_Lambda&>(*inc.body()).body());

  Packet packet;
  packet.updateGlobal(tree::text("n"), Create::NewInteger(0LL));
  EvalContext context(packet, true);
  for (const char* expected : {"count 1\n", "count 2\n"}) {
    testing::internal::CaptureStdout();
    function.body()->Evaluate(context);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected) << logText();
  }
  EXPECT_TRUE(packet.lookupGlobal(tree::text("n")) == Create::NewInteger(2LL)) << logText();
}

}  // namespace
