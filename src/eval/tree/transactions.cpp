#include "eval/tree/transactions.h"

#include "general/error_stack.h"

namespace {
[[gnu::cold, gnu::noinline]] RTElement notYet(const EvalNode& node) {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, __LINE__, node.location(),
                                                 "Transactions are not available");
  return RTElement();
}
}  // namespace

RTElement EN_Transaction::EvaluateImpl(EvalContext& /*context*/) const { return notYet(*this); }

void EN_Transaction::Print(PrintStream& out, bool /*top*/) const {
  out << "TRANSACTION " << name() << "( ";
  PrintChild(out, body());
  out << ")";
}

RTElement EN_ExecuteTransaction::EvaluateImpl(EvalContext& /*context*/) const { return notYet(*this); }

void EN_ExecuteTransaction::Print(PrintStream& out, bool /*top*/) const { out << "#EXECUTE_TRANSACTION"; }

RTElement EN_CreateDatabase::EvaluateImpl(EvalContext& /*context*/) const { return notYet(*this); }

void EN_CreateDatabase::Print(PrintStream& out, bool /*top*/) const {
  out << "NEW DATABASE ";
  PrintChild(out, seriesId());
  out << "(" << unitName() << ")";
}
