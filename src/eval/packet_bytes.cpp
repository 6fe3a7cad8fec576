#include "eval/packet_bytes.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "eval/packet_stream.h"
#include "eval/stream_configurations.h"
#include "general/containers/kept_bytes.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/log_accumulator.h"
#include "general/merkle_set_diff.h"
#include "general/merkle_set_visitors.h"
#include "general/held_lists.h"
#include "general/run_budget.h"

namespace {

constexpr const char* kFile = "eval/packet_bytes";
constexpr int kLineTooLarge = 40;

// An output stream that keeps no byte: positions and length as a real stream would have
// them (the same checked arithmetic, so a stream too long fails here too), writes dropped,
// direct writes into one scratch block.
class CountingOutStream final : public tarvo::basic_ostream<unsigned char, tarvo::int_e<unsigned int>> {
 public:
  using Size = tarvo::int_e<unsigned int>;
  Size size() const override { return m_size; }
  Size tellp() const override { return m_position; }
  void seekp(Size p) override { m_position = p; }
  void truncate(Size n) override { m_size = n; }
  void put(unsigned char) override { advance(Size(1u)); }
  void write(const unsigned char*, Size n) override { advance(n); }
  Size raw_access_size() const override { return Size(static_cast<unsigned>(sizeof m_scratch)); }
  unsigned char* raw_access() override { return m_scratch; }
  void finalize_raw_access(Size n) override { advance(n); }

