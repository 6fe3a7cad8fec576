#include "eval/vorn_json.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/integers.h"
#include "domains/strings.h"
#include "domains/text_bytes.h"
#include "domains/value_depth.h"
#include "general/shown_value.h"
#include "general/containers/tarvo_read_region.h"
#include "general/json_reader.h"
#include "general/json_writer.h"
#include "general/held_lists.h"
#include "general/merkle_set_builder.h"
#include "general/run_budget.h"

namespace {

using SizeT = tarvo::int_e<unsigned int>;

// Notes and errors name fixed places, whatever the line numbers of this file.
constexpr const char* kFile = "vorn_json";
enum Line : int {
  kLineSetKey = 30,
  kLineSetKeyMade = 32,
  kLineString = 40,
  kLineInteger = 45,
  kLineBoolean = 50,
  kLineOpen = 60,
  kLineClose = 70,
  kLineCloseMade = 73,
  kLineInsert = 80,
  kLineInsertEntry = 86,
  kLineInsertAdd = 90,
  kLineImport = 200,
  kLineImportRead = 215,
  kLineExport = 250,
  kLineExportClear = 253,
  kLineExportWalk = 257,
  kLineLimits = 280,
  kLineLimitsRecord = 284,
  kLineLimitsKey = 290,
  kLineLimitsUnknown = 296,
  kLineLimitsNotInteger = 301,
  kLineLimitsNegative = 307,
};

// An error pending: the note at line, and true.
bool stopped(int line) { return domainBarrier(kFile, line); }

// The key is the program's unless it is one of ours: an unknown one is only shown.
template <typename Key>
[[gnu::cold, gnu::noinline]] bool refuseLimit(int line, const char* before, const Key& key, const char* after) {
  ErrorStack::instance().signalError<CEvalError>(kFile, line, before, key, after);
  return false;
}

[[gnu::cold, gnu::noinline]] bool refuseLimitsRecord(int line) {
  ErrorStack::instance().signalError<CEvalError>(kFile, line, "Invalid limits record");
  return false;
}

bool isDictionary(const RTElement& value) { return value.matchDomain(D_ImmutableDictionary::instance()); }

// Whether the last import stopped at the value nesting bound (its reason in m_err_out).
bool g_refusedForDepth = false;

// Builds the value while the reader reads: one frame per open container, whose entries go
// to a set builder. An array's keys come in ascending key-code order, so its trie grows on
// its right edge; an object's keys come as written and go in by insertion.
class JsonImporter final : public FromJsonConstructor {
 public:
  bool pushObject() override { return open(false); }
  bool pushArray() override { return open(true); }
  bool popObject() override { return close(); }
  bool popArray() override { return close(); }

  bool setKey(const tarvo::basic_string<char>& key) override {
    FlagStack::FlagStackGuard scope;
    if (stopped(kLineSetKey)) return false;
    m_key = Create::NewString(key);
    if (stopped(kLineSetKeyMade)) return false;
    return true;
  }
  bool createValue(const tarvo::basic_string<char>& text) override {
    FlagStack::FlagStackGuard scope;
    if (stopped(kLineString)) return false;
    return insert(m_key, Create::NewString(text));
  }
  bool createValue(int64_t value) override {
    FlagStack::FlagStackGuard scope;
    if (stopped(kLineInteger)) return false;
    return insert(m_key, integer(value));
  }
  bool createValue(bool flag) override {
    FlagStack::FlagStackGuard scope;
    if (stopped(kLineBoolean)) return false;
    return insert(m_key, flag ? RTElement::True() : RTElement::False());
  }

  // The finished root, or NIL.
  RTElement element() const { return m_open == 0 ? m_root : RTElement(); }

 private:
  struct Frame {
    // Remade for every container the frame serves: a builder is spent by take().
    std::optional<MerkleSetBuilder<ID_Set>> builder;
    bool isArray = false;
    int64_t next = 0;         // an array's next index
    RTElement keyInParent;    // the member key the container is entered under
    // An object's entries until it closes: they go to the builder in key-code order, so
    // that its trie grows on its right edge instead of by path copies.
    std::vector<RTEPairHandle> pending;
  };

