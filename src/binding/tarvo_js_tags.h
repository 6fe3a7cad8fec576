#pragma once
// The type tags of the module's classes and the unwrap that checks them.

#include <napi.h>

namespace tarvo_js {

inline constexpr napi_type_tag kEvaluationUnitTag = {0x7a3c1e5b9d204f61ULL, 0x8e2d4c6a1b3f5071ULL};
inline constexpr napi_type_tag kPacketContextTag = {0x51c8e2a47f3b9d06ULL, 0x2b6f0d8c4e1a7352ULL};
inline constexpr napi_type_tag kValueTag = {0x93d05b7e2c4a1f88ULL, 0x6c1e9a3f5d7b2049ULL};

// Marks a freshly constructed instance as one of its class.
inline void tag(const Napi::Object& object, const napi_type_tag& t) {
  napi_type_tag_object(object.Env(), object, &t);
}

// The native object of v when v is an object carrying tag t, else null. Never throws and
// leaves no exception pending.
template <typename T>
T* unwrapTagged(const Napi::Value& v, const napi_type_tag& t) {
  if (v.IsEmpty() || !v.IsObject()) return nullptr;
  napi_env env = v.Env();
  bool tagged = false;
  if (napi_check_object_type_tag(env, v, &t, &tagged) != napi_ok || !tagged) {
    bool pendingException = false;
    if (napi_is_exception_pending(env, &pendingException) == napi_ok && pendingException) {
      napi_value ignored;
      napi_get_and_clear_last_exception(env, &ignored);
    }
    return nullptr;
  }
  void* native = nullptr;
  if (napi_unwrap(env, v, &native) != napi_ok) return nullptr;
  return static_cast<T*>(native);
}

// The receiver of a method of class T, or a TypeError naming the class.
template <typename T>
T& receiver(const Napi::CallbackInfo& info, const char* className) {
  T* self = T::From(info.This());
  if (self == nullptr) throw Napi::TypeError::New(info.Env(), std::string("Expected a ") + className + " as this");
  return *self;
}

}  // namespace tarvo_js
