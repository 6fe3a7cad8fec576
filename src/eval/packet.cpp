/*
 * Implements a packet's life: construction and copying, changes to its sets, loading and drawing
 * entropy, and sealing. Entropy loaded by initEntropyBuffer feeds both the generator, which
 * nextBytes and useEntropy draw from, and a buffer that consumeEntropy hands out in order. Setters
 * build a new set and assign it after the last error check, so a failed change leaves the old one.
 * They leave the seal alone, so a sealed packet needs unSeal before a change and seal after it.
 * Failures are left pending on the error stack rather than thrown.
 */
#include "eval/packet.h"

#include <sodium/utils.h>

#include <cstring>

#include "general/error_stack.h"
#include "general/evaluation_regime.h"
#include "general/hash_calculator.h"
#include "general/shown_value.h"
#include "eval/packet_stream.h"
#include "eval/stream_configurations.h"

namespace {

enum Line : int {
  kLineSealNote = 214,
};

[[gnu::cold, gnu::noinline]] void refuse(const char* message) {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 20, message);
}

// Takes the leading GlobalID::kSize bytes of the digest, which must hold at least that many.
GlobalID idOf(const HashDigest& digest) {
  GlobalID id;
  std::memcpy(id.data(), digest.data(), GlobalID::kSize);
  return id;
}

}  // namespace

Packet::Packet()
    : SeriesID(idOf(HashCode::MissingHash0.digest())), CodeID(HashCode::MissingHash0), Hash(HashCode::MissingHash0) {
  std::memcpy(RandGenerator.seed, HashCode::NullIndicator0.data(), 32);
}

// The order matters: the seed needs the finished SeriesID, and initEntropyBuffer reads TestMode
// and may fill its buffer from the generator, so both must be set before it runs.
Packet::Packet(const GlobalID& series, const HashCode& code, CarryEntropy& entropy, bool secure)
    : CodeID(code), Secure(secure), Hash(HashCode::MissingHash0) {
  BlakeHashCalculator blake;
  blake.update(series.data(), GlobalID::kSize);
  blake.digest(SeriesID.data());
  std::memcpy(RandGenerator.seed, SeriesID.data(), GlobalID::kSize);
  TestMode = EvaluationRegime::TestMode(-1);
  initEntropyBuffer(entropy);
}

// Fields missing from the list (grabbed built-ins, entropy, transaction time, written weight)
// start from their in-class defaults, so a new field must be added here or copies lose it.
Packet::Packet(const Packet& other)
    : tarvo::RefCountableDecorator<Packet>(other),
      PacketRandomness(),
      SeriesID(other.SeriesID),
      CodeID(other.CodeID),
      Globals(other.Globals),
      Transactions(other.Transactions),
      RandGenerator(other.RandGenerator),
      TestMode(other.TestMode),
      Secure(other.Secure),
      Hash(other.Hash),
      sealed(other.sealed) {
  // What is left of the original's block is not handed out again by the copy.
  RandGenerator.startFreshBlock();
}

Packet::~Packet() {
  // sodium_memzero, because a compiler may drop a plain memset on an object about to end.
  sodium_memzero(entropyBuffer, sizeof entropyBuffer);
  sodium_memzero(&entropySupplied, sizeof entropySupplied);
  sodium_memzero(&entropyReady, sizeof entropyReady);
  releaseTransactionTime();
}

// The destructor is called by hand because the memory goes back separately, to the allocator it
// came from. Clearing the pointer makes a second call harmless.
void Packet::releaseTransactionTime() {
  if (m_transactionTime == nullptr) return;
  m_transactionTime->~VornTime();
  m_timeAllocator->deallocate_super(m_transactionTime);
  m_transactionTime = nullptr;
  m_timeAllocator = tarvo::allocator(nullptr);
}

void Packet::grabPrimitive(const tarvo::basic_string<char>& name) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(79);
  const bool* found = GrabbedPrimitives.Find(name);
  TARVO_BARRIER(81);
  if (found != nullptr) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 83, "Primitive: ", name,
                                                   " has already been grabbed in this packet.");
    return;
  }
  StringMerkleSet<bool> next = GrabbedPrimitives.Insert(name, true);
  TARVO_BARRIER(88);
  GrabbedPrimitives = next;
}

void Packet::initTransactionTime(const CarryTime& time) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(94);
  VornTime value;
  if (time.time != nullptr) {
    value = *time.time;
  } else if (TestMode || time.systemTimeAllowed) {
    value = VornTime::SystemTime();
  } else {
    return refuse("initTransactionTime in nontest mode, but no time provided.");
  }
  // The allocator is remembered with the time, since another may be current when the time is
  // released.
  tarvo::allocator current;
  VornTime* made = current->allocate_and_construct<VornTime>(1, value);
  TARVO_BARRIER(105);
  // The old time goes only after the new one is made, so a failed allocation leaves it in place.
  releaseTransactionTime();
  m_transactionTime = made;
  m_timeAllocator = current;
}

bool Packet::lookupGlobal(const tarvo::basic_string<char>& name, RTElement& out) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(113, false);
  const RTElement* found = Globals.Find(name);
  TARVO_BARRIER(115, false);
  if (found == nullptr) return false;
  out = *found;
  return true;
}

RTElement Packet::lookupGlobal(const tarvo::basic_string<char>& name) const {
  RTElement value;
  lookupGlobal(name, value);
  return value;
}

void Packet::updateGlobal(const tarvo::basic_string<char>& name, const RTElement& value) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(129);
  StringMerkleSet<RTElement> next = Globals.Insert(name, value);
  TARVO_BARRIER(131);
  Globals = next;
}

