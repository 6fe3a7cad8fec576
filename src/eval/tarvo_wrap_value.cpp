// The facade's values: conversions, rendering, byte form, hash, comparison, reduction,
// mutation and keys.
#include <iostream>
#include <optional>

#include "domains/binary.h"
#include "domains/code.h"
#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/integers.h"
#include "domains/primitives.h"
#include "eval/call_context.h"
#include "eval/eval_context.h"
#include "eval/packet_bytes.h"
#include "eval/stream_configurations.h"
#include "eval/tarvo_wrap.h"
#include "eval/tarvo_wrap_detail.h"
#include "general/run_budget.h"
#include "general/settings_checkpoint.h"

using namespace tw_detail;

namespace {

// The largest magnitude a double holds exactly with every integer below it.
constexpr int64_t kExactNumber = (int64_t{1} << 53) - 1;

// The data-less values are named as they print ("%%NIL"), the others by their domain.
std::string wrongDictionary(const RTElement& value) {
  const bool dataless = value.isNil() || value.isTrue() || value.isFalse() || value.isDelete();
  return std::string("Invalid value domain. Expected IMMUTABLE_DICTIONARY, but received ") +
         (dataless ? "%%" : "") + domainNameOf(value);
}

}  // namespace

// Takes no turn, unlike copy assignment and Destroy: the two holders are handed over with their
// move calls.
TW_Value::TW_Value(TW_Value&& other) noexcept {
  packet.move(other.packet);
  value.move(other.value);
}

TW_Value& TW_Value::operator=(const TW_Value& other) {
  // Self-assignment returns before asking for a turn, so it never waits for another thread.
  if (this == &other) return *this;
  // One turn spans both resets, so no other thread's facade call can run between the change of
  // packet and the change of value.
  const WaitingTurn turn;
  packet.reset_ptr(other.packet);
  value.reset_ptr(other.value);
  return *this;
}

void TW_Value::Destroy() {
  // One turn for both releases; an empty value takes none.
  if (value.isNull() && packet.isNull()) return;
  const WaitingTurn turn;
  // The value is released ahead of the packet it is bound to.
  value.clear();
  packet.clear();
}

std::string TW_Value::Clone(TW_Value& out) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  // The assignment takes a WaitingTurn of its own. This thread is already inside, so that turn is
  // a nested one and does not wait.
  out = *this;
  return std::string();
}

// Accepts the full range of long long, though ToInt hands back just the magnitudes up to
// kExactNumber.
void TW_Value::ResetFromNumber(long long n, const PtrWrap<tarvo::Handle<Packet>>& p) {
  const WaitingTurn turn;
  value.reset(Create::NewInteger(n));
  packet.reset_ptr(p);
}

void TW_Value::ResetFromBoolean(bool b, const PtrWrap<tarvo::Handle<Packet>>& p) {
  const WaitingTurn turn;
  value.reset(b ? RTElement::True() : RTElement::False());
  packet.reset_ptr(p);
}

bool TW_Value::ResetFromString(const std::string& s, const PtrWrap<tarvo::Handle<Packet>>& p) {
  const WaitingTurn turn;
  // A text the engine refuses (a zero byte inside) leaves the value empty, never half made.
  RTElement made;
  // Step is used here for its success or failure alone: the error text is dropped and the caller
  // gets a flag.
  const bool taken = step("", [&] { made = Create::NewString(toEngine(s)); }).empty();
  if (taken)
    value.reset(made);
  else
    value.clear();
  // The packet is bound even when the text was refused, so false means an empty value with a
  // packet.
  packet.reset_ptr(p);
  return taken;
}

void TW_Value::ResetNil(const PtrWrap<tarvo::Handle<Packet>>& p) {
  const WaitingTurn turn;
  value.reset(RTElement::NilObject());
  packet.reset_ptr(p);
}

// There is no general truthiness: true gives true, false and nil give false, and other values get
// an error with out untouched.
std::string TW_Value::ToBool(bool& out) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (value.isNull()) return kInvalidValue;
  const RTElement& v = *value.get();
  if (v.isTrue())
    out = true;
  else if (v.isFalse() || v.isNil())
    out = false;
  else
    return "Failed to convert tarvo value to boolean. Invalid domain.";
  return std::string();
}

std::string TW_Value::ToInt(int64_t& out) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (value.isNull()) return kInvalidValue;
  const RTElement& v = *value.get();
  // getInt is meant for integers, so the domain is settled before it is called.
  if (!v.matchDomain(D_Integers::instance())) return "Failed to convert tarvo value to integer. Invalid domain";
  const int64_t n = D_Integers::getInt(v);
  // Beyond this range neighbouring integers share a double: 9007199254740992 and 9007199254740993
  // would look the same to the host. 9007199254740991 still passes, 9007199254740992 is refused.
  if (n > kExactNumber || n < -kExactNumber)
    return "Failed to convert tarvo value to number. Value is outside the exact range of JavaScript numbers";
  out = n;
  return std::string();
}

