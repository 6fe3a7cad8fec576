#pragma once
// The engine location of every TIME note and error: the one name "time" with a fixed line
// per step, whichever source file the step lives in.

#include "general/error_stack.h"

namespace time_notes {

inline constexpr const char* kFile = "time";

enum Line : int {
  kLineConstruct = 30,
  kLineEquals = 44,
  kLineLess = 54,
  kLineCarry = 60,
  kLineVisualize = 156,
  kLineVisualizeConverted = 161,
  kLineDoStream = 168,
  kLineVisualizeBrokenDown = 178,
  kLineRegexCompile = 197,
  kLineParse = 226,
  kLineParseCompiled = 231,
  kLineRecordStream = 271,
  kLineSerialize = 315,
  kLineCreateNow = 417,
  kLineCreateNowRead = 419,
  kLineCreateText = 432,
  kLineCreateTextParsed = 434,
  kLineCreateSeconds = 442,
  kLineCreateRecord = 450,
  kLineKeyCode = 468,
  kLineKeyCodeAllocation = 475,
};

// Entered with an error pending: the note "Error barrier was hit" at time:line (unless
// flow control), and true.
[[gnu::always_inline]] inline bool barrier(int line) {
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    ErrorStack::barrierHit(kFile, line);
    return true;
  }
  return false;
}

}  // namespace time_notes
