// TarvoPacketContext: the host's handle on one packet, and the values made from host data.
#include "binding/tarvo_js.h"
#include "binding/tarvo_js_tags.h"

using namespace tarvo_js;

// Puts an engine packet in JavaScript's hands: static loaders make contexts from a path or a
// Buffer, and methods make values, run transactions and functions, and read the packet. A typical
// call checks the environment, the receiver and the argument count, converts the arguments, runs
// the engine operation, passes its result through check and wraps the output. Make and the
// constructor meet in the static s_made. Receiver checks rest on the list of live instances, which
// the constructor and destructor keep.
Napi::FunctionReference* TarvoPacketContext::constructor = nullptr;
TarvoPacketContext* TarvoPacketContext::s_made = nullptr;

// The loaders are static members of the class, while defineMethods adds the instance methods with
// their names as function data, which methodName later reads for error texts. The persistent
// reference keeps the class reachable for Make after Init returns.
Napi::Object TarvoPacketContext::Init(Napi::Env env, Napi::Object exports) {
  Napi::Function cls = DefineClass(env, "TarvoPacketContext",
                                   {StaticMethod<&TarvoPacketContext::LoadFromFile>("LoadFromFile"),
                                    StaticMethod<&TarvoPacketContext::LoadFromContents>("LoadFromContents")});
  defineMethods(env, cls,
                {{"Destroy", Destroy},
                 {"ParseValue", ParseValue},
                 {"ParseValueFromJSON", ParseValueFromJSON},
                 {"CreateDictionary", CreateDictionary},
                 {"NewBinaryFromHex", NewBinaryFromHex},
                 {"NewBinaryFromBuffer", NewBinaryFromBuffer},
                 {"ExecuteTransaction", ExecuteTransaction},
                 {"ExecuteFunction", ExecuteFunction},
                 {"GetHash", GetHash},
                 {"GetContainerID", GetContainerID},
                 {"GetCodeID", GetCodeID},
                 {"Serialize", Serialize},
                 {"Clone", Clone},
                 {"TransactionsList", TransactionsList},
                 {"NilObject", NilObject}});
  constructor = new Napi::FunctionReference(Napi::Persistent(cls));
  exports.Set("TarvoPacketContext", cls);
  return exports;
}

// Arguments are ignored: the context starts empty.
TarvoPacketContext::TarvoPacketContext(const Napi::CallbackInfo& info) : Napi::ObjectWrap<TarvoPacketContext>(info) {
  // Lists this address with class number 2. Without the entry unwrapTagged would find class 0 and
  // treat the object as foreign.
  enroll(this, kPacketContextTag);
  s_made = this;
}

// Runs for a finalised object and for the delete in destroyInstance alike. A stale entry would let
// another object wrapped at the same address later pass for a packet context.
TarvoPacketContext::~TarvoPacketContext() { withdraw(this); }

// Gives null for anything that is not a packet context and refuses a destroyed one. The pointer
// leads into the native object, so it must not be kept across JavaScript code that could call
// Destroy.
TW_PacketContext* TarvoPacketContext::From(const Napi::Value& v, const char* description) {
  return facadeOf(v, kPacketContextTag, &TarvoPacketContext::context, "TarvoPacketContext", description);
}

// True for a destroyed context too, so a true answer does not promise that From will succeed.
bool TarvoPacketContext::Is(const Napi::Value& v) { return carriesTag(v, kPacketContextTag); }

// The handle is moved out of packet, so callers pass a local one they no longer need.
Napi::Object TarvoPacketContext::Make(Napi::Env, PtrWrap<tarvo::Handle<Packet>>& packet) {
  // Runs the constructor above synchronously, which leaves the new native object in s_made. Read
  // s_made before anything else can construct a context, or the handle would land in the wrong
  // object.
  Napi::Object made = constructor->New({});
  TarvoPacketContext* native = s_made;  // the constructor just ran
  native->context.packet.move(packet);
  native->join();
  return made;
}

