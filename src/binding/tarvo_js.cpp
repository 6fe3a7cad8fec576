// The module's conventions (argument checks, value arguments, errors) and the environment
// functions.
#include "binding/tarvo_js.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>

#include "binding/tarvo_js_tags.h"
#include "general/captured_text.h"

namespace tarvo_js {

napi_env s_owner = nullptr;

namespace {

// What the engine writes to its standard streams once "Initialize" has run. Never
// destroyed: writes and flushes during the process's exit still find them.
CapturedText& printOutput() {
  static CapturedText* stream = new CapturedText;
  return *stream;
}
CapturedText& errorOutput() {
  static CapturedText* stream = new CapturedText;
  return *stream;
}
// Made when the module loads, before registration.
[[maybe_unused]] const bool kStreamsMade = (printOutput(), errorOutput(), true);

[[noreturn]] void wrongType(const Napi::CallbackInfo& info, const char* kind, size_t i) {
  // Numbered from 1, as every argument in every message is.
  throw Napi::TypeError::New(info.Env(),
                             std::string("Expected ") + kind + " value at position " + std::to_string(i + 1));
}


// Whether the calling thread is the process's first, the one Node.js runs its main
// environment on; a worker runs on a thread of its own.
bool onMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

// The environments that loaded the module: one at first, and one more each time the module
// is required again after its cache entry went (Node.js makes an environment per load).
// All of them run on the main thread, in one isolate: the instances of any of them are
// listed and swept together, and V8 is told through the oldest one still there.
std::vector<napi_env>& environments() {
  static auto* envs = new std::vector<napi_env>;
  return *envs;
}

// The environment's cleanup hook: at the last one, what the instances still hold is given
// back and V8 told; an earlier one hands the telling on.
void releaseEnvironment(void* env) {
  auto& envs = environments();
  envs.erase(std::remove(envs.begin(), envs.end(), static_cast<napi_env>(env)), envs.end());
  if (s_owner != env) return;
  if (envs.empty()) releaseAllHolders();
  s_owner = envs.empty() ? nullptr : envs.front();
}

// The mark of the copy of the add-on that runs in this process. Two copies of the shared
// object (the package at two paths) share the process but none of their statics, and each
// would run an engine of its own while what an engine sets up for the process (the standard
// streams it captures) is shared: the second copy is refused. The mark is a type tag on the
// main thread's global object: every copy's environments share that object, a type tag is a
// private property that JavaScript can neither see, change nor delete, and a frozen or sealed
// object still takes it. Only the main thread touches that object (workers are refused
// before), and a child process starts without it. The process's environment, shared with
// every worker that changes it, is never read.
constexpr napi_type_tag kCopyMark = {0x4c0d7e91a2b35f68ULL, 0x9f1e6a2d8b470c35ULL};

// Whether this copy placed the mark: its own statics, which no other copy sees.
bool s_marked = false;

// Claims the process for this copy, or throws when another copy has it.
void claimCopy(Napi::Env env) {
  if (s_marked) return;
  const Napi::Object global = env.Global();
  bool taken = false;
  if (napi_check_object_type_tag(env, global, &kCopyMark, &taken) == napi_ok && taken) {
    Napi::Error error = Napi::Error::New(
        env,
        "another copy of the tarvo add-on is loaded in this process already (the package at two paths, or two "
        "versions of it): the engine's state is process-wide, so only one copy can run; load the package from "
        "one path only");
    error.Set("code", Napi::String::New(env, "TARVO_ANOTHER_COPY"));
    throw error;
  }
  // Refused only when another module's tag is on the global object: this copy runs unmarked
  // then rather than not at all.
  s_marked = napi_type_tag_object(env, global, &kCopyMark) == napi_ok;
}

}  // namespace

// A thread with less stack left than the engine's bounds need (the main thread under a small
// "ulimit -s", or deep in JavaScript recursion; workers are refused when the module loads)
// is refused at every entry, not only at Initialize.
void requireStack(Napi::Env env) {
  const std::string refusal = TW_Environment::stackRefusal();
  if (!refusal.empty()) [[unlikely]]
    throw Napi::Error::New(env, refusal);
}

void requireEnvironment(Napi::Env env) {
  requireStack(env);
  if (!TW_Environment::instance()) throw Napi::Error::New(env, "Tarvo environment not initialized");
}

void requireCount(const Napi::CallbackInfo& info, size_t n) {
  if (info.Length() != n)
    throw Napi::TypeError::New(info.Env(), "Expected " + std::to_string(n) + " arguments");
}

std::string stringAt(const Napi::CallbackInfo& info, size_t i) {
  if (!info[i].IsString()) wrongType(info, "String", i);
  return info[i].As<Napi::String>().Utf8Value();
}

std::string textAt(const Napi::CallbackInfo& info, size_t i, const char* where) {
  std::string text = stringAt(info, i);
  if (text.find('\0') != std::string::npos) [[unlikely]] {
    const std::string description = "argument " + std::to_string(i + 1) + " of " + where;
    throw Napi::TypeError::New(info.Env(), zeroByteRefusal(description.c_str()));
  }
  return text;
}

bool booleanAt(const Napi::CallbackInfo& info, size_t i) {
  if (!info[i].IsBoolean()) wrongType(info, "Boolean", i);
  return info[i].As<Napi::Boolean>().Value();
}

bool exactInteger(const Napi::Value& v, int64_t& out) {
  const double d = v.As<Napi::Number>().DoubleValue();
  // 2^63 is the first double past the signed 64-bit range; below -2^63 likewise.
  if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return false;
  out = static_cast<int64_t>(d);
  return true;
}

int64_t integerAt(const Napi::CallbackInfo& info, size_t i) {
  int64_t n = 0;
  if (!info[i].IsNumber() || !exactInteger(info[i], n)) wrongType(info, "Number", i);
  return n;
}

Napi::Buffer<unsigned char> bufferAt(const Napi::CallbackInfo& info, size_t i) {
  // Node-API takes any view for a Buffer; a DataView has no element bytes to hand over.
  if (!info[i].IsBuffer() || info[i].IsDataView()) wrongType(info, "Buffer", i);
  return info[i].As<Napi::Buffer<unsigned char>>();
}

void refuseLoudly(Napi::Env env, const std::string& text) {
  std::cerr << text << std::endl;
  throw Napi::TypeError::New(env, text);
}

void valueArgument(const Napi::Value& v, const PtrWrap<tarvo::Handle<Packet>>& packet, const char* description,
                   TW_Value& out) {
  const Napi::Env env = v.Env();
  const auto refuse = [&] { refuseLoudly(env, std::string("Expected TARVO object for ") + description); };
  if (v.IsObject()) {
    const TW_Value* given = TarvoValue::From(v, description);
    if (given == nullptr) refuse();
    out.value.reset_ptr(given->value);
    out.packet.reset_ptr(packet);
  } else if (v.IsString()) {
    const std::string text = v.As<Napi::String>().Utf8Value();
    if (text.find('\0') != std::string::npos) refuseLoudly(env, zeroByteRefusal(description));
    if (!out.ResetFromString(text, packet)) refuse();
  } else if (v.IsNumber()) {
    int64_t n = 0;
    if (!exactInteger(v, n)) refuse();
    out.ResetFromNumber(n, packet);
  } else if (v.IsBoolean()) {
    out.ResetFromBoolean(v.As<Napi::Boolean>().Value(), packet);
  } else {
    refuse();
  }
}

std::string zeroByteRefusal(const char* description) {
  return std::string("Expected a string without zero bytes (a STRING holds none) for ") + description;
}

void refuseDestroyed(Napi::Env env, const char* className, const char* what, bool asReceiver) {
  std::string text = std::string(className) + " was destroyed: ";
  text += asReceiver ? std::string(className) + "::" + what + " called after Destroy" : std::string("passed as ") + what;
  Napi::Error error = Napi::Error::New(env, text);
  error.Set("code", Napi::String::New(env, "TARVO_DESTROYED"));
  throw error;
}

void timeArgument(const Napi::Value& v, const PtrWrap<tarvo::Handle<Packet>>& packet, const char* description,
                  TW_Value& out) {
  valueArgument(v, packet, description, out);
  if (out.value.isNull()) return;  // an empty value: the facade's own refusal
  // The domain numbers of the values that may cross into a packet (NIL, TRUE, FALSE,
  // INTEGER, STRING, dictionary, BINARY, CRYPTO_ELEMENT, TIME, blinded dictionary,
  // HASH_CODE); a function, a packet or a reference never stands for a time.
  switch (out.value.get()->domainID()) {
    case 1: case 2: case 3: case 4: case 5: case 11: case 13: case 14: case 15: case 16: case 17:
      return;
    default:
      refuseLoudly(v.Env(), std::string("Expected a time value for ") + description);
  }
}

void check(Napi::Env env, const std::string& message) {
  if (!message.empty()) throw Napi::Error::New(env, message.c_str());
}

void defineMethods(Napi::Env env, Napi::Function constructor,
                   std::initializer_list<std::pair<const char*, Method>> methods) {
  Napi::Object prototype = constructor.Get("prototype").As<Napi::Object>();
  std::vector<Napi::PropertyDescriptor> properties;
  properties.reserve(methods.size());
  for (const auto& [name, method] : methods)
    properties.push_back(
        Napi::PropertyDescriptor::Function(env, prototype, name, method, napi_default, const_cast<char*>(name)));
  prototype.DefineProperties(properties);
}

Napi::Buffer<unsigned char> byteForm(Napi::Env env, unsigned char* data, uint64_t size) {
  // A copy, and the engine's bytes back at once: an external Buffer's finaliser would run
  // only from the event loop, and a loop that never yields would keep every byte form.
  struct GiveBack {
    void operator()(unsigned char* bytes) const { TW_Environment::deallocate(bytes); }
  };
  const std::unique_ptr<unsigned char, GiveBack> held(data);
  static const unsigned char kNone = 0;
  return Napi::Buffer<unsigned char>::Copy(env, data != nullptr ? data : &kNone, static_cast<size_t>(size));
}

void claimEnvironment(Napi::Env env) {
  if (!onMainThread()) {
    Napi::Error error = Napi::Error::New(env, "the tarvo add-on runs on the main thread only, not in a worker thread");
    error.Set("code", Napi::String::New(env, "TARVO_MAIN_THREAD_ONLY"));
    throw error;
  }
  claimCopy(env);
  auto& envs = environments();
  if (std::find(envs.begin(), envs.end(), static_cast<napi_env>(env)) != envs.end()) return;
  envs.push_back(env);
  if (s_owner == nullptr) s_owner = env;
  napi_add_env_cleanup_hook(env, releaseEnvironment, env);
}

}  // namespace tarvo_js

