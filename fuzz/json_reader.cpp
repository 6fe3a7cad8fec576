// JSON text from outside, read under the default and the widest limits through the memory
// stream the importer uses. Whatever is accepted is written back and must read again as
// the same value and write to the same text; a refusal never leaves an error pending.
// The same text then goes through the built-ins with the widest limits a program can ask
// for: a soft refusal leaves its reason for _last_error("json"), an accepted text writes
// to a text that reads and writes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "domains/immutable_dictionary.h"
#include "eval/vorn_json.h"
#include "fuzz_support.h"
#include "general/log_accumulator.h"
#include "general/run_budget.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "primitive_call.h"

namespace {

// The one engine error an import may leave: a document nesting deeper than values may.
bool onlyTooDeep() {
  return LogAccumulator::current().text().find("Value nested deeper than") != std::string_view::npos;
}

void roundTrip(const RTElement& value, const JsonLimits& limits, bool mustWrite) {
  tarvo::ostream_memory<char> out{tarvo::allocator()};
  if (!convert_to_json(out, value, &limits)) {
    // Only the writer's escaped lengths may exceed what the reader measured decoded.
    if (mustWrite || fuzz_support::failed()) __builtin_trap();
    return;
  }
  const tarvo::basic_string<char> text = out.str(tarvo::allocator());
  const RTElement again = construct_from_json(text, nullptr, &limits);
  if (again.isNil()) __builtin_trap();
  // Equality hashes both values, and the hasher refuses nesting past its own bound: then
  // the texts below are the comparison.
  const bool same = again == value;
  if (fuzz_support::failed())
    fuzz_support::resetErrors();
  else if (!same)
    __builtin_trap();
  tarvo::ostream_memory<char> second{tarvo::allocator()};
  if (!convert_to_json(second, again, &limits)) __builtin_trap();
  const tarvo::basic_string<char> secondText = second.str(tarvo::allocator());
  if (secondText.length() != text.length() ||
      (text.length().v() != 0 && std::memcmp(secondText.raw_data(), text.raw_data(), text.length().v()) != 0))
    __builtin_trap();
}

void readUnder(const uint8_t* data, size_t size, const JsonLimits& limits, bool mustWrite) {
  bool failed = false;
  const RTElement value = construct_from_json(reinterpret_cast<const char*>(data), size, &failed, &limits);
  if (fuzz_support::failed()) {
    if (!value.isNil() || !onlyTooDeep()) __builtin_trap();
    fuzz_support::resetErrors();
    return;
  }
  if (failed != value.isNil()) __builtin_trap();
  if (failed) {
    if (last_json_error().length().v() == 0) __builtin_trap();
    return;
  }
  roundTrip(value, limits, mustWrite);
}

bool sameText(const RTElement& a, const RTElement& b) {
  const tarvo::basic_string<char> x = a.getString(), y = b.getString();
  return x.length() == y.length() &&
         (x.length().v() == 0 || std::memcmp(x.raw_data(), y.raw_data(), x.length().v()) == 0);
}

void throughBuiltIns(const uint8_t* data, size_t size) {
  using fuzz_support::callPrimitive;
  enum { kToJsonWithLimits = 1, kFromJsonWithLimits = 4 };
  fuzz_support::resetErrors();
  // One run, as a program's calls are: _last_error reads what the same run left.
  EvaluationRun run;
  RTElement limits = Create::NewImmutableDictionary(false);
  for (const char* key : {"ws", "depth", "strlen", "keylen", "items"})
    limits = D_ImmutableDictionary::immutableAdd(limits, Create::NewString(key), Create::NewInteger(INT64_MAX));
  const RTElement value = callPrimitive(9, kFromJsonWithLimits, {limits, fuzz_support::textOf(data, size)});
  if (fuzz_support::failed()) {
    if (!value.isNil() || !onlyTooDeep()) __builtin_trap();
    return;
  }
  if (value.isNil()) {
    const RTElement reason = callPrimitive(0, 12, {Create::NewString("json")});
    if (fuzz_support::failed() || reason.getString().length().v() == 0) __builtin_trap();
    return;
  }
  const RTElement text = callPrimitive(9, kToJsonWithLimits, {limits, value});
  if (fuzz_support::failed() || text.isNil()) __builtin_trap();
  const RTElement again = callPrimitive(9, kFromJsonWithLimits, {limits, text});
  if (fuzz_support::failed() || again.isNil()) __builtin_trap();
  const RTElement textAgain = callPrimitive(9, kToJsonWithLimits, {limits, again});
  if (fuzz_support::failed() || !sameText(text, textAgain)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::resetErrors();
  readUnder(data, size, JSON_DEFAULT_LIMITS, false);
  const JsonLimits widest{UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX};
  readUnder(data, size, widest, true);
  throughBuiltIns(data, size);
  fuzz_support::resetErrors();
  return 0;
}
