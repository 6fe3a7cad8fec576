/*
 * Defines factory entries that run a domain's create inside Create::entry, which answers NIL when
 * an error is already pending. The unsigned overload has no frame of its own and forwards to
 * NewInteger(long long), whose entry makes that check.
 */
#include "domains/creators.h"

#include "domains/creators_impl.h"
#include "domains/code.h"
#include "domains/domain_crypto.h"
#include "domains/hash_code.h"
#include "domains/integer_sequence.h"
#include "domains/integers.h"

namespace Create {

RTElement NewInteger(long long value) {
  return entry(kLineNewInteger, [&] { return D_Integers::create(static_cast<long>(value)); });
}

RTElement NewInteger(tarvo::int_e<unsigned int> value) { return NewInteger(static_cast<long long>(value.v())); }

RTElement NewInteger(const tarvo::basic_string<char>& text) {
  return entry(kLineNewIntegerFromText, [&] { return D_Integers::create(text); });
}

RTElement NewIntSequence(long from, long to, long step) {
  return entry(kLineNewIntSequence, [&] { return D_IntegerSequence::create(from, to, step); });
}

RTElement NewHashCode(const HashCode& hash) {
  return entry(kLineNewHashCode, [&] { return D_HashCode::create(hash); });
}

// The leading :: is needed: inside Create the plain name finds this function, not the class.
RTElement CryptoElement(const tarvo::Handle<::CryptoElement>& element) {
  return entry(kLineCryptoElement, [&] { return D_Crypto::create(element); });
}

RTElement NewCode(const tarvo::Handle<LambdaWrapper>& lambda) {
  return entry(kLineNewCode, [&] { return D_Code::create(lambda); });
}

}  // namespace Create
