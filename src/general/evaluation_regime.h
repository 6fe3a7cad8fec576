#pragma once
// The process-wide test mode, fixed once by the host's initialisation.

#include <cstdint>

class EvaluationRegime {
 public:
  // TestMode(-1) reads the mode; TestMode(0) or TestMode(1) fixes it. Reading it unset and
  // fixing it twice are programming errors: both write to the process's standard error
  // and abort.
  static bool TestMode(int value);

 private:
  static inline int32_t isTestMode = -1;
};
