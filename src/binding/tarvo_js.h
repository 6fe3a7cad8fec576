#pragma once
// The JavaScript face of the engine: the environment functions and the three classes, each
// instance holding one facade object.
//
// Every entry runs the same steps: the environment check, the argument checks, one facade
// operation, and the result as a new instance, a plain value or a thrown exception.
// Argument errors are TypeErrors, every other failure an Error carrying the facade's text.
//
// Class checks: every instance carries its class's type tag, and every unwrap (arguments
// and the receiver of a method alike) checks it, so an object of another class is never
// read as one of this class. Methods are plain functions on the prototype that unwrap
// their receiver themselves; a foreign receiver is refused with a TypeError.
//
// Engine memory: "Destroy" releases an instance's engine objects and frees its native
// object at once, so whether or not the host ever yields, nothing of it stays but the
// JavaScript object, which then reads as an empty instance of its class. An instance that
// is collected without "Destroy" releases its engine objects too, but Node.js runs the
// finalisers of collected instances only from its event loop: see Holder for how a loop
// that never yields is kept within bounds.

#include <napi.h>

#include <string>

#include "eval/tarvo_wrap.h"

namespace tarvo_js {

using Method = Napi::Value (*)(const Napi::CallbackInfo&);

// Throws Error "Tarvo environment not initialized" when the environment does not exist.
void requireEnvironment(Napi::Env env);
// Throws TypeError "Expected <n> arguments" unless exactly n were given.
void requireCount(const Napi::CallbackInfo& info, size_t n);
// Type checks of plain arguments: TypeError "Expected <Kind> value at position <i>".
std::string stringAt(const Napi::CallbackInfo& info, size_t i);
bool booleanAt(const Napi::CallbackInfo& info, size_t i);
// A whole-number reading of a Number (fraction dropped); NaN, the infinities and numbers
// beyond the signed 64-bit range are refused like a wrong type.
int64_t integerAt(const Napi::CallbackInfo& info, size_t i);
Napi::Buffer<unsigned char> bufferAt(const Napi::CallbackInfo& info, size_t i);
// The 64-bit reading of a Number, false for NaN, the infinities and out-of-range numbers.
bool exactInteger(const Napi::Value& v, int64_t& out);

// A value argument as a TW_Value bound to packet: a TarvoValue's value, or a String,
// Number or Boolean made into one. Anything else writes "Expected TARVO object for " +
// description to the engine's standard error and throws it as a TypeError.
void valueArgument(const Napi::Value& v, const PtrWrap<tarvo::Handle<Packet>>& packet, const char* description,
                   TW_Value& out);

// Throws Error "<className> was destroyed: " and what was done with it: "<className>::<what>
// called after Destroy" for a receiver, "passed as <what>" for an argument; its code is
// "TARVO_DESTROYED".
[[noreturn, gnu::cold, gnu::noinline]] void refuseDestroyed(Napi::Env env, const char* className, const char* what,
                                                             bool asReceiver);

// valueArgument for a transaction time, checked alike in both modes (test mode then ignores
// it): a value of a kind that never crosses into a packet (a function, a packet, ...) is
// refused, written and thrown as TypeError "Expected a time value for " + description.
void timeArgument(const Napi::Value& v, const PtrWrap<tarvo::Handle<Packet>>& packet, const char* description,
                  TW_Value& out);

// Throws the facade's message as an Error when it is not empty.
void check(Napi::Env env, const std::string& message);
// Throws TypeError text, after writing it and a line end to the engine's standard error.
[[noreturn]] void refuseLoudly(Napi::Env env, const std::string& text);

// Instance methods on the class's prototype, default attributes; each function's data is its
// name, for the destroyed error.
void defineMethods(Napi::Env env, Napi::Function constructor,
                   std::initializer_list<std::pair<const char*, Method>> methods);

// A Buffer holding a copy of a byte form from the facade; the facade's bytes go back
// through TW_Environment::deallocate before it returns, whether or not the copy succeeds.
Napi::Buffer<unsigned char> byteForm(Napi::Env env, unsigned char* data, uint64_t size);

// The engine's state is process-wide and sized for the main thread's stack: refuses an
// environment on any other thread (a worker) with Error "the tarvo add-on runs on the main
// thread only, not in a worker thread" (code "TARVO_MAIN_THREAD_ONLY"), and a second one on
// the main thread while the first lives. The environment's exit gives up the claim and
// releases every engine object its instances still hold.
void claimEnvironment(Napi::Env env);

// The environment that loaded the module (claimEnvironment), null before it and after its
// cleanup.
extern napi_env s_owner;

// Estimates of the engine memory a value or a packet keeps alive, in the sizes the heap
// gives its parts (a dictionary entry, a record, the bytes of a text or byte string; a
// packet's object, and its code tables when it was made or read anew). The walk keeps its
// own stack, visits each dictionary once however often it is shared, and visits at most
// 8,192 values, scaling what it saw to the entries it did not reach.
uint64_t valueBytes(const RTElement& value);
uint64_t packetBytes(const Packet& packet, bool withTables);

// The native object of an instance, while it holds engine objects: then it is on one
// module-wide list with the engine memory it reports to V8 as external memory (in steps of
// 1 MiB), so that collection keeps pace with the engine. What an instance reports:
// - the engine blocks made since the previous count (what an operation made that no walk
//   sees: function frames, crypto elements, big numbers), at an average block's size;
// - the value it holds and the packet it is bound to, each at the estimate of everything it
//   keeps alive, whether or not another instance shares it. A packet, and a value estimated
//   at 64 KiB or more, is counted once however many instances hold it: the first reports
//   it, the last gives it back; a smaller value is counted by each of its holders.
// So the sum bounds what the instances hold from above, up to the estimates: an instance
// that shares what a destroyed or collected one made still reports it, and only structure
// shared between different values or packets (a dictionary and its changed copy, a packet
// and the one its transaction made) is counted more than once.
// The list is swept whenever it has grown by as many holders as it had after the last sweep
// (and by 4096 at least), or its bytes by 16 MiB: a holder whose JavaScript object has been
// collected releases its engine objects there, without waiting for its finaliser, which
// then frees only the native object. A loop that never yields thus holds the engine memory
// of its live instances and of those collected since the last sweep, plus the small native
// objects awaiting their finalisers.
// Releases the engine objects of holders whose JavaScript objects are gone; of all holders.
void sweepHolders();
void releaseAllHolders();

class Holder {
 public:
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // Releases the engine objects now and leaves the list.
  void releaseNow();

