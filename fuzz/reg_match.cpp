// _reg_match over hostile patterns and texts (split at the first zero byte). The bounds on
// both, the bound on the automaton's states and the run's budget, paid as the matcher works,
// keep every call within the run's time budget (run with -timeout); a match covers the whole
// text, and each group's text is a window on the text argument's buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "domains/creators.h"
#include "domains/primitives.h"
#include "domains/strings.h"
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
    const RTElement textArgument = str(text);
    call.pushArgument(str(pattern));
    call.pushArgument(textArgument);
    FlagStack::FlagStackGuard scope;
    const RTElement result = call.solveReduction();
    if (!result.isNil() && !fuzz_support::failed()) {
      const tarvo::basic_string<char> whole = D_Strings::a_str(result[0]);
      if (std::string(whole.raw_data() ? whole.raw_data() : "", whole.length().v()) != text) __builtin_trap();
      const char* base = D_Strings::a_str(textArgument).raw_data();
      for (int i = 1; i < 1024; ++i) {
        const RTElement group = result[i];
        if (group.isNil()) continue;
        const tarvo::basic_string<char> piece = D_Strings::a_str(group);
        if (piece.length().v() == 0) continue;
        if (piece.raw_data() < base || piece.raw_data() + piece.length().v() > base + text.size()) __builtin_trap();
      }
    }
  }
  fuzz_support::resetErrors();
  return 0;
}
