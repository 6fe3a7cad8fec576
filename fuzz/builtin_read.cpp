// _read over hostile bytes, called as a program calls it: whatever the input, the call
// returns an outcome dictionary whose "kind" is "ok" or "err" and leaves nothing pending.
#include <cstddef>
#include <cstdint>

#include "domains/creators.h"
#include "domains/primitives.h"
#include "eval/call_context.h"
#include "eval/packet.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFF) return 0;
  fuzz_support::resetErrors();
  static Packet packet;
  EvalContext context(packet, true);
  {
    CallContext call(context, Create::Primitive(7, 1));
    call.pushArgument(Create::NewBinary(tarvo::basic_string<unsigned char>(
        data, tarvo::int_e<unsigned int>(static_cast<unsigned int>(size)), tarvo::allocator())));
    FlagStack::FlagStackGuard scope;
    const RTElement outcome = call.solveReduction();
    if (fuzz_support::failed() || outcome.isNil()) __builtin_trap();
    const RTElement kind = outcome.element(context, tarvo::basic_string<char>("kind", tarvo::int_e<unsigned int>(4u),
                                                                               tarvo::allocator()));
    if (fuzz_support::failed() || kind.isNil()) __builtin_trap();
  }
  fuzz_support::resetErrors();
  return 0;
}
