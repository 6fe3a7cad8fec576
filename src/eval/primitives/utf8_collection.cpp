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

// The checked bytes are copied into a text of their own: its pages are paid beside the check.
template <typename Bytes>
RTElement fromChecked(const Bytes& bytes) {
  if (!run_budget::chargeSteps(copy_rate::pageSteps(bytes.length().v(), bytes.length().v()))) return RTElement();
  return Create::NewUTF8(Text(bytes));
}
RTElement fromText(const tarvo::basic_string<char>& bytes) { return fromChecked(bytes); }
RTElement fromBytes(const tarvo::basic_string<unsigned char>& bytes) { return fromChecked(bytes); }
RTElement toText(const Text& text) { return Create::NewString(text.text()); }
RTElement toBytes(const Text& text) {
  return Create::NewBinary(tarvo::basic_string<unsigned char>(reinterpret_cast<const unsigned char*>(text.text().raw_data()),
                                                              text.byte_length(), tarvo::allocator()));
}
// Decoding, mapping and composing code points costs about four copies of each byte, on top
// of the read that every function here pays.
constexpr uint64_t kUnicodeWorkPerByte = 4;
bool unicodeWorkPaid(const Text& text) {
  return run_budget::chargeBytes((kUnicodeWorkPerByte - 1) * text.byte_length().v());
}

RTElement normalized(const Text& text) {
  if (!unicodeWorkPaid(text)) return RTElement();
  return Create::NewUTF8(text.normalize());
}
RTElement lowered(const Text& text) {
  if (!unicodeWorkPaid(text)) return RTElement();
  return Create::NewUTF8(text.to_lower());
}
RTElement raised(const Text& text) {
  if (!unicodeWorkPaid(text)) return RTElement();
  return Create::NewUTF8(text.to_upper());
}
RTElement length(const Text& text) { return Create::NewInteger(text.length()); }

}  // namespace

// Checking the bytes as UTF-8 runs at about 0.5 ns a byte (measured, release build, texts in
// and out of the cache): a step per 256 bytes, 0.6 to 1 s for the whole budget.
constexpr uint64_t kValidatedBytesPerStep = 256;
RTElement _utf8_from_str::evaluate(CallContext& call) {
  return oneArgument<tarvo::basic_string<char>, takeString, fromText, false, kValidatedBytesPerStep>(call, kFile, kFromStr, 1);
}
RTElement _utf8_from_binary::evaluate(CallContext& call) {
  return oneArgument<tarvo::basic_string<unsigned char>, takeBinary, fromBytes, false, kValidatedBytesPerStep>(
      call, kFile, kFromBinary, 1);
}
// The text of a UTF-8 value is shared, and its length is kept: neither reads the bytes.
RTElement _utf8_to_str::evaluate(CallContext& call) {
  return oneArgument<Unread<Text>, takeUnread<Text, takeUTF8>, ofUnread<Text, toText>>(call, kFile, kToStr, 1);
}
RTElement _utf8_to_binary::evaluate(CallContext& call) {
  return oneArgument<Text, takeUTF8, toBytes, true>(call, kFile, kToBinary, 1);
}
RTElement _utf8_normalize::evaluate(CallContext& call) {
  return oneArgument<Text, takeUTF8, normalized>(call, kFile, kNormalize, 1);
}
RTElement _utf8_to_lower::evaluate(CallContext& call) { return oneArgument<Text, takeUTF8, lowered>(call, kFile, kToLower, 1); }
RTElement _utf8_to_upper::evaluate(CallContext& call) { return oneArgument<Text, takeUTF8, raised>(call, kFile, kToUpper, 1); }
RTElement _utf8_length::evaluate(CallContext& call) {
  return oneArgument<Unread<Text>, takeUnread<Text, takeUTF8>, ofUnread<Text, length>>(call, kFile, kLength, 1);
}

RTElement _utf8_find::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (!entered(call, kFile, kFind, 3)) return RTElement();
  const Text text = call.popUTF8Argument();
  if (stopped(kFile, kFind)) return RTElement();
  const Text pattern = call.popUTF8Argument();
  if (stopped(kFile, kFind)) return RTElement();
  const int64_t start = call.popIntegerArgument();
  if (stopped(kFile, kFind)) return RTElement();
  const Size from = narrowed(start);
  if (stopped(kFile, kFind)) return RTElement();
  run_budget::chargeBytes(text.byte_length().v() + pattern.byte_length().v());
  if (stopped(kFile, kFind)) return RTElement();
  const Size found = text.find(pattern, from);
  if (stopped(kFile, kFind)) return RTElement();
  if (found == Text::npos()) return RTElement();
  return Create::NewInteger(found);
}


RTElement _utf8_substring::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (!entered(call, kFile, kSubstring, 3)) return RTElement();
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
  // Code points are counted from the start: the text up to the end of the piece is read.
  run_budget::chargeBytes(text.byte_length().v());
  if (stopped(kFile, kSubstring)) return RTElement();
  const Text result = text.substring(from, count, false);
  if (stopped(kFile, kSubstring)) return RTElement();
  return Create::NewUTF8(result);
}

}  // namespace Primitives
