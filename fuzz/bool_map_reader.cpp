// String-keyed bool maps over hostile bytes: root and entry records (new, repeated, null, of
// another row, out of order, repeated keys), sizes against their records, keys with zero
// bytes, long keys with shared buffers. The input is the stream itself or, most of the time,
// edits to the writer's output of two maps sharing entries. Nothing may crash, hang or
// allocate on the word of the input. A map read is then validated, hashed, searched for
// every key it holds and a few it does not, and written and read back to the same hash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/serialization/s_core.h"
#include "general/serialization/s_core_hashing.h"
#include "general/serialization/s_core_safebinary.h"
#include "general/string_merkle_set_stream.h"
#include "fuzz_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using SizeT = tarvo::int_e<unsigned int>;
using Text = tarvo::basic_string<char>;
using BoolMap = StringMerkleSet<bool>;
using Writer = Streamer<Config<BinaryWriterCore, Version1, true, FilterNone>>;
using Reader = Streamer<Config<BinaryReaderCore, Version1, true, FilterNone>>;
using Hasher = Streamer<Config<HasherCore, Version1, true, FilterNone>>;
using fuzz_support::failed;

template <typename S, typename Maps>
void streamMaps(S& s, Maps& maps) {
  FlagStack::FlagStackGuard scope;
  PushGuard<S> top(s, kw::get(kw::Top), false);
  TARVO_BARRIER(35);
  s.template process<BoolMap>(maps[0], kw::get(kw::GrabbedPrimitives), false);
  TARVO_BARRIER(37);
  s.template process<BoolMap>(maps[1], kw::get(kw::Globals), false);
}

Bytes writeMaps(const std::vector<BoolMap>& maps) {
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  {
    BinaryWriterCore core(out);
    core.init();
    {
      Writer s(core);
      streamMaps(s, maps);
    }
    if (!failed()) core.flush();
  }
  Bytes bytes(out.size().v());
  if (!bytes.empty()) out.dump(bytes.data());
  return bytes;
}

bool readMaps(const Bytes& bytes, std::vector<BoolMap>& maps) {
  tarvo::istream_memory<unsigned char> in(bytes.data(), SizeT(static_cast<unsigned>(bytes.size())),
                                          tarvo::allocator());
  BinaryReaderCore core(in);
  {
    Reader s(core);
    streamMaps(s, maps);
  }
  if (!failed()) core.finalize();
  return !failed();
}

HashCode seal(const BoolMap& map) {
  HasherCore core(Version1::V, HashType::BL2B);
  Hasher s(core);
  s.process(map, kw::get(kw::Top), false);
  return failed() ? HashCode::MissingHash0 : core.result();
}

// Never destroyed: units must not outlive the trie's release queue at exit.
const std::vector<BoolMap>& originals() {
  static const std::vector<BoolMap>& maps = *new std::vector<BoolMap>([] {
    BoolMap first;
    for (const char* key : {"b", "a", "ab", "abc", "\x80z"}) first = first.Insert(Text(key, tarvo::allocator()), true);
    first = first.Insert(Text(std::string(70, 'k'), tarvo::allocator()), false);
    const BoolMap second = first.Insert(Text("c", tarvo::allocator()), false);
    return std::vector<BoolMap>{first, second};
  }());
  return maps;
}

// Lookups, validation and a hash of a map that was read.
void exercise(const BoolMap& map) {
  if (const auto* root = map.set().ptr()) {
    if (!root->Validate(nullptr)) __builtin_trap();  // a map rebuilt by insertion is well formed
    for (auto it = map.begin(); it.more(); it.next()) {
      const bool* found = map.Find(BoolMap::key(it));
      if (found == nullptr || *found != BoolMap::value(it)) __builtin_trap();
    }
  }
  for (const char* absent : {"zz", "a\x01", "\xff"}) (void)map.Find(Text(absent, tarvo::allocator()));
  if (failed()) __builtin_trap();
  (void)seal(map);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::resetErrors();
  static const Bytes written = writeMaps(originals());
  const Bytes stream = fuzz_support::streamFrom(data, size, written);
  {
    std::vector<BoolMap> maps(2);
    if (readMaps(stream, maps)) {
      for (const BoolMap& map : maps) exercise(map);
      const Bytes again = writeMaps(maps);
      if (failed()) __builtin_trap();
      std::vector<BoolMap> back(2);
      if (!readMaps(again, back)) __builtin_trap();
      for (size_t i = 0; i < 2; ++i)
        if (!(seal(back[i]) == seal(maps[i]))) __builtin_trap();
    }
  }
  fuzz_support::resetErrors();
  return 0;
}
