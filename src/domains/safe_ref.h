#pragma once
// SAFEREF (10): an opaque 32-byte identifier, the next 32 bytes of the deterministic
// generator of the packet it was made in. The value keeps no link to that packet.
//
// A safe reference is an identifier, not a capability: a packet's byte form carries its
// generator's seed, so whoever holds the packet can compute every identifier it will hand
// out, and the value reader makes a SAFEREF of any 32 bytes it is given. Nothing may grant
// rights on the strength of holding one.
//
// Order: the 32 bytes compared unsigned, first byte most significant. Rendering: "SR-" and
// 64 upper-case hexadecimal digits, 67 characters. Key code: the default (domain number
// and content hash).
//
// Stream form, every configuration: the record's "Data" and "Value" levels are flat, so the
// value object holds "Id" = 10 and then a second "Id", the 32 bytes as a fixed-size block
// (a reader refuses any other length); the hasher feeds the 32 bytes.

#include <cstdint>

#include "domains/domain.h"
#include "eval/data_element.h"
#include "general/global_id.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

// The record: the identifier and nothing else.
struct SafeRefData {
  GlobalID m_id;

  template <typename S>
  void doStream(S& streamer) const {
    streamer.template process<GlobalID>(m_id, kw::get(kw::Value), true);
  }
  template <typename S>
  void doStream(S& streamer) {
    streamer.template process<GlobalID>(m_id, kw::get(kw::Value), true);
  }
};

class D_SafeRef final : public DomainTrivial, public DomainDecl<D_SafeRef> {
 public:
  static constexpr bool kPlainRecord = true;

  const char* Name() const override { return "SAFEREF"; }
  bool supportsOrdering() const override { return true; }
  size_t actualDataSize() const override { return sizeof(SafeRefData); }
  // "SR-" and the 64 digits; the flag changes nothing.
  tarvo::basic_string<char> Visualize(const RTElement& value, bool asCode) override;
  bool Equals(const RTElement& a, const RTElement& b) override;
  bool Less(const RTElement& a, const RTElement& b) override;

  // A SAFEREF holding packet.generateNewUniqueID(), which advances the packet's generator
  // by 32 bytes. Entered with an error pending: NIL, the generator untouched.
  static RTElement create(Packet& packet);

  // The identifier of a SAFEREF value; the domain is not checked.
  static const GlobalID& getID(const RTElement& value) { return value.record<SafeRefData>().m_id; }

  // The record under "Data", flat.
  template <typename S, typename V>
  static void serialize(S& streamer, V& value) {
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return serializeBarrier();
    streamer.template process<SafeRefData>(value.template record<SafeRefData>(), kw::get(kw::Data), true);
  }

 private:
  [[gnu::cold, gnu::noinline]] static void serializeBarrier();
};
