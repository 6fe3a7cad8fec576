#pragma once
// The type tags of the module's classes and the unwrap that checks them.

#include <napi.h>

#include <bit>
#include <string>
#include <vector>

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
// This costs a probe of a flat table, where a type tag on every instance cost a property and
// a BigInt at its making and a property read at every unwrap; the tag now marks only what
// "Destroy" emptied, which has no native object to list.
class LiveInstances {
 public:
  void add(const void* native, uint8_t kind) {
    if ((m_used + 1) * 2 > m_slots.size()) rehash();
    uintptr_t* slot = find(address(native), true);
    if (*slot == 0) ++m_used;  // a tombstone taken over was counted already
    *slot = address(native) | kind;
  }
  void remove(const void* native) {
    if (m_slots.empty()) return;
    uintptr_t* slot = find(address(native), false);
    if (*slot > kGone) *slot = kGone;
  }
  // The class number listed with native, 0 for none.
  uint8_t kindOf(const void* native) const {
    if (m_slots.empty()) return 0;
    const uintptr_t* slot = const_cast<LiveInstances*>(this)->find(address(native), false);
    return *slot > kGone ? uint8_t(*slot & kKindBits) : 0;
  }

 private:
  // A slot holds the address with the class number in its low bits (native objects are
  // aligned to 8 at least); 0 is empty, kGone a removed entry that probes pass over.
  static constexpr uintptr_t kKindBits = 7, kGone = 1;
  static uintptr_t address(const void* native) { return reinterpret_cast<uintptr_t>(native); }
  size_t home(uintptr_t a) const { return size_t((a >> 3) * 0x9E3779B97F4A7C15ULL >> m_shift); }

  // The slot of a, or where it would go: the first tombstone passed when forInsert, else the
  // empty slot that ends the probe.
  uintptr_t* find(uintptr_t a, bool forInsert) {
    const size_t mask = m_slots.size() - 1;
    uintptr_t* reuse = nullptr;
    for (size_t i = home(a);; i = (i + 1) & mask) {
      uintptr_t& slot = m_slots[i];
      if (slot == 0) return forInsert && reuse != nullptr ? reuse : &slot;
      if (slot == kGone) {
        if (reuse == nullptr) reuse = &slot;
      } else if ((slot & ~kKindBits) == a) {
        return &slot;
      }
    }
  }
  // Twice the live entries' room at least, tombstones dropped.
  void rehash() {
    std::vector<uintptr_t> old;
    old.swap(m_slots);
    size_t live = 0;
    for (uintptr_t slot : old) live += slot > kGone;
    size_t size = 16;
    while (size < live * 4) size *= 2;
    m_slots.assign(size, 0);
    m_shift = 64 - std::countr_zero(size);
    m_used = 0;
    for (uintptr_t slot : old) {
      if (slot <= kGone) continue;
      *find(slot & ~kKindBits, true) = slot;
      ++m_used;
    }
  }

  std::vector<uintptr_t> m_slots;
  size_t m_used = 0;  // live entries and tombstones
  int m_shift = 64;
};
inline LiveInstances& liveInstances() {
  static auto* live = new LiveInstances;
  return *live;
}
// From the constructor and the destructor of each class.
inline void enroll(const void* native, const ClassTag& t) { liveInstances().add(native, t.kind); }
inline void withdraw(const void* native) { liveInstances().remove(native); }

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
    tagged = liveInstances().kindOf(native) == t.kind;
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
