#include "eval/vorn_json.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/integers.h"
#include "domains/strings.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/json_reader.h"
#include "general/json_writer.h"
#include "general/merkle_set_builder.h"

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

[[gnu::cold, gnu::noinline]] bool refuseLimit(int line, const char* before, const tarvo::basic_string<char>& key,
                                             const char* after) {
  ErrorStack::instance().signalError<CEvalError>(kFile, line, before, key, after);
  return false;
}

[[gnu::cold, gnu::noinline]] bool refuseLimitsRecord(int line) {
  ErrorStack::instance().signalError<CEvalError>(kFile, line, "Invalid limits record");
  return false;
}

bool isDictionary(const RTElement& value) { return value.matchDomain(D_ImmutableDictionary::instance()); }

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
    return insert(m_key, Create::NewInteger(static_cast<long long>(value)));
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
  };

  Frame& top() { return *m_frames[m_open - 1]; }

  bool open(bool array) {
    FlagStack::FlagStackGuard scope;
    if (stopped(kLineOpen)) return false;
    // Frames stay made for the next container at their depth: a builder is too large to
    // allocate per container.
    if (m_open == m_frames.size()) m_frames.push_back(std::make_unique<Frame>());
    Frame& frame = *m_frames[m_open++];
    frame.builder.emplace(ID_Set(tarvo::allocator()));
    frame.isArray = array;
    frame.next = 0;
    frame.keyInParent = m_key;
    return true;
  }

  bool close() {
    FlagStack::FlagStackGuard scope;
    if (stopped(kLineClose)) return false;
    Frame& frame = top();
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
    Frame& frame = top();
    RTEPair* entry =
        frame.isArray
            ? RTEPair::make(Create::NewInteger(static_cast<long long>(frame.next++)), value)
            : RTEPair::make(key, value);
    if (stopped(kLineInsertEntry)) return false;
    if (entry == nullptr) return false;
    entry->placeDirectCode();
    frame.builder->add(RTEPairHandle(entry));
    if (stopped(kLineInsertAdd)) return false;
    return true;
  }

  std::vector<std::unique_ptr<Frame>> m_frames;
  size_t m_open = 0;  // frames in use, the root's first
  RTElement m_key;
  RTElement m_root;
};

// One open dictionary of the export walk.
struct ExportFrame {
  ID_Set::Iterator it;
  bool isArray;
};

// How a dictionary is written: as an array, an object, or not at all. Reads the keys only.
enum class Shape { Array, Object, Unfit };

Shape classify(const RTElement& dictionary) {
  const ID_Data& record = D_ImmutableDictionary::data(dictionary);
  if (record.Contents.empty()) return record.IsArray ? Shape::Array : Shape::Object;
  int64_t position = 0;
  bool array = true;
  for (auto it = record.Contents.begin(&ID_Set::DefaultCondition::Instance()); it.more(); it.next()) {
    const RTElement& key = it.datum()->Key;
    if (array) {
      if (key.domainID() == D_Integers::instance().id()) {
        if (D_Integers::getInt(key) != position) return Shape::Unfit;
        ++position;
        continue;
      }
      if (position != 0) return Shape::Unfit;
      array = false;
    }
    if (key.domainID() != kStringsID) return Shape::Unfit;
  }
  return array ? Shape::Array : Shape::Object;
}

std::string_view textOf(const RTElement& value) {
  const tarvo::basic_string<char>& text = value.record<S_Data>().m_str;
  const unsigned n = text.length().v();
  return n == 0 ? std::string_view() : std::string_view(text.raw_data(), n);
}

// The walk of convert_to_json, with its own stack: depth-first, each dictionary classified
// before it is opened. False when something cannot be written or the writer failed.
class JsonExporter {
 public:
  explicit JsonExporter(ToJsonWriter& writer) : m_writer(writer) {}

