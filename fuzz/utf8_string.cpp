// The validating UTF-8 constructor on hostile bytes, then every navigation on what it
// accepts: normalize, next/prev over every byte, find and substring.
#include <cstddef>
#include <cstdint>

#include "general/containers/tarvo_utf8string.h"

namespace {
// Called between steps because errors stay on the stack: without it, hasError would report an
// earlier call's failure as the latest one's.
void clear() {
  ErrorStack::instance().reset();
  LogAccumulator::current().clear();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using SizeT = tarvo::utf8_string::SizeT;
  if (size < 2) return 0;
  unsigned a = data[0], b = data[1];
  tarvo::basic_string<unsigned char> bytes(data + 2, SizeT(unsigned(size - 2)), tarvo::allocator());
  tarvo::utf8_string s(bytes);
  bool valid = !ErrorStack::instance().hasError();
  clear();
  if (!valid) {
    // The trusted form over the same bytes must fail cleanly, never crash.
    tarvo::utf8_string t(tarvo::basic_string<char>(reinterpret_cast<const char*>(data + 2), SizeT(unsigned(size - 2)),
                                                   tarvo::allocator()),
                         SizeT(a));
    clear();
    t.normalize();
    clear();
    t.find(tarvo::utf8_string("a"), SizeT(0u));
    clear();
    // Both numbers stay within 0 to 7, so they can fall inside or beyond a short text: a = 13 and
    // b = 10 give 2, 5 and true.
    t.substring(SizeT(b % 8), SizeT(a % 8), a & 1);
    clear();
    for (unsigned i = 0; i < t.byte_length().v(); ++i) {
      t.next(SizeT(i));
      clear();
      t.prev(SizeT(i));
      clear();
    }
    return 0;
  }
  unsigned bytesLength = s.byte_length().v();
  unsigned count = 0;
  for (unsigned i = 0; i < bytesLength; ++i) {
    SizeT n = s.next(SizeT(i));
    SizeT p = s.prev(SizeT(i));
    bool boundary = !ErrorStack::instance().hasError();
    // Offsets inside a multibyte character are tried too, so an error here is accepted and must
    // not reach the next offset or the check after normalize.
    clear();
    if (boundary) ++count;
    (void)n;
    (void)p;
  }
  tarvo::utf8_string nfc = s.normalize();
  if (ErrorStack::instance().hasError()) __builtin_trap();
  tarvo::utf8_string twice = nfc;
  // With the flag down, the second pass cannot take the text as already normalized.
  twice.m_normalized = false;
  twice.normalize_inplace();
  if (twice.byte_length() != nfc.byte_length()) __builtin_trap();  // NFC is idempotent
  // An empty text would make the modulo below divide by zero.
  if (s.m_length.v() > 0) {
    // The start is always inside the text, as a = 7 with length 5 gives 2, while b may reach past
    // the end and still must raise no error.
    tarvo::utf8_string sub = s.substring(SizeT(a % s.m_length.v()), SizeT(b), true);
    if (ErrorStack::instance().hasError()) __builtin_trap();
    // The first match may come before the slice's start but never after it: in "abab", the slice
    // "ab" from 2 is found at 0.
    if (sub.m_length.v() > 0 && s.find(sub, SizeT(0u)).v() > a % s.m_length.v()) __builtin_trap();
    clear();
    s.to_upper();
    s.to_lower();
    for (tarvo::utf8_string_iterator<true> it(s); !it.done(); it.advance()) it.get();
    if (ErrorStack::instance().hasError()) __builtin_trap();
  }
  clear();
  return 0;
}
