/*
 * Draws identifiers from a packet's generator and renders and compares them by their bytes alone,
 * so values made in different packets are equal whenever those bytes match.
 */
#include "domains/safe_ref.h"

#include <cstring>

#include "domains/creators.h"
#include "domains/creators_impl.h"
#include "eval/packet.h"
#include "general/hex.h"

namespace {

constexpr const char* kFile = "safe_ref";

enum Line : int {
  kLineCreate = 30,
  kLineSerialize = 60,
};

}  // namespace

tarvo::basic_string<char> D_SafeRef::Visualize(const RTElement& value, bool) {
  const GlobalID& id = getID(value);
  // Exactly 67 characters with no terminating zero, which is why the string is built from an
  // explicit length.
  char text[3 + 2 * GlobalID::kSize];
  text[0] = 'S';
  text[1] = 'R';
  text[2] = '-';
  for (size_t i = 0; i < GlobalID::kSize; ++i) {
    // High nibble first: a first byte of 0xA7 puts 'A' in text[3] and '7' in text[4].
    text[3 + 2 * i] = HexCharacters[id.data()[i] >> 4];
    text[4 + 2 * i] = HexCharacters[id.data()[i] & 15];
  }
  return tarvo::basic_string<char>(text, tarvo::int_e<unsigned int>(unsigned(sizeof text)), tarvo::allocator());
}

bool D_SafeRef::Equals(const RTElement& a, const RTElement& b) { return getID(a) == getID(b); }
bool D_SafeRef::Less(const RTElement& a, const RTElement& b) { return getID(a) < getID(b); }

RTElement D_SafeRef::create(Packet& packet) {
  FlagStack::FlagStackGuard scope;
  // Must precede the draw below, which advances the generator and would shift every later
  // identifier.
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    ErrorStack::barrierHit(kFile, kLineCreate);
    return RTElement();
  }
  RTElement value(instance());
  value.record<SafeRefData>().m_id = packet.generateNewUniqueID();
  return value;
}

void D_SafeRef::serializeBarrier() { ErrorStack::barrierHit(kFile, kLineSerialize); }

RTElement Create::NewSR(Packet& packet) {
  return entry(kLineNewSR, [&] { return D_SafeRef::create(packet); });
}
