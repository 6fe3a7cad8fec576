// The conversions (collection 3): each function checks its argument, calls the codec or
// reads the value, and wraps the result.
#include "eval/primitives/conversions_collection.h"

#include <cstring>

#include "domains/binary.h"
#include "domains/creators.h"
#include "domains/hash_code.h"
#include "domains/integers.h"
#include "domains/strings.h"
#include "eval/primitives/collection_frame.h"
#include "general/copy_rate.h"
#include "general/base58.h"
#include "general/hex.h"
#include "general/log_accumulator.h"

namespace Primitives {
namespace {

using Bytes = tarvo::basic_string<unsigned char>;
using Text = tarvo::basic_string<char>;

// The same name goes into the barrier notes and into the errors signalled by fail, where it is
// paired with 0 instead of a function's index.
constexpr const char* kFile = "conversions_collection";
// isBase58 reads AlphaMap directly, so this mapping must keep the same table for its answer to
// agree with what the decoder accepts.
constexpr _codecmapping kBase58{AlphaMap, Base58Map};

// The note lines: each function's index.
enum Line : int {
  // The numbers follow the order here, from 0 for kByteToHex to 12 for kSafeFromBase58. A name
  // inserted in the middle shifts the index that later functions show in their notes.
  kByteToHex, kHexToBinary, kHexFromBinary, kStringToBinary, kAsciiString, kHashToBinary, kBinaryToHash,
  kNumberToBinary, kBinaryToNumber, kToBase58, kFromBase58, kIsBase58, kSafeFromBase58
};

// Leaves an error pending and hands back NIL, so a conversion can end with "return fail(...)". The
// barrier test of oneArgument after Make then sees the error and adds the note.
template <typename... P>
[[gnu::cold, gnu::noinline]] RTElement fail(const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, parts...);
  return RTElement();
}

Bytes bytesOf(const void* data, unsigned int length) {
  return Bytes(static_cast<const unsigned char*>(data), tarvo::int_e<unsigned int>(length), tarvo::allocator());
}

// Takers whose messages differ from the typed pops': the domain check of popArgumentAssert
// with the value read after it, or any value read as bytes.
template <Domain& (*D)(), typename T, T (RTElement::*Read)() const>
T takeAsserted(CallContext& call) {
  // The read runs before any barrier test. When the assertion fails it is applied to whatever the
  // pop returned, and the test in oneArgument after Take discards the outcome.
  return (call.popArgumentAssert(D()).*Read)();
}
// The domains are named through functions because a template argument must be a constant, while
// instance() is a call made at run time.
Domain& strings() { return D_Strings::instance(); }
Domain& binaries() { return D_Binary::instance(); }
Domain& hashCodes() { return D_HashCode::instance(); }
// No domain is asserted here: which values can be read as bytes is left to getBinary.
Bytes takeAnyAsBytes(CallContext& call) { return call.popArgument().getBinary(); }

// The result is a BINARY of one byte, not hex text: 255 gives the single byte FF, and 256 or -1 is
// refused.
RTElement byteToHex(const int64_t& value) {
  // Compared unsigned: negative values fail like those above 255.
  if (static_cast<uint64_t>(value) > 255)
    return fail("Invalid value for _byte_to_hex. Expected [0-255], received ", static_cast<long>(value));
  const unsigned char byte = static_cast<unsigned char>(value);
  return Create::NewBinary(bytesOf(&byte, 1));
}

// Divides the length of the whole text, prefix included, and rounds up: 256 characters cost one
// step, 257 cost two.
constexpr uint64_t kHexDigitsPerStep = 256;

// Drops an optional 0x or 0X, then makes one byte from two digits: "0x0aff" leaves four digits and
// gives two bytes. The argument comes unread, so the charge is made here, after the tests that
// need just the length.
RTElement hexToBinary(const Text& text) {
  unsigned int length = text.length().v();
  const char* digits = length == 0 ? "" : text.c_str();
  if (digits == nullptr) return RTElement();
  // The length test comes first so that both characters exist when they are read. "0x" alone
  // leaves no digits and gives an empty BINARY.
  if (length >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits += 2;
    length -= 2;
  }
  if (length % 2 != 0) return fail("Invalid hex string -- odd number of digits");
  if (length == 0) return Create::NewBinary(Bytes());
  // Refused by its length unread; otherwise read whole, by table at about 0.5 ns a digit
  // (measured, release build): a step per 256 digits, and the pages of the bytes made.
  if (!run_budget::chargeSteps(text.length().v() / kHexDigitsPerStep + (text.length().v() % kHexDigitsPerStep != 0) +
                               copy_rate::pageSteps(length / 2, length / 2)))
    return RTElement();
  Bytes out;
  // The buffer belongs to out and has exactly the size HexParse is told to fill; that size counts
  // bytes, not digits.
  unsigned char* bytes = out.reserve_for_length(tarvo::int_e<unsigned int>(length / 2), tarvo::allocator());
  if (bytes == nullptr) return RTElement();
  HexParse(digits, bytes, length / 2);
  return Create::NewBinary(out);
}

// The frame has already charged the bytes read, so this pays for the text written: 10 bytes cost
// 10 there and 20 here. Widening to 64 bits before doubling keeps a large length from wrapping.
RTElement hexFromBinary(const Bytes& bytes) {
  // Two characters written for each byte read.
  if (!run_budget::chargeBytes(2 * uint64_t{bytes.length().v()})) return RTElement();
  return Create::NewString(HexPrint(bytes.raw_data(), bytes.length().v()));
}

// The result is one byte longer than the text, so it is never empty on success: "abc" gives 4
// bytes and "" gives 1. The frame has paid for the copy at the copy rate.
RTElement stringToBinary(const Text& text) {
  // The text's bytes and its terminating zero.
  const tarvo::int_e<unsigned int> length = text.length() + tarvo::int_e<unsigned int>(1u);
  Bytes out;
  unsigned char* bytes = out.reserve_for_length(length, tarvo::allocator());
  if (bytes == nullptr) return RTElement();
  // Skipped for empty text, so memcpy is not handed a pointer that may be null.
  if (length.v() > 1) std::memcpy(bytes, text.raw_data(), length.v() - 1);
  return Create::NewBinary(out);
}

// The reverse of stringToBinary: the bytes must be 1 to 126 with one zero at the end, which is
// dropped. 61 62 00 gives "ab", a lone 00 gives "", and 127 is refused.
RTElement asciiString(const Bytes& bytes) {
  const unsigned int length = bytes.length().v();
  if (length == 0) return fail("Failed to represent binary as string: binary object is empty");
  const unsigned char* data = bytes.raw_data();
  for (unsigned int i = 0; i < length; ++i) {
    // A zero passes just in the last place; the test after the loop then makes sure that the last
    // byte is that zero.
    if (data[i] == 0 && i + 1 < length)
      return fail("Failed to represent binary as string: null character encountered too early");
    if (data[i] > 126) return fail("Failed to represent binary as string: Invalid character ", static_cast<unsigned>(data[i]));
  }
  if (data[length - 1] != 0) return fail("Failed to represent binary as string: not null-terminated");
  return Create::NewString(Text(reinterpret_cast<const char*>(data), tarvo::int_e<unsigned int>(length - 1), tarvo::allocator()));
}

// The 32 hash bytes alone are kept. The metadata is lost, so a trip back through binaryToHash
// yields a hash code marked CNST whatever it was before.
RTElement hashToBinary(const HashCode& hash) { return Create::NewBinary(bytesOf(hash.data(), 32)); }

RTElement binaryToHash(const Bytes& bytes) {
  HashDigest digest;
  // This must precede the copy, which reads digest.size() bytes from the argument whatever its
  // length.
  if (bytes.length().v() != digest.size()) return fail("Failed to convert binary to hash code. Invalid length.");
  std::memcpy(digest.data(), bytes.raw_data(), digest.size());
  return Create::NewHashCode(HashCode(digest, HashCode::Metadata(HashType::CNST)));
}

// Writes the number with its highest byte first: 256 gives 01 00 and 0 gives 00. A negative number
// keeps its eight bytes, as does one from 2^56 up, and binaryToNumber refuses those.
RTElement numberToBinary(const int64_t& number) {
  const uint64_t value = static_cast<uint64_t>(number);
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
  // Two's complement without leading zero bytes; the last byte always stays.
  unsigned int skip = 0;
  while (skip < 7 && bytes[skip] == 0) ++skip;
  return Create::NewBinary(bytesOf(bytes + skip, 8 - skip));
}

// Reads the highest byte first: 01 00 gives 1 * 256 + 0 = 256. Leading zero bytes are accepted,
// and an empty BINARY gives 0.
RTElement binaryToNumber(const Bytes& bytes) {
  // Seven bytes at most, so the number is never negative.
  const unsigned int length = bytes.length().v();
  if (length >= 8) return fail("Binary is too long.");
  int64_t value = 0;
  for (unsigned int i = 0; i < length; ++i) value = (value << 8) | bytes.raw_data()[i];
  return Create::NewInteger(static_cast<long long>(value));
}

// A refusal by the codec stays pending, and the barrier test in oneArgument turns it into NIL.
RTElement toBase58(const Bytes& bytes) { return Create::NewString(Base58Encode(bytes, kBase58)); }
RTElement fromBase58(const Text& text) { return Create::NewBinary(Base58Decode(text, kBase58)); }

constexpr uint64_t kBase58CheckedPerStep = 256;

// Tests characters without decoding, so True does not promise that the decoder's caps admit the
// text. Empty text gives True.
RTElement isBase58(const Text& text) {
  const unsigned int length = text.length().v();
  unsigned int i = 0;
  for (; i < length; ++i) {
    const unsigned char code = static_cast<unsigned char>(text.raw_data()[i]);
    // The range test must come first: it keeps the index below 128 before the table is read.
    if (code >= 128 || AlphaMap[code] == 255) break;
  }
  // The bytes read, up to the first outside the alphabet, by table at about 0.5 ns a byte
  // (measured, release build): a step per 256 bytes.
  const uint64_t read = i < length ? i + 1 : length;
  // A first bad character at index 256 means 257 bytes were read, which costs two steps; the rest
  // of the text is not paid for.
  if (!run_budget::chargeSteps(read / kBase58CheckedPerStep + (read % kBase58CheckedPerStep != 0))) return RTElement();
  return i < length ? RTElement::False() : RTElement::True();
}

// Turns a codec failure, whatever its reason, into a plain NIL. Once the failure is cleared, the
// barrier test in oneArgument finds nothing pending and writes no note.
RTElement safeFromBase58(const Text& text) {
  const Bytes bytes = Base58Decode(text, kBase58);
  if (pending()) {
    // Text that does not decode is an answer, not a failure: nothing of it is kept. The end
    // of the run stays pending.
    ErrorStack::instance().clearFailure();
    return RTElement();
  }
  return Create::NewBinary(bytes);
}

}  // namespace