using namespace tarvo_js;

Napi::Object TarvoEnvironment::Init(Napi::Env env, Napi::Object exports) {
  const std::pair<const char*, Method> functions[] = {
      {"Initialize", InitializeEnvironment},
      {"EmptyPacket", EmptyPacket},
      {"CreatePacket", CreatePacket},
      {"IsTarvoValue", IsTarvoValue},
      {"IsTarvoPacketContext", IsTarvoPacket},
      {"IsTarvoEvaluationUnit", IsTarvoEvaluationUnit},
      {"SystemTime", SystemTime},
      {"ParseTime", ParseTime},
      {"GetRandomBytes", GetRandomBytes},
      {"GetStderrContents", GetStderrContents},
      {"GetStdoutContents", GetStdoutContents},
  };
  for (const auto& [name, handler] : functions) exports.Set(name, Napi::Function::New(env, handler));
  // The tests' look at the memory report: not enumerable, not part of the interface.
  exports.DefineProperty(Napi::PropertyDescriptor::Value("_MemoryReport", Napi::Function::New(env, MemoryReport),
                                                         napi_default));
  return exports;
}

Napi::Value TarvoEnvironment::MemoryReport(const Napi::CallbackInfo& info) {
  requireCount(info, 0);
  const tarvo_js::MemoryReport r = memoryReport();
  Napi::Object out = Napi::Object::New(info.Env());
  const auto set = [&](const char* name, double v) { out.Set(name, Napi::Number::New(info.Env(), v)); };
  set("held", double(r.held));
  set("told", double(r.told));
  set("holders", double(r.holders));
  set("checks", double(r.checks));
  set("adjustments", double(r.adjustments));
  set("sweeps", double(r.sweeps));
  set("visited", double(r.visited));
  return out;
}

