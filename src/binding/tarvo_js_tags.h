#pragma once
// The type tags of the module's classes and the unwrap that checks them.

#include <napi.h>

#include <string>
#include <unordered_map>

#include "binding/tarvo_js.h"

namespace tarvo_js {

// A class of the module: the type tag its destroyed instances carry, and its number in the
// list of live instances.
struct ClassTag {
  napi_type_tag destroyed;
  uint8_t kind;
};
inline constexpr ClassTag kEvaluationUnitTag = {{0x7a3c1e5b9d204f61ULL, 0x8e2d4c6a1b3f5071ULL}, 1};
inline constexpr ClassTag kPacketContextTag = {{0x51c8e2a47f3b9d06ULL, 0x2b6f0d8c4e1a7352ULL}, 2};
inline constexpr ClassTag kValueTag = {{0x93d05b7e2c4a1f88ULL, 0x6c1e9a3f5d7b2049ULL}, 3};

// The native objects of the live instances, by the address they were wrapped with, and their
// classes. An object is read as an instance of a class only when napi_unwrap gives an
// address listed with that class: an object another module wrapped is never read as ours.
// This costs a look-up where a type tag on every instance cost a property and a BigInt at
// its making and a property read at every unwrap; the tag now marks only what "Destroy"
// emptied, which has no native object to list.
inline std::unordered_map<const void*, uint8_t>& liveInstances() {
  static auto* live = new std::unordered_map<const void*, uint8_t>;
  return *live;
}
// From the constructor and the destructor of each class.
inline void enroll(const void* native, const ClassTag& t) { liveInstances()[native] = t.kind; }
inline void withdraw(const void* native) { liveInstances().erase(native); }

// The native object of v when v is a live instance of the class of t, else null; tagged
// tells whether v is an instance of that class, live or emptied by "Destroy". Never throws
// and leaves no exception pending.
template <typename T>
T* unwrapTagged(const Napi::Value& v, const ClassTag& t, bool& tagged) {
  tagged = false;
  if (v.IsEmpty() || !v.IsObject()) return nullptr;
  napi_env env = v.Env();
  void* native = nullptr;
  if (napi_unwrap(env, v, &native) == napi_ok) {
    const auto& live = liveInstances();
    const auto found = live.find(native);
    tagged = found != live.end() && found->second == t.kind;
    if (tagged) [[likely]]
      return static_cast<T*>(native);
  } else if (napi_check_object_type_tag(env, v, &t.destroyed, &tagged) != napi_ok) {
    tagged = false;
  }
  bool pendingException = false;
  if (napi_is_exception_pending(env, &pendingException) == napi_ok && pendingException) {
    napi_value ignored;
    napi_get_and_clear_last_exception(env, &ignored);
  }
  return nullptr;
}

// The facade object (member of T) behind v: the instance's own, or null when v is not an
// object of class T. An instance that "Destroy" emptied is refused (refuseDestroyed, with
// className and description), so nothing reads it as an empty one.
template <typename T, typename Facade>
Facade* facadeOf(const Napi::Value& v, const ClassTag& t, Facade T::*member, const char* className,
                 const char* description) {
  bool tagged = false;
  if (T* native = unwrapTagged<T>(v, t, tagged)) [[likely]]
    return &(native->*member);
  if (tagged) refuseDestroyed(v.Env(), className, description, false);
  return nullptr;
}

// Whether v is an object of class T, destroyed or not. Never throws.
inline bool carriesTag(const Napi::Value& v, const ClassTag& t) {
  bool tagged = false;
  return unwrapTagged<void>(v, t, tagged) != nullptr || tagged;
}

// The name a method was defined with (defineMethods passes it as the function's data).
inline const char* methodName(const Napi::CallbackInfo& info) {
  const char* name = static_cast<const char*>(info.Data());
  return name != nullptr ? name : "?";
}

// The facade object of the receiver of a method of class T: a TypeError naming the class for
// a foreign receiver, the destroyed error naming the class and the method for a destroyed one.
template <typename T, typename Facade>
Facade& receiver(const Napi::CallbackInfo& info, const ClassTag& t, Facade T::*member, const char* className) {
  bool tagged = false;
  T* native = unwrapTagged<T>(info.This(), t, tagged);
  if (native == nullptr) [[unlikely]] {
    if (tagged) refuseDestroyed(info.Env(), className, methodName(info), true);
    throw Napi::TypeError::New(info.Env(), std::string("Expected a ") + className + " as this");
  }
  return native->*member;
}

// "Destroy" of class T: the environment check, the receiver, the count, then the instance's
// engine objects released and its native object freed at once (nothing waits for a
// finaliser that only the event loop runs); the JavaScript object stays, as an empty one.
template <typename T>
Napi::Value destroyInstance(const Napi::CallbackInfo& info, const ClassTag& t, const char* className) {
  const Napi::Env env = info.Env();
  requireEnvironment(env);
  bool tagged = false;
  T* native = unwrapTagged<T>(info.This(), t, tagged);
  if (!tagged) throw Napi::TypeError::New(env, std::string("Expected a ") + className + " as this");
  requireCount(info, 0);
  if (native != nullptr) {
    native->releaseNow();
    napi_remove_wrap(env, info.This(), nullptr);
    delete native;
    napi_type_tag_object(env, info.This(), &t.destroyed);
  }
  return env.Undefined();
}

}  // namespace tarvo_js
