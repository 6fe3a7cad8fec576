// The crypto element text parser over any text: a prefixed rendering or bare hex digits.
// Nothing may crash or leak; an element that parses renders back to an equal element.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "eval/crypto_element.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Texts hold no NUL; the parser receives what a program could pass.
  const std::string input(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  {
    const tarvo::basic_string<char> text(input, tarvo::allocator());
    tarvo::Handle<CryptoElement> element(CryptoSchemeBase::Default()->ParseString(text));
    if (element) {
      if (FlagStack::instance().m_errorPending) __builtin_trap();
      tarvo::Handle<CryptoElement> again(CryptoSchemeBase::Default()->ParseString(element->VisualizePermissive()));
      if (!again || !CryptoElement::equals(*again, *element)) __builtin_trap();
    }
  }
  ErrorStack::instance().reset();
  LogAccumulator::current().clear();
  return 0;
}
