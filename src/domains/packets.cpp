/*
 * Keeps packet handles as values: creation puts a handle into a new record, copying makes a second
 * handle to the same packet, and destruction drops one. Equality and order go through the record's
 * operators, which compare the packets' digests and not their addresses, so two separate packets
 * with the same digest are equal.
 */
#include "domains/packets.h"

#include <cstring>

#include "domains/creators.h"
#include "domains/creators_impl.h"
#include "domains/domain_record.h"

namespace {

constexpr const char* kFile = "packets";

enum Line : int {
  kLineCreate = 40,
  kLineSerialize = 60,
};

}  // namespace

void packets_detail::serializeBarrier() { ErrorStack::barrierHit(kFile, kLineSerialize); }

void packets_detail::refuseNullRecord() {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, "A PACKET value must hold a packet");
}

bool PK_Data::operator==(const PK_Data& other) const {
  // Both digests are fetched before anything is compared. Two packets that are still open both
  // count as MissingHash0, so they compare equal here, with the error pending.
  const HashCode& theirs = other.packet->getHash();
  const HashCode& ours = packet->getHash();
  return std::memcmp(ours.data(), theirs.data(), 32) == 0;
}

bool PK_Data::operator<(const PK_Data& other) const {
  const HashCode& theirs = other.packet->getHash();
  const HashCode& ours = packet->getHash();
  return std::memcmp(ours.data(), theirs.data(), 32) < 0;
}

tarvo::basic_string<char> D_Packets::Visualize(const RTElement&, bool) {
  static constexpr char kText[] = "#PACKET#";
  return tarvo::basic_string<char>(kText, tarvo::int_e<unsigned int>(unsigned(sizeof kText - 1)), tarvo::allocator());
}

void D_Packets::initData(RTElement& value) { makeRecord<PK_Data>(value); }

void D_Packets::emplaceData(const RTElement& source, RTElement& target) {
  makeRecord<PK_Data>(target, source.record<PK_Data>());
}

void D_Packets::destroyData(RTElement& value) { dropRecord<PK_Data>(value); }

bool D_Packets::Equals(const RTElement& a, const RTElement& b) { return a.record<PK_Data>() == b.record<PK_Data>(); }

bool D_Packets::Less(const RTElement& a, const RTElement& b) { return a.record<PK_Data>() < b.record<PK_Data>(); }

RTElement D_Packets::create(Packet* packet) {
  FlagStack::FlagStackGuard scope;
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    ErrorStack::barrierHit(kFile, kLineCreate);
    return RTElement();
  }
  RTElement value(instance());
  // The comparisons follow this handle without a null test, which is why the caller must pass a
  // packet.
  value.record<PK_Data>().packet = tarvo::Handle<Packet>(packet);
  return value;
}

RTElement Create::NewPacket(Packet* packet) {
  return entry(kLineNewPacket, [&] { return D_Packets::create(packet); });
}
