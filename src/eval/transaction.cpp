/*
 * Builds, copies and executes one named operation of a packet. Both entry paths first turn away a
 * repeated initialisation, then share run, which packs the arguments, calls the entry point
 * through a CallContext and hands back its value. The host path works in the caller's context,
 * while the internal path makes its own and checks the argument before the call and the value
 * after it. Neither path writes result or raises InvocationCount until its last check has passed,
 * so a failed call leaves both as they were.
 */
#include "eval/transaction.h"

#include <cstring>
#include <string>

#include "domains/strings.h"
#include "domains/time.h"
#include "eval/call_context.h"
#include "eval/eval_context.h"
#include "eval/packet.h"
#include "eval/transaction_boundary.h"
#include "general/shown_value.h"

namespace {

constexpr const char* kFile = "transaction";

enum Line : int {
  kLineInitialized = 101,
  kLineNoTime = 112,
  kLineResultRefused = 166,
};

bool isInitName(const tarvo::basic_string<char>& name) {
  constexpr char kInit[] = "__init";
  // sizeof counts the closing zero, so 7 - 1 = 6. The length is compared first, which keeps memcmp
  // within the name's bytes and makes "__init2" an ordinary name.
  constexpr unsigned kLength = sizeof kInit - 1;
  return name.length().v() == kLength && std::memcmp(name.raw_data(), kInit, kLength) == 0;
}

}  // namespace

Transaction::Transaction(const tarvo::basic_string<char>& name, const RTElement& entryPoint, bool readOnly)
    : Name(name), EntryPoint(entryPoint), ReadOnly(readOnly), Kind(isInitName(name) ? Initialization : Ordinary) {}

Transaction::Transaction(const Transaction& other)
    : tarvo::RefCountableDecorator<Transaction>(),
      Name(other.Name),
      EntryPoint(other.EntryPoint),
      ReadOnly(other.ReadOnly),
      Kind(other.Kind),
      InvocationCount(other.InvocationCount) {}

tarvo::Handle<Transaction> Transaction::clone() const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(44, tarvo::Handle<Transaction>());
  // Passing *this selects the copy constructor, so InvocationCount travels along: a clone of an
  // initialisation that has run is refused just like its source.
  Transaction* copy = tarvo::allocator()->allocate_and_construct<Transaction>(1, *this);
  TARVO_BARRIER(46, tarvo::Handle<Transaction>());
  return tarvo::Handle<Transaction>(copy);
}

// Signals the error itself, so callers only return false. An initialisation passes at count 0 and
// is refused from 1 on; an ordinary transaction passes at any count.
bool Transaction::alreadyInitialized() const {
  if (Kind != Initialization || InvocationCount == 0) return false;
  ErrorStack::instance().signalError<CEvalError>(kFile, kLineInitialized, "Initialization transaction ",
                                                 ShownValue::identifier(Name.raw_data(), Name.length().v()),
                                                 " has already been executed.");
  return true;
}

bool Transaction::run(EvalContext& context, Packet& packet, const RTElement& argument, const RTElement& envelope,
                      const char* origin, bool isSigned, bool isEncrypted, RTElement& result) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(60, false);
  const VornTime* time = packet.transactionTime();
  if (time == nullptr) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>(kFile, kLineNoTime, "Transaction run without a transaction time");
    return false;
  }
  RTElementVector arguments(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  arguments.push_back(RTElement(argument));
  arguments.push_back(RTElement(envelope));
  arguments.push_back(D_Strings::create(origin));
  arguments.push_back(isSigned ? RTElement::True() : RTElement());
  arguments.push_back(isEncrypted ? RTElement::True() : RTElement());
  arguments.push_back(D_Time::create(*time));
  // One check covers the building of all the arguments, so the entry point is not called with a
  // partly failed list.
  TARVO_BARRIER(73, false);
  CallContext call(context, EntryPoint, std::move(arguments), RTElement());
  RTElement value = call.solveReduction();
  TARVO_BARRIER(76, false);
  result = value;
  return true;
}

bool Transaction::executeExternal(EvalContext& context, Packet& packet, const RTElement& argument,
                                  const RTElement& envelope, bool& readOnly, bool isSigned, bool isEncrypted,
                                  bool user, RTElement& result) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(85, false);
  // Comes before readOnly is written: a refused repeat leaves the caller's flag alone, whereas a
  // run that fails later has already set it.
  if (alreadyInitialized()) return false;
  readOnly = ReadOnly;
  RTElement value;
  if (!run(context, packet, argument, envelope, user ? "user" : "external", isSigned, isEncrypted, value)) {
    TARVO_BARRIER(90, false);
    return false;
  }
  result = value;
  ++InvocationCount;
  return true;
}

bool Transaction::executeInternal(Packet& packet, const RTElement& argument, const RTElement& envelope, bool isSigned,
                                  bool isEncrypted, RTElement& result) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(101, false);
  if (alreadyInitialized()) return false;
  // The gate leaves its own error pending. Standing before the context is built, it stops a
  // refused argument before any evaluation.
  if (!admitTransactionParameter(argument)) return false;
  EvalContext context(packet, true);
  RTElement value;
  if (!run(context, packet, argument, envelope, "local", isSigned, isEncrypted, value)) {
    TARVO_BARRIER(107, false);
    return false;
  }
  std::string refused;
  const bool cleanResult = mayCrossPackets(value, refused);
  // mayCrossPackets also returns false when the walk itself fails. Leaving here first keeps that
  // error from being followed by a refusal message with an incomplete list of types.
  TARVO_BARRIER(112, false);
  if (!cleanResult) {
    ErrorStack::instance().signalError<CEvalError>(
        kFile, kLineResultRefused, "Value returned from a transaction contains value(s) with type(s) ",
        refused.c_str(), " which are not valid for passing between packet boundaries.");
    return false;
  }
  result = value;
  ++InvocationCount;
  return true;
}
