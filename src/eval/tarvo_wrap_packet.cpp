// The facade's packet contexts: life cycle, byte form, identifiers and values made from
// host data.
#include <iostream>

#include "domains/binary.h"
#include "domains/creators.h"
#include "eval/packet_bytes.h"
#include "eval/stream_configurations.h"
#include "eval/tarvo_wrap.h"
#include "eval/tarvo_wrap_detail.h"
#include "eval/vorn_json.h"
#include "general/containers/tarvo_istream_file.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/hex.h"
#include "general/shown_value.h"

using namespace tw_detail;

namespace {

// The value a value byte form holds (external-message configuration); NIL, error pending,
// on failure.
RTElement parse_impl(const RTElement& binary) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const tarvo::basic_string<unsigned char> bytes = binary.getBinary();
  if (pending()) return RTElement();
  // The stream reads from the memory of bytes, which is declared first and therefore outlives it.
  tarvo::istream_memory<unsigned char> in(bytes.raw_data(), bytes.length(), tarvo::allocator());
  if (pending()) return RTElement();
  RTElement value;
  using stream_configurations::ExternalReader;
  ExternalReader::TCore core(in);
  if (pending()) return RTElement();
  {
    // The inner block ends the reader's life before core.finalize() runs on the core it works
    // with.
    ExternalReader streamer(core);
    streamer.process(value, kw::get(kw::Top), false);
  }
  if (pending()) return RTElement();
  core.finalize();
  if (pending()) return RTElement();
  // Input can go wrong with no error pending, leaving just a bad stream state. Signalling one here
  // lets the surrounding step report failure instead of passing on a half-read value.
  if (!in.good() || !core.good()) {
    ErrorStack::instance().signalError<CExceptionError>("tarvo_wrap", 0, "Parsing failed");
    return RTElement();
  }
  return value;
}

// out takes value, bound to packet.
void bind(TW_Value& out, const RTElement& value, const PtrWrap<tarvo::Handle<Packet>>& packet) {
  out.value.reset(value);
  // This binding is what later lets TW_Value::Reduce run the value: without a packet it refuses.
  out.packet.reset_ptr(packet);
}

}  // namespace

// Passes the holder on through reset_ptr and makes no new Packet here; copyPacket is the helper
// for that.
std::string TW_PacketContext::Clone(TW_PacketContext& target) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  target.packet.reset_ptr(packet);
  return std::string();
}

// Writes the packet to a memory stream, then lets handOut copy it into a block for the caller, who
// must release it with TW_Environment::deallocate.
std::string TW_PacketContext::Serialize(unsigned char*& data, uint64_t& length) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (stackShort()) [[unlikely]]
    return TW_Environment::stackRefusal();
  if (packet.isNull()) return invalidPacket("Serialize");
  unsigned char* bytes = nullptr;
  uint64_t size = 0;
  const std::string message = step("While serializing packet: ", [&] {
    tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
    // A false return stops before handOut, so no block is made for an incomplete byte form.
    if (!writePacketBytes(**packet.get(), out)) return;
    bytes = handOut(out, size);
  });
  if (!message.empty()) return message;
  // data and length are set together and after success alone; on failure the caller's variables
  // keep what they held.
  data = bytes;
  length = size;
  return message;
}

// Rebuilds a packet from its byte form, the reverse of Serialize. It needs an environment, as
// LoadFromFile does, and reads into a local so that a failed load leaves target alone.
std::string TW_PacketContext::LoadFromContents(TW_PacketContext& target, const unsigned char* data,
                                               uint64_t length) {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (stackShort()) [[unlikely]]
    return TW_Environment::stackRefusal();
  if (!TW_Environment::instance()) return kNoEnvironment;
  tarvo::Handle<Packet> loaded;
  const std::string message =
      step("TW_PacketContext::LoadFromContents: ", [&] { loaded = readPacketBytes(data, length); });
  if (!message.empty()) return message;
  // An empty handle with no error reported still counts as failure, so target is not given a
  // packet that is not there.
  if (!loaded) return "TW_PacketContext::LoadFromContents -- unknown error";
  target.packet.reset(loaded);
  return message;
}

