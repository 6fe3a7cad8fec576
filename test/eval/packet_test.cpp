// Packets outside test mode: construction, the generator, entropy loading and its gate.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <vector>

#include "eval/packet.h"
#include "general/evaluation_regime.h"
#include "support/error_state.h"

namespace {

// Exercises Packet with test mode off, from seeding and draws to the table of globals. Expected
// bytes are rebuilt directly from libsodium calls and compared with the packet's fields and with
// what it hands out, so a change in how the stream is derived shows up here. One generator state
// runs through a packet: loading entropy reseeds it, and identifiers and plain draws advance it,
// so the order of calls in a test decides which bytes it must expect. The refusal tests make the
// failing call under a FlagStackGuard, then compare the log text and check that the packet's state
// did not move.
const bool kModeFixed = EvaluationRegime::TestMode(0);

using Bytes = std::vector<unsigned char>;
using PacketTest = ErrorStateTest;

GlobalID series(unsigned char fill) {
  std::array<unsigned char, 32> bytes;
  bytes.fill(fill);
  return GlobalID(bytes);
}

// The values wrap at 256, so each byte value occurs exactly once: with first = 7, e[248] is 255
// and e[249] is 0. A read from a wrong offset therefore cannot match by chance.
Bytes entropyOf(unsigned char first) {
  Bytes e(256);
  for (size_t i = 0; i < e.size(); ++i) e[i] = static_cast<unsigned char>(first + i);
  return e;
}

// Advances p's generator, so two calls on one packet give consecutive parts of its stream, not the
// same bytes twice.
Bytes draw(Packet& p, size_t n) {
  Bytes out(n);
  p.nextBytes(out.data(), n);
  return out;
}

// The deterministic stream as libsodium's ChaCha20-IETF keystream gives it: each 64-byte
// block keyed by the first half of the previous one, nonce "LibsodiumDRG"; the second
// halves are what a packet hands out.
Bytes keystreamHalves(const unsigned char* seed, size_t blocks) {
  // Spelt out by character because a string literal would carry a thirteenth byte, its terminating
  // zero, which C++ does not let a 12-byte array take.
  static const unsigned char kNonce[12] = {'L', 'i', 'b', 's', 'o', 'd', 'i', 'u', 'm', 'D', 'R', 'G'};
  unsigned char key[32];
  std::memcpy(key, seed, 32);
  Bytes out;
  for (size_t b = 0; b < blocks; ++b) {
    unsigned char block[64];
    crypto_stream_chacha20_ietf(block, sizeof block, kNonce, key);
    std::memcpy(key, block, 32);
    out.insert(out.end(), block + 32, block + 64);
  }
  return out;
}

TEST_F(PacketTest, AnEmptyPacketForTheReader) {
  ASSERT_FALSE(EvaluationRegime::TestMode(-1));
  Packet p;
  EXPECT_EQ(std::memcmp(p.SeriesID.data(), HashCode::MissingHash0.data(), 32), 0);
  EXPECT_EQ(std::memcmp(p.RandGenerator.seed, HashCode::NullIndicator0.data(), 32), 0);
  // Position 32 means the 32-byte half is used up, so the first draw has to make a block.
  EXPECT_EQ(p.RandGenerator.position, 32);
  EXPECT_TRUE(p.Secure);
  EXPECT_FALSE(p.sealed);
  EXPECT_FALSE(p.entropyReady || p.entropySupplied);
}

TEST_F(PacketTest, ReferenceCountingReleasesThePacket) {
  Packet* raw = tarvo::allocator()->allocate_and_construct<Packet>(1);
  ASSERT_NE(raw, nullptr);
  tarvo::Handle<Packet> a(raw);
  {
    tarvo::Handle<Packet> b(a);
    EXPECT_EQ(raw->refCount(), 2);
  }
  EXPECT_EQ(raw->refCount(), 1);
}

TEST_F(PacketTest, SuppliedEntropyReseedsFromItsFirst32Bytes) {
  Bytes e = entropyOf(7);
  // The carrier zeroes the buffer it was given when it is destroyed, so it gets a copy and e stays
  // the reference.
  Bytes copy = e;
  CarryEntropy carry(copy.data(), copy.size());
  Packet p(series(0xAB), HashCode::MissingHash0, carry, false);
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  // SeriesID: BLAKE2b-256 of the series; then one block from it, and SHA-256(block || e[0..31]).
  unsigned char expectedSeries[32];
  const GlobalID s = series(0xAB);
  crypto_generichash(expectedSeries, 32, s.data(), 32, nullptr, 0);
  EXPECT_EQ(std::memcmp(p.SeriesID.data(), expectedSeries, 32), 0);
  unsigned char block[64];
  // 64 bytes are exactly one ChaCha20 block: the first half would be the next key, and only the
  // second half goes into the hash below.
  randombytes_buf_deterministic(block, sizeof block, expectedSeries);
  unsigned char mixed[64];
  std::memcpy(mixed, block + 32, 32);
  std::memcpy(mixed + 32, e.data(), 32);
  unsigned char expectedSeed[32];
  crypto_hash_sha256(expectedSeed, mixed, sizeof mixed);
  EXPECT_EQ(std::memcmp(p.RandGenerator.seed, expectedSeed, 32), 0);
  // Reseeding replaces the seed but leaves the drawn half in block; the position checked next is
  // what keeps those old bytes from being handed out.
  EXPECT_EQ(std::memcmp(p.RandGenerator.block, block + 32, 32), 0);
  EXPECT_EQ(p.RandGenerator.position, 32);  // the next draw starts a fresh block
  EXPECT_EQ(draw(p, 32), keystreamHalves(expectedSeed, 1));
  EXPECT_TRUE(p.entropySupplied && p.entropyReady);
  // The 32 bytes spent on the seed count as read, which leaves 224 for key material, though the
  // buffer still holds all 256.
  EXPECT_EQ(p.entropyReadPosition, 32u);
  EXPECT_EQ(Bytes(p.entropyBuffer, p.entropyBuffer + 256), e);
}

TEST_F(PacketTest, OnlyTheFirst32EntropyBytesSteerTheStream) {
  auto streamWith = [](size_t changedByte) {
    Bytes e = entropyOf(1);
    if (changedByte < e.size()) e[changedByte] ^= 0xFF;
    CarryEntropy carry(e.data(), e.size());
    Packet p(series(3), HashCode::MissingHash0, carry, false);
    // 100 bytes take three whole halves and 4 bytes of a fourth, so the comparison covers several
    // changes of key.
    return draw(p, 100);
  };
  // SIZE_MAX is not below 256, so no byte is flipped and this is the unchanged stream.
  const Bytes base = streamWith(SIZE_MAX);
  // 32 and 255 are the first and last bytes outside the seeding part; 0 and 31 below are the two
  // ends of it.
  for (size_t byte : {32, 100, 255}) EXPECT_EQ(streamWith(byte), base) << byte;
  for (size_t byte : {0, 31}) EXPECT_NE(streamWith(byte), base) << byte;
}

TEST_F(PacketTest, EntropyOfAnyOtherLengthIsRefused) {
  for (uint64_t length : {255u, 257u}) {
    clearErrorState();
    Bytes e(length, 9);
    CarryEntropy carry(e.data(), length);
    Packet p;
    // A snapshot, to show that a refused load does not reseed.
    const RandomNumberAndIDGenerator before = p.RandGenerator;
    {
      FlagStack::FlagStackGuard scope;
      p.initEntropyBuffer(carry);
    }
    EXPECT_EQ(logText(), "EVAL_ERROR: initEntropyBuffer: entropy must be 256 bytes\n");
    EXPECT_FALSE(p.entropyReady || p.entropySupplied);
    EXPECT_EQ(std::memcmp(p.RandGenerator.seed, before.seed, 32), 0);
  }
}

// The gate depends on where the entropy came from, not on whether the buffer is filled: "generated
// on request" loads without error and is still refused key material.
TEST_F(PacketTest, KeyMaterialNeedsSuppliedEntropyOutsideTestMode) {
  // (how entropy was loaded, whether useEntropy may draw)
  struct Case {
    const char* name;
    bool supplied;
    bool allowGenerated;
    bool load;
    bool loadFails;
    bool keysAllowed;
  };
  const Case cases[] = {
      {"supplied", true, false, true, false, true},
      {"generated on request", false, true, true, false, false},
      {"none, not allowed", false, false, true, true, false},
      {"never loaded", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    clearErrorState();
    SCOPED_TRACE(c.name);
    Packet p;
    Bytes e = entropyOf(5);
    CarryEntropy carry(c.supplied ? e.data() : nullptr, c.supplied ? 256 : 0, c.allowGenerated);
    if (c.load) {
      FlagStack::FlagStackGuard scope;
      p.initEntropyBuffer(carry);
    }
    if (c.loadFails) {
      EXPECT_EQ(logText(), "EVAL_ERROR: initEntropyBuffer in nontest mode, but no entropy supplied\n");
      // The refused load has left its own message; without clearing it, the check for no pending
      // error would fail and the gate's message could not be compared alone.
      clearErrorState();
    }
    EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
    // Taken after loading, because filling the buffer from the generator moves it; only the effect
    // of useEntropy is to be measured.
    const RandomNumberAndIDGenerator before = p.RandGenerator;
    unsigned char key[40] = {};
    {
      FlagStack::FlagStackGuard scope;
      p.useEntropy(key, sizeof key);
    }
    if (c.keysAllowed) {
      EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
    } else {
      EXPECT_EQ(logText(), "EVAL_ERROR: Requesting secure entropy when none was supplied in this transaction\n");
      EXPECT_EQ(std::memcmp(p.RandGenerator.seed, before.seed, 32), 0);  // nothing drawn
      EXPECT_EQ(p.RandGenerator.position, before.position);
      for (unsigned char b : key) EXPECT_EQ(b, 0);
    }
  }
}

TEST_F(PacketTest, UniqueIdsAreConsecutiveSlicesOfTheKeystream) {
  Packet p;
  const Bytes stream = keystreamHalves(HashCode::NullIndicator0.data(), 4);
  Bytes got;
  for (int i = 0; i < 2; ++i) {
    const GlobalID id = p.generateNewUniqueID();
    got.insert(got.end(), id.data(), id.data() + 32);
  }
  const Bytes partial = draw(p, 20);  // then an identifier across the block boundary
  got.insert(got.end(), partial.begin(), partial.end());
  // Two identifiers and 20 bytes have used 84 bytes, so this one takes the last 12 of the third
  // half and the first 20 of the fourth. It ends at byte 116, the length compared below.
  const GlobalID across = p.generateNewUniqueID();
  got.insert(got.end(), across.data(), across.data() + 32);
  EXPECT_EQ(got, Bytes(stream.begin(), stream.begin() + 116));
  EXPECT_NE(p.generateNewUniqueID(), across);
}

TEST_F(PacketTest, ACopyDrawsWhatTheSamePacketReadBackWould) {
  Packet original;
  draw(original, 20);  // 12 bytes of this block are left in memory
  Packet copy(original);
  // A packet read back from bytes keeps only seed and block and starts a fresh block.
  Packet reloaded;
  std::memcpy(reloaded.RandGenerator.seed, original.RandGenerator.seed, 32);
  std::memcpy(reloaded.RandGenerator.block, original.RandGenerator.block, 32);
  // 70 bytes run over two whole halves into a third. The copy drops the 12 leftover bytes, so it
  // need not agree with the original here.
  EXPECT_EQ(draw(copy, 70), draw(reloaded, 70));
  // At a block boundary the original draws the same.
  Packet atBoundary;
  draw(atBoundary, 32);
  Packet copyAtBoundary(atBoundary);
  EXPECT_EQ(draw(copyAtBoundary, 50), draw(atBoundary, 50));
  // The copy has no entropy of its own.
  EXPECT_FALSE(copy.entropyReady || copy.entropySupplied);
}

TEST_F(PacketTest, ConsumingMoreEntropyThanThereIsFails) {
  Bytes e = entropyOf(1);
  CarryEntropy carry(e.data(), e.size());
  Packet p;
  p.initEntropyBuffer(carry);
  // Takes exactly what seeding left, 256 - 32 = 224, so the request for a single byte below must
  // fail and leave the read position at the end.
  EXPECT_NE(p.consumeEntropy(224), nullptr);
  {
    FlagStack::FlagStackGuard scope;
    EXPECT_EQ(p.consumeEntropy(1), nullptr);
  }
  EXPECT_EQ(logText(), "EVAL_ERROR: Not enough entropy in buffer\n");
  EXPECT_EQ(p.entropyReadPosition, 256u);
}

// The wipe reaches the caller's own buffer, so that buffer must be writable and outlive the
// carrier, and its contents cannot be used afterwards.
TEST_F(PacketTest, CarriedEntropyIsWipedWhenTheCarrierGoes) {
  Bytes e = entropyOf(1);
  { CarryEntropy carry(e.data(), e.size()); }
  for (unsigned char b : e) EXPECT_EQ(b, 0);
}

}  // namespace

#include "domains/creators.h"
#include "eval/eval_context.h"

namespace {

tarvo::basic_string<char> name(const char* s) { return tarvo::basic_string<char>(std::string(s), tarvo::allocator()); }

TEST_F(PacketTest, GlobalsAreFoundReplacedAndSharedByCopies) {
  Packet p;
  // Starts as true rather than nil, so that a failed lookup that wrote to it would be noticed.
  RTElement out = RTElement::True();
  EXPECT_FALSE(p.lookupGlobal(name("x"), out));
  EXPECT_TRUE(out.isTrue());  // untouched
  EXPECT_TRUE(p.lookupGlobal(name("x")).isNil());
  p.updateGlobal(name("x"), Create::NewInteger(1LL));
  // A name that begins with another stored name, to show that the two entries stay apart when "x"
  // is replaced.
  p.updateGlobal(name("xy"), Create::NewInteger(2LL));
  Packet copy(p);
  p.updateGlobal(name("x"), Create::NewInteger(3LL));
  EXPECT_EQ(p.lookupGlobal(name("x")).getInteger(), 3);
  EXPECT_EQ(p.lookupGlobal(name("xy")).getInteger(), 2);
  EXPECT_EQ(copy.lookupGlobal(name("x")).getInteger(), 1);  // the copy keeps its own state
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
}

TEST_F(PacketTest, ReductionTableSetUpStoresTheDataLessValues) {
  Packet p;
  EvalContext context(p, true);
  EXPECT_FALSE(context.reductionTableReady());
  DomainRegistrar::instance().SetupReductionTable(context);
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  EXPECT_TRUE(context.reductionTableReady());
  EXPECT_TRUE(p.lookupGlobal(name("::NIL")).isNil());
  EXPECT_TRUE(p.lookupGlobal(name("::TRUE")).isTrue());
  EXPECT_TRUE(p.lookupGlobal(name("::FALSE")).isFalse());
  EXPECT_TRUE(p.lookupGlobal(name("::MAX")).isDelete());
  RTElement found;
  // The one-argument lookup gives nil for a missing name too, so only this form's return value
  // proves that "::NIL" was stored.
  EXPECT_TRUE(p.lookupGlobal(name("::NIL"), found));
  EXPECT_EQ(p.Globals.Size(), 4u);
}

TEST_F(PacketTest, AFailedSetUpLeavesTheContextUnmarked) {
  Packet p;
  EvalContext context(p, true);
  FlagStack::FlagStackGuard scope;
  // The error is already pending when set-up begins. Set-up must then store nothing and leave the
  // context unmarked, since a context marked ready is taken to have these globals.
  ErrorStack::instance().signalError<CEvalError>("test", 1, "pending");
  DomainRegistrar::instance().SetupReductionTable(context);
  EXPECT_FALSE(context.reductionTableReady());
  EXPECT_EQ(p.Globals.Size(), 0u);
}

}  // namespace
