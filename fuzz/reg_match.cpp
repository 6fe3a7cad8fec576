// _reg_match over hostile patterns and texts (split at the first zero byte). The bounds on
// both, the bound on the automaton's states and the run's budget, paid as the matcher works,
// keep every call within the run's time budget (run with -timeout); a match covers the whole
// text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "domains/creators.h"
#include "domains/primitives.h"
#include "eval/call_context.h"
#include "eval/packet.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x20000) return 0;
  fuzz_support::resetErrors();
  const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t patternLength = split == nullptr ? size : static_cast<size_t>(split - data);
  const std::string pattern(reinterpret_cast<const char*>(data), patternLength);
  std::string text;
  for (size_t i = patternLength + 1; i < size; ++i) text += data[i] == 0 ? 'a' : static_cast<char>(data[i]);
  static Packet packet;
  EvalContext context(packet, true);
  {
    CallContext call(context, Create::Primitive(0, 10));
    auto str = [](const std::string& s) {
      return Create::NewString(tarvo::basic_string<char>(
          s.data(), tarvo::int_e<unsigned int>(static_cast<unsigned int>(s.size())), tarvo::allocator()));
    };
    call.pushArgument(str(pattern));
    call.pushArgument(str(text));
    FlagStack::FlagStackGuard scope;
    call.solveReduction();
  }
  fuzz_support::resetErrors();
  return 0;
}