Napi::Value TarvoEnvironment::InitializeEnvironment(const Napi::CallbackInfo& info) {
  requireCount(info, 1);
  const bool testMode = booleanAt(info, 0);
  requireStack(info.Env());
  std::cerr.rdbuf(&errorOutput());
  std::cout.rdbuf(&printOutput());
  const bool made = TW_Environment::init(testMode);
  reportHeld();
  return Napi::Boolean::New(info.Env(), made);
}

Napi::Value TarvoEnvironment::EmptyPacket(const Napi::CallbackInfo& info) {
  requireEnvironment(info.Env());
  requireCount(info, 1);
  const bool secure = booleanAt(info, 0);
  TW_PacketContext made;
  check(info.Env(), TW_Environment::EmptyPacket(made, secure));
  return TarvoPacketContext::Make(info.Env(), made.packet);
}

Napi::Value TarvoEnvironment::CreatePacket(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  requireEnvironment(env);
  requireCount(info, 6);
  const TW_EvaluationUnit* given = TarvoEvaluationUnit::From(info[0], "argument 1 of CreatePacket");
  if (given == nullptr) refuseLoudly(env, "Expected TARVO evaluation unit for argument 1 of CreatePacket");
  if (given->hash.isNull()) {
    const char* text =
        "TARVO evaluation unit is not initialized, did you use a default constructor or missed an earlier error?";
    std::cerr << text << std::endl;
    throw Napi::Error::New(env, text);
  }
  TW_EvaluationUnit unit;
  unit.hash.reset_ptr(given->hash);
  const std::string series = stringAt(info, 1);
  const std::string entropy = textAt(info, 2, "CreatePacket");
  const PtrWrap<tarvo::Handle<Packet>> none;
  TW_Value time, argument;
  timeArgument(info[3], none, "argument 4 of CreatePacket", time);
  const bool secure = booleanAt(info, 4);
  valueArgument(info[5], none, "argument 6 of CreatePacket", argument);
  TW_PacketContext made;
  check(env, TW_Environment::CreatePacket(made, unit, series, entropy, time, secure, argument));
  return TarvoPacketContext::Make(env, made.packet);
}

