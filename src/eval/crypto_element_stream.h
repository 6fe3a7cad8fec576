#pragma once
// The stream and hashing forms of crypto elements. An element is a tracked pointer: its
// handle is one pointer record (s_core.h), and its first record in a stream carries
//   PtrType   the type key ((kind, scheme id), data size) as a pair
//   PtrObject Kind (FIXED4), Schema (varnum), [DerivedSize (varnum), encrypted data only],
//             Data (the data bytes as a block)
// Kind and Schema sit in the flat group Root, the class's fields in the flat group Sub. The
// hasher feeds kind (4 bytes LE), scheme id (2), [size (4)], data, in the element's own
// level. Every configuration writes the same bytes; secret keys are written whole, but
// their annotations show the hidden text instead of the key. docs/crypto_element.md.
//
// The reader builds the element from the key through the scheme (ProxyFactory) and refuses
// a body that disagrees with its key, a key size other than a fixed class's size, a size
// beyond the declared binary limit or the input left, and a null record:
//   "Crypto element body does not match its type key ((k,s),n)"
//   "Internal error: Detected NULL crypto element"

#include <type_traits>

#include "eval/crypto_element.h"
#include "general/serialization/s_container_stream.h"
#include "general/serialization/s_core.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_selector.h"
#include "general/serialization/s_streamer.h"
#include "general/serialization/s_string_stream.h"

template <>
struct StreamEnumLimits<CE_Kind> {
  static constexpr uint64_t kMin = 0;
  static constexpr uint64_t kMax = 6;
};

// The crypto-element family of the proxy tables: searched by (kind, scheme id); the size
// travels with the key into the factory.
struct CryptoElementFamily {
  using Base = CryptoElement;
  using Arg = CE_TypeKey;
  using Key = tarvo::pair<CE_Kind, unsigned short>;
  static Key keyOf(const Arg& key) { return key.first; }
  static Arg argOf(const Base& element) { return element.typeKey(); }
  template <typename X>
  static Key classKey() {
    return Key(X::kKind, X::kSchemeId);
  }
};

template <typename S>
using CryptoElementSelector =
    SerializationProxySelector<S, CryptoElementFamily, Sign_PubKey_Sodium_X1, Sign_SecKey_Sodium_X1,
                               Signature_Sodium_X1, Encrypt_PubKey_Sodium_X1, Encrypt_SecKey_Sodium_X1,
                               EncryptedData_Sodium_X1>;

template <>
struct PtrTypeTraits<CryptoElement> : PtrTypeThroughSelector<CryptoElementFamily, CryptoElementSelector> {};

namespace crypto_element_stream_detail {

template <typename S>
[[gnu::cold, gnu::noinline]] void refuseBody(S& streamer, const CE_TypeKey& key) {
  streamer.core().streamingFailed("Crypto element body does not match its type key ", key);
}

inline const Keyword& K(kw::Entry entry) { return kw::get(entry); }

// The element's root notes name the element's own source: entry, then after Kind.
inline constexpr const char* kFile = "eval/crypto_element";
inline constexpr int kLineRootEntry = 228;
inline constexpr int kLineRootKind = 230;

// Whether an error is pending. The writer's steps between the root and the class part add
// no note of their own: the root, the selector and the front-end around them already do.
inline bool pending() { return FlagStack::instance().m_errorPending; }

// True, with the note "Error barrier was hit" at line, when an error is pending.
inline bool barrier(int line) {
  if (!FlagStack::instance().m_errorPending) [[likely]]
    return false;
  ErrorStack::barrierHit(kFile, line);
  return true;
}

}  // namespace crypto_element_stream_detail

// The reader's factory: the element the key names, made by its scheme, before any of its
// body is read. A fixed class's key must carry its size; encrypted data's size must pass
// the declared binary limit and the input left before its block is taken.
template <typename X>
  requires std::is_base_of_v<CryptoElement, X>
struct ProxyFactory<X> {
  template <typename S>
  static X* create(const CE_TypeKey& key, S& streamer) {
    namespace d = crypto_element_stream_detail;
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(95, nullptr);
    constexpr bool kVariable = std::is_same_v<X, EncryptedData_Sodium_X1>;
    const uint32_t size = key.second;
    if constexpr (!kVariable) {
      if (size != X::kDataSize) [[unlikely]] {
        d::refuseBody(streamer, key);
        return nullptr;
      }
    } else if constexpr (S::kReading) {
      if (!s_string_stream_detail::blockLengthAllowed(streamer.core(), d::K(kw::Data), size)) return nullptr;
    }
    tarvo::Handle<CryptoSchemeBase> scheme = CryptoSchemeBase::getSchemeByID(X::kSchemeId);
    TARVO_BARRIER(107, nullptr);
    CryptoElement* element = kVariable ? scheme->ConstructVariable(X::kKind, size) : scheme->Construct(X::kKind, 0);
    TARVO_BARRIER(109, nullptr);
    return static_cast<X*>(element);
  }
};

