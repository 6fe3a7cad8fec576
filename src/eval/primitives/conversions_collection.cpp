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
#include "general/base58.h"
#include "general/hex.h"
#include "general/log_accumulator.h"

namespace Primitives {
namespace {

using Bytes = tarvo::basic_string<unsigned char>;
using Text = tarvo::basic_string<char>;

constexpr const char* kFile = "conversions_collection";
constexpr _codecmapping kBase58{AlphaMap, Base58Map};

// The note lines: each function's index.
enum Line : int {
  kByteToHex, kHexToBinary, kHexFromBinary, kStringToBinary, kAsciiString, kHashToBinary, kBinaryToHash,
  kNumberToBinary, kBinaryToNumber, kToBase58, kFromBase58, kIsBase58, kSafeFromBase58
};

template <typename... P>
[[gnu::cold, gnu::noinline]] void fail(const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, parts...);
}

Bytes bytesOf(const void* data, unsigned int length) {
  return Bytes(static_cast<const unsigned char*>(data), tarvo::int_e<unsigned int>(length), tarvo::allocator());
}

bool isBase58Character(char c) {
  const unsigned char code = static_cast<unsigned char>(c);
  return code < 128 && AlphaMap[code] != 255;
}

}  // namespace

RTElement _byte_to_hex::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kByteToHex)) return RTElement();
  call.assertArgumentCount(1);
  if (stopped(kFile, kByteToHex)) return RTElement();
  call.assertArgumentDomain(0, D_Integers::instance());
  if (stopped(kFile, kByteToHex)) return RTElement();
  const int64_t value = call.popIntegerArgument();
  if (stopped(kFile, kByteToHex)) return RTElement();
  // Compared unsigned: negative values fail like those above 255.
  if (static_cast<uint64_t>(value) > 255) {
    fail("Invalid value for _byte_to_hex. Expected [0-255], received ", static_cast<long>(value));
    return RTElement();
  }
  const unsigned char byte = static_cast<unsigned char>(value);
  return Create::NewBinary(bytesOf(&byte, 1));
}

RTElement _hex_string_to_binary::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kHexToBinary)) return RTElement();
  call.assertArgumentCount(1);
  if (stopped(kFile, kHexToBinary)) return RTElement();
  const Text text = call.popArgumentAssert(D_Strings::instance()).getString();
  if (stopped(kFile, kHexToBinary)) return RTElement();
  unsigned int length = text.length().v();
  const char* digits = length == 0 ? "" : text.c_str();
  if (stopped(kFile, kHexToBinary)) return RTElement();
  if (length >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits += 2;
    length -= 2;
  }
  if (length % 2 != 0) {
    fail("Invalid hex string -- odd number of digits");
    return RTElement();
  }
  if (length == 0) return Create::NewBinary(Bytes());
  Bytes out;
  unsigned char* bytes = out.reserve_for_length(tarvo::int_e<unsigned int>(length / 2), tarvo::allocator());
  if (stopped(kFile, kHexToBinary)) return RTElement();
  HexParse(digits, bytes, length / 2);
  if (stopped(kFile, kHexToBinary)) return RTElement();
  return Create::NewBinary(out);
}

RTElement _hex_string_from_binary::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kHexFromBinary)) return RTElement();
  call.assertArgumentCount(1);
  if (stopped(kFile, kHexFromBinary)) return RTElement();
  const Bytes bytes = call.popArgumentAssert(D_Binary::instance()).getBinary();
  if (stopped(kFile, kHexFromBinary)) return RTElement();
  const Text text = HexPrint(bytes.raw_data(), bytes.length().v());
  if (stopped(kFile, kHexFromBinary)) return RTElement();
  return Create::NewString(text);
}

RTElement _string_to_binary::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kStringToBinary)) return RTElement();
  const Text text = call.popStringArgument();
  if (stopped(kFile, kStringToBinary)) return RTElement();
  // The text's bytes and its terminating zero.
  const tarvo::int_e<unsigned int> length = text.length() + tarvo::int_e<unsigned int>(1u);
  if (stopped(kFile, kStringToBinary)) return RTElement();
  Bytes out;
  unsigned char* bytes = out.reserve_for_length(length, tarvo::allocator());
  if (stopped(kFile, kStringToBinary)) return RTElement();
  if (length.v() > 1) std::memcpy(bytes, text.raw_data(), length.v() - 1);
  return Create::NewBinary(out);
}

