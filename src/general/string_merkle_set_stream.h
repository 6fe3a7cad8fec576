#pragma once
// The stream and hashing forms of the string-keyed maps (StringMerkleSet<V>), inside the
// level the caller opens (a packet's Globals, GrabbedPrimitives or Transactions):
//
//   writer and reader: the map's standard set under the flat Set, so its Root stands
//     directly in the caller's object (merkle_set_standard_stream.h); each element is an
//     entry's pointer record, its PtrObject holding Key (the string form) and Value (V's form)
//   hasher: a level Top holding the root unit's 32-byte Merkle hash (nothing for an empty
//     map), so a map feeds its owner H(H(root)), and H(H()) when empty; a leaf's hash is its
//     entry's digest H(Dk || value), Dk the key's own digest
//
// The reader reads into a fresh map and replaces the caller's; it refuses an entry whose
// key holds a zero byte ("Key of a string-keyed set contains a zero byte"), as inserting it
// would. Entries out of key order, repeated keys (the later wins) and a Size above the
// number of distinct keys are read as they come: the packet's hash check ties the maps to
// the stored packet. Every step follows the barrier form of error_stack.h, its notes
// located in eval/packet.

#include <type_traits>

#include "general/error_stack.h"
#include "general/merkle_set_standard_stream.h"
#include "general/merkle_set_string.h"
#include "general/merkle_set_visitors.h"
#include "general/merkle_stream_checks.h"
#include "general/serialization/s_core_safebinary.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"
#include "general/serialization/s_string_stream.h"

namespace string_merkle_set_stream_detail {

inline constexpr const char* kFile = "eval/packet";
enum Line : int {
  kLineMapEntry = 102,
  kLineMapHashEntry = 109,
};

// Whether D is the entry class of a string-keyed map.
template <typename D>
concept StringEntry = requires(const D& d) {
  d.key();
  d.value();
} && std::is_same_v<D, typename StringMerkleSet<std::remove_cvref_t<decltype(std::declval<const D&>().value())>>::Datum>;

template <typename Core>
[[gnu::cold, gnu::noinline]] void refuseZeroByte(const Core& core) {
  core.streamingFailed("Key of a string-keyed set contains a zero byte");
}

// An entry of a bool map under a binary writer. The writer is named first so that other
// streamers never look at D.
template <typename D, typename S>
concept BinaryWrittenBoolEntry = std::is_same_v<typename S::TCore, BinaryWriterCore> && StringEntry<D> &&
                                 std::is_same_v<std::remove_cvref_t<decltype(std::declval<const D&>().value())>, bool>;

// Maps of flags are written for every packet: an entry whose key goes inline is built as
// one page run, with the bytes, counts and limits of its description, its level under the
// keyword included (and, written by the pointer table, its record around it). take
// answers false wherever the description must run instead: the annotation trail on, a
// filter judging entries or strings, a low native stack, or a key written as a shared
// buffer. The core refuses the run where it cannot take it.
template <typename D, typename S>
  requires BinaryWrittenBoolEntry<D, S>
class EntryInPage {
 public:
  static constexpr unsigned kItems = 6;
  static constexpr unsigned kLevels = 2;

  bool take(S& streamer, const D& entry) {
    using Text = tarvo::basic_string<char>;
    if constexpr (s_streamer_detail::FilterJudges<typename S::TFilter, D> ||
                  s_streamer_detail::FilterJudges<typename S::TFilter, Text>) {
      return false;
    } else {
      m_length = entry.key().length().v();
      if (streamer.core().m_annotations.m_enabled || m_length > s_string_stream_detail::kLocalLimit ||
          s_streamer_detail::nativeStackLow()) [[unlikely]]
        return false;
      m_bytes = reinterpret_cast<const unsigned char*>(entry.key().raw_data());
      m_value = entry.value() ? 1 : 0;
      return true;
    }
  }
  unsigned bytes() const {
    namespace sb = s_core_safebinary_detail;
    return 2 * sb::kMaxObjectHeader + 4 * sb::kMaxVarnumField + m_length;
  }
  // REQUIRES: keyword outlives the run.
  void compose(BinaryWriterCore::PageRun& run, const Keyword& keyword) const {
    run.push(keyword);
    run.push(kw::get(kw::Key));
    run.field(kw::get(kw::IsLocal), 1);
    run.field(kw::get(kw::Length), m_length);
    run.block(kw::get(kw::Data), m_bytes, m_length);
    run.pop();
    run.field(kw::get(kw::Value), m_value);
    run.pop();
  }

