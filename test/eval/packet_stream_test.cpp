// Packets in streams outside test mode: the content hash assembled from its levels, the
// byte form and the reader's checks, transaction records and sets, PACKET values.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "domains/creators.h"
#include "domains/packets.h"
#include "eval/packet_bytes.h"
#include "eval/packet_stream.h"
#include "general/evaluation_regime.h"
#include "general/serialization/s_container_stream.h"
#include "support/error_state.h"
#include "support/raw_stream.h"
#include "support/stream_trace.h"
#include "support/streamer_support.h"

namespace {

using Bytes = std::vector<unsigned char>;
using namespace stream_test;

// Outside test mode: this program fixes it so once (packet_test.cpp).
class PacketStreamTest : public ErrorStateTest {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs in the wrong regime,
  // where expectations such as TestMode=0 in the trace would not hold.
  void SetUp() override {
    ErrorStateTest::SetUp();
    ASSERT_FALSE(EvaluationRegime::TestMode(-1));
  }
  // Some tests switch the process-wide default to S256. Putting BL2B back here, and not at the end
  // of those tests, also covers a test that leaves early on a failed ASSERT.
  void TearDown() override {
    DefaultHashType::instance() = HashType::BL2B;
    ErrorStateTest::TearDown();
  }
};

// Unkeyed BLAKE2b with a 32-byte digest straight from libsodium, so the expected hashes are
// computed apart from the packet code they are compared with.
Bytes blake(const Bytes& in) {
  Bytes out(32);
  crypto_generichash(out.data(), 32, in.data(), in.size(), nullptr, 0);
  return out;
}
Bytes bytesOf(const unsigned char* p, size_t n) { return Bytes(p, p + n); }
// Takes the 32 digest bytes and drops the metadata, so two hashes that differ only in their hash
// type compare equal through this helper.
Bytes digestOf(const HashCode& h) { return bytesOf(h.data(), 32); }

tarvo::basic_string<char> text(const char* s) {
  return tarvo::basic_string<char>(s, tarvo::int_e<unsigned int>(unsigned(std::strlen(s))), tarvo::allocator());
}

// A new instance on its own series, with supplied entropy as outside test mode; open.
tarvo::Handle<Packet> fresh(unsigned char fill, bool secure = true) {
  std::array<unsigned char, 32> s;
  s.fill(fill);
  Bytes entropy(256);
  // The bytes count up from fill and wrap at 256: with fill 0x21, index 223 gives 0. Series and
  // entropy both depend on fill alone, so two calls with the same fill give packets of equal
  // digest, which ValuesCompareByDigestAlone relies on.
  for (size_t i = 0; i < entropy.size(); ++i) entropy[i] = static_cast<unsigned char>(fill + i);
  CarryEntropy carry(entropy.data(), entropy.size());
  return tarvo::Handle<Packet>(
      tarvo::allocator()->allocate_and_construct<Packet>(1, GlobalID(s), HashCode::MissingHash0, carry, secure));
}

// The count is used twice, as the integer passed for the entry point and as the invocation count,
// so transactions of one name can be told apart by their InvocationCount.
tarvo::Handle<Transaction> transaction(const char* name, long long count = 0) {
  tarvo::Handle<Transaction> t(
      tarvo::allocator()->allocate_and_construct<Transaction>(1, text(name), Create::NewInteger(count), false));
  t->InvocationCount = static_cast<uint32_t>(count);
  return t;
}

// The writer's result is dropped here. A refused write shows in the error log, which is where the
// callers look for it.
Bytes written(const Packet& p) {
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  writePacketBytes(p, out);
  return stream_test::contents(out);
}

// A refused read comes back as an empty handle with the reason in the log, so tests check both.
tarvo::Handle<Packet> readBack(const Bytes& bytes) { return readPacketBytes(bytes.data(), bytes.size()); }

// Replaces the first occurrence of what by with; false when what is absent.
bool patch(Bytes& bytes, const Bytes& what, const Bytes& with) {
  auto at = std::search(bytes.begin(), bytes.end(), what.begin(), what.end());
  if (at == bytes.end()) return false;
  // Overwrites in place and inserts nothing, so with must be no longer than what, or it would run
  // over the bytes behind the match. Equal lengths also keep the length fields of the stream true.
  std::copy(with.begin(), with.end(), at);
  return true;
}

// ---- hashing form ------------------------------------------------------------------------

// CalcedHash: SeriesID, CodeID's digest, the three set levels, the generator level, the marks.
Bytes calcedHash(const Packet& p, const Bytes& globals) {
  // Stands in for both the grabbed names and the transactions, so the result is right only for a
  // packet in which these two sets are empty. The globals' level comes from the caller.
  const Bytes emptySet = blake(blake({}));
  Bytes level = bytesOf(p.SeriesID.data(), 32);
  Bytes code = digestOf(p.CodeID);
  level.insert(level.end(), code.begin(), code.end());
  level.insert(level.end(), globals.begin(), globals.end());
  level.insert(level.end(), emptySet.begin(), emptySet.end());
  level.insert(level.end(), emptySet.begin(), emptySet.end());
  // Seed and block, 64 bytes together, are hashed into a level of their own first. With it the
  // outer level holds six 32-byte parts and the two mark bytes, 194 bytes in all.
  Bytes generator = bytesOf(p.RandGenerator.seed, 32);
  generator.insert(generator.end(), p.RandGenerator.block, p.RandGenerator.block + 32);
  Bytes g = blake(generator);
  level.insert(level.end(), g.begin(), g.end());
  level.push_back(p.TestMode ? 1 : 0);
  level.push_back(p.Secure ? 1 : 0);
  return blake(level);
}

TEST_F(PacketStreamTest, HashOfAFreshPacketIsItsLevelsUnderBlake2b) {
  tarvo::Handle<Packet> p = fresh(0x21);
  p->seal();
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  ASSERT_TRUE(p->sealed);
  // An empty set feeds the digest of an empty Top into its own level.
  EXPECT_EQ(digestOf(hashTop(p->Globals)), blake(blake({})));
  EXPECT_EQ(digestOf(p->getHash()), calcedHash(*p, blake(blake({}))));
  EXPECT_EQ(p->getHash().metadata().m_hashType, HashType::BL2B);
}

TEST_F(PacketStreamTest, HashOfAPacketHoldingAGlobalTakesTheSetsLevel) {
  tarvo::Handle<Packet> p = fresh(0x22);
  p->updateGlobal(text("answer"), Create::NewInteger(42LL));
  p->seal();
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  // The set's level is taken from hashTop itself, so this test pins where that level enters the
  // packet's hash, not how the set computes it.
  const Bytes globals = digestOf(hashTop(p->Globals));
  EXPECT_NE(globals, blake(blake({})));
  EXPECT_EQ(digestOf(p->getHash()), calcedHash(*p, globals));
}

TEST_F(PacketStreamTest, APacketContributesTheSameOpenAndSealed) {
  tarvo::Handle<Packet> p = fresh(0x23);
  p->updateGlobal(text("g"), Create::NewString("v"));
  // Hashing an open packet has to work out its digest from the fields, and the result is kept in
  // Hash. The later seal must arrive at that same digest.
  const HashCode open = hashTop(p);
  EXPECT_FALSE(p->sealed);  // hashing stores the digest but seals nothing
  const HashCode stored = p->Hash;
  p->seal();
  EXPECT_EQ(digestOf(p->Hash), digestOf(stored));
  const HashCode sealed = hashTop(p);
  EXPECT_EQ(digestOf(open), digestOf(sealed));
  // A sealed packet adds just its stored digest to the enclosing Top, hence one more hash over
  // those 32 bytes.
  EXPECT_EQ(digestOf(sealed), blake(digestOf(p->Hash)));
  // Sealed, the fields are not read again.
  p->updateGlobal(text("g"), Create::NewString("w"));
  EXPECT_EQ(digestOf(hashTop(p)), digestOf(sealed));
  // Sealing a packet that is already sealed computes nothing new: the digest stays that of "v"
  // although "w" was assigned in between. A real change needs unSeal first.
  p->seal();
  EXPECT_EQ(digestOf(p->Hash), digestOf(stored));
}

TEST_F(PacketStreamTest, WhatChangesTheHashAndWhatDoesNot) {
  // Every call starts from the same fill and applies its change before sealing, so a digest other
  // than base can come only from that change.
  auto hashWith = [](auto change) {
    tarvo::Handle<Packet> p = fresh(0x24);
    change(*p);
    p->seal();
    return digestOf(p->getHash());
  };
  const Bytes base = hashWith([](Packet&) {});
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer, which lets the rows sit in
    // a constant array.
    void (*change)(Packet&);
    bool changes;
  };
  // The seed enters through the generator level, but output, position and the entropy buffer enter
  // no level. CodeID gives its digest without its metadata, and a Hash held while open is
  // overwritten by seal.
  const Case cases[] = {
      {"test mode", [](Packet& p) { p.TestMode = !p.TestMode; }, true},
      {"secure", [](Packet& p) { p.Secure = !p.Secure; }, true},
      {"seed", [](Packet& p) { p.RandGenerator.seed[0] ^= 1; }, true},
      {"output", [](Packet& p) { p.RandGenerator.output[0] ^= 1; }, false},
      {"position", [](Packet& p) { p.RandGenerator.position = 3; }, false},
      {"code metadata", [](Packet& p) { p.CodeID.metadata().m_hashType = HashType::S256; }, false},
      {"hash held while open", [](Packet& p) { p.Hash = HashCode::NullIndicator0; }, false},
      {"entropy", [](Packet& p) { p.entropyBuffer[5] ^= 1; }, false},
  };
  for (const Case& c : cases) EXPECT_EQ(hashWith(c.change) != base, c.changes) << c.what;
}

