/*
 * Turns bytes into Base64 text and back through libsodium, and cuts the Base64 body out of a key
 * text with markers. Decoding goes in stages: an alphabet scan, libsodium's decoder writing to a
 * scratch buffer, a check of where it stopped, a copy to the result and a wipe of the scratch.
 * ExtractKey only finds the range of the body and leaves its checking and its errors to Decode.
 */
#include "general/base64.h"

#include <sodium/utils.h>

#include <string_view>

#include "general/error_stack.h"

namespace {

constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;

template <typename... P>
[[gnu::cold, gnu::noinline]] void fail(const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>("primitives_helpers", 0, parts...);
}

bool isTrimmed(char c) { return c == '\t' || c == '\n' || c == ' '; }

// The alphabet and the padding sign. libsodium's own test is not enough: some of its
// versions read every byte from 0x80 up as "/", so distinct texts gave the same bytes.
struct Alphabet {
  // Sized for 256 codes so that a char cast to unsigned char is a valid index, bytes from 0x80 up
  // included. The padding sign passes wherever it stands; libsodium judges its place.
  bool member[256] = {};
  constexpr Alphabet() {
    for (const char* c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="; *c != 0; ++c)
      member[static_cast<unsigned char>(*c)] = true;
  }
};
constexpr Alphabet kAlphabet;

// The first character outside the alphabet, or end.
const char* firstForeign(const char* begin, const char* end) {
  for (const char* p = begin; p != end; ++p)
    if (!kAlphabet.member[static_cast<unsigned char>(*p)]) return p;
  return end;
}

[[gnu::cold, gnu::noinline]] void refuseCharacter(tarvo::int_e<unsigned int> n, const char* begin, const char* at) {
  fail("sodium_base642bin failed, string of length ", n, "; failed to parse rest of string at char # ",
       static_cast<long>(at - begin), " (byte value ", unsigned(static_cast<unsigned char>(*at)), ")");
}

}  // namespace

namespace Base64 {

tarvo::basic_string<char> Encode(const unsigned char* data, unsigned long length) {
  using String = tarvo::basic_string<char>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(50, String());
  if (length == 0) return String();
  // Overflows size_t only for lengths no caller can hold; libsodium aborts on it, so refuse.
  if (length > (SIZE_MAX / 4) * 3 - 3) {
    (void)tarvo::int_e<unsigned int>(length);
    return String();
  }
  size_t size = sodium_base64_encoded_len(length, kVariant);  // with the terminating NUL
  tarvo::int_e<unsigned int> characters(static_cast<unsigned long>(size - 1));
  TARVO_BARRIER(59, String());
  String result;
  char* p = result.reserve_for_length(characters, tarvo::allocator());
  TARVO_BARRIER(62, String());
  if (p == nullptr) return String();
  sodium_bin2base64(p, size, data, length, kVariant);  // the NUL goes into the text's own slot
  return result;
}

tarvo::basic_string<unsigned char> Decode(const char* begin, const char* end) {
  using Bytes = tarvo::basic_string<unsigned char>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(71, Bytes());
  tarvo::int_e<unsigned int> n(static_cast<long>(end - begin));
  TARVO_BARRIER(73, Bytes());
  if (n == tarvo::int_e<unsigned int>(0u)) return Bytes();
  if (const char* foreign = firstForeign(begin, end); foreign != end) [[unlikely]] {
    refuseCharacter(n, begin, foreign);
    return Bytes();
  }

  // Every valid text of n characters fits n bytes.
  tarvo::allocator alloc;
  unsigned char* scratch = alloc->allocate<unsigned char>(n);
  TARVO_BARRIER(83, Bytes());
  if (scratch == nullptr) return Bytes();
  size_t produced = 0;
  const char* stop = nullptr;
  // The null ignore list means no character is skipped. With stop given, libsodium returns 0 even
  // when it ends early: "QQ==QQ==" decodes its first group, stop points at offset 4, and the test
  // of stop below refuses the text.
  int status = sodium_base642bin(scratch, n.v(), begin, n.v(), nullptr, &produced, &stop, kVariant);
  Bytes result;
  if (status != 0) {
    fail("sodium_base642bin failed s_len: ", n);
  } else if (stop != nullptr && stop != end) {
    refuseCharacter(n, begin, stop);
  } else if (produced != 0) {
    result = Bytes(scratch, tarvo::int_e<unsigned int>(static_cast<unsigned long>(produced)), alloc);
  }
  // Reached after a failure too, which is why the branches above do not return: a refused text may
  // already have left bytes here. The wipe covers all n bytes and must come before the buffer is
  // given back.
  sodium_memzero(scratch, n.v());  // the bytes may be a private key
  alloc->deallocate_super(scratch);
  TARVO_BARRIER(98, Bytes());
  return result;
}

tarvo::basic_string<unsigned char> ExtractKey(tarvo::basic_string<char> text, const char* beginMarker,
                                              const char* endMarker) {
  using Bytes = tarvo::basic_string<unsigned char>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(106, Bytes());
  const char* data = text.raw_data();
  size_t first = 0;
  size_t last = data == nullptr ? 0 : static_cast<size_t>(text.length().v());
  while (first < last && isTrimmed(data[first])) ++first;
  while (last > first && isTrimmed(data[last - 1])) --last;
  // A view into text, which is held by value and so outlives the Decode calls below. With markers
  // "[[" and "]]", " [[QUI=]] " is trimmed to 8 characters, start is 2, e is 6, and Decode gets
  // "QUI=", the bytes 0x41 0x42.
  std::string_view body(data == nullptr ? "" : data + first, last - first);
  std::string_view open(beginMarker);
  std::string_view close(endMarker);

  size_t b = body.find(open);
  if (b == std::string_view::npos) {
    if (body.find(close) != std::string_view::npos) return Bytes();
    return Decode(body.data(), body.data() + body.size());
  }
  size_t start = b + open.size();
  if (body.find(open, start) != std::string_view::npos) return Bytes();
  size_t e = body.find(close);
  // Searched from the front, so e <= start catches an end marker ahead of the begin marker as well
  // as an empty body.
  if (e == std::string_view::npos || e <= start) return Bytes();
  if (body.find(close, e + 1) != std::string_view::npos) return Bytes();
  // Text around the block is ignored, but a line feed between marker and body is not: Decode
  // refuses it unless the marker itself includes it.
  return Decode(body.data() + start, body.data() + e);
}

}  // namespace Base64
