#pragma once
// The type tags of the module's classes and the unwrap that checks them.

#include <napi.h>

#include <string>

#include "binding/tarvo_js.h"

namespace tarvo_js {

inline constexpr napi_type_tag kEvaluationUnitTag = {0x7a3c1e5b9d204f61ULL, 0x8e2d4c6a1b3f5071ULL};
inline constexpr napi_type_tag kPacketContextTag = {0x51c8e2a47f3b9d06ULL, 0x2b6f0d8c4e1a7352ULL};
inline constexpr napi_type_tag kValueTag = {0x93d05b7e2c4a1f88ULL, 0x6c1e9a3f5d7b2049ULL};

// Marks a freshly constructed instance as one of its class.
inline void tag(const Napi::Object& object, const napi_type_tag& t) {
  napi_type_tag_object(object.Env(), object, &t);
}

// The native object of v when v is an object carrying tag t, else null; tagged tells whether
// v carries the tag (an instance whose native object "Destroy" freed carries it and has
// none). Never throws and leaves no exception pending.
template <typename T>
T* unwrapTagged(const Napi::Value& v, const napi_type_tag& t, bool& tagged) {
  tagged = false;
  if (v.IsEmpty() || !v.IsObject()) return nullptr;
  napi_env env = v.Env();
  void* native = nullptr;
  if (napi_check_object_type_tag(env, v, &t, &tagged) != napi_ok || !tagged) {
    tagged = false;
  } else if (napi_unwrap(env, v, &native) == napi_ok) {
    return static_cast<T*>(native);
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
Facade* facadeOf(const Napi::Value& v, const napi_type_tag& t, Facade T::*member, const char* className,
                 const char* description) {
  bool tagged = false;
  if (T* native = unwrapTagged<T>(v, t, tagged)) [[likely]]
    return &(native->*member);
  if (tagged) refuseDestroyed(v.Env(), className, description, false);
  return nullptr;
}

// Whether v is an object of class T, destroyed or not. Never throws.
inline bool carriesTag(const Napi::Value& v, const napi_type_tag& t) {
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
Facade& receiver(const Napi::CallbackInfo& info, const napi_type_tag& t, Facade T::*member, const char* className) {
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
Napi::Value destroyInstance(const Napi::CallbackInfo& info, const napi_type_tag& t, const char* className) {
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
  }
  return env.Undefined();
}

}  // namespace tarvo_js
