// The byte-string functions (collection 5).
#include "eval/primitives/string_collection.h"

#include <string.h>

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/integers.h"
#include "domains/strings.h"
#include "eval/primitives/collection_frame.h"
#include "general/containers/tarvo_to_string.h"
#include "general/copy_rate.h"
#include "general/shown_value.h"

namespace Primitives {
namespace {

using Text = tarvo::basic_string<char>;
using Size = tarvo::int_e<unsigned int>;

constexpr const char* kFile = "string_collection";
// Blanks looked at by a trim, byte by byte at 0.4 to 1 ns a byte (measured, release build,
// texts in and out of the cache): five times the per-byte rate's bytes a step.
constexpr uint64_t kBlanksPerStep = 5 * tarvo::kWorkBytesPerStep;
// A two-byte needle is searched for two bytes at a time, about 1 ns a byte of text where it
// almost matches everywhere (measured as above); a longer one compares byte by byte, up to 5.
constexpr uint64_t kPairSearchedBytesPerStep = 2 * tarvo::kWorkBytesPerStep;

// The note lines: each function's index.
enum Line : int {
  kStr, kIsNumber, kToNumber, kFromNumber, kSubstr, kFind, kLeft, kRight, kTrimLeft, kTrimRight, kTrim, kToLower,
  kSplit, kCut, kStrlen
};

template <typename... P>
[[gnu::cold, gnu::noinline]] void refuse(CallContext& call, const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, call.context().location, parts...);
}

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Text and count of _str_left and _str_right, the count clamped to 0 ... length; false on
// failure, an error pending on entry included.
bool textAndCount(CallContext& call, int line, Text& text, uint32_t& count) {
  if (!entered(call, kFile, line, 2)) return false;
  text = call.popStringArgument();
  if (stopped(kFile, line)) return false;
  const int64_t wanted = call.popIntegerArgument();
  if (stopped(kFile, line)) return false;
  const int64_t length = text.length().v();
  count = static_cast<uint32_t>(wanted < 0 ? 0 : wanted > length ? length : wanted);
  return true;
}

// A to Z only, the host's C locale has no say: eight bytes at a time, where a byte whose
// low seven bits lie in 'A' ... 'Z' and whose high bit is clear gains 0x20.
void lowerAscii(const char* in, char* out, uint32_t length) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL, kHigh = 0x8080808080808080ULL;
  uint32_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t x;
    memcpy(&x, in + i, 8);
    const uint64_t seven = x & kLow7;
    // High bit of each byte: at least 'A' (0x41), and at least '[' (0x5B).
    const uint64_t fromA = seven + 0x3F3F3F3F3F3F3F3FULL, pastZ = seven + 0x2525252525252525ULL;
    x |= ((fromA & ~pastZ & ~x) & kHigh) >> 2;
    memcpy(out + i, &x, 8);
  }
  for (; i < length; ++i) out[i] = in[i] >= 'A' && in[i] <= 'Z' ? static_cast<char>(in[i] + ('a' - 'A')) : in[i];
}

uint32_t leadingSpaces(const Text& text) {
  const uint32_t length = text.length().v();
  uint32_t n = 0;
  while (n < length && text.raw_data()[n] == ' ') ++n;
  return n;
}

uint32_t trailingSpaces(const Text& text, uint32_t from) {
  const uint32_t length = text.length().v();
  uint32_t n = 0;
  while (n < length - from && text.raw_data()[length - 1 - n] == ' ') ++n;
  return n;
}

RTElement trimmed(CallContext& call, int line, bool left, bool right) {
  FlagStack::FlagStackGuard scope;
  if (!entered(call, kFile, line, 1)) return RTElement();
  const Text text = call.popStringArgument();
  if (stopped(kFile, line)) return RTElement();
  const uint32_t start = left ? leadingSpaces(text) : 0;
  const uint32_t end = text.length().v() - (right ? trailingSpaces(text, start) : 0);
  // The blanks looked at and the byte that ended each scan; the piece is a window, not a copy.
  const uint64_t looked = uint64_t{start} + (text.length().v() - end) + 2;
  run_budget::chargeSteps(looked / kBlanksPerStep + (looked % kBlanksPerStep != 0));
  if (stopped(kFile, line)) return RTElement();
  if (start == end) return Create::NewString(Text());
  const Text result = text.substr(Size(start), Size(end - start));
  if (stopped(kFile, line)) return RTElement();
  return Create::NewString(result);
}

