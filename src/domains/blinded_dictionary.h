#pragma once
// BLINDED_DICTIONARY (16): a read-only view of an immutable dictionary in which only chosen
// entries are shown; every other entry, and every subtree holding no shown entry, stands
// as the digest it had in the dictionary (a bare-hash entry). Its root hash (root-hash
// generation under its own hash metadata, RTElement::getRootHash) equals the content hash
// of the dictionary it was made from; a shown value that was itself a dictionary is
// carried blinded in turn and marked IsRecursivelyBlinded, so the same holds at every level.
//
// Looking a key up gives its value when the entry is shown, NIL when it is hidden or absent
// alike: the lookup never tells that a key is hidden. Equality and order compare set hashes
// (ordinary generation, default hash type; hidden and shown entries hash in their stored
// form), so two views of one dictionary showing different entries differ although their
// root hashes agree; the dictionaries' own metadata takes no part.
//
// Hashing, per generation of the core:
//   ordinary   each entry: a level holding the level "CalcedHash" fed IsBlinded,
//              IsRecursivelyBlinded, then the stored digest or the pair (key digest, value
//              digest); the value's "Id" is 16
//   root-hash  a bare-hash entry is its stored digest; a shown one the digest of a level fed
//              the key's and the value's digests, exactly a dictionary entry's; the value is
//              hashed in root-hash generation when IsRecursivelyBlinded, otherwise in the
//              ordinary one; the value's "Id" is 11 (IMMUTABLE_DICTIONARY)
// Keys are hashed in the core's generation, so the equality of root and content hash holds
// for dictionaries whose keys hold no blinded dictionary.
//
// Stream form (writers and readers), right after the value's "Id": "Contents" holding
// "Metadata" and the trie under "Top" (general/merkle_set_blinded_stream.h); each leaf's
// entry is a pointer record under "Leaf" whose object holds "Value": IsBlinded,
// IsRecursivelyBlinded, then "Hash" (a bare-hash entry) or "Key" (the pair: Key and Value
// value objects). The reader validates the trie and refuses a leaf without an entry and a
// REPEAT naming an object of another kind. See docs/blinded_dictionary_byte_form.md.
//
// Every operation follows the barrier form of error_stack.h, notes located in
// domains/blinded_dictionary.

#include <cstdint>

#include "domains/dictionary_visualization.h"
#include "domains/domain.h"
#include "domains/immutable_dictionary.h"
#include "domains/value_depth.h"
#include "eval/data_element.h"
#include "general/crypto_hash_stream.h"
#include "general/merkle_set_blinded.h"
#include "general/merkle_set_blinded_stream.h"
#include "general/merkle_set_visitors.h"
#include "general/serialization/s_core_hashing.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

// One entry of a blinded dictionary: a shown pair, or the bare digest of what is hidden.
// Never changed once in a set.
class RTEHashPair : public tarvo::RefCountableDecorator<RTEHashPair> {
 public:
  // NIL pair, missing hash, both flags false: what the stream reader fills.
  RTEHashPair() = default;
  // A shown entry; recursive marks a value blinded from a dictionary value.
  RTEHashPair(const RTElement& key, const RTElement& value, bool recursive)
      : pair(key, value), IsRecursivelyBlinded(recursive) {}
  // A bare-hash entry.
  explicit RTEHashPair(const HashCode& hash) : Hash(hash), IsBlinded(true) {}

  // The shown key's key code; empty for a bare-hash entry (and on failure, error pending).
  TidbitVector getCode() const;
  bool isHidden() const { return IsBlinded; }
  // The byte form's objects a shown entry's value may open, by its depth: five per level
  // (value_depth.h); 0 for a bare-hash entry.
  int nestingWeight() const { return IsBlinded ? 0 : tarvo::kObjectsPerValueLevel * pair.nestingWeight(); }
  // "{" and the 64 upper-case hex digits of Hash "}" for a bare-hash entry, else the pair's.
  tarvo::basic_string<char> Trace() const;

  template <typename S>
  void doStream(S& streamer) const;
  template <typename S>
  void doStream(S& streamer);

  RTEPair pair;
  HashCode Hash;
  bool IsBlinded = false;
  bool IsRecursivelyBlinded = false;
};