TEST_F(PacketStreamTest, GetHashOfAnOpenPacketIsRefused) {
  tarvo::Handle<Packet> p = fresh(0x25);
  {
    FlagStack::FlagStackGuard scope;
    // Unlike hashTop, getHash does not compute a digest for an open packet: it logs the error and
    // returns MissingHash0, so a caller has to seal first.
    EXPECT_EQ(p->getHash(), HashCode::MissingHash0);
  }
  EXPECT_NE(logText().find("Internal error: Invalid request for packet hash, the packet was not sealed"),
            std::string::npos);
}

TEST_F(PacketStreamTest, TheDefaultHashTypeAtSealingDecides) {
  tarvo::Handle<Packet> p = fresh(0x26);
  p->seal();
  const Bytes under = digestOf(p->Hash);
  tarvo::Handle<Packet> copy(tarvo::allocator()->allocate_and_construct<Packet>(1, *p));
  // The copy of a sealed packet is sealed too. Without this call the seal below would keep the
  // BLAKE2b digest and the new default would have no effect.
  copy->unSeal();
  DefaultHashType::instance() = HashType::S256;
  copy->seal();
  EXPECT_NE(digestOf(copy->Hash), under);
  EXPECT_EQ(copy->Hash.metadata().m_hashType, HashType::S256);
}

