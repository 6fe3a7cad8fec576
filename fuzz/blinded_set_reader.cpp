// Blinded tries over hostile bytes, unit by unit: unit records (node and leaf, new, repeated,
// null, of another row, their own number inside them), unit types, nodes in terminal slots,
// leaves without entries, key windows and their shared buffers. The input is the stream
// itself or, most of the time, edits to the writer's output of two tries that share units.
// Nothing may crash, hang or allocate on the word of the input. A trie read is validated
// from its root as its owner does; a valid one is then hashed, searched for each of its
// entries, and written and read back to the same hash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/merkle_set_visitors.h"
#include "general/merkle_unit_stream.h"
#include "general/serialization/s_core.h"
#include "general/serialization/s_core_safebinary.h"
#include "fuzz_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using SizeT = tarvo::int_e<unsigned int>;
using Text = tarvo::basic_string<char>;
using Writer = Streamer<Config<BinaryWriterCore, Version1, true, FilterNone>>;
using Reader = Streamer<Config<BinaryReaderCore, Version1, true, FilterNone>>;
using fuzz_support::failed;

// An entry as a blinded trie holds it: a key and a flag, or, hidden, neither.
struct Entry : tarvo::RefCountableDecorator<Entry> {
  Text key;
  bool value = false;
  bool hidden = false;

  TidbitVector getCode() const {
    if (hidden) return TidbitVector();
    return TidbitVector(key.raw_data(), key.length().v()).getOriginal();
  }
  bool isHidden() const { return hidden; }
  template <typename Self, typename S>
  static void describe(Self& self, S& s) {
    FlagStack::FlagStackGuard scope;
    s.template process<bool>(self.hidden, kw::get(kw::IsBlinded), false);
    TARVO_BARRIER();
    s.template process<Text>(self.key, kw::get(kw::Key), false);
    TARVO_BARRIER();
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

using Trie = MerkleSet<tarvo::ConstHandle<Entry>, MerkleTraitsRefCounted<Entry>, HashMem>;
using UnitHandle = Trie::UnitHandle;

template <typename S, typename Roots>
void streamRoots(S& s, Roots& roots) {
  FlagStack::FlagStackGuard scope;
  PushGuard<S> top(s, kw::get(kw::Top), false);
  TARVO_BARRIER();
  for (uint64_t i = 0; i < 2; ++i) {
    Keyword k = kw::get(kw::Member);
    k.m_indexed = true;
    k.m_index = i;
    s.template process<UnitHandle>(roots[i], k, false);
    TARVO_BARRIER();
  }
}

Bytes writeRoots(const std::vector<UnitHandle>& roots) {
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  {
    BinaryWriterCore core(out);
    core.init();
    {
      Writer s(core);
      streamRoots(s, roots);
    }
    if (!failed()) core.flush();
  }
  Bytes bytes(out.size().v());
  if (!bytes.empty()) out.dump(bytes.data());
  return bytes;
}

bool readRoots(const Bytes& bytes, std::vector<UnitHandle>& roots) {
  tarvo::istream_memory<unsigned char> in(bytes.data(), SizeT(static_cast<unsigned>(bytes.size())),
                                          tarvo::allocator());
  BinaryReaderCore core(in);
  {
    Reader s(core);
    streamRoots(s, roots);
  }
  if (!failed()) core.finalize();
  return !failed();
}

tarvo::ConstHandle<Entry> entry(const std::string& key, bool value) {
  Entry* e = tarvo::allocator()->allocate_and_construct<Entry>(1);
  e->key = Text(key, tarvo::allocator());
  e->value = value;
  return tarvo::ConstHandle<Entry>(e);
}

// Never destroyed: units must not outlive the trie's release queue at exit.
const std::vector<UnitHandle>& originals() {
  static const std::vector<UnitHandle>& roots = *new std::vector<UnitHandle>([] {
    Trie first;
    for (const char* key : {"b", "a", "ab", "abc", "bz", "\x80"}) first = first.Insert(entry(key, true));
    const Trie second = first.Insert(entry("abd", false));
    return std::vector<UnitHandle>{first.root(), second.root()};
  }());
  return roots;
}

HashCode hashOf(const UnitHandle& root) {
  if (!root) return HashCode::NullIndicator0;
  HashVis visitor(HashType::BL2B);
  return root->Visit(visitor);
}

// A valid trie is hashed and searched for every entry it shows.
void exercise(const UnitHandle& root) {
  if (!root) return;
  if (!root->Validate(nullptr)) return;  // refused as its owner refuses it
  (void)hashOf(root);
  std::vector<tarvo::ConstHandle<Entry>> entries;
  root->Map(tarvo::function<void(const tarvo::ConstHandle<Entry>&)>(
      [&](const tarvo::ConstHandle<Entry>& e) { entries.push_back(e); }));
  for (const auto& e : entries)
    if (!e->hidden && root->Find(e->getCode()) == nullptr) __builtin_trap();
  if (failed()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::resetErrors();
  static const Bytes written = writeRoots(originals());
  const Bytes stream = fuzz_support::streamFrom(data, size, written);
  {
    std::vector<UnitHandle> roots(2);
    if (readRoots(stream, roots)) {
      for (const UnitHandle& root : roots) exercise(root);
      const bool valid = !failed();
      fuzz_support::resetErrors();
      const Bytes again = writeRoots(roots);
      if (failed()) __builtin_trap();
      std::vector<UnitHandle> back(2);
      if (!readRoots(again, back)) __builtin_trap();
      if (valid)
        for (size_t i = 0; i < 2; ++i)
          if (!(hashOf(back[i]) == hashOf(roots[i]))) __builtin_trap();
    }
  }
  fuzz_support::resetErrors();
  return 0;
}
