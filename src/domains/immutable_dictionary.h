#pragma once
// IMMUTABLE_DICTIONARY (11): the engine's container value, a persistent Merkle set of
// entries (RTEPair: key, value). Every update returns a new dictionary that shares every
// untouched unit and entry with the old one; nothing changes a dictionary in place.
//
// Keys are filed under their key codes (Domain::getKeyCode): two keys are one key exactly
// when their key codes are equal, whatever their domains' Equals says. The INTEGER 1 and
// the STRING "1" are different keys; a dictionary key is filed under its content hash.
// Entries run in key-code order (unsigned bytes, a proper prefix first): integer keys as
// 0..9, -1..-9, 10..99, -10..-99, 100, ...
//
// Arrays are dictionaries with IsArray set, keyed by INTEGER indices. The flag changes the
// printed form and the JSON kind and is carried by updates; it takes no part in equality,
// order or the content hash. Nothing checks an array's keys: it may hold gaps and any key.
//
// Equality and order compare the sets' Merkle hashes under the process-wide default hash
// type (cached subtree hashes reused): equal contents are equal, and the order of
// different dictionaries is that of their hashes.
//
// Stream form (writer and reader): right after the value's "Id", "Contents" holding the
// set's "Root" pointer record (PtrState, PtrID, then on its first meeting Size and each
// entry's pointer record under Member[i] in key-code order), then "IsArray". Roots and
// entries are shared through the stream's pointer table. The reader rebuilds the set by
// insertion: entries out of order or with repeated keys read as their insertions produce
// (the later wins); a null entry, or a REPEAT of an id of another kind, is refused. The
// hasher feeds a level "Top" holding the root's Merkle hash (nothing when empty). See
// docs/dictionary_byte_form.md.
//
// Every operation follows the barrier form of error_stack.h; failures return NIL.

#include <cstdint>
#include <new>
#include <utility>

#include "domains/dictionary_visualization.h"
#include "domains/domain.h"
#include "domains/strings.h"
#include "domains/value_depth.h"
#include "eval/data_element.h"
#include "eval/data_element_stream.h"
#include "general/merkle_set_standard.h"
#include "general/merkle_set_standard_stream.h"
#include "general/merkle_set_visitors.h"
#include "general/run_budget.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

// One entry: key, value and the key's key code, computed on first use and kept. Shared by
// every dictionary that holds it; never changed once in a set.
//
// An entry in a block of its own keeps a short key code inside that block, so that making
// and dropping an entry is one allocation, not two. Trie windows over the code may outlive
// the entry: the code's record then holds the block, and the last reference to either
// gives it back. The block also has room for the first trie leaf that holds the entry (a
// set read from bytes makes one per entry): that leaf holds the entry, so the entry and
// its block outlive it.
class RTEPair final : public tarvo::RefCountable {
  // First, so that they fill the padding after the count.
  mutable bool m_placed = false;
  mutable bool m_leafTaken = false;
  // The entry's depth plus one once measured, 0 before.
  mutable uint16_t m_depth = 0;

 public:
  // NIL key and value, no key code: what the stream reader fills.
  RTEPair() = default;
  // Copies of values fail by signalling, never by throwing.
  RTEPair(const RTElement& key, const RTElement& value) noexcept : Key(key), Value(value) {}
  // Key and value made in place from what makeKey() and makeValue() return, neither copied.
  template <typename MakeKey, typename MakeValue>
  RTEPair(std::in_place_t, MakeKey&& makeKey, MakeValue&& makeValue) noexcept
      : Key(makeKey()), Value(makeValue()) {}
  // Key, value and the key code shared; the copy keeps no code in its own block.
  RTEPair(const RTEPair& other)
      : tarvo::RefCountable(), m_code(other.m_code ? other.m_code->share() : nullptr), Key(other.Key), Value(other.Value) {}
  RTEPair& operator=(const RTEPair& other) {
    Key = other.Key;
    Value = other.Value;
    m_depth = 0;
    setCode(other.m_code ? other.m_code->share() : nullptr);
    return *this;
  }
  ~RTEPair() override { setCode(nullptr); }

  // Entries are made and dropped by the thousand on every read, so the allocator is kept
  // as a plain pointer, as trie units keep theirs: it holds itself while the block is live.
  tarvo::Handle<tarvo::IAllocatorBase> getAllocator() const override {
    return tarvo::Handle<tarvo::IAllocatorBase>(m_allocator);
  }
  void setAllocator(const tarvo::Handle<tarvo::IAllocatorBase>& allocator) override { m_allocator = allocator.get(); }
  // Straight back to the recorded allocator; with the key code in the block, the block
  // goes when the code's last window does.
  void destroy() override;