namespace {

// The environment is checked before the receiver, so its error comes first when both are wrong.
// The reference is good only while the instance is not destroyed.
TW_PacketContext& self(const Napi::CallbackInfo& info) {
  requireEnvironment(info.Env());
  return receiver(info, kPacketContextTag, &TarvoPacketContext::context, "TarvoPacketContext");
}

// The common shape of a method without arguments that yields a value.
template <typename Op>
Napi::Value valueOf(const Napi::CallbackInfo& info, Op op) {
  TW_PacketContext& context = self(info);
  requireCount(info, 0);
  TW_Value out;
  // op is a pointer to a TW_PacketContext member that fills out; check gets what it returns before
  // out is wrapped.
  check(info.Env(), (context.*op)(out));
  return TarvoValue::Make(info.Env(), out);
}

// The common shape of a method taking one String that yields a value made from it.
Napi::Value valueOfText(const Napi::CallbackInfo& info,
                        std::string (TW_PacketContext::*op)(TW_Value&, const std::string&) const) {
  TW_PacketContext& context = self(info);
  requireCount(info, 1);
  // Built from the name bound in defineMethods, for example
  // "TarvoPacketContext::NewBinaryFromHex", so one helper can name whichever method was called.
  // The string stays alive while textAt uses its characters.
  const std::string where = std::string("TarvoPacketContext::") + methodName(info);
  const std::string text = textAt(info, 0, where.c_str());
  TW_Value out;
  check(info.Env(), (context.*op)(out, text));
  return TarvoValue::Make(info.Env(), out);
}

}  // namespace

// Does not go through self, which refuses a destroyed receiver: a second Destroy finds the
// destroyed tag but no native object and just returns undefined.
Napi::Value TarvoPacketContext::Destroy(const Napi::CallbackInfo& info) {
  return destroyInstance<TarvoPacketContext>(info, kPacketContextTag, "TarvoPacketContext");
}

Napi::Value TarvoPacketContext::ParseValue(const Napi::CallbackInfo& info) {
  TW_PacketContext& context = self(info);
  requireCount(info, 1);
  TW_Value bytes, out;
  // The context's own packet goes along with the argument, and the description tells the caller
  // which argument was refused.
  valueArgument(info[0], context.packet, "argument 1 of TarvoPacketContext::ParseValue", bytes);
  check(info.Env(), context.ParseValue(out, bytes));
  return TarvoValue::Make(info.Env(), out);
}

Napi::Value TarvoPacketContext::ParseValueFromJSON(const Napi::CallbackInfo& info) {
  return valueOfText(info, &TW_PacketContext::ParseValueFromJSON);
}

Napi::Value TarvoPacketContext::CreateDictionary(const Napi::CallbackInfo& info) {
  return valueOf(info, &TW_PacketContext::CreateDictionary);
}

Napi::Value TarvoPacketContext::NewBinaryFromHex(const Napi::CallbackInfo& info) {
  return valueOfText(info, &TW_PacketContext::NewBinaryFromHex);
}

Napi::Value TarvoPacketContext::NewBinaryFromBuffer(const Napi::CallbackInfo& info) {
  TW_PacketContext& context = self(info);
  requireCount(info, 1);
  const Napi::Buffer<unsigned char> bytes = bufferAt(info, 0);
  TW_Value out;
  // The bytes belong to the JavaScript Buffer; pointer and length are passed for this call and not
  // kept here.
  check(info.Env(), context.NewBinaryFromBuffer(out, bytes.Data(), bytes.Length()));
  return TarvoValue::Make(info.Env(), out);
}

// The three arguments are converted from left to right before the engine is called, so a refused
// argument means that nothing was executed.
Napi::Value TarvoPacketContext::ExecuteTransaction(const Napi::CallbackInfo& info) {
  TW_PacketContext& context = self(info);
  requireCount(info, 3);
  TW_Value envelope, time, result;
  valueArgument(info[0], context.packet, "argument 1 of TarvoPacketContext::ExecuteTransaction", envelope);
  const std::string entropy = textAt(info, 1, "TarvoPacketContext::ExecuteTransaction");
  timeArgument(info[2], context.packet, "argument 3 of TarvoPacketContext::ExecuteTransaction", time);
  check(info.Env(), context.ExecuteTransaction(result, envelope, entropy, time));
  return TarvoValue::Make(info.Env(), result);
}