using RTEHashPairHandle = tarvo::ConstHandle<RTEHashPair>;
using BD_Set = MerkleSetBlinded<RTEHashPairHandle, MerkleTraitsRefCounted<RTEHashPair>>;

// The record: the blinded set with the hash metadata its digests were made under.
struct BD_Data {
  BD_Set Contents;

  // Writers and readers: "Contents". The hasher: the level "Top" holding the root's digest
  // (nothing when empty), in the core's generation.
  template <typename S>
  void doStream(S& streamer) const {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(95);
    if constexpr (S::kHashing) {
      HashVis visitor(streamer);
      if (const auto* root = Contents.ptr()) root->Visit(visitor);
    } else {
      streamer.template process<BD_Set>(Contents, kw::get(kw::Contents), false);
    }
  }
  template <typename S>
  void doStream(S& streamer) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(106);
    streamer.template process<BD_Set>(Contents, kw::get(kw::Contents), false);
  }
};

// The printer of blinded dictionaries: "(" and the trie, a node as "(" and its five slots
// each followed by ",", then ")"; a hidden entry or an empty slot as "{#" and 64 hex digits
// "}", a shown entry as its key and, unless the value is TRUE, "->" and the value. Each node
// and each leaf is a group whose first piece carries its width, so the layout breaks a wide
// node or entry as it breaks a wide dictionary.
class VisualizeBlindedSet : public VisualizerBase<VisualizeBlindedSet> {
 public:
  static void VisualizeEx(const RTElement& value, VisualizeData& out, bool asCode);
  static void PrintDictionary(const BD_Data& record, VisualizeData& out);
  static void PrintArray(const BD_Data&, VisualizeData&) {}
};

class D_BlindedDictionary final : public DomainTrivial,
                                  public DomainDecl<D_BlindedDictionary>,
                                  public VisualizeBlindedSet {
 public:
  const char* Name() const override { return "BLINDED_DICTIONARY"; }
  bool supportsOrdering() const override { return true; }
  size_t actualDataSize() const override { return sizeof(BD_Data); }

  // One step: pops the key; the shown value under it, or NIL (hidden or absent).
  void evaluateReduction(CallContext& call) override;
  // "($hash_type->$" + the record's hash type name + ")\n", then the printed set.
  tarvo::basic_string<char> Visualize(const RTElement& value, bool asCode) override;
  void VisualizeEx(const RTElement& value, VisualizeData& out, bool asCode) override;

  // An empty set on the current allocator under the default hash type, version 1.0.
  void initData(RTElement& value) override;
  void emplaceData(const RTElement& source, RTElement& target) override;
  // The root goes through the trie's deferred release: no recursion however deep.
  void destroyData(RTElement& value) override;
  // By set hash digests (unsigned bytes, first byte first).
  bool Equals(const RTElement& a, const RTElement& b) override;
  bool Less(const RTElement& a, const RTElement& b) override;

  // A blinded dictionary holding set (its root shared) and its metadata; NIL on failure,
  // also when it would nest past kMaxValueDepth: the view of a trie deeper than
  // kMaxBlindedTrieDepth is refused here, never when it is written.
  static RTElement create(const BD_Set& set);
  // The shown value under key, or NIL (hidden, absent, or a failure: test the flag).
  static RTElement lookup(const RTElement& dict, const RTElement& key);

  static BD_Data& data(RTElement& value) { return value.record<BD_Data>(); }
  static const BD_Data& data(const RTElement& value) { return value.record<BD_Data>(); }

  // The record under "Data", flat.
  // A reader refuses a view nested past kMaxValueDepth.
  template <typename S, typename V>
  static void serialize(S& streamer, V& value) {
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return serializeBarrier();
    streamer.template process<BD_Data>(value.template record<BD_Data>(), kw::get(kw::Data), true);
    if constexpr (S::kReading) {
      if (!FlagStack::instance().m_errorPending) value_depth::admit(value_depth::of(value));
    }
  }

 private:
  [[gnu::cold, gnu::noinline]] static void serializeBarrier();
};

// ---- entry stream form -------------------------------------------------------------------------

