#pragma once
// PACKET (9): a value holding a shared handle to a packet; copies share the packet, which
// lives as long as its last holder. Values compare and order by their packets' digests
// (unsigned bytes, metadata ignored), so both packets must be sealed: an open one leaves
// "Internal error: Invalid request for packet hash, the packet was not sealed" pending and
// counts as MissingHash0. Every value renders as "#PACKET#".
//
// Stream form, every configuration: the value's Id, then Contents, the packet's pointer
// record (eval/packet_stream.h). Readers refuse a record without a packet ("A PACKET value
// must hold a packet"), so no value lacks one; writers never make such a record. The
// external filter refuses the domain before its record.

#include <cstdint>

#include "domains/domain.h"
#include "eval/data_element.h"
#include "eval/packet.h"
#include "general/containers/refcounted.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

namespace packets_detail {
[[gnu::cold, gnu::noinline]] void serializeBarrier();
[[gnu::cold, gnu::noinline]] void refuseNullRecord();
}  // namespace packets_detail

// The record: the packet's handle.
struct PK_Data {
  tarvo::Handle<Packet> packet;

  // Digests equal; other's hash is asked for first.
  bool operator==(const PK_Data& other) const;
  // This digest below other's, unsigned bytewise.
  bool operator<(const PK_Data& other) const;

  template <typename S>
  void doStream(S& streamer) const {
    static_assert(!S::kReading);
    streamer.template process<tarvo::Handle<Packet>>(packet, kw::get(kw::Contents), false);
  }
  template <typename S>
  void doStream(S& streamer) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(44);
    streamer.template process<tarvo::Handle<Packet>>(packet, kw::get(kw::Contents), false);
    TARVO_BARRIER(46);
    if (!packet) [[unlikely]]
      packets_detail::refuseNullRecord();
  }
};

class D_Packets final : public DomainTrivial, public DomainDecl<D_Packets> {
 public:
  const char* Name() const override { return "PACKET"; }
  bool supportsOrdering() const override { return true; }
  size_t actualDataSize() const override { return sizeof(PK_Data); }
  tarvo::basic_string<char> Visualize(const RTElement& value, bool asCode) override;
  void initData(RTElement& value) override;
  void emplaceData(const RTElement& source, RTElement& target) override;
  void destroyData(RTElement& value) override;
  bool Equals(const RTElement& a, const RTElement& b) override;
  bool Less(const RTElement& a, const RTElement& b) override;

  // A PACKET value sharing packet (one more reference); NIL when entered with an error
  // pending. REQUIRES: packet is not null.
  static RTElement create(Packet* packet);
  // The packet of value, which must be a PACKET value (not checked).
  static const tarvo::Handle<Packet>& getPacket(const RTElement& value) { return value.record<PK_Data>().packet; }

  // The record under Data, flat.
  template <typename S, typename V>
  static void serialize(S& streamer, V& value) {
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return packets_detail::serializeBarrier();
    streamer.template process<PK_Data>(value.template record<PK_Data>(), kw::get(kw::Data), true);
  }
};
