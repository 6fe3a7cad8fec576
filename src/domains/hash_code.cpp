/*
 * Implements the domain whose values each carry one HashCode in an HC_Data record. Text form,
 * comparison, key code and extraction all read that stored digest directly, without hashing
 * anything again. Creation, key code and extraction pass a barrier first and return a neutral
 * result when it reports true.
 */
#include "domains/hash_code.h"
#include "domains/domain_record.h"

#include <cstring>

namespace {

constexpr const char* kFile = "hash_code";

// The note lines of this domain's barriers.
enum Line : int {
  kLineKeyCode = 48,
  kLineKeyCodeAllocation = 54,
  kLineCreate = 64,
  kLineSerialize = 78,
  kLineGetHashCode = 100,
};

// Reads the record without checking the domain, so callers must already know the value belongs
// here.
const HashCode& hashOf(const RTElement& value) { return value.record<HC_Data>().m_hash; }

}  // namespace

tarvo::basic_string<char> HC_Data::Visualize(bool) const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char text[2 + 2 * HashCode::kDigestSize];
  text[0] = '0';
  text[1] = 'x';
  for (size_t i = 0; i < HashCode::kDigestSize; ++i) {
    // High nibble first: a first byte of 0x3F puts '3' at text[2] and 'F' at text[3]. No
    // terminator is written, so the length is passed explicitly.
    text[2 + 2 * i] = kDigits[m_hash.digest()[i] >> 4];
    text[3 + 2 * i] = kDigits[m_hash.digest()[i] & 15];
  }
  return tarvo::basic_string<char>(text, tarvo::int_e<unsigned int>(unsigned(sizeof text)), tarvo::allocator());
}

// ---- D_HashCode --------------------------------------------------------------------------

tarvo::basic_string<char> D_HashCode::Visualize(const RTElement& value, bool asCode) {
  return value.record<HC_Data>().Visualize(asCode);
}

void D_HashCode::initData(RTElement& value) {
  makeRecord<HC_Data>(value, HC_Data{HashCode::MissingHash0});
}

bool D_HashCode::Equals(const RTElement& a, const RTElement& b) { return hashOf(a) == hashOf(b); }
bool D_HashCode::Less(const RTElement& a, const RTElement& b) { return hashOf(a) < hashOf(b); }

TidbitVector D_HashCode::getKeyCode(const RTElement& value) {
  FlagStack::FlagStackGuard scope;
  if (domainBarrier(kFile, kLineKeyCode)) return TidbitVector();
  uint8_t bytes[2 + HashCode::kDigestSize];
  const uint32_t number = static_cast<uint32_t>(id());
  // The domain number goes low byte first, ahead of the digest: 300 would give 2C 01. Changing
  // this layout changes the keys of stored tries.
  bytes[0] = static_cast<uint8_t>(number);
  bytes[1] = static_cast<uint8_t>(number >> 8);
  std::memcpy(bytes + 2, hashOf(value).data(), HashCode::kDigestSize);
  return ownedKeyCode(bytes, sizeof bytes, kFile, kLineKeyCodeAllocation,
                      "Allocation failed when generating D_HashCode::getKeyCode");
}

RTElement D_HashCode::create(const HashCode& hash) {
  FlagStack::FlagStackGuard scope;
  if (domainBarrier(kFile, kLineCreate)) return RTElement();
  RTElement result(instance());
  result.record<HC_Data>().m_hash = hash;
  return result;
}

HashCode D_HashCode::c_hc(const RTElement& value) const {
  FlagStack::FlagStackGuard scope;
  if (domainBarrier(kFile, kLineGetHashCode)) return HashCode::MissingHash0;
  // Must precede hashOf, which would read another domain's record as HC_Data. The MissingHash0
  // returned here also is what initData stores, so only the signalled error tells failure apart.
  if (!value.matchDomain(*this)) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>(kFile, 0, "Invalid value domain. Expected HASH_CODE, but observed ",
                                                   domainNameOf(value));
    return HashCode::MissingHash0;
  }
  return hashOf(value);
}

void D_HashCode::serializeBarrier() { ErrorStack::barrierHit(kFile, kLineSerialize); }