  // An entry's key code as bytes, for ordering.
  struct Coded {
    const uint8_t* bytes;
    uint64_t length;
    const RTEPairHandle* entry;
  };

  // frame's pending entries into its builder, in key-code order where every code is a
  // whole buffer (the order the builder follows on its right edge; any other order is
  // still the same set, by insertion).
  bool flushPending(Frame& frame) {
    m_coded.clear();
    if (!m_held.reserveFor(m_coded, frame.pending.size())) return false;
    bool ordered = true;
    for (const RTEPairHandle& entry : frame.pending) {
      const TidbitVector code = entry->getCode();
      if (stopped(kLineInsertAdd)) return false;
      const TidbitVector_IMPL* impl = code.impl();
      if (impl == nullptr || code.start() != 0 || code.length() != 4 * impl->m_length) {
        ordered = false;
        break;
      }
      m_coded.push_back(Coded{impl->m_data, impl->m_length, &entry});
    }
    if (ordered) {
      std::sort(m_coded.begin(), m_coded.end(), [](const Coded& a, const Coded& b) {
        const int c = std::memcmp(a.bytes, b.bytes, a.length < b.length ? a.length : b.length);
        return c != 0 ? c < 0 : a.length < b.length;
      });
      for (const Coded& coded : m_coded) {
        frame.builder->add(*coded.entry);
        if (stopped(kLineInsertAdd)) return false;
      }
    } else {
      for (const RTEPairHandle& entry : frame.pending) {
        frame.builder->add(entry);
        if (stopped(kLineInsertAdd)) return false;
      }
    }
    frame.pending.clear();
    return true;
  }

  Frame& top() { return *m_frames[m_open - 1]; }

  [[gnu::cold, gnu::noinline]] static bool refuseDepth() {
    g_refusedForDepth = true;
    JsonBase::m_err_out() << "Json error: \"Value nested deeper than " << tarvo::kMaxValueDepth << " levels\"";
    return false;
  }

  bool open(bool array) {
    FlagStack::FlagStackGuard scope;
    if (stopped(kLineOpen)) return false;
    // A container one level past what values may nest would be refused when it closes:
    // refuse the text here, softly, before reading further.
    if (m_open >= static_cast<size_t>(tarvo::kMaxValueDepth)) return refuseDepth();
    // Frames stay made for the next container at their depth: a builder is too large to
    // allocate per container.
    if (m_open == m_frames.size()) m_frames.push_back(std::make_unique<Frame>());
    Frame& frame = *m_frames[m_open++];
    frame.builder.emplace(ID_Set(tarvo::allocator()));
    frame.isArray = array;
    frame.next = 0;
    frame.keyInParent = m_key;
    frame.pending.clear();
    return true;
  }

  bool close() {
    FlagStack::FlagStackGuard scope;
    if (stopped(kLineClose)) return false;
    Frame& frame = top();
    if (!frame.pending.empty() && !flushPending(frame)) return false;
    RTElement done = D_ImmutableDictionary::create(frame.builder->take(), frame.isArray);
    frame.builder.reset();
    if (stopped(kLineCloseMade)) return false;
    --m_open;
    if (m_open == 0) {
      m_root = done;
      return true;
    }
    return insert(frame.keyInParent, done);
  }

  // value into the innermost container: under key in an object, under the next index in
  // an array.
  bool insert(const RTElement& key, const RTElement& value) {
    FlagStack::FlagStackGuard scope;
    if (stopped(kLineInsert)) return false;
    if (!run_budget::chargeEntriesMade(1)) return false;
    Frame& frame = top();
    // An array's index is made first: an entry is made only once nothing has failed.
    const RTElement index = frame.isArray ? integer(frame.next++) : RTElement();
    if (stopped(kLineInsertEntry)) return false;
    RTEPair* entry = RTEPair::make(frame.isArray ? index : key, value);
    if (stopped(kLineInsertEntry)) return false;
    if (entry == nullptr) return false;
    // Keys are INTEGERs or STRINGs; with a scalar value the entry holds no value inside.
    if (!isDictionary(value)) entry->notePlain();
    entry->placeDirectCode();
    if (!frame.isArray) {
      const RTEPairHandle made(entry);
      if (!m_held.reserveFor(frame.pending, 1)) return false;
      frame.pending.push_back(made);
      return true;
    }
    frame.builder->add(RTEPairHandle(entry));
    if (stopped(kLineInsertAdd)) return false;
    return true;
  }

