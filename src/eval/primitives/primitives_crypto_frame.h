#pragma once
// The frame shared by the collection-10 built-ins: the entry test, failures at the call's
// location or at none, and the walk over a dictionary's entries.

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "eval/primitives/primitives.h"
#include "general/containers/tarvo_bigint.h"

namespace Primitives::crypto_frame {

constexpr const char* kFile = "primitives_crypto";

// An evaluation error at the vorn location of the call.
template <typename... P>
[[gnu::cold, gnu::noinline]] void failAt(CallContext& call, const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, call.context().currentLocation(), parts...);
}

// An evaluation error without a location.
template <typename... P>
[[gnu::cold, gnu::noinline]] void fail(const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, parts...);
}

// The minimal big-endian bytes of value as a BINARY, empty for zero; NIL on failure.
inline RTElement binaryOf(const tarvo::bigint& value) {
  const tarvo::basic_string<unsigned char> bytes = value.toBinary();
  if (pending()) return RTElement();
  return Create::NewBinary(bytes);
}

// Calls visit(key, value) for each entry of the dictionary dict in its order, until visit
// returns false or an error is pending. Returns whether the walk ended without an error.
// REQUIRES: dict is an IMMUTABLE_DICTIONARY.
template <typename Visit>
bool forEachEntry(CallContext& call, const RTElement& dict, Visit&& visit) {
  D_ImmutableDictionary& dictionary = D_ImmutableDictionary::instance();
  CallContext walk(call.context(), dict);
  void* iterator = dictionary.IBegin(walk, false, false, RTElement());
  if (pending()) return false;
  struct Release {
    D_ImmutableDictionary& domain;
    CallContext& call;
    void* iterator;
    ~Release() { domain.IDestroy(call, iterator); }
  } release{dictionary, walk, iterator};
  while (dictionary.IMore(walk, walk.producer(), iterator)) {
    const RTElement key = dictionary.IReducer(walk, walk.producer(), iterator);
    const RTElement value = dictionary.IProduct(walk, walk.producer(), iterator);
    if (pending()) return false;
    if (!visit(key, value)) return !pending();
    dictionary.INext(walk, walk.producer(), iterator);
    if (pending()) return false;
  }
  return !pending();
}

}  // namespace Primitives::crypto_frame

// The call's frame: an error pending on entry or too few arguments give NIL.
#define TARVO_CRYPTO_ENTER(count)    \
  FlagStack::FlagStackGuard scope;   \
  if (pending()) return RTElement(); \
  call.assertArgumentCount(count);   \
  if (pending()) return RTElement()
#define TARVO_CRYPTO_BAIL() \
  if (pending()) return RTElement()
