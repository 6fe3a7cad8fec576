#include "domains/immutable_dictionary.h"
#include "domains/domain_record.h"

#include <cstring>
#include <optional>

#include "domains/creators.h"
#include "domains/creators_impl.h"
#include "domains/direct_key_code.h"
#include "domains/integers.h"
#include "domains/value_depth.h"
#include "eval/call_context.h"
#include "eval/data_element_stream.h"
#include "eval/eval_context.h"
#include "general/hex.h"
#include "domains/text_bytes.h"
#include "general/run_budget.h"

namespace {

constexpr const char* kFile = "immutable_dictionary";

// The note lines of this domain's barriers.
enum Line : int {
  kLineCode = 60,
  kLineCodeKey = 62,
  kLineReduction = 90,
  kLineReductionKey = 92,
  kLineReductionLookup = 95,
  kLineBegin = 110,
  kLineBeginKey = 114,
  kLineBeginMake = 120,
  kLineCreateSet = 170,
  kLineCreate = 178,
  kLineAdd = 190,
  kLineAddCode = 196,
  kLineAddEntry = 203,
  kLineAddSet = 206,
  kLineCombine = 220,
  kLineCombineInsert = 229,
  kLineLookup = 240,
  kLineLookupCode = 243,
  kLineSlice = 260,
  kLineSliceBegin = 266,
  kLineSliceStep = 272,
  kLineSliceCode = 276,
  kLineSliceInsert = 285,
  kLineMap = 300,
  kLineMapCall = 305,
  kLineCompare = 320,
  kLineSet = 340,
  kLineSetAdd = 346,
  kLineSerialize = 360,
};

[[gnu::always_inline]] inline bool barrier(int line) {
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    ErrorStack::barrierHit(kFile, line);
    return true;
  }
  return false;
}

const ID_Set::DefaultCondition* everyUnit() { return &ID_Set::DefaultCondition::Instance(); }

// The key code of key through its domain; empty with an error pending on failure.
TidbitVector keyCodeOf(const RTElement& key) {
  Domain* domain = key.getDomain();
  if (domain == nullptr) return TidbitVector();
  // Short keys take the direct code and never come here; a long text's bytes are copied
  // into its code, which pays for them (TidbitVector::makeOwned).
  return domain->getKeyCode(key);
}

// A looked-up key's code (a lookup, a removal, an iteration's start): a common domain's over
// bytes on the stack, borrowed for the lookup (anything that shares it takes a copy), else
// the domain's own. Made after the caller's barrier; empty with an error pending when the
// domain's fails.
class ProbeCode {
 public:
  explicit ProbeCode(const RTElement& key) {
    if (const size_t n = writeDirectKeyCode(key, m_bytes, sizeof m_bytes))
      m_borrowed.emplace(reinterpret_cast<const char*>(m_bytes), n);
    else
      m_own = keyCodeOf(key);
  }
  ProbeCode(const ProbeCode&) = delete;
  ProbeCode& operator=(const ProbeCode&) = delete;

  const TidbitVector& code() const { return m_borrowed ? m_borrowed->code() : m_own; }

 private:
  // Room for any INTEGER key's code and a STRING key's up to 125 bytes.
  alignas(8) uint8_t m_bytes[128];
  std::optional<BorrowedKeyCode> m_borrowed;
  TidbitVector m_own;
};

// A new entry from the current allocator, or an empty handle with its error pending.
RTEPairHandle makeEntry(const RTElement& key, const RTElement& value) {
  // One counted object: no handle on the allocator and no array path for it.
  return RTEPairHandle(RTEPair::make(key, value));
}

// The stored entry of key code k in set, or null.
const RTEPair* findEntry(const ID_Set& set, const TidbitVector& k) {
  const RTEPairHandle* found = set.Find(k);
  return found ? found->get() : nullptr;
}

[[gnu::cold, gnu::noinline]] void refuseSet() {
  ErrorStack::instance().signalError<CEvalError>(kFile, kLineSet,
                                                 "Trying to add element to a value which is not a dictionary or array");
}

}  // namespace