 private:
  const unsigned char* m_bytes = nullptr;
  unsigned m_length = 0;
  uint64_t m_value = 0;
};

// The entry under keyword as one run; false, with nothing done, where its description
// must run. REQUIRES: keyword outlives the call.
template <typename S, typename D>
  requires BinaryWrittenBoolEntry<D, S>
bool writeEntryInPage(S& streamer, const D& entry, const Keyword& keyword) {
  EntryInPage<D, S> body;
  return body.take(streamer, entry) &&
         streamer.core().composeInPage(body.bytes(), body.kItems, body.kLevels,
                                       [&](BinaryWriterCore::PageRun& run) { body.compose(run, keyword); });
}

}  // namespace string_merkle_set_stream_detail

// A bool map's entry under a binary writer: one page run where it can go as one, else its
// description (level and doStream) unchanged.
template <typename D, typename S>
  requires string_merkle_set_stream_detail::BinaryWrittenBoolEntry<D, S>
struct StreamerTraits<D, S, void> {
  using InPage = string_merkle_set_stream_detail::EntryInPage<D, S>;

  template <typename V>
  static void ProcessStream(S& streamer, V& entry, const Keyword& keyword, bool flat) {
    if (!flat && string_merkle_set_stream_detail::writeEntryInPage(streamer, entry, keyword)) return;
    streamDescribedEntry(streamer, entry, keyword, flat);
  }
};

template <typename D>
struct ElementAdmission<D, std::enable_if_t<string_merkle_set_stream_detail::StringEntry<D>>> {
  template <typename S>
  static bool accept(S& streamer, const D& entry) {
    if (!string_merkle_detail::hasZeroByte(entry.key())) [[likely]]
      return true;
    string_merkle_set_stream_detail::refuseZeroByte(streamer.core());
    return false;
  }
};

template <typename V, typename S>
struct StreamerTraits<StringMerkleSet<V>, S, void> {
  using Map = StringMerkleSet<V>;

  template <typename M>
  static void ProcessStream(S& streamer, M& map, const Keyword& keyword, bool flat) {
    merkle_stream::inLevel(streamer, keyword, flat, [&] {
      if constexpr (S::kHashing)
        hash(streamer, map);
      else if constexpr (S::kReading)
        read(streamer, map);
      else
        write(streamer, map);
    });
  }

 private:
  static void write(S& streamer, const Map& map) {
    namespace d = string_merkle_set_stream_detail;
    FlagStack::FlagStackGuard scope;
    if (merkle_stream::stopped(d::kFile, d::kLineMapEntry)) return;
    streamer.template process<typename Map::Set>(map.set(), kw::get(kw::Set), true);
  }

  static void read(S& streamer, Map& map) {
    namespace d = string_merkle_set_stream_detail;
    FlagStack::FlagStackGuard scope;
    if (merkle_stream::stopped(d::kFile, d::kLineMapEntry)) return;
    typename Map::Set set;
    streamer.template process<typename Map::Set>(set, kw::get(kw::Set), true);
    if (FlagStack::instance().m_errorPending) return;
    map = Map(set);
  }

  // Top holds the root's digest, cached digests reused; the visitor opens and closes Top.
  static void hash(S& streamer, const Map& map) {
    namespace d = string_merkle_set_stream_detail;
    FlagStack::FlagStackGuard scope;
    if (merkle_stream::stopped(d::kFile, d::kLineMapHashEntry)) return;
    HashVis visitor(streamer);
    if (const auto* root = map.set().ptr()) root->Visit(visitor);
  }
};
