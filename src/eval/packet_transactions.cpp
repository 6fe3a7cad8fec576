// Transaction requests on a packet: the code's own envelope decoder, then the transaction
// it names, run on a clone that is stored back.
#include <cstring>

#include "domains/strings.h"
#include "eval/call_context.h"
#include "eval/eval_context.h"
#include "eval/packet.h"
#include "eval/transaction_boundary.h"
#include "general/run_budget.h"
#include "general/shown_value.h"

namespace {

constexpr const char* kFile = "eval/packet";
// Looked up among the packet's own globals, so the packet's code decides how its envelopes are
// decoded.
constexpr const char* kDecoder = "::__t_wrapper::process_transaction_envelope";

// Passed beside kFile to signalError as fixed numbers, so they stay the same when code above them
// moves.
enum Line : int {
  kLineDecoderMissing = 301,
  kLineNotValid = 340,
  kLineNotFound = 372,
};

// Measures with strlen, so s must be non-null and ends at its first zero byte.
tarvo::basic_string<char> text(const char* s) {
  return tarvo::basic_string<char>(s, tarvo::int_e<unsigned int>(unsigned(std::strlen(s))), tarvo::allocator());
}

// value[key]: one reduction with the STRING key.
RTElement at(EvalContext& context, const RTElement& value, const char* key) {
  // A pending error yields an empty RTElement, so callers must pass a barrier before they use what
  // they got.
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(31, RTElement());
  RTElementVector arguments(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  arguments.push_back(D_Strings::create(key));
  TARVO_BARRIER(34, RTElement());
  CallContext call(context, value, std::move(arguments), RTElement());
  return call.solveReduction();
}

}  // namespace

// Runs the decoder on the envelope as one reduction, then picks its result apart with seven keyed
// reductions through at(). The outputs are filled one by one, so after false some may already be
// set and none should be used.
bool Packet::processTransactionEnvelope(EvalContext& context, const RTElement& envelope,
                                        tarvo::basic_string<char>& name, RTElement& argument, RTElement& decoded,
                                        bool& isSigned, bool& isEncrypted, bool& hasEnvelope) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(45, false);
  RTElement decoder;
  const bool found = lookupGlobal(text(kDecoder), decoder);
  // Tested before found, so that an error raised by the lookup itself is kept and not followed by
  // the "not found" message.
  TARVO_BARRIER(48, false);
  if (!found) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>(kFile, kLineDecoderMissing, "Internal error: Symbol ", kDecoder,
                                                   " not found.");
    return false;
  }
  RTElementVector arguments(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  arguments.push_back(RTElement(envelope));
  TARVO_BARRIER(56, false);
  CallContext call(context, decoder, std::move(arguments), RTElement());
  const RTElement d = call.solveReduction();
  TARVO_BARRIER(59, false);
  // When at() fails, isTrue() reads an empty element; the barrier on the next line drops that
  // answer before anything acts on it.
  isSigned = at(context, d, "is_signed").isTrue();
  TARVO_BARRIER(61, false);
  isEncrypted = at(context, d, "is_encrypted").isTrue();
  TARVO_BARRIER(63, false);
  hasEnvelope = at(context, d, "has_envelope").isTrue();
  TARVO_BARRIER(65, false);
  decoded = at(context, d, "decoded_envelope");
  TARVO_BARRIER(67, false);
  // The name and argument sit one level deeper: d["decoded_message"]["name"] and
  // d["decoded_message"]["targ"].
  const RTElement message = at(context, d, "decoded_message");
  TARVO_BARRIER(69, false);
  const RTElement named = at(context, message, "name");
  TARVO_BARRIER(71, false);
  name = named.getString();
  TARVO_BARRIER(73, false);
  argument = at(context, message, "targ");
  TARVO_BARRIER(75, false);
  return true;
}

