// The test mode is fixed once; misuse aborts the process (checked in child processes).
#include "general/evaluation_regime.h"

#include <gtest/gtest.h>

namespace {

TEST(EvaluationRegimeDeathTest, ReadingBeforeFixingAborts) {
  // The argument -1 reads the mode, while 0 and 1 fix it. The mode is still open here because
  // these tests fix it only inside child processes.
  EXPECT_DEATH(EvaluationRegime::TestMode(-1), "Config value of test_mode is as yet not specified");
}

TEST(EvaluationRegimeDeathTest, FixingTwiceAbortsEvenWithTheSameValue) {
  EXPECT_DEATH(
      {
        EvaluationRegime::TestMode(1);
        EvaluationRegime::TestMode(1);
      },
      "Changing the setting of test_mode mid-flight");
  EXPECT_DEATH(
      {
        EvaluationRegime::TestMode(0);
        EvaluationRegime::TestMode(1);
      },
      "Changing the setting of test_mode mid-flight");
}

TEST(EvaluationRegimeDeathTest, FixedModeIsReadBack) {
  // The child reports through its exit code. Two reads show that reading does not use up the
  // setting; in the second block the codes are swapped, as mode 0 must read as false.
  EXPECT_EXIT(
      {
        EvaluationRegime::TestMode(1);
        bool a = EvaluationRegime::TestMode(-1);
        bool b = EvaluationRegime::TestMode(-1);
        std::exit(a && b ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        EvaluationRegime::TestMode(0);
        std::exit(EvaluationRegime::TestMode(-1) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
