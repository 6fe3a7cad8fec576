#include "eval/tree/transactions.h"

#include <sodium/utils.h>

#include <exception>
#include <string>

#include "domains/creators.h"
#include "domains/packets.h"
#include "general/run_budget.h"
#include "eval/eval_unit.h"
#include "eval/packet.h"
#include "eval/packet_bytes.h"
#include "eval/tree_evaluator.h"
#include "general/error_stack.h"
#include "general/held_lists.h"
#include "general/hex.h"
#include "general/settings_checkpoint.h"

namespace {

constexpr const char* kInit = "__init";

tarvo::basic_string<char> text(const char* s) {
  return tarvo::basic_string<char>(s, tarvo::int_e<unsigned int>(unsigned(std::char_traits<char>::length(s))),
                                   tarvo::allocator());
}

// What a nested run left on the error stack, taken as data: the whole log, after which the
// stack is clear and the log empty. Every caller reports it again while the run has ended.
std::string captureFailure() {
  std::string message(LogAccumulator::current().text());
  ErrorStack::instance().clearEndedRun();
  return message;
}

[[gnu::cold, gnu::noinline]] void report(const EvalNode& node, const char* prefix, const std::string& message) {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 37, node.location(), prefix,
                                                 tarvo::basic_string<char>(message, tarvo::allocator()));
}

// The inputs a nested request takes from the evaluating packet: outside test mode, the next
// 256 bytes of its stream and a copy of its transaction time (none while it has none, so
// the request fails on the missing time); in test mode neither. The bytes are wiped when
// the carrier goes.
class NestedInputs {
 public:
  NestedInputs(Packet& evaluating, bool testMode) {
    if (testMode) return;
    // Drawn as hashing makes them: paid by the bytes.
    if (!run_budget::chargeBytes(sizeof m_bytes)) return;
    evaluating.nextBytes(m_bytes, sizeof m_bytes);
    entropy.data = m_bytes;
    entropy.length = sizeof m_bytes;
    if (evaluating.transactionTime() != nullptr) time.set(*evaluating.transactionTime());
  }
  NestedInputs(const NestedInputs&) = delete;
  NestedInputs& operator=(const NestedInputs&) = delete;
  ~NestedInputs() { sodium_memzero(m_bytes, sizeof m_bytes); }

  CarryEntropy entropy;
  CarryTime time;

 private:
  unsigned char m_bytes[CarryEntropy::kSize] = {};
};

// Runs the request on target; an empty message when it ran, else its failure text (the
// error state cleared) or a standard exception's text.
std::string runNested(Packet& target, const RTElement& envelope, NestedInputs& inputs, RTElement& result,
                      bool& readOnly) {
  try {
    FlagStack::FlagStackGuard scope;
    const bool ran = target.executeTransactionInternal(envelope, result, inputs.entropy, inputs.time, readOnly);
    if (FlagStack::instance().m_errorPending) return captureFailure();
    // A run that stopped without saying why still failed.
    return ran ? std::string() : std::string("Failed to execute transaction, evaluator terminated");
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The entries the evaluating run made before a nested request stay its own, paid at its own
// end; the request's end pays for what the request made (sealRunResult).
class OwnEntriesMade {
 public:
  OwnEntriesMade() : m_outer(EvaluationLimits::instance().takeEntriesMade()) {}
  ~OwnEntriesMade() { EvaluationLimits::instance().noteEntriesMade(m_outer); }
  OwnEntriesMade(const OwnEntriesMade&) = delete;
  OwnEntriesMade& operator=(const OwnEntriesMade&) = delete;

 private:
  uint64_t m_outer;
};

// 64 hex digits; a STRING holds no zero byte, so the reader sees all of it.
// The program's text is copied to end it: held while the copy lives.
void parseSeries(const tarvo::basic_string<char>& series, GlobalID& out) {
  run_budget::HeldLists held;
  if (!held.add(uint64_t{series.length().v()} + 1)) return;
  const std::string terminated(series.raw_data() == nullptr ? "" : series.raw_data(), series.length().v());
  HexParse(terminated.c_str(), out.data(), GlobalID::kSize);
}

}  // namespace

RTElement EN_Transaction::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(90, RTElement());
  if (!requireChild(body(), "transaction without a body")) return RTElement();
  const RTElement entryPoint = body()->Evaluate(context);
  TARVO_BARRIER(93, RTElement());
  tarvo::Handle<::Transaction> transaction(
      tarvo::allocator()->allocate_and_construct<::Transaction>(1, name(), entryPoint, readOnly()));
  TARVO_BARRIER(96, RTElement());
  context.packet().defineTransaction(name(), transaction);
  return RTElement();
}

void EN_Transaction::Print(PrintStream& out, bool /*top*/) const {
  out << "TRANSACTION " << name() << "( ";
  PrintChild(out, body());
  out << ")";
}

