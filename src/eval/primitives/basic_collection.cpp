// The general functions (collection 0), _return (collection 1) and the binary access
// functions (collection 4).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "domains/binary.h"
#include "domains/creators.h"
#include "domains/integers.h"
#include "domains/strings.h"
#include "general/copy_rate.h"
#include "general/run_budget.h"
#include "eval/flow_control.h"
#include "eval/primitives/primitives.h"
#include "eval/vorn_json.h"
#include "general/containers/file_system_path.h"
#include "general/evaluation_regime.h"
#include "general/serialization/s_annotations.h"
#include "general/held_lists.h"
#include "general/string_literal.h"

namespace Primitives {
namespace {

constexpr const char* kFile = "basic_collection";

// The printable texts of every remaining argument, consumed, one after the other, in a text
// held grows.
std::string remainingTexts(CallContext& call, run_budget::HeldLists& held) {
  std::string text;
  while (call.count() > 0 && !FlagStack::instance().m_errorPending) {
    const tarvo::basic_string<char> part = call.popArgument().Visualize(false);
    if (FlagStack::instance().m_errorPending) break;
    if (!held.reserveFor(text, part.length().v())) break;
    text.append(part.raw_data(), part.length().v());
  }
  return text;
}

// Writes each remaining argument's text up to its first zero byte. Nothing is flushed:
// what the host captures is the stream's buffer, and a console's stream flushes itself.
void printRemaining(CallContext& call, std::ostream& out) {
  while (call.count() > 0 && !FlagStack::instance().m_errorPending) {
    const tarvo::basic_string<char> part = call.popArgument().Visualize(false);
    if (FlagStack::instance().m_errorPending) return;
    const char* data = part.raw_data();
    const size_t length = data == nullptr ? 0 : strnlen(data, part.length().v());
    // Printed text is held for the host: it counts against the run's memory.
    if (!run_budget::chargeMemory(length)) return;
    out.write(data, static_cast<std::streamsize>(length));
  }
}

template <typename E = CEvalError, typename... P>
[[gnu::cold, gnu::noinline]] void fail(CallContext& call, const P&... parts) {
  ErrorStack::instance().signalError<E>(kFile, 0, call.context().currentLocation(), parts...);
}

// A message of the program's own, signalled as it is. The text was copied once to get here
// and is copied again: both are paid.
template <typename E>
[[gnu::cold, gnu::noinline]] void failWithText(CallContext& call, const std::string& text) {
  if (!run_budget::chargeBytes(2 * uint64_t{text.size()})) return;
  const tarvo::basic_string<char> message(text.data(),
                                          tarvo::int_e<unsigned int>(static_cast<unsigned int>(text.size())),
                                          tarvo::allocator());
  ErrorStack::instance().signalError<E>(kFile, 0, call.context().currentLocation(), message);
}

// Ends the evaluation run: the error is signalled and every later step of the run fails,
// so no catch inside the program carries on.
[[gnu::cold, gnu::noinline]] void endRun(CallContext& call, const std::string& text) {
  failWithText<CEvalError>(call, text);
  EvaluationLimits::instance().stopRun();
}

uint64_t separators(const tarvo::basic_string<char>& text) {
  const char* p = text.raw_data();
  return p == nullptr ? 0 : static_cast<uint64_t>(std::count(p, p + text.length().v(), '/'));
}

// The argument every query without input consumes.
bool consumeIgnored(CallContext& call) {
  call.popArgument();
  return !pending();
}

}  // namespace

// ---- failure and flow control --------------------------------------------------------------

// Writes its line, then ends the run (never the host process).
RTElement _abort::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  run_budget::HeldLists held;
  const std::string texts = remainingTexts(call, held);
  if (pending()) return RTElement();
  // The line is held for the host as printed text is, and copied once more for the error.
  constexpr uint64_t kLine = sizeof "Evaluation aborted: \n";
  if (!run_budget::chargeMemory(texts.size() + kLine) || !held.add(texts.size() + kLine)) return RTElement();
  std::cerr << "Evaluation aborted: " << texts << '\n';
  std::cerr.flush();
  endRun(call, "Evaluation aborted: " + texts);
  return RTElement();
}

// Ends the run with the status, the low 32 bits of an INTEGER, signed.
RTElement _exit::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const int64_t number = call.popIntegerArgument();
  if (pending()) return RTElement();
  const int32_t status = static_cast<int32_t>(static_cast<uint32_t>(number));
  endRun(call, "Evaluation exited with status " + std::to_string(status));
  return RTElement();
}

RTElement _assert::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const RTElement value = call.popArgument();
  if (pending()) return RTElement();
  if (value.isTrue()) return RTElement::True();
  fail(call, "Assertion failed");
  return RTElement();
}

namespace {
template <typename E>
RTElement abortWithText(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const RTElement value = call.popArgument();
  if (pending()) return RTElement();
  const tarvo::basic_string<char> text = value.Visualize(false);
  if (pending()) return RTElement();
  run_budget::HeldLists held;
  if (!held.add(uint64_t{text.length().v()} + 1)) return RTElement();
  failWithText<E>(call,
                  text.raw_data() == nullptr ? std::string() : std::string(text.raw_data(), text.length().v()));
  return RTElement();
}
}  // namespace

RTElement _abort_transaction::evaluate(CallContext& call) { return abortWithText<CEvalError>(call); }
RTElement _abort_transaction_provisional::evaluate(CallContext& call) {
  return abortWithText<CEvalErrorProvisional>(call);
}

RTElement _meta_stage_error::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  run_budget::HeldLists held;
  const std::string texts = remainingTexts(call, held);
  if (pending()) return RTElement();
  failWithText<CEvalError>(call, texts);
  return RTElement();
}

