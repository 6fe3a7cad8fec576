// TarvoValue: a value and the packet it is bound to.
#include "binding/tarvo_js.h"
#include "binding/tarvo_js_tags.h"

using namespace tarvo_js;

// Represents an engine value in JavaScript, either converted from a string, number, boolean or nil
// by the constructor or wrapped by Make from an engine result. Methods check the receiver and
// count, convert arguments with the receiver's packet, call TW_Value and pass its result through
// check before handing back an answer. Results that are values travel through Make, which
// constructs an empty instance, finds it in s_made and moves both the value and packet handles in.
// Live instances are listed from construction to destruction.
Napi::FunctionReference* TarvoValue::constructor = nullptr;
TarvoValue* TarvoValue::s_made = nullptr;

// The class has no static members, hence the empty list; instances come from new or from Make.
Napi::Object TarvoValue::Init(Napi::Env env, Napi::Object exports) {
  Napi::Function cls = DefineClass(env, "TarvoValue", {});
  defineMethods(env, cls,
                {{"Destroy", Destroy},
                 {"Clone", Clone},
                 {"Visualize", Visualize},
                 {"Serialize", Serialize},
                 {"GetHash", GetHash},
                 {"Reduce", Reduce},
                 {"Mutate", Mutate},
                 {"GetPacket", GetPacket},
                 {"GetNumber", GetNumber},
                 {"GetBoolean", GetBoolean},
                 {"GetBinary", GetBinary},
                 {"IsNil", IsNil},
                 {"Equals", Equals},
                 {"Less", Less},
                 {"GetKeys", GetKeys}});
  constructor = new Napi::FunctionReference(Napi::Persistent(cls));
  exports.Set("TarvoValue", cls);
  return exports;
}

// new TarvoValue(convertible[, packetContext]): a STRING, INTEGER, TRUE or FALSE, or NIL
// for undefined and null, bound to the packet context's packet when one is given (undefined
// or null there: no packet).
TarvoValue::TarvoValue(const Napi::CallbackInfo& info) : Napi::ObjectWrap<TarvoValue>(info) {
  const Napi::Env env = info.Env();
  // Enrolled before any check can fail. The exits that leave a JavaScript exception pending and
  // return still complete the C++ construction, so the destructor withdraws the entry later.
  enroll(this, kValueTag);
  s_made = this;
  if (!TW_Environment::instance()) {
    Napi::Error::New(env, "Tarvo environment not initialized").ThrowAsJavaScriptException();
    return;
  }
  // This is the path Make takes: it fills the handles and calls join itself. A script's new
  // TarvoValue() also stops here and stays empty, whereas new TarvoValue(undefined) has a length
  // of 1 and becomes NIL.
  if (info.Length() == 0) return;
  if (info.Length() > 2) {
    Napi::TypeError::New(env, "TarvoValue constructor expects (Convertible[, Packet])").ThrowAsJavaScriptException();
    return;
  }
  // Stays empty unless a packet context is given, and is then passed to whichever Reset call is
  // chosen.
  PtrWrap<tarvo::Handle<Packet>> packet;
  // undefined and null leave the value without a packet; anything else but a packet context
  // is of the wrong type. A destroyed one throws, and the instance is never made: it leaves
  // the list first.
  if (info.Length() == 2 && !info[1].IsUndefined() && !info[1].IsNull()) {
    const TW_PacketContext* context = nullptr;
    try {
      context = TarvoPacketContext::From(info[1], "argument 2 of the TarvoValue constructor");
    } catch (...) {
      // A C++ exception leaving a constructor means ~TarvoValue never runs, so the entry must be
      // removed here or it would outlive the object.
      withdraw(this);
      throw;
    }
    if (context == nullptr) {
      Napi::TypeError::New(env, "TarvoValue constructor expects (Convertible[, Packet])").ThrowAsJavaScriptException();
      return;
    }
    packet.reset_ptr(context->packet);
  }
  const Napi::Value first = info[0];
  // Cleared when no conversion fits. A number that exactInteger refuses fails the remaining type
  // tests as well and ends in the last branch, so it is reported as an invalid type and not
  // rounded.
  bool taken = true;
  int64_t n = 0;
  if (first.IsString()) {
    const std::string text = first.As<Napi::String>().Utf8Value();
    // Utf8Value keeps embedded zero bytes: a text of a, zero byte, b has length 3, the search
    // finds position 1 and the text is refused whole.
    if (text.find('\0') != std::string::npos) {
      Napi::TypeError::New(env, zeroByteRefusal("argument 1 of the TarvoValue constructor"))
          .ThrowAsJavaScriptException();
      return;
    }
    // The string conversion can itself report failure, which leads to the same refusal as an
    // unsupported type.
    taken = value.ResetFromString(text, packet);
  } else if (first.IsNumber() && exactInteger(first, n))
    value.ResetFromNumber(n, packet);
  else if (first.IsBoolean())
    value.ResetFromBoolean(first.As<Napi::Boolean>().Value(), packet);
  else if (first.IsUndefined() || first.IsNull())
    value.ResetNil(packet);
  else
    taken = false;
  if (!taken) {
    // Clears whatever a failed conversion may have left before the error is raised.
    value.Destroy();
    Napi::TypeError::New(env, "First argument type invalid").ThrowAsJavaScriptException();
    return;
  }
  // Reached only with a converted value; the error exits and the path without arguments return
  // earlier.
  join();
}

