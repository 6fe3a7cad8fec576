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
// Type checks of plain arguments: TypeError "Expected <Kind> value at position <i + 1>".
std::string stringAt(const Napi::CallbackInfo& info, size_t i);
// stringAt for a text the engine reads as text (a name, a time, hex digits, JSON, a path): a
// zero byte in it is refused with the TypeError of zeroByteRefusal, naming "argument <i + 1>
// of <where>", rather than cutting the text short or reaching the engine.
std::string textAt(const Napi::CallbackInfo& info, size_t i, const char* where);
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
// The refusal of a JavaScript string holding a zero byte where a STRING is made from it.
std::string zeroByteRefusal(const char* description);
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
// thread only, not in a worker thread" (code "TARVO_MAIN_THREAD_ONLY"), and another copy of
// the add-on loaded before this one (code "TARVO_ANOTHER_COPY"). Loading this copy again
// (its cache entry deleted) works: Node.js gives each load an environment of its own, all on
// the main thread. The last environment's exit releases every engine object the instances
// still hold.
void claimEnvironment(Napi::Env env);

// The environment that loaded the module first (claimEnvironment) and is still there, null
// before it and after the last one's cleanup.
extern napi_env s_owner;

// What V8 is told of the engine's memory: the bytes the engine holds from the heap, its
// process-wide count (every charged block at its charge, every read-region chunk), whatever
// holds them, so a value shared by many holders, a window into a larger text and a packet
// are each counted once, at what they really keep. reportHeld tells V8 the change since it
// was last told once it reaches 1 MiB either way: a few instructions, whatever the size of
// what a call made. It runs at the end of every call that makes an instance (join), in
// Destroy and in every finaliser.
//
// The native object of an instance, while it holds engine objects, is on one module-wide
// list. The list is swept whenever it has grown by as many holders as it had at its low
// point (and by 4096 at least), or the engine's heap by an eighth of what it held at its low
// point, kept between 4 and 32 MiB (or by 256 bytes per holder listed, if that is more); the
// low point is the last sweep or
// any lower level that a report saw since (Destroy, a finaliser), so a history of holding
// much and destroying it leaves no head room. A holder whose JavaScript object has been
// collected releases its engine objects there, without waiting for its finaliser, which then
// frees only the native object. A loop that never yields thus holds the engine memory of its
// live instances and of those collected since the last sweep, plus the small native objects
// awaiting their finalisers.
void reportHeld();
// Releases the engine objects of holders whose JavaScript objects are gone; of all holders.
void sweepHolders();
void releaseAllHolders();

// What the report has done so far, for the tests: the engine's held bytes and what V8 was
// told of them, the holders listed, the reports made (checks) and those that told V8
// (adjustments), the sweeps and the holders they looked at.
struct MemoryReport {
  int64_t held = 0, told = 0;
  uint64_t holders = 0, checks = 0, adjustments = 0, sweeps = 0, visited = 0;
};
MemoryReport memoryReport();

class Holder {
 public:
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // Releases the engine objects now and leaves the list.
  void releaseNow();

 protected:
  Holder() = default;
  // Leaves the list (the derived class has released its facade object by then) and reports
  // what the engine holds now: this is the instance's finaliser or its Destroy.
  ~Holder() {
    leave();
    reportHeld();
  }
  // Joins the list after the facade object was filled, and reports what the engine holds.
  // REQUIRES: not on the list.
  void join();

 private:
  // Empties the facade object.
  virtual void release() = 0;
  // Whether the JavaScript object is gone. REQUIRES: a handle scope is open.
  virtual bool collected() const = 0;
  void leave();
  friend void sweepHolders();
  friend void releaseAllHolders();

  Holder* m_prev = nullptr;
  Holder* m_next = nullptr;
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
  static Napi::Value MemoryReport(const Napi::CallbackInfo& info);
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
  // A new instance taking over packet.
  static Napi::Object Make(Napi::Env env, PtrWrap<tarvo::Handle<Packet>>& packet);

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