  // The INTEGER of value; one element serves every use of a small one (array indices most).
  RTElement integer(int64_t value) {
    if (value < 0 || value >= kSmall) return Create::NewInteger(static_cast<long long>(value));
    const size_t i = static_cast<size_t>(value);
    if (i >= m_small.size()) {
      if (!m_held.reserveFor(m_small, i + 1 - m_small.size())) return RTElement();
      m_small.resize(i + 1);
    }
    if (m_small[i].isNil()) m_small[i] = Create::NewInteger(static_cast<long long>(value));
    return m_small[i];
  }

  static constexpr int64_t kSmall = 1024;
  // The import's own lists: entries waiting for their object to close, their codes, the
  // small integers.
  run_budget::HeldLists m_held;
  std::vector<RTElement> m_small;
  std::vector<Coded> m_coded;
  std::vector<std::unique_ptr<Frame>> m_frames;
  size_t m_open = 0;  // frames in use, the root's first
  RTElement m_key;
  RTElement m_root;
};

// How a dictionary is written: as an array, an object, or not at all. Reads the keys only.
enum class Shape { Array, Object, Unfit };

// The shape of a dictionary from its keys in iteration order, taken one at a time.
class ShapeOfKeys {
 public:
  void take(const RTElement& key) {
    if (m_unfit) return;
    ++m_count;
    if (m_array) {
      if (key.domainID() == D_Integers::instance().id()) {
        m_unfit = D_Integers::getInt(key) != m_position++;
        return;
      }
      if (m_position != 0) {
        m_unfit = true;
        return;
      }
      m_array = false;
    }
    m_unfit = key.domainID() != kStringsID;
  }
  Shape shape(bool markedArray) const {
    if (m_count == 0) return markedArray ? Shape::Array : Shape::Object;
    if (m_unfit) return Shape::Unfit;
    return m_array ? Shape::Array : Shape::Object;
  }

 private:
  int64_t m_position = 0;
  uint64_t m_count = 0;
  bool m_array = true;
  bool m_unfit = false;
};

std::string_view textOf(const RTElement& value) {
  const tarvo::basic_string<char>& text = value.record<S_Data>().m_str;
  const unsigned n = text.length().v();
  return n == 0 ? std::string_view() : std::string_view(text.raw_data(), n);
}

// The walk of convert_to_json, with its own stacks: depth-first, each dictionary's entries
// gathered in iteration order (the trie walked once, by plain pointers: the root holds every
// unit below it while the walk runs), classified, then written. False when something cannot
// be written or the writer failed.
class JsonExporter {
 public:
  static constexpr uint64_t kGatheredPerStep = 2;

  JsonExporter(ToJsonWriter& writer, const JsonLimits& limits) : m_writer(writer), m_limits(limits) {}

  bool write(const RTElement& root) {
    if (!isDictionary(root) || !open(root)) return false;
    while (!m_open.empty()) {
      // A failed write (the output could not grow: the run's memory) ends the walk.
      if (FlagStack::instance().m_errorPending) [[unlikely]]
        return false;
      Frame& frame = m_open.back();
      if (frame.next == frame.end) {
        m_writer.pop();
        m_entries.resize(frame.begin);
        m_open.pop_back();
        continue;
      }
      // A large dictionary's entries have left the cache since they were gathered.
      if (frame.next + 4 < frame.end) __builtin_prefetch(m_entries[frame.next + 4]);
      const RTEPair& entry = *m_entries[frame.next++];
      if (!frame.isArray && !(textPaid(entry.Key, m_limits.key_length) && m_writer.setKey(textOf(entry.Key))))
        return false;
      if (!product(entry.Value)) return false;
    }
    return true;
  }