 protected:
  Holder() = default;
  // Leaves the list; the derived class has released its facade object by then.
  ~Holder() { leave(); }
  // Joins the list after the facade object was filled, reporting what it holds: the blocks
  // made since the previous count, the packet (with its code tables when madeAnew) and the
  // value (either may be null or empty). REQUIRES: not on the list.
  void join(const PtrWrap<tarvo::Handle<Packet>>* packet = nullptr, const PtrWrap<RTElement>* value = nullptr,
            bool madeAnew = false);

 private:
  // Empties the facade object.
  virtual void release() = 0;
  // Whether the JavaScript object is gone. REQUIRES: a handle scope is open.
  virtual bool collected() const = 0;
  void leave();
  // Reports an object: once (shared) when it is large or always, else into m_bytes.
  void hold(int slot, const void* key, const void* subject, uint64_t (*measure)(const void*), bool always);
  friend void sweepHolders();
  friend void releaseAllHolders();

  Holder* m_prev = nullptr;
  Holder* m_next = nullptr;
  int64_t m_bytes = 0;  // reported for this holder alone
  // The counted-once objects it holds (its packet, its value's body), null for none.
  const void* m_shared[2] = {nullptr, nullptr};
  bool m_listed = false;
};

}  // namespace tarvo_js

class TarvoEnvironment {
 public:
  static Napi::Object Init(Napi::Env env, Napi::Object exports);

  static Napi::Value InitializeEnvironment(const Napi::CallbackInfo& info);
  static Napi::Value EmptyPacket(const Napi::CallbackInfo& info);
  static Napi::Value CreatePacket(const Napi::CallbackInfo& info);
  static Napi::Value IsTarvoValue(const Napi::CallbackInfo& info);
  static Napi::Value IsTarvoPacket(const Napi::CallbackInfo& info);
  static Napi::Value IsTarvoEvaluationUnit(const Napi::CallbackInfo& info);
  static Napi::Value SystemTime(const Napi::CallbackInfo& info);
  static Napi::Value ParseTime(const Napi::CallbackInfo& info);
  static Napi::Value GetRandomBytes(const Napi::CallbackInfo& info);
  static Napi::Value GetStderrContents(const Napi::CallbackInfo& info);
  static Napi::Value GetStdoutContents(const Napi::CallbackInfo& info);
};

class TarvoEvaluationUnit : public Napi::ObjectWrap<TarvoEvaluationUnit>, public tarvo_js::Holder {
 public:
  static Napi::Object Init(Napi::Env env, Napi::Object exports);
  explicit TarvoEvaluationUnit(const Napi::CallbackInfo& info);
  ~TarvoEvaluationUnit() override;

  // The facade object behind v, or null when v is not an object of this class; an instance
  // that "Destroy" emptied is refused (refuseDestroyed), description naming the argument.
  static TW_EvaluationUnit* From(const Napi::Value& v, const char* description);
  // Whether v is an object of this class, destroyed or not.
  static bool Is(const Napi::Value& v);
  // A new instance taking over holder's hash.
  static Napi::Object Make(Napi::Env env, TW_EvaluationUnit& holder);

