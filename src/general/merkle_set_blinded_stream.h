#pragma once
// The stream form of a blinded set, for the writer and reader configurations, inside the
// level its owner opens (a blinded dictionary's Contents):
//
//   Metadata   the hash metadata its hidden digests were made under (crypto_hash_stream.h)
//   Top        the root unit's pointer record, the trie unit by unit (merkle_unit_stream.h);
//              PtrState 0 alone for an empty set
//
// The reader refuses metadata of hash type CNST (an evaluation error) before Top, and keeps
// the set as it was until Metadata and Top are both read; it then takes the trie read and
// validates it from the root. A trie refused by validation stays in the set with the error
// pending. No hash is read or computed: units read start dirty. The hasher has no form
// here: an owner feeds the set's Merkle hash instead. Every step follows the barrier form
// of error_stack.h, its notes located in domains/blinded_dictionary.

#include <utility>

#include "general/crypto_hash_stream.h"
#include "general/error_stack.h"
#include "general/merkle_set_blinded.h"
#include "general/merkle_stream_checks.h"
#include "general/merkle_unit_stream.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

namespace merkle_set_blinded_stream_detail {

inline constexpr const char* kFile = "domains/blinded_dictionary";
enum Line : int {
  kLineWriteEntry = 40,
  kLineWriteMetadata = 42,
  kLineReadEntry = 49,
  kLineReadMetadata = 51,
  kLineReadConstantType = 52,
  kLineReadTop = 53,
  kLineReadValidate = 57,
};

// CNST is a fixed code's type: no function computes it, so no root hash could be had.
[[gnu::cold, gnu::noinline]] inline void refuseConstantType() {
  ErrorStack::instance().signalError<CEvalError>(kFile, kLineReadConstantType,
                                                 "Blinded dictionary metadata names hash type CNST, which no hash "
                                                 "function computes");
}

}  // namespace merkle_set_blinded_stream_detail

template <typename T, typename Traits>
template <typename S>
void MerkleSetBlinded<T, Traits>::doStream(S& streamer) const {
  static_assert(!S::kHashing, "a blinded set is hashed by its Merkle hash, not its trie's records");
  static_assert(!S::kReading, "a reader fills a set it may change");
  namespace d = merkle_set_blinded_stream_detail;
  using merkle_stream::stopped;
  FlagStack::FlagStackGuard scope;
  if (stopped(d::kFile, d::kLineWriteEntry)) return;
  streamer.template process<HashCode::Metadata>(m_metadata, kw::get(kw::Metadata), false);
  if (stopped(d::kFile, d::kLineWriteMetadata)) return;
  streamer.template process<UnitHandle>(this->m_root, kw::get(kw::Top), false);
}

template <typename T, typename Traits>
template <typename S>
void MerkleSetBlinded<T, Traits>::doStream(S& streamer) {
  if constexpr (!S::kReading) {
    std::as_const(*this).doStream(streamer);
  } else {
    namespace d = merkle_set_blinded_stream_detail;
    using merkle_stream::stopped;
    FlagStack::FlagStackGuard scope;
    if (stopped(d::kFile, d::kLineReadEntry)) return;
    HashCode::Metadata metadata;
    streamer.template process<HashCode::Metadata>(metadata, kw::get(kw::Metadata), false);
    if (stopped(d::kFile, d::kLineReadMetadata)) return;
    if (metadata.m_hashType == HashType::CNST) [[unlikely]]
      return d::refuseConstantType();
    UnitHandle root;
    streamer.template process<UnitHandle>(root, kw::get(kw::Top), false);
    if (stopped(d::kFile, d::kLineReadTop)) return;
    *this = MerkleSetBlinded(root, metadata.m_hashType, metadata.m_hashShapeVersion);
    if (root) root->Validate(nullptr);
    stopped(d::kFile, d::kLineReadValidate);
  }
}
