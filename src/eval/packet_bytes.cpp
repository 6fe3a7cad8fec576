#include "eval/packet_bytes.h"

#include <cstring>

#include "eval/packet_stream.h"
#include "eval/stream_configurations.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/log_accumulator.h"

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

bool writeStream(const Packet& packet, tarvo::basic_ostream<unsigned char, tarvo::int_e<unsigned int>>& out,
                 uint64_t* items = nullptr) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(false);
  BinaryWriterCore core(out);
  core.init();
  TARVO_BARRIER(false);
  {
    stream_configurations::DataWriter streamer(core);
    core.m_ptrs.processPtr(&packet, kw::get(kw::Top), streamer);
  }
  TARVO_BARRIER(false);
  core.flush();
  TARVO_BARRIER(false);
  if (items != nullptr) *items = core.actualLimits().m_items_max;
  return true;
}

}  // namespace

bool writePacketBytes(const Packet& packet, tarvo::ostream_memory<unsigned char>& out) {
  return writeStream(packet, out);
}

bool admitPacketBytes(const Packet& packet, uint64_t* items) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(false);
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
  ErrorStack::instance().reset();
  LogAccumulator::current().stream().truncate(static_cast<unsigned>(logged));
  ErrorStack::instance().signalError<CEvalError>(kFile, kLineTooLarge, "Packet state too large to be written: ",
                                                 tarvo::basic_string<char>(limit, tarvo::allocator()));
  return false;
}

void sealRunResult(Packet& packet, const Packet* from) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER();
  packet.seal();
  TARVO_BARRIER();
  if (from != nullptr && from->sealed && std::memcmp(from->Hash.data(), packet.Hash.data(), 32) == 0) return;
  if (!admitPacketBytes(packet)) packet.unSeal();
}

tarvo::Handle<Packet> readPacketBytes(const unsigned char* bytes, uint64_t length) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(tarvo::Handle<Packet>());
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
  TARVO_BARRIER(tarvo::Handle<Packet>());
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
  TARVO_BARRIER(tarvo::Handle<Packet>());
  if (!result) [[unlikely]]
    ErrorStack::instance().signalError<CEvalError>("eval/packet", 0, "A packet stream must hold a packet");
  return result;
}
