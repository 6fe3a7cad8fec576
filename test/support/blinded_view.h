#pragma once
// Test support: the blinded set of a dictionary showing the entries of the given key codes
// whole (no value blinded in turn), every other subtree hidden under type; and the view
// holding it, NIL when the view is refused (the error pending).

#include <vector>

#include "domains/blinded_dictionary.h"
#include "domains/immutable_dictionary.h"
#include "support/merkle_reveal.h"

inline BD_Set setShowing(const RTElement& dict, const std::vector<TidbitVector>& codes, HashType type) {
  auto hide = [](const HashCode& h) {
    return RTEHashPairHandle(tarvo::allocator()->allocate_and_construct<RTEHashPair>(1, h));
  };
  auto show = [](const RTEPairHandle& e) {
    return RTEHashPairHandle(tarvo::allocator()->allocate_and_construct<RTEHashPair>(1, e->Key, e->Value, false));
  };
  return revealCodes<ID_Set, BD_Set>(D_ImmutableDictionary::data(dict).Contents, codes, type,
                                     tarvo::function<RTEHashPairHandle(const HashCode&)>(hide),
                                     tarvo::function<RTEHashPairHandle(const RTEPairHandle&)>(show));
}
inline RTElement viewShowing(const RTElement& dict, const std::vector<TidbitVector>& codes, HashType type) {
  return D_BlindedDictionary::create(setShowing(dict, codes, type));
}
