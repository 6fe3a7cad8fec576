/*
 * Runs a call of a vorn function and keeps the hash by which its body is known. evaluateFunction
 * checks the call, pushes a frame, copies the arguments into its slots and evaluates the body
 * there. Return, Break and Continue arrive as pending errors; endOfCallWithError turns a Return
 * back into an ordinary value and the other two into evaluation errors. hashID gives a real hash
 * only after reportHash has stored one.
 */
#include "eval/tree/functional.h"

#include "eval/code_registrar.h"
#include "eval/flow_control.h"
#include "eval/packet.h"
#include "general/error_stack.h"

namespace {

// Engine locations of the assertions raised here.
constexpr const char* kFile = "functional";
constexpr int kLineDirectEvaluation = 60;

[[gnu::cold, gnu::noinline]] void notEnoughArguments(const EN_FunctionBody& body, uint64_t needed,
                                                     uint64_t supplied) {
  ErrorStack::instance().signalError<CEvalError>(
      TARVO_FILE, 17, body.location(), "Not enough parameters for function ", static_cast<unsigned long>(needed),
      " parameters needed, ", static_cast<unsigned long>(supplied), " parameters supplied");
}

[[gnu::cold, gnu::noinline]] void nonDeterministicRefused(const EN_FunctionBody& body) {
  ErrorStack::instance().signalError<CEvalError>(
      TARVO_FILE, 23, body.location(),
      "Attempt to evaluate a non-deterministic function. Non-deterministic functions are only allowed in addon "
      "context, not in regular (transaction or in-compiler) evaluation");
}

[[gnu::cold, gnu::noinline]] void noBody(const EN_FunctionBody& body) {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 29, body.location(), "Function has no body");
}

// The flow control that ends a call: its value for a Return; the escaped break or
// continue turned into an evaluation error; any other error noted and left.
[[gnu::cold, gnu::noinline]] RTElement endOfCallWithError() {
  ErrorStack& errors = ErrorStack::instance();
  switch (errors.errorKind()) {
    case CError::Return: {
      // The value is copied out first because it lives inside the current error, which the reset
      // below may discard.
      RTElement value = static_cast<const Return&>(errors.currentError()).m_value;
      if (errors.partialReset()) errors.clearFailure();
      return value;
    }
    case CError::Break:
      // Clearing comes before signalling; the other way round it would wipe the error just raised.
      errors.clearFailure();
      errors.signalError<CEvalError>(TARVO_FILE, 50, "BREAK occured outside SCAN");
      return RTElement();
    case CError::Continue:
      errors.clearFailure();
      errors.signalError<CEvalError>(TARVO_FILE, 54, "CONTINUE occured outside SCAN");
      return RTElement();
    default:
      ErrorStack::barrierHit(TARVO_FILE, 57);
      return RTElement();
  }
}

}  // namespace

RTElement EN_FunctionBody::evaluateFunction(CallContext& call, const tarvo::Handle<LambdaContext>& captured) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(66, RTElement());
  EvalContext& context = call.context();
  const uint64_t needed = parameters().size().v();
  const uint64_t supplied = call.count();
  // Only a shortage is refused. With 2 parameters and 3 arguments the call goes on, binds the
  // first two and leaves the third in call.
  if (supplied < needed) [[unlikely]] {
    notEnoughArguments(*this, needed, supplied);
    return RTElement();
  }
  if (nonDeterministic() && context.forbidNonDeterministic()) [[unlikely]] {
    nonDeterministicRefused(*this);
    return RTElement();
  }
  const GlobalID identifier = context.packet().generateNewUniqueID();
  TARVO_BARRIER(79, RTElement());
  context.PushLambdaContext(m_location, captured, identifier);
  TARVO_BARRIER(81, RTElement());
  // Both guards are built only after the push has passed its barrier, so a failed push is not
  // followed by a pop. They unwind in reverse order on each return below.
  CallLocationGuard callLocation(context, m_location);
  LambdaContextGuard frame(context);
  TARVO_BARRIER(84, RTElement());

  for (uint64_t i = 0; i < needed; ++i) {
    RTElement& slot = context.scope(i);
    TARVO_BARRIER(88, RTElement());
    const RTElement& argument = call.argument(static_cast<int32_t>(i));
    TARVO_BARRIER(90, RTElement());
    slot = argument;
  }
  // The arguments are popped only after the loop has assigned them all to slots, since argument(i)
  // hands out references obtained from call.
  call.popArguments(needed);
  TARVO_BARRIER(94, RTElement());

  const EvalNode* node = body().get();
  if (node == nullptr) [[unlikely]] {
    noBody(*this);
    return RTElement();
  }
  RTElement value = node->Evaluate(context);
  if (FlagStack::instance().m_errorPending) [[unlikely]]
    return endOfCallWithError();
  return value;
}

const HashCode& EN_FunctionBody::hashID() const {
  if (m_hashID.digest() == HashCode::MissingHash0.digest()) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 109, "Missing hash ID of function");
    return HashCode::MissingHash0;
  }
  return m_hashID;
}

void EN_FunctionBody::reportHash(const HashCode& hash) const {
  // Stored before the insert, so that hashID already answers with the new hash when the body
  // reaches the registrar.
  m_hashID = hash;
  CodeRegistrar::instance().insert(tarvo::ConstHandle<EvalNode>(this));
}

RTElement EN_FunctionBody::EvaluateImpl(EvalContext& /*context*/) const {
  ErrorStack::instance().signalError<CAssertFailed>(kFile, kLineDirectEvaluation,
                                                    "Function body can't be evaluated directly");
  return RTElement();
}

void EN_FunctionBody::Print(PrintStream& out, bool /*top*/) const {
  const auto& names = parameters();
  for (unsigned i = 0; i < names.size().v(); ++i) {
    // Two parameters a and b give "a, b->" and then the body; without parameters the text starts
    // at "->".
    if (i > 0) out << ", ";
    out << names.at(tarvo::int_e<unsigned int>(i));
  }
  out << "->";
  PrintChild(out, body().get());
}
