#include "eval/primitives/dangerous_constants.h"

#include <vector>

#include "domains/blinded_dictionary.h"
#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/primitives.h"
#include "eval/call_context.h"
#include "eval/packet.h"
#include "eval/tree/constructors.h"
#include "eval/tree/grab.h"

bool containsDangerousPrimitive(const RTElement& value) {
  FlagStack::FlagStackGuard scope;
  if (FlagStack::instance().m_errorPending) return false;
  const D_Primitives& registry = D_Primitives::instance();
  const DomainID dictionary = D_ImmutableDictionary::instance().id();
  const DomainID blinded = D_BlindedDictionary::instance().id();
  static Packet packet;
  EvalContext context(packet, true);
  std::vector<RTElement> pending{value};
  while (!pending.empty()) {
    const RTElement current = pending.back();
    pending.pop_back();
    if (registry.namesDangerous(current)) return true;
    const DomainID domain = current.domainID();
    if (domain != dictionary && domain != blinded) continue;
    CallContext call(context, current);
    Domain* d = current.getDomain();
    void* iterator = d->IBegin(call, false, false, RTElement());
    while (!FlagStack::instance().m_errorPending && d->IMore(call, current, iterator)) {
      pending.push_back(d->IReducer(call, current, iterator));
      pending.push_back(d->IProduct(call, current, iterator));
      d->INext(call, current, iterator);
    }
    d->IDestroy(call, iterator);
    if (FlagStack::instance().m_errorPending) return false;
  }
  return false;
}

const char* dangerousConstantRule(const EvalNode& node) {
  static constexpr const char* kRule = "constant names a dangerous built-in function";
  switch (node.kind()) {
    case EvalNode::PrimitiveConstant: {
      const auto& constant = static_cast<const EN_PrimitiveConstant&>(node);
      return D_Primitives::instance().namesDangerous(Create::Primitive(constant.collection(), constant.index()))
                 ? kRule
                 : nullptr;
    }
    case EvalNode::Constant:
      return containsDangerousPrimitive(static_cast<const EN_Constant&>(node).value()) ? kRule : nullptr;
    case EvalNode::ConfigLoad:
      return containsDangerousPrimitive(static_cast<const EN_ConfigLoad&>(node).configValue()) ? kRule : nullptr;
    default:
      return nullptr;
  }
}
