#pragma once
// Transactions and nested packets in code: defining a transaction, executing one on a
// packet value, and creating a packet from a loaded unit. The nodes are complete as data
// (fields, kind, printing) so every kind streams and hashes; running them needs
// transaction processing, and until it exists their evaluation is refused with
// "Transactions are not available" at the node.

#include "eval/tree/node.h"
#include "general/containers/tarvo_string_impl.h"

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

// "NEW DATABASE " seriesId "(" unitName ")".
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
