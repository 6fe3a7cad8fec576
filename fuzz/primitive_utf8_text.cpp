// _utf8_from_binary on hostile bytes, then on what it accepts: _utf8_find of a second
// hostile text, _utf8_substring and _utf8_normalize, through the built-ins. Layout: a start
// byte, a length byte, a split byte, then the text's bytes and the pattern's after the split.
#include <cstring>

#include "domains/integers.h"
#include "domains/utf8.h"
#include "primitive_call.h"

namespace {

enum Index { kFromStr = 0, kFromBinary = 2, kToBinary = 3, kFind = 4, kNormalize = 5, kLength = 8, kSubstring = 9 };

bool sameBytes(const tarvo::utf8_string& a, const uint8_t* data, size_t size) {
  return a.byte_length().v() == size && (size == 0 || std::memcmp(a.text().raw_data(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_support;
  if (size < 3) return 0;
  const unsigned start = data[0], length = data[1];
  const size_t split = 3 + (size - 3) * data[2] / 256;
  const uint8_t* textBytes = data + 3;
  const size_t textSize = split - 3;
  resetErrors();
  const RTElement text = callPrimitive(15, kFromBinary, {binaryOf(textBytes, textSize)});
  if (failed()) {
    // Refused bytes are refused as a STRING too, unless a zero byte cut the STRING short.
    resetErrors();
    if (std::memchr(textBytes, 0, textSize) == nullptr) {
      callPrimitive(15, kFromStr, {textOf(textBytes, textSize)});
      if (!failed()) __builtin_trap();
    }
    resetErrors();
    return 0;
  }
  const tarvo::utf8_string t = text.getUTF8();
  if (!sameBytes(t, textBytes, textSize)) __builtin_trap();
  const int64_t n = callPrimitive(15, kLength, {text}).getInteger();
  if (failed() || n < 0 || static_cast<size_t>(n) > textSize) __builtin_trap();

  const RTElement pattern = callPrimitive(15, kFromBinary, {binaryOf(data + split, size - split)});
  if (!failed()) {
    const int64_t from = n == 0 ? 0 : start % (n + 1);
    const RTElement found = callPrimitive(15, kFind, {text, pattern, Create::NewInteger(static_cast<long long>(from))});
    if (!failed() && !found.isNil()) {
      // What was found is the pattern, at or after the start.
      const int64_t at = found.getInteger();
      const int64_t m = pattern.getUTF8().length().v();
      if (at < from || at + m > n) __builtin_trap();
      if (m > 0) {
        const RTElement chunk = callPrimitive(15, kSubstring, {text, found, Create::NewInteger(static_cast<long long>(m))});
        if (failed() || !sameBytes(chunk.getUTF8(), data + split, size - split)) __builtin_trap();
      }
    }
  }
  resetErrors();

  // A chunk has the length asked for, or the rest for 255 (4294967295).
  const long long position = n == 0 ? 0 : start % n;
  const long long count = length == 255 ? 4294967295LL : length;
  const RTElement chunk =
      callPrimitive(15, kSubstring, {text, Create::NewInteger(position), Create::NewInteger(count)});
  if (!failed()) {
    const int64_t expected = count == 4294967295LL ? n - position : count;
    if (static_cast<int64_t>(chunk.getUTF8().length().v()) != expected) __builtin_trap();
  } else if (n > 0 && (count == 4294967295LL || position + count <= n)) {
    __builtin_trap();
  }
  resetErrors();

  // NFC never fails on valid text and is idempotent.
  const RTElement nfc = callPrimitive(15, kNormalize, {text});
  if (failed()) __builtin_trap();
  tarvo::utf8_string again = nfc.getUTF8();
  again.m_normalized = false;
  const RTElement twice = callPrimitive(15, kNormalize, {Create::NewUTF8(again)});
  if (failed()) __builtin_trap();
  const tarvo::utf8_string a = nfc.getUTF8(), b = twice.getUTF8();
  if (!sameBytes(a, reinterpret_cast<const uint8_t*>(b.text().raw_data()), b.byte_length().v())) __builtin_trap();
  if (a.length() != b.length()) __builtin_trap();
  resetErrors();
  return 0;
}
