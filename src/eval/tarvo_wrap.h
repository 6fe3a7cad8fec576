#pragma once
// The facade under the host binding: four classes whose operations each run one host
// request against the engine and report by a message, empty on success.
//
// Message discipline: a check the facade makes itself (an empty holder, a missing
// environment, a wrong domain, a bound) returns its fixed text and touches nothing. A
// failure found in the engine's error state returns the operation's context prefix and the
// log text; a caught standard exception returns "std::exception: ", the prefix and the
// exception's text. Both are one line: the text's lines joined by "; ", with no line end.
// Both then reset the error state and empty the log, so the next call starts clean. No operation throws, and none reads the process test mode before it has
// made sure the environment exists (reading an unset mode ends the process).
//
// Holders: TW_EvaluationUnit holds a hash, TW_PacketContext a packet handle, TW_Value a
// packet handle (the packet the value is bound to, possibly none) and a value. Destroy
// empties them and may be called any number of times; the destructors call it, so a
// facade object that goes away releases its engine objects.
//
// Byte buffers handed out (packet and value byte forms) come with a header that records
// their allocator; TW_Environment::deallocate returns them there.
//
// Threads: the engine's state is process-wide, so the facade admits one thread at a time.
// Any thread may call, but while one thread is inside an operation, an operation called from
// another thread is refused before it touches anything: it returns
// TW_Environment::kOtherThreadInside (HasTransaction and init return false) and changes no
// argument, holder or engine state; the host may call again later. Copies, moves,
// destructors, Destroy, the Reset setters, TW_Environment::deallocate and the holders' own
// operations cannot report a refusal: they wait for the other thread's operation to end (and
// for those that waited before them, never for the other thread's later operations); so
// does fork(), whose child starts with the facade free. A call made from inside an
// operation on the same thread (a hook) is admitted. Engine objects
// reached through a holder's get(), and the bytes ToBinary shares, are outside this guard:
// use them only while no other thread is inside the facade.

#include <cstdint>
#include <string>
#include <vector>

#include "eval/data_element.h"
#include "eval/packet.h"
#include "eval/tarvo_ptr_wrap.h"
#include "general/crypto_hash.h"
#include "general/global_id.h"

class TW_PacketContext;
class TW_EvaluationUnit;

class TW_Value {
 public:
  TW_Value() = default;
  TW_Value(TW_Value&& other) noexcept;
  TW_Value(const TW_Value& other) { *this = other; }
  // Copies both holders (packet first); assigning a value to itself changes nothing.
  TW_Value& operator=(const TW_Value& other);
  ~TW_Value() { Destroy(); }

  // Releases the value, then the packet handle.
  void Destroy();
  // out becomes a copy of this value, both holders; refused only for another thread.
  std::string Clone(TW_Value& out) const;

  void ResetFromNumber(long long n, const PtrWrap<tarvo::Handle<Packet>>& packet);
  void ResetFromBoolean(bool b, const PtrWrap<tarvo::Handle<Packet>>& packet);
  // False, the value left empty, for a text the engine refuses (a zero byte inside).
  bool ResetFromString(const std::string& s, const PtrWrap<tarvo::Handle<Packet>>& packet);
  void ResetNil(const PtrWrap<tarvo::Handle<Packet>>& packet);

  // TRUE gives true, FALSE and NIL false; any other domain is refused.
  std::string ToBool(bool& out) const;
  // The whole INTEGER, refused outside +-(2^53 - 1), where a double stops being exact.
  std::string ToInt(int64_t& out) const;
  std::string IsNil(bool& out) const;
  // The bytes of a BINARY value, shared: valid while bytes lives.
  std::string ToBinary(tarvo::basic_string<unsigned char>& bytes) const;
  std::string Visualize(std::string& out) const;
  // The value byte form (external-message configuration) in a buffer to be released with
  // TW_Environment::deallocate.
  std::string Serialize(unsigned char*& data, uint64_t& size) const;
  // out: the HASH_CODE of the content hash under the default hash type, bound to this
  // value's packet.
  std::string GetHash(TW_Value& out) const;

  std::string Equals(bool& out, const TW_Value& other) const;
  std::string Less(bool& out, const TW_Value& other) const;
  // The value applied to argument on a copy of its packet, non-deterministic bodies
  // allowed. On a secure packet a function or built-in function value is refused.
  std::string Reduce(const TW_Value& argument, TW_Value& out) const;
  // The dictionary with key bound to value (removed for NIL).
  std::string Mutate(const TW_Value& key, const TW_Value& value, TW_Value& out) const;
  std::string GetKeys(std::vector<TW_Value>& out) const;

  PtrWrap<tarvo::Handle<Packet>> packet;
  PtrWrap<RTElement> value;
};

class TW_EvaluationUnit {
 public:
  TW_EvaluationUnit() = default;
  ~TW_EvaluationUnit() { Destroy(); }
  TW_EvaluationUnit(const TW_EvaluationUnit&) = delete;
  TW_EvaluationUnit& operator=(const TW_EvaluationUnit&) = delete;

