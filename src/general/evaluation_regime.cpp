/*
 * Holds a one-shot switch: a call must set it before reads succeed, and the setting then stays.
 */
#include "general/evaluation_regime.h"

#include <cstdio>
#include <cstdlib>

bool EvaluationRegime::TestMode(int value) {
  if (value == -1) {
    if (isTestMode == -1) {
      std::fputs("Config value of test_mode is as yet not specified\n", stderr);
      std::fflush(stderr);
      std::abort();
    }
    return isTestMode == 1;
  }
  if (isTestMode != -1) {
    std::fputs("Changing the setting of test_mode mid-flight\n", stderr);
    std::fflush(stderr);
    std::abort();
  }
  // Any nonzero value other than -1 counts as on: 2 is stored as 1.
  isTestMode = value != 0 ? 1 : 0;
  std::fflush(stderr);
  return isTestMode == 1;
}