 private:
  void advance(Size n) {
    m_position = m_position + n;
    if (m_position > m_size) m_size = m_position;
  }
  Size m_position = Size(0u);
  Size m_size = Size(0u);
  unsigned char m_scratch[4096];
};

// The writer's own words from the first line of the log after `from`: what follows
// "ASSERT_FAILED: " (or the line's last ": "), without the location.
std::string writerMessage(size_t from) {
  std::string_view text = LogAccumulator::current().text();
  text = from < text.size() ? text.substr(from) : std::string_view();
  text = text.substr(0, text.find('\n'));
  const std::string_view marker = "ASSERT_FAILED: ";
  const size_t at = text.find(marker);
  if (at != std::string_view::npos) return std::string(text.substr(at + marker.size()));
  const size_t colon = text.rfind(": ");
  return std::string(colon == std::string_view::npos ? text : text.substr(colon + 2));
}

// The error a measurement or write left, replaced by nothing: the log back to `from`.
void dropFailure(size_t from) {
  if (!ErrorStack::instance().reset()) return;  // the end of the run stays as it is
  LogAccumulator::current().stream().truncate(static_cast<unsigned>(from));
}

// The weight of what write streams into a fresh writer with its own pointer table, past
// the header: its items and a 256th of its bytes, rounded up (kItemsMax when the writer
// refuses it). A writer that has met a shared object before takes less for it, never more.
// With a field's head at most 22 bytes, a stream of weight w is under 256 w bytes, so the
// one bound keeps both the items and the length (under 4 GiB) within the writer's limits.
// With an error pending nothing is measured: a budget error stays as it is.
template <typename F>
uint64_t measure(F write) {
  if (FlagStack::instance().m_errorPending) return kItemsMax;
  const size_t logged = LogAccumulator::current().size();
  uint64_t items = kItemsMax;
  {
    FlagStack::FlagStackGuard scope;
    CountingOutStream sink;
    BinaryWriterCore core(sink);
    core.init();
    const uint64_t header = core.actualLimits().m_items_max;
    const uint64_t headerBytes = sink.size().v();
    {
      stream_configurations::DataWriter streamer(core);
      write(streamer);
    }
    t_itemsWeighed += core.actualLimits().m_items_max - header;
    if (!FlagStack::instance().m_errorPending)
      items = core.actualLimits().m_items_max - header + (sink.size().v() - headerBytes + 255) / 256;
  }
  if (FlagStack::instance().m_errorPending) dropFailure(logged);
  return items;
}

// The record around each entry of a set (its pointer record and object) and around each
// set (its object and counts), generously: the bound may exceed, never fall short.
constexpr uint64_t kEntryItems = 8;
constexpr uint64_t kSetItems = 8;
// The packet's own fields beside its three sets.
constexpr uint64_t kPacketItems = 64;
// The most entries one object can hold beside a dictionary's own three fields.
constexpr uint64_t kMostEntries = BinaryWriterCore::kMaxObject - 3;

uint64_t itemsOf(const RTElement& value);

bool isDictionary(const RTElement& value) { return value.domainID() == D_ImmutableDictionary::instance().id(); }

// A dictionary's record with no entry: the same in every run, so measured once.
uint64_t emptyDictionaryItems() {
  static uint64_t empty = 0;
  if (empty == 0 && !FlagStack::instance().m_errorPending)
    empty = measure([](auto& s) {
      s.template process<RTElement>(Create::NewImmutableDictionary(false), kw::get(kw::Value), false);
    });
  return empty == 0 ? kItemsMax : empty;
}

struct EntryWeigh {
  uint64_t operator()(const RTEPairHandle& entry) const {
    if (isDictionary(entry->Key) || isDictionary(entry->Value))
      return kEntryItems + itemsOf(entry->Key) + itemsOf(entry->Value);
    // Both in one writer: the common entry costs one measurement.
    return kEntryItems + measure([&](auto& s) {
             s.template process<RTElement>(entry->Key, kw::get(kw::Key), false);
             if (!FlagStack::instance().m_errorPending) s.template process<RTElement>(entry->Value, kw::get(kw::Value), false);
           });
  }
};

// A dictionary: its record with no entry plus its entries' cached bound; a dictionary past
// the fields of one object, the bound's top (the exact count then names the limit). Any
// other value: what the writer takes for it.
uint64_t itemsOf(const RTElement& value) {
  if (isDictionary(value)) {
    const ID_Set& set = D_ImmutableDictionary::data(value).Contents;
    if (set.Size() > kMostEntries) return kItemsMax;
    EntryWeigh weigh;
    return emptyDictionaryItems() + set.Items(weigh);
  }
  return measure([&](auto& s) { s.template process<RTElement>(value, kw::get(kw::Value), false); });
}

// One entry of a packet's string-keyed set: its record, its key and (itemsOfValue) its value.
template <typename V, typename F>
auto datumWeigh(F itemsOfValue) {
  return [itemsOfValue](const typename StringMerkleSet<V>::DatumHandle& datum) {
    return kEntryItems +
           measure([&](auto& s) { s.template process<tarvo::basic_string<char>>(datum->key(), kw::get(kw::Key), false); }) +
           itemsOfValue(datum->value());
  };
}
uint64_t globalItems(const RTElement& v) { return itemsOf(v); }
uint64_t grabbedItems(const bool& v) {
  return measure([&](auto& s) { s.template process<bool>(v, kw::get(kw::Value), false); });
}
uint64_t transactionItems(const tarvo::Handle<Transaction>& v) {
  return measure([&](auto& s) { s.template process<tarvo::Handle<Transaction>>(v, kw::get(kw::Value), false); });
}

// The bound over one of a packet's string-keyed sets; itemsOfValue gives one value's items.
template <typename V, typename F>
uint64_t setItems(const StringMerkleSet<V>& set, F itemsOfValue) {
  if (set.Size() > kMostEntries) return kItemsMax;
  auto weigh = datumWeigh<V>(itemsOfValue);
  return kSetItems + set.set().Items(weigh);
}

uint64_t sum(uint64_t a, uint64_t b) { return a < kItemsMax - b ? a + b : kItemsMax; }

// A leaf's weight as the bound caches it (weigh's, rounded as the cache keeps it, for a leaf
// not measured yet).
template <typename Leaf, typename W>
uint64_t leafItems(const Leaf& leaf, W weigh) {
  const uint64_t cached = leaf.template mem<SizeMem>().m_items;
  return itemsDecode(cached != 0 ? cached : itemsEncode(weigh(leaf.getDatum())));
}

// ---- what a run changed -------------------------------------------------------------------
// A stream writes each object once, however many places hold it: the weight of a packet's
// stream is at most that of the packet it was made from plus what the new one holds that the
// old one does not (objects never change, so every new place is in a new object). The
// walks below find those entries at the cost of the change, a replaced dictionary by the
// entries it changed; shared values it kept add nothing.

// Levels of replaced dictionaries compared entry by entry; below, a replaced value weighs
// its whole bound.
constexpr int kMostComparedLevels = 64;

// What the walks found: the bound of the new entries' weight; the weight of the entries
// themselves, a dictionary they hold counted by its record (what hashing and measuring the
// change costs, the run's charge); the units walked.
struct Change {
  uint64_t bound = 0;
  uint64_t own = 0;
  uint64_t walked = 0;
  // The dictionaries compared so far, by record: one named from many places (2^64 paths
  // of a chain of [x, x]) is compared once. The first time counted every object below it
  // that from lacks, so meeting it again adds nothing.
  std::unordered_set<const ID_Data*> compared;
  run_budget::HeldLists held;  // compared, held as it grows
};

void changedValue(const RTElement& now, const RTElement& before, int level, Change& change);

// A new entry: its cached bound, and as its own weight the bound or, for an entry holding a
// dictionary, its record.
void newEntry(uint64_t cached, bool holdsDictionary, Change& change) {
  change.bound = sum(change.bound, cached);
  change.own = sum(change.own, holdsDictionary ? kEntryItems + emptyDictionaryItems() : cached);
}

// A dictionary's record and the entries of now that before, its older version, lacks.
void changedDictionary(const RTElement& now, const RTElement& before, int level, Change& change) {
  // A run that cannot hold one more has its memory error pending: the callers stop there.
  const ID_Data* record = &D_ImmutableDictionary::data(now);
  if (change.compared.count(record) != 0 || !change.held.roomForOneIn(change.compared)) return;
  change.compared.insert(record);
  const ID_Set& set = D_ImmutableDictionary::data(now).Contents;
  if (set.Size() > kMostEntries) {
    change.bound = kItemsMax;
    return;
  }
  change.bound = sum(change.bound, emptyDictionaryItems() + kSetItems);
  change.own = sum(change.own, emptyDictionaryItems() + kSetItems);
  change.walked += forEachChangedEntry(
      set, D_ImmutableDictionary::data(before).Contents, [&](const ID_Set::Leaf& leaf, const RTEPairHandle* old) {
        const RTEPairHandle& entry = leaf.getDatum();
        const bool holdsDictionary = isDictionary(entry->Key) || isDictionary(entry->Value);
        if (old == nullptr || !isDictionary(entry->Value) || !isDictionary((*old)->Value))
          return newEntry(leafItems(leaf, EntryWeigh()), holdsDictionary, change);
        const uint64_t key = kEntryItems + itemsOf(entry->Key);
        change.bound = sum(change.bound, key);
        change.own = sum(change.own, isDictionary(entry->Key) ? kEntryItems + emptyDictionaryItems() : key);
        changedValue(entry->Value, (*old)->Value, level + 1, change);
      });
}

// What value now, in the place of before, adds: its record and the entries it changed when
// both are dictionaries, else its whole bound.
void changedValue(const RTElement& now, const RTElement& before, int level, Change& change) {
  if (level <= kMostComparedLevels && isDictionary(now) && isDictionary(before))
    return changedDictionary(now, before, level, change);
  const uint64_t items = itemsOf(now);
  change.bound = sum(change.bound, items);
  change.own = sum(change.own, isDictionary(now) ? emptyDictionaryItems() : items);
}

const StringMerkleSet<RTElement> kNoGlobals;
const StringMerkleSet<bool> kNoGrabs;
const StringMerkleSet<tarvo::Handle<Transaction>> kNoTransactions;

// The entries of a packet's set of transactions or grabbed built-ins that before lacks.
template <typename V, typename W>
void changedSet(const StringMerkleSet<V>& now, const StringMerkleSet<V>& before, W weigh, Change& change) {
  using Set = typename StringMerkleSet<V>::Set;
  if (now.Size() > kMostEntries) {
    change.bound = kItemsMax;
    return;
  }
  change.walked += forEachChangedEntry(
      now.set(), before.set(), [&](const typename Set::Leaf& leaf, const typename StringMerkleSet<V>::DatumHandle*) {
        newEntry(leafItems(leaf, weigh), false, change);
      });
}

// The same over the globals: a global replaced by a dictionary adds the entries that
// dictionary changed.
void changedGlobals(const StringMerkleSet<RTElement>& now, const StringMerkleSet<RTElement>& before, Change& change) {
  using Globals = StringMerkleSet<RTElement>;
  if (now.Size() > kMostEntries) {
    change.bound = kItemsMax;
    return;
  }
  change.walked += forEachChangedEntry(
      now.set(), before.set(), [&](const Globals::Set::Leaf& leaf, const Globals::DatumHandle* old) {
        const Globals::DatumHandle& datum = leaf.getDatum();
        if (old == nullptr || !isDictionary(datum->value()) || !isDictionary((*old)->value()))
          return newEntry(leafItems(leaf, datumWeigh<RTElement>(globalItems)), isDictionary(datum->value()),
                          change);
        const uint64_t key =
            kEntryItems +
            measure([&](auto& s) { s.template process<tarvo::basic_string<char>>(datum->key(), kw::get(kw::Key), false); });
        change.bound = sum(change.bound, key);
        change.own = sum(change.own, key);
        changedValue(datum->value(), (*old)->value(), 1, change);
      });
}

// What packet holds that from (none: an empty packet) does not.
Change changesOf(const Packet& packet, const Packet* from) {
  Change change;
  changedGlobals(packet.Globals, from ? from->Globals : kNoGlobals, change);
  changedSet(packet.GrabbedPrimitives, from ? from->GrabbedPrimitives : kNoGrabs, datumWeigh<bool>(grabbedItems), change);
  changedSet(packet.Transactions, from ? from->Transactions : kNoTransactions,
             datumWeigh<tarvo::Handle<Transaction>>(transactionItems), change);
  return change;
}

// A run pays for the end that seals and measures what it changed: its units walked, as
// entries, and the weight of its entries, one step per kOwnItemsPerStep.
constexpr uint64_t kOwnItemsPerStep = 2;
void payFor(const Change& change) {
  if (change.walked != 0 && !run_budget::chargeEntries(change.walked)) return;
  run_budget::chargeSteps(change.own / kOwnItemsPerStep);
}

// The end of a run hashes and measures each entry the run made that it keeps (a trie unit,
// a pass of the writer), some eight steps' time an entry, with tables of some
// kSealBytesPerEntryMade bytes an entry while it works. Paid up front for every entry the
// run made, kept or not, and the work itself then charged nothing (PrepaidWork): what it
// costs depends on what earlier work has cached, what it is charged on the run alone.
constexpr uint64_t kSealStepsPerEntryMade = 8;
constexpr uint64_t kSealBytesPerEntryMade = 160;
uint64_t times(uint64_t n, uint64_t k) { return n > UINT64_MAX / k ? UINT64_MAX : n * k; }
// The steps, and the memory held while the work lasts (in held); false, error pending, when
// the run cannot pay.
bool payForEntriesMade(run_budget::HeldLists& held) {
  const uint64_t made = EvaluationLimits::instance().takeEntriesMade();
  return made == 0 ||
         (run_budget::chargeSteps(times(made, kSealStepsPerEntryMade)) && held.add(times(made, kSealBytesPerEntryMade)));
}

bool writeStream(const Packet& packet, tarvo::basic_ostream<unsigned char, tarvo::int_e<unsigned int>>& out,
                 uint64_t* items = nullptr) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(146, false);
  BinaryWriterCore core(out);
  core.init();
  TARVO_BARRIER(149, false);
  {
    stream_configurations::DataWriter streamer(core);
    core.m_ptrs.processPtr(&packet, kw::get(kw::Top), streamer);
  }
  TARVO_BARRIER(154, false);
  core.flush();
  TARVO_BARRIER(156, false);
  if (items != nullptr) *items = core.actualLimits().m_items_max;
  return true;
}

}  // namespace

