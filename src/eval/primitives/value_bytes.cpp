// Byte forms of values: _write, and _read / _read_or_abort, which read any value a
// program hands them (dangerous: the collection is reached only by a grab).
#include <string>

#include "domains/binary.h"
#include "domains/creators.h"
#include "eval/data_element_stream.h"
#include "eval/primitives/primitives.h"
#include "eval/stream_configurations.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/copy_rate.h"
#include "general/run_budget.h"

namespace Primitives {
namespace {

using stream_configurations::DataReader;
using stream_configurations::DataWriter;

constexpr const char* kFile = "value_bytes";

[[gnu::cold, gnu::noinline]] void refuse(CallContext& call, const char* message) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, call.context().location, message);
}

// Bytes of plain work per byte read, the entries and values its parse makes included: the
// densest forms (maps of small numbers) take about half a second for the whole budget.
constexpr uint64_t kReadWorkPerByte = 4;

// The value the first argument's bytes hold; NIL with the error pending on failure.
RTElement readImpl(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentCount(1);
  if (pending()) return RTElement();
  call.assertArgumentDomain(0, D_Binary::instance());
  if (pending()) return RTElement();
  const tarvo::basic_string<unsigned char> bytes = call.popArgument().getBinary();
  if (pending()) return RTElement();
  // The copy into the stream's pages, and each byte before reading; a form refused early
  // gets back what was paid for the bytes it never reached.
  const uint64_t length = bytes.length().v();
  if (!run_budget::chargeSteps(EvaluationLimits::bulkSteps(length) + copy_rate::pageSteps(length, length)) ||
      !run_budget::chargeBytes(kReadWorkPerByte * length))
    return RTElement();
  tarvo::istream_memory<unsigned char> in(bytes.raw_data(), bytes.length(), tarvo::allocator());
  const UnreadRefund refund(in, length, kReadWorkPerByte);
  RTElement value;
  {
    DataReader::TCore core(in);
    if (pending()) return RTElement();
    {
      DataReader streamer(core);
      if (pending()) return RTElement();
      streamer.process(value, kw::get(kw::Top), false);
      if (pending()) return RTElement();
    }
    if (pending()) return RTElement();
    core.finalize();
    if (pending()) return RTElement();
    if (!in.good() || !core.good()) {
      refuse(call, "_read: deserialization failure");
      return RTElement();
    }
  }
  return value;
}

RTElement outcome(const char* kind, const RTElement& value) {
  RTElement result = Create::NewImmutableDictionary(false);
  result = result.set(tarvo::basic_string<char>("kind", tarvo::int_e<unsigned int>(4u), tarvo::allocator()),
                      Create::NewString(kind));
  return result.set(tarvo::basic_string<char>("value", tarvo::int_e<unsigned int>(5u), tarvo::allocator()), value);
}

}  // namespace

RTElement _write::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentCount(1);
  if (pending()) return RTElement();
  const RTElement value = call.popArgument();
  if (pending()) return RTElement();
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  DataWriter::TCore core(out);
  core.init();
  if (pending()) return RTElement();
  {
    DataWriter streamer(core);
    if (pending()) return RTElement();
    streamer.process(value, kw::get(kw::Top), false);
    if (pending()) return RTElement();
  }
  core.flush();
  if (pending()) return RTElement();
  if (!out.good() || !core.good()) {
    refuse(call, "_write: serialization failure");
    return RTElement();
  }
  const tarvo::basic_string<unsigned char> bytes = out.str(tarvo::allocator());
  if (pending()) return RTElement();
  // The form writes each shared part once: its size is the walk's work, field by field. Its
  // largest block is copied whole, twice (into the stream's pages, then out): 0.2 ns a byte
  // in a form in the caches, 640 bytes a step; in one whose buffers may be mapped afresh,
  // twice the pages of copy_rate.h.
  const uint64_t length = bytes.length().v();
  const uint64_t largest = core.actualLimits().m_binary_max;
  const uint64_t blockRate =
      length < copy_rate::kMappableBuffer ? EvaluationLimits::kBulkBytesPerStep : copy_rate::kFreshBytesPerStep / 2;
  const uint64_t whole = largest >= EvaluationLimits::kBulkBytesPerStep && largest <= length ? largest : 0;
  if (!run_budget::chargeBytes(length - whole) ||
      !run_budget::chargeSteps(whole / blockRate + (whole % blockRate != 0)))
    return RTElement();
  return Create::NewBinary(bytes);
}

RTElement _read_or_abort::evaluate(CallContext& call) { return readImpl(call); }

// Swallows any failure of the reading: the outcome carries the whole log text, and nothing
// stays pending; but not the end of the run, which stays pending.
RTElement _read::evaluate(CallContext& call) {
  if (pending()) return RTElement();
  RTElement value;
  const uint64_t before = call.count();
  {
    FlagStack::FlagStackGuard scope;
    value = readImpl(call);
  }
  if (!pending()) return outcome("ok", value);
  // Taken out before the reset: values cannot be made while the error is pending.
  const std::string log(LogAccumulator::current().text());
  if (!ErrorStack::instance().clearFailure()) return RTElement();
  // A refused argument is this call's all the same: left over, the outcome would be applied
  // to it and the "err" lost.
  if (before > 0 && call.count() == before) call.popArguments(1);
  const RTElement text = Create::NewString(tarvo::basic_string<char>(
      log.data(), tarvo::int_e<unsigned int>(static_cast<unsigned int>(log.size())), tarvo::allocator()));
  return outcome("err", text);
}

}  // namespace Primitives
