// Blinded dictionaries made from a dictionary and a set of paths to show: every entry a
// path names is shown, every dictionary on the way is blinded around it, everything else
// is hidden behind its hash. The root hash of the result equals the source's content hash.
//
// The units to copy are kept in one reveal map per path prefix (the dictionary reached
// there): nested dictionaries shared between paths share units, and one map for them all
// would hide the second path once the first had taken its units out.
#include <sodium.h>

#include <map>
#include <optional>
#include <string>

#include "domains/blinded_dictionary.h"
#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/integers.h"
#include "eval/data_element_stream.h"
#include "eval/primitives/primitives.h"
#include "general/merkle_set_blinded.h"
#include "eval/value_in_message.h"
#include "general/held_lists.h"
#include "general/helpers.h"
#include "general/run_budget.h"

namespace Primitives {
namespace {

constexpr const char* kFile = "blinded_construction";
// Paths are followed by recursion through the dictionaries they name: bounded.
constexpr long kMaxPathSteps = 1000;

using Reveal = HashRevealVis<ID_Set, BD_Set>;
using RevealMap = Reveal::RevealMap;
using Index = tarvo::int_e<unsigned int>;

// Values in messages appear as shownInMessage shows them.
template <typename T>
const T& part(const T& text) {
  return text;
}
ShownValue part(const RTElement& value) { return shownInMessage(value); }

template <typename... P>
[[gnu::cold, gnu::noinline]] void refuse(CallContext& call, const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, call.context().location, part(parts)...);
}

// A prefix's name: the digest of its parent's name and of the key code of its last step
// (its length, then a byte per digit). 32 bytes however long the keys on the path: names
// made of the codes themselves would grow with every step by four bytes per key byte. The
// root's name is empty.
std::string extend(const std::string& prefix, const TidbitVector& code) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(prefix.data()), prefix.size());
  const uint64_t n = code.length();
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&n), sizeof n);
  unsigned char digits[256];
  for (uint64_t i = 0; i < n;) {
    size_t k = 0;
    for (; k < sizeof digits && i < n; ++k, ++i) digits[k] = static_cast<unsigned char>(code.getTidbit(i));
    crypto_generichash_update(&state, digits, k);
  }
  std::string out(crypto_generichash_BYTES, '\0');
  crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(out.data()), out.size());
  return out;
}

class Builder {
 public:
  // digests: as HashRevealVis takes it.
  Builder(CallContext& call, HashType type, VersionNumber version, HashVis* digests)
      : m_call(call), m_type(type), m_version(version), m_digests(digests) {}