// Separates two failures: a file that cannot be opened gets the fixed "Failed to open file" text,
// while bad contents get the message step collects behind its own prefix.
std::string TW_PacketContext::LoadFromFile(TW_PacketContext& target, const std::string& path) {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (stackShort()) [[unlikely]]
    return TW_Environment::stackRefusal();
  if (!TW_Environment::instance()) return kNoEnvironment;
  const std::string refused = "Failed to open file " + escapedText(path);
  // c_str() would end the name at the zero byte: a path of "a", zero, "b" would open the file "a".
  if (path.find('\0') != std::string::npos) return refused;
  tarvo::Handle<Packet> loaded;
  bool opened = true;
  const std::string message = step("While loading packet from file " + escapedText(path) + ": ", [&] {
    tarvo::istream_file<unsigned char> in(path.c_str(), tarvo::allocator());
    // A stream that is not good counts as unopened even with no error pending, which is why step's
    // message alone cannot tell the two cases apart.
    if (pending() || !in.good()) {
      opened = false;
      return;
    }
    loaded = readPacketStream(in);
  });
  // Tested before message, because a failed open may also have produced engine text, and the fixed
  // wording is to replace it.
  if (!opened) {
    clearFailure();
    return refused;
  }
  if (!message.empty()) return message;
  if (!loaded) return "TW_Environment::LoadFromFile -- unknown error";
  target.packet.reset(loaded);
  return message;
}

// Hashes the packet itself and returns the hash as a value bound to that packet.
std::string TW_PacketContext::GetHash(TW_Value& out) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (stackShort()) [[unlikely]]
    return TW_Environment::stackRefusal();
  if (packet.isNull()) return invalidPacket("GetHash");
  RTElement hash;
  const std::string message = step("while getting hash of container: ", [&] {
    const HashCode code = (*packet.get())->getHash();
    // With an error pending the code may be meaningless, so no value is made from it.
    if (!pending()) hash = Create::NewHashCode(code);
  });
  // On failure out keeps its old value and binding; the other getters and makers here do the same.
  if (message.empty()) bind(out, hash, packet);
  return message;
}

std::string TW_PacketContext::GetCodeID(TW_Value& out) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (packet.isNull()) return invalidPacket("GetCodeID");
  RTElement code;
  // The code hash is read from the packet's CodeID field rather than computed.
  const std::string message =
      step("While getting code id: ", [&] { code = Create::NewHashCode((*packet.get())->CodeID); });
  if (message.empty()) bind(out, code, packet);
  return message;
}

// Gives the series identifier as a string of hex digits, where GetHash and GetCodeID return
// hash-code values. The text is made from the full GlobalID::kSize bytes.
std::string TW_PacketContext::GetContainerID(TW_Value& out) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (packet.isNull()) return invalidPacket("GetContainerID");
  RTElement id;
  const std::string message = step("while getting container id: ", [&] {
    const tarvo::basic_string<char> text = HexPrint((*packet.get())->SeriesID.data(), GlobalID::kSize);
    if (!pending()) id = Create::NewString(text);
  });
  if (message.empty()) bind(out, id, packet);
  return message;
}

// Reads a value from its external byte form, held in a binary value. The result is bound to this
// packet, not to the one bytes came with.
std::string TW_PacketContext::ParseValue(TW_Value& out, const TW_Value& bytes) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (stackShort()) [[unlikely]]
    return TW_Environment::stackRefusal();
  if (packet.isNull()) return invalidPacket("ParseValue");
  if (bytes.value.isNull()) return kInvalidValue;
  // parse_impl calls getBinary on the value, so any other domain is turned away first, with a
  // message of its own.
  if (!bytes.value.get()->matchDomain(D_Binary::instance())) return "Invalid value domain, binary expected.";
  RTElement read;
  const std::string message = step("while parsing tarvo structure: ", [&] { read = parse_impl(*bytes.value.get()); });
  if (message.empty()) bind(out, read, packet);
  return message;
}

