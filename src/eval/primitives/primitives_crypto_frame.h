#pragma once
// The frame shared by the collection-10 built-ins: the entry test, failures at the call's
// location or at none, and the walk over a dictionary's entries.

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "eval/primitives/primitives.h"
#include "general/containers/tarvo_bigint.h"
#include "general/run_budget.h"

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

// A number's bytes without their leading zero bytes: its shortest form, whose length is
// what a size check needs before any copy. The scan is paid; false when the run cannot.
struct Digits {
  const unsigned char* data = nullptr;
  size_t length = 0;
};
inline bool digitsOf(const tarvo::basic_string<unsigned char>& bytes, Digits& out) {
  const size_t length = bytes.length().v();
  const unsigned char* p = length == 0 ? nullptr : bytes.raw_data();
  size_t skipped = 0;
  while (skipped < length && p[skipped] == 0) ++skipped;
  out = Digits{p + skipped, length - skipped};
  return skipped == 0 || run_budget::chargeSteps(EvaluationLimits::scanSteps(skipped));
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
