// RLPdecode of hostile bytes in both modes: whatever the strict decoder takes, the lenient
// one takes alike, a canonical item encodes back to the bytes it was read from, and every
// decoded item converts to a value.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "eval/data_element.h"
#include "general/rlp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarvo::basic_string<unsigned char> input(data, tarvo::int_e<unsigned int>(size), tarvo::allocator());
  uint64_t lenientCount = 0, strictCount = 0;
  tarvo::Handle<RLP_ItemI> lenient = RLPdecode(input, lenientCount, false);
  ErrorStack::instance().reset();
  tarvo::Handle<RLP_ItemI> strict = RLPdecode(input, strictCount, true);
  const bool strictFailed = ErrorStack::instance().hasError();
  ErrorStack::instance().reset();
  if (!strictFailed) {
    if (!lenient || lenientCount != strictCount || strictCount > size) __builtin_trap();
    tarvo::basic_string<unsigned char> again = strict->encode();
    if (again.length().v() != strictCount || std::memcmp(again.raw_data(), data, strictCount) != 0) __builtin_trap();
  }
  if (lenient && lenientCount > size) __builtin_trap();
  if (lenient && lenient->toRTElement().isNil()) __builtin_trap();
  ErrorStack::instance().reset();
  LogAccumulator::current().clear();
  return 0;
}
