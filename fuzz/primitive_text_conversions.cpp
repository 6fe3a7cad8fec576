// The conversion built-ins on hostile bytes and text, with what each must give back: hex
// text read is printed again in upper case, Base58 text is Base58 exactly when it decodes
// (within the cap) and decodes to bytes that encode to it again, zero-terminated bytes
// read as text are written back the same, and a refused text is refused softly by the
// safe decoder with nothing left in the log.
#include <cctype>
#include <cstring>
#include <string>

#include "domains/intrinsic.h"
#include "general/log_accumulator.h"
#include "primitive_call.h"

namespace {

enum Index {
  kHexToBinary = 1, kHexFromBinary = 2, kStringToBinary = 3, kAsciiString = 4, kBinaryToNumber = 8, kToBase58 = 9,
  kFromBase58 = 10, kIsBase58 = 11, kSafeFromBase58 = 12
};

std::string bytesOf(const RTElement& v) {
  const auto b = v.getBinary();
  return std::string(reinterpret_cast<const char*>(b.raw_data()), b.length().v());
}
std::string textOfValue(const RTElement& v) {
  const auto s = v.getString();
  return s.raw_data() == nullptr ? std::string() : std::string(s.raw_data(), s.length().v());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_support;
  resetErrors();
  const RTElement text = textOf(data, size);
  const std::string plain = textOfValue(text);

  const RTElement bytes = callPrimitive(3, kHexToBinary, {text});
  if (!failed()) {
    std::string digits = plain.size() >= 2 && plain[0] == '0' && (plain[1] == 'x' || plain[1] == 'X') ? plain.substr(2) : plain;
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (textOfValue(callPrimitive(3, kHexFromBinary, {bytes})) != digits || failed()) __builtin_trap();
  }
  resetErrors();

  const bool isBase58 = callPrimitive(3, kIsBase58, {text}).matchDomain(D_TRUE::instance());
  const RTElement decoded = callPrimitive(3, kSafeFromBase58, {text});
  if (failed() || LogAccumulator::current().size() != 0) __builtin_trap();
  if (plain.size() <= 1400 && isBase58 == decoded.isNil()) __builtin_trap();
  const RTElement strict = callPrimitive(3, kFromBase58, {text});
  if (failed() != decoded.isNil()) __builtin_trap();
  resetErrors();
  if (!strict.isNil() && bytesOf(strict).size() <= 1024) {
    if (textOfValue(callPrimitive(3, kToBase58, {strict})) != plain || failed()) __builtin_trap();
  }
  resetErrors();

  const RTElement binary = binaryOf(data, size);
  const RTElement ascii = callPrimitive(3, kAsciiString, {binary});
  if (!failed()) {
    const std::string back = bytesOf(callPrimitive(3, kStringToBinary, {ascii}));
    if (failed() || back.size() != size || std::memcmp(back.data(), data, size) != 0) __builtin_trap();
  }
  resetErrors();
  const RTElement number = callPrimitive(3, kBinaryToNumber, {binary});
  if (failed() != (size >= 8) || (!failed() && number.getInteger() < 0)) __builtin_trap();
  resetErrors();
  return 0;
}
