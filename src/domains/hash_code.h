#pragma once
// HASH_CODE (17): a content hash as a value, its 32 digest bytes with the metadata that says
// how it was computed (hash type, shape version). Values compare, order and key by the
// digest alone, as unsigned bytes from the first: codes with equal digests and different
// metadata are one value and one dictionary key. The metadata travels in the stream form.
//
// Stream form: the hash code under "HashCode" right after the value's "Id", an object of its
// own (metadata, then the digest block); the hasher feeds the 32 digest bytes alone.

#include <cstdint>

#include "domains/domain.h"
#include "eval/data_element.h"
#include "general/crypto_hash.h"
#include "general/crypto_hash_stream.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

// The record: one HashCode.
struct HC_Data {
  HashCode m_hash;

  // "0x" and the 64 upper-case hexadecimal digits of the digest, first byte first; the
  // metadata is not shown and the flag has no effect. The empty string after an allocation
  // failure.
  tarvo::basic_string<char> Visualize(bool) const;

  // In every configuration the hash code under HashCode, as an object of its own; the value
  // layer opens the flat Data level around it.
  template <typename S>
  void doStream(S& streamer) const {
    streamer.template process<HashCode>(m_hash, kw::get(kw::HashCode), false);
  }
  template <typename S>
  void doStream(S& streamer) {
    streamer.template process<HashCode>(m_hash, kw::get(kw::HashCode), false);
  }
};

class D_HashCode final : public DomainTrivial, public DomainDecl<D_HashCode> {
 public:
  static constexpr bool kPlainRecord = true;

  const char* Name() const override { return "HASH_CODE"; }
  bool supportsOrdering() const override { return true; }
  size_t actualDataSize() const override { return sizeof(HC_Data); }
  // HC_Data::Visualize.
  tarvo::basic_string<char> Visualize(const RTElement& value, bool asCode) override;
  // The missing hash (HashCode::MissingHash0).
  void initData(RTElement& value) override;
  // By the digest alone.
  bool Equals(const RTElement& a, const RTElement& b) override;
  bool Less(const RTElement& a, const RTElement& b) override;

  // The domain number (16 bits, little-endian, 11 00) and the 32 digest bytes: 34 bytes.
  TidbitVector getKeyCode(const RTElement& value) override;

  // A HASH_CODE value holding a copy of hash (digest and metadata); NIL when entered with an
  // error pending.
  static RTElement create(const HashCode& hash);

  // The hash code of value. Another domain: "Invalid value domain. Expected HASH_CODE, but
  // observed " + its name, and the missing hash.
  HashCode c_hc(const RTElement& value) const;

  // The metadata of value as a dictionary: {"hash_type": type text, "hash_shape_version":
  // {"maj": major, "min": minor}}, which HashCode::Metadata::constuctFromRTElement reads
  // back. Another domain: the error of c_hc; NIL on failure (domains/hash_metadata.cpp).
  RTElement getMetaData(const RTElement& value) const;

  // The record under "Data", flat: its field follows the value's "Id".
  template <typename S, typename V>
  static void serialize(S& streamer, V& value) {
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return serializeBarrier();
    streamer.template process<HC_Data>(value.template record<HC_Data>(), kw::get(kw::Data), true);
  }

 private:
  [[gnu::cold, gnu::noinline]] static void serializeBarrier();
};
