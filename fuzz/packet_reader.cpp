// The packet byte form over hostile bytes, outside test mode. The first input byte picks one
// of four written packets (bits 3-4) and whether the rest is a stream of its own or edits to
// that packet's stream (fuzz_support::streamFrom). The packets hold values, grabbed names,
// transactions and nested PACKET values, one of them twice; the seeds raw_* are those four
// streams whole, after a first byte 0. Nothing may crash, hang or allocate on the word of
// the input; a packet that is read is sealed, and writes and reads back under the same
// digest.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "domains/all.h"
#include "domains/creators.h"
#include "eval/packet_bytes.h"
#include "fuzz_support.h"
#include "general/evaluation_regime.h"

namespace {

tarvo::basic_string<char> text(const char* s) {
  return tarvo::basic_string<char>(s, tarvo::int_e<unsigned int>(unsigned(std::strlen(s))), tarvo::allocator());
}

tarvo::Handle<Packet> made(unsigned char fill) {
  std::array<unsigned char, 32> series;
  series.fill(fill);
  unsigned char entropy[256];
  for (unsigned i = 0; i < 256; ++i) entropy[i] = static_cast<unsigned char>(fill * 7 + i);
  CarryEntropy carry(entropy, sizeof entropy);
  tarvo::Handle<Packet> p(
      tarvo::allocator()->allocate_and_construct<Packet>(1, GlobalID(series), HashCode::MissingHash0, carry, true));
  return p;
}

void define(Packet& p, const char* name, long long count) {
  tarvo::Handle<Transaction> t(
      tarvo::allocator()->allocate_and_construct<Transaction>(1, text(name), Create::NewInteger(count), count == 0));
  t->InvocationCount = static_cast<uint32_t>(count);
  p.defineTransaction(text(name), t);
}

std::vector<uint8_t> bytesOf(const Packet& p) {
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  writePacketBytes(p, out);
  std::vector<uint8_t> bytes(out.size().v());
  if (!bytes.empty()) out.dump(bytes.data());
  return bytes;
}

std::vector<std::vector<uint8_t>> writtenPackets() {
  std::vector<std::vector<uint8_t>> all;
  tarvo::Handle<Packet> empty = made(1);
  empty->seal();
  all.push_back(bytesOf(*empty));

  tarvo::Handle<Packet> values = made(2);
  values->updateGlobal(text("n"), Create::NewInteger(-5LL));
  values->updateGlobal(text("s"), Create::NewString("text"));
  RTElement dict = Create::NewImmutableDictionary(false);
  values->updateGlobal(text("d"), dict);
  values->grabPrimitive(text("_sha256"));
  values->seal();
  all.push_back(bytesOf(*values));

  tarvo::Handle<Packet> transactions = made(3);
  define(*transactions, "__init", 1);
  define(*transactions, "ab", 0);
  define(*transactions, "b", 7);
  transactions->seal();
  all.push_back(bytesOf(*transactions));

  tarvo::Handle<Packet> outer = made(4);
  outer->updateGlobal(text("first"), Create::NewPacket(transactions.get()));
  outer->updateGlobal(text("again"), Create::NewPacket(transactions.get()));
  outer->updateGlobal(text("other"), Create::NewPacket(values.get()));
  define(*outer, "t", 2);
  outer->seal();
  all.push_back(bytesOf(*outer));
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool mode = EvaluationRegime::TestMode(0);
  static const std::vector<std::vector<uint8_t>> written = writtenPackets();
  (void)mode;
  fuzz_support::resetErrors();
  if (size == 0) return 0;
  const std::vector<uint8_t> stream = fuzz_support::streamFrom(data, size, written[(data[0] >> 3) & 3]);
  tarvo::Handle<Packet> packet = readPacketBytes(stream.data(), stream.size());
  if (fuzz_support::failed()) {
    if (packet) __builtin_trap();  // a failed read hands out no packet
    return 0;
  }
  if (!packet || !packet->sealed) __builtin_trap();
  const std::vector<uint8_t> again = bytesOf(*packet);
  if (fuzz_support::failed()) return 0;
  tarvo::Handle<Packet> twice = readPacketBytes(again.data(), again.size());
  if (!twice || std::memcmp(twice->Hash.data(), packet->Hash.data(), 32) != 0) __builtin_trap();
  return 0;
}
