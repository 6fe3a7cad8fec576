// A packet's grabbed built-ins and transaction time: per copy, refused twice, released.
#include <gtest/gtest.h>

#include <string>

#include "eval/packet.h"
#include "support/allocator_scope.h"
#include "support/error_state.h"
#include "support/recording_allocator.h"
#include "support/tree_builder.h"

namespace {

using PacketGrabTimeTest = ErrorStateTest;

// Both the grab and the transaction time are in place before the copy is made, so the copy's
// failed lookup and null time show that copying a packet passes on neither. The original keeps its
// own time.
TEST_F(PacketGrabTimeTest, GrabbedNamesAreEmptyInEveryCopyAndGrabbedOncePerCopy) {
  Packet packet;
  packet.grabPrimitive(tree::text("sha256"));
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
  EXPECT_NE(packet.GrabbedPrimitives.Find(tree::text("sha256")), nullptr);
  {
    FlagStack::FlagStackGuard scope;
    packet.grabPrimitive(tree::text("sha256"));
    EXPECT_EQ(logText(), "EVAL_ERROR: Primitive: sha256 has already been grabbed in this packet.\n");
  }
  // The refused second grab must not colour what follows, because the copy's own grab is judged by
  // the error flag.
  clearErrorState();
  CarryTime at(VornTime(5, 0));
  packet.initTransactionTime(at);
  Packet copy(packet);
  EXPECT_EQ(copy.GrabbedPrimitives.Find(tree::text("sha256")), nullptr);
  EXPECT_EQ(copy.transactionTime(), nullptr);
  copy.grabPrimitive(tree::text("sha256"));
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
  EXPECT_NE(packet.transactionTime(), nullptr);
}

TEST_F(PacketGrabTimeTest, TransactionTimeFromTheCarrierTheClockOrNotAtAll) {
  struct Case {
    const char* name;
    bool carried;
    bool testMode;
    bool clockAllowed;
    bool set;
  };
  // A row turns on at most one source of time, so a time that appears can be put down to that
  // source. The last row has none and must end in the logged error.
  const Case cases[] = {
      {"carried", true, false, false, true},
      {"test mode", false, true, false, true},
      {"clock allowed", false, false, true, true},
      {"none", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    Packet packet;
    packet.TestMode = c.testMode;
    CarryTime time;
    if (c.carried) time.set(VornTime(1700000000, 5));
    time.systemTimeAllowed = c.clockAllowed;
    FlagStack::FlagStackGuard scope;
    packet.initTransactionTime(time);
    EXPECT_EQ(packet.transactionTime() != nullptr, c.set);
    if (c.carried) {
      EXPECT_EQ(packet.transactionTime()->SecondsSinceEpoch(), 1700000000);
      EXPECT_EQ(packet.transactionTime()->Nanoseconds(), 5);
    } else if (c.set) {
      // The clock's reading differs from run to run, so it gets only a lower bound, while a
      // carried time is compared exactly.
      EXPECT_GE(packet.transactionTime()->Year(), 2024);
    } else {
      EXPECT_EQ(logText(), "EVAL_ERROR: initTransactionTime in nontest mode, but no time provided.\n");
    }
  }
}

TEST_F(PacketGrabTimeTest, TheTimeGoesWithThePacket) {
  RecordingAllocator allocator;
  allocator.keepAlive();
  AllocatorScope scope(&allocator);
  {
    Packet packet;
    CarryTime time(VornTime(9, 0));
    // Counted once the packet and the carrier exist, so the difference is what the two
    // initTransactionTime calls leave allocated: one object, where a kept first time would make it
    // two.
    const int32_t before = allocator.liveCount();
    packet.initTransactionTime(time);
    packet.initTransactionTime(time);  // the first one is given back
    EXPECT_EQ(allocator.liveCount(), before + 1);
  }
  EXPECT_EQ(allocator.liveCount(), 0);
}

}  // namespace