// Failure comes by two routes: an engine error, reported through step, or a JSON syntax failure,
// reported through the failed flag and last_json_error(). The engine error is looked at first.
std::string TW_PacketContext::ParseValueFromJSON(TW_Value& out, const std::string& json) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (stackShort()) [[unlikely]]
    return TW_Environment::stackRefusal();
  if (packet.isNull()) return invalidPacket("ParseValueFromJSON");
  RTElement read;
  bool failed = false;
  const std::string message =
      step("While parsing json string: ", [&] { read = construct_from_json(json.data(), json.size(), &failed); });
  if (!message.empty()) return message;
  // The reader's own message names the place and the reason; the input may be huge.
  if (failed) return "Failed to parse JSON: " + toStd(last_json_error());
  bind(out, read, packet);
  return message;
}

// Two hex digits make one byte: "0aff" gives a binary of 2 bytes, "abc" is refused for its odd
// length, and the empty text gives an empty binary.
std::string TW_PacketContext::NewBinaryFromHex(TW_Value& out, const std::string& hex) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (packet.isNull()) return invalidPacket("NewBinaryFromHex");
  if (hex.size() % 2 != 0) return "Invalid hex string length. Expected to be even.";
  RTElement made;
  const std::string message = step("While parsing hex string: ", [&] {
    const uint64_t count = hex.size() / 2;
    // Lengths of engine strings are unsigned int. The test must precede the cast, which would
    // otherwise drop the high bits. Signalling inside the step gives the error the same prefix as
    // a bad digit.
    if (count > UINT32_MAX) {
      ErrorStack::instance().signalError<CEvalError>("tarvo_wrap", 0, "Hex string too long");
      return;
    }
    // Allocated at full size up front, because HexParse writes straight into existing storage.
    tarvo::basic_string<unsigned char> bytes(tarvo::int_e<unsigned int>(static_cast<unsigned int>(count)), 0,
                                             tarvo::allocator());
    if (pending()) return;
    // The buffer is new and ours alone: filling it in place is safe.
    if (count > 0) HexParse(hex.c_str(), const_cast<unsigned char*>(bytes.raw_data()), count, false, false);
    // A digit HexParse rejects leaves an error pending; returning here keeps a partly filled
    // buffer from becoming a value.
    if (pending()) return;
    made = Create::NewBinary(bytes);
  });
  if (message.empty()) bind(out, made, packet);
  return message;
}

// Makes a binary value from host bytes, with no decoding.
std::string TW_PacketContext::NewBinaryFromBuffer(TW_Value& out, const unsigned char* data, uint64_t length) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (packet.isNull()) return invalidPacket("NewBinaryFromBuffer");
  RTElement made;
  const std::string message = step("While creating new vorn binary: ", [&] {
    // Without this test a length of 4294967296 would be cast to 0 and give an empty binary instead
    // of an error.
    if (length > UINT32_MAX) {
      ErrorStack::instance().signalError<CEvalError>("tarvo_wrap", 0, "Buffer too long for a binary value");
      return;
    }
    tarvo::basic_string<unsigned char> bytes(data, tarvo::int_e<unsigned int>(static_cast<unsigned int>(length)),
                                             tarvo::allocator());
    if (pending()) return;
    made = Create::NewBinary(bytes);
  });
  if (message.empty()) bind(out, made, packet);
  return message;
}

// Gives an empty dictionary to start from. Entries are added with TW_Value::Mutate, which puts the
// extended dictionary in its out argument.
std::string TW_PacketContext::CreateDictionary(TW_Value& out) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (packet.isNull()) return invalidPacket("CreateDictionary");
  bind(out, Create::NewImmutableDictionary(false), packet);
  return std::string();
}

// The engine's nil is a real value, unlike an empty TW_Value: ToBool turns nil into false but
// answers an empty holder with kInvalidValue.
std::string TW_PacketContext::NilObject(TW_Value& out) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  std::cout << "NilObject" << std::endl;
  if (packet.isNull()) return invalidPacket("NilObject");
  bind(out, RTElement::NilObject(), packet);
  return std::string();
}