// ---- byte form -----------------------------------------------------------------------------

TEST_F(PacketStreamTest, ASealedPacketIsOneRecordWithTheNineFieldsInOrder) {
  tarvo::Handle<Packet> p = fresh(0x31);
  p->seal();
  const Bytes bytes = written(*p);
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  // An empty set is written as a Root with a null pointer state. Data[64] is the generator's
  // 32-byte seed followed by its 32-byte block. CodeID and Hash show different hash types because
  // CodeID is the MissingHash0 given by fresh, while Hash was made by sealing.
  EXPECT_EQ(topTrace(bytes),
            "Top{PtrState=1 PtrID=1 PtrType=0 PtrObject{Id[32] "
            "CodeID{Metadata{HashShapeVmin=0 HashShapeVmaj=1 HashType=0} Hash[32]} "
            "Globals{Root{PtrState=0}} GrabbedPrimitives{Root{PtrState=0}} Transactions{Root{PtrState=0}} "
            "RandGenerator{Data[64]} Hash{Metadata{HashShapeVmin=0 HashShapeVmaj=1 HashType=2} Hash[32]} "
            "TestMode=0 Secure=1}}");
}

TEST_F(PacketStreamTest, RoundTripGivesTheSamePacketSealed) {
  // Secure is false here, against the helper's default, so that the flag read back below must have
  // come from the bytes.
  tarvo::Handle<Packet> p = fresh(0x32, false);
  p->updateGlobal(text("n"), Create::NewInteger(7LL));
  p->updateGlobal(text("s"), Create::NewString("seven"));
  // An empty name is a valid key and must survive the trip like the others.
  p->updateGlobal(text(""), Create::NewString("empty name"));
  p->grabPrimitive(text("_hash"));
  p->defineTransaction(text("t"), transaction("t", 3));
  p->seal();
  tarvo::Handle<Packet> back = readBack(written(*p));
  ASSERT_TRUE(back) << logText();
  EXPECT_TRUE(back->sealed);
  EXPECT_EQ(back->getHash(), p->getHash());
  EXPECT_EQ(back->SeriesID, p->SeriesID);
  EXPECT_FALSE(back->Secure);
  EXPECT_TRUE(back->lookupGlobal(text("s")) == Create::NewString("seven"));
  EXPECT_TRUE(back->lookupGlobal(text("")) == Create::NewString("empty name"));
  EXPECT_EQ(back->findTransaction(text("t"))->InvocationCount, 3u);
  // The position is not part of the byte form, whose generator data holds only seed and block. The
  // value is therefore the reader's own setting and not the writer's state.
  EXPECT_EQ(back->RandGenerator.position, 32);
  // Written again, the same bytes.
  EXPECT_EQ(written(*back), written(*p));
}

