// The slicing operator of STRING, UTF8 and BINARY values under random selectors: step-1 and
// other integer sequences with any bounds, arrays and dictionaries of any integer keys and
// positions (or of other values), and texts or bytes. Input:
//   byte 0     subject domain (STRING, UTF8, BINARY), soft or hard, selector kind
//   byte 1     subject length n; then n subject bytes (UTF8: taken when valid, else ASCII)
//   the rest   the selector's numbers, 9 bytes each (a tag and 8 bytes little-endian)
// Nothing may crash or leak; a slice that succeeds is a value of the subject's domain whose
// length is at most the selector's count (sequences: the subject's), and a UTF8 result holds
// valid text with its count.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "domains/all.h"
#include "domains/creators.h"
#include "eval/eval_context.h"
#include "eval/packet.h"
#include "fuzz_support.h"

namespace {

using fuzz_support::failed;

int64_t number(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  // Small numbers are the interesting ones most of the time.
  return (p[7] & 0x80) ? int64_t(v) : int64_t(v % 80) - 8;
}

RTElement subject(int kind, const uint8_t* p, size_t n) {
  std::vector<char> text;
  for (size_t i = 0; i < n; ++i) text.push_back(p[i] == 0 ? 'z' : char(p[i]));
  const tarvo::basic_string<char> chars(text.data(), tarvo::int_e<unsigned int>(unsigned(n)), tarvo::allocator());
  switch (kind) {
    case 0:
      return Create::NewString(chars);
    case 1: {
      tarvo::utf8_string::SizeT count(0u);
      if (tarvo::utf8_string::countValid(chars, count)) return Create::NewUTF8(tarvo::utf8_string(chars, count));
      for (char& c : text) c = char(c & 0x7F) == 0 ? 'y' : char(c & 0x7F);
      const tarvo::basic_string<char> ascii(text.data(), tarvo::int_e<unsigned int>(unsigned(n)), tarvo::allocator());
      return Create::NewUTF8(tarvo::utf8_string(ascii));
    }
    default:
      return Create::NewBinary(tarvo::basic_string<unsigned char>(p, tarvo::int_e<unsigned int>(unsigned(n)),
                                                                  tarvo::allocator()));
  }
}

// An element of a selector: mostly integers, now and then another value.
RTElement element(uint8_t tag, int64_t v) {
  switch (tag % 16) {
    case 0:
      return Create::NewString("k");
    case 1:
      return RTElement();
    default:
      return Create::NewInteger(static_cast<long long>(v));
  }
}

uint64_t lengthOf(const RTElement& v) {
  if (v.matchDomain(D_Strings::instance())) return D_Strings::a_str(v).length().v();
  if (v.matchDomain(D_UTF8::instance())) return D_UTF8::length(v).v();
  return D_Binary::length(v).v();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::resetErrors();
  if (size < 2) return 0;
  const int kind = data[0] % 3;
  const bool soft = (data[0] >> 2) & 1;
  const int selectorKind = (data[0] >> 3) % 5;
  const size_t n = data[1] % 100 < size - 2 ? data[1] % 100 : size - 2;
  const RTElement value = subject(kind, data + 2, n);
  if (failed()) return 0;
  std::vector<std::pair<uint8_t, int64_t>> numbers;
  for (size_t i = 2 + n; i + 9 <= size; i += 9) numbers.emplace_back(data[i], number(data + i + 1));
  auto at = [&](size_t i) { return i < numbers.size() ? numbers[i].second : int64_t(i); };

  static Packet packet;
  static EvalContext context(packet, true);
  RTElement selector;
  uint64_t bound = lengthOf(value);
  switch (selectorKind) {
    case 0:  // a step-1 sequence
      selector = Create::NewIntSequence(at(0), at(1), 1);
      break;
    case 1:  // another step: iterated
      selector = Create::NewIntSequence(at(0) % 20, at(1) % 20, at(2) % 5 == 0 ? 1 : at(2) % 5);
      bound = 40;
      break;
    case 2:
    case 3: {  // an array or a dictionary of (key, position) pairs
      selector = Create::NewImmutableDictionary(selectorKind == 2);
      for (size_t i = 0; i + 1 < numbers.size() && i < 64 && !failed(); i += 2)
        selector = selector.set(element(numbers[i].first, numbers[i].second),
                                element(numbers[i + 1].first, numbers[i + 1].second));
      bound = numbers.size();
      break;
    }
    default:  // a text or bytes as positions
      selector = subject(data[0] % 2 == 0 ? 2 : 0, data + 2, n);
      bound = n;
      break;
  }
  if (failed()) return 0;
  const RTElement result = value.getDomain()->slice(context, value, selector, soft);
  if (failed()) {
    if (!result.isNil() && !value.matchDomain(D_Binary::instance())) __builtin_trap();
    return 0;
  }
  if (result.domainID() != value.domainID()) __builtin_trap();
  if (lengthOf(result) > (selectorKind == 0 ? lengthOf(value) : bound)) __builtin_trap();
  if (result.matchDomain(D_UTF8::instance())) {
    const tarvo::utf8_string text = result.getUTF8();
    tarvo::utf8_string::SizeT count(0u);
    if (!tarvo::utf8_string::countValid(text.text(), count) || count != text.length()) __builtin_trap();
  }
  return 0;
}