// Also runs from destroyInstance, so the address leaves the list before its memory can be reused.
TarvoValue::~TarvoValue() { withdraw(this); }

// The result points into the instance and lasts no longer than it; null stands for anything that
// is not a TarvoValue.
TW_Value* TarvoValue::From(const Napi::Value& v, const char* description) {
  return facadeOf(v, kValueTag, &TarvoValue::value, "TarvoValue", description);
}

bool TarvoValue::Is(const Napi::Value& v) { return carriesTag(v, kValueTag); }

// Both handles are moved out of made, so the caller must not use it as a value afterwards. The
// constructor sees no arguments here, but its environment check still applies.
Napi::Object TarvoValue::Make(Napi::Env, TW_Value& made) {
  Napi::Object object = constructor->New({});
  TarvoValue* native = s_made;  // the constructor just ran
  native->value.value.move(made.value);
  native->value.packet.move(made.packet);
  native->join();
  return object;
}

namespace {

TW_Value& self(const Napi::CallbackInfo& info) {
  requireEnvironment(info.Env());
  return receiver(info, kValueTag, &TarvoValue::value, "TarvoValue");
}

// For methods without arguments: the receiver is judged before the count, so a foreign receiver is
// reported even when extra arguments are given.
TW_Value& selfWithout(const Napi::CallbackInfo& info) {
  TW_Value& value = self(info);
  requireCount(info, 0);
  return value;
}

}  // namespace

// Uses destroyInstance directly, because self would refuse an already destroyed value, while a
// repeated Destroy is meant to return undefined.
Napi::Value TarvoValue::Destroy(const Napi::CallbackInfo& info) {
  return destroyInstance<TarvoValue>(info, kValueTag, "TarvoValue");
}

Napi::Value TarvoValue::Clone(const Napi::CallbackInfo& info) {
  TW_Value& value = selfWithout(info);
  TW_Value copy;
  check(info.Env(), value.Clone(copy));
  return Make(info.Env(), copy);
}

Napi::Value TarvoValue::Visualize(const Napi::CallbackInfo& info) {
  TW_Value& value = selfWithout(info);
  std::string text;
  check(info.Env(), value.Visualize(text));
  return Napi::String::New(info.Env(), text);
}

Napi::Value TarvoValue::Serialize(const Napi::CallbackInfo& info) {
  TW_Value& value = selfWithout(info);
  unsigned char* data = nullptr;
  uint64_t size = 0;
  check(info.Env(), value.Serialize(data, size));
  return byteForm(info.Env(), data, size);
}

// The hash comes back as another TarvoValue, not as a JavaScript string.
Napi::Value TarvoValue::GetHash(const Napi::CallbackInfo& info) {
  TW_Value& value = selfWithout(info);
  TW_Value out;
  check(info.Env(), value.GetHash(out));
  return Make(info.Env(), out);
}

Napi::Value TarvoValue::Reduce(const Napi::CallbackInfo& info) {
  TW_Value& value = self(info);
  requireCount(info, 1);
  TW_Value argument, out;
  // The receiver's packet goes along with the argument, so the caller does not have to name one.
  valueArgument(info[0], value.packet, "argument 1 of TarvoValue::Reduce", argument);
  check(info.Env(), value.Reduce(argument, out));
  return Make(info.Env(), out);
}

