// Transaction::fromSignature of hostile raw bytes, recovering the signer; a transaction
// that parses verifies against the key recovered for it.
#include <cstddef>
#include <cstdint>

#include "general/ethereum_transaction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarvo::basic_string<unsigned char> raw(data, tarvo::int_e<unsigned int>(size), tarvo::allocator());
  eth::Transaction t = eth::Transaction::fromSignature(raw);
  if (!ErrorStack::instance().hasError() && (!t.isSigned || t.signer.length().v() != 20)) __builtin_trap();
  ErrorStack::instance().reset();
  LogAccumulator::current().clear();
  return 0;
}