// The domain is asserted before the pop, so a wrong type gets that assertion's message. The second
// frame is passed 0 because the count is already checked, yet its entry test still catches a
// failed assertion.
RTElement _byte_to_hex::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (!entered(call, kFile, kByteToHex, 1)) return RTElement();
  call.assertArgumentDomain(0, D_Integers::instance());
  return oneArgument<int64_t, takeInteger, byteToHex>(call, kFile, kByteToHex, 0);
}
// Taken unread because hexToBinary refuses odd lengths before it charges for the digits.
RTElement _hex_string_to_binary::evaluate(CallContext& call) {
  return oneArgument<Unread<Text>, takeUnread<Text, takeAsserted<strings, Text, &RTElement::getString>>,
                     ofUnread<Text, hexToBinary>>(call, kFile, kHexToBinary, 1);
}
RTElement _hex_string_from_binary::evaluate(CallContext& call) {
  return oneArgument<Bytes, takeAsserted<binaries, Bytes, &RTElement::getBinary>, hexFromBinary>(call, kFile,
                                                                                                 kHexFromBinary, 1);
}
// A count of 0 skips the frame's own count check, leaving a missing argument to the typed pop. The
// final true selects the copy rate.
RTElement _string_to_binary::evaluate(CallContext& call) {
  return oneArgument<Text, takeString, stringToBinary, true>(call, kFile, kStringToBinary, 0);
}
RTElement _binary_as_ascii_string::evaluate(CallContext& call) {
  return oneArgument<Bytes, takeBinary, asciiString>(call, kFile, kAsciiString, 0);
}
RTElement _hash_code_to_binary::evaluate(CallContext& call) {
  return oneArgument<HashCode, takeAsserted<hashCodes, HashCode, &RTElement::getHashCode>, hashToBinary>(
      call, kFile, kHashToBinary, 1);
}
// Taken unread, since a wrong length is refused without looking at the bytes and a right one is a
// small fixed copy.
RTElement _binary_to_hash_code::evaluate(CallContext& call) {
  return oneArgument<Unread<Bytes>, takeUnread<Bytes, takeAnyAsBytes>, ofUnread<Bytes, binaryToHash>>(call, kFile,
                                                                                                   kBinaryToHash, 1);
}
RTElement _number_to_binary::evaluate(CallContext& call) {
  return oneArgument<int64_t, takeInteger, numberToBinary>(call, kFile, kNumberToBinary, 1);
}
// Taken unread: seven bytes at most are looked at, however long the argument is.
RTElement _binary_to_number::evaluate(CallContext& call) {
  return oneArgument<Unread<Bytes>, takeUnread<Bytes, takeBinary>, ofUnread<Bytes, binaryToNumber>>(call, kFile,
                                                                                                 kBinaryToNumber, 1);
}
RTElement _binary_to_base58::evaluate(CallContext& call) {
  return oneArgument<Unread<Bytes>, takeUnread<Bytes, takeAnyAsBytes>, ofUnread<Bytes, toBase58>>(call, kFile, kToBase58, 1);
}
RTElement _binary_from_base58::evaluate(CallContext& call) {
  return oneArgument<Unread<Text>, takeUnread<Text, takeString>, ofUnread<Text, fromBase58>>(call, kFile, kFromBase58, 1);
}
// isBase58 may stop early and charges for what it has read, so the frame must not charge the whole
// text.
RTElement _is_base58::evaluate(CallContext& call) {
  return oneArgument<Unread<Text>, takeUnread<Text, takeString>, ofUnread<Text, isBase58>>(call, kFile, kIsBase58, 1);
}
RTElement _safe_binary_from_base58::evaluate(CallContext& call) {
  return oneArgument<Unread<Text>, takeUnread<Text, takeString>, ofUnread<Text, safeFromBase58>>(call, kFile,
                                                                                              kSafeFromBase58, 1);
}

}  // namespace Primitives
