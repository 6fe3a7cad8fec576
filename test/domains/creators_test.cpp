// The factory's entry check and its INTEGER entries.
#include <gtest/gtest.h>

#include <string>

#include "domains/creators.h"
#include "support/error_state.h"

namespace {

using CreatorsTest = ErrorStateTest;

// Three overloads are called as function pointers; each must answer nil, and the expected note
// carries the place in the factory where that overload met the barrier.
TEST_F(CreatorsTest, PendingAssertionGivesNilAndTheNoteAtTheEntrysLine) {
  struct Case {
    RTElement (*make)();
    const char* note;
  };
  const Case cases[] = {
      {[] { return Create::NewInteger(5LL); }, "creators:52 note: Error barrier was hit\n"},
      {[] { return Create::NewInteger(tarvo::basic_string<char>()); }, "creators:45 note: Error barrier was hit\n"},
      {[] { return Create::NewInteger(tarvo::int_e<unsigned int>(5u)); }, "creators:52 note: Error barrier was hit\n"},
  };
  for (const Case& c : cases) {
    clearErrorState();
    FlagStack::FlagStackGuard scope;
    ErrorStack::instance().signalError<CAssertFailed>("test", 1, "pending");
    // Taken after the signal, so the pending assertion's own text is already in it and the
    // comparison isolates what the factory call adds.
    const std::string before = logText();
    EXPECT_TRUE(c.make().isNil());
    EXPECT_EQ(logText(), before + c.note);
  }
}

TEST_F(CreatorsTest, PendingEvaluationErrorOrFlowControlLeavesTheLogUnchanged) {
  for (int kind = 0; kind < 2; ++kind) {
    clearErrorState();
    FlagStack::FlagStackGuard scope;
    if (kind == 0)
      ErrorStack::instance().signalError<CEvalError>("test", 1, "pending");
    else
      ErrorStack::instance().signalError<FakeBreak>("test", 1);
    const std::string before = logText();
    EXPECT_TRUE(Create::NewInteger(5LL).isNil());
    EXPECT_EQ(logText(), before);
  }
}

TEST_F(CreatorsTest, CheckedUnsignedIsWidenedWithoutSign) {
  // 4294967295 is 2^32 - 1, the largest 32-bit unsigned value. A conversion through a signed
  // 32-bit integer would give -1, so the positive result shows that the value is widened as
  // unsigned.
  const RTElement v = Create::NewInteger(tarvo::int_e<unsigned int>(4294967295u));
  EXPECT_EQ(v.getInteger(), 4294967295LL);
}

}  // namespace