// Key and new value are both converted before the engine is called, and the outcome is returned as
// a separate TarvoValue.
Napi::Value TarvoValue::Mutate(const Napi::CallbackInfo& info) {
  TW_Value& value = self(info);
  requireCount(info, 2);
  TW_Value key, newValue, out;
  valueArgument(info[0], value.packet, "argument 1 of TarvoValue::Mutate", key);
  valueArgument(info[1], value.packet, "argument 2 of TarvoValue::Mutate", newValue);
  check(info.Env(), value.Mutate(key, newValue, out));
  return Make(info.Env(), out);
}

// The environment is not looked at; a value without a packet gives an empty context.
Napi::Value TarvoValue::GetPacket(const Napi::CallbackInfo& info) {
  TW_Value& value = receiver(info, kValueTag, &TarvoValue::value, "TarvoValue");
  requireCount(info, 0);
  // A second handle is needed because Make moves from its argument; passing value.packet itself
  // would strip this value of its packet.
  PtrWrap<tarvo::Handle<Packet>> packet;
  packet.reset_ptr(value.packet);
  return TarvoPacketContext::Make(info.Env(), packet);
}

Napi::Value TarvoValue::GetNumber(const Napi::CallbackInfo& info) {
  TW_Value& value = selfWithout(info);
  int64_t n = 0;
  check(info.Env(), value.ToInt(n));
  // JavaScript numbers are doubles, which hold every integer exactly up to 2^53; beyond that the
  // nearest double is returned, so 9007199254740993 arrives as 9007199254740992.
  return Napi::Number::New(info.Env(), static_cast<double>(n));
}

Napi::Value TarvoValue::GetBoolean(const Napi::CallbackInfo& info) {
  TW_Value& value = selfWithout(info);
  bool b = false;
  check(info.Env(), value.ToBool(b));
  return Napi::Boolean::New(info.Env(), b);
}

// A copy: the value's bytes are shared engine storage, never to be written through.
Napi::Value TarvoValue::GetBinary(const Napi::CallbackInfo& info) {
  TW_Value& value = selfWithout(info);
  tarvo::basic_string<unsigned char> bytes;
  check(info.Env(), value.ToBinary(bytes));
  static const unsigned char kNone = 0;
  // An empty binary may have no storage at all. Copy then gets the address of kNone with length 0,
  // so the pointer is not null and the byte is not read.
  const unsigned char* data = bytes.raw_data() ? bytes.raw_data() : &kNone;
  return Napi::Buffer<unsigned char>::Copy(info.Env(), data, bytes.length().v());
}

Napi::Value TarvoValue::IsNil(const Napi::CallbackInfo& info) {
  TW_Value& value = selfWithout(info);
  bool nil = false;
  check(info.Env(), value.IsNil(nil));
  return Napi::Boolean::New(info.Env(), nil);
}

namespace {

// Equals and Less: one value argument, a boolean answer.
Napi::Value compare(const Napi::CallbackInfo& info, std::string (TW_Value::*op)(bool&, const TW_Value&) const,
                    const char* description) {
  // Shared by both comparisons: op picks the engine operation, and description lets a refused
  // argument name the method that was really called.
  TW_Value& value = self(info);
  requireCount(info, 1);
  TW_Value other;
  valueArgument(info[0], value.packet, description, other);
  bool answer = false;
  check(info.Env(), (value.*op)(answer, other));
  return Napi::Boolean::New(info.Env(), answer);
}

}  // namespace

Napi::Value TarvoValue::Equals(const Napi::CallbackInfo& info) {
  return compare(info, &TW_Value::Equals, "argument 1 of TarvoValue::Equals");
}

Napi::Value TarvoValue::Less(const Napi::CallbackInfo& info) {
  return compare(info, &TW_Value::Less, "argument 1 of TarvoValue::Less");
}

Napi::Value TarvoValue::GetKeys(const Napi::CallbackInfo& info) {
  TW_Value& value = selfWithout(info);
  std::vector<TW_Value> keys;
  check(info.Env(), value.GetKeys(keys));
  Napi::Array list = Napi::Array::New(info.Env(), keys.size());
  // Each key moves out of the vector into its own TarvoValue, at the same index. Make reads s_made
  // before the next round constructs another instance.
  for (uint32_t i = 0; i < keys.size(); ++i) list.Set(i, Make(info.Env(), keys[i]));
  return list;
}