  void Destroy() { hash.clear(); }
  std::string Clone(TW_EvaluationUnit& copy) const;
  // Loads and registers the unit (and its sub-units); on success unit holds its hash.
  static std::string LoadFromFile(TW_EvaluationUnit& unit, const std::string& path);
  static std::string LoadFromContents(TW_EvaluationUnit& unit, const unsigned char* data, uint64_t length);

  PtrWrap<HashCode> hash;
};

class TW_PacketContext {
 public:
  TW_PacketContext() = default;
  ~TW_PacketContext() { Destroy(); }
  TW_PacketContext(TW_PacketContext&& other) noexcept { packet.move(other.packet); }
  TW_PacketContext(const TW_PacketContext&) = delete;
  TW_PacketContext& operator=(const TW_PacketContext&) = delete;

  void Destroy() { packet.clear(); }
  // target shares this context's packet (empty for an empty context).
  std::string Clone(TW_PacketContext& target) const;

  // Packet byte form: a buffer to be released with TW_Environment::deallocate.
  std::string Serialize(unsigned char*& data, uint64_t& length) const;
  static std::string LoadFromContents(TW_PacketContext& target, const unsigned char* data, uint64_t length);
  static std::string LoadFromFile(TW_PacketContext& target, const std::string& path);

  std::string GetHash(TW_Value& out) const;
  std::string GetCodeID(TW_Value& out) const;
  std::string GetContainerID(TW_Value& out) const;

  // Values made from host data, bound to this context's packet.
  std::string ParseValue(TW_Value& out, const TW_Value& bytes) const;
  std::string ParseValueFromJSON(TW_Value& out, const std::string& json) const;
  std::string NewBinaryFromHex(TW_Value& out, const std::string& hex) const;
  std::string NewBinaryFromBuffer(TW_Value& out, const unsigned char* data, uint64_t length) const;
  std::string CreateDictionary(TW_Value& out) const;
  std::string NilObject(TW_Value& out) const;

  // Runs the transaction the envelope names on a copy of the packet; the result is bound
  // to the sealed copy, or to this packet for a read-only transaction. This context never
  // changes.
  std::string ExecuteTransaction(TW_Value& result, const TW_Value& envelope, const std::string& entropyHex,
                                 const TW_Value& time) const;

  // Direct calls on a throw-away copy of the packet; refused on a secure packet. A name that
  // is neither a global nor a built-in function fails (here and in GetFunction) with "Failed
  // to find function/primitive with given name: " and the name as ShownValue::identifier
  // shows it.
  std::string ExecuteFunction(TW_Value& result, const std::string& name, const std::vector<TW_Value>& args) const;
  std::string ExecuteFunction(TW_Value& result, const TW_Value& function, const std::vector<TW_Value>& args) const;
  // The global or built-in function of that name, bound to this packet.
  std::string GetFunction(TW_Value& result, const std::string& name) const;
  bool HasTransaction(const std::string& name) const;
  // Appends the transaction names in key order.
  std::string TransactionsList(std::vector<std::string>& names) const;

  PtrWrap<tarvo::Handle<Packet>> packet;
};

class TW_Environment {
 public:
  // Creates the single environment, fixing the process test mode; false when it exists, or
  // when the calling thread has less stack left than the engine's bounds need (stackRefusal).
  static bool init(bool testMode);
  // Empty when the calling thread has the stack the engine needs left at this point;
  // otherwise the refusal naming the need and what is left (general/native_stack.h). Every
  // operation that can evaluate, read, write, hash, compare or print a value returns it,
  // before any other check, when its caller's thread is short: those of TW_Value from
  // Visualize to GetKeys, the loads, Serialize, GetHash, ParseValue, ParseValueFromJSON,
  // ExecuteTransaction, ExecuteFunction, EmptyPacket and CreatePacket.
  static std::string stackRefusal();
  // The refusal of an operation called while another thread is inside the facade.
  static constexpr const char* kOtherThreadInside =
      "Tarvo facade is in use by another thread: it takes one call at a time, nothing was done";
  // The environment, or null before init.
  static TW_Environment* instance() { return s_tarvoEnvironment; }
  explicit TW_Environment(bool testMode);

  // Returns a buffer handed out by Serialize to the allocator that made it; null is ignored.
  static void deallocate(unsigned char* data);

  static std::string EmptyPacket(TW_PacketContext& out, bool secure);
  static std::string CreatePacket(TW_PacketContext& out, const TW_EvaluationUnit& unit, const std::string& seriesName,
                                  const std::string& entropyHex, const TW_Value& time, bool secure,
                                  const TW_Value& initialArgument);

  static std::string SystemTime(TW_Value& out);
  static std::string ParseTime(TW_Value& out, const std::string& text);
  // count system random bytes, 1 to 256, as a BINARY value.
  static std::string GetRandomBytes(TW_Value& out, int64_t count);

  // For tests: called with every 256-byte entropy buffer just after it was wiped.
  static inline void (*s_entropyWipeHook)(const unsigned char* buffer, unsigned long size) = nullptr;

  bool testMode;

 private:
  static inline TW_Environment* s_tarvoEnvironment = nullptr;
};
