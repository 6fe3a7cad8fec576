#pragma once
// StringMerkleSet<V>: a persistent map from byte-string keys to values of type V, kept in a
// MerkleSetStandard of reference-counted entries (key, value). A packet keeps its globals,
// grabbed built-in functions and transactions in three of them.
//
// The key code of an entry is the key's bytes in order, 4 digits a byte, so iteration runs
// in unsigned byte order with a key before its extensions. A key containing a zero byte is
// refused by Insert and never found by Find (its code would stop at the zero byte and name
// another key). The empty key is a key like any other: its code is the empty window over a
// record of no bytes, which sorts before every other key.

#include <cstring>

#include "general/held_memory.h"
#include "general/merkle_set_standard.h"
#include "general/serialization/s_string_stream.h"

namespace string_merkle_detail {

// The string-keyed sets are the packet's: their notes carry locations in its header.
inline constexpr const char* kNoteFile = "eval/packet";
enum NoteLine : int {
  kFindEntry = 120,
  kFindSearch = 124,
  kDatumEntry = 50,
  kDatumKey = 52,
};

// The barrier of an entry's description, its note in the packet's header.
inline bool stopped(int line) { return merkle_detail::barrierAt(kNoteFile, line); }

// "Key of a string-keyed set contains a zero byte".
[[gnu::cold, gnu::noinline]] void refuseZeroByte();

// Keys are short: eight bytes a word inline beat a call to memchr.
inline bool hasZeroByte(const tarvo::basic_string<char>& key) {
  const char* bytes = key.raw_data();
  if (bytes == nullptr) return false;
  const uint64_t n = key.length().v();
  uint64_t i = 0;
  for (uint64_t w; i + 8 <= n; i += 8) {
    std::memcpy(&w, bytes + i, 8);
    if (((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) != 0) return true;
  }
  for (; i < n; ++i)
    if (bytes[i] == 0) return true;
  return false;
}

}  // namespace string_merkle_detail

template <typename V>
class StringMerkleSet {
 public:
  class Datum : public tarvo::RefCountableDecorator<Datum> {
   public:
    Datum() = default;
    // The key shares the given string's buffer; the value is copied.
    Datum(const tarvo::basic_string<char>& key, const V& value) : m_key(key), m_value(value) {}

    const tarvo::basic_string<char>& key() const { return m_key; }
    const V& value() const { return m_value; }
    // The key code of the key's bytes up to its first zero byte, over a buffer of its own
    // made on first use and shared by later calls; no record after an allocation failure.
    TidbitVector getCode() const {
      if (m_code.hasBuffer()) [[likely]]
        return m_code;
      const char* bytes = m_key.raw_data();
      const uint64_t length = bytes ? strnlen(bytes, m_key.length().v()) : 0;
      FlagStack::FlagStackGuard scope;
      // The empty key still needs a record: a code without one is the failure value.
      uint8_t* unused = nullptr;
      TidbitVector owned = length == 0 ? TidbitVector::makeOwned(0, unused) : TidbitVector::copyOf(bytes, length);
      if (FlagStack::instance().m_errorPending) return TidbitVector();
      m_code = std::move(owned);
      return m_code;
    }
    // The key code once made, for comparing in place; null before.
    const TidbitVector* knownCode() const { return m_code.hasBuffer() ? &m_code : nullptr; }
    int streamTYPE() const { return 0; }
    // The entry's text in traces: its key.
    tarvo::basic_string<char> Trace() const { return m_key; }