Napi::Value TarvoEnvironment::IsTarvoValue(const Napi::CallbackInfo& info) {
  requireEnvironment(info.Env());
  requireCount(info, 1);
  return Napi::Boolean::New(info.Env(), TarvoValue::Is(info[0]));
}

Napi::Value TarvoEnvironment::IsTarvoPacket(const Napi::CallbackInfo& info) {
  requireEnvironment(info.Env());
  requireCount(info, 1);
  return Napi::Boolean::New(info.Env(), TarvoPacketContext::Is(info[0]));
}

Napi::Value TarvoEnvironment::IsTarvoEvaluationUnit(const Napi::CallbackInfo& info) {
  requireEnvironment(info.Env());
  requireCount(info, 1);
  return Napi::Boolean::New(info.Env(), TarvoEvaluationUnit::Is(info[0]));
}

Napi::Value TarvoEnvironment::SystemTime(const Napi::CallbackInfo& info) {
  requireEnvironment(info.Env());
  requireCount(info, 0);
  TW_Value out;
  check(info.Env(), TW_Environment::SystemTime(out));
  return TarvoValue::Make(info.Env(), out);
}

Napi::Value TarvoEnvironment::ParseTime(const Napi::CallbackInfo& info) {
  requireEnvironment(info.Env());
  requireCount(info, 1);
  const std::string text = textAt(info, 0, "ParseTime");
  TW_Value out;
  check(info.Env(), TW_Environment::ParseTime(out, text));
  return TarvoValue::Make(info.Env(), out);
}

Napi::Value TarvoEnvironment::GetRandomBytes(const Napi::CallbackInfo& info) {
  requireEnvironment(info.Env());
  requireCount(info, 1);
  const int64_t count = integerAt(info, 0);
  TW_Value out;
  check(info.Env(), TW_Environment::GetRandomBytes(out, count));
  return TarvoValue::Make(info.Env(), out);
}

namespace {

Napi::Value drain(const Napi::CallbackInfo& info, CapturedText& stream) {
  requireEnvironment(info.Env());
  requireCount(info, 0);
  const std::string text = stream.take();
  return Napi::String::New(info.Env(), text);
}

}  // namespace

Napi::Value TarvoEnvironment::GetStderrContents(const Napi::CallbackInfo& info) { return drain(info, errorOutput()); }

Napi::Value TarvoEnvironment::GetStdoutContents(const Napi::CallbackInfo& info) { return drain(info, printOutput()); }
