// Packets in test mode: entropy from the packet's own generator, and key material from it.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <vector>

#include "eval/packet.h"
#include "eval/packet_bytes.h"
#include "general/evaluation_regime.h"
#include "support/error_state.h"

namespace {

const bool kModeFixed = EvaluationRegime::TestMode(1);

using PacketTestMode = ErrorStateTest;

TEST_F(PacketTestMode, WithoutEntropyTheBufferComesFromTheGenerator) {
  std::array<unsigned char, 32> s{};
  s.fill(0x11);
  CarryEntropy none;
  Packet p(GlobalID(s), HashCode::MissingHash0, none, true);
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  EXPECT_TRUE(p.TestMode);
  EXPECT_TRUE(p.entropyReady);
  EXPECT_FALSE(p.entropySupplied);
  // The first 256 bytes from the seed SeriesID: eight blocks.
  Packet fresh;
  std::memcpy(fresh.RandGenerator.seed, p.SeriesID.data(), 32);
  std::vector<unsigned char> expected(256);
  fresh.nextBytes(expected.data(), expected.size());
  EXPECT_EQ(std::vector<unsigned char>(p.entropyBuffer, p.entropyBuffer + 256), expected);
  EXPECT_EQ(std::memcmp(p.RandGenerator.seed, fresh.RandGenerator.seed, 32), 0);
  // Key material may come from it in test mode.
  unsigned char key[32];
  p.useEntropy(key, sizeof key);
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
}

TEST_F(PacketTestMode, SuppliedEntropyIsUsedInTestModeToo) {
  std::vector<unsigned char> e(256, 3), f(256, 3);
  f[0] = 4;
  std::array<unsigned char, 32> s{};
  CarryEntropy a(e.data(), 256), b(f.data(), 256);
  Packet pa(GlobalID(s), HashCode::MissingHash0, a, true);
  Packet pb(GlobalID(s), HashCode::MissingHash0, b, true);
  EXPECT_TRUE(pa.entropySupplied);
  EXPECT_NE(pa.generateNewUniqueID(), pb.generateNewUniqueID());
}

TEST_F(PacketTestMode, AnEmptyPacketHasNoEntropyForKeys) {
  Packet p;
  unsigned char key[8];
  {
    FlagStack::FlagStackGuard scope;
    p.useEntropy(key, sizeof key);
  }
  EXPECT_EQ(logText(), "EVAL_ERROR: Requesting secure entropy when none was supplied in this transaction\n");
}

}  // namespace

namespace {

// A packet made outside test mode cannot be loaded in it, whatever its hash says.
TEST_F(PacketTestMode, APacketMarkedNontestIsRefused) {
  std::array<unsigned char, 32> s{};
  s.fill(0x12);
  CarryEntropy none;
  tarvo::Handle<Packet> p(
      tarvo::allocator()->allocate_and_construct<Packet>(1, GlobalID(s), HashCode::MissingHash0, none, true));
  p->TestMode = false;
  p->seal();
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  ASSERT_TRUE(writePacketBytes(*p, out)) << logText();
  std::vector<unsigned char> bytes(out.size().v());
  out.dump(bytes.data());
  EXPECT_FALSE(readPacketBytes(bytes.data(), bytes.size()));
  EXPECT_NE(logText().find("EVAL_ERROR: Test mode mismatch, packet has test mode marked NONTEST but the wrapper is in "
                           "the regime TEST"),
            std::string::npos)
      << logText();
}

}  // namespace