Napi::Value TarvoPacketContext::ExecuteFunction(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  // Called for its checks alone, so that a bad receiver is reported before bad arguments. The
  // reference is dropped on purpose, because reading the array below can run JavaScript that
  // destroys this context.
  self(info);
  requireCount(info, 2);
  const std::string name = textAt(info, 0, "TarvoPacketContext::ExecuteFunction");
  // Wrong types are TypeErrors, with the texts these refusals always had.
  if (!info[1].IsArray()) throw Napi::TypeError::New(env, "An array was expected");
  const Napi::Array list = info[1].As<Napi::Array>();
  std::vector<TW_Value> args;
  const char* refused = "Invalid argument. Expected list of TarvoValues";
  // The length is read afresh for each element: a getter may change the array.
  for (uint32_t i = 0; i < list.Length(); ++i) {
    Napi::Value element;
    try {
      // A getter on the array can throw; its error is replaced by the same TypeError that an
      // element of the wrong type gets.
      element = list.Get(i);
    } catch (const Napi::Error&) {
      throw Napi::TypeError::New(env, refused);
    }
    // Elements must already be TarvoValues: unlike the list itself, a plain element such as the
    // string in ["a"] is not converted but refused. A destroyed element gets its own error, since
    // this call stands outside the try.
    const TW_Value* given = TarvoValue::From(element, "an element of argument 2 of TarvoPacketContext::ExecuteFunction");
    if (given == nullptr) throw Napi::TypeError::New(env, refused);
    TW_Value arg;
    // The handles are taken now because given points into the element's native object, which a
    // getter run for a later element could destroy.
    arg.value.reset_ptr(given->value);
    arg.packet.reset_ptr(given->packet);
    args.push_back(std::move(arg));
  }
  // Taken afresh: a getter may have destroyed the receiver meanwhile.
  TW_PacketContext& context = self(info);
  TW_Value result;
  check(env, context.ExecuteFunction(result, name, args));
  return TarvoValue::Make(env, result);
}

Napi::Value TarvoPacketContext::GetHash(const Napi::CallbackInfo& info) { return valueOf(info, &TW_PacketContext::GetHash); }

Napi::Value TarvoPacketContext::GetContainerID(const Napi::CallbackInfo& info) {
  return valueOf(info, &TW_PacketContext::GetContainerID);
}

Napi::Value TarvoPacketContext::GetCodeID(const Napi::CallbackInfo& info) {
  return valueOf(info, &TW_PacketContext::GetCodeID);
}

// Yields bytes instead of a TarvoValue, so it cannot use valueOf. Pointer and size go on to
// byteForm together; data is not freed here.
Napi::Value TarvoPacketContext::Serialize(const Napi::CallbackInfo& info) {
  TW_PacketContext& context = self(info);
  requireCount(info, 0);
  unsigned char* data = nullptr;
  uint64_t size = 0;
  check(info.Env(), context.Serialize(data, size));
  return byteForm(info.Env(), data, size);
}

// The copy is built in a local facade whose packet handle Make takes over, so the new JavaScript
// object has its own native object and can be destroyed apart from this one.
Napi::Value TarvoPacketContext::Clone(const Napi::CallbackInfo& info) {
  TW_PacketContext& context = self(info);
  requireCount(info, 0);
  TW_PacketContext copy;
  check(info.Env(), context.Clone(copy));
  return Make(info.Env(), copy.packet);
}

Napi::Value TarvoPacketContext::TransactionsList(const Napi::CallbackInfo& info) {
  TW_PacketContext& context = self(info);
  requireCount(info, 0);
  std::vector<std::string> names;
  check(info.Env(), context.TransactionsList(names));
  // The array follows the order of names; with no names it is an empty array, not undefined.
  Napi::Array list = Napi::Array::New(info.Env(), names.size());
  for (uint32_t i = 0; i < names.size(); ++i) list.Set(i, Napi::String::New(info.Env(), names[i]));
  return list;
}

Napi::Value TarvoPacketContext::NilObject(const Napi::CallbackInfo& info) {
  return valueOf(info, &TW_PacketContext::NilObject);
}

// Static, so there is no receiver for self to check and the environment is checked directly.
Napi::Value TarvoPacketContext::LoadFromFile(const Napi::CallbackInfo& info) {
  requireEnvironment(info.Env());
  requireCount(info, 1);
  const std::string path = textAt(info, 0, "TarvoPacketContext::LoadFromFile");
  TW_PacketContext loaded;
  check(info.Env(), TW_PacketContext::LoadFromFile(loaded, path));
  // Reached after check has seen the load's result, so the JavaScript object is made from a
  // finished load.
  return Make(info.Env(), loaded.packet);
}

Napi::Value TarvoPacketContext::LoadFromContents(const Napi::CallbackInfo& info) {
  requireEnvironment(info.Env());
  requireCount(info, 1);
  // Tested like the unit's: a Buffer or a TypeError.
  const Napi::Buffer<unsigned char> bytes = bufferAt(info, 0);
  TW_PacketContext loaded;
  check(info.Env(), TW_PacketContext::LoadFromContents(loaded, bytes.Data(), bytes.Length()));
  return Make(info.Env(), loaded.packet);
}
