// TOTP codes for any algorithm value, digit count, period, time and key: an error or a code
// of exactly the digits asked for, whose shorter forms are its last digits.
//
// Input: algorithm (1 byte, signed), digits (4 bytes), period (4 bytes), time (8 bytes), all
// big-endian, then the key.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cryptography/totp.h"

namespace {

uint64_t bigEndian(const uint8_t* p, size_t n) {
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) value = value << 8 | p[i];
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 17) return 0;
  auto algorithm = static_cast<totp::TOTP_HASH_ALGORITHM>(static_cast<int8_t>(data[0]));
  auto digits = static_cast<unsigned int>(bigEndian(data + 1, 4));
  auto period = static_cast<unsigned int>(bigEndian(data + 5, 4));
  unsigned long time = bigEndian(data + 9, 8);
  tarvo::basic_string<unsigned char> key(data + 17, tarvo::int_e<unsigned int>(size - 17), tarvo::allocator());
  tarvo::basic_string<char> code = totp::generate_totp_code(algorithm, key, time, digits, period);
  if (!ErrorStack::instance().hasError()) {
    if (code.length().v() != digits) __builtin_trap();
    for (unsigned i = 0; i < digits; ++i)
      if (code.raw_data()[i] < '0' || code.raw_data()[i] > '9') __builtin_trap();
    if (digits > 1) {
      tarvo::basic_string<char> shorter = totp::generate_totp_code(algorithm, key, time, digits - 1, period);
      if (std::memcmp(shorter.raw_data(), code.raw_data() + 1, digits - 1) != 0) __builtin_trap();
    }
  }
  ErrorStack::instance().reset();
  LogAccumulator::current().clear();
  return 0;
}