bool writePacketBytes(const Packet& packet, tarvo::ostream_memory<unsigned char>& out) {
  return writeStream(packet, out);
}

uint64_t packetItemsBound(const Packet& packet) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(169, kItemsMax);
  uint64_t items = kPacketItems;
  items += setItems(packet.Globals, globalItems);
  items += setItems(packet.GrabbedPrimitives, grabbedItems);
  items += setItems(packet.Transactions, transactionItems);
  return items;
}

uint64_t changedItemsBound(const Packet& packet, const Packet& from) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(260, kItemsMax);
  const Change change = changesOf(packet, &from);
  TARVO_BARRIER(262, kItemsMax);
  return change.bound;
}

namespace {

// The writer over packet into a counting sink: its weight (items and a 256th of the bytes),
// or 0 with the writer's failure pending.
uint64_t writtenWeightOf(const Packet& packet) {
  CountingOutStream sink;
  uint64_t items = 0;
  const bool written = writeStream(packet, sink, &items);
  t_itemsWeighed += items;
  if (!written || FlagStack::instance().m_errorPending) return 0;
  return items + (sink.size().v() + 255) / 256;
}

// The weight of from, a sealed packet a run started from: kept since it was sealed, else its
// bound, else what the writer takes (kItemsMax when it cannot write it). Kept for the runs
// after.
uint64_t weightOf(const Packet& from) {
  if (from.writtenWeight != 0) return from.writtenWeight;
  uint64_t weight = packetItemsBound(from);
  if (FlagStack::instance().m_errorPending) return kItemsMax;
  if (weight > kItemsBoundTrusted) {
    const size_t logged = LogAccumulator::current().size();
    {
      FlagStack::FlagStackGuard scope;
      weight = writtenWeightOf(from);
    }
    if (weight == 0) {
      dropFailure(logged);
      return kItemsMax;
    }
  }
  from.writtenWeight = weight;
  return weight;
}

}  // namespace

