/*
 * Implements function values: a record holds one counted handle to a LambdaWrapper, and a call
 * runs that wrapper on the call context. Comparing and rendering go through C_Data::Function,
 * which fetches the body from the wrapper and gives null on failure, while calling works on the
 * handle itself. Failures travel as the pending error in FlagStack, so a placeholder result such
 * as empty text or MissingHash0 has to be read together with that flag.
 */
#include "domains/code.h"

#include <cstring>

#include "domains/domain_record.h"
#include "eval/tree/functional.h"

namespace {

constexpr const char* kFile = "code";

enum Line : int {
  kLineFunction = 19,
  kLineVisualize = 25,
  kLineVisualizeBody = 30,
  kLineReduction = 36,
  kLineReductionFailed = 40,
  kLineCreate = 45,
  kLineGetLambda = 53,
  kLineSerialize = 60,
};

// The hash ID the value is compared by; MissingHash0 with the error pending.
const HashCode& hashOf(const RTElement& value) {
  const EN_FunctionBody* body = value.record<C_Data>().Function();
  if (body == nullptr) return HashCode::MissingHash0;
  return body->hashID();
}

}  // namespace

void code_detail::emptyRecord() {
  // An error already pending stays the one reported; a second one here would hide the earlier
  // cause.
  if (FlagStack::instance().m_errorPending) return;
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, "Function value is empty");
}

void code_detail::serializeBarrier() { ErrorStack::barrierHit(kFile, kLineSerialize); }

const EN_FunctionBody* C_Data::Function() const {
  FlagStack::FlagStackGuard scope;
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    ErrorStack::barrierHit(kFile, kLineFunction);
    return nullptr;
  }
  if (!m_wrapper) [[unlikely]] {
    code_detail::emptyRecord();
    return nullptr;
  }
  // Held for the lookup: nothing the registrar does may release it under us.
  const tarvo::Handle<LambdaWrapper> held = m_wrapper;
  return held->Function();
}

void D_Code::evaluateReduction(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (domainBarrier(kFile, kLineReduction)) return;
  // Held until the body has run: the body may replace the producer that holds it.
  const tarvo::Handle<LambdaWrapper> held = getLambda(call.producer());
  // A pending error was turned away above, so an empty handle here means an empty record.
  if (!held) [[unlikely]]
    return code_detail::emptyRecord();
  RTElement value = held->evaluate(call);
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    ErrorStack::barrierHit(kFile, kLineReductionFailed);
    return;
  }
  call.setResult(value);
}

tarvo::basic_string<char> D_Code::Visualize(const RTElement& value, bool) {
  FlagStack::FlagStackGuard scope;
  if (domainBarrier(kFile, kLineVisualize)) return tarvo::basic_string<char>();
  const EN_FunctionBody* body = value.record<C_Data>().Function();
  if (body == nullptr) [[unlikely]] {
    ErrorStack::barrierHit(kFile, kLineVisualizeBody);
    return tarvo::basic_string<char>();
  }
  // The strlen below needs this prefix to be non-null and NUL-terminated; the text takes exactly
  // that many bytes.
  const char* prefix = body->location().ErrPrefix();
  return tarvo::basic_string<char>(prefix, tarvo::int_e<unsigned int>(static_cast<unsigned int>(std::strlen(prefix))),
                                   tarvo::allocator());
}

void D_Code::initData(RTElement& value) { makeRecord<C_Data>(value); }

void D_Code::emplaceData(const RTElement& source, RTElement& target) {
  makeRecord<C_Data>(target, source.record<C_Data>());
}

void D_Code::destroyData(RTElement& value) { dropRecord<C_Data>(value); }

// If both records are empty, hashOf(b) signals the error, hashOf(a) then stops at the barrier in
// Function, and both sides become MissingHash0. The bool means nothing unless no error is pending
// afterwards.
bool D_Code::Equals(const RTElement& a, const RTElement& b) {
  const HashCode& y = hashOf(b);
  const HashCode& x = hashOf(a);
  return x == y;
}

bool D_Code::Less(const RTElement& a, const RTElement& b) {
  const HashCode& y = hashOf(b);
  const HashCode& x = hashOf(a);
  return x < y;
}

RTElement D_Code::create(const tarvo::Handle<LambdaWrapper>& wrapper) {
  FlagStack::FlagStackGuard scope;
  if (domainBarrier(kFile, kLineCreate)) return RTElement();
  RTElement result(instance());
  result.record<C_Data>().m_wrapper = wrapper;
  return result;
}

tarvo::Handle<LambdaWrapper> D_Code::getLambda(const RTElement& value) {
  FlagStack::FlagStackGuard scope;
  if (domainBarrier(kFile, kLineGetLambda)) return {};
  // Returned by value, so the caller owns a reference of its own; evaluateReduction relies on that
  // when the body replaces the producer.
  return value.record<C_Data>().m_wrapper;
}