// Answers for a value that is present; an empty holder is an error here, not nil.
std::string TW_Value::IsNil(bool& out) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (value.isNull()) return kInvalidValue;
  out = value.get()->isNil();
  return std::string();
}

// Hands over the engine's own string, with no handOut block, so the caller has nothing to pass to
// deallocate. bytes is assigned after success alone.
std::string TW_Value::ToBinary(tarvo::basic_string<unsigned char>& bytes) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (value.isNull()) return "Tarvo Value is invalid, did you miss an earlier error?";
  const RTElement& v = *value.get();
  if (!v.matchDomain(D_Binary::instance())) return "Failed to conver tarvo value to binary. Invalid domain.";
  tarvo::basic_string<unsigned char> shared;
  const std::string message = step("", [&] { shared = v.getBinary(); });
  if (!message.empty()) return message;
  bytes = shared;
  return message;
}

// Renders into a local string and moves it to out at the end, so a failed rendering leaves the
// caller's text as it was.
std::string TW_Value::Visualize(std::string& out) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (stackShort()) [[unlikely]]
    return TW_Environment::stackRefusal();
  if (value.isNull()) return kInvalidValue;
  std::string text;
  const std::string message = step("", [&] { text = toStd(value.get()->Visualize(false)); });
  if (!message.empty()) return message;
  out = std::move(text);
  return message;
}

// Writes the external byte form, which TW_PacketContext::ParseValue reads back through
// ExternalReader. The block it returns must be released with TW_Environment::deallocate.
std::string TW_Value::Serialize(unsigned char*& data, uint64_t& size) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (stackShort()) [[unlikely]]
    return TW_Environment::stackRefusal();
  if (value.isNull()) return kInvalidValue;
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  unsigned char* bytes = nullptr;
  uint64_t length = 0;
  const std::string message = step("While serializing tarvo value: ", [&] {
    using stream_configurations::ExternalWriter;
    ExternalWriter::TCore core(out);
    core.init();
    if (pending()) return;
    {
      const RTElement copy = *value.get();
      // The block ends the writer's life before core.flush(), the mirror of the order in
      // parse_impl.
      ExternalWriter streamer(core);
      streamer.process(copy, kw::get(kw::Top), false);
    }
    if (pending()) return;
    // Must come before handOut, which copies what has reached out; bytes still held in the core
    // would be missing from the block.
    core.flush();
    if (pending()) return;
    bytes = handOut(out, length);
  });
  if (!message.empty()) return message;
  data = bytes;
  size = length;
  return message;
}

std::string TW_Value::GetHash(TW_Value& out) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (stackShort()) [[unlikely]]
    return TW_Environment::stackRefusal();
  if (value.isNull()) return kInvalidValue;
  RTElement hash;
  const std::string message = step("While hashing tarvo value: ", [&] {
    // The hash type and version 1.0 are set here, not by the caller, so hashes from separate calls
    // can be compared as long as the default hash type stays the same.
    const HashCode code = value.get()->getHash(HashCode::Metadata(DefaultHashType::instance(), VersionNumber{1, 0}));
    if (!pending()) hash = Create::NewHashCode(code);
  });
  if (!message.empty()) return message;
  out.value.reset(hash);
  // The hash is bound to the packet of the value it was taken from.
  out.packet.reset_ptr(packet);
  return message;
}

// The flag is written inside the step, so out has a meaning only when the returned message is
// empty.
std::string TW_Value::Equals(bool& out, const TW_Value& other) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (stackShort()) [[unlikely]]
    return TW_Environment::stackRefusal();
  if (value.isNull()) return "Left-hand side tarvo value is invalid, did you miss an earlier error?";
  if (other.value.isNull()) return "Right-hand side tarvo value is invalid, did you miss an earlier error?";
  return step("While comparing values(==): ", [&] { out = *value.get() == *other.value.get(); });
}

// Same contract as Equals, with the engine's < deciding the order.
std::string TW_Value::Less(bool& out, const TW_Value& other) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (stackShort()) [[unlikely]]
    return TW_Environment::stackRefusal();
  if (value.isNull()) return "Left-hand side tarvo value is invalid, did you miss an earlier error?";
  if (other.value.isNull()) return "Right-hand side tarvo value is invalid, did you miss an earlier error?";
  return step("While comparing values(<): ", [&] { out = *value.get() < *other.value.get(); });
}