namespace blinded_dictionary_detail {

inline constexpr const char* kFile = "domains/blinded_dictionary";
enum Line : int {
  kLineEntry = 300,
  kLineEntryFlags = 305,
  kLineRootValue = 320,
};

// Hashes value in generation g, restoring the core's own afterwards.
template <typename S>
void processIn(S& streamer, const RTElement& value, const Keyword& keyword, HashGeneratorType g) {
  HasherCore& core = streamer.core();
  const HashGeneratorType was = core.generatorType();
  core.setGeneratorType(g);
  streamer.template process<RTElement>(value, keyword, false);
  core.setGeneratorType(was);
}

}  // namespace blinded_dictionary_detail

template <typename S>
void RTEHashPair::doStream(S& streamer) const {
  namespace d = blinded_dictionary_detail;
  FlagStack::FlagStackGuard scope;
  if (FlagStack::instance().m_errorPending) [[unlikely]]
    return ErrorStack::barrierHit(d::kFile, d::kLineEntry);
  if constexpr (S::kHashing) {
    HasherCore& core = streamer.core();
    if (core.generatorType() == HashGeneratorType::RootHash) {
      if (IsBlinded) return core.currentLevel()->setForceResult(Hash);
      {
        PushGuard<S> level(streamer, kw::get(kw::Value), false);
        if (FlagStack::instance().m_errorPending) return ErrorStack::barrierHit(d::kFile, d::kLineRootValue);
        streamer.template process<RTElement>(pair.Key, kw::get(kw::Key), false);
        if (FlagStack::instance().m_errorPending) return ErrorStack::barrierHit(d::kFile, d::kLineRootValue);
        const bool recursive = IsRecursivelyBlinded && pair.Value.domainID() == D_BlindedDictionary::instance().id();
        d::processIn(streamer, pair.Value, kw::get(kw::Value),
                     recursive ? HashGeneratorType::RootHash : HashGeneratorType::Normal);
        if (FlagStack::instance().m_errorPending) return ErrorStack::barrierHit(d::kFile, d::kLineRootValue);
      }
      if (FlagStack::instance().m_errorPending) return ErrorStack::barrierHit(d::kFile, d::kLineRootValue);
      core.currentLevel()->setForceResult(core.result());
      return;
    }
  }
  PushGuard<S> level(streamer, kw::get(S::kHashing ? kw::CalcedHash : kw::Value), false);
  if (FlagStack::instance().m_errorPending) return ErrorStack::barrierHit(d::kFile, d::kLineEntryFlags);
  streamer.template process<bool>(IsBlinded, kw::get(kw::IsBlinded), false);
  if (FlagStack::instance().m_errorPending) return ErrorStack::barrierHit(d::kFile, d::kLineEntryFlags);
  streamer.template process<bool>(IsRecursivelyBlinded, kw::get(kw::IsRecursivelyBlinded), false);
  if (FlagStack::instance().m_errorPending) return ErrorStack::barrierHit(d::kFile, d::kLineEntryFlags);
  if (IsBlinded) {
    if constexpr (S::kHashing)
      streamer.template process<HashCode>(Hash, kw::get(kw::Hash), true);
    else
      streamer.template process<HashCode>(Hash, kw::get(kw::Hash), false);
  } else {
    streamer.template process<RTEPair>(pair, kw::get(kw::Key), false);
  }
}

template <typename S>
void RTEHashPair::doStream(S& streamer) {
  namespace d = blinded_dictionary_detail;
  FlagStack::FlagStackGuard scope;
  if (FlagStack::instance().m_errorPending) [[unlikely]]
    return ErrorStack::barrierHit(d::kFile, d::kLineEntry);
  PushGuard<S> level(streamer, kw::get(kw::Value), false);
  if (FlagStack::instance().m_errorPending) return ErrorStack::barrierHit(d::kFile, d::kLineEntryFlags);
  streamer.template process<bool>(IsBlinded, kw::get(kw::IsBlinded), false);
  if (FlagStack::instance().m_errorPending) return ErrorStack::barrierHit(d::kFile, d::kLineEntryFlags);
  streamer.template process<bool>(IsRecursivelyBlinded, kw::get(kw::IsRecursivelyBlinded), false);
  if (FlagStack::instance().m_errorPending) return ErrorStack::barrierHit(d::kFile, d::kLineEntryFlags);
  if (IsBlinded)
    streamer.template process<HashCode>(Hash, kw::get(kw::Hash), false);
  else
    streamer.template process<RTEPair>(pair, kw::get(kw::Key), false);
}
