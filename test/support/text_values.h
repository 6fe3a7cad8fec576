#pragma once
// Test support for the text and byte domains: values from literals, renderings as
// std::string, iteration and slicing driven as the code tree drives them.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "domains/creators.h"
#include "eval/call_context.h"
#include "eval/data_element.h"
#include "eval/eval_context.h"
#include "eval/packet.h"
#include "support/error_state.h"

namespace text_values {

inline tarvo::basic_string<char> text(const std::string& s) { return tarvo::basic_string<char>(s, tarvo::allocator()); }

inline bool failed() { return FlagStack::instance().m_errorPending; }

inline std::string plain(const tarvo::basic_string<char>& s) {
  return s.raw_data() == nullptr ? std::string() : std::string(s.raw_data(), s.length().v());
}
inline std::string plain(const RTElement& v) { return plain(v.Visualize(false)); }
inline std::string quoted(const RTElement& v) { return plain(v.Visualize(true)); }

inline std::vector<uint8_t> keyBytes(const RTElement& v) {
  const TidbitVector code = v.getDomain()->getKeyCode(v);
  return std::vector<uint8_t>(code.bufferData(), code.bufferData() + code.bufferBytes());
}

// What an iteration yields: (key, rendered product) pairs.
using Walk = std::vector<std::pair<int64_t, std::string>>;

class TextValueTest : public ErrorStateTest {
 protected:
  Packet packet;
  EvalContext context{packet, true};

  // Iterates value as the iteration node does; stops at the first error (pending).
  Walk walk(const RTElement& value, bool reverse, const RTElement* from = nullptr) {
    Walk out;
    CallContext call(context, value);
    Domain* domain = value.getDomain();
    void* iterator = domain->IBegin(call, reverse, from != nullptr, from ? *from : RTElement());
    if (iterator == nullptr) return out;
    while (domain->IMore(call, value, iterator) && !FlagStack::instance().m_errorPending) {
      const RTElement key = domain->IReducer(call, value, iterator);
      const RTElement product = domain->IProduct(call, value, iterator);
      if (FlagStack::instance().m_errorPending) break;
      out.emplace_back(key.getInteger(), plain(product));
      domain->INext(call, value, iterator);
    }
    domain->IDestroy(call, iterator);
    return out;
  }

  // value(argument) as one reduction step; the step's result.
  RTElement index(const RTElement& value, const RTElement& argument) {
    CallContext call(context, value);
    call.pushArgument(argument);
    value.getDomain()->evaluateReduction(call);
    return call.result();
  }

  RTElement slice(const RTElement& value, const RTElement& by, bool soft) {
    FlagStack::FlagStackGuard scope;
    return value.getDomain()->slice(context, value, by, soft);
  }

  // The log after a failed step, then a clear state for the next.
  std::string failure() {
    const std::string log = logText();
    clearErrorState();
    return log;
  }
};

}  // namespace text_values