  // The key's key code over a buffer of its own; the key's domain is asked once. Empty with
  // an error pending on failure.
  TidbitVector getCode() const {
    if (m_code != nullptr) [[likely]]
      return TidbitVector::sharing(m_code);
    return makeCode();
  }
  // Writes the key code into the block where the key's domain is a common one, whose code
  // is written without a call through the domain and cannot fail; true when it did. Nothing
  // once the entry has a code, outside a block of its own or with an error pending.
  bool placeDirectCode() const;
  // Key and value rendered plain, joined by "->".
  tarvo::basic_string<char> Trace() const;
  // The deeper of key and value (value_depth.h), measured once: an entry in a set never
  // changes.
  int nestingWeight() const {
    if (m_depth != 0) [[likely]]
      return m_depth - 1;
    return measureDepth();
  }
  // Notes depth 0 for an entry whose key and value are plain (no value inside either).
  void notePlain() const { m_depth = 1; }

  // Room for a trie leaf of `bytes` in this entry's block, for a set made with the entry's
  // own allocator (the block's life then keeps the allocator's), taken until leafRoomBack;
  // null when taken, too small or the entry has no block of its own.
  void* leafRoom(tarvo::IAllocatorBase* allocator, size_t bytes) const {
    if (m_leafTaken || allocator != m_allocator || allocator == nullptr || bytes > kLeafRoomBytes) return nullptr;
    m_leafTaken = true;
    return m_leafArea;
  }
  void leafRoomBack() const { m_leafTaken = false; }

  // "Key", then "Value", each as a value object; plain ones in one step where the writer
  // can (writePlainValue).
  template <typename S>
  void doStream(S& streamer) const {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(133);
    if (!writePlainValue(streamer, Key, kw::get(kw::Key))) streamer.template process<RTElement>(Key, kw::get(kw::Key), false);
    TARVO_BARRIER(135);
    if (!writePlainValue(streamer, Value, kw::get(kw::Value)))
      streamer.template process<RTElement>(Value, kw::get(kw::Value), false);
  }
  template <typename S>
  void doStream(S& streamer) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(142);
    setCode(nullptr);
    m_depth = 0;
    streamer.template process<RTElement>(Key, kw::get(kw::Key), false);
    TARVO_BARRIER(146);
    streamer.template process<RTElement>(Value, kw::get(kw::Value), false);
  }

  // An entry from the current allocator, made from args (its block charged to the run in
  // progress by the allocator); null with an error pending when the run cannot hold it or
  // the allocation fails.
  template <typename... A>
  static RTEPair* make(A&&... args) {
    return tarvo::AllocatorStack::instance().current()->construct_counted<RTEPair>(std::forward<A>(args)...);
  }
  // What an entry's block is charged (__allocator::chargedBytes).
  static constexpr uint64_t kRunCharge = 384;

  // Room for a record and the bytes of any integer key's code, or a string key's up to 29
  // characters.
  static constexpr size_t kInlineCodeBytes = 32;
  // A dictionary's trie leaf (checked where the set type is complete).
  static constexpr size_t kLeafRoomBytes = 104;

 private:

  // getCode's first computation: a common domain's code written into the block, else
  // codeFromDomain.
  TidbitVector makeCode() const;
  // The code through the key's domain, under its barriers.
  [[gnu::noinline]] TidbitVector codeFromDomain() const;
  // nestingWeight's first measurement.
  [[gnu::noinline]] int measureDepth() const;

  // Takes over one reference to record (may be null) and gives up the one held.
  void setCode(TidbitVector_IMPL* record) const {
    TidbitVector_IMPL* previous = m_code;
    m_code = record;
    if (previous != nullptr) previous->detach();
  }

  // The record placed in the block. REQUIRES: m_placed.
  TidbitVector_IMPL* placedCode() const { return std::launder(reinterpret_cast<TidbitVector_IMPL*>(m_codeArea)); }

  // The key code's record, counted; the code is always its whole buffer.
  mutable TidbitVector_IMPL* m_code = nullptr;
  tarvo::IAllocatorBase* m_allocator = nullptr;
  // A record and its bytes, placed at most once, by getCode (m_placed).
  alignas(TidbitVector_IMPL) mutable unsigned char m_codeArea[sizeof(TidbitVector_IMPL) + kInlineCodeBytes];
  // What building a trie touches of an entry (count, code, leaf) comes first, the values
  // after.
  alignas(8) mutable unsigned char m_leafArea[kLeafRoomBytes];

 public:
  RTElement Key;
  RTElement Value;
};
static_assert(tarvo::__allocator::heapCharge(tarvo::__allocator::chargedBytes(sizeof(RTEPair))) == RTEPair::kRunCharge,
              "an entry with its leaf is charged 384 bytes");

