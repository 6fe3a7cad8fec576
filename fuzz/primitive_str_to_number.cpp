// _str_is_number and _str_to_number on hostile text: they agree with each other, and with
// strtoll (whole text read, no range error) in the C locale.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "primitive_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_support;
  resetErrors();
  const RTElement text = textOf(data, size);
  const std::string s(reinterpret_cast<const char*>(data), size);
  const std::string plain = s.substr(0, s.find('\0'));
  const bool isNumber = !callPrimitive(5, 1, {text}).isNil();
  if (failed()) __builtin_trap();
  const RTElement number = callPrimitive(5, 2, {text});
  if (failed() == isNumber) __builtin_trap();
  resetErrors();

  errno = 0;
  char* end = nullptr;
  const long long expected = std::strtoll(plain.c_str(), &end, 10);
  const bool whole = !plain.empty() && end == plain.c_str() + plain.size() && end != plain.c_str();
  // strtoll takes no digits yet moves nowhere for a lone sign: whole is false then.
  const bool agrees = whole && errno != ERANGE;
  if (agrees != isNumber) __builtin_trap();
  if (isNumber && number.getInteger() != expected) __builtin_trap();
  resetErrors();
  return 0;
}