// INTEGER keys from 0 over the chunks, array mark off; NIL on failure. Each piece, key and
// entry is made only while nothing has failed: a refused allocation ends the loop there.
template <typename Chunks>
RTElement numbered(int line, const Chunks& chunks, uint32_t count) {
  RTElement result = Create::NewImmutableDictionary(false);
  if (stopped(kFile, line)) return RTElement();
  for (uint32_t i = 0; i < count; ++i) {
    const Text piece = chunks(i);
    if (stopped(kFile, line)) return RTElement();
    const RTElement value = Create::NewString(piece);
    if (stopped(kFile, line)) return RTElement();
    const RTElement key = Create::NewInteger(static_cast<long long>(i));
    if (stopped(kFile, line)) return RTElement();
    result = D_ImmutableDictionary::immutableAdd(result, key, value);
    if (stopped(kFile, line)) return RTElement();
  }
  return result;
}

// The first-argument check of the number functions; its error is the call's.
bool numberTextArgument(CallContext& call, int line, Text& text) {
  call.assertArgumentTypeStringAtPos(0);
  if (stopped(kFile, line)) return false;
  text = call.popStringArgument();
  return !stopped(kFile, line);
}

}  // namespace

bool parseDecimal(const char* text, uint32_t length, int64_t& value, uint32_t* read) {
  uint32_t i = 0;
  const auto answer = [&](bool ok) {
    if (read != nullptr) *read = i < length ? i + 1 : length;
    return ok;
  };
  while (i < length && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == length) return answer(false);
  // The magnitude, up to 2^63 (the most negative value's).
  const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  for (; i < length; ++i) {
    const unsigned digit = static_cast<unsigned char>(text[i]) - '0';
    if (digit > 9) return answer(false);
    if (magnitude > (limit - digit) / 10) return answer(false);
    magnitude = magnitude * 10 + digit;
  }
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return answer(true);
}

namespace {

// parseDecimal over text, the bytes it looked at paid after the look (a text of any size is
// answered within its first bytes of white space and about twenty more).
bool parsePaid(const Text& text, int64_t& value, bool& parsed) {
  uint32_t read = 0;
  parsed = parseDecimal(text.raw_data(), text.length().v(), value, &read);
  return run_budget::chargeBytes(read);
}

}  // namespace

RTElement _str::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kStr)) return RTElement();
  const RTElement value = call.popArgument();
  if (pending()) return RTElement();
  // A text is its own: the same value, nothing made.
  if (value.domainID() == kStringsID) return value;
  const Text text = value.Visualize(false);
  if (pending()) return RTElement();
  return Create::NewString(text);
}

RTElement _str_is_number::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kIsNumber)) return RTElement();
  Text text;
  if (!numberTextArgument(call, kIsNumber, text)) return RTElement();
  int64_t value = 0;
  bool parsed = false;
  if (!parsePaid(text, value, parsed)) {
    stopped(kFile, kIsNumber);
    return RTElement();
  }
  return parsed ? RTElement::True() : RTElement();
}

RTElement _str_to_number::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kToNumber)) return RTElement();
  Text text;
  if (!numberTextArgument(call, kToNumber, text)) return RTElement();
  if (text.length().v() == 0) {
    refuse(call, "Invalid input: empty string to convert to number");
    return RTElement();
  }
  int64_t value = 0;
  bool parsed = false;
  if (!parsePaid(text, value, parsed)) {
    stopped(kFile, kToNumber);
    return RTElement();
  }
  if (!parsed) {
    refuse(call, "Invalid string ", ShownValue::bySize(D_Strings::instance().Name(), text.length().v()),
           " to convert to number");
    return RTElement();
  }
  return Create::NewInteger(static_cast<long long>(value));
}