// Writing an entry reads its count, near its start, then its key's and its value's domain
// and first word (a plain value's whole record), either of which may cross into the next
// line; the rest of its block (the code, a leaf the walk has loaded already) is not asked
// for.
// A text's bytes lie in a buffer block of their own, whose storage may lie in another: the
// writer asks for each of the two once what points at it is loaded.
template <>
struct ElementPrefetch<RTEPair> {
  [[gnu::always_inline]] static void prefetch(const RTEPair* entry) {
    __builtin_prefetch(entry);
    for (const RTElement* side : {&entry->Key, &entry->Value}) {
      const char* head = reinterpret_cast<const char*>(side);
      __builtin_prefetch(head);
      __builtin_prefetch(head + 15);
    }
  }
  [[gnu::always_inline]] static void prefetchHeld(const RTEPair* entry) {
    if (entry == nullptr) return;
    for (const RTElement* side : {&entry->Key, &entry->Value})
      if (side->domainID() == kStringsID) __builtin_prefetch(side->record<S_Data>().m_str.bufferRecord());
  }
  [[gnu::always_inline]] static void prefetchHeldBytes(const RTEPair* entry) {
    if (entry == nullptr) return;
    for (const RTElement* side : {&entry->Key, &entry->Value})
      if (side->domainID() == kStringsID) __builtin_prefetch(side->record<S_Data>().m_str.raw_data());
  }
};

namespace immutable_dictionary_detail {

// An entry whose key and value are both plain (integers, NIL, TRUE, FALSE, short texts) as
// one page run: its level and the two values' objects, the bytes of its description.
template <typename S>
class PlainEntry {
 public:
  static constexpr unsigned kItems = 1 + 2 * plain_value::Record::kItems;
  static constexpr unsigned kLevels = 1 + plain_value::Record::kLevels;

  // False where the description must run instead.
  bool take(S& streamer, const RTEPair& pair) {
    if constexpr (s_streamer_detail::FilterJudges<typename S::TFilter, RTEPair>) {
      return false;
    } else {
      return plain_value::writable(streamer) && m_key.take<S>(pair.Key) && m_value.take<S>(pair.Value);
    }
  }
  unsigned bytes() const { return s_core_safebinary_detail::kMaxObjectHeader + 2 * plain_value::Record::kBytes; }
  // REQUIRES: keyword outlives the run.
  void compose(BinaryWriterCore::PageRun& run, const Keyword& keyword) const {
    run.push(keyword);
    m_key.compose(run, kw::get(kw::Key));
    m_value.compose(run, kw::get(kw::Value));
    run.pop();
  }
  // The pattern key of compose's bytes: both values' shapes. False where there is none.
  bool shape(BinaryWriterCore::RunPattern::Key& key) const {
    static_assert(kMaxPlainFields <= 2, "two values' field codes fill one word");
    uint64_t keyWord, keyCodes, valueWord, valueCodes;
    if (!m_key.shape(keyWord, keyCodes) || !m_value.shape(valueWord, valueCodes)) return false;
    key.m_words[0] = uint64_t(1) << 63 | keyWord << 32 | valueWord;
    key.m_words[1] = keyCodes << 32 | valueCodes;
    return true;
  }
  // compose's variable values, in order; their number.
  unsigned values(uint64_t* out) const {
    const unsigned n = m_key.values(out);
    return n + m_value.values(out + n);
  }

 private:
  plain_value::Record m_key, m_value;
};

}  // namespace immutable_dictionary_detail

// Binary writers build a plain entry as one page run, its "PtrObject" level included, and
// where the pointer table allows, its record's head with it (InPage): the bytes of the
// description, which runs for every other entry and wherever the run cannot go.
template <typename S>
struct StreamerTraits<RTEPair, S, std::enable_if_t<std::is_same_v<typename S::TCore, BinaryWriterCore>>> {
  using InPage = immutable_dictionary_detail::PlainEntry<S>;

  template <typename V>
  static void ProcessStream(S& streamer, V& pair, const Keyword& keyword, bool flat) {
    if constexpr (!S::kReading) {
      if (!flat && writePlain(streamer, pair, keyword)) return;
    }
    streamDescribedEntry(streamer, pair, keyword, flat);
  }