  static Napi::Value Destroy(const Napi::CallbackInfo& info);
  static Napi::Value Clone(const Napi::CallbackInfo& info);
  static Napi::Value LoadFromFile(const Napi::CallbackInfo& info);
  static Napi::Value LoadFromContents(const Napi::CallbackInfo& info);

  static Napi::FunctionReference* constructor;
  // The instance the constructor made last: Make reads it right after New, instead of
  // unwrapping the object it just got.
  static TarvoEvaluationUnit* s_made;
  TW_EvaluationUnit unit;

 private:
  void release() override { unit.Destroy(); }
  bool collected() const override { return Value().IsEmpty(); }
};

class TarvoPacketContext : public Napi::ObjectWrap<TarvoPacketContext>, public tarvo_js::Holder {
 public:
  static Napi::Object Init(Napi::Env env, Napi::Object exports);
  explicit TarvoPacketContext(const Napi::CallbackInfo& info);
  ~TarvoPacketContext() override;

  static TW_PacketContext* From(const Napi::Value& v, const char* description);
  static bool Is(const Napi::Value& v);
  // A new instance taking over packet; madeAnew for a packet made or read here, which owns
  // its code tables.
  static Napi::Object Make(Napi::Env env, PtrWrap<tarvo::Handle<Packet>>& packet, bool madeAnew = false);

  static Napi::Value Destroy(const Napi::CallbackInfo& info);
  static Napi::Value ParseValue(const Napi::CallbackInfo& info);
  static Napi::Value ParseValueFromJSON(const Napi::CallbackInfo& info);
  static Napi::Value CreateDictionary(const Napi::CallbackInfo& info);
  static Napi::Value NewBinaryFromHex(const Napi::CallbackInfo& info);
  static Napi::Value NewBinaryFromBuffer(const Napi::CallbackInfo& info);
  static Napi::Value ExecuteTransaction(const Napi::CallbackInfo& info);
  static Napi::Value ExecuteFunction(const Napi::CallbackInfo& info);
  static Napi::Value GetHash(const Napi::CallbackInfo& info);
  static Napi::Value GetContainerID(const Napi::CallbackInfo& info);
  static Napi::Value GetCodeID(const Napi::CallbackInfo& info);
  static Napi::Value Serialize(const Napi::CallbackInfo& info);
  static Napi::Value Clone(const Napi::CallbackInfo& info);
  static Napi::Value TransactionsList(const Napi::CallbackInfo& info);
  static Napi::Value NilObject(const Napi::CallbackInfo& info);
  static Napi::Value LoadFromFile(const Napi::CallbackInfo& info);
  static Napi::Value LoadFromContents(const Napi::CallbackInfo& info);

  static Napi::FunctionReference* constructor;
  // As TarvoEvaluationUnit::s_made.
  static TarvoPacketContext* s_made;
  TW_PacketContext context;

 private:
  void release() override { context.Destroy(); }
  bool collected() const override { return Value().IsEmpty(); }
};

class TarvoValue : public Napi::ObjectWrap<TarvoValue>, public tarvo_js::Holder {
 public:
  static Napi::Object Init(Napi::Env env, Napi::Object exports);
  explicit TarvoValue(const Napi::CallbackInfo& info);
  ~TarvoValue() override;

  static TW_Value* From(const Napi::Value& v, const char* description);
  static bool Is(const Napi::Value& v);
  // A new instance taking over value's holders.
  static Napi::Object Make(Napi::Env env, TW_Value& value);

  static Napi::Value Destroy(const Napi::CallbackInfo& info);
  static Napi::Value Clone(const Napi::CallbackInfo& info);
  static Napi::Value Visualize(const Napi::CallbackInfo& info);
  static Napi::Value Serialize(const Napi::CallbackInfo& info);
  static Napi::Value GetHash(const Napi::CallbackInfo& info);
  static Napi::Value Reduce(const Napi::CallbackInfo& info);
  static Napi::Value Mutate(const Napi::CallbackInfo& info);
  static Napi::Value GetPacket(const Napi::CallbackInfo& info);
  static Napi::Value GetNumber(const Napi::CallbackInfo& info);
  static Napi::Value GetBoolean(const Napi::CallbackInfo& info);
  static Napi::Value GetBinary(const Napi::CallbackInfo& info);
  static Napi::Value IsNil(const Napi::CallbackInfo& info);
  static Napi::Value Equals(const Napi::CallbackInfo& info);
  static Napi::Value Less(const Napi::CallbackInfo& info);
  static Napi::Value GetKeys(const Napi::CallbackInfo& info);

  static Napi::FunctionReference* constructor;
  // As TarvoEvaluationUnit::s_made.
  static TarvoValue* s_made;
  TW_Value value;

 private:
  void release() override { value.Destroy(); }
  bool collected() const override { return Value().IsEmpty(); }
};
