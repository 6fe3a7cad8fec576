#pragma once
// CRYPTO_ELEMENT (14): keys, signatures and encrypted data (eval/crypto_element.h) as
// values. The record is one counted handle; copies share the element, whose bytes are
// wiped when the last handle goes. Values compare and order as the elements do (scheme
// id, then kind, then the data bytes, a proper prefix first); the key code is the domain
// number and the element's binary form, so equal elements are one dictionary key. A secret
// key renders as its hidden text; its bytes are in the key code and the stream form only.
//
// A record without an element exists only beside a pending error (a null handle given to
// create, a fresh value before a reader fills it): comparing, ordering, key-coding,
// rendering or writing one is the evaluation error "Internal error: Detected NULL crypto
// element" (nothing more while an error is already pending), and readers refuse a null
// element record.
//
// Stream form: the element's pointer record under "Data" right after the value's "Id"
// (eval/crypto_element_stream.h); the same element is written once per stream.

#include <cstdint>

#include "domains/domain.h"
#include "eval/crypto_element.h"
#include "eval/crypto_element_stream.h"
#include "eval/data_element.h"
#include "general/containers/refcounted.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

namespace domain_crypto_detail {
// The empty-record refusal: signalled unless an error is already pending.
[[gnu::cold, gnu::noinline]] void emptyRecord();
}  // namespace domain_crypto_detail

// The record: the element's handle; empty only beside a pending error.
struct CrData {
  tarvo::Handle<CryptoElement> m_element;

  template <typename S>
  void doStream(S& streamer) const {
    static_assert(!S::kReading);
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(41);
    // A null record would be refused by every reader: it is not written either.
    if (!m_element) [[unlikely]]
      return streamer.core().streamingFailed("Internal error: Detected NULL crypto element");
    streamer.template process<tarvo::Handle<CryptoElement>>(m_element, kw::get(kw::Data), false);
  }
  template <typename S>
  void doStream(S& streamer) {
    streamer.template process<tarvo::Handle<CryptoElement>>(m_element, kw::get(kw::Data), false);
  }
};

class D_Crypto final : public DomainTrivial, public DomainDecl<D_Crypto> {
 public:
  const char* Name() const override { return "CRYPTO_ELEMENT"; }
  bool supportsOrdering() const override { return true; }
  size_t actualDataSize() const override { return sizeof(CrData); }
  // The element's Visualize: the hidden text for secret keys, else the full text form.
  tarvo::basic_string<char> Visualize(const RTElement& value, bool asCode) override;
  // An empty handle.
  void initData(RTElement& value) override;
  // One more reference to the source's element.
  void emplaceData(const RTElement& source, RTElement& target) override;
  // One reference less; the last wipes and frees the element.
  void destroyData(RTElement& value) override;
  // CryptoElement::equals and CryptoElement::less.
  bool Equals(const RTElement& a, const RTElement& b) override;
  bool Less(const RTElement& a, const RTElement& b) override;

  // The domain number (16 bits, little-endian: 0E 00), then the element's binary form (2B,
  // kind, scheme id, data size, data).
  TidbitVector getKeyCode(const RTElement& value) override;

  // A CRYPTO_ELEMENT value holding element (one more reference); NIL when entered with an
  // error pending. An empty handle: the empty-record error, and the value with an empty
  // record.
  static RTElement create(const tarvo::Handle<CryptoElement>& element);

  // The element of value, which must be a CRYPTO_ELEMENT value (not checked); may be empty.
  static const tarvo::Handle<CryptoElement>& element(const RTElement& value) {
    return value.record<CrData>().m_element;
  }

  // The record under "Data", flat: its one field, itself named "Data", follows "Id".
  template <typename S, typename V>
  static void serialize(S& streamer, V& value) {
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return serializeBarrier();
    streamer.template process<CrData>(value.template record<CrData>(), kw::get(kw::Data), true);
  }

 private:
  [[gnu::cold, gnu::noinline]] static void serializeBarrier();
};
