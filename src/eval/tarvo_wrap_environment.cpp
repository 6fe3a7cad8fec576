// The facade's environment: its creation, packet creation, time and random bytes, and the
// helpers every facade operation shares.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "eval/eval_unit.h"
#include "eval/packet_bytes.h"
#include "eval/tarvo_wrap.h"
#include "eval/tarvo_wrap_detail.h"
#include "general/crypto_sodium.h"
#include "general/evaluation_regime.h"
#include "general/hash_calculator.h"
#include "general/hex.h"
#include "general/native_stack.h"
#include "general/run_budget.h"
#include "general/settings_checkpoint.h"

namespace tw_detail {

// Resets the process-wide error state once a failure has become a message, or has been answered
// with a plain false, so that it is not still there for the next facade call.
void clearFailure() { ErrorStack::instance().clearEndedRun(); }

// Appends text with its line breaks turned into "; " and its empty lines dropped. For "a\n\nb\n"
// the loop takes "a", skips the empty second line, then adds "; b", giving "a; b". Empty text adds
// nothing.
void appendOneLine(std::string& message, std::string_view text) {
  // Tracks pieces taken from text, not the content of message, so a prefix such as "While parsing
  // time: " is not followed by a stray separator.
  bool first = true;
  while (!text.empty()) {
    // Without a newline find returns npos, and min turns that into the length of the rest, so the
    // last line needs no case of its own.
    const size_t end = std::min(text.find('\n'), text.size());
    if (end > 0) {
      if (!first) message += "; ";
      message.append(text.substr(0, end));
      first = false;
    }
    // Steps over the line and its newline. A last line without one has end + 1 past the end, which
    // remove_prefix does not allow: for "b", end is 1 and min(2, 1) removes 1.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

// Turns the accumulated log into one line behind prefix. With an empty log the prefix alone comes
// back, so a non-empty prefix still yields a non-empty message, which callers read as failure.
std::string takeFailure(std::string_view prefix) {
  std::string message(prefix);
  // The log text has to be copied before clearFailure runs, since the message is what remains of
  // the failure afterwards.
  appendOneLine(message, LogAccumulator::current().text());
  clearFailure();
  return message;
}

// Counterpart of takeFailure for a thrown exception: the text comes from what(), not from the log,
// and the "std::exception: " mark goes ahead of prefix. The error state is cleared here too,
// because the exception may have left engine errors behind.
std::string exceptionFailure(std::string_view prefix, const std::exception& e) {
  std::string message = "std::exception: ";
  message += prefix;
  appendOneLine(message, e.what());
  clearFailure();
  return message;
}

// tag is the name of the refusing operation, as in invalidPacket("GetHash"). Packet methods return
// this before they dereference an empty holder.
std::string invalidPacket(const char* tag) {
  return std::string("Tarvo packet is invalid in ") + tag + ", did you miss an earlier error?";
}

// Runs on each way out of the owning scope, early returns included. sodium_memzero is used because
// a plain memset on memory about to die may be optimized away.
EntropyBuffer::~EntropyBuffer() {
  sodium_memzero(bytes, sizeof bytes);
  // The hook runs after the wipe but while the storage is still alive, so it can look at the bytes
  // as the wipe left them.
  if (TW_Environment::s_entropyWipeHook) TW_Environment::s_entropyWipeHook(bytes, sizeof bytes);
}

// Decodes into the whole fixed buffer and returns nothing: a bad text shows up as an engine error,
// so the call belongs inside a step, as in CreatePacket.
void parseEntropy(const std::string& hex, EntropyBuffer& buffer) {
  // A zero byte would end the text early; the parser then reports it as too short.
  HexParse(hex.c_str(), buffer.bytes, sizeof buffer.bytes, false, false);
}

namespace {

// A handed-out buffer starts with the handle of the allocator that made it.
struct BufferHeader {
  // Kept in the block itself so that deallocate can give the memory back to the allocator it came
  // from, without asking the caller or relying on which allocator is current by then.
  tarvo::allocator owner;
};

}  // namespace

// Copies the stream into one block laid out as header, then data, and returns the address just
// past the header. With an 8-byte header and 5 bytes of output the block has 13 bytes and data
// starts at offset 8. The pointer must be released through TW_Environment::deallocate, which steps
// back over the header; free() would get an address inside the block.
unsigned char* handOut(const tarvo::ostream_memory<unsigned char>& out, uint64_t& size) {
  tarvo::allocator current;
  const uint64_t length = out.size().v();
  void* block = current->allocate_super(sizeof(BufferHeader) + length);
  // size is left as it was when the allocation fails.
  if (block == nullptr) return nullptr;
  // Placement new makes a real BufferHeader in raw memory, so its destructor has to be called by
  // hand, which deallocate does.
  new (block) BufferHeader{current};
  unsigned char* data = static_cast<unsigned char*>(block) + sizeof(BufferHeader);
  // Empty output skips the dump but still yields a non-null pointer with a header before it, to be
  // released like the others.
  if (length > 0) out.dump(data);
  size = length;
  return data;
}

// Copy-constructs a separate Packet, where the Clone methods pass on a holder. Reduce uses it so
// that a call works on its own Packet object.
tarvo::Handle<Packet> copyPacket(const Packet& packet) {
  return tarvo::Handle<Packet>(tarvo::allocator()->allocate_and_construct<Packet>(1, packet));
}

std::string toStd(const tarvo::basic_string<char>& text) {
  const char* p = text.raw_data();
  // Building a std::string from a null pointer is undefined, hence the test. Passing the length
  // keeps zero bytes inside the text.
  return p ? std::string(p, text.length().v()) : std::string();
}

tarvo::basic_string<char> toEngine(const std::string& text) { return tarvo::basic_string<char>(text, tarvo::allocator()); }

}  // namespace tw_detail

using namespace tw_detail;

// Besides storing the mode, this sets the engine's own test mode, so constructing an environment
// has an effect outside the object.
TW_Environment::TW_Environment(bool mode) : testMode(mode) { EvaluationRegime::TestMode(mode ? 1 : 0); }

// An empty string means there is enough stack. init tests it directly; other operations ask
// stackShort() first and fetch the text when they must refuse.
std::string TW_Environment::stackRefusal() {
  return native_stack::enough() ? std::string() : native_stack::refusal();
}

// Creates the single environment. False covers a refused turn, an environment that already exists,
// too little stack and a failed allocation, without telling them apart.
bool TW_Environment::init(bool mode) {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return false;
  // An existing environment is kept together with its mode: a second init with another mode
  // changes nothing and returns false.
  if (s_tarvoEnvironment || !stackRefusal().empty()) return false;
  void* block = tarvo::allocator()->allocate_super(sizeof(TW_Environment));
  if (block == nullptr) {
    // A flag cannot carry the error text, so the failure is dropped here instead of surfacing in a
    // later call.
    clearFailure();
    return false;
  }
  s_tarvoEnvironment = new (block) TW_Environment(mode);
  return true;
}

// Takes a pointer made by handOut, or null, which is ignored. Any other pointer would have
// unrelated bytes read as a BufferHeader.
void TW_Environment::deallocate(unsigned char* data) {
  const WaitingTurn turn;
  if (data == nullptr) return;
  void* block = data - sizeof(BufferHeader);
  // The pointer comes from arithmetic on raw bytes; std::launder makes it a valid pointer to the
  // header that placement new created there.
  BufferHeader* header = std::launder(static_cast<BufferHeader*>(block));
  // The allocator handle lives inside the block being freed. Moving it to a local first keeps the
  // allocator usable after the header is destroyed and while the block is given back.
  tarvo::allocator owner = std::move(header->owner);
  header->~BufferHeader();
  owner->deallocate_super(block);
}

// Makes a sealed packet without running any unit: MissingHash0 stands as the code hash, and its
// leading bytes as the series.
std::string TW_Environment::EmptyPacket(TW_PacketContext& out, bool secure) {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (stackShort()) [[unlikely]]
    return TW_Environment::stackRefusal();
  if (!instance()) return kNoEnvironment;
  tarvo::Handle<Packet> packet;
  std::string message = step("while creating new packet: ", [&] {
    std::array<unsigned char, GlobalID::kSize> series;
    std::memcpy(series.data(), HashCode::MissingHash0.data(), series.size());
    CarryEntropy entropy(nullptr, 0, true);
    packet = tarvo::Handle<Packet>(tarvo::allocator()->allocate_and_construct<Packet>(
        1, GlobalID(series), HashCode::MissingHash0, entropy, secure));
    // After a failed construction the handle may hold no packet, so seal must not be reached with
    // an error pending.
    if (!pending()) packet->seal();
  });
  if (!message.empty()) return message;
  // out changes after success alone; a failed call leaves the caller's context as it was.
  out.packet.reset(packet);
  return message;
}

namespace {

// The series identifier: BLAKE2b of the name, DefaultSeed0's digest for the empty name.
GlobalID seriesOf(const std::string& name) {
  std::array<unsigned char, GlobalID::kSize> bytes;
  // The empty name has a fixed identifier, so packets created without a name all share one series.
  if (name.empty()) {
    std::memcpy(bytes.data(), HashCode::DefaultSeed0.data(), bytes.size());
    return GlobalID(bytes);
  }
  HashCalculator calculator(HashType::BL2B);
  calculator.addMessage(name.data(), name.size());
  const HashCode& digest = calculator.finalize();
  std::memcpy(bytes.data(), digest.data(), bytes.size());
  return GlobalID(bytes);
}

}  // namespace

// Builds the packet, runs its "main", seals it and, if the unit defines "__init", executes that
// transaction with initialArgument. Any non-empty return is a failure.
std::string TW_Environment::CreatePacket(TW_PacketContext& out, const TW_EvaluationUnit& unit,
                                         const std::string& seriesName, const std::string& entropyHex,
                                         const TW_Value& time, bool secure, const TW_Value& initialArgument) {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (stackShort()) [[unlikely]]
    return TW_Environment::stackRefusal();
  if (!instance()) return kNoEnvironment;
  if (unit.hash.isNull()) return "Source evaluation unit not initialized";
  if (time.value.isNull() || initialArgument.value.isNull()) return kInvalidValue;
  const HashCode code = *unit.hash.get();

  GlobalID series;
  std::string message = step("while calculating packet series id: ", [&] { series = seriesOf(seriesName); });
  if (!message.empty()) return message;

  // entropy.data will point into this buffer, so it must outlive the Packet construction below.
  // Declared before entropy, it is destroyed after it, and its destructor wipes the bytes on all
  // return paths.
  EntropyBuffer buffer;
  CarryEntropy entropy;
  // With no entropy text the CarryEntropy stays as default-constructed and the buffer is never
  // read.
  if (!entropyHex.empty()) {
    message = step("while parsing entropy string: ", [&] { parseEntropy(entropyHex, buffer); });
    if (!message.empty()) return message;
    entropy.data = buffer.bytes;
    entropy.length = sizeof buffer.bytes;
  }

  tarvo::Handle<Packet> packet;
  message = step("while creating new packet: ", [&] {
    packet = tarvo::Handle<Packet>(
        tarvo::allocator()->allocate_and_construct<Packet>(1, series, code, entropy, secure));
  });
  if (!message.empty()) return message;

  // One run from here on: "main" and the initialization transaction share one budget, and a
  // failure anywhere puts back the settings either changed.
  SettingsCheckpoint checkpoint;
  // Declared after the checkpoint and so destroyed before it: on an early return the run ends
  // first, then the settings are put back.
  EvaluationRun run;
  // The unit registered under the packet's code hash runs, whatever else is named "main".
  std::string mainMessage;
  // Failure can arrive two ways: as an engine error that step turns into message, or as text
  // returned by runMainQuiet. Both must be empty to go on.
  message = step("while initializing the packet: ", [&] {
    RTElement discarded;
    mainMessage = toStd(EvaluationUnitManager::instance().runMainQuiet(*packet, discarded));
  });
  // A packet that fails goes inside the run that made it.
  if (message.empty() && mainMessage.empty())
    message = step("while initializing the packet: ", [&] { sealRunResult(*packet); });
  if (!mainMessage.empty() || !message.empty()) {
    // Drops this reference while run and checkpoint are still alive, ahead of their destructors.
    packet = tarvo::Handle<Packet>();
    // The text from "main" wins when both are set.
    return mainMessage.empty() ? message : mainMessage;
  }
  // HasTransaction and ExecuteTransaction below work on out, so it has to hold the packet before
  // them.
  out.packet.reset(packet);

  // Without "__init" the work ends here; time and initialArgument were checked for null above but
  // are not used further.
  if (!out.HasTransaction("__init")) {
    checkpoint.keep();
    return std::string();
  }
  TW_Value envelope, result;
  const char* prefix = "while executing initialization transaction: ";
  message = step(prefix, [&] {
    RTElement d = Create::NewImmutableDictionary(false);
    // immutableAdd returns the extended dictionary, so d must be reassigned each time. The
    // envelope ends as name: "__init", targ: the initial argument.
    d = D_ImmutableDictionary::immutableAdd(d, Create::NewString("name"), Create::NewString("__init"));
    d = D_ImmutableDictionary::immutableAdd(d, Create::NewString("targ"), *initialArgument.value.get());
    if (!pending()) envelope.value.reset(d);
  });
  // Returning without keep() makes the checkpoint restore the settings, here and on the failures
  // below.
  if (!message.empty()) return message;
  // ExecuteTransaction reports ordinary failures by message; a std::exception that escapes it
  // becomes a message too, so the caller has one kind of failure to handle.
  try {
    message = out.ExecuteTransaction(result, envelope, entropyHex, time);
  } catch (const std::exception& e) {
    return exceptionFailure(prefix, e);
  }
  if (!message.empty()) return prefix + message;
  checkpoint.keep();
  // The transaction's packet replaces the one "main" produced.
  out.packet.reset_ptr(result.packet);
  return std::string();
}

std::string TW_Environment::SystemTime(TW_Value& out) {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  out.value.reset(Create::NewTime());
  // A time belongs to no packet. Dropping an earlier binding means Reduce refuses this value
  // instead of running it against an unrelated packet.
  out.packet.clear();
  return std::string();
}

// Parses into a local first, so a malformed text leaves out with its old value and packet.
std::string TW_Environment::ParseTime(TW_Value& out, const std::string& text) {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  RTElement parsed;
  std::string message = step("While parsing time: ", [&] { parsed = Create::NewTime(text.data(), text.size()); });
  if (!message.empty()) return message;
  out.value.reset(parsed);
  out.packet.clear();
  return message;
}

std::string TW_Environment::GetRandomBytes(TW_Value& out, int64_t count) {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  // From here count is 1 to 256, which keeps both narrowing casts below exact and the draw within
  // the buffer.
  if (count <= 0) return "Length of random bytes is expected to be greater than 0.";
  if (count > 256) return "Maximum length of random bytes is 256.";
  unsigned char buffer[256] = {};
  RTElement bytes;
  std::string message = step("While drawing random bytes: ", [&] {
    // The generator is checked before the draw; with an error pending nothing is drawn and no
    // value is made.
    CryptoManager::checkState();
    if (pending()) return;
    randombytes_buf(buffer, static_cast<size_t>(count));
    tarvo::basic_string<unsigned char> text(buffer, tarvo::int_e<unsigned int>(static_cast<unsigned int>(count)),
                                            tarvo::allocator());
    bytes = Create::NewBinary(text);
  });
  // Stands before the error return so that the stack copy is wiped whether or not the step
  // succeeded.
  sodium_memzero(buffer, sizeof buffer);
  if (!message.empty()) return message;
  out.value.reset(bytes);
  out.packet.clear();
  return message;
}
