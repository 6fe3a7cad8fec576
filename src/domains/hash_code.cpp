#include "domains/hash_code.h"

tarvo::basic_string<char> HC_Data::Visualize(bool) const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char text[2 + 2 * HashCode::kDigestSize];
  text[0] = '0';
  text[1] = 'x';
  for (size_t i = 0; i < HashCode::kDigestSize; ++i) {
    text[2 + 2 * i] = kDigits[m_hash.digest()[i] >> 4];
    text[3 + 2 * i] = kDigits[m_hash.digest()[i] & 15];
  }
  return tarvo::basic_string<char>(text, tarvo::int_e<unsigned int>(unsigned(sizeof text)), tarvo::allocator());
}
