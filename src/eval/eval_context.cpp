/*
 * Keeps the state one evaluation works on: a stack of call locations and a stack of lambda frames.
 * PushLambdaContext copies a closure's slots into a recycled or new frame and makes it the
 * innermost, which is the frame scope() then indexes. Call locations are pushed and popped
 * separately, and currentLocation() reads the top one. Failures travel as a pending error, which
 * the barriers check before further work.
 */
#include "eval/eval_context.h"

#include "general/containers/tarvo_allocator_impl.h"
#include "general/error_stack.h"

namespace {

// Never defined here: a tag that gives scope() its own fallback element.
struct ScopeFailure;

[[gnu::cold, gnu::noinline]] void invalidSlot(uint64_t index, uint64_t count) {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 11, SourceLocation(),
                                                 "Accessing invalid frame element ",
                                                 static_cast<unsigned long>(index), " out of ",
                                                 static_cast<unsigned long>(count));
}

}  // namespace

EvalContext::EvalContext(Packet& packet, bool forbidNonDeterministic)
    : m_packet(packet),
      m_callLocations(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u)),
      m_forbidNonDeterministic(forbidNonDeterministic),
      m_reductionTableReady(false) {}

void EvalContext::PushCallLocation(const SourceLocation& location) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(27);
  m_callLocations.push_back(SourceLocation(location));
}

void EvalContext::PopCallLocation() {
  // A pop on an empty stack does nothing.
  if (m_callLocations.size().v() > 0) m_callLocations.pop_back();
}

const SourceLocation& EvalContext::currentLocation() const {
  // No call in progress is an ordinary state (a reduction at top level), not a fault.
  static const SourceLocation none;
  if (m_callLocations.size().v() == 0) return none;
  return m_callLocations.last();
}

RTElement& EvalContext::scope(uint64_t index) {
  FlagStack::FlagStackGuard flags;
  TARVO_BARRIER(44, __Return<RTElement, ScopeFailure>::reset());
  LambdaContext& frame = *m_callStack.CurrentContext();
  const uint64_t count = frame.size();
  // Compared in 64 bits before the narrowing below; otherwise index 4294967296 would become 0 and
  // reach the first slot.
  if (index >= count) [[unlikely]] {
    invalidSlot(index, count);
    return __Return<RTElement, ScopeFailure>::reset();
  }
  return frame.slots.at(tarvo::int_e<unsigned int>(static_cast<unsigned int>(index)));
}

void EvalContext::PushLambdaContext(const SourceLocation& location, const tarvo::Handle<LambdaContext>& closure,
                                    const GlobalID& identifier) {
  FlagStack::FlagStackGuard flags;
  TARVO_BARRIER(57);
  // A null closure stands for one with no captured slots.
  const LambdaContext& from = closure ? *closure : *CallStack::emptyFrame();
  tarvo::allocator current;
  tarvo::Handle<LambdaContext> frame = m_callStack.TakeSpare(current.get());
  if (frame) {
    // As the copy fills a new frame: a failed append is reported and the copy goes on.
    const uint32_t n = from.slots.size().v();
    // Appending relies on the spare frame arriving without slots.
    for (uint32_t i = 0; i < n; ++i) frame->slots.push_back(RTElement(from.slots.at(tarvo::int_e<unsigned int>(i))));
  } else {
    frame = tarvo::Handle<LambdaContext>(current->allocate_and_construct<LambdaContext>(1, from));
  }
  // A failed allocation or append stops here, so no partly filled frame becomes the innermost.
  TARVO_BARRIER(68);
  frame->identifier = identifier;
  m_callStack.Push(location, std::move(frame));
}