RTElement EN_ExecuteTransaction::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(109, RTElement());
  if (!requireChild(database(), "transaction request without a packet") ||
      !requireChild(envelope(), "transaction request without an envelope"))
    return RTElement();
  const RTElement target = database()->Evaluate(context);
  TARVO_BARRIER(114, RTElement());
  if (!target.matchDomain(D_Packets::instance())) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 116, location(),
                                                   "Execute transaction: unexpected domain for database: ",
                                                   domainNameOf(target));
    return RTElement();
  }
  const RTElement request = envelope()->Evaluate(context);
  TARVO_BARRIER(122, RTElement());

  // The copy a request works on, paid as the bytes copied.
  run_budget::chargeBytes(sizeof(Packet));
  TARVO_BARRIER(125, RTElement());
  tarvo::Handle<Packet> copy(
      tarvo::allocator()->allocate_and_construct<Packet>(1, *target.record<PK_Data>().packet));
  TARVO_BARRIER(126, RTElement());
  copy->unSeal();
  const OwnEntriesMade own;
  // What the request changes in the settings goes with it when it fails, caught or not.
  SettingsCheckpoint settings{SettingsCheckpoint::Nested{}};
  RTElement result;
  bool readOnly = false;
  std::string message;
  {
    NestedInputs inputs(context.packet(), copy->TestMode);
    message = runNested(*copy, request, inputs, result, readOnly);
  }
  const bool ran = message.empty() && !FlagStack::instance().m_errorPending;
  if (!ran && (!catchErrors() || EvaluationLimits::instance().stopped())) {
    report(*this, "While evaluating transaction in a nested package: ", message);
    return RTElement();
  }
  RTElement answer = Create::NewImmutableDictionary(true);
  if (ran && returnResult()) answer = answer.set(1, result);
  if (ran && returnPacket()) {
    if (readOnly) {
      answer = answer.set(0, target);
    } else {
      sealRunResult(*copy, target.record<PK_Data>().packet.get());
      TARVO_BARRIER(147, RTElement());
      answer = answer.set(0, Create::NewPacket(copy.get()));
    }
  }
  answer = answer.set(2, Create::NewString(tarvo::basic_string<char>(message, tarvo::allocator())));
  TARVO_BARRIER(152, RTElement());
  if (ran) settings.keep();
  return answer;
}

void EN_ExecuteTransaction::Print(PrintStream& out, bool /*top*/) const { out << "#EXECUTE_TRANSACTION"; }

RTElement EN_CreateDatabase::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(160, RTElement());
  if (!requireChild(seriesId(), "nested packet without a series")) return RTElement();
  const RTElement seriesValue = seriesId()->Evaluate(context);
  TARVO_BARRIER(163, RTElement());
  const tarvo::basic_string<char> series = seriesValue.getString(location());
  TARVO_BARRIER(165, RTElement());
  Packet& evaluating = context.packet();
  const tarvo::Handle<EvalUnit> unit = EvaluationUnitManager::instance().getUnitFor(evaluating.CodeID, unitName());
  TARVO_BARRIER(168, RTElement());

  const OwnEntriesMade own;
  // What the new packet's code changes in the settings goes with it when the making fails.
  SettingsCheckpoint settings{SettingsCheckpoint::Nested{}};
  // Construction entropy comes before the series is parsed; the init run's after its argument.
  NestedInputs creation(evaluating, evaluating.TestMode);
  GlobalID seriesID;
  parseSeries(series, seriesID);
  // The new packet, paid as the bytes it is made of.
  run_budget::chargeBytes(sizeof(Packet));
  TARVO_BARRIER(174, RTElement());
  tarvo::Handle<Packet> made(tarvo::allocator()->allocate_and_construct<Packet>(1, seriesID, unit->hash,
                                                                                creation.entropy, true));
  TARVO_BARRIER(177, RTElement());
  {
    EvalContext nested(*made, true);
    RTElement discarded;
    if (!TreeEvaluator::evaluate(nested, unit->root, discarded)) {
      // A break or continue of the other program's main code must not reach a guard here.
      if (ErrorStack::instance().isErrorFlowControl())
        report(*this, "While creating a nested packet: ", captureFailure());
      return RTElement();
    }
  }

  const tarvo::Handle<::Transaction> init = made->findTransaction(text(kInit));
  TARVO_BARRIER(190, RTElement());
  if (init && initArgument() == nullptr) {
    report(*this, "While creating a nested packet: ", "Init transaction found but no argument provided.");
    return RTElement();
  }
  if (!init && initArgument() != nullptr) {
    report(*this, "While creating a nested packet: ", "Init argument supplied but no init transaction found.");
    return RTElement();
  }
  if (init) {
    std::string message;
    try {
      // The argument's failure stays pending and fails the run, which reports it.
      RTElement envelope = Create::NewImmutableDictionary(false).set(text("name"), Create::NewString(kInit));
      const RTElement argument = initArgument()->Evaluate(context);
      envelope = envelope.set(text("targ"), argument);
      NestedInputs run(evaluating, evaluating.TestMode);
      RTElement result;
      bool readOnly = false;
      message = runNested(*made, envelope, run, result, readOnly);
    } catch (const std::exception& e) {
      message = e.what();
    }
    if (FlagStack::instance().m_errorPending) message = captureFailure();
    if (!message.empty()) {
      report(*this, "While evaluating an init transaction when creating a nested packet: ", message);
      return RTElement();
    }
  }
  sealRunResult(*made);
  TARVO_BARRIER(220, RTElement());
  settings.keep();
  return Create::NewPacket(made.get());
}

void EN_CreateDatabase::Print(PrintStream& out, bool /*top*/) const {
  out << "NEW DATABASE ";
  PrintChild(out, seriesId());
  out << "(" << unitName() << ")";
}
