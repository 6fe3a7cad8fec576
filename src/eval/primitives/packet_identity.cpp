// Packet identity and randomness: identifiers of the packet and its code, fresh
// identifiers, safe references and random integers, all drawn from the packet's stream.
#include <cstring>
#include <string>

#include "domains/creators.h"
#include "domains/integers.h"
#include "eval/packet.h"
#include "eval/primitives/primitives.h"
#include "general/hash_calculator.h"
#include "general/hex.h"
#include "general/held_memory.h"
#include "general/copy_rate.h"
#include "general/run_budget.h"

namespace Primitives {
namespace {

constexpr const char* kFile = "packet_identity";

RTElement hexString(const unsigned char* bytes, unsigned long length) {
  const tarvo::basic_string<char> text = HexPrint(bytes, length);
  if (pending()) return RTElement();
  return Create::NewString(text);
}

}  // namespace

RTElement _get_container_id::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.popArguments(1);
  if (pending()) return RTElement();
  HashCalculator hash(HashType::BL2B);
  hash.addMessage(call.context().packet().SeriesID.data(), GlobalID::kSize);
  const HashCode& id = hash.finalize();
  if (pending()) return RTElement();
  return hexString(id.digest().data(), id.digest().size());
}

RTElement _get_state_id::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.popArgument();
  if (pending()) return RTElement();
  const Packet& packet = call.context().packet();
  if (!packet.sealed) {
    ErrorStack::instance().signalError<CEvalError>(kFile, 0,
                                                   "Internal error: Invalid request for packet hash, the packet was not sealed");
    return RTElement();
  }
  return Create::NewHashCode(packet.Hash);
}

RTElement _get_code_id::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.popArgument();
  if (pending()) return RTElement();
  return Create::NewHashCode(call.context().packet().CodeID);
}

RTElement _new_safe_ref::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentCount(1);
  if (pending()) return RTElement();
  call.popArgument();
  if (pending()) return RTElement();
  return Create::NewSR(call.context().packet());
}

// 32 bytes drawn either way; a value argument only changes what is returned.
RTElement _new_id::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentCount(1);
  if (pending()) return RTElement();
  const RTElement value = call.popArgument();
  if (pending()) return RTElement();
  Packet& packet = call.context().packet();
  if (value.isNil()) {
    const GlobalID id = packet.generateNewUniqueID();
    if (pending()) return RTElement();
    return hexString(id.data(), GlobalID::kSize);
  }
  const tarvo::basic_string<char> text = value.Visualize(false);
  if (pending()) return RTElement();
  HashCalculator hash(DefaultHashType::instance());
  const GlobalID id = packet.generateNewUniqueID();
  hash.addMessage(id.data(), GlobalID::kSize);
  const size_t length = text.raw_data() == nullptr ? 0 : strnlen(text.raw_data(), text.length().v());
  if (length > 0) hash.addMessage(text.raw_data(), length);
  const HashCode& digest = hash.finalize();
  if (pending()) return RTElement();
  return hexString(digest.digest().data(), digest.digest().size());
}

// |x| mod n over eight drawn bytes; the bias is kept, as replays depend on it.
RTElement _random_integer::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const int64_t n = call.popIntegerArgument();
  if (pending()) return RTElement();
  if (n < 1) {
    ErrorStack::instance().signalError<CEvalError>(kFile, 0, call.context().currentLocation(),
                                                   "_random_integer: invalid argument");
    return RTElement();
  }
  unsigned char bytes[8];
  call.context().packet().nextBytes(bytes, sizeof bytes);
  if (pending()) return RTElement();
  uint64_t raw = 0;
  for (int i = 7; i >= 0; --i) raw = raw << 8 | bytes[i];
  const int64_t x = static_cast<int64_t>(raw);
  const uint64_t magnitude = x < 0 ? uint64_t(0) - raw : raw;
  return Create::NewInteger(static_cast<long long>(magnitude % static_cast<uint64_t>(n)));
}

// HexParse's own messages, which never echo the text.
RTElement _validate_global_id_string::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const tarvo::basic_string<char> text = call.popStringArgument();
  if (pending()) return RTElement();
  // A copy to end it, and HexParse's scan of it to its end: bulk work, held while it runs.
  const uint64_t length = text.length().v();
  run_budget::HeldMemory held;
  if (!run_budget::chargeSteps(EvaluationLimits::bulkSteps(length) + copy_rate::pageSteps(length, length) +
                               EvaluationLimits::scanSteps(length)) ||
      !held.add(length + 1))
    return RTElement();
  std::string terminated(text.raw_data() == nullptr ? "" : text.raw_data(), text.length().v());
  unsigned char bytes[GlobalID::kSize];
  HexParse(terminated.c_str(), bytes, sizeof bytes);
  if (pending()) return RTElement();
  return RTElement::True();
}

}  // namespace Primitives