// ---- RTEPair ------------------------------------------------------------------------------

bool RTEPair::placeDirectCode() const {
  if (m_code != nullptr || m_placed || m_allocator == nullptr || FlagStack::instance().m_errorPending) return false;
  // A common domain's code is written straight after the record's place in the block;
  // nothing on this path can fail, so it needs no scope of its own.
  static_assert(kInlineCodeBytes >= kDirectKeyCodeRoom);
  const size_t n = writeDirectKeyCode(Key, m_codeArea + sizeof(TidbitVector_IMPL), kInlineCodeBytes);
  if (n == 0) return false;
  const auto offset = static_cast<uint16_t>(m_codeArea - reinterpret_cast<const unsigned char*>(this));
  TidbitVector_IMPL* record = TidbitVector_IMPL::placeIn(m_codeArea, offset, m_allocator, n);
  m_placed = true;
  ++record->m_refCount;  // the entry's, beside the block's own
  m_code = record;
  return true;
}

TidbitVector RTEPair::makeCode() const {
  if (placeDirectCode()) [[likely]]
    return TidbitVector::sharing(m_code);
  return codeFromDomain();
}

TidbitVector RTEPair::codeFromDomain() const {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineCode)) return TidbitVector();
  TidbitVector code;
  if (!m_placed && m_allocator != nullptr) {
    // The block is this entry's alone (typed allocation recorded the allocator): a short
    // code is made inside it, and the record placed there takes over the block's life.
    const auto offset = static_cast<uint16_t>(m_codeArea - reinterpret_cast<const unsigned char*>(this));
    KeyCodeRoom room(m_codeArea, offset, m_allocator, kInlineCodeBytes);
    code = keyCodeOf(Key);
    m_placed = room.placed() != nullptr;
  } else {
    code = keyCodeOf(Key);
  }
  if (barrier(kLineCodeKey)) return TidbitVector();
  // A code over borrowed bytes is made the entry's own before it is kept; every domain's
  // code is its whole buffer, which is what the entry keeps.
  if (code.hasBuffer() && !code.impl()->m_owned) code = code.getOriginal();
  if (barrier(kLineCodeKey)) return TidbitVector();
  if (!code.hasBuffer()) return code;
  setCode(code.takeRecord());
  return TidbitVector::sharing(m_code);
}

void RTEPair::destroy() {
  tarvo::IAllocatorBase* allocator = m_allocator;
  if (allocator == nullptr) {
    delete this;
    return;
  }
  if (!m_placed) {
    this->~RTEPair();
    allocator->deallocate_super(this);
    return;
  }
  // The members go now; the block goes with the last reference to the code inside it.
  TidbitVector_IMPL* record = placedCode();
  Key.~RTElement();
  Value.~RTElement();
  setCode(nullptr);
  record->detach();
}

int RTEPair::measureDepth() const {
  const int key = value_depth::of(Key), value = value_depth::of(Value);
  const int depth = key > value ? key : value;
  m_depth = static_cast<uint16_t>(depth + 1);
  return depth;
}

tarvo::basic_string<char> RTEPair::Trace() const {
  const tarvo::basic_string<char> key = Key.Visualize(false);
  const tarvo::basic_string<char> value = Value.Visualize(false);
  return (key + "->") + value;
}

// ---- ID_Data ------------------------------------------------------------------------------

tarvo::basic_string<char> ID_Data::Visualize() const {
  const HashCode hash = HashID();
  const tarvo::basic_string<char> hex = HexPrint(hash.data(), HashCode::kDigestSize);
  const char prefix[] = "IMM_D:";
  return tarvo::basic_string<char>(prefix, tarvo::int_e<unsigned int>(6u), tarvo::allocator()) + hex;
}

