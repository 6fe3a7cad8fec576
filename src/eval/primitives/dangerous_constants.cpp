/*
 * Finds dangerous built-in functions held in constants, either in one value or in one tree node.
 * The node rule picks the constant out by node kind; whole values go through the search, which
 * walks nested dictionaries and stops at the first hit. Both ask the primitives registry for the
 * verdict.
 */
#include "eval/primitives/dangerous_constants.h"

#include "domains/blinded_dictionary.h"
#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/primitives.h"
#include "domains/value_walk.h"
#include "eval/tree/constructors.h"
#include "eval/tree/grab.h"

bool containsDangerousPrimitive(const RTElement& value) {
  FlagStack::FlagStackGuard scope;
  if (FlagStack::instance().m_errorPending) return false;
  const D_Primitives& registry = D_Primitives::instance();
  const DomainID dictionary = D_ImmutableDictionary::instance().id();
  const DomainID blinded = D_BlindedDictionary::instance().id();
  bool found = false;
  value_walk::forEachDistinct(value, [&](const RTElement& current) {
    if (registry.namesDangerous(current)) {
      found = true;
      return value_walk::Next::kStop;
    }
    // Only the two dictionary kinds are entered; a value of another domain is tested above and
    // then skipped.
    const DomainID domain = current.domainID();
    return domain == dictionary || domain == blinded ? value_walk::Next::kEnter : value_walk::Next::kSkip;
  });
  // A hit counts only if the walk ended without an error, so callers must check for a pending
  // error before trusting false.
  return found && !FlagStack::instance().m_errorPending;
}

const char* dangerousConstantRule(const EvalNode& node) {
  static constexpr const char* kRule = "constant names a dangerous built-in function";
  switch (node.kind()) {
    case EvalNode::PrimitiveConstant: {
      const auto& constant = static_cast<const EN_PrimitiveConstant&>(node);
      // The node stores just a collection and an index, so a PRIMITIVE value is made from them for
      // the registry to judge.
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
