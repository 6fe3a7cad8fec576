#pragma once
// Test support: big integers as lower-case hexadecimal text, as the reference tools print them.

#include <gmp.h>

#include <cstdlib>
#include <string>

#include "general/containers/tarvo_bigint.h"

inline tarvo::bigint bigintFromHex(const char* hex) {
  tarvo::bigint value;
  mpz_set_str(value.get(), hex, 16);
  return value;
}

inline std::string bigintHex(const tarvo::bigint& value) {
  char* text = mpz_get_str(nullptr, 16, value.get());
  std::string result(text);
  std::free(text);
  return result;
}
