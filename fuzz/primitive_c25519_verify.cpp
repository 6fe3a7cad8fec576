// Ed25519 key texts and signatures from hostile bytes into _ecc_c25519_verify (and key
// texts into _ecc_c25519_sign): TRUE, NIL or an error, and a failure never quotes the key.
//
// Input: a mode byte (low bit: sign instead of verify), a signature-text length byte, the
// signature text, then the key text to the end. Texts end at their first zero byte.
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
bool logQuotes(std::string_view key) {
  const std::string_view log = LogAccumulator::current().text();
  for (size_t i = 0; i + kRun <= key.size(); ++i) {
    bool run = true;
    for (size_t j = i; j < i + kRun && run; ++j) run = alphabet(key[j]);
    if (run && log.find(key.substr(i, kRun)) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_support;
  if (size < 2 || size > 4096) return 0;
  resetErrors();
  const bool sign = data[0] & 1;
  const size_t signatureLength = data[1] < size - 2 ? data[1] : size - 2;
  const uint8_t* signature = data + 2;
  const uint8_t* key = signature + signatureLength;
  const size_t keyLength = size - 2 - signatureLength;
  const RTElement message = Create::NewString("message");
  const RTElement result = sign ? callPrimitive(10, 0, {message, textOf(key, keyLength)})
                                : callPrimitive(10, 1, {textOf(signature, signatureLength), message, textOf(key, keyLength)});
  if (failed()) {
    if (!result.isNil()) __builtin_trap();
    if (logQuotes(std::string_view(reinterpret_cast<const char*>(key), keyLength))) {
      std::fprintf(stderr, "the log quotes the key:\n%s\n", std::string(LogAccumulator::current().text()).c_str());
      __builtin_trap();
    }
  } else if (sign ? result.isNil() : !(result.isNil() || result.isTrue())) {
    __builtin_trap();
  }
  resetErrors();
  return 0;
}