 private:
  static bool writePlain(S& streamer, const RTEPair& pair, const Keyword& keyword) {
    InPage body;
    return body.take(streamer, pair) &&
           streamer.core().composeInPage(body.bytes(), InPage::kItems, InPage::kLevels,
                                         [&](BinaryWriterCore::PageRun& run) { body.compose(run, keyword); });
  }
};

// Binary readers take a new entry whose key and value are both plain, with its pointer
// record, in one page run (PtrsIn::processNewInPage): what the description reads from the
// same bytes, which runs for every other entry and wherever the run cannot go.
template <typename S>
struct PtrObjectInPage<RTEPair, S, std::enable_if_t<std::is_same_v<typename S::TCore, BinaryReaderCore>>> {
  static constexpr bool kDeclared = true;
  void take(S& streamer, BinaryReaderCore::PageRun& run) {
    // The description would check the native stack twice more on its way down.
    if (s_streamer_detail::nativeStackLow()) return run.invalidate();
    m_allocator = &streamer.getAllocator();
    run.push(kw::PtrObject);
    m_key.take<S>(run, kw::Key);
    m_value.take<S>(run, kw::Value);
    run.pop();
  }
  bool again(S& streamer, const uint64_t* values) {
    if (s_streamer_detail::nativeStackLow()) return false;
    m_allocator = &streamer.getAllocator();
    m_value.again(m_key.again(values));
    return true;
  }
  // Key and value made in place in the entry. Null after a failed allocation (the error is
  // pending).
  RTEPair* make() const {
    RTEPair* entry = RTEPair::make(
        std::in_place, [this] { return m_key.make(*m_allocator); }, [this] { return m_value.make(*m_allocator); });
    // The set the entry goes to asks for its key code next, and compares it at once: made
    // here, its chain of arithmetic runs beside the record's remaining steps.
    if (entry != nullptr) {
      entry->notePlain();
      entry->placeDirectCode();
    }
    return entry;
  }
  const tarvo::allocator* m_allocator = nullptr;
  plain_value::Taken m_key, m_value;
};

using RTEPairHandle = tarvo::ConstHandle<RTEPair>;
using ID_Set = MerkleSetStandard<RTEPairHandle, MerkleTraitsRefCounted<RTEPair>>;
static_assert(sizeof(ID_Set::Leaf) <= RTEPair::kLeafRoomBytes && alignof(ID_Set::Leaf) <= 8,
              "an entry has room for its leaf");

// The record: the entry set and the array flag.
struct ID_Data {
  ID_Set Contents;
  bool IsArray = false;

  ID_Data() = default;
  // Spelled out: a record made in place from these is not left to parenthesised aggregate
  // initialisation, which not every compiler takes.
  ID_Data(ID_Set contents, bool isArray) noexcept : Contents(std::move(contents)), IsArray(isArray) {}

  // The set's Merkle hash under the default hash type (NullIndicator0 when empty).
  HashCode HashID() const { return Contents.Hash(); }
  // "IMM_D:" and the 64 upper-case hex digits of HashID.
  tarvo::basic_string<char> Visualize() const;
  // By set hash: equal digests; unsigned digest order.
  bool operator==(const ID_Data& other) const;
  bool operator<(const ID_Data& other) const;

  // Writers and readers: Contents, then IsArray. The hasher: the level Top holding the
  // root's Merkle hash.
  template <typename S>
  void doStream(S& streamer) const {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(377);
    if constexpr (S::kHashing) {
      HashVis visitor(streamer);
      if (const auto* root = Contents.ptr()) root->Visit(visitor);
    } else {
      streamer.template process<ID_Set>(Contents, kw::get(kw::Contents), false);
      TARVO_BARRIER(383);
      streamer.template process<bool>(IsArray, kw::get(kw::IsArray), false);
    }
  }
  template <typename S>
  void doStream(S& streamer) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(390);
    streamer.template process<ID_Set>(Contents, kw::get(kw::Contents), false);
    TARVO_BARRIER(392);
    streamer.template process<bool>(IsArray, kw::get(kw::IsArray), false);
  }
};

// An iterator over a dictionary's entries; holds the units it walks, so it outlives the
// value it was made from and sees the entries as they were.
class ID_Iterator final : public DomainIterable::Iterator {
 public:
  explicit ID_Iterator(ID_Set::Iterator it) : m_it(std::move(it)) {}
  bool more(CallContext&, const RTElement&) const override { return m_it.more(); }
  void next(CallContext&, const RTElement&) override { m_it.next(); }
  // The current entry's key and value. REQUIRES: more().
  RTElement reducer(CallContext&, const RTElement&) const override { return m_it.datum()->Key; }
  RTElement product(CallContext&, const RTElement&) const override { return m_it.datum()->Value; }