bool admitPacketBytes(const Packet& packet, uint64_t* items) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(183, false);
  const size_t logged = LogAccumulator::current().size();
  bool written = false;
  {
    CountingOutStream sink;
    uint64_t count = 0;
    written = writeStream(packet, sink, &count);
    t_itemsWeighed += count;
    if (written && !FlagStack::instance().m_errorPending) {
      packet.writtenWeight = count + (sink.size().v() + 255) / 256;
      if (items != nullptr) *items = count;
    }
  }
  if (written && !FlagStack::instance().m_errorPending) [[likely]]
    return true;
  // The writer's failure is replaced by one error naming its limit.
  const std::string limit = writerMessage(logged);
  if (!ErrorStack::instance().reset()) return false;  // the end of the run stays as it is
  LogAccumulator::current().stream().truncate(static_cast<unsigned>(logged));
  ErrorStack::instance().signalError<CEvalError>(kFile, kLineTooLarge, "Packet state too large to be written: ",
                                                 tarvo::basic_string<char>(limit, tarvo::allocator()));
  return false;
}

void sealRunResult(Packet& packet, const Packet* from) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(203);
  run_budget::HeldLists held;
  if (!payForEntriesMade(held)) return packet.unSeal();
  // What the state keeps holds its own bytes: the measurements below meet every part the
  // run made.
  tarvo::KeptBytes kept;
  {
    const run_budget::PrepaidWork prepaid;
    packet.seal();
  }
  TARVO_BARRIER(205);
  if (from != nullptr && from->sealed && std::memcmp(from->Hash.data(), packet.Hash.data(), 32) == 0) {
    packet.writtenWeight = from->writtenWeight;
    return;
  }
  // The cached bound spares the writer's pass for every state well within its limits.
  uint64_t weight = 0;
  std::optional<Change> changed;
  {
    const run_budget::PrepaidWork prepaid;
    weight = packetItemsBound(packet);
    changed.emplace(changesOf(packet, from != nullptr && from->sealed ? from : nullptr));
  }
  const Change& change = *changed;
  payFor(change);
  // The bound counts a shared value once per place that holds it; the packet the run started
  // from and what the run changed may bound it closer.
  if (weight > kItemsBoundTrusted && from != nullptr && from->sealed && !FlagStack::instance().m_errorPending) {
    const run_budget::PrepaidWork prepaid;
    const uint64_t before = weightOf(*from);
    if (before < kItemsBoundTrusted) weight = std::min(weight, sum(before, change.bound));
  }
  if (FlagStack::instance().m_errorPending) {
    packet.unSeal();
    return;
  }
  if (weight <= kItemsBoundTrusted) {
    packet.writtenWeight = weight;
    return;
  }
  uint64_t items = 0;
  bool admitted = false;
  {
    const run_budget::PrepaidWork prepaid;
    admitted = admitPacketBytes(packet, &items);
  }
  if (!admitted) {
    packet.unSeal();
    return;
  }
  // The writer's pass walks each object of the packet once: a value named from many places
  // (a constant shared along 2^64 paths, which the bound counts per place) makes every end
  // of a run that holds it anew take the pass, paid as the entries a run changed are.
  if (!run_budget::chargeSteps(items / kOwnItemsPerStep)) packet.unSeal();
}

