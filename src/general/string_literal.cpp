#include "general/string_literal.h"

#include "general/containers/tarvo_ostream_memory.h"

namespace {

// The escape of each byte that has one; null for bytes written as they are.
struct EscapeTable {
  const char* escape[256] = {};
  constexpr EscapeTable() {
    escape[static_cast<unsigned char>('\b')] = "\\b";
    escape[static_cast<unsigned char>('\t')] = "\\t";
    escape[static_cast<unsigned char>('\n')] = "\\n";
    escape[static_cast<unsigned char>('\v')] = "\\v";
    escape[static_cast<unsigned char>('\f')] = "\\f";
    escape[static_cast<unsigned char>('\r')] = "\\r";
    escape[static_cast<unsigned char>('"')] = "\\\"";
    escape[static_cast<unsigned char>('\\')] = "\\\\";
    escape[0] = "";  // NUL is dropped
  }
};
constexpr EscapeTable kEscapes;

}  // namespace

tarvo::basic_string<char> formatStringForCode(const tarvo::basic_string<char>& s) {
  tarvo::allocator current;
  tarvo::ostream_memory<char> out(current);
  out.put('"');
  const char* p = s.raw_data();
  size_t n = s.length().v();
  size_t plain = 0;  // start of the run of bytes copied as they are
  for (size_t i = 0; i < n; ++i) {
    const char* escape = kEscapes.escape[static_cast<unsigned char>(p[i])];
    if (escape == nullptr) continue;
    if (i > plain) out.write(p + plain, tarvo::int_e<unsigned int>(i - plain));
    out.write_helper(escape);
    plain = i + 1;
  }
  if (n > plain) out.write(p + plain, tarvo::int_e<unsigned int>(n - plain));
  out.put('"');
  return out.str(current);
}

namespace tarvo {

std::ostream& operator<<(std::ostream& os, const basic_string<char>& s) {
  const char* p = s.raw_data();
  for (size_t i = 0, n = s.length().v(); i < n; ++i) os << p[i];
  return os;
}

}  // namespace tarvo
