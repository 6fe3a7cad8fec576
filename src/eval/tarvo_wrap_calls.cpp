// The facade's requests that run code: transactions, direct calls, the function lookup and
// the transaction list.
#include <optional>

#include "domains/code.h"
#include "domains/creators.h"
#include "domains/primitives.h"
#include "domains/time.h"
#include "eval/call_context.h"
#include "eval/eval_context.h"
#include "eval/packet_bytes.h"
#include "eval/tarvo_wrap.h"
#include "eval/tarvo_wrap_detail.h"
#include "general/evaluation_regime.h"
#include "general/run_budget.h"
#include "general/settings_checkpoint.h"
#include "general/shown_value.h"

using namespace tw_detail;

namespace {

constexpr const char* kSecured = "Failed to execute function. Packet is marked as secured";

// The value applied to args on a private copy of packet, non-deterministic bodies allowed;
// the copy and whatever the call did to it are dropped.
std::string apply(const Packet& packet, const RTElement& function, const std::vector<TW_Value>& args,
                  RTElement& result) {
  for (const TW_Value& a : args)
    if (a.value.isNull()) return kInvalidValue;
  SettingsCheckpoint checkpoint;
  std::string message = step("while executing function: ", [&] {
    // One run over the call and the result it hands back; what the call made goes inside it.
    std::optional<EvaluationRun> run;
    tarvo::Handle<Packet> copy = copyPacket(packet);
    if (pending()) return;
    EvalContext context(*copy, false);
    RTElementVector arguments(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    for (const TW_Value& a : args) {
      arguments.push_back(*a.value.get());
      if (pending()) return;
    }
    CallContext call(context, function, std::move(arguments), RTElement());
    call.markHostCall();
    run.emplace();
    result = call.solveReduction();
    if (!pending()) keepRunResult(result);
  });
  if (message.empty()) checkpoint.keep();
  return message;
}

// The global of that name, else the built-in function of that simple name. A test-only
// built-in is found in any mode: outside test mode, dispatch refuses it when it is called.
std::string lookup(const Packet& packet, const std::string& name, RTElement& found) {
  bool isGlobal = false;
  bool isPrimitive = false;
  const std::string message = step("Attempting to retrieve function from packet: ", [&] {
    const tarvo::basic_string<char> key = toEngine(name);
    if (pending()) return;
    isGlobal = packet.lookupGlobal(key, found);
    if (isGlobal || pending()) return;
    const D_Primitives& registry = D_Primitives::instance();
    D_Primitives::PrimitiveInfo info;
    if (!registry.find(key, info)) return;
    found = Create::Primitive(info.collection, static_cast<int>(info.index));
    isPrimitive = !pending();
  });
  if (!message.empty()) return message;
  if (isGlobal || isPrimitive) return message;
  // The name is the caller's: quoted, escaped and cut, so it can neither run long nor start a
  // line of its own.
  const ShownValue shown = ShownValue::identifier(name.data(), name.size());
  return "Failed to find function/primitive with given name: " + std::string(shown.text());
}

}  // namespace

std::string TW_PacketContext::ExecuteTransaction(TW_Value& result, const TW_Value& envelope,
                                                 const std::string& entropyHex, const TW_Value& time) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (stackShort()) [[unlikely]]
    return TW_Environment::stackRefusal();
  if (packet.isNull() || !*packet.get())
    return "Tarvo packet is invalid in ExecuteTransaction, did you miss an earlier error?";
  if (envelope.value.isNull() || time.value.isNull()) return kInvalidValue;
  if (!TW_Environment::instance()) return kNoEnvironment;

  EntropyBuffer buffer;
  CarryEntropy entropy;
  const bool testMode = EvaluationRegime::TestMode(-1);
  if (!testMode) {
    if (entropyHex.empty()) return "Obtained empty entropy while executing transaction in non-test mode.";
    std::string message = step("while parsing entropy string: ", [&] { parseEntropy(entropyHex, buffer); });
    if (!message.empty()) return message;
    entropy.data = buffer.bytes;
    entropy.length = sizeof buffer.bytes;
  }

  CarryTime when;
  if (!testMode) {
    const RTElement& t = *time.value.get();
    if (!t.matchDomain(D_Time::instance())) return "Expected time stamp while executing transaction in non-test mode";
    std::string message = step("while parsing time string: ", [&] { when.set(D_Time::time(t)); });
    if (!message.empty()) return message;
  }

