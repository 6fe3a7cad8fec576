#include "eval/transaction_boundary.h"

#include <vector>

#include "domains/blinded_dictionary.h"
#include "domains/immutable_dictionary.h"

namespace {

constexpr const char* kFile = "transaction";
constexpr int kLineParameterRefused = 148;

[[gnu::cold, gnu::noinline]] void refuseParameter(const std::string& refused) {
  ErrorStack::instance().signalError<CEvalError>(
      kFile, kLineParameterRefused, "Passing transaction parameter that contains value(s) with type(s) (",
      refused.c_str(), ") not allowed to be passed between packets.");
}

enum Kind { Passes, Dictionary, Blinded, Refused };

// By domain number: the stored numbers of the domain table.
Kind kindOf(DomainID id) {
  switch (id) {
    case 1:   // NIL
    case 2:   // TRUE
    case 3:   // FALSE
    case 4:   // INTEGER
    case 5:   // STRING
    case 13:  // BINARY
    case 14:  // CRYPTO_ELEMENT
    case 15:  // TIME
    case 17:  // HASH_CODE
      return Passes;
    case 11:
      return Dictionary;
    case 16:
      return Blinded;
    default:
      return Refused;
  }
}

}  // namespace

bool mayCrossPackets(const RTElement& value, std::string& refused) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(47, false);
  bool clean = true;
  std::vector<RTElement> pending{value};
  std::vector<RTElement> children;
  while (!pending.empty()) {
    const RTElement x = std::move(pending.back());
    pending.pop_back();
    children.clear();
    switch (kindOf(x.domainID())) {
      case Passes:
        continue;
      case Dictionary:
        D_ImmutableDictionary::instance().Map([&](const RTElement& part) { children.push_back(part); }, x);
        TARVO_BARRIER(60, false);
        break;
      case Blinded: {
        const BD_Set& set = D_BlindedDictionary::data(x).Contents;
        for (auto it = set.begin(&BD_Set::DefaultCondition::Instance()); it.more(); it.next()) {
          const RTEHashPair& entry = *it.datum();
          if (entry.isHidden()) continue;
          children.push_back(entry.pair.Key);
          children.push_back(entry.pair.Value);
        }
        TARVO_BARRIER(70, false);
        break;
      }
      case Refused: {
        clean = false;
        if (!refused.empty()) refused += ", ";
        const Domain* domain = x.getDomain();
        refused += domain != nullptr ? domain->Name() : "?";
        continue;
      }
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(std::move(*it));
  }
  return clean;
}

bool admitTransactionParameter(const RTElement& value) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(88, false);
  std::string refused;
  const bool clean = mayCrossPackets(value, refused);
  TARVO_BARRIER(91, false);
  if (!clean) refuseParameter(refused);
  return clean;
}
