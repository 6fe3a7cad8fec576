// The UTF-8 text functions (collection 15).
#include "eval/primitives/utf8_collection.h"

#include "domains/creators.h"
#include "eval/primitives/collection_frame.h"
#include "general/containers/tarvo_utf8string.h"

namespace Primitives {
namespace {

using Text = tarvo::utf8_string;
using Size = tarvo::int_e<unsigned int>;

constexpr const char* kFile = "utf8_collection";

// The note lines: each function's index.
enum Line : int {
  kFromStr, kToStr, kFromBinary, kToBinary, kFind, kNormalize, kToLower, kToUpper, kLength, kSubstring
};

// The UTF8 argument of the one-text functions after the count check; empty on failure.
Text textArgument(CallContext& call, int line) {
  call.assertArgumentCount(1);
  if (stopped(kFile, line)) return Text();
  return call.popUTF8Argument();
}

// f of the one UTF8 argument as a new UTF8 value.
template <Text (*F)(const Text&), int Line>
RTElement mapped(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, Line)) return RTElement();
  const Text text = textArgument(call, Line);
  if (stopped(kFile, Line)) return RTElement();
  const Text result = F(text);
  if (stopped(kFile, Line)) return RTElement();
  return Create::NewUTF8(result);
}

Text normalized(const Text& text) { return text.normalize(); }
Text lowered(const Text& text) { return text.to_lower(); }
Text raised(const Text& text) { return text.to_upper(); }

// A UTF8 value of validated bytes popped by Pop.
template <typename Bytes, Bytes (CallContext::*Pop)(), int Line>
RTElement validated(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, Line)) return RTElement();
  call.assertArgumentCount(1);
  if (stopped(kFile, Line)) return RTElement();
  const Bytes bytes = (call.*Pop)();
  if (stopped(kFile, Line)) return RTElement();
  const Text text(bytes);
  if (stopped(kFile, Line)) return RTElement();
  return Create::NewUTF8(text);
}

}  // namespace

RTElement _utf8_from_str::evaluate(CallContext& call) {
  return validated<tarvo::basic_string<char>, &CallContext::popStringArgument, kFromStr>(call);
}

RTElement _utf8_from_binary::evaluate(CallContext& call) {
  return validated<tarvo::basic_string<unsigned char>, &CallContext::popBinaryArgument, kFromBinary>(call);
}

RTElement _utf8_to_str::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kToStr)) return RTElement();
  const Text text = textArgument(call, kToStr);
  if (stopped(kFile, kToStr)) return RTElement();
  return Create::NewString(text.text());
}

RTElement _utf8_to_binary::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kToBinary)) return RTElement();
  const Text text = textArgument(call, kToBinary);
  if (stopped(kFile, kToBinary)) return RTElement();
  const tarvo::basic_string<unsigned char> bytes(reinterpret_cast<const unsigned char*>(text.text().raw_data()),
                                                 text.byte_length(), tarvo::allocator());
  if (stopped(kFile, kToBinary)) return RTElement();
  return Create::NewBinary(bytes);
}

RTElement _utf8_find::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kFind)) return RTElement();
  call.assertArgumentCount(3);
  if (stopped(kFile, kFind)) return RTElement();
  const Text text = call.popUTF8Argument();
  if (stopped(kFile, kFind)) return RTElement();
  const Text pattern = call.popUTF8Argument();
  if (stopped(kFile, kFind)) return RTElement();
  const int64_t start = call.popIntegerArgument();
  if (stopped(kFile, kFind)) return RTElement();
  const Size from = narrowed(start);
  if (stopped(kFile, kFind)) return RTElement();
  const Size found = text.find(pattern, from);
  if (stopped(kFile, kFind)) return RTElement();
  if (found == Text::npos()) return RTElement();
  return Create::NewInteger(found);
}

RTElement _utf8_normalize::evaluate(CallContext& call) { return mapped<normalized, kNormalize>(call); }
RTElement _utf8_to_lower::evaluate(CallContext& call) { return mapped<lowered, kToLower>(call); }
RTElement _utf8_to_upper::evaluate(CallContext& call) { return mapped<raised, kToUpper>(call); }

RTElement _utf8_length::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kLength)) return RTElement();
  const Text text = textArgument(call, kLength);
  if (stopped(kFile, kLength)) return RTElement();
  return Create::NewInteger(text.length());
}

RTElement _utf8_substring::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kSubstring)) return RTElement();
  call.assertArgumentCount(3);
  if (stopped(kFile, kSubstring)) return RTElement();
  const Text text = call.popUTF8Argument();
  if (stopped(kFile, kSubstring)) return RTElement();
  const int64_t position = call.popIntegerArgument();
  if (stopped(kFile, kSubstring)) return RTElement();
  const int64_t length = call.popIntegerArgument();
  if (stopped(kFile, kSubstring)) return RTElement();
  const Size from = narrowed(position);
  if (stopped(kFile, kSubstring)) return RTElement();
  const Size count = narrowed(length);
  if (stopped(kFile, kSubstring)) return RTElement();
  const Text result = text.substring(from, count, false);
  if (stopped(kFile, kSubstring)) return RTElement();
  return Create::NewUTF8(result);
}

}  // namespace Primitives
