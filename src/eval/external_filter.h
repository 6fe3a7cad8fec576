#pragma once
// The external-data filter: which values may appear in byte forms exchanged with the host
// (FilterNone, beside the streamer, allows everything). Only the domains of plain data
// pass. A value is judged by its domain alone: on writing before it is written, on reading
// as soon as its domain number has been read and before its record is
// (BinaryReaderCore::processDomainId), since the destination of a read has no domain yet.
//
// An answer is empty when the value is allowed, otherwise the refusal text, which the
// caller turns into an evaluation error. The filter signals nothing itself.

#include <string>

// How a streamed type names its domain. The value type specialises it with kIsValue true
// and a static domainOf(value); every other type passes both filters unjudged.
template <typename T>
struct StreamDomainOf {
  static constexpr bool kIsValue = false;
};

struct ExternalMessageTypeFilter {
  // Declared only for values, so the front-end asks about nothing else.
  template <typename T>
    requires StreamDomainOf<T>::kIsValue
  static std::string isAllowed(const T& value) {
    return isAllowedDomain(StreamDomainOf<T>::domainOf(value));
  }
  // Empty for NIL, TRUE, FALSE, INTEGER, STRING, IMMUTABLE_DICTIONARY, BINARY,
  // CRYPTO_ELEMENT, TIME, BLINDED_DICTIONARY and HASH_CODE; otherwise "Domain " + the
  // domain's name + " is not allowed in externally streamed data". A number that names no
  // domain is refused with the number in place of the name.
  static std::string isAllowedDomain(int domain);
};