RTElement _str_from_number::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kFromNumber)) return RTElement();
  call.assertArgumentTypeIntegerAtPos(0);
  if (stopped(kFile, kFromNumber)) return RTElement();
  const long value = call.popIntegerArgument();
  if (stopped(kFile, kFromNumber)) return RTElement();
  const Text text = tarvo::to_string(value);
  if (stopped(kFile, kFromNumber)) return RTElement();
  return Create::NewString(text);
}

RTElement _substr::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (!entered(call, kFile, kSubstr, 3)) return RTElement();
  const Text text = call.popStringArgument();
  if (stopped(kFile, kSubstr)) return RTElement();
  const int64_t start = call.popIntegerArgument();
  if (stopped(kFile, kSubstr)) return RTElement();
  const int64_t length = call.popIntegerArgument();
  if (stopped(kFile, kSubstr)) return RTElement();
  const Size from = narrowed(start < 0 ? 0 : start);
  if (stopped(kFile, kSubstr)) return RTElement();
  // -1 means to the end; below it, nothing.
  const Size wanted = length == -1 ? Size::npos() : narrowed(length < -1 ? 0 : length);
  if (stopped(kFile, kSubstr)) return RTElement();
  const uint32_t size = text.length().v();
  if (from.v() >= size) return Create::NewString(Text());
  const uint32_t rest = size - from.v();
  const uint32_t count = wanted.v() < rest ? wanted.v() : rest;
  if (count == 0) return Create::NewString(Text());
  // The piece is a window on the text's buffer: nothing is copied.
  const Text result = text.substr(from, Size(count));
  if (stopped(kFile, kSubstr)) return RTElement();
  return Create::NewString(result);
}

RTElement _str_find::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (!entered(call, kFile, kFind, 3)) return RTElement();
  const Text text = call.popStringArgument();
  if (stopped(kFile, kFind)) return RTElement();
  const Text needle = call.popStringArgument();
  if (stopped(kFile, kFind)) return RTElement();
  const int64_t start = call.popIntegerArgument();
  if (stopped(kFile, kFind)) return RTElement();
  const Size from = narrowed(start < 0 ? 0 : start);
  if (stopped(kFile, kFind)) return RTElement();
  const uint32_t length = text.length().v();
  if (from.v() >= length) return Create::NewInteger(-1LL);
  const uint32_t size = needle.length().v();
  if (size == 0) return Create::NewInteger(static_cast<long long>(from.v()));
  // memmem's search is linear: a candidate-by-candidate compare of a long needle that almost
  // matches everywhere would take the product of the lengths.
  const void* hit = memmem(text.raw_data() + from.v(), length - from.v(), needle.raw_data(), size);
  const uint32_t at = hit == nullptr ? length : static_cast<uint32_t>(static_cast<const char*>(hit) - text.raw_data());
  // Paid for the text searched up to the hit, and the needle: a one-byte needle is memchr's
  // scan, a longer one compares byte by byte (up to 5 ns a byte where it almost matches).
  const uint64_t searched = uint64_t{at} - from.v() + size;
  if (size == 1)
    run_budget::chargeSteps(EvaluationLimits::scanSteps(searched));
  else if (size == 2)
    run_budget::chargeSteps(searched / kPairSearchedBytesPerStep + (searched % kPairSearchedBytesPerStep != 0));
  else
    run_budget::chargeBytes(searched);
  if (stopped(kFile, kFind)) return RTElement();
  return Create::NewInteger(hit == nullptr ? -1LL : static_cast<long long>(at));
}

RTElement _str_left::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  Text text;
  uint32_t count = 0;
  if (!textAndCount(call, kLeft, text, count)) return RTElement();
  if (count == 0) return Create::NewString(Text());
  const Text result = text.substr(Size(0u), Size(count));
  if (stopped(kFile, kLeft)) return RTElement();
  return Create::NewString(result);
}

RTElement _str_right::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  Text text;
  uint32_t count = 0;
  if (!textAndCount(call, kRight, text, count)) return RTElement();
  if (count == 0) return Create::NewString(Text());
  const Text result = text.substr(Size(text.length().v() - count), Size(count));
  if (stopped(kFile, kRight)) return RTElement();
  return Create::NewString(result);
}

