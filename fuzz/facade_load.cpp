// Hostile bytes through the host facade's readers, outside test mode: the first byte picks
// an evaluation unit (LoadFromContents), a packet byte form (LoadFromContents) or a value
// byte form (ParseValue on an empty packet's context); the rest is the input. Every call
// answers with a message or a filled holder, never both, and leaves the error state clean.
// A packet taken writes and reads back under the same hash; a value taken writes, reads
// back equal and hashes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "general/run_budget.h"
#include "eval/tarvo_wrap.h"
#include "fuzz_support.h"

namespace {

void expectClean() {
  if (fuzz_support::failed() || !LogAccumulator::current().empty()) __builtin_trap();
}

void unit(const uint8_t* data, size_t size) {
  TW_EvaluationUnit loaded;
  const std::string message = TW_EvaluationUnit::LoadFromContents(loaded, data, size);
  expectClean();
  if (message.empty() == loaded.hash.isNull()) __builtin_trap();
}

void packet(const uint8_t* data, size_t size) {
  TW_PacketContext loaded;
  const std::string message = TW_PacketContext::LoadFromContents(loaded, data, size);
  expectClean();
  if (message.empty() == loaded.packet.isNull()) __builtin_trap();
  if (!message.empty()) return;
  unsigned char* bytes = nullptr;
  uint64_t length = 0;
  if (!loaded.Serialize(bytes, length).empty()) __builtin_trap();
  TW_PacketContext again;
  const std::string back = TW_PacketContext::LoadFromContents(again, bytes, length);
  TW_Environment::deallocate(bytes);
  if (!back.empty()) __builtin_trap();
  if (std::memcmp((*again.packet.get())->Hash.data(), (*loaded.packet.get())->Hash.data(), 32) != 0) __builtin_trap();
}

void value(const TW_PacketContext& context, const uint8_t* data, size_t size) {
  TW_Value bytes, read;
  if (!context.NewBinaryFromBuffer(bytes, data, size).empty()) __builtin_trap();
  const std::string message = context.ParseValue(read, bytes);
  expectClean();
  if (message.empty() == read.value.isNull()) __builtin_trap();
  if (!message.empty()) return;
  TW_Value hash;
  if (!read.GetHash(hash).empty()) __builtin_trap();
  unsigned char* written = nullptr;
  uint64_t length = 0;
  if (!read.Serialize(written, length).empty()) __builtin_trap();
  TW_Value rewritten, back;
  const std::string made = context.NewBinaryFromBuffer(rewritten, written, length);
  TW_Environment::deallocate(written);
  if (!made.empty() || !context.ParseValue(back, rewritten).empty()) __builtin_trap();
  bool equal = false;
  // A comparison may refuse what reading keeps (a time beyond the calendar): an answer.
  if (read.Equals(equal, back).empty() && !equal) __builtin_trap();
  expectClean();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool made = TW_Environment::init(false);
  static TW_PacketContext context;
  (void)made;
  if (size < 1 || size > (1u << 20)) return 0;
  EvaluationLimits::instance().setForTesting(200, 20000);
  fuzz_support::resetErrors();
  if (context.packet.isNull() && !TW_Environment::EmptyPacket(context, false).empty()) __builtin_trap();
  switch (data[0] % 3) {
    case 0: unit(data + 1, size - 1); break;
    case 1: packet(data + 1, size - 1); break;
    case 2: value(context, data + 1, size - 1); break;
  }
  fuzz_support::resetErrors();
  return 0;
}
