#include "general/base58.h"

#include <sodium/utils.h>

#include "general/error_stack.h"
#include "general/run_budget.h"

const char Base58Map[59] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

namespace {

constexpr struct ReverseTable {
  unsigned char value[128];
  constexpr ReverseTable() : value{} {
    for (auto& v : value) v = 255;
    for (int i = 0; i < 58; ++i) value[static_cast<unsigned char>(Base58MapText[i])] = static_cast<unsigned char>(i);
  }
  static constexpr char Base58MapText[59] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
} kReverse;

// Digits of the largest accepted input: n * 138 / 100 + 1 bounds both directions.
constexpr unsigned kMaxDigits = kBase58MaxChars * 138 / 100 + 1;

template <typename... P>
[[gnu::cold, gnu::noinline]] void fail(const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>("base58", 0, parts...);
}

}  // namespace

const unsigned char AlphaMap[128] = {
#define R(i) kReverse.value[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
    R8(0),  R8(8),  R8(16), R8(24), R8(32), R8(40),  R8(48),  R8(56),
    R8(64), R8(72), R8(80), R8(88), R8(96), R8(104), R8(112), R8(120),
#undef R8
#undef R
};

bool Base58EncodeAdmits(uint64_t length) {
  if (length <= kBase58MaxBytes) return true;
  fail("Base58Encode: input of ", static_cast<unsigned>(length), " bytes exceeds the limit of ", kBase58MaxBytes,
       " bytes");
  return false;
}

tarvo::basic_string<char> Base58Encode(const tarvo::basic_string<unsigned char>& data, const _codecmapping& mapping) {
  using String = tarvo::basic_string<char>;
  const unsigned n = static_cast<unsigned>(data.length().v());
  if (n == 0) return String();
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(45, String());
  if (!Base58EncodeAdmits(n)) return String();
  // Every input byte passes over every digit made so far: a run pays the product.
  if (!run_budget::chargeBytes(uint64_t{n} * n)) return String();
  const unsigned char* in = data.raw_data();
  // Base-58 digits, least significant first; the bound is checked above, so the sizes
  // below can neither overflow nor outgrow the buffer.
  unsigned char digit[kMaxDigits];
  const unsigned capacity = n * 138 / 100 + 1;
  digit[0] = 0;
  unsigned count = 1;
  for (unsigned i = 0; i < n; ++i) {
    unsigned carry = in[i];
    for (unsigned j = 0; j < count; ++j) {
      carry += static_cast<unsigned>(digit[j]) << 8;
      digit[j] = static_cast<unsigned char>(carry % 58);
      carry /= 58;
    }
    while (carry != 0 && count < capacity) {
      digit[count++] = static_cast<unsigned char>(carry % 58);
      carry /= 58;
    }
  }
  unsigned zeros = 0;
  while (zeros + 1 < n && in[zeros] == 0) ++zeros;

  String result;
  char* out = result.reserve_for_length(tarvo::int_e<unsigned int>(zeros + count), data.getAllocator());
  TARVO_BARRIER(76, String());
  if (out == nullptr) {
    sodium_memzero(digit, count);
    fail("Failed to allocated memory.");
    return String();
  }
  const char* alphabet = mapping.m_alphabet;
  unsigned k = 0;
  for (; k < zeros; ++k) out[k] = alphabet[0];
  for (unsigned j = count; j-- > 0;) out[k++] = alphabet[digit[j]];
  sodium_memzero(digit, count);  // derived from the data, which may be a private key
  return result;
}

tarvo::basic_string<unsigned char> Base58Decode(const tarvo::basic_string<char>& text, const _codecmapping& mapping) {
  using Bytes = tarvo::basic_string<unsigned char>;
  const unsigned n = static_cast<unsigned>(text.length().v());
  if (n == 0) return Bytes();
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(95, Bytes());
  if (n > kBase58MaxChars) {
    fail("Base58Decode: input of ", n, " characters exceeds the limit of ", kBase58MaxChars, " characters");
    return Bytes();
  }
  // Every character passes over every byte made so far, about three for each four
  // characters; the step, a multiply-add, is about a third of encoding's division.
  if (!run_budget::chargeBytes(uint64_t{n} * n / 4)) return Bytes();
  const char* in = text.raw_data();
  // Base-256 digits, least significant first, then the leading zero bytes.
  unsigned char digit[kMaxDigits + kBase58MaxChars];
  digit[0] = 0;
  unsigned count = 1;
  for (unsigned i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    unsigned value = c < 128 ? mapping.m_reverse[c] : 255u;
    if (value >= 58) {
      sodium_memzero(digit, count);  // the digits so far may be part of a private key
      fail("Base58Decode: Invalid character in base58 string (length ", n, ", byte value ", unsigned(c),
           ") at position ", i);
      return Bytes();
    }
    unsigned carry = value;
    for (unsigned j = 0; j < count; ++j) {
      carry += static_cast<unsigned>(digit[j]) * 58;
      digit[j] = static_cast<unsigned char>(carry & 0xFF);
      carry >>= 8;
    }
    if (carry != 0) digit[count++] = static_cast<unsigned char>(carry);
  }
  for (unsigned i = 0; i + 1 < n && in[i] == mapping.m_alphabet[0]; ++i) digit[count++] = 0;

  Bytes result;
  unsigned char* out = result.reserve_for_length(tarvo::int_e<unsigned int>(count), text.getAllocator());
  TARVO_BARRIER(127, Bytes());
  if (out == nullptr) {
    sodium_memzero(digit, count);
    return Bytes();
  }
  for (unsigned j = 0; j < count; ++j) out[j] = digit[count - 1 - j];
  sodium_memzero(digit, count);  // the bytes may be a private key
  return result;
}
