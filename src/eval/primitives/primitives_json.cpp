// JSON (collection 9): the built-ins check their arguments, call the importer or exporter
// and wrap the result; limits default to JSON_DEFAULT_LIMITS.
#include "eval/primitives/primitives_json.h"

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/value_depth.h"
#include "eval/vorn_json.h"
#include "general/containers/tarvo_ostream_memory.h"

namespace Primitives {
namespace {

constexpr const char* kFile = "primitives_json";

[[gnu::cold, gnu::noinline]] void fail(CallContext& call, const char* message) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, call.context().currentLocation(), message);
}

// The STRING of value's JSON text, or NIL when it cannot be written (nothing signalled).
RTElement toJson(const RTElement& value, const JsonLimits& limits) {
  tarvo::ostream_memory<char> out{tarvo::allocator()};
  const bool written = convert_to_json(out, value, &limits);
  if (pending() || !written) return RTElement();
  const tarvo::basic_string<char> text = out.str(tarvo::allocator());
  if (pending()) return RTElement();
  return Create::NewString(text);
}

// Limits from the dictionary argument over the defaults; false with the error pending.
bool limitsOf(const RTElement& dictionary, JsonLimits& limits) {
  limits = JSON_DEFAULT_LIMITS;
  return init_limits_from_dict(limits, dictionary);
}

RTElement toJsonPlain(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const RTElement value = call.popArgument();
  if (pending()) return RTElement();
  return toJson(value, JSON_DEFAULT_LIMITS);
}

RTElement fromJsonPlain(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentCount(1);
  if (pending()) return RTElement();
  const tarvo::basic_string<char> text = call.popStringArgument();
  if (pending()) return RTElement();
  return construct_from_json(text);
}

// The plain form's result, or the evaluation error message where it gives NIL.
RTElement orAbort(CallContext& call, RTElement (*plain)(CallContext&), const char* message) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const RTElement result = plain(call);
  if (pending()) return RTElement();
  if (result.isNil()) {
    fail(call, message);
    return RTElement();
  }
  return result;
}

}  // namespace

RTElement _to_json::evaluate(CallContext& call) { return toJsonPlain(call); }

RTElement _to_json_with_limits::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentCount(2);
  if (pending()) return RTElement();
  call.assertArgumentDomain(0, D_ImmutableDictionary::instance());
  if (pending()) return RTElement();
  const RTElement dictionary = call.popArgument();
  const RTElement value = call.popArgument();
  if (pending()) return RTElement();
  JsonLimits limits;
  if (!limitsOf(dictionary, limits)) return RTElement();
  return toJson(value, limits);
}

RTElement _to_json_or_abort::evaluate(CallContext& call) {
  return orAbort(call, toJsonPlain, "_to_json_or_abort error");
}

RTElement _from_json::evaluate(CallContext& call) { return fromJsonPlain(call); }

RTElement _from_json_with_limits::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentCount(2);
  if (pending()) return RTElement();
  const RTElement dictionary = call.popArgumentAssert(D_ImmutableDictionary::instance());
  if (pending()) return RTElement();
  const tarvo::basic_string<char> text = call.popStringArgument();
  if (pending()) return RTElement();
  JsonLimits limits;
  if (!limitsOf(dictionary, limits)) return RTElement();
  return construct_from_json(text, nullptr, &limits);
}

RTElement _from_json_or_abort::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const RTElement result = fromJsonPlain(call);
  if (pending()) return RTElement();
  // A text nesting past the value bound fails with the bound's own error, as a value made
  // that deep would.
  if (result.isNil() && last_json_refused_for_depth()) {
    value_depth::admit(tarvo::kMaxValueDepth + 1);
    return RTElement();
  }
  if (result.isNil()) fail(call, "_from_json_or_abort error.");
  return result;
}

}  // namespace Primitives