 private:
  using Unit = ID_Set::Unit;
  using Node = ID_Set::Node;
  using Leaf = ID_Set::Leaf;

  // One open dictionary: its entries in m_entries [begin, end), the next to write.
  struct Frame {
    size_t begin, next, end;
    bool isArray;
  };

  // The entries below root in the set's order (a node's terminal, then its branches 0 to
  // 3), their keys classified as they come.
  bool gather(const Unit* root, ShapeOfKeys& shape) {
    m_units.clear();
    if (root != nullptr) {
      if (!m_held.reserveFor(m_units, 1)) return false;
      m_units.push_back(root);
    }
    auto take = [&](const Unit* leaf) {
      const RTEPair* entry = static_cast<const Leaf*>(leaf)->m_datum.get();
      m_entries.push_back(entry);
      shape.take(entry->Key);
    };
    while (!m_units.empty()) {
      const Unit* u = m_units.back();
      m_units.pop_back();
      if (u->isLeaf()) {
        take(u);
        continue;
      }
      const Node& n = *static_cast<const Node*>(u);
      if (!m_held.reserveFor(m_units, 4)) return false;
      for (int d = 3; d >= 0; --d)
        if (n.m_branches[d]) m_units.push_back(n.m_branches[d].get());
      if (n.m_terminal) take(n.m_terminal.get());
    }
    return true;
  }

  // The bytes of a text the writer reads (it stops one past the limit), paid by the step
  // over all the texts of the walk: a short text is written within its entry's cost, not in
  // a step of its own.
  bool textPaid(const RTElement& text, uint64_t limit) {
    const uint64_t bytes = textBytes(text);
    m_textBytes += limit < bytes ? limit + 1 : bytes;
    if (m_textBytes < tarvo::kWorkBytesPerStep) return true;
    const uint64_t whole = m_textBytes - m_textBytes % tarvo::kWorkBytesPerStep;
    m_textBytes -= whole;
    return run_budget::chargeBytes(whole);
  }

  bool open(const RTElement& dictionary) {
    const ID_Data& record = D_ImmutableDictionary::data(dictionary);
    const size_t begin = m_entries.size();
    // Every entry is gathered before any is written, and a dictionary met again is gathered
    // again: paid before the walk, whether the writer then takes them all or refuses. The
    // gathering follows plain pointers and the writing is a few stores: an entry gathered
    // and written costs about half an entry walked by an iterator.
    const uint64_t size = D_ImmutableDictionary::size(dictionary);
    if (!run_budget::chargeEntries((size + kGatheredPerStep - 1) / kGatheredPerStep)) return false;
    // The list of gathered entries is the walk's own memory.
    if (!m_held.reserveFor(m_entries, size)) return false;
    ShapeOfKeys keys;
    if (!gather(record.Contents.ptr(), keys)) return false;
    const Shape shape = keys.shape(record.IsArray);
    if (shape == Shape::Unfit) return false;
    const bool array = shape == Shape::Array;
    if (!(array ? m_writer.pushArray() : m_writer.pushObject())) return false;
    if (!m_held.reserveFor(m_open, 1)) return false;
    m_open.push_back(Frame{begin, begin, m_entries.size(), array});
    return true;
  }

  bool product(const RTElement& value) {
    const DomainID id = value.domainID();
    if (id == D_ImmutableDictionary::instance().id()) return open(value);
    if (id == kStringsID) return textPaid(value, m_limits.string_length) && m_writer.writeValue(textOf(value));
    if (id == D_Integers::instance().id()) return m_writer.writeValue(D_Integers::getInt(value));
    if (value.isTrue()) return m_writer.writeValue(true);
    if (value.isFalse() || value.isNil()) return m_writer.writeValue(false);
    return false;
  }

  ToJsonWriter& m_writer;
  const JsonLimits& m_limits;
  run_budget::HeldLists m_held;
  std::vector<Frame> m_open;
  std::vector<const RTEPair*> m_entries;
  std::vector<const Unit*> m_units;
  // Text bytes written and not yet paid, fewer than a step's.
  uint64_t m_textBytes = 0;
};

constexpr const char* kLimitKeys[] = {"ws", "depth", "strlen", "keylen", "items"};

uint64_t* limitField(JsonLimits& limits, size_t i) {
  uint64_t* fields[] = {&limits.whitespace, &limits.depth, &limits.string_length, &limits.key_length,
                        &limits.items};
  return fields[i];
}

}  // namespace