RTElement _binary_as_ascii_string::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kAsciiString)) return RTElement();
  const Bytes bytes = call.popBinaryArgument();
  if (stopped(kFile, kAsciiString)) return RTElement();
  const unsigned int length = bytes.length().v();
  if (length == 0) {
    fail("Failed to represent binary as string: binary object is empty");
    return RTElement();
  }
  const unsigned char* data = bytes.raw_data();
  for (unsigned int i = 0; i < length; ++i) {
    if (data[i] == 0 && i + 1 < length) {
      fail("Failed to represent binary as string: null character encountered too early");
      return RTElement();
    }
    if (data[i] > 126) {
      fail("Failed to represent binary as string: Invalid character ", static_cast<unsigned>(data[i]));
      return RTElement();
    }
  }
  if (data[length - 1] != 0) {
    fail("Failed to represent binary as string: not null-terminated");
    return RTElement();
  }
  const Text text(reinterpret_cast<const char*>(data), tarvo::int_e<unsigned int>(length - 1), tarvo::allocator());
  if (stopped(kFile, kAsciiString)) return RTElement();
  return Create::NewString(text);
}

RTElement _hash_code_to_binary::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kHashToBinary)) return RTElement();
  call.assertArgumentCount(1);
  if (stopped(kFile, kHashToBinary)) return RTElement();
  const HashCode hash = call.popArgumentAssert(D_HashCode::instance()).getHashCode();
  if (stopped(kFile, kHashToBinary)) return RTElement();
  return Create::NewBinary(bytesOf(hash.data(), 32));
}

RTElement _binary_to_hash_code::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kBinaryToHash)) return RTElement();
  call.assertArgumentCount(1);
  if (stopped(kFile, kBinaryToHash)) return RTElement();
  const Bytes bytes = call.popArgument().getBinary();
  if (stopped(kFile, kBinaryToHash)) return RTElement();
  HashDigest digest;
  if (bytes.length().v() != digest.size()) {
    fail("Failed to convert binary to hash code. Invalid length.");
    return RTElement();
  }
  std::memcpy(digest.data(), bytes.raw_data(), digest.size());
  return Create::NewHashCode(HashCode(digest, HashCode::Metadata(HashType::CNST)));
}

RTElement _number_to_binary::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kNumberToBinary)) return RTElement();
  call.assertArgumentCount(1);
  if (stopped(kFile, kNumberToBinary)) return RTElement();
  const uint64_t value = static_cast<uint64_t>(call.popIntegerArgument());
  if (stopped(kFile, kNumberToBinary)) return RTElement();
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
  // Two's complement without leading zero bytes; the last byte always stays.
  unsigned int skip = 0;
  while (skip < 7 && bytes[skip] == 0) ++skip;
  return Create::NewBinary(bytesOf(bytes + skip, 8 - skip));
}

RTElement _binary_to_number::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kBinaryToNumber)) return RTElement();
  call.assertArgumentCount(1);
  if (stopped(kFile, kBinaryToNumber)) return RTElement();
  const Bytes bytes = call.popBinaryArgument();
  if (stopped(kFile, kBinaryToNumber)) return RTElement();
  // Seven bytes at most, so the number is never negative.
  const unsigned int length = bytes.length().v();
  if (length >= 8) {
    fail("Binary is too long.");
    return RTElement();
  }
  int64_t value = 0;
  for (unsigned int i = 0; i < length; ++i) value = (value << 8) | bytes.raw_data()[i];
  return Create::NewInteger(static_cast<long long>(value));
}

RTElement _binary_to_base58::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kToBase58)) return RTElement();
  call.assertArgumentCount(1);
  if (stopped(kFile, kToBase58)) return RTElement();
  const Bytes bytes = call.popArgument().getBinary();
  if (stopped(kFile, kToBase58)) return RTElement();
  const Text text = Base58Encode(bytes, kBase58);
  if (stopped(kFile, kToBase58)) return RTElement();
  return Create::NewString(text);
}

RTElement _binary_from_base58::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kFromBase58)) return RTElement();
  call.assertArgumentCount(1);
  if (stopped(kFile, kFromBase58)) return RTElement();
  const Text text = call.popStringArgument();
  if (stopped(kFile, kFromBase58)) return RTElement();
  const Bytes bytes = Base58Decode(text, kBase58);
  if (stopped(kFile, kFromBase58)) return RTElement();
  return Create::NewBinary(bytes);
}

RTElement _is_base58::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kIsBase58)) return RTElement();
  call.assertArgumentCount(1);
  if (stopped(kFile, kIsBase58)) return RTElement();
  const Text text = call.popStringArgument();
  if (stopped(kFile, kIsBase58)) return RTElement();
  const unsigned int length = text.length().v();
  for (unsigned int i = 0; i < length; ++i)
    if (!isBase58Character(text.raw_data()[i])) return RTElement::False();
  return RTElement::True();
}

RTElement _safe_binary_from_base58::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kSafeFromBase58)) return RTElement();
  call.assertArgumentCount(1);
  if (stopped(kFile, kSafeFromBase58)) return RTElement();
  const Text text = call.popStringArgument();
  if (stopped(kFile, kSafeFromBase58)) return RTElement();
  const Bytes bytes = Base58Decode(text, kBase58);
  if (pending()) {
    // Text that does not decode is an answer, not a failure: nothing of it is kept.
    ErrorStack::instance().reset();
    LogAccumulator::current().clear();
    return RTElement();
  }
  return Create::NewBinary(bytes);
}

}  // namespace Primitives
