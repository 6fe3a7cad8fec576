/*
 * Ties a function body to the frame of values it captured and runs the two together. The
 * constructors bind the body and record its hash ID; a value filled from a stream has only the
 * hash, and its body is looked up on first use and then kept. Calls go through Function(), which
 * restores the body and checks its kind. The depth is measured once the frame is in place.
 */
#include "eval/lambda_wrapper.h"

#include "domains/code.h"
#include "domains/value_depth.h"
#include "eval/code_registrar.h"
#include "eval/tree/functional.h"
#include "general/error_stack.h"
#include "general/hex.h"
#include "general/merkle_set.h"
#include "general/run_budget.h"

namespace {

[[gnu::cold, gnu::noinline]] void notABody() {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 15, "Function value needs a function body");
}

[[gnu::cold, gnu::noinline]] void notFound(const HashCode& hash) {
  const tarvo::basic_string<char> hex = HexPrint(hash.digest().data(), static_cast<unsigned long>(hash.digest().size()));
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 20, "Function not found by hash code ", hex);
}

const EN_FunctionBody* asBody(const EvalNode* node) {
  // The kind test is what makes the static cast below valid; a null node also gives null.
  if (node == nullptr || node->kind() != EvalNode::FunctionBody) return nullptr;
  return static_cast<const EN_FunctionBody*>(node);
}


constexpr DomainID kLambdaDomain = 7;

// Values whose digest is fixed by their record: no handle to anything that changes (a
// dictionary's entries, a packet, a reference's place, a crypto element are left out).
bool plainValue(const RTElement& value) {
  switch (value.domainID()) {
    case 1:  // NIL
    case 2:  // TRUE
    case 3:  // FALSE
    case 4:   // INTEGER
    case 5:   // STRING
    case 6:   // PRIMITIVE
    case 8:   // INTEGER_SEQUENCE
    case 10:  // SAFEREF
    case 13:  // BINARY
    case 15:  // TIME
    case 17:  // HASH_CODE
      return true;
    default:
      // Answering false costs only the caching: keepDigest then stores nothing, except that it
      // examines function values separately.
      return false;
  }
}

}  // namespace

LambdaWrapper::LambdaWrapper() = default;

// Keeps the digest only if no captured value can change it. Slots holding 5 and "a" qualify; one
// more slot with a dictionary returns before anything is stored.
void LambdaWrapper::keepDigest(const HashCode& digest, HashType type) const {
  if (m_frame) {
    const RTElementVector& slots = m_frame->slots;
    for (unsigned i = 0; i < slots.size().v(); ++i) {
      const RTElement& slot = slots.at(tarvo::int_e<unsigned int>(i));
      if (plainValue(slot)) continue;
      if (slot.domainID() != kLambdaDomain) return;
      const tarvo::Handle<LambdaWrapper> inner = D_Code::getLambda(slot);
      // One level is enough, because the inner function value passed this same test over its own
      // slots when its digest was kept. The digest must be of the same hash type.
      if (inner && inner->keptDigest(type) == nullptr) return;
    }
  }
  m_keptDigest = digest;
  m_keptType = type;
  m_kept = true;
}

LambdaWrapper::~LambdaWrapper() {
  m_body = nullptr;
  // Read before the move below, after which m_frame no longer holds the frame.
  const LambdaContext* frame = m_frame.get();
  if (frame == nullptr) return;
  // The handle's reference passes to the queue: moved into storage never destroyed.
  alignas(tarvo::Handle<LambdaContext>) unsigned char taken[sizeof(tarvo::Handle<LambdaContext>)];
  ::new (static_cast<void*>(taken)) tarvo::Handle<LambdaContext>(std::move(m_frame));
  // Dropping the handle directly could destroy the frame, whose slots may hold further function
  // values, nesting destructors one level per link of the chain.
  merkle_detail::releaseDeferred(frame);
}

LambdaWrapper::LambdaWrapper(const tarvo::Handle<EvalNode>& body, const tarvo::Handle<LambdaContext>& enclosing,
                             Packet& packet) {
  FlagStack::FlagStackGuard scope;
  const EN_FunctionBody* function = bind(body);
  // bind returns null on failure, so this must come before function is dereferenced.
  TARVO_BARRIER(87);
  // Without a definition the value has no frame and is called on the empty frame.
  const tarvo::Handle<LambdaContextDef>& definition = function->frameDefinition();
  if (definition) m_frame = definition->createChildContext(packet, enclosing, missingFrameID());
  TARVO_BARRIER(91);
  measure();
}

LambdaWrapper::LambdaWrapper(const tarvo::ConstHandle<EvalNode>& body, const tarvo::Handle<LambdaContext>& frame)
    : m_frame(frame) {
  FlagStack::FlagStackGuard scope;
  bind(body);
  TARVO_BARRIER(107);
  measure();
}

bool LambdaWrapper::measure() {
  // A function without a frame has depth 1; one whose deepest slot has depth 3 has depth 4. Call
  // this only when m_frame is final, since the frame keeps its measured depth.
  m_depth = 1 + (m_frame ? m_frame->depth() : 0);
  return value_depth::admit(m_depth);
}

const EN_FunctionBody* LambdaWrapper::bind(const tarvo::ConstHandle<EvalNode>& body) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(118, nullptr);
  const EN_FunctionBody* function = asBody(body.get());
  if (function == nullptr) [[unlikely]] {
    notABody();
    return nullptr;
  }
  // Body and hash are set together, and neither changes when the node is refused.
  m_body = body;
  m_hashID = function->hashID();
  return function;
}

void LambdaWrapper::restore() const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(131);
  if (m_body) [[likely]]
    return;
  tarvo::ConstHandle<EvalNode> found = CodeRegistrar::instance().lookup(m_hashID);
  // m_body stays empty after a failed lookup, so a later call searches again.
  if (!found) [[unlikely]]
    return notFound(m_hashID);
  m_body = std::move(found);
}

RTElement LambdaWrapper::evaluate(CallContext& call) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(142, RTElement());
  const EN_FunctionBody* function = Function();
  TARVO_BARRIER(144, RTElement());
  // m_frame may be empty here, for a body that has no frame definition.
  return function->evaluateFunction(call, m_frame);
}

const EN_FunctionBody* LambdaWrapper::Function() const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(150, nullptr);
  restore();
  TARVO_BARRIER(152, nullptr);
  // The registrar returns a general node and restore does not check its kind, so the test is made
  // here. On failure the result is null with an error pending; callers must test the flag before
  // using it.
  const EN_FunctionBody* function = asBody(m_body.get());
  if (function == nullptr) [[unlikely]]
    notABody();
  return function;
}