// Only "json" names an error source: the message of the last JSON read or write.
RTElement _last_error::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  if (!requireStrings(call, 1)) return RTElement();
  const tarvo::basic_string<char> name = call.popStringArgument();
  if (pending()) return RTElement();
  if (name.length().v() == 4 && std::memcmp(name.raw_data(), "json", 4) == 0) {
    const tarvo::basic_string<char> text = last_json_error();
    if (pending()) return RTElement();
    return Create::NewString(text);
  }
  return RTElement();
}

RTElement _return::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  RTElement value;
  if (call.count() > 0) {
    value = call.popArgument();
    if (pending()) return RTElement();
  }
  ErrorStack::instance().signalError<Return>(kFile, 0, value);
  return RTElement();
}

// ---- output and diagnostics ----------------------------------------------------------------

RTElement _print::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  printRemaining(call, std::cout);
  return RTElement();
}

RTElement _e_print::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  printRemaining(call, std::cerr);
  return RTElement();
}

RTElement _typeof::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const RTElement value = call.popArgument();
  if (pending()) return RTElement();
  return Create::NewString(value.getDomain()->Name());
}

namespace {
constexpr uint64_t kLiteralBytesPerStep = 256;
uint64_t literalSteps(uint64_t bytes) { return bytes / kLiteralBytesPerStep + (bytes % kLiteralBytesPerStep != 0); }
}  // namespace

RTElement _code_str::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const RTElement value = call.popArgument();
  if (pending()) return RTElement();
  // A text prints as itself, a window on its buffer: only other values are printed, paid
  // as every print is.
  const tarvo::basic_string<char> text =
      value.domainID() == D_Strings::instance().id() ? D_Strings::a_str(value) : value.Visualize(false);
  if (pending()) return RTElement();
  // The text is scanned by table and written again, runs without escapes copied whole and
  // escapes making it up to four times as long: about 0.25 ns a byte of each without escapes
  // (measured, release build), a step per 256 bytes of each.
  if (!run_budget::chargeSteps(literalSteps(text.length().v()))) return RTElement();
  const tarvo::basic_string<char> literal = formatStringForCode(text);
  if (pending()) return RTElement();
  // Written into pages that grow with it, fresh where they may be mapped afresh: as copied
  // twice.
  const uint64_t written = literal.length().v();
  if (!run_budget::chargeSteps(literalSteps(written) + copy_rate::pageSteps(2 * written, written))) return RTElement();
  return Create::NewString(literal);
}

RTElement _location::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const int64_t number = call.argument(0).getInteger();
  if (pending()) return RTElement();
  const tarvo::int_e<unsigned int> depth(number);
  if (pending()) return RTElement();
  call.popArguments(1);
  if (pending()) return RTElement();
  const unsigned int n = call.context().callDepth();
  if (depth.v() >= n) {
    fail(call, "_location: invalid depth ", depth.v());
    return RTElement();
  }
  return Create::NewString(call.context().callLocation(n - 1 - depth.v()).ErrPrefix());
}

RTElement _stream_annotations::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentCount(1);
  if (pending()) return RTElement();
  call.assertArgumentTypeIntegerAtPos(0);
  if (pending()) return RTElement();
  const int64_t number = call.popIntegerArgument();
  if (pending()) return RTElement();
  const bool on = AnnotationHolder::enableAnnotations(static_cast<int32_t>(static_cast<uint32_t>(number)));
  return Create::NewInteger(on ? 1LL : 0LL);
}

// ---- environment ---------------------------------------------------------------------------

RTElement _is_test_mode::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending() || !consumeIgnored(call)) return RTElement();
  return EvaluationRegime::TestMode(-1) ? RTElement::True() : RTElement::False();
}

namespace {
// Platform type numbers: 0 nitro, 1 wasm, 2 native; this engine runs natively.
RTElement platformNumber(CallContext& call, long long number) {
  FlagStack::FlagStackGuard scope;
  if (pending() || !consumeIgnored(call)) return RTElement();
  return Create::NewInteger(number);
}
}  // namespace

RTElement _get_platform_type_id::evaluate(CallContext& call) { return platformNumber(call, 2); }
RTElement _get_nitro_platform_type_id::evaluate(CallContext& call) { return platformNumber(call, 0); }
RTElement _get_wasm_platform_type_id::evaluate(CallContext& call) { return platformNumber(call, 1); }
RTElement _get_native_platform_type_id::evaluate(CallContext& call) { return platformNumber(call, 2); }

}  // namespace Primitives

// ---- paths ---------------------------------------------------------------------------------

namespace Primitives {

// Texts alone: the file system is never touched.
RTElement _resolve_file_path::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  if (!requireStrings(call, 2)) return RTElement();
  const tarvo::basic_string<char> pathText = call.popStringArgument();
  const tarvo::basic_string<char> referenceText = call.popStringArgument();
  if (pending()) return RTElement();
  // Paid before the walk: each text is read and rebuilt, and each component is a window
  // kept or dropped (at most one more than the separators).
  if (!run_budget::chargeBytes(2 * (uint64_t{pathText.length().v()} + referenceText.length().v())) ||
      !run_budget::chargeEntries(separators(pathText) + separators(referenceText) + 2))
    return RTElement();
  FileSystemPathA path;
  FileSystemPathA reference;
  path.normalize(pathText, false);
  reference.normalize(referenceText, false);
  if (pending()) return RTElement();
  tarvo::basic_string<char> resolved;
  const tarvo::basic_string<char> failure = path.getAbsolute(reference, resolved);
  if (pending()) return RTElement();
  if (failure.length().v() > 0) {
    fail(call, "Unable to resolve file path: ", failure);
    return RTElement();
  }
  return Create::NewString(resolved);
}

}  // namespace Primitives