  // Records the units of one path; false after its refusal.
  bool addPath(const RTElement& path) {
    RTElement current = m_source;
    std::string prefix;
    long step = 0;
    bool ended = false;
    tarvo::ConstHandle<ID_Set::Unit> last;
    std::string lastPrefix;
    const bool ok = forEachEntry(m_call, path, [&](const RTElement& reducer, const RTElement& element) {
      if (ended) {
        refuse(m_call, "Element ", m_lastElement, " at index ", m_lastReducer,
               " resulted in a non-dictionary element, but the path ", path, " has more elements");
        return false;
      }
      if (reducer.domainID() != D_Integers::instance().id() || reducer.getInteger() != step) {
        refuse(m_call, "path is not a valid array with sequential indices, problematic index=", reducer);
        return false;
      }
      if (step >= kMaxPathSteps) {
        refuse(m_call, "path longer than ", kMaxPathSteps, " steps");
        return false;
      }
      const TidbitVector code = element.getDomain()->getKeyCode(element);
      if (pending()) return false;
      const ID_Set& set = D_ImmutableDictionary::data(current).Contents;
      ID_Set::Path units(tarvo::AllocateNotInitialize{}, Index(0u));
      if (set.empty() || !set.FindSpecial(code, units) || units.size().v() == 0) {
        if (!pending()) refuse(m_call, "dictionary does not have element ", element, " found in path ", path);
        return false;
      }
      RevealMap* found = mapAt(prefix);
      if (found == nullptr) return false;
      RevealMap& map = *found;
      for (unsigned i = 0; i < units.size().v(); ++i) {
        const tarvo::ConstHandle<ID_Set::Unit>& unit = units.at(Index(i));
        if (map.find(unit) == map.end()) map.insert(unit, false);
      }
      last = units.at(Index(units.size().v() - 1));
      lastPrefix = prefix;
      const RTEPair& entry = *static_cast<const ID_Set::Leaf&>(*last).getDatum();
      if (!(entry.Key == element)) {
        refuse(m_call, "Internal error: item does not match, even though we found the keycode for ", element);
        return false;
      }
      if (entry.Value.domainID() == D_ImmutableDictionary::instance().id()) {
        current = entry.Value;
        prefix = extend(prefix, code);
      } else {
        ended = true;
        m_lastElement = element;
        m_lastReducer = reducer;
      }
      ++step;
      return !pending();
    });
    if (!ok) return false;
    // An empty path marks no unit: its map keeps an entry nothing matches.
    RevealMap* at = mapAt(lastPrefix);
    if (at == nullptr) return false;
    RevealMap& map = *at;
    auto found = map.find(last);
    if (found == map.end())
      map.insert(last, true);
    else
      found->value = true;
    return !pending();
  }

  // The blinded dictionary of the source; NIL after a failure.
  RTElement build() {
    const RTEHashPairHandle top = convert(RTEPair(RTElement(), m_source), std::string());
    if (pending()) return RTElement();
    for (const auto& [prefix, map] : m_maps) {
      if (map.size() != 0) {
        refuse(m_call, "Failed to reveal elements -- some elements requested were not found");
        return RTElement();
      }
    }
    return top->pair.Value;
  }

  void setSource(const RTElement& source) { m_source = source; }

 private:
  // The reveal map of prefix, made (and held) when first named; null, the memory error
  // pending, when the run cannot hold it.
  RevealMap* mapAt(const std::string& prefix) {
    auto it = m_maps.find(prefix);
    if (it == m_maps.end()) {
      // A tree node: the entry, three links, a colour, the heap's header.
      constexpr uint64_t kNode = (sizeof(decltype(m_maps)::value_type) + 4 * sizeof(void*) + 8 + 15) & ~uint64_t(15);
      if (!m_heldMaps.add(kNode)) return nullptr;
      it = m_maps.emplace(prefix, RevealMap()).first;
    }
    return &it->second;
  }

  RTEHashPairHandle shown(const RTEPair& entry, bool recursive) {
    tarvo::allocator a;
    return RTEHashPairHandle(a->allocate_and_construct<RTEHashPair>(1, entry.Key, entry.Value, recursive));
  }

  // The entry with its dictionary value blinded around the units prefix's map names.
  RTEHashPairHandle convert(const RTEPair& entry, const std::string& prefix) {
    if (pending()) return {};
    if (entry.Value.domainID() != D_ImmutableDictionary::instance().id()) return shown(entry, false);
    const ID_Set& set = D_ImmutableDictionary::data(entry.Value).Contents;
    BD_Set blinded{HashCode::Metadata(m_type, m_version)};
    if (!set.empty()) {
      RevealMap* map = mapAt(prefix);
      if (map == nullptr) return {};
      Reveal visitor(
          *map, m_type,
          tarvo::function<RTEHashPairHandle(const HashCode&)>([](const HashCode& hash) {
            tarvo::allocator a;
            return RTEHashPairHandle(a->allocate_and_construct<RTEHashPair>(1, hash));
          }),
          tarvo::function<RTEHashPairHandle(const RTEPairHandle&)>(
              [this](const RTEPairHandle& shownEntry) { return shown(*shownEntry, false); }),
          tarvo::function<RTEHashPairHandle(const RTEPairHandle&)>([this, &prefix](const RTEPairHandle& onPath) {
            const TidbitVector code = onPath->Key.getDomain()->getKeyCode(onPath->Key);
            if (pending()) return RTEHashPairHandle();
            return convert(*onPath, extend(prefix, code));
          }),
          m_digests);
      const BD_Set::UnitHandle root = visitor.visit(*set.ptr());
      if (pending()) return {};
      blinded = BD_Set(root, m_type, m_version);
    }
    const RTElement value = D_BlindedDictionary::create(blinded);
    if (pending()) return {};
    tarvo::allocator a;
    return RTEHashPairHandle(a->allocate_and_construct<RTEHashPair>(1, entry.Key, value, true));
  }

