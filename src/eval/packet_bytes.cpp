#include "eval/packet_bytes.h"

#include "eval/packet_stream.h"
#include "eval/stream_configurations.h"
#include "general/containers/tarvo_istream_memory.h"

bool writePacketBytes(const Packet& packet, tarvo::ostream_memory<unsigned char>& out) {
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
  return true;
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