namespace {

// A hashing pass sets up a hashing stream and closes it: the work of a few nodes, on top of
// what the units it hashes cost.
constexpr uint64_t kHashPassSteps = 4;

// The set's digest: what its root keeps when the cache holds it under the default type, else
// a hashing pass (which would only read that cache back after building its stream). The
// missing hash with the step error pending when the run cannot pay for the pass.
HashCode digestOf(const ID_Set& set) {
  if (const auto* root = set.ptr()) {
    const HashMem& cache = root->template mem<HashMem>();
    if (!cache.m_dirty && cache.m_hash.getHashType() == DefaultHashType::instance()) return cache.m_hash;
    if (!run_budget::chargeSteps(kHashPassSteps)) return HashCode::MissingHash0;
  }
  return set.Hash();
}

}  // namespace

bool ID_Data::operator==(const ID_Data& other) const {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineCompare)) return false;
  if (Contents.ptr() == other.Contents.ptr()) return true;
  const HashCode a = digestOf(Contents);
  if (barrier(kLineCompare)) return false;
  const HashCode b = digestOf(other.Contents);
  if (barrier(kLineCompare)) return false;
  return std::memcmp(a.data(), b.data(), HashCode::kDigestSize) == 0;
}

bool ID_Data::operator<(const ID_Data& other) const {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineCompare)) return false;
  const HashCode a = digestOf(Contents);
  if (barrier(kLineCompare)) return false;
  const HashCode b = digestOf(other.Contents);
  if (barrier(kLineCompare)) return false;
  return std::memcmp(a.data(), b.data(), HashCode::kDigestSize) < 0;
}

// ---- record life --------------------------------------------------------------------------

void D_ImmutableDictionary::initData(RTElement& value) {
  makeRecord<ID_Data>(value);
}

void D_ImmutableDictionary::emplaceData(const RTElement& source, RTElement& target) {
  makeRecord<ID_Data>(target, data(source));
}

void D_ImmutableDictionary::destroyData(RTElement& value) {
  ID_Data& record = data(value);
  // The root goes through the trie's deferred release, so a dictionary held in an entry of
  // a dictionary being released is queued rather than released inside it.
  if (const ID_Set::Unit* root = record.Contents.takeRoot()) merkle_detail::releaseDeferred(root);
  record.~ID_Data();
  std::memset(value.rawData(), 0, RTElement::kDataSize);
}

bool D_ImmutableDictionary::Equals(const RTElement& a, const RTElement& b) { return data(a) == data(b); }
bool D_ImmutableDictionary::Less(const RTElement& a, const RTElement& b) { return data(a) < data(b); }
int D_ImmutableDictionary::getJSONType(const RTElement& value) const { return 2 - (data(value).IsArray ? 1 : 0); }

// ---- construction and update --------------------------------------------------------------

RTElement D_ImmutableDictionary::create(ID_Set set, bool isArray) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineCreateSet)) return RTElement();
  if (!value_depth::admit(1 + static_cast<int>(set.Nesting()))) return RTElement();
  return make(std::move(set), isArray);
}

RTElement D_ImmutableDictionary::make(ID_Set set, bool isArray) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineCreateSet)) return RTElement();
  // Made in place and returned unnamed: a default record first would take an allocator
  // handle only to drop it, and a named result is copied out (records are not moved).
  return RTElement(instance(), std::in_place_type<ID_Data>, std::move(set), isArray);
}

RTElement D_ImmutableDictionary::create(bool isArray) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineCreate)) return RTElement();
  RTElement result(instance());
  data(result).IsArray = isArray;
  return result;
}

RTElement D_ImmutableDictionary::immutableAdd(const RTElement& dict, const RTElement& key, const RTElement& value) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineAdd)) return RTElement();
  const ID_Data& record = data(dict);
  if (value.isNil()) {
    const ProbeCode probe(key);
    if (barrier(kLineAddCode)) return RTElement();
    ID_Set set = record.Contents.empty() ? ID_Set(tarvo::allocator()) : record.Contents.Remove(probe.code());
    if (barrier(kLineAddSet)) return RTElement();
    return make(std::move(set), record.IsArray);
  }
  const RTEPairHandle entry = makeEntry(key, value);
  if (barrier(kLineAddEntry)) return RTElement();
  // dict is within the bound, so the entry decides whether the result is.
  if (!value_depth::admit(1 + entry->nestingWeight())) return RTElement();
  ID_Set set = record.Contents.Insert(entry);
  if (barrier(kLineAddSet)) return RTElement();
  return make(std::move(set), record.IsArray);
}