// Applies this value to argument, as a function call or a dictionary lookup. The call runs on a
// copy of the bound packet, while out is bound to the original holder, not to that copy.
std::string TW_Value::Reduce(const TW_Value& argument, TW_Value& out) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (stackShort()) [[unlikely]]
    return TW_Environment::stackRefusal();
  if (value.isNull()) return kInvalidValue;
  if (argument.value.isNull()) return "Reducer value is invalid, did you miss an earlier error?";
  // Two different gaps: the holder may be empty, or it may hold a handle that points to no packet.
  // Both must be excluded before the double dereference below.
  if (packet.isNull() || !*packet.get())
    return "Packet associated with this value is not valid, the value can not be reduced without an associated "
           "packet context";
  if (!TW_Environment::instance()) return kNoEnvironment;
  const Packet& bound = **packet.get();
  const RTElement& producer = *value.get();
  // Calling code is what a secure packet refuses; looking into a dictionary is not.
  if (bound.Secure && (producer.matchDomain(D_Code::instance()) || producer.matchDomain(D_Primitives::instance())))
    return "Failed to execute function. Packet is marked as secured";
  RTElement result;
  // Restores any settings the call changed unless keep() is reached, so a failed reduction leaves
  // them as they were.
  SettingsCheckpoint checkpoint;
  const std::string message = step("Trying to reduce tarvo value: ", [&] {
    // One run over the call and the result it hands back; what the call made goes inside it.
    std::optional<EvaluationRun> run;
    // Declared after run and so destroyed before it, as are the context and the call: their
    // clean-up still happens inside the run.
    tarvo::Handle<Packet> copy = copyPacket(bound);
    if (pending()) return;
    EvalContext context(*copy, false);
    RTElementVector arguments(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    arguments.push_back(*argument.value.get());
    if (pending()) return;
    // arguments is moved from here and must not be used afterwards.
    CallContext call(context, producer, std::move(arguments), RTElement());
    call.markHostCall();
    // The run begins only now, so copying the packet and building the arguments are not part of
    // it. It is an optional because it has to be declared before those objects yet start after
    // them.
    run.emplace();
    result = call.solveReduction();
    // result lives outside the lambda while the run ends with it, so the result must be kept
    // before the lambda returns.
    if (!pending()) keepRunResult(result);
  });
  if (!message.empty()) return message;
  checkpoint.keep();
  out.value.reset(result);
  out.packet.reset_ptr(packet);
  return message;
}

// Puts the dictionary with key set to newValue in out. This object is changed only if the caller
// passes it as out.
std::string TW_Value::Mutate(const TW_Value& key, const TW_Value& newValue, TW_Value& out) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (stackShort()) [[unlikely]]
    return TW_Environment::stackRefusal();
  if (key.value.isNull()) return "Reducer value is invalid, did you miss an earlier error?";
  if (value.isNull()) return kInvalidValue;
  if (newValue.value.isNull()) return kInvalidValue;
  const RTElement& dict = *value.get();
  // The message names the domain that was received, since a caller may easily pass nil or another
  // value here.
  if (!dict.matchDomain(D_ImmutableDictionary::instance())) return wrongDictionary(dict);
  RTElement changed;
  const std::string message = step("Trying to mutate immutable dicrionary: ", [&] {
    changed = D_ImmutableDictionary::immutableAdd(dict, *key.value.get(), *newValue.value.get());
  });
  if (!message.empty()) return message;
  // dict refers into this object's holder, so out, which may be this same object, is written after
  // the last use of dict.
  out.value.reset(changed);
  out.packet.reset_ptr(packet);
  return message;
}

// Lists the keys as values bound to this value's packet, in the order Map visits them.
std::string TW_Value::GetKeys(std::vector<TW_Value>& out) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (stackShort()) [[unlikely]]
    return TW_Environment::stackRefusal();
  if (value.isNull()) return kInvalidValue;
  const RTElement& dict = *value.get();
  if (!dict.matchDomain(D_ImmutableDictionary::instance())) return wrongDictionary(dict);
  std::vector<RTElement> keys;
  const std::string message = step("While listing keys: ", [&] {
    keys.reserve(D_ImmutableDictionary::size(dict));
    // The callback gets keys and values in turn with nothing to tell them apart, so the flag flips
    // at each part. For a: 1, b: 2 it sees a, 1, b, 2 and keeps a and b. It must start as true and
    // flip on values too.
    bool isKey = true;
    D_ImmutableDictionary::instance().Map(
        [&](const RTElement& part) {
          if (isKey) keys.push_back(part);
          isKey = !isKey;
        },
        dict);
  });
  if (!message.empty()) return message;
  // Old contents go only once the listing has succeeded; on failure out still has them.
  out.clear();
  out.reserve(keys.size());
  for (const RTElement& k : keys) {
    TW_Value entry;
    entry.value.reset(k);
    // Binding each key lets the host pass it on to operations that need a packet, such as Reduce.
    entry.packet.reset_ptr(packet);
    out.push_back(std::move(entry));
  }
  return message;
}
