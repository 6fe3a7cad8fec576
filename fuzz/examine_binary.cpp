// _examine_binary over hostile text: any bytes as the hex text, and any stream behind valid
// hex. The call either renders or fails through the error stack.
#include <cstddef>
#include <cstdint>
#include <string>

#include "domains/creators.h"
#include "domains/primitives.h"
#include "eval/call_context.h"
#include "eval/packet.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0xFFFFF) return 0;
  fuzz_support::resetErrors();
  // First byte even: the rest is the text as it stands; odd: the rest is the stream, in hex.
  std::string text;
  if ((data[0] & 1) == 0) {
    for (size_t i = 1; i < size; ++i) text += data[i] == 0 ? '0' : static_cast<char>(data[i]);
  } else {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 1; i < size; ++i) {
      text += kDigits[data[i] >> 4];
      text += kDigits[data[i] & 15];
    }
  }
  static Packet packet;
  EvalContext context(packet, true);
  {
    CallContext call(context, Create::Primitive(4, 2));
    call.pushArgument(Create::NewString(tarvo::basic_string<char>(
        text.data(), tarvo::int_e<unsigned int>(static_cast<unsigned int>(text.size())), tarvo::allocator())));
    FlagStack::FlagStackGuard scope;
    const RTElement rendering = call.solveReduction();
    if (!fuzz_support::failed() && rendering.isNil()) __builtin_trap();
  }
  fuzz_support::resetErrors();
  return 0;
}