RTElement D_ImmutableDictionary::combineSets(const RTElement& a, const RTElement& b) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineCombine)) return RTElement();
  const ID_Data& first = data(a);
  const ID_Data& second = data(b);
  ID_Set set = first.Contents;
  for (auto it = second.Contents.begin(everyUnit()); it.more(); it.next()) {
    set = set.Insert(it.datum());
    if (barrier(kLineCombineInsert)) return RTElement();
  }
  return create(set, first.IsArray && second.IsArray);
}

RTElement D_ImmutableDictionary::lookup(const RTElement& dict, const RTElement& key) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineLookup)) return RTElement();
  const ID_Set& set = data(dict).Contents;
  if (set.empty()) return RTElement();
  const ProbeCode probe(key);
  if (barrier(kLineLookupCode)) return RTElement();
  const RTEPair* entry = findEntry(set, probe.code());
  if (barrier(kLineLookupCode)) return RTElement();
  return entry ? entry->Value : RTElement();
}

namespace Create {

RTElement NewImmutableDictionary(bool isArray) {
  return entry(kLineNewImmutableDictionary, [&] { return D_ImmutableDictionary::create(isArray); });
}

}  // namespace Create

RTElement RTElement::set(const RTElement& key, const RTElement& value) const {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineSet)) return RTElement();
  if (!matchDomain(D_ImmutableDictionary::instance())) [[unlikely]] {
    refuseSet();
    return RTElement();
  }
  RTElement result = D_ImmutableDictionary::immutableAdd(*this, key, value);
  if (barrier(kLineSetAdd)) return RTElement();
  return result;
}

RTElement RTElement::set(int key, const RTElement& value) const {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineSet)) return RTElement();
  const RTElement index = D_Integers::create(static_cast<long>(key));
  if (barrier(kLineSetAdd)) return RTElement();
  return set(index, value);
}

RTElement RTElement::set(const tarvo::basic_string<char>& key, const RTElement& value) const {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineSet)) return RTElement();
  const RTElement text = Create::NewString(key);
  if (barrier(kLineSetAdd)) return RTElement();
  return set(text, value);
}

// ---- reading: indexing, iteration, slicing, mapping ---------------------------------------

void D_ImmutableDictionary::evaluateReduction(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineReduction)) return;
  const RTElement key = call.popArgument();
  if (barrier(kLineReductionKey)) return;
  // The result is copied out before the producer (which holds the entry) is replaced.
  const RTElement found = lookup(call.producer(), key);
  if (barrier(kLineReductionLookup)) return;
  call.setResult(found);
}

void* D_ImmutableDictionary::IBegin(CallContext& call, bool reverse, bool fromKey, const RTElement& start) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineBegin)) return nullptr;
  const ID_Set& set = data(call.producer()).Contents;
  ID_Iterator* iterator = nullptr;
  if (fromKey) {
    const ProbeCode probe(start);
    if (barrier(kLineBeginKey)) return nullptr;
    ID_Set::Iterator it = reverse ? set.rbegin(probe.code(), everyUnit()) : set.begin(probe.code(), everyUnit());
    if (barrier(kLineBeginKey)) return nullptr;
    iterator = makeIterator<ID_Iterator>(std::move(it));
  } else {
    iterator = makeIterator<ID_Iterator>(reverse ? set.rbegin(everyUnit()) : set.begin(everyUnit()));
  }
  if (barrier(kLineBeginMake)) {
    // An iterator made before the walk's start failed (a refused allocation) is nobody's.
    IDestroy(call, iterator);
    return nullptr;
  }
  return iterator;
}