TEST_F(PacketStreamTest, DamageIsAHashMismatch) {
  tarvo::Handle<Packet> p = fresh(0x33);
  p->updateGlobal(text("g"), Create::NewString("ZZZZZZZZ"));
  p->seal();
  const Bytes good = written(*p);
  // Laid out as in the stream's Data block, seed first, so that patch can find it as one run of 64
  // bytes. Index 40 of the flipped copy is byte 8 of the block.
  Bytes generator = bytesOf(p->RandGenerator.seed, 32);
  generator.insert(generator.end(), p->RandGenerator.block, p->RandGenerator.block + 32);
  Bytes flipped = generator;
  flipped[40] ^= 1;
  struct Case {
    const char* what;
    Bytes from, to;
  } cases[] = {
      {"global", {'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z'}, {'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Y'}},
      {"Data", generator, flipped},
  };
  for (const Case& c : cases) {
    // Each case damages its own copy of the good bytes. The replacement has the same length, so
    // the record still parses and it is the hash comparison that has to catch the change.
    Bytes bad = good;
    ASSERT_TRUE(patch(bad, c.from, c.to)) << c.what;
    clearErrorState();
    EXPECT_FALSE(readBack(bad)) << c.what;
    EXPECT_NE(logText().find("EVAL_ERROR: Packet loading error: hash mismatch!"), std::string::npos) << c.what;
  }
}

TEST_F(PacketStreamTest, OnlyTheDigestOfTheStoredHashIsCompared) {
  tarvo::Handle<Packet> p = fresh(0x34);
  p->seal();
  // Changed after sealing, so the digest still fits the fields and only the written metadata
  // differs. The read packet shows BL2B because the reader seals it again under the current
  // default.
  p->Hash.metadata().m_hashType = HashType::S256;  // what the byte form carries
  tarvo::Handle<Packet> back = readBack(written(*p));
  ASSERT_TRUE(back) << logText();
  EXPECT_EQ(back->Hash.metadata().m_hashType, HashType::BL2B);  // the reader's own sealing
}

TEST_F(PacketStreamTest, APacketWrittenUnderS256IsRefusedUnderBl2b) {
  DefaultHashType::instance() = HashType::S256;
  tarvo::Handle<Packet> p = fresh(0x35);
  p->seal();
  const Bytes bytes = written(*p);
  // The default goes back before the read. The reader seals under BL2B, whatever type the stored
  // metadata names, and gets a digest other than the S256 one in the bytes, so even an undamaged
  // packet is refused.
  DefaultHashType::instance() = HashType::BL2B;
  EXPECT_FALSE(readBack(bytes));
  EXPECT_NE(logText().find("Packet loading error: hash mismatch!"), std::string::npos);
}

