// Key texts and key bytes from hostile input into the built-ins, in their own slots and in
// wrong ones: TRUE, NIL or an error, and a failure never quotes the key.
//
// Input: a mode byte, a signature-text length byte, the signature text, then the key to the
// end. The mode's low bit signs instead of verifying; bits 1-3 choose the call the key
// goes into; bit 4 passes the key as a BINARY instead of a STRING (texts end at their first
// zero byte). Calls: 0 _ecc_c25519_verify / _ecc_c25519_sign, the key in its slot; 1 the
// network of _eth_extended_root_key_from_seed; 2 the chain of _eth_sign; 3 the key slot of
// _eth_sign; 4 _str_to_number; 5 the key as a call's producer (its reduction).
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

#include "primitive_call.h"

namespace {

constexpr size_t kRun = 16;

bool alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Whether the log holds sixteen consecutive Base64 characters of the key text: no word of
// a message is that long, while a quoted key would be.
bool logQuotesText(std::string_view log, std::string_view key) {
  for (size_t i = 0; i + kRun <= key.size(); ++i) {
    bool run = true;
    for (size_t j = i; j < i + kRun && run; ++j) run = alphabet(key[j]);
    if (run && log.find(key.substr(i, kRun)) != std::string_view::npos) return true;
  }
  return false;
}

// Whether the log holds eight consecutive key bytes as hex digits, in either case.
bool logQuotesBytes(std::string_view log, std::string_view key) {
  std::string folded(log);
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i + kRun / 2 <= key.size(); ++i) {
    std::string hex;
    for (size_t j = i; j < i + kRun / 2; ++j) {
      hex += kDigits[static_cast<unsigned char>(key[j]) >> 4];
      hex += kDigits[static_cast<unsigned char>(key[j]) & 15];
    }
    if (folded.find(hex) != std::string::npos) return true;
  }
  return false;
}

RTElement reduce(const RTElement& producer) {
  static Packet packet;
  static EvalContext context(packet, true);
  RTElementVector arguments(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  arguments.push_back(Create::NewInteger(0));
  CallContext call(context, producer, std::move(arguments), RTElement());
  FlagStack::FlagStackGuard scope;
  return call.solveReduction();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_support;
  if (size < 2 || size > 4096) return 0;
  resetErrors();
  const bool sign = data[0] & 1;
  const unsigned slot = (data[0] >> 1) & 7;
  const bool asBinary = (data[0] >> 4) & 1;
  const size_t signatureLength = data[1] < size - 2 ? data[1] : size - 2;
  const uint8_t* signature = data + 2;
  const uint8_t* key = signature + signatureLength;
  const size_t keyLength = size - 2 - signatureLength;
  const RTElement keyValue = asBinary ? binaryOf(key, keyLength) : textOf(key, keyLength);
  const RTElement message = Create::NewString("message");
  const RTElement seed = binaryOf(reinterpret_cast<const uint8_t*>(std::string(64, '\1').data()), 64);
  const RTElement privateKey = binaryOf(reinterpret_cast<const uint8_t*>(std::string(32, '\1').data()), 32);
  RTElement result;
  switch (slot) {
    case 1: result = callPrimitive(6, 6, {seed, keyValue}); break;
    case 2: result = callPrimitive(6, 13, {privateKey, Create::NewImmutableDictionary(false), keyValue}); break;
    case 3: result = callPrimitive(6, 13, {keyValue, Create::NewImmutableDictionary(false), RTElement()}); break;
    case 4: result = callPrimitive(5, 2, {keyValue}); break;
    case 5: result = reduce(keyValue); break;
    default:
      result = sign ? callPrimitive(10, 0, {message, keyValue})
                    : callPrimitive(10, 1, {textOf(signature, signatureLength), message, keyValue});
  }
  if (failed()) {
    if (slot <= 4 && !result.isNil()) __builtin_trap();
    const std::string_view log = LogAccumulator::current().text();
    const std::string_view bytes(reinterpret_cast<const char*>(key), keyLength);
    if (logQuotesText(log, bytes) || (asBinary && logQuotesBytes(log, bytes))) {
      std::fprintf(stderr, "the log quotes the key:\n%s\n", std::string(log).c_str());
      __builtin_trap();
    }
  } else if (slot == 0 && (sign ? result.isNil() : !(result.isNil() || result.isTrue()))) {
    __builtin_trap();
  }
  resetErrors();
  return 0;
}