RTElement construct_from_json(const tarvo::basic_string<char>& text, bool* failed, const JsonLimits* limits) {
  const unsigned n = text.length().v();
  return construct_from_json(n == 0 ? "" : text.raw_data(), n, failed, limits);
}

RTElement construct_from_json(const char* bytes, size_t length, bool* failed, const JsonLimits* limits) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kLineImport)) return RTElement();
  g_refusedForDepth = false;
  RTElement result;
  // The bytes the reader looked at, paid when it stops: a text refused early costs little.
  size_t read = 0;
  // Texts count in 32 bits.
  if (length <= UINT32_MAX) {
    // The bytes are read where they lie: no copy of the text is made. The value's objects
    // are made in one region, side by side, as a byte-form read makes them: a document costs
    // a small multiple of its bytes, and its release does not chase scattered blocks.
    tarvo::allocator reading;
    tarvo::ReadRegionScope region(reading);
    FromJsonReader reader(bytes, length, limits ? *limits : JSON_DEFAULT_LIMITS);
    JsonImporter importer;
    if (reader.read(importer)) result = importer.element();
    read = reader.consumed();
  } else {
    JsonBase::m_err_out().truncate(SizeT(0u));
    JsonBase::m_err_out() << "Json error: \"text too long\"";
  }
  if (failed != nullptr) *failed = result.isNil();
  if (stopped(kLineImportRead) || !run_budget::chargeBytes(read)) return RTElement();
  return result;
}

bool last_json_refused_for_depth() { return g_refusedForDepth; }

tarvo::basic_string<char> last_json_error() {
  tarvo::ostream_memory<char>& out = JsonBase::m_err_out();
  if (out.size() == SizeT(0u)) return tarvo::basic_string<char>();
  return out.str(tarvo::allocator());
}

bool convert_to_json(tarvo::basic_ostream<char, SizeT>& out, const RTElement& value, const JsonLimits* limits) {
  const JsonLimits& bounds = limits ? *limits : JSON_DEFAULT_LIMITS;
  ToJsonWriter writer(out, bounds);
  FlagStack::FlagStackGuard scope;
  if (stopped(kLineExport)) return false;
  writer.clear();
  if (stopped(kLineExportClear)) return false;
  JsonExporter exporter(writer, bounds);
  const bool walked = exporter.write(value);
  if (stopped(kLineExportWalk)) return false;
  return walked && !writer.failed();
}

bool init_limits_from_dict(JsonLimits& limits, const RTElement& dictionary) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kLineLimits)) return false;
  if (!isDictionary(dictionary)) return refuseLimitsRecord(kLineLimitsRecord);
  const ID_Data& record = D_ImmutableDictionary::data(dictionary);
  for (auto it = record.Contents.begin(&ID_Set::DefaultCondition::Instance()); it.more(); it.next()) {
    const RTEPair& entry = *it.datum();
    if (entry.Key.domainID() != kStringsID) return refuseLimitsRecord(kLineLimitsKey);
    const std::string_view name = textOf(entry.Key);
    size_t field = 0;
    while (field < std::size(kLimitKeys) && name != kLimitKeys[field]) ++field;
    if (field == std::size(kLimitKeys))
      return refuseLimit(kLineLimitsUnknown, "Unknown limit parameter ",
                         ShownValue::identifier(name.data(), name.size()), "");
    const char* key = kLimitKeys[field];
    if (entry.Value.domainID() != D_Integers::instance().id())
      return refuseLimit(kLineLimitsNotInteger, "Limit parameter \"", key, "\" is not integer");
    const int64_t amount = D_Integers::getInt(entry.Value);
    if (amount < 0) return refuseLimit(kLineLimitsNegative, "Limit parameter \"", key, "\" is negative");
    *limitField(limits, field) = static_cast<uint64_t>(amount);
  }
  return true;
}