  // From here a run and the sealing of what it made: any failure puts the settings back.
  SettingsCheckpoint checkpoint;
  // One run over the transaction and what it keeps: sealing the state and the result handed
  // back are its work, counted and stepped with it, and a copy that fails goes inside it.
  std::optional<EvaluationRun> run;
  tarvo::Handle<Packet> copy;
  RTElement value;
  bool readOnly = false;
  bool ran = false;
  std::string message = step("while executing transaction: ", [&] {
    copy = copyPacket(**packet.get());
    if (pending()) return;
    copy->unSeal();
    run.emplace();
    ran = copy->executeTransactionExternal(*envelope.value.get(), value, entropy, when, readOnly);
  });
  if (!message.empty()) return message;
  if (!ran) return "Failed to execute transaction, evaluator terminated";
  message = step("while sealing the packet: ", [&] {
    if (!readOnly) sealRunResult(*copy, &**packet.get());
    if (!pending()) keepRunResult(value);
  });
  if (!message.empty()) return message;

  checkpoint.keep();
  result.value.reset(value);
  if (readOnly)
    result.packet.reset_ptr(packet);
  else
    result.packet.reset(copy);
  return message;
}

std::string TW_PacketContext::ExecuteFunction(TW_Value& result, const std::string& name,
                                              const std::vector<TW_Value>& args) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (stackShort()) [[unlikely]]
    return TW_Environment::stackRefusal();
  if (packet.isNull() || !*packet.get()) return invalidPacket("ExecuteFunction1");
  if (!TW_Environment::instance()) return kNoEnvironment;
  const Packet& p = **packet.get();
  if (p.Secure) return kSecured;
  RTElement function;
  std::string message = lookup(p, name, function);
  if (!message.empty()) return message;
  RTElement value;
  message = apply(p, function, args, value);
  if (!message.empty()) return message;
  result.value.reset(value);
  result.packet.reset_ptr(packet);
  return message;
}

std::string TW_PacketContext::ExecuteFunction(TW_Value& result, const TW_Value& function,
                                              const std::vector<TW_Value>& args) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (stackShort()) [[unlikely]]
    return TW_Environment::stackRefusal();
  if (packet.isNull() || !*packet.get()) return invalidPacket("ExecuteFunction2");
  if (!TW_Environment::instance()) return kNoEnvironment;
  const Packet& p = **packet.get();
  if (p.Secure) return kSecured;
  if (function.value.isNull()) return "Failed to execute function, the function value is not set";
  RTElement value;
  const RTElement producer = *function.value.get();
  std::string message = apply(p, producer, args, value);
  if (!message.empty()) return message;
  result.value.reset(value);
  result.packet.reset_ptr(packet);
  return message;
}

std::string TW_PacketContext::GetFunction(TW_Value& result, const std::string& name) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (packet.isNull() || !*packet.get()) return invalidPacket("GetFunction");
  if (!TW_Environment::instance()) return kNoEnvironment;
  RTElement function;
  const std::string message = lookup(**packet.get(), name, function);
  if (!message.empty()) return message;
  result.value.reset(function);
  result.packet.reset_ptr(packet);
  return message;
}

bool TW_PacketContext::HasTransaction(const std::string& name) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return false;
  if (packet.isNull() || !*packet.get()) return false;
  bool found = false;
  step("", [&] {
    const tarvo::basic_string<char> key = toEngine(name);
    if (!pending()) found = static_cast<bool>((*packet.get())->findTransaction(key));
  });
  return found;
}

std::string TW_PacketContext::TransactionsList(std::vector<std::string>& names) const {
  const Turn turn;
  if (turn.refused()) [[unlikely]]
    return kOtherThreadInside;
  if (packet.isNull() || !*packet.get()) return invalidPacket("TransactionList");
  std::vector<std::string> listed;
  const std::string message = step("While listing transactions: ", [&] {
    const auto& table = (*packet.get())->Transactions;
    for (auto it = table.begin(); it.more(); it.next()) listed.push_back(toStd(table.key(it)));
  });
  if (!message.empty()) return message;
  for (std::string& n : listed) names.push_back(std::move(n));
  return message;
}