 private:
  ID_Set::Iterator m_it;
};

class D_ImmutableDictionary final : public DomainTrivial,
                                    public DomainIterable,
                                    public DomainDecl<D_ImmutableDictionary>,
                                    public VisualizeRTESet {
 public:
  const char* Name() const override { return "IMMUTABLE_DICTIONARY"; }
  bool supportsOrdering() const override { return true; }
  bool supportsSlice() const override { return true; }
  size_t actualDataSize() const override { return sizeof(ID_Data); }

  // One step: pops the key and sets the call's result to its value, NIL when absent.
  void evaluateReduction(CallContext& call) override;
  // Over call.producer(): forward from the smallest key code or reverse from the greatest;
  // with fromKey, from the first entry not below start's key code (forward) or the last not
  // above it (reverse). Null on failure.
  void* IBegin(CallContext& call, bool reverse, bool fromKey, const RTElement& start) override;

  tarvo::basic_string<char> Visualize(const RTElement& value, bool asCode) override;
  void VisualizeEx(const RTElement& value, VisualizeData& out, bool asCode) override;

  void initData(RTElement& value) override;
  void emplaceData(const RTElement& source, RTElement& target) override;
  // Releases the root through the trie's deferred release: dropping a dictionary nested
  // however deep never recurses.
  void destroyData(RTElement& value) override;
  bool Equals(const RTElement& a, const RTElement& b) override;
  bool Less(const RTElement& a, const RTElement& b) override;
  // 1 for an array, 2 for a dictionary.
  int getJSONType(const RTElement& value) const override;

  // A new dictionary keyed by by's keys, holding dict's values at by's values (an entry
  // under the NIL key counts as missing). A missing one is refused in a hard slice
  // ("Encountered a NIL value when processing a slice, which is not allowed for hard
  // (strict) slices") and left out in a soft one; a by that does not iterate: "Domain " +
  // name + " used as a slice (right) side of the slicing operator, is not iterable". The
  // result is an array exactly when dict is.
  RTElement slice(EvalContext& context, const RTElement& dict, const RTElement& by, bool soft) override;
  // Calls f on each key and then its value, in key-code order; once an error is pending the
  // remaining calls are skipped.
  void Map(tarvo::function<void(const RTElement&)> f, const RTElement& dict) const override;

  // ---- construction and update (static; arguments unchanged; NIL on failure) -----------

  // A dictionary holding set (shared) with the array flag; refused past kMaxValueDepth
  // ("Value nested deeper than 256 levels").
  static RTElement create(ID_Set set, bool isArray);
  // The empty dictionary, or the empty array.
  static RTElement create(bool isArray);
  // dict with key bound to value; a NIL value removes key (an absent key leaves the
  // contents as they are). The domain of dict is not checked. Refused when the result would
  // nest past kMaxValueDepth.
  static RTElement immutableAdd(const RTElement& dict, const RTElement& key, const RTElement& value);
  // Every entry of a and of b (the same entry objects), b's winning on equal keys; an array
  // only when both are.
  static RTElement combineSets(const RTElement& a, const RTElement& b);

  // The value stored under key, or NIL (absent, or a failure: test the error flag).
  static RTElement lookup(const RTElement& dict, const RTElement& key);
  // The number of entries.
  static uint64_t size(const RTElement& dict) { return data(dict).Contents.Size(); }

  static ID_Data& data(RTElement& value) { return value.record<ID_Data>(); }
  static const ID_Data& data(const RTElement& value) { return value.record<ID_Data>(); }

  // The record under "Data", flat: Contents and IsArray follow the value's "Id".
  // A reader refuses a dictionary nested past kMaxValueDepth, however its stream nests
  // (entries may name earlier dictionaries again).
  template <typename S, typename V>
  static void serialize(S& streamer, V& value) {
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return serializeBarrier();
    streamer.template process<ID_Data>(value.template record<ID_Data>(), kw::get(kw::Data), true);
    if constexpr (S::kReading) {
      if (!FlagStack::instance().m_errorPending) value_depth::admit(value_depth::of(value));
    }
  }

 private:
  [[gnu::cold, gnu::noinline]] static void serializeBarrier();
  // create without the depth check, for a set the caller has checked.
  static RTElement make(ID_Set set, bool isArray);
};
