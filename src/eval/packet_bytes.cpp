#include "eval/packet_bytes.h"

#include <cstring>

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "eval/packet_stream.h"
#include "eval/stream_configurations.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/log_accumulator.h"
#include "general/merkle_set_visitors.h"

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
template <typename F>
uint64_t measure(F write) {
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
    static const uint64_t empty = measure([](auto& s) {
      s.template process<RTElement>(Create::NewImmutableDictionary(false), kw::get(kw::Value), false);
    });
    return empty + set.Items(weigh);
  }
  return measure([&](auto& s) { s.template process<RTElement>(value, kw::get(kw::Value), false); });
}

// The bound over one of a packet's string-keyed sets; weigh gives one value's items.
template <typename V, typename F>
uint64_t setItems(const StringMerkleSet<V>& set, F itemsOfValue) {
  if (set.Size() > kMostEntries) return kItemsMax;
  auto weigh = [&](const typename StringMerkleSet<V>::DatumHandle& datum) {
    return kEntryItems +
           measure([&](auto& s) { s.template process<tarvo::basic_string<char>>(datum->key(), kw::get(kw::Key), false); }) +
           itemsOfValue(datum->value());
  };
  return kSetItems + set.set().Items(weigh);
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
  items += setItems(packet.Globals, [](const RTElement& v) { return itemsOf(v); });
  items += setItems(packet.GrabbedPrimitives, [](const bool& v) {
    return measure([&](auto& s) { s.template process<bool>(v, kw::get(kw::Value), false); });
  });
  items += setItems(packet.Transactions, [](const tarvo::Handle<Transaction>& v) {
    return measure([&](auto& s) { s.template process<tarvo::Handle<Transaction>>(v, kw::get(kw::Value), false); });
  });
  return items;
}

bool admitPacketBytes(const Packet& packet, uint64_t* items) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(183, false);
  const size_t logged = LogAccumulator::current().size();
  bool written = false;
  {
    CountingOutStream sink;
    written = writeStream(packet, sink, items);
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
  packet.seal();
  TARVO_BARRIER(205);
  if (from != nullptr && from->sealed && std::memcmp(from->Hash.data(), packet.Hash.data(), 32) == 0) return;
  // The cached bound spares the writer's pass for every state well within its limits.
  if (packetItemsBound(packet) <= kItemsBoundTrusted) return;
  if (!admitPacketBytes(packet)) packet.unSeal();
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