  CallContext& m_call;
  HashType m_type;
  VersionNumber m_version;
  HashVis* m_digests;
  RTElement m_source;
  RTElement m_lastElement;
  RTElement m_lastReducer;
  // By prefix name (32 bytes, or empty for the root): one node per dictionary a path enters.
  std::map<std::string, RevealMap> m_maps;
  run_budget::HeldLists m_heldMaps;
};

RTElement construct(CallContext& call, const RTElement& source, const RTElement& reveal,
                    const HashCode::Metadata& metadata) {
  // Hashes the whole source first; each revealed path then copies the levels it passes, and
  // the rest of the source is blinded once. Under the default type the source's units keep
  // their digests; under another their digests stay in one core for the construction only,
  // so that no later run finds them.
  if (!run_budget::chargeEntriesMade(D_ImmutableDictionary::size(source) + D_ImmutableDictionary::size(reveal)))
    return RTElement();
  std::optional<HasherCore> core;
  std::optional<HashingStreamer> streamer;
  std::optional<HashVis> digests;
  if (metadata.m_hashType == DefaultHashType::instance()) {
    source.getHash(metadata);
  } else {
    core.emplace(metadata.m_hashShapeVersion, metadata.m_hashType);
    getTarvoHashWith(*core, source);
    if (!pending()) {
      streamer.emplace(*core);
      digests.emplace(*streamer);
    }
  }
  if (pending()) return RTElement();
  Builder builder(call, metadata.m_hashType, metadata.m_hashShapeVersion, digests ? &*digests : nullptr);
  builder.setSource(source);
  const bool ok = forEachEntry(call, reveal, [&](const RTElement& path, const RTElement& flag) {
    if (!flag.isTrue()) {
      refuse(call, "second argument to _construct_partial_dictionary is a set of arrays, but found invalid value at key ",
             path);
      return false;
    }
    return builder.addPath(path);
  });
  if (!ok) return RTElement();
  return builder.build();
}

}  // namespace

RTElement _construct_blinded_dictionary::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentCount(2);
  if (pending()) return RTElement();
  const RTElement source = call.popArgumentAssert(D_ImmutableDictionary::instance());
  if (pending()) return RTElement();
  const RTElement reveal = call.popArgumentAssert(D_ImmutableDictionary::instance());
  if (pending()) return RTElement();
  return construct(call, source, reveal, HashCode::Metadata(DefaultHashType::instance(), VersionNumber{1, 0}));
}

RTElement _construct_blinded_dictionary_custom::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentCount(3);
  if (pending()) return RTElement();
  const RTElement source = call.popArgumentAssert(D_ImmutableDictionary::instance());
  if (pending()) return RTElement();
  const RTElement reveal = call.popArgumentAssert(D_ImmutableDictionary::instance());
  if (pending()) return RTElement();
  const RTElement metadataValue = call.popArgument();
  if (pending()) return RTElement();
  const HashCode::Metadata metadata = HashCode::Metadata::constuctFromRTElement(call, metadataValue);
  if (pending()) return RTElement();
  return construct(call, source, reveal, metadata);
}

}  // namespace Primitives