TEST_F(PacketStreamTest, APacketOfTheOtherModeIsRefusedBeforeItsHash) {
  tarvo::Handle<Packet> p = fresh(0x36);
  // Set before sealing, so the digest covers the mark and the packet is consistent in itself; it
  // is only the regime it does not fit.
  p->TestMode = true;
  p->seal();
  Bytes bytes = written(*p);
  // With the stored digest zeroed as well, the bytes hold two reasons for refusal. Finding the
  // mode message and no hash mismatch shows which check comes first.
  patch(bytes, digestOf(p->Hash), Bytes(32, 0));  // the hash would not match either
  EXPECT_FALSE(readBack(bytes));
  EXPECT_NE(logText().find("Test mode mismatch, packet has test mode marked TEST but the wrapper is in the regime "
                           "NONTEST"),
            std::string::npos)
      << logText();
  EXPECT_EQ(logText().find("hash mismatch"), std::string::npos);
}

TEST_F(PacketStreamTest, PointerStateThreeStopsBeforeAnyId) {
  tarvo::Handle<Packet> p = fresh(0x37);
  p->seal();
  Bytes bytes = written(*p);
  // Only the last byte differs: the pointer state of the top record goes from 1 to 3. State 2
  // would be valid, as it marks a reference to an object already written.
  ASSERT_TRUE(patch(bytes, {0xC0, 0x43, 0x8F, 0x03, 0x01}, {0xC0, 0x43, 0x8F, 0x03, 0x03}));
  EXPECT_FALSE(readBack(bytes));
  EXPECT_NE(logText().find("value 3 of field PtrState in stream falls outside of enum's limits [0,2)"),
            std::string::npos)
      << logText();
}

TEST_F(PacketStreamTest, AnOpenPacketIsNotWritten) {
  tarvo::Handle<Packet> p = fresh(0x38);
  written(*p);
  EXPECT_NE(logText().find("EVAL_ERROR: Internal error: writing packet that has not been sealed"),
            std::string::npos)
      << logText();
  clearErrorState();
  p->seal();
  p->unSeal();
  // After unSeal the packet counts as open again and would be refused like the one above; sealing
  // it a second time makes it writable.
  p->seal();
  EXPECT_TRUE(readBack(written(*p))) << logText();
}

TEST_F(PacketStreamTest, ARecordWithoutAPacketIsNoPacket) {
  // A null pointer is valid at the stream level, so this record parses, and the refusal must come
  // from the packet reader's own demand for a packet.
  const RawItem top = obj(kw::Top, {num(kw::PtrState, 0)});
  const Bytes none = write<DataWriter>([&](DataWriter& s) { s.process(top, kw::get(kw::Top), false); });
  EXPECT_FALSE(readBack(none));
  EXPECT_NE(logText().find("A packet stream must hold a packet"), std::string::npos) << logText();
}

// ---- PACKET values ------------------------------------------------------------------------