bool keepRunResult(const RTElement& value) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(300, false);
  run_budget::HeldLists held;
  if (!payForEntriesMade(held)) return false;
  tarvo::KeptBytes kept;
  const run_budget::PrepaidWork prepaid;
  itemsOf(value);
  return !FlagStack::instance().m_errorPending;
}

tarvo::Handle<Packet> readPacketBytes(const unsigned char* bytes, uint64_t length) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(214, tarvo::Handle<Packet>());
  if (length > UINT32_MAX) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>("eval/packet", 0, "A packet stream is too long");
    return tarvo::Handle<Packet>();
  }
  tarvo::istream_memory<unsigned char> in(bytes, tarvo::int_e<unsigned int>(static_cast<unsigned int>(length)),
                                          tarvo::allocator());
  return readPacketStream(in);
}

tarvo::Handle<Packet> readPacketStream(tarvo::basic_istream<unsigned char, tarvo::int_e<unsigned int>>& in) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(226, tarvo::Handle<Packet>());
  tarvo::Handle<Packet> result;
  {
    BinaryReaderCore core(in);
    Packet* read = nullptr;
    {
      stream_configurations::DataReader streamer(core);
      core.m_ptrs.processPtr(read, kw::get(kw::Top), streamer);
    }
    if (!FlagStack::instance().m_errorPending) core.finalize();
    // Taken before the core, whose table holds the packet until it goes.
    if (!FlagStack::instance().m_errorPending) result = read;
  }
  TARVO_BARRIER(239, tarvo::Handle<Packet>());
  if (!result) [[unlikely]]
    ErrorStack::instance().signalError<CEvalError>("eval/packet", 0, "A packet stream must hold a packet");
  return result;
}