// A crypto element's handle: the pointer record; the reader refuses a null record, since a
// crypto value always holds an element.
template <typename S>
struct StreamerTraits<tarvo::Handle<CryptoElement>, S, void> {
  template <typename V>
  static void ProcessStream(S& streamer, V& handle, const Keyword& keyword, bool flat) {
    if constexpr (S::kReading) {
      FlagStack::FlagStackGuard scope;
      TARVO_BARRIER(122);
      CryptoElement* element = nullptr;
      streamer.core().m_ptrs.processPtr(element, keyword, streamer);
      TARVO_BARRIER(125);
      if (element == nullptr) [[unlikely]]
        return streamer.core().streamingFailed("Internal error: Detected NULL crypto element");
      handle = element;
    } else {
      HandleStreamerTraits<tarvo::Handle<CryptoElement>, CryptoElement, S>::ProcessStream(streamer, handle, keyword,
                                                                                        flat);
    }
  }
};

// ---- the element's description --------------------------------------------------------

template <typename S>
void CryptoElement::doStreamRoot(S& streamer) const {
  namespace d = crypto_element_stream_detail;
  FlagStack::FlagStackGuard scope;
  if (d::barrier(d::kLineRootEntry)) return;
  PushGuard<S> root(streamer, d::K(kw::Root), true);
  if (d::barrier(d::kLineRootEntry)) return;
  streamer.template process<CE_Kind>(m_kind, d::K(kw::Kind), false);
  if (d::barrier(d::kLineRootKind)) return;
  const unsigned short id = schemeId();
  streamer.template process<unsigned short>(id, d::K(kw::Schema), false);
  if (d::barrier(d::kLineRootKind)) return;
}

// Reading: the body must name the kind and scheme the element was made for.
template <typename S>
void CryptoElement::doStreamRoot(S& streamer) {
  namespace d = crypto_element_stream_detail;
  FlagStack::FlagStackGuard scope;
  if (d::barrier(d::kLineRootEntry)) return;
  PushGuard<S> root(streamer, d::K(kw::Root), true);
  if (d::barrier(d::kLineRootEntry)) return;
  CE_Kind kind = CE_Kind::INVALID;
  streamer.template process<CE_Kind>(kind, d::K(kw::Kind), false);
  if (d::barrier(d::kLineRootKind)) return;
  unsigned short id = 0;
  streamer.template process<unsigned short>(id, d::K(kw::Schema), false);
  if (d::barrier(d::kLineRootKind)) return;
  tarvo::Handle<CryptoSchemeBase> scheme = CryptoSchemeBase::getSchemeByID(id);
  if (d::barrier(d::kLineRootKind)) return;
  if (kind != m_kind || scheme.get() != m_scheme) [[unlikely]]
    return d::refuseBody(streamer, typeKey());
}

template <typename S>
void CryptoElement::doStream(S& streamer) const {
  namespace d = crypto_element_stream_detail;
  FlagStack::FlagStackGuard scope;
  if (d::pending()) return;
  doStreamRoot(streamer);
  if (d::pending()) return;
  CryptoElementSelector<S>::process(typeKey(), streamer, *this, kw::get(kw::Sub), true);
}

template <typename S>
void CryptoElement::doStream(S& streamer) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(185);
  doStreamRoot(streamer);
  TARVO_BARRIER(187);
  CryptoElementSelector<S>::process(typeKey(), streamer, *this, kw::get(kw::Sub), true);
  TARVO_BARRIER(189);
}

template <typename Derived, unsigned short SchemeId, CE_Kind Kind>
template <typename S>
void CryptoElementDerivedFixed<Derived, SchemeId, Kind>::doStream(S& streamer) const {
  streamer.processFixedSizeMemory(this->data(), kDataSize, kw::get(kw::Data), hiddenText(Kind));
}

template <typename Derived, unsigned short SchemeId, CE_Kind Kind>
template <typename S>
void CryptoElementDerivedFixed<Derived, SchemeId, Kind>::doStream(S& streamer) {
  streamer.processFixedSizeMemory(this->data(), kDataSize, kw::get(kw::Data), hiddenText(Kind));
}

template <typename Derived, unsigned short SchemeId, CE_Kind Kind>
template <typename S>
void CryptoElementDerivedVariable<Derived, SchemeId, Kind>::doStream(S& streamer) const {
  namespace d = crypto_element_stream_detail;
  FlagStack::FlagStackGuard scope;
  if (d::pending()) return;
  const unsigned int size = m_dataSize;
  streamer.template process<unsigned int>(size, kw::get(kw::DerivedSize), false);
  if (d::pending()) return;
  streamer.processFixedSizeMemory(this->data(), size, kw::get(kw::Data));
}

template <typename Derived, unsigned short SchemeId, CE_Kind Kind>
template <typename S>
void CryptoElementDerivedVariable<Derived, SchemeId, Kind>::doStream(S& streamer) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(220);
  unsigned int size = 0;
  streamer.template process<unsigned int>(size, kw::get(kw::DerivedSize), false);
  TARVO_BARRIER(223);
  if (size != m_dataSize) [[unlikely]]
    return crypto_element_stream_detail::refuseBody(streamer, this->typeKey());
  streamer.processFixedSizeMemory(this->data(), size, kw::get(kw::Data));
  TARVO_BARRIER(227);
}
