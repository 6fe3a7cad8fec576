#pragma once
// The stream descriptions of HashCode and HashCode::Metadata. The streamer opens the level
// of the code before calling them; they stream the members.
//
// Writer and reader: Metadata (an object: HashShapeVmin, HashShapeVmaj, HashType), then
// Hash, a binary item of the 32 digest bytes. Hasher: the 32 digest bytes and nothing else,
// so codes with equal digests and different metadata hash alike. The hasher gives a code no
// level of its own, whatever the caller asks: a record holding a code hashes as if the 32
// bytes stood in its place.

#include <type_traits>

#include "general/crypto_hash.h"
#include "general/serialization/s_core_tags.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

namespace hash_code_detail {

[[gnu::cold, gnu::noinline]] void refuseShapeVersion(const VersionNumber& version);
[[gnu::cold, gnu::noinline]] void refuseDigestLength(unsigned long length);

}  // namespace hash_code_detail

template <typename S>
void HashCode::Metadata::doStream(S& streamer) const {
  static_assert(!is_hashing_streamer_v<S>, "the hashing stream carries no metadata");
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(29);
  // Minor before major.
  streamer.template process<unsigned short>(m_hashShapeVersion.m_minor, kw::get(kw::HashShapeVmin), false);
  TARVO_BARRIER(32);
  streamer.template process<unsigned short>(m_hashShapeVersion.m_major, kw::get(kw::HashShapeVmaj), false);
  TARVO_BARRIER(34);
  streamer.template process<HashType>(m_hashType, kw::get(kw::HashType), false);
  TARVO_BARRIER(36);
}

template <typename S>
void HashCode::Metadata::doStream(S& streamer) {
  static_assert(!is_hashing_streamer_v<S>, "the hashing stream carries no metadata");
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(43);
  streamer.template process<unsigned short>(m_hashShapeVersion.m_minor, kw::get(kw::HashShapeVmin), false);
  TARVO_BARRIER(45);
  streamer.template process<unsigned short>(m_hashShapeVersion.m_major, kw::get(kw::HashShapeVmaj), false);
  TARVO_BARRIER(47);
  // The core checks the type's range first, so a stream wrong in both reports the type.
  streamer.template process<HashType>(m_hashType, kw::get(kw::HashType), false);
  TARVO_BARRIER(50);
  if (!(m_hashShapeVersion == VersionNumber{1, 0})) [[unlikely]]
    hash_code_detail::refuseShapeVersion(m_hashShapeVersion);
}

template <typename S>
void HashCode::doStream(S& streamer) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(58);
  if constexpr (!is_hashing_streamer_v<S>) {
    streamer.template process<Metadata>(m_metadata, kw::get(kw::Metadata), false);
    TARVO_BARRIER(61);
  }
  streamer.processVariableSizeMemory(m_digest.data(), static_cast<unsigned long>(kDigestSize),
                                     static_cast<unsigned long>(kDigestSize), kw::get(kw::Hash));
  TARVO_BARRIER(65);
}

template <typename S>
void HashCode::doStream(S& streamer) {
  static_assert(!is_hashing_streamer_v<S>, "a hasher streams constant values");
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(72);
  streamer.template process<Metadata>(m_metadata, kw::get(kw::Metadata), false);
  TARVO_BARRIER(74);
  unsigned long length = 0;
  // A block longer than the digest is refused by the core before anything is stored.
  streamer.processVariableSizeMemory(m_digest.data(), static_cast<unsigned long>(kDigestSize), length,
                                     kw::get(kw::Hash));
  TARVO_BARRIER(79);
  if (length != kDigestSize) [[unlikely]]
    hash_code_detail::refuseDigestLength(length);
}

// The hashing configuration opens a hash code's level flat, whatever flat the caller passed.
template <typename S>
struct StreamerTraits<HashCode, S, std::enable_if_t<is_hashing_streamer_v<S>>> {
  template <typename V>
  static void ProcessStream(S& streamer, V& value, const Keyword& keyword, bool /*flat*/) {
    // The general form (any third argument other than void selects the primary template).
    StreamerTraits<HashCode, S, bool>::ProcessStream(streamer, value, keyword, true);
  }
};
