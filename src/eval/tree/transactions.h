#pragma once
// Transactions and nested packets in code: defining a transaction, executing one on a
// packet value, and creating a packet from a loaded unit.
//
// A nested request takes its inputs from the evaluating packet: outside test mode (of the
// packet run on, or for a new packet of the evaluating one) 256 bytes of the evaluating
// packet's stream per run and a copy of its transaction time; while it has none the
// nested run fails on the missing time, like any nested failure. In test mode neither.
// A nested failure is taken as data: the whole log text, the error state cleared.

#include "eval/tree/node.h"
#include "general/containers/tarvo_string_impl.h"

// Defines the transaction name on the evaluating packet, its entry point the body's value;
// NIL. A name defined before: "Redefinition of transaction " + name, pending.
// "TRANSACTION " name "( " body ")".
class EN_Transaction final : public EvalNodeProxy<EN_Transaction, EvalNode::Transaction, tarvo::basic_string<char>,
                                                  tarvo::Handle<EvalNode>, bool> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const tarvo::basic_string<char>& name() const { return field<0>(); }
  const EvalNode* body() const { return field<1>().get(); }
  bool readOnly() const { return field<2>(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

// Runs the request envelope on a copy of the packet value database (never changed) and
// yields an array-marked dictionary: 1 the transaction's value (returnResult, not NIL),
// 0 the packet after it (returnPacket: database itself for a read-only transaction, else the
// sealed copy), 2 the failure text or "". A failed run fails the node ("While evaluating
// transaction in a nested package: " + text) unless catchErrors, which yields key 2 alone
// (not when the nested run ended the whole run: step limit, _abort, _exit).
// database not a packet: "Execute transaction: unexpected domain for database: " + domain.
// "#EXECUTE_TRANSACTION".
class EN_ExecuteTransaction final
    : public EvalNodeProxy<EN_ExecuteTransaction, EvalNode::ExecuteTransaction, tarvo::Handle<EvalNode>,
                           tarvo::Handle<EvalNode>, bool, bool, bool, bool> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const EvalNode* database() const { return field<0>().get(); }
  const EvalNode* envelope() const { return field<1>().get(); }
  bool reservedFlag() const { return field<2>(); }
  bool returnPacket() const { return field<3>(); }
  bool returnResult() const { return field<4>(); }
  bool catchErrors() const { return field<5>(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};

// A sealed secure packet of the unit unitName (as the evaluating packet's code sees the
// name, EvaluationUnitManager::getUnitFor), its series the 64 hex digits seriesId gives,
// after the unit's main code and, with initArgument, its "__init" ran on it. "__init"
// and initArgument go together ("While creating a nested packet: ..."); a failing "__init"
// gives "While evaluating an init transaction when creating a nested packet: " + text. A
// failing main code passes its own error on, but a break or continue ending it becomes
// "While creating a nested packet: " + its text. "NEW DATABASE " seriesId "(" unitName ")".
class EN_CreateDatabase final
    : public EvalNodeProxy<EN_CreateDatabase, EvalNode::CreateDatabase, tarvo::Handle<EvalNode>,
                           tarvo::basic_string<char>, tarvo::Handle<EvalNode>> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  const EvalNode* seriesId() const { return field<0>().get(); }
  const tarvo::basic_string<char>& unitName() const { return field<1>(); }
  const EvalNode* initArgument() const { return field<2>().get(); }
  RTElement EvaluateImpl(EvalContext& context) const override;
  void Print(PrintStream& out, bool top) const override;
};
