#pragma once
// The byte and hashing forms of a packet (docs/packet_byte_form.md). A packet travels as a
// pointer record (s_core.h) under its holder's keyword; its PtrObject holds, in order:
//   SeriesID (flat: Id, 32 bytes)  CodeID  Globals  GrabbedPrimitives  Transactions
//   RandGenerator (Data: seed then block, 64 bytes)  Hash  TestMode  Secure
// The hasher feeds a sealed packet's Hash alone (CachedHash); an open packet's fields but
// Hash go into a level CalcedHash whose digest becomes its Hash, so a packet contributes
// the same 32 bytes open or sealed.
//
// The reader believes nothing it reads: after the fields it refuses a packet of the other
// test mode, then seals the packet and compares the digest with the stored one. The check
// detects damage, not forgery: whoever writes the bytes can write a matching hash.

#include "eval/data_element_stream.h"
#include "eval/packet.h"
#include "general/crypto_hash_stream.h"
#include "general/evaluation_regime.h"
#include "general/string_merkle_set_stream.h"

namespace packet_stream_detail {

inline constexpr unsigned long kGeneratorBytes = 64;

[[gnu::cold, gnu::noinline]] void refuseOpenPacket();
[[gnu::cold, gnu::noinline]] void refuseTestMode(bool packetMode, bool processMode);
[[gnu::cold, gnu::noinline]] void refuseHashMismatch();
// Seals a packet just read. Its hash levels live only while it runs, so they come from the
// heap even inside a read's region, where each would take fresh memory held as long as the
// packet.
void sealRead(Packet& packet);

// Globals, GrabbedPrimitives, Transactions: the fields between CodeID and RandGenerator.
template <typename S, typename P>
void streamSets(S& streamer, P& packet) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(36);
  streamer.template process<StringMerkleSet<RTElement>>(packet.Globals, kw::get(kw::Globals), false);
  TARVO_BARRIER(38);
  streamer.template process<StringMerkleSet<bool>>(packet.GrabbedPrimitives, kw::get(kw::GrabbedPrimitives), false);
  TARVO_BARRIER(40);
  streamer.template process<StringMerkleSet<tarvo::Handle<Transaction>>>(packet.Transactions,
                                                                          kw::get(kw::Transactions), false);
}

// The generator's persistent half, seed then block, as one 64-byte Data block.
template <typename S, typename P>
void streamGenerator(S& streamer, P& packet) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(49);
  PushGuard<S> level(streamer, kw::get(kw::RandGenerator), false);
  TARVO_BARRIER(51);
  unsigned char data[kGeneratorBytes];
  std::memcpy(data, packet.RandGenerator.seed, 32);
  std::memcpy(data + 32, packet.RandGenerator.block, 32);
  streamer.processFixedSizeMemory(data, kGeneratorBytes, kw::get(kw::Data));
  TARVO_BARRIER(56);
  if constexpr (S::kReading) {
    std::memcpy(packet.RandGenerator.seed, data, 32);
    std::memcpy(packet.RandGenerator.block, data + 32, 32);
  }
}

template <typename S, typename P>
void streamMarks(S& streamer, P& packet) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(66);
  streamer.template process<bool>(packet.TestMode, kw::get(kw::TestMode), false);
  TARVO_BARRIER(68);
  streamer.template process<bool>(packet.Secure, kw::get(kw::Secure), false);
}

// The byte form's nine fields, in order.
template <typename S, typename P>
void streamFields(S& streamer, P& packet) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(76);
  streamer.template process<GlobalID>(packet.SeriesID, kw::get(kw::SeriesID), true);
  TARVO_BARRIER(78);
  streamer.template process<HashCode>(packet.CodeID, kw::get(kw::CodeID), false);
  TARVO_BARRIER(80);
  streamSets(streamer, packet);
  TARVO_BARRIER(82);
  streamGenerator(streamer, packet);
  TARVO_BARRIER(84);
  streamer.template process<HashCode>(packet.Hash, kw::get(kw::Hash), false);
  TARVO_BARRIER(86);
  streamMarks(streamer, packet);
}

template <typename S>
void hash(S& streamer, const Packet& packet) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(93);
  if (packet.sealed) {
    streamer.template process<HashCode>(packet.Hash, kw::get(kw::CachedHash), true);
    return;
  }
  {
    PushGuard<S> calced(streamer, kw::get(kw::CalcedHash), false);
    TARVO_BARRIER(100);
    streamer.template process<GlobalID>(packet.SeriesID, kw::get(kw::SeriesID), true);
    TARVO_BARRIER(102);
    streamer.template process<HashCode>(packet.CodeID, kw::get(kw::CodeID), true);
    TARVO_BARRIER(104);
    streamSets(streamer, packet);
    TARVO_BARRIER(106);
    streamGenerator(streamer, packet);
    TARVO_BARRIER(108);
    streamMarks(streamer, packet);
    TARVO_BARRIER(110);
  }
  TARVO_BARRIER(112);
  packet.Hash = streamer.core().result();
}

template <typename S>
void write(S& streamer, const Packet& packet) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(119);
  if (!packet.sealed) [[unlikely]]
    return refuseOpenPacket();
  streamFields(streamer, packet);
}

template <typename S>
void read(S& streamer, Packet& packet) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(128);
  streamFields(streamer, packet);
  TARVO_BARRIER(130);
  const bool processMode = EvaluationRegime::TestMode(-1);
  if (packet.TestMode != processMode) [[unlikely]]
    return refuseTestMode(packet.TestMode, processMode);
  const HashCode stored = packet.Hash;
  packet.sealed = false;
  sealRead(packet);
  TARVO_BARRIER(137);
  if (std::memcmp(stored.data(), packet.Hash.data(), 32) != 0) [[unlikely]]
    return refuseHashMismatch();
}

}  // namespace packet_stream_detail

template <typename S>
void Packet::doStream(S& streamer) const {
  static_assert(!S::kReading, "a reader fills the packet");
  if constexpr (S::kHashing)
    packet_stream_detail::hash(streamer, *this);
  else
    packet_stream_detail::write(streamer, *this);
}

template <typename S>
void Packet::doStream(S& streamer) {
  if constexpr (S::kReading)
    packet_stream_detail::read(streamer, *this);
  else
    static_cast<const Packet&>(*this).doStream(streamer);
}
