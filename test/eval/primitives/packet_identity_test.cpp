// Packet identity and randomness: what each function draws from the packet's stream.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "domains/creators.h"
#include "domains/primitives.h"
#include "domains/safe_ref.h"
#include "domains/strings.h"
#include "eval/call_context.h"
#include "eval/packet.h"
#include "support/error_state.h"

namespace {

RTElement S(const std::string& s) { return Create::NewString(tarvo::basic_string<char>(s, tarvo::allocator())); }
RTElement I(long long n) { return Create::NewInteger(n); }
std::string text(const RTElement& v) {
  const tarvo::basic_string<char> s = D_Strings::a_str(v);
  return std::string(s.raw_data(), s.length().v());
}
std::string hexUpper(const unsigned char* bytes, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    out += two;
  }
  return out;
}

class PacketIdentity : public ErrorStateTest {
 protected:
  // Two packets whose streams are the same: one for the function, one as the reference.
  Packet packet;
  Packet twin;
  EvalContext context{packet, true};

  RTElement call(int index, std::initializer_list<RTElement> arguments) {
    RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    for (const RTElement& a : arguments) v.push_back(RTElement(a));
    CallContext c(context, Create::Primitive(0, index), std::move(v), RTElement());
    FlagStack::FlagStackGuard scope;
    return c.solveReduction();
  }
};

TEST_F(PacketIdentity, NewIdHashesTheDrawnIdentifierAndTheText) {
  unsigned char id[32];
  twin.nextBytes(id, sizeof id);
  EXPECT_EQ(text(call(34, {RTElement()})), hexUpper(id, sizeof id));
  // Against libsodium's BLAKE2b directly: identifier bytes, then the text.
  twin.nextBytes(id, sizeof id);
  unsigned char message[34];
  std::memcpy(message, id, 32);
  std::memcpy(message + 32, "xy", 2);
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, message, sizeof message, nullptr, 0);
  EXPECT_EQ(text(call(34, {S("xy")})), hexUpper(digest, sizeof digest));
  // A fixed value still gives a fresh identifier.
  EXPECT_NE(text(call(34, {S("xy")})), text(call(34, {S("xy")})));
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
}

TEST_F(PacketIdentity, RandomIntegerReadsEightBytesAcrossARefill) {
  // From position 28 the eight bytes straddle two blocks.
  unsigned char skip[28];
  packet.nextBytes(skip, sizeof skip);
  twin.nextBytes(skip, sizeof skip);
  for (long long n : {1000003LL, 1LL, static_cast<long long>(INT64_MAX)}) {
    unsigned char bytes[8];
    twin.nextBytes(bytes, sizeof bytes);
    uint64_t raw = 0;
    for (int i = 7; i >= 0; --i) raw = raw << 8 | bytes[i];
    const int64_t x = static_cast<int64_t>(raw);
    const uint64_t magnitude = x < 0 ? ~raw + 1 : raw;
    EXPECT_EQ(call(35, {I(n)}).getInteger(), static_cast<long long>(magnitude % static_cast<uint64_t>(n))) << n;
  }
  // Refused arguments draw nothing.
  for (long long bad : {0LL, -5LL}) {
    clearErrorState();
    call(35, {I(bad)});
    EXPECT_EQ(logText(), "<NO LOCATION> EVAL_ERROR: _random_integer: invalid argument\n");
  }
  clearErrorState();
  unsigned char a[8], b[8];
  packet.nextBytes(a, 8);
  twin.nextBytes(b, 8);
  EXPECT_EQ(hexUpper(a, 8), hexUpper(b, 8));
}

// The draw is read as a signed number whose magnitude is reduced: INT64_MIN's magnitude is
// 2^63, with no overflow on the way. The block is set by hand at its last eight bytes.
TEST_F(PacketIdentity, RandomIntegerOfTheMostNegativeDraw) {
  constexpr uint64_t kMin = 1ULL << 63;
  const struct {
    uint64_t drawn;
    long long n;
    long long expected;
  } cases[] = {
      {kMin, 1, 0},
      {kMin, 3, 2},                  // 2^63 mod 3
      {kMin, INT64_MAX, 1},          // 2^63 mod (2^63 - 1)
      {kMin, 1LL << 62, 0},
      {kMin, 1000003, static_cast<long long>(kMin % 1000003)},
      {kMin + 1, INT64_MAX, 0},      // magnitude 2^63 - 1
      {~0ULL, 10, 1},                // -1
      {kMin - 1, INT64_MAX, 0},      // INT64_MAX
  };
  RandomNumberAndIDGenerator& generator = packet.RandGenerator;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    for (int i = 0; i < 8; ++i) generator.output[24 + i] = static_cast<unsigned char>(c.drawn >> (8 * i));
    generator.position = 24;
    EXPECT_EQ(call(35, {I(c.n)}).getInteger(), c.expected);
    EXPECT_EQ(generator.position, RandomNumberAndIDGenerator::kBlock);
  }
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
}

// A safe reference takes the 32 bytes that follow the previous draw, whatever its argument.
TEST_F(PacketIdentity, NewSafeRefTakesTheNextThirtyTwoBytes) {
  unsigned char id[32], next[32];
  twin.nextBytes(id, sizeof id);
  twin.nextBytes(next, sizeof next);
  EXPECT_EQ(text(call(34, {RTElement()})), hexUpper(id, sizeof id));
  const RTElement ref = call(7, {S("ignored")});
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  ASSERT_TRUE(ref.matchDomain(D_SafeRef::instance()));
  EXPECT_EQ(std::memcmp(D_SafeRef::getID(ref).data(), next, sizeof next), 0);
  twin.nextBytes(next, sizeof next);
  EXPECT_EQ(std::memcmp(D_SafeRef::getID(call(7, {RTElement()})).data(), next, sizeof next), 0);
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
}

TEST_F(PacketIdentity, IdentifiersOfThePacket) {
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, packet.SeriesID.data(), 32, nullptr, 0);
  EXPECT_EQ(text(call(2, {RTElement()})), hexUpper(digest, sizeof digest));
  EXPECT_TRUE(call(17, {RTElement()}) == Create::NewHashCode(packet.CodeID));
  call(3, {RTElement()});
  EXPECT_EQ(logText(), "EVAL_ERROR: Internal error: Invalid request for packet hash, the packet was not sealed\n");
  // Sealed, the state is the packet's hash as sealing stored it.
  clearErrorState();
  packet.seal();
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  EXPECT_TRUE(call(3, {S("ignored")}) == Create::NewHashCode(packet.getHash()));
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
}

TEST_F(PacketIdentity, GlobalIdTextsAreExactlySixtyFourHexDigits) {
  EXPECT_TRUE(call(16, {S(std::string(32, 'a') + std::string(32, 'F'))}).isTrue());
  const std::string bad[] = {std::string(63, 'a'), std::string(62, 'a') + "zz", std::string(66, 'a'), ""};
  for (const std::string& b : bad) {
    clearErrorState();
    EXPECT_TRUE(call(16, {S(b)}).isNil());
    EXPECT_TRUE(FlagStack::instance().m_errorPending) << b;
    if (!b.empty()) {
      EXPECT_EQ(logText().find(b), std::string::npos) << logText();
    }
  }
}

}  // namespace