void Packet::useEntropy(unsigned char* out, unsigned long n) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(137);
  // Generated entropy comes from a stream seeded by public values: key material only in
  // test mode.
  if (!entropyReady || !(entropySupplied || TestMode)) [[unlikely]]
    return refuse("Requesting secure entropy when none was supplied in this transaction");
  RandGenerator.nextBytes(out, n);
}

GlobalID Packet::generateNewUniqueID() {
  GlobalID id;
  RandGenerator.nextBytes(id.data(), GlobalID::kSize);
  return id;
}

const unsigned char* Packet::consumeEntropy(uint64_t n) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(153, nullptr);
  // Comparing with what is left, rather than adding n to the position, cannot overflow for a huge
  // n. After loading, the position is 32: a request for 224 bytes succeeds, and one more byte is
  // then refused. The pointer returned is into the packet's own buffer, which the next load
  // overwrites.
  if (!entropySupplied || n > kEntropySize - entropyReadPosition) [[unlikely]] {
    refuse("Not enough entropy in buffer");
    return nullptr;
  }
  const unsigned char* bytes = entropyBuffer + entropyReadPosition;
  entropyReadPosition += n;
  return bytes;
}

void Packet::initEntropyBuffer(CarryEntropy& entropy) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(165);
  if (entropy.data != nullptr) {
    if (entropy.length != kEntropySize) [[unlikely]]
      return refuse("initEntropyBuffer: entropy must be 256 bytes");
    std::memcpy(entropyBuffer, entropy.data, kEntropySize);
    entropySupplied = true;
    entropyReady = true;
    entropyReadPosition = 0;
    // entropySupplied must already be set, or consumeEntropy would refuse. Going through it moves
    // the position past the seed bytes, so they are not handed out again as entropy.
    const unsigned char* first = consumeEntropy(32);
    TARVO_BARRIER(174);
    RandGenerator.reseed(first);
    return;
  }
  if (TestMode || entropy.allowGenerated) {
    // Drawing the buffer advances the generator, so later draws depend on this step.
    // entropySupplied is not set here: generated bytes do not by themselves open consumeEntropy.
    RandGenerator.nextBytes(entropyBuffer, kEntropySize);
    entropyReady = true;
    return;
  }
  refuse("initEntropyBuffer in nontest mode, but no entropy supplied");
}

tarvo::Handle<Transaction> Packet::findTransaction(const tarvo::basic_string<char>& name) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(188, tarvo::Handle<Transaction>());
  const tarvo::Handle<Transaction>* found = Transactions.Find(name);
  TARVO_BARRIER(190, tarvo::Handle<Transaction>());
  // Null also stands for a failed lookup; only the pending error tells the two apart.
  return found == nullptr ? tarvo::Handle<Transaction>() : *found;
}

void Packet::defineTransaction(const tarvo::basic_string<char>& name, const tarvo::Handle<Transaction>& transaction) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(196);
  const tarvo::Handle<Transaction>* found = Transactions.Find(name);
  TARVO_BARRIER(198);
  if (found != nullptr) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 200, "Redefinition of transaction ",
                                                   ShownValue::identifier(name.raw_data(), name.length().v()));
    return;
  }
  StringMerkleSet<tarvo::Handle<Transaction>> next = Transactions.Insert(name, transaction);
  TARVO_BARRIER(204);
  Transactions = next;
}

void Packet::seal() {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(210);
  {
    HasherCore core(Version1::V, DefaultHashType::instance(), HashGeneratorType::Normal);
    stream_configurations::Hasher streamer(core);
    // Streaming the open packet is what fills Hash. Setting sealed any earlier would make the
    // hasher take the stored hash instead of computing it.
    streamer.process<Packet>(*this, kw::get(kw::Top), false);
  }
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    ErrorStack::instance().addNote("general/helpers", kLineSealNote, "While calculating HASH value");
    return;
  }
  sealed = true;
}

// Hash and weight describe the sealed contents, so both are dropped with the seal.
void Packet::unSeal() {
  sealed = false;
  Hash = HashCode::MissingHash0;
  writtenWeight = 0;
}

const HashCode& Packet::getHash() const {
  if (!sealed) [[unlikely]] {
    refuse("Internal error: Invalid request for packet hash, the packet was not sealed");
    return HashCode::MissingHash0;
  }
  return Hash;
}

void packet_stream_detail::refuseOpenPacket() {
  ErrorStack::instance().signalError<CEvalError>("", 0, "Internal error: writing packet that has not been sealed");
}

void packet_stream_detail::sealRead(Packet& packet) {
  tarvo::AllocatorStack& stack = tarvo::AllocatorStack::instance();
  if (!stack.current()->laysOutInOrder()) return packet.seal();
  // Hashing runs on the process-wide allocator, so its allocations stay out of one that lays out
  // in order. seal reports failure as a pending error and returns, so the pop still matches the
  // push.
  stack.push(tarvo::allocator(tarvo::AllocatorStack::processWide()));
  packet.seal();
  stack.pop();
}

// For packetMode true and processMode false the message names TEST for the packet and NONTEST for
// the regime.
void packet_stream_detail::refuseTestMode(bool packetMode, bool processMode) {
  ErrorStack::instance().signalError<CEvalError>("eval/packet", 0, "Test mode mismatch, packet has test mode marked ",
                                                 packetMode ? "TEST" : "NONTEST", " but the wrapper is in the regime ",
                                                 processMode ? "TEST" : "NONTEST");
}

void packet_stream_detail::refuseHashMismatch() {
  ErrorStack::instance().signalError<CEvalError>("eval/packet", 0, "Packet loading error: hash mismatch!");
}
