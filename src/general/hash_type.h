#pragma once
// The hash-type selector of content hashes. Its numbers are stored in byte forms.

#include <cstdint>

enum class HashType : uint8_t {
  CNST = 0,  // a fixed code that no algorithm computed; no calculator exists for it
  S256 = 1,  // SHA-256
  BL2B = 2,  // BLAKE2b with a 32-byte digest and no key
};