    // The key under Key, then the value under Value.
    template <typename S>
    void doStream(S& streamer) const {
      using string_merkle_detail::stopped;
      FlagStack::FlagStackGuard scope;
      if (stopped(string_merkle_detail::kDatumEntry)) return;
      streamer.template process<tarvo::basic_string<char>>(m_key, kw::get(kw::Key), false);
      if (stopped(string_merkle_detail::kDatumKey)) return;
      streamer.template process<V>(m_value, kw::get(kw::Value), false);
    }
    template <typename S>
    void doStream(S& streamer) {
      using string_merkle_detail::stopped;
      FlagStack::FlagStackGuard scope;
      if (stopped(string_merkle_detail::kDatumEntry)) return;
      m_code = TidbitVector();
      streamer.template process<tarvo::basic_string<char>>(m_key, kw::get(kw::Key), false);
      if (stopped(string_merkle_detail::kDatumKey)) return;
      streamer.template process<V>(m_value, kw::get(kw::Value), false);
    }

   private:
    tarvo::basic_string<char> m_key;
    V m_value{};
    mutable TidbitVector m_code;
  };

  using DatumHandle = tarvo::ConstHandle<Datum>;
  using Set = MerkleSetStandard<DatumHandle, MerkleTraitsRefCounted<Datum>>;
  using Iterator = typename Set::Iterator;

  StringMerkleSet() = default;
  explicit StringMerkleSet(const Set& set) : m_set(set) {}

  const Set& set() const { return m_set; }
  uint64_t Size() const { return m_set.Size(); }
  HashCode Hash(tarvo::allocator a = tarvo::allocator(nullptr)) const { return m_set.Hash(a); }

  // The map with key bound to value (an entry of that key replaced). Refuses a key with a
  // zero byte ("Key of a string-keyed set contains a zero byte"); on
  // failure an empty map, error pending. The entry comes from the current allocator.
  StringMerkleSet Insert(const tarvo::basic_string<char>& key, const V& value) const {
    if (string_merkle_detail::hasZeroByte(key)) [[unlikely]] {
      string_merkle_detail::refuseZeroByte();
      return StringMerkleSet();
    }
    FlagStack::FlagStackGuard scope;
    Datum* datum = tarvo::allocator()->template allocate_and_construct<Datum>(1, key, value);
    if (datum == nullptr) return StringMerkleSet();
    const DatumHandle held(datum);
    if (FlagStack::instance().m_errorPending) return StringMerkleSet();  // the run could not pay
    return StringMerkleSet(m_set.Insert(held));
  }
  StringMerkleSet Insert(const DatumHandle& datum) const {
    if (string_merkle_detail::hasZeroByte(datum->key())) [[unlikely]] {
      string_merkle_detail::refuseZeroByte();
      return StringMerkleSet();
    }
    return StringMerkleSet(m_set.Insert(datum));
  }

  // The value bound to key, or null: absent, or a failure (test the error flag). A key with
  // a zero byte is absent. Valid while the map holds the entry.
  const V* Find(const tarvo::basic_string<char>& key) const {
    using namespace string_merkle_detail;
    FlagStack::FlagStackGuard scope;
    if (FlagStack::instance().m_errorPending) [[unlikely]] {
      ErrorStack::barrierHit(kNoteFile, kFindEntry);
      return nullptr;
    }
    const char* bytes = key.raw_data();
    const uint64_t length = key.length().v();
    if (hasZeroByte(key)) return nullptr;
    // A lookup key borrows the key's bytes: nothing is copied or allocated.
    const BorrowedKeyCode code(bytes, length);
    if (m_set.empty()) return nullptr;
    const DatumHandle* found = m_set.Find(code.code());
    if (FlagStack::instance().m_errorPending) [[unlikely]] {
      ErrorStack::barrierHit(kNoteFile, kFindSearch);
      return nullptr;
    }
    return found ? &(*found)->value() : nullptr;
  }

  Iterator begin() const { return m_set.begin(&Set::DefaultCondition::Instance()); }
  static const tarvo::basic_string<char>& key(const Iterator& it) { return it.datum()->key(); }
  static const V& value(const Iterator& it) { return it.datum()->value(); }
  void Trace(typename Set::TextStream& out) const { m_set.Trace(out); }
  int streamTYPE() const { return 0; }

 private:
  Set m_set;
};
