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
// A collected instance releases its engine objects: the facade objects' destructors empty
// their holders.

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

// Throws the facade's message as an Error when it is not empty.
void check(Napi::Env env, const std::string& message);
// Throws TypeError text, after writing it and a line end to the engine's standard error.
[[noreturn]] void refuseLoudly(Napi::Env env, const std::string& text);

// Instance methods on the class's prototype, default attributes.
void defineMethods(Napi::Env env, Napi::Function constructor,
                   std::initializer_list<std::pair<const char*, Method>> methods);

// The Buffer over a byte form from the facade: external where the runtime allows it, a
// copy otherwise; the bytes go back through TW_Environment::deallocate.
Napi::Buffer<unsigned char> byteForm(Napi::Env env, unsigned char* data, uint64_t size);

// Refuses a second Node-API environment: the engine's state is process-wide.
void claimEnvironment(Napi::Env env);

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

class TarvoEvaluationUnit : public Napi::ObjectWrap<TarvoEvaluationUnit> {
 public:
  static Napi::Object Init(Napi::Env env, Napi::Object exports);
  explicit TarvoEvaluationUnit(const Napi::CallbackInfo& info);

  // The instance behind v, or null when v is not an object of this class.
  static TarvoEvaluationUnit* From(const Napi::Value& v);
  // A new instance taking over holder's hash.
  static Napi::Object Make(Napi::Env env, TW_EvaluationUnit& holder);

  static Napi::Value Destroy(const Napi::CallbackInfo& info);
  static Napi::Value Clone(const Napi::CallbackInfo& info);
  static Napi::Value LoadFromFile(const Napi::CallbackInfo& info);
  static Napi::Value LoadFromContents(const Napi::CallbackInfo& info);

  static Napi::FunctionReference* constructor;
  TW_EvaluationUnit unit;
};

class TarvoPacketContext : public Napi::ObjectWrap<TarvoPacketContext> {
 public:
  static Napi::Object Init(Napi::Env env, Napi::Object exports);
  explicit TarvoPacketContext(const Napi::CallbackInfo& info);

  static TarvoPacketContext* From(const Napi::Value& v);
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
  TW_PacketContext context;
};

class TarvoValue : public Napi::ObjectWrap<TarvoValue> {
 public:
  static Napi::Object Init(Napi::Env env, Napi::Object exports);
  explicit TarvoValue(const Napi::CallbackInfo& info);

  static TarvoValue* From(const Napi::Value& v);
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
  TW_Value value;
};