TEST_F(PacketStreamTest, TwoValuesSharingAPacketWriteItOnce) {
  tarvo::Handle<Packet> inner = fresh(0x41);
  inner->seal();
  RTElementVector values(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  values.push_back(Create::NewPacket(inner.get()));
  values.push_back(Create::NewPacket(inner.get()));
  const Bytes bytes = writeTop<DataWriter>(values);
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  const std::string shape = topTrace(bytes);
  // State 2 carries just the id of the record already written, so the second value costs a
  // reference and not another PtrObject.
  EXPECT_NE(shape.find("Contents{PtrState=2 PtrID="), std::string::npos) << shape;
  RTElementVector back(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  readTop<DataReader>(bytes, back);
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  ASSERT_EQ(back.size().v(), 2u);
  const Packet* first = D_Packets::getPacket(back.at(tarvo::int_e<unsigned int>(0u))).get();
  // The pointers are compared, not the hashes: sharing in the written values must come back as
  // sharing of one object.
  EXPECT_EQ(first, D_Packets::getPacket(back.at(tarvo::int_e<unsigned int>(1u))).get());
  EXPECT_EQ(first->getHash(), inner->getHash());
  // The external configuration refuses the domain before any packet record.
  writeTop<ExternalWriter>(values);
  EXPECT_NE(logText().find("Serialization failure - blocked by filter with message: "), std::string::npos);
}

TEST_F(PacketStreamTest, ValuesCompareByDigestAlone) {
  // The first two share a fill and so have equal digests while being separate objects, which rules
  // out that equality rests on identity.
  tarvo::Handle<Packet> a = fresh(0x42), twin = fresh(0x42), b = fresh(0x43);
  a->seal();
  twin->seal();
  b->seal();
  twin->Hash.metadata().m_hashType = HashType::S256;
  const RTElement va = Create::NewPacket(a.get()), vt = Create::NewPacket(twin.get()), vb = Create::NewPacket(b.get());
  EXPECT_TRUE(va == vt);
  EXPECT_FALSE(va == vb);
  // Which digest is smaller cannot be known from the fills, so the expected order is worked out
  // from the bytes, compared as unsigned values from the first one on.
  const bool aFirst = std::memcmp(a->Hash.data(), b->Hash.data(), 32) < 0;
  EXPECT_EQ(va < vb, aFirst);
  EXPECT_EQ(vb < va, !aFirst);
  EXPECT_EQ(std::string(va.Visualize(false).raw_data(), 8), "#PACKET#");
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
}

TEST_F(PacketStreamTest, AValueRecordWithoutAPacketIsRefused) {
  // The value's own record is complete; only the pointer in its Contents is null. The check tested
  // here is therefore the one for PACKET values, not the one for packet streams.
  const RawItem top = obj(kw::Top, {num(kw::Id, 9), obj(kw::Contents, {num(kw::PtrState, 0)})});
  const Bytes bytes = write<DataWriter>([&](DataWriter& s) { s.process(top, kw::get(kw::Top), false); });
  RTElement value;
  readTop<DataReader>(bytes, value);
  EXPECT_NE(logText().find("A PACKET value must hold a packet"), std::string::npos) << logText();
}

// ---- transactions ----------------------------------------------------------------------------

TEST_F(PacketStreamTest, OnlyTheNameInitMakesAnInitialisation) {
  const struct {
    const char* name;
    Transaction::TransactionKind kind;
  } cases[] = {{"__init", Transaction::Initialization},
               {"__init_", Transaction::Ordinary},
               {"__ini", Transaction::Ordinary},
               {"init", Transaction::Ordinary}};
  for (const auto& c : cases) EXPECT_EQ(transaction(c.name)->Kind, c.kind) << c.name;
}

TEST_F(PacketStreamTest, KindsOutsideTheEnumerationAreRefusedBothWays) {
  tarvo::Handle<Transaction> t = transaction("t");
  // The cast forces in a value that has no enumerator, to reach the writer's own range check.
  t->Kind = static_cast<Transaction::TransactionKind>(2);
  const Bytes bytes = writeTop<DataWriter>(t);
  EXPECT_NE(logText().find("write: value 2 of field TransactionKind in stream falls outside of enum's limits [0,1)"),
            std::string::npos)
      << logText();
  clearErrorState();
  // Builds the record by hand, since the writer reports an error for a kind of 2 and could not
  // supply clean input for the reader. The kind is a parameter, so the accepted and the refused
  // record differ in nothing else.
  auto record = [](uint64_t kind) {
    return write<DataWriter>([&](DataWriter& s) {
      const RawItem top = obj(kw::Top, {num(kw::PtrState, 1), num(kw::PtrID, 1), num(kw::PtrType, 5),
                              obj(kw::PtrObject, {obj(kw::Name, {num(kw::IsLocal, 1), num(kw::Length, 1),
                                                                 blk(kw::Data, {'t'})}),
                                                  obj(kw::EntryPoint, {num(kw::Id, 1)}), num(kw::ReadOnly, 0),
                                                  num(kw::TransactionKind, kind), num(kw::InvocationCount, 4)})});
      s.process(top, kw::get(kw::Top), false);
    });
  };
  tarvo::Handle<Transaction> back;
  readTop<DataReader>(record(1), back);  // a varnum kind, any PtrType
  ASSERT_TRUE(back) << logText();
  EXPECT_EQ(back->Kind, Transaction::Initialization);
  EXPECT_EQ(back->InvocationCount, 4u);
  tarvo::Handle<Transaction> refused;
  readTop<DataReader>(record(2), refused);
  EXPECT_NE(logText().find("value 2 of field TransactionKind in stream falls outside of enum's limits [0,1)"),
            std::string::npos)
      << logText();
}

TEST_F(PacketStreamTest, RedefiningATransactionIsRefused) {
  tarvo::Handle<Packet> p = fresh(0x51);
  p->defineTransaction(text("t"), transaction("t"));
  // The count of 9 marks the second definition. Finding 0 afterwards shows that the refusal left
  // the first one in place.
  p->defineTransaction(text("t"), transaction("t", 9));
  EXPECT_NE(logText().find("Redefinition of transaction \"t\""), std::string::npos);
  clearErrorState();
  EXPECT_EQ(p->findTransaction(text("t"))->InvocationCount, 0u);
  EXPECT_FALSE(p->findTransaction(text("u")));
}

TEST_F(PacketStreamTest, SetsWriteByNameAndShareElementsAndRoots) {
  tarvo::Handle<Packet> p = fresh(0x52);
  // Defined in an order other than byte order, so the sorted names checked at the end cannot be an
  // echo of the insertion order.
  for (const char* name : {"b", "ab", "a"}) p->defineTransaction(text(name), transaction(name));
  p->seal();
  tarvo::Handle<Packet> q(tarvo::allocator()->allocate_and_construct<Packet>(1, *p));  // the same set root
  tarvo::Handle<Packet> r(tarvo::allocator()->allocate_and_construct<Packet>(1, *p));
  r->unSeal();
  r->updateGlobal(text("x"), Create::NewInteger(1LL));
  // Insert returns a new set and leaves the old one as it was, so the result has to be assigned,
  // and p and q keep their three transactions.
  r->Transactions = r->Transactions.Insert(text("c"), transaction("c"));  // shares elements, not the root
  r->seal();
  RTElementVector values(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  for (Packet* each : {p.get(), q.get(), r.get()}) values.push_back(Create::NewPacket(each));
  const Bytes bytes = writeTop<DataWriter>(values);
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  const std::string shape = topTrace(bytes);
  const size_t a = shape.find("Name{"), ab = shape.find("Name{", a + 1), b = shape.find("Name{", ab + 1);
  ASSERT_NE(b, std::string::npos) << shape;
  RTElementVector back(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  readTop<DataReader>(bytes, back);
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  const Packet& p2 = *D_Packets::getPacket(back.at(tarvo::int_e<unsigned int>(0u)));
  const Packet& q2 = *D_Packets::getPacket(back.at(tarvo::int_e<unsigned int>(1u)));
  const Packet& r2 = *D_Packets::getPacket(back.at(tarvo::int_e<unsigned int>(2u)));
  // The first two packets had one root between them and get one back. The third has a root of its
  // own, yet its "ab" is the same object as theirs, so sharing also holds below the root.
  EXPECT_EQ(p2.Transactions.set().ptr(), q2.Transactions.set().ptr());
  EXPECT_EQ(p2.findTransaction(text("ab")).get(), r2.findTransaction(text("ab")).get());
  EXPECT_TRUE(r2.findTransaction(text("c")));
  // Iteration order is byte order: "a", "ab", "b".
  std::vector<std::string> names;
  using Set = StringMerkleSet<tarvo::Handle<Transaction>>;
  for (auto it = p2.Transactions.begin(); it.more(); it.next())
    names.emplace_back(Set::key(it).raw_data(), Set::key(it).length().v());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "b"}));
}

// A packet's fields around a hand-made Transactions set.
Bytes packetWithSet(const Packet& model, RawItem set) {
  return write<DataWriter>([&](DataWriter& s) {
    Bytes generator = bytesOf(model.RandGenerator.seed, 32);
    generator.insert(generator.end(), model.RandGenerator.block, model.RandGenerator.block + 32);
    const RawItem empty = obj(kw::Root, {num(kw::PtrState, 0)});
    // The digest is the model's, which was sealed with an empty Transactions set. A test using
    // this helper should expect its refusal from the reading of the set, as the hash would not fit
    // another set anyway.
    const RawItem hash = obj(kw::Hash, {obj(kw::Metadata, {num(kw::HashShapeVmin, 0), num(kw::HashShapeVmaj, 1),
                                                           num(kw::HashType, 0)}),
                                        blk(kw::Hash, digestOf(model.Hash))});
    // Any well-formed hash will do for CodeID here, so the item is reused under the other keyword.
    RawItem code = hash;
    code.m_keyword = kw::get(kw::CodeID);
    const RawItem top =
        obj(kw::Top, {num(kw::PtrState, 1), num(kw::PtrID, 1), num(kw::PtrType, 0),
                      obj(kw::PtrObject, {blk(kw::Id, bytesOf(model.SeriesID.data(), 32)), code,
                                          obj(kw::Globals, {empty}), obj(kw::GrabbedPrimitives, {empty}),
                                          std::move(set), obj(kw::RandGenerator, {blk(kw::Data, generator)}), hash,
                                          num(kw::TestMode, 0), num(kw::Secure, 1)})});
    s.process(top, kw::get(kw::Top), false);
  });
}

RawItem textItem(kw::Entry entry, const char* name) {
  return obj(entry, {num(kw::IsLocal, 1), num(kw::Length, std::strlen(name)),
                     blk(kw::Data, Bytes(name, name + std::strlen(name)))});
}

// A set member named name holding a new transaction of that name run count times.
RawItem element(uint64_t member, uint64_t id, const char* name, uint64_t count) {
  // A member takes two pointer ids, id for itself and id + 1 for its transaction, so callers must
  // step by two: with the root at 1, members at 2 and 4 use up ids 2 to 5.
  const RawItem record =
      obj(kw::Value, {num(kw::PtrState, 1), num(kw::PtrID, id + 1), num(kw::PtrType, 0),
                      obj(kw::PtrObject, {textItem(kw::Name, name), obj(kw::EntryPoint, {num(kw::Id, 1)}),
                                          num(kw::ReadOnly, 0), num(kw::TransactionKind, 0),
                                          num(kw::InvocationCount, count)})});
  return obj(key(kw::Member, member), {num(kw::PtrState, 1), num(kw::PtrID, id), num(kw::PtrType, 0),
                                       obj(kw::PtrObject, {textItem(kw::Key, name), record})});
}

TEST_F(PacketStreamTest, HandMadeSetsAreCheckedAsTheyAreRead) {
  tarvo::Handle<Packet> model = fresh(0x53);
  model->seal();
  // The packet has id 1, so the root is next with 2: the first case refers to an id whose object
  // is not there yet. The trailing space in its message keeps a longer number such as 20 from
  // matching.
  const struct {
    const char* what;
    RawItem set;
    const char* message;
  } cases[] = {
      {"root naming itself",
       obj(kw::Transactions, {obj(kw::Root, {num(kw::PtrState, 2), num(kw::PtrID, 2)})}),
       "REPEAT pointer 2 "},
      {"null member",
       obj(kw::Transactions, {obj(kw::Root, {num(kw::PtrState, 1), num(kw::PtrID, 2), num(kw::Size, 1),
                                              obj(key(kw::Member, 0), {num(kw::PtrState, 0)})})}),
       "Null entry in a Merkle set stream"},
      {"root state 3", obj(kw::Transactions, {obj(kw::Root, {num(kw::PtrState, 3)})}),
       "value 3 of field PtrState in stream falls outside of enum's limits [0,2)"},
  };
  for (const auto& c : cases) {
    // Without this a message left in the log by an earlier case could satisfy the search below.
    clearErrorState();
    EXPECT_FALSE(readBack(packetWithSet(*model, c.set))) << c.what;
    EXPECT_NE(logText().find(c.message), std::string::npos) << c.what << "\n" << logText();
  }
}

TEST_F(PacketStreamTest, ARepeatedNameKeepsTheLaterElement) {
  // Both members have the key "t" and differ in the invocation count, 5 and then 6, which tells
  // which one is kept.
  const RawItem top = obj(kw::Top, {obj(kw::Root, {num(kw::PtrState, 1), num(kw::PtrID, 1), num(kw::Size, 2),
                                                   element(0, 2, "t", 5), element(1, 4, "t", 6)})});
  const Bytes bytes = write<DataWriter>([&](DataWriter& s) { s.process(top, kw::get(kw::Top), false); });
  StringMerkleSet<tarvo::Handle<Transaction>> set;
  readTop<DataReader>(bytes, set);
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  // The stream declares two members, but the set counts distinct names, and the repetition raises
  // no error. Code that reads a set cannot take the declared size for the final one.
  EXPECT_EQ(set.Size(), 1u);
  const tarvo::Handle<Transaction>* t = set.Find(text("t"));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ((*t)->InvocationCount, 6u);
}

}  // namespace
