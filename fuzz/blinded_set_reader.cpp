// Blinded sets over hostile bytes, through the set's own reader as its owner reads it: the
// metadata, then the trie unit by unit (node and leaf records, new, repeated, null, of
// another row, their own number inside them, nodes in terminal slots, leaves without
// entries, key windows and their shared buffers), then validation. The input is the stream
// itself or, most of the time, edits to the writer's output of four sets: two revealed from
// one source with hidden terminals and subtrees, the same set again (its root repeated),
// and an empty one. Nothing may crash, hang or allocate on the word of the input. A set
// read whole is hashed, searched for each entry it shows, and written and read back to the
// same shape and root hash; a hash type no function computes is refused on reading.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/merkle_set_blinded.h"
#include "general/merkle_set_blinded_stream.h"
#include "general/merkle_set_standard.h"
#include "general/merkle_unit_stream.h"
#include "general/serialization/s_core.h"
#include "general/serialization/s_core_safebinary.h"
#include "general/serialization/s_string_stream.h"
#include "fuzz_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using SizeT = tarvo::int_e<unsigned int>;
using Text = tarvo::basic_string<char>;
using Writer = Streamer<Config<BinaryWriterCore, Version1, true, FilterNone>>;
using Reader = Streamer<Config<BinaryReaderCore, Version1, true, FilterNone>>;
using fuzz_support::failed;

// An entry as a blinded set holds it: a key and a flag, or, hidden, the digest it stands for.
struct Entry : tarvo::RefCountableDecorator<Entry> {
  Text key;
  bool value = false;
  bool hidden = false;
  HashCode digest;

  TidbitVector getCode() const {
    if (hidden) return TidbitVector();
    return TidbitVector(key.raw_data(), key.length().v()).getOriginal();
  }
  bool isHidden() const { return hidden; }
  template <typename Self, typename S>
  static void describe(Self& self, S& s) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(50);
    if constexpr (S::kHashing) {
      if (self.hidden) return s.core().currentLevel()->setForceResult(self.digest);
    }
    s.template process<bool>(self.hidden, kw::get(kw::IsBlinded), false);
    TARVO_BARRIER(55);
    if (self.hidden) {
      if constexpr (!S::kHashing) s.template process<HashCode>(self.digest, kw::get(kw::Hash), false);
      return;
    }
    s.template process<Text>(self.key, kw::get(kw::Key), false);
    TARVO_BARRIER(61);
    s.template process<bool>(self.value, kw::get(kw::Value), false);
  }
  template <typename S>
  void doStream(S& s) const {
    describe(*this, s);
  }
  template <typename S>
  void doStream(S& s) {
    describe(*this, s);
  }
};

using Handle = tarvo::ConstHandle<Entry>;
using Traits = MerkleTraitsRefCounted<Entry>;
using Source = MerkleSetStandard<Handle, Traits>;
using Blinded = MerkleSetBlinded<Handle, Traits>;
constexpr size_t kSets = 4;

template <typename S, typename Sets>
void streamSets(S& s, Sets& sets) {
  FlagStack::FlagStackGuard scope;
  PushGuard<S> top(s, kw::get(kw::Top), false);
  TARVO_BARRIER(84);
  for (uint64_t i = 0; i < kSets; ++i) {
    Keyword k = kw::get(kw::Member);
    k.m_indexed = true;
    k.m_index = i;
    s.template process<Blinded>(sets[i], k, false);
    TARVO_BARRIER(90);
  }
}

Bytes writeSets(const std::vector<Blinded>& sets) {
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  {
    BinaryWriterCore core(out);
    core.init();
    {
      Writer s(core);
      streamSets(s, sets);
    }
    if (!failed()) core.flush();
  }
  Bytes bytes(out.size().v());
  if (!bytes.empty()) out.dump(bytes.data());
  return bytes;
}

bool readSets(const Bytes& bytes, std::vector<Blinded>& sets) {
  tarvo::istream_memory<unsigned char> in(bytes.data(), SizeT(static_cast<unsigned>(bytes.size())),
                                          tarvo::allocator());
  BinaryReaderCore core(in);
  {
    Reader s(core);
    streamSets(s, sets);
  }
  if (!failed()) core.finalize();
  return !failed();
}

Handle shown(const std::string& key, bool value) {
  Entry* e = tarvo::allocator()->allocate_and_construct<Entry>(1);
  e->key = Text(key, tarvo::allocator());
  e->value = value;
  return Handle(e);
}

