// The fixed log: its window rules, read-back and emptying.
#include "general/log_accumulator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "general/error_stack.h"
#include "support/error_state.h"

namespace {

using LogTest = ErrorStateTest;

// An exit handler registered when the program loads, before the log exists, so it runs
// after every exit-time destructor registered later. Armed only in the child of the test.
bool gWriteAtExit = false;
void writeAfterEverythingElse() {
  // Without this return the handler would also run when the ordinary test process ends, and
  // replace that process's exit status with its own.
  if (!gWriteAtExit) return;
  ErrorStack::instance().signalError<CAssertFailed>("late.cpp", 7, "failure at exit");
  ErrorStack::instance().addNote("late.cpp", 8, "Error barrier was hit");
  // The comparison covers the whole log, so it holds only because the child empties the error
  // state before arming the handler.
  const bool intact = LogAccumulator::current().text() ==
                      "late.cpp:7: ASSERT_FAILED: failure at exit\nlate.cpp:8 note: Error barrier was hit\n";
  // Ends the process at once with a status that tells the outcomes apart: 0 for the expected text,
  // 3 for a different one, while the child's own exit(1) stands if this handler never runs.
  std::_Exit(intact ? 0 : 3);
}
const int gRegistered = std::atexit(&writeAfterEverythingElse);

tarvo::ostream_memory_fixed<8192>& logStream() { return LogAccumulator::current().stream(); }

// Sends all n bytes in a single write, so the threshold is checked once, before the first byte.
void fill(unsigned n, char c = 'a') {
  std::string text(n, c);
  logStream().write(text.data(), n);
}

TEST_F(LogTest, EmptyLogReadsBackEmpty) {
  EXPECT_EQ(LogAccumulator::current().text(), "");
  EXPECT_STREQ(logStream().data(), "");
}

TEST_F(LogTest, WriteJustBelowTheThresholdIsLostByTheNext) {
  // 8136 is below the threshold of 8142, so the next write carries on in place and ends at 8148.
  // The write after that finds 8148, goes back to 8092 and cuts the size there, which leaves 8093
  // after its one byte.
  fill(8136);
  logStream().write("0123456789AB", 12);
  EXPECT_EQ(logStream().size(), 8148u);
  EXPECT_EQ(std::string(logStream().__debug__buffer() + 8136, 12), "0123456789AB");
  logStream().write("Z", 1);
  EXPECT_EQ(logStream().size(), 8093u);
  EXPECT_EQ(logStream().tellp(), 8093u);
  EXPECT_EQ(logStream().__debug__buffer()[8092], 'Z');
}

TEST_F(LogTest, LongWriteFillsTheBufferThenCyclesTheWindow) {
  fill(8111);
  std::string text(300, 'x');
  for (int i = 0; i < 300; ++i) text[i] = char('A' + i % 26);
  logStream().write(text.data(), 300);
  // 81 bytes fill to the end, then chunks of 100, 100 and 19 from 8092.
  EXPECT_EQ(logStream().tellp(), 8111u);
  EXPECT_EQ(logStream().size(), 8192u);
  EXPECT_EQ(std::string(logStream().__debug__buffer() + 8092, 19), text.substr(281, 19));
  // The last chunk overwrote only 19 bytes, so from 8111 on the chunk before it still shows: it
  // held text[181..280], and skipping 19 leaves the 81 bytes from text[200].
  EXPECT_EQ(std::string(logStream().__debug__buffer() + 8111, 81), text.substr(181 + 19, 81));
  // Position 8111 is under the threshold, so this byte replaces an old one in place and the size
  // stays at 8192.
  logStream().put('\n');
  EXPECT_EQ(logStream().__debug__buffer()[8111], '\n');
  EXPECT_EQ(logStream().size(), 8192u);
  EXPECT_EQ(LogAccumulator::current().text().size(), 8191u);
}

TEST_F(LogTest, FirstLinesSurviveAFlood) {
  ErrorStack::instance().signalError<CAssertFailed>("a.h", 1, "the first failure");
  // The notes overrun the buffer many times, but the position never goes back below 8092, so the
  // opening lines stay.
  for (int i = 0; i < 1000; ++i) ErrorStack::instance().addNote("a.h", i, "Error barrier was hit");
  EXPECT_EQ(LogAccumulator::current().text().substr(0, 32), "a.h:1: ASSERT_FAILED: the first ");
  EXPECT_LE(LogAccumulator::current().size(), 8192u);
}

TEST_F(LogTest, TextKeepsBytesAfterANul) {
  logStream().write("ab\0cd", 5);
  EXPECT_EQ(LogAccumulator::current().text(), std::string_view("ab\0cd", 5));
}

TEST_F(LogTest, ClearEmptiesTheLog) {
  fill(100);
  LogAccumulator::current().clear();
  EXPECT_EQ(logStream().size(), 0u);
  EXPECT_EQ(logStream().tellp(), 0u);
}

// Failures raised by exit-time code still reach a working log.
TEST(LogDeathTest, StillWorksAfterTheExitTimeDestructors) {
  // std::atexit returns 0 when the registration succeeded.
  ASSERT_EQ(gRegistered, 0);
  EXPECT_EXIT(
      {
        clearErrorState();
        gWriteAtExit = true;
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A second, obviously written model of the put/write rules, driven by random sizes.
struct LogModel {
  std::string buffer = std::string(8192, '\0');
  unsigned size = 0, position = 0;

  void put(char c) {
    // Going back also lowers the size, so the old bytes from 8092 on no longer count as content.
    if (position >= 8142) position = size = 8092;
    buffer[position++] = c;
    size = std::max(size, position);
  }
  void write(const std::string& text) {
    if (position >= 8142) position = size = 8092;
    for (char c : text) {
      // Inside one write the wrap comes at 8192, not 8142, and leaves the size alone.
      if (position == 8192) position = 8092;
      buffer[position++] = c;
      size = std::max(size, position);
    }
  }
};

TEST_F(LogTest, AgreesWithAModelOnRandomWrites) {
  std::mt19937 random(12345);
  for (int round = 0; round < 20; ++round) {
    LogAccumulator::current().clear();
    LogModel model;
    for (int step = 0; step < 400; ++step) {
      if (random() % 4 == 0) {
        char c = char('a' + random() % 26);
        model.put(c);
        logStream().put(c);
      } else {
        // About one write in eight may reach 699 bytes, enough to go round the 100-byte window
        // several times in one call.
        std::string text(random() % (random() % 8 == 0 ? 700 : 60), '\0');
        for (char& c : text) c = char('A' + random() % 26);
        model.write(text);
        logStream().write(text.data(), unsigned(text.size()));
      }
      ASSERT_EQ(logStream().size(), model.size);
      ASSERT_EQ(logStream().tellp(), model.position);
    }
    // Compares up to the size, not the position, so older bytes left behind a wrapped position are
    // checked too.
    EXPECT_EQ(std::string(logStream().__debug__buffer(), model.size), model.buffer.substr(0, model.size));
  }
}

}  // namespace
