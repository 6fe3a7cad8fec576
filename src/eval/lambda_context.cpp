/*
 * Builds the frames of functions and measures how deeply their slot values nest. A new closure
 * frame starts with all slots NIL, then createChildContext overwrites the global and captured
 * ones. Position i in symbols is also slot i of the new frame.
 */
#include "eval/lambda_context.h"

#include "domains/value_depth.h"
#include "eval/call_stack.h"
#include "eval/packet.h"
#include "general/containers/tarvo_allocator_impl.h"
#include "general/crypto_hash.h"

const GlobalID& missingFrameID() {
  static const GlobalID id(HashCode::MissingHash0.digest());
  return id;
}

LambdaContext::LambdaContext()
    : slots(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u)), identifier(missingFrameID()) {}

LambdaContext::LambdaContext(uint32_t count, const GlobalID& id)
    : slots(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(count)), identifier(id) {
  FlagStack::FlagStackGuard scope;
  for (uint32_t i = 0; i < count; ++i) {
    slots.push_back(RTElement());
    TARVO_CHECK(22);
  }
}

int LambdaContext::depth() const {
  // Zero is a real result for a frame without slots, so only a negative number means unmeasured.
  // Slots of depth 0, 3 and 1 give 3.
  if (m_depth >= 0) [[likely]]
    return m_depth;
  int deepest = 0;
  for (uint64_t i = 0, n = size(); i < n; ++i) {
    const int d = value_depth::of(slots.at(tarvo::int_e<unsigned int>(static_cast<unsigned int>(i))));
    if (d > deepest) deepest = d;
  }
  // Writing a slot later does not reset this, so a frame must be complete before it is first
  // measured.
  m_depth = deepest;
  return deepest;
}

LambdaContextDef::LambdaContextDef() : symbols(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u)) {}

tarvo::Handle<LambdaContext> LambdaContextDef::createChildContext(Packet& packet,
                                                                  const tarvo::Handle<LambdaContext>& enclosing,
                                                                  const GlobalID& id) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(44, tarvo::Handle<LambdaContext>());
  const uint32_t n = symbols.size().v();
  tarvo::allocator current;
  tarvo::Handle<LambdaContext> frame(current->allocate_and_construct<LambdaContext>(1, n, id));
  // Growing the slots may have failed inside the constructor; going on would index slots that do
  // not exist.
  TARVO_BARRIER(48, frame);
  for (uint32_t i = 0; i < n; ++i) {
    const SymbolDef& symbol = symbols.at(tarvo::int_e<unsigned int>(i));
    RTElement& slot = frame->slots.at(tarvo::int_e<unsigned int>(i));
    if (symbol.isGlobal) {
      slot = packet.lookupGlobal(symbol.name);
    } else if (!symbol.isOwnSlot) {
      // A negative slot is refused by the conversion, one past the end by at().
      const LambdaContext& from = enclosing ? *enclosing : *CallStack::emptyFrame();
      const tarvo::int_e<unsigned int> index(symbol.parentSlot);
      TARVO_BARRIER(58, frame);
      // If symbol 0 has parentSlot 2, the enclosing slot 2 is copied into slot 0 here.
      slot = from.slots.at(index);
    }
    TARVO_BARRIER(61, frame);
  }
  return frame;
}