Handle hiddenEntry(const HashCode& digest) {
  Entry* e = tarvo::allocator()->allocate_and_construct<Entry>(1);
  e->hidden = true;
  e->digest = digest;
  return Handle(e);
}

Handle copied(const Handle& e) { return shown(std::string(e->key.raw_data(), e->key.length().v()), e->value); }

// The set showing the entries of keys, every other subtree hidden under type.
Blinded reveal(const Source& source, const std::vector<std::string>& keys, HashType type) {
  using Reveal = HashRevealVis<Source, Blinded>;
  typename Reveal::RevealMap map;
  for (const std::string& key : keys) {
    Source::Path path(tarvo::AllocateNotInitialize{}, SizeT(0u));
    source.FindSpecial(TidbitVector(key.data(), key.size()).getOriginal(), path);
    for (unsigned i = 0; i < path.size().v(); ++i) {
      const bool last = i + 1 == path.size().v();
      auto it = map.find(path.at(SizeT(i)));
      if (it == map.end())
        map.insert(path.at(SizeT(i)), last);
      else if (last)
        it->value = true;
    }
  }
  Reveal visitor(map, type, tarvo::function<Handle(const HashCode&)>(hiddenEntry),
                 tarvo::function<Handle(const Handle&)>(copied), tarvo::function<Handle(const Handle&)>(copied));
  return Blinded(visitor.visit(*source.ptr()), type, VersionNumber{1, 0});
}

// Never destroyed: units must not outlive the trie's release queue at exit.
const std::vector<Blinded>& originals() {
  static const std::vector<Blinded>& sets = *new std::vector<Blinded>([] {
    Source source;
    for (const char* key : {"b", "a", "ab", "abc", "abd", "bz", "\x80"}) source = source.Insert(shown(key, true));
    // "a" and "ab" end on the path to "abc": hidden terminals.
    const Blinded one = reveal(source, {"abc"}, HashType::BL2B);
    const Blinded two = reveal(source, {"a", "bz"}, HashType::S256);
    return std::vector<Blinded>{one, two, one, Blinded(HashCode::Metadata(HashType::BL2B))};
  }());
  return sets;
}

// The trie as text: windows, slots, entries; equal for a set and its copy read back.
std::string shape(const Blinded::Unit* u) {
  if (u == nullptr) return "-";
  std::string text = std::to_string(u->window().start()) + "+" + std::to_string(u->window().length());
  if (u->isLeaf()) {
    const Entry& e = *static_cast<const Blinded::Leaf*>(u)->getDatum();
    return "L" + text + (e.hidden ? "#" : "(" + std::string(e.key.raw_data(), e.key.length().v()) + ")");
  }
  const auto* n = static_cast<const Blinded::Node*>(u);
  text = "N" + text + "[";
  for (int s = 0; s < 5; ++s) text += shape(n->slot(s).get()) + " ";
  return text + "]";
}

// A set the reader accepted (and so validated): hashed, and searched for what it shows.
void exercise(const Blinded& set) {
  (void)set.RootHash();
  (void)set.Hash();
  std::vector<Handle> entries;
  set.Map(tarvo::function<void(const Handle&)>([&](const Handle& e) { entries.push_back(e); }));
  for (const Handle& e : entries) {
    if (e->hidden) continue;
    const Handle* found = set.Find(e->getCode());
    if (found == nullptr || found->get() != e.get()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::resetErrors();
  static const Bytes written = writeSets(originals());
  const Bytes stream = fuzz_support::streamFrom(data, size, written);
  {
    std::vector<Blinded> sets(kSets);
    if (readSets(stream, sets)) {
      for (const Blinded& set : sets) exercise(set);
      // The reader refuses a type no function computes (CNST): every set read hashes.
      if (failed()) __builtin_trap();
      std::vector<HashCode> roots;
      for (const Blinded& set : sets) roots.push_back(set.RootHash());
      const Bytes again = writeSets(sets);
      if (failed()) __builtin_trap();
      std::vector<Blinded> back(kSets);
      if (!readSets(again, back)) __builtin_trap();
      for (size_t i = 0; i < kSets; ++i) {
        if (shape(back[i].ptr()) != shape(sets[i].ptr())) __builtin_trap();
        if (!(back[i].getHashMetadata() == sets[i].getHashMetadata())) __builtin_trap();
        if (!(back[i].RootHash() == roots[i])) __builtin_trap();
      }
    }
  }
  fuzz_support::resetErrors();
  return 0;
}
