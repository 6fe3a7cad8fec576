#pragma once
// The value factory: the one way the rest of the engine makes a value of a domain from
// native data. Each entry is a guarded front to its domain's create: entered with an error
// pending it returns NIL (with the note "Error barrier was hit" at creators and the entry's
// own line while the pending error admits notes) and calls nothing; otherwise it returns
// what the domain's create returns, unchecked.
//
// A later domain adds its entries here, each with its fixed note line (kLine... below),
// and defines them in its own source file with Create::entry (creators_impl.h).

#include <cstdint>

#include "eval/data_element.h"
#include "general/containers/refcounted.h"
#include "general/containers/tarvo_integer_impl.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/containers/tarvo_utf8string.h"

class CryptoElement;
class LambdaWrapper;
class Packet;

namespace Create {

// INTEGER holding value.
RTElement NewInteger(long long value);
// INTEGER holding value widened without sign (4294967295 stays 4294967295); no entry
// check of its own.
RTElement NewInteger(tarvo::int_e<unsigned int> value);
// INTEGER of the number strtol reads from text in base 10; never reports.
RTElement NewInteger(const tarvo::basic_string<char>& text);

// STRING sharing text's buffer.
RTElement NewString(const tarvo::basic_string<char>& text);
// STRING over a new buffer (current allocator) holding the NUL-terminated text; a length
// beyond 32 bits is refused by the checked conversion.
RTElement NewString(const char* text);

// UTF8 holding a copy of text (sharing its buffer); never reports.
RTElement NewUTF8(const tarvo::utf8_string& text);

// BINARY sharing bytes' buffer; nothing copied.
RTElement NewBinary(const tarvo::basic_string<unsigned char>& bytes);

// PRIMITIVE of the pair, unchecked (domains/primitives.h).
RTElement Primitive(int collection, int index);

// SAFEREF holding the next 32 bytes of packet's generator (D_SafeRef::create); a refused
// call draws nothing.
RTElement NewSR(Packet& packet);
// A PACKET value sharing packet. REQUIRES: packet is not null.
RTElement NewPacket(Packet* packet);

// The empty IMMUTABLE_DICTIONARY, or the empty array when isArray; never reports.
RTElement NewImmutableDictionary(bool isArray);

// TIME of the system clock.
RTElement NewTime();
// TIME of seconds since the epoch and nanoseconds (0 to 999,999,999; otherwise refused, as
// are seconds whose UTC year does not fit 32 bits).
RTElement NewTime(long seconds, int nanoseconds);
// TIME of the time text; NIL with the parser's report when it does not parse.
RTElement NewTime(const tarvo::basic_string<char>& text);
// TIME of length bytes at text; a length beyond 32 bits is refused.
RTElement NewTime(const char* text, unsigned long length);

// HASH_CODE holding a copy of hash, digest and metadata.
RTElement NewHashCode(const HashCode& hash);

// CRYPTO_ELEMENT holding element (one more reference). An empty handle: the domain's error
// "Internal error: Detected NULL crypto element" and the value it made, returned as it is.
RTElement CryptoElement(const tarvo::Handle<::CryptoElement>& element);

// LAMBDA sharing lambda (one more reference); an empty handle gives an empty record.
RTElement NewCode(const tarvo::Handle<LambdaWrapper>& lambda);

// INTEGER_SEQUENCE holding the three numbers unchanged: none is checked.
RTElement NewIntSequence(long from, long to, long step);

}  // namespace Create
