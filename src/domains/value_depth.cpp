#include "domains/value_depth.h"

#include "domains/blinded_dictionary.h"
#include "domains/code.h"
#include "domains/domain_reference.h"
#include "domains/immutable_dictionary.h"
#include "general/error_stack.h"

namespace {

constexpr const char* kFile = "value_depth";
constexpr int kLineRefused = 40;

// Objects a blinded view's byte form opens above its deepest shown value beside the two
// per node: the value, Contents, Top and the root's PtrObject; Leaf, its PtrObject, Value
// and Key.
constexpr int kBlindedObjects = 8;
constexpr int kBoundObjects = tarvo::kObjectsPerValueLevel * tarvo::kMaxValueDepth;
static_assert(kBoundObjects >= kBlindedObjects + 2 * tarvo::kMaxBlindedTrieDepth);
static_assert(kBoundObjects < kBlindedObjects + 2 * (tarvo::kMaxBlindedTrieDepth + 1));

[[gnu::cold, gnu::noinline]] void refuse() {
  ErrorStack::instance().signalError<CEvalError>(kFile, kLineRefused, "Value nested deeper than ",
                                                 tarvo::kMaxValueDepth, " levels");
}

}  // namespace

namespace value_depth {

int of(const RTElement& value) {
  const DomainID id = value.domainID();
  if (id == D_ImmutableDictionary::instance().id()) {
    const ID_Set& set = D_ImmutableDictionary::data(value).Contents;
    return 1 + static_cast<int>(set.Nesting());
  }
  if (id == D_BlindedDictionary::instance().id()) {
    const BD_Set& set = D_BlindedDictionary::data(value).Contents;
    if (set.empty()) return 1;
    // A shown entry weighs kObjectsPerValueLevel per level of its value (RTEHashPair).
    const int objects = kBlindedObjects + static_cast<int>(set.Nesting());
    return (objects + tarvo::kObjectsPerValueLevel - 1) / tarvo::kObjectsPerValueLevel;
  }
  if (id == D_Code::instance().id()) {
    const LambdaWrapper* wrapper = value.record<C_Data>().m_wrapper.get();
    return wrapper != nullptr ? wrapper->depth() : 0;
  }
  if (id == D_Reference::instance().id()) {
    const ReferenceContents* body = value.record<R_Data>().Contents.get();
    return body != nullptr ? body->depth() : 0;
  }
  return 0;
}

bool admit(int depth) {
  if (depth <= tarvo::kMaxValueDepth) [[likely]]
    return true;
  refuse();
  return false;
}

}  // namespace value_depth