// Entropy and time are set before decoding, and one context serves both the decoder and the
// transaction. A failure while decoding therefore leaves the packet with the new entropy and time
// already in place.
bool Packet::executeTransactionExternal(const RTElement& envelope, RTElement& result, CarryEntropy& entropy,
                                        const CarryTime& time, bool& readOnly) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(82, false);
  // One budget for the envelope's decoding and the transaction: each reduction below would
  // otherwise arm its own.
  EvaluationRun run;
  // The host's values cross into the packet as a nested request's do.
  if (!admitTransactionParameter(envelope)) return false;
  initEntropyBuffer(entropy);
  TARVO_BARRIER(89, false);
  initTransactionTime(time);
  TARVO_BARRIER(91, false);
  EvalContext context(*this, true);
  tarvo::basic_string<char> name;
  RTElement argument, decoded;
  bool isSigned = false, isEncrypted = false, hasEnvelope = false;
  if (!processTransactionEnvelope(context, envelope, name, argument, decoded, isSigned, isEncrypted, hasEnvelope))
    return false;
  const tarvo::Handle<Transaction> stored = findTransaction(name);
  // Separates a failed search from a null handle, which means that no transaction has this name.
  TARVO_BARRIER(99, false);
  if (!stored) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>(kFile, kLineNotValid, "Transaction ",
                                                   ShownValue::identifier(name.raw_data(), name.length().v()),
                                                   " is not valid for this container");
    return false;
  }
  // The run works on a clone, so the transaction held in the set is not the object being executed.
  tarvo::Handle<Transaction> clone = stored->clone();
  TARVO_BARRIER(107, false);
  // The envelope flag is passed negated: has_envelope true arrives as false.
  const bool ran = clone->executeExternal(context, *this, argument, decoded, readOnly, isSigned, isEncrypted,
                                          !hasEnvelope, result);
  // With an error pending this returns before the clone is stored, so the set keeps its earlier
  // entry. A false ran without a pending error still goes on to the insert.
  TARVO_BARRIER(110, false);
  // A failed run leaves the count as it was, so only a successful one needs storing.
  Transactions = Transactions.Insert(name, clone);
  TARVO_BARRIER(113, false);
  return ran;
}

// Opens no EvaluationRun of its own, unlike executeTransactionExternal, since the request arises
// inside an evaluation.
bool Packet::executeTransactionInternal(const RTElement& envelope, RTElement& result, CarryEntropy& entropy,
                                        const CarryTime& time, bool& readOnly) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(120, false);
  // The envelope comes from another packet's evaluation: it is walked before this packet's
  // decoder sees it.
  if (!admitTransactionParameter(envelope)) return false;
  tarvo::basic_string<char> name;
  RTElement argument, decoded;
  bool isSigned = false, isEncrypted = false, hasEnvelope = false;
  {
    // This context serves the decoder alone and ends with the block; executeInternal below is
    // given the packet, not a context.
    EvalContext context(*this, true);
    if (!processTransactionEnvelope(context, envelope, name, argument, decoded, isSigned, isEncrypted, hasEnvelope))
      return false;
  }
  // Set only after decoding succeeds, the reverse of the external path: the decoder runs before
  // this request's entropy and time are installed, and a refused envelope leaves both untouched.
  initEntropyBuffer(entropy);
  TARVO_BARRIER(133, false);
  initTransactionTime(time);
  TARVO_BARRIER(135, false);
  const tarvo::Handle<Transaction> stored = findTransaction(name);
  TARVO_BARRIER(137, false);
  if (!stored) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>(kFile, kLineNotFound, "Not found transaction name ",
                                                   ShownValue::identifier(name.raw_data(), name.length().v()));
    return false;
  }
  tarvo::Handle<Transaction> clone = stored->clone();
  TARVO_BARRIER(144, false);
  // Taken before the run, so the caller has the value even when the run fails; the earlier returns
  // leave readOnly as it was.
  readOnly = clone->ReadOnly;
  const bool ran = clone->executeInternal(*this, argument, decoded, isSigned, isEncrypted, result);
  TARVO_BARRIER(147, false);
  // Inserts into the set as it stands after the run, so changes the run made under other names are
  // kept.
  Transactions = Transactions.Insert(name, clone);
  TARVO_BARRIER(149, false);
  return ran;
}