  bool write(const RTElement& root) {
    if (!isDictionary(root) || !open(root)) return false;
    while (!m_open.empty()) {
      // A failed write (the output could not grow: the run's memory) ends the walk.
      if (FlagStack::instance().m_errorPending) [[unlikely]]
        return false;
      ExportFrame& frame = m_open.back();
      if (!frame.it.more()) {
        m_writer.pop();
        m_open.pop_back();
        continue;
      }
      const RTEPair& entry = *frame.it.datum();
      frame.it.next();
      // Entries stay alive: the root holds every dictionary below it.
      if (!frame.isArray && !m_writer.setKey(textOf(entry.Key))) return false;
      if (!product(entry.Value)) return false;
    }
    return true;
  }

 private:
  bool open(const RTElement& dictionary) {
    const Shape shape = classify(dictionary);
    if (shape == Shape::Unfit) return false;
    const bool array = shape == Shape::Array;
    if (!(array ? m_writer.pushArray() : m_writer.pushObject())) return false;
    const ID_Data& record = D_ImmutableDictionary::data(dictionary);
    m_open.push_back(ExportFrame{record.Contents.begin(&ID_Set::DefaultCondition::Instance()), array});
    return true;
  }

  bool product(const RTElement& value) {
    const DomainID id = value.domainID();
    if (id == D_ImmutableDictionary::instance().id()) return open(value);
    if (id == kStringsID) return m_writer.writeValue(textOf(value));
    if (id == D_Integers::instance().id()) return m_writer.writeValue(D_Integers::getInt(value));
    if (value.isTrue()) return m_writer.writeValue(true);
    if (value.isFalse() || value.isNil()) return m_writer.writeValue(false);
    return false;
  }

  ToJsonWriter& m_writer;
  std::vector<ExportFrame> m_open;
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
  RTElement result;
  // The memory stream counts in 32 bits.
  if (length <= UINT32_MAX) {
    tarvo::istream_memory<char> in(bytes, SizeT(static_cast<unsigned>(length)), tarvo::allocator());
    if (!FlagStack::instance().m_errorPending) {
      FromJsonReader reader(in, limits ? *limits : JSON_DEFAULT_LIMITS);
      JsonImporter importer;
      if (reader.read(importer)) result = importer.element();
    }
  } else {
    JsonBase::m_err_out().truncate(SizeT(0u));
    JsonBase::m_err_out() << "Json error: \"text too long\"";
  }
  if (failed != nullptr) *failed = result.isNil();
  if (stopped(kLineImportRead)) return RTElement();
  return result;
}

tarvo::basic_string<char> last_json_error() {
  tarvo::ostream_memory<char>& out = JsonBase::m_err_out();
  if (out.size() == SizeT(0u)) return tarvo::basic_string<char>();
  return out.str(tarvo::allocator());
}

bool convert_to_json(tarvo::basic_ostream<char, SizeT>& out, const RTElement& value, const JsonLimits* limits) {
  ToJsonWriter writer(out, limits ? *limits : JSON_DEFAULT_LIMITS);
  FlagStack::FlagStackGuard scope;
  if (stopped(kLineExport)) return false;
  writer.clear();
  if (stopped(kLineExportClear)) return false;
  JsonExporter exporter(writer);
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
    const tarvo::basic_string<char>& key = entry.Key.record<S_Data>().m_str;
    size_t field = 0;
    while (field < std::size(kLimitKeys) && name != kLimitKeys[field]) ++field;
    if (field == std::size(kLimitKeys)) return refuseLimit(kLineLimitsUnknown, "Unknown limit parameter \"", key, "\"");
    if (entry.Value.domainID() != D_Integers::instance().id())
      return refuseLimit(kLineLimitsNotInteger, "Limit parameter \"", key, "\" is not integer");
    const int64_t amount = D_Integers::getInt(entry.Value);
    if (amount < 0) return refuseLimit(kLineLimitsNegative, "Limit parameter \"", key, "\" is negative");
    *limitField(limits, field) = static_cast<uint64_t>(amount);
  }
  return true;
}