namespace {

[[gnu::cold, gnu::noinline]] void refuseSliceBy(const RTElement& by) {
  ErrorStack::instance().signalError<CEvalError>(kFile, kLineSliceBegin, "Domain ", domainNameOf(by),
                                                 " used as a slice (right) side of the slicing operator, is not iterable");
}

[[gnu::cold, gnu::noinline]] void refuseHardSlice() {
  ErrorStack::instance().signalError<CEvalError>(
      kFile, kLineSliceStep, "Encountered a NIL value when processing a slice, which is not allowed for hard (strict) slices");
}

}  // namespace

RTElement D_ImmutableDictionary::slice(EvalContext& context, const RTElement& dict, const RTElement& by, bool soft) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineSlice)) return RTElement();
  const ID_Data& record = data(dict);
  CallContext call(context, by);
  Domain* byDomain = by.getDomain();
  if (barrier(kLineSlice)) return RTElement();
  void* iterator = byDomain->IBegin(call, false, false, RTElement());
  if (barrier(kLineSliceBegin)) return RTElement();
  if (iterator == nullptr) {
    refuseSliceBy(by);
    return RTElement();
  }
  // The iterator is released on every way out.
  struct Release {
    Domain* domain;
    CallContext& call;
    void* iterator;
    ~Release() { domain->IDestroy(call, iterator); }
  } release{byDomain, call, iterator};

  ID_Set result(tarvo::allocator{});
  while (byDomain->IMore(call, by, iterator)) {
    if (barrier(kLineSliceStep)) return RTElement();
    // The selector may be an open range: every key looked up is paid as an entry walked,
    // and an entry made as well where one is found.
    if (!run_budget::chargeEntries(1)) return RTElement();
    const RTElement newKey = byDomain->IReducer(call, by, iterator);
    const RTElement lookedUp = byDomain->IProduct(call, by, iterator);
    if (barrier(kLineSliceStep)) return RTElement();
    const ProbeCode probe(lookedUp);
    if (barrier(kLineSliceCode)) return RTElement();
    const RTEPair* found = record.Contents.empty() ? nullptr : findEntry(record.Contents, probe.code());
    if (barrier(kLineSliceCode)) return RTElement();
    if (found != nullptr && !found->Key.isNil()) {
      if (!run_budget::chargeEntriesMade(1)) return RTElement();
      const RTEPairHandle entry = makeEntry(newKey, found->Value);
      if (barrier(kLineSliceInsert)) return RTElement();
      result = result.Insert(entry);
      if (barrier(kLineSliceInsert)) return RTElement();
    } else if (!soft) {
      refuseHardSlice();
      return RTElement();
    }
    byDomain->INext(call, by, iterator);
  }
  if (barrier(kLineSliceStep)) return RTElement();
  return create(result, record.IsArray);
}

void D_ImmutableDictionary::Map(tarvo::function<void(const RTElement&)> f, const RTElement& dict) const {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineMap)) return;
  const ID_Set& set = data(dict).Contents;
  set.Map(tarvo::function<void(const RTEPairHandle&)>([f](const RTEPairHandle& entry) {
    if (barrier(kLineMapCall)) return;
    f(entry->Key);
    if (barrier(kLineMapCall)) return;
    f(entry->Value);
  }));
}

// ---- rendering ----------------------------------------------------------------------------

tarvo::basic_string<char> D_ImmutableDictionary::Visualize(const RTElement& value, bool asCode) {
  return VisualizerBase<VisualizeRTESet>::Visualize(value, asCode);
}

void D_ImmutableDictionary::VisualizeEx(const RTElement& value, VisualizeData& out, bool asCode) {
  VisualizeRTESet::VisualizeEx(value, out, asCode);
}

void D_ImmutableDictionary::serializeBarrier() { ErrorStack::barrierHit(kFile, kLineSerialize); }
