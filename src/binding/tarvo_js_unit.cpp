// TarvoEvaluationUnit: a loaded evaluation unit, named by its hash.
#include "binding/tarvo_js.h"
#include "binding/tarvo_js_tags.h"

using namespace tarvo_js;

// Gives JavaScript a handle on an evaluation unit, made by loading a file or a Buffer or by
// cloning another unit. Each of these fills a local TW_EvaluationUnit, passes the result through
// check and lets Make move the hash into a fresh instance found through s_made. The constructor
// and destructor keep the instance in the live list that receiver checks depend on.
Napi::FunctionReference* TarvoEvaluationUnit::constructor = nullptr;
TarvoEvaluationUnit* TarvoEvaluationUnit::s_made = nullptr;

Napi::Object TarvoEvaluationUnit::Init(Napi::Env env, Napi::Object exports) {
  Napi::Function cls = DefineClass(env, "TarvoEvaluationUnit",
                                   {StaticMethod<&TarvoEvaluationUnit::LoadFromFile>("LoadFromFile"),
                                    StaticMethod<&TarvoEvaluationUnit::LoadFromContents>("LoadFromContents")});
  defineMethods(env, cls, {{"Destroy", Destroy}, {"Clone", Clone}});
  constructor = new Napi::FunctionReference(Napi::Persistent(cls));
  exports.Set("TarvoEvaluationUnit", cls);
  return exports;
}

// Arguments are ignored: the object starts empty.
TarvoEvaluationUnit::TarvoEvaluationUnit(const Napi::CallbackInfo& info) : Napi::ObjectWrap<TarvoEvaluationUnit>(info) {
  // Must name the same class tag as From, Is and the methods, or they would not recognise the
  // instance.
  enroll(this, kEvaluationUnitTag);
  s_made = this;
}

TarvoEvaluationUnit::~TarvoEvaluationUnit() { withdraw(this); }

// Null means not a unit; a destroyed unit is refused instead of being returned as an empty one.
TW_EvaluationUnit* TarvoEvaluationUnit::From(const Napi::Value& v, const char* description) {
  return facadeOf(v, kEvaluationUnitTag, &TarvoEvaluationUnit::unit, "TarvoEvaluationUnit", description);
}

bool TarvoEvaluationUnit::Is(const Napi::Value& v) { return carriesTag(v, kEvaluationUnitTag); }

// The hash is moved out of holder, so the caller's facade is spent afterwards. s_made must be read
// straight after New, before another unit is constructed.
Napi::Object TarvoEvaluationUnit::Make(Napi::Env, TW_EvaluationUnit& holder) {
  Napi::Object made = constructor->New({});
  TarvoEvaluationUnit* native = s_made;  // the constructor just ran
  native->unit.hash.move(holder.hash);
  native->join();
  return made;
}

// Repeating the call on a destroyed unit does nothing and returns undefined.
Napi::Value TarvoEvaluationUnit::Destroy(const Napi::CallbackInfo& info) {
  return destroyInstance<TarvoEvaluationUnit>(info, kEvaluationUnitTag, "TarvoEvaluationUnit");
}

Napi::Value TarvoEvaluationUnit::Clone(const Napi::CallbackInfo& info) {
  requireEnvironment(info.Env());
  TW_EvaluationUnit& self =
      receiver(info, kEvaluationUnitTag, &TarvoEvaluationUnit::unit, "TarvoEvaluationUnit");
  requireCount(info, 0);
  TW_EvaluationUnit copy;
  check(info.Env(), self.Clone(copy));
  return Make(info.Env(), copy);
}

Napi::Value TarvoEvaluationUnit::LoadFromFile(const Napi::CallbackInfo& info) {
  requireEnvironment(info.Env());
  requireCount(info, 1);
  const std::string path = textAt(info, 0, "TarvoEvaluationUnit::LoadFromFile");
  TW_EvaluationUnit loaded;
  check(info.Env(), TW_EvaluationUnit::LoadFromFile(loaded, path));
  return Make(info.Env(), loaded);
}

// The argument count is checked before info[0] is read as a Buffer.
Napi::Value TarvoEvaluationUnit::LoadFromContents(const Napi::CallbackInfo& info) {
  requireEnvironment(info.Env());
  requireCount(info, 1);
  const Napi::Buffer<unsigned char> bytes = bufferAt(info, 0);
  TW_EvaluationUnit loaded;
  check(info.Env(), TW_EvaluationUnit::LoadFromContents(loaded, bytes.Data(), bytes.Length()));
  return Make(info.Env(), loaded);
}