RTElement _str_trim_left::evaluate(CallContext& call) { return trimmed(call, kTrimLeft, true, false); }
RTElement _str_trim_right::evaluate(CallContext& call) { return trimmed(call, kTrimRight, false, true); }
RTElement _str_trim::evaluate(CallContext& call) { return trimmed(call, kTrim, true, true); }

RTElement _str_to_lower::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kToLower)) return RTElement();
  call.assertArgumentTypeStringAtPos(0);
  if (stopped(kFile, kToLower)) return RTElement();
  const Text text = call.popStringArgument();
  if (stopped(kFile, kToLower)) return RTElement();
  const uint32_t length = text.length().v();
  if (length == 0) return Create::NewString(Text());
  // Mapped eight bytes at a time as a copy is made: paid as bytes moved, and the copy's pages.
  if (run_budget::chargeMoved(length)) run_budget::chargeSteps(copy_rate::pageSteps(length, length));
  if (stopped(kFile, kToLower)) return RTElement();
  Text lowered;
  char* out = lowered.reserve_for_length(text.length(), text.getAllocator());
  if (stopped(kFile, kToLower)) return RTElement();
  lowerAscii(text.raw_data(), out, length);
  return Create::NewString(lowered);
}

RTElement _str_split::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (!entered(call, kFile, kSplit, 2)) return RTElement();
  const Text separator = call.popStringArgument();
  if (stopped(kFile, kSplit)) return RTElement();
  const Text text = call.popStringArgument();
  if (stopped(kFile, kSplit)) return RTElement();
  if (separator.length().v() != 1) {
    refuse(call, "_str_split: first argument must be a single character");
    return RTElement();
  }
  const uint32_t length = text.length().v();
  const Size at = text.find(separator.raw_data()[0], Size(0u));
  const uint32_t cut = at == Size::npos() ? length : at.v();
  // The bytes searched; the two pieces are windows on the text.
  run_budget::chargeSteps(EvaluationLimits::scanSteps(uint64_t{cut} + 1));
  if (stopped(kFile, kSplit)) return RTElement();
  const uint32_t after = cut < length ? cut + 1 : length;
  const auto chunk = [&](uint32_t i) {
    const uint32_t from = i == 0 ? 0 : after;
    const uint32_t count = i == 0 ? cut : length - after;
    return count == 0 ? Text() : text.substr(Size(from), Size(count));
  };
  return numbered(kSplit, chunk, 2);
}

RTElement _str_cut::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (!entered(call, kFile, kCut, 2)) return RTElement();
  const Text text = call.popStringArgument();
  if (stopped(kFile, kCut)) return RTElement();
  const int64_t size = call.popIntegerArgument();
  if (stopped(kFile, kCut)) return RTElement();
  if (size <= 0) return Create::NewImmutableDictionary(false);
  const uint32_t chunk = narrowed(size).v();
  if (stopped(kFile, kCut)) return RTElement();
  const uint32_t length = text.length().v();
  // The empty text is one empty chunk.
  const uint32_t count = length == 0 ? 1 : length / chunk + (length % chunk != 0 ? 1 : 0);
  // Paid before the pieces are made: an entry each (a piece is a window on the text).
  if (!run_budget::chargeEntriesMade(count)) {
    stopped(kFile, kCut);
    return RTElement();
  }
  const auto chunkAt = [&](uint32_t i) {
    const uint64_t from = uint64_t{i} * chunk;
    if (from >= length) return Text();
    const uint64_t rest = length - from;
    return text.substr(Size(static_cast<uint32_t>(from)), Size(static_cast<uint32_t>(rest < chunk ? rest : chunk)));
  };
  return numbered(kCut, chunkAt, count);
}

RTElement _strlen::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (stopped(kFile, kStrlen)) return RTElement();
  const RTElement value = call.popArgument();
  if (pending()) return RTElement();
  const Text text = value.getString(call.context().currentLocation());
  if (pending()) return RTElement();
  return Create::NewInteger(static_cast<long long>(text.length().v()));
}

}  // namespace Primitives
