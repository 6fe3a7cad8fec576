/*
 * Decides whether a value may leave its packet by walking its distinct parts and sorting them by
 * domain number into pass, enter or refuse. mayCrossPackets does the walk and collects the refused
 * names; admitTransactionParameter runs it and turns a refusal into an evaluation error.
 */
#include "eval/transaction_boundary.h"

#include <algorithm>
#include <vector>

#include "domains/blinded_dictionary.h"
#include "domains/immutable_dictionary.h"
#include "domains/value_walk.h"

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
    // An unlisted number is refused, so a new domain stays inside its packet until it gets a case
    // above.
    default:
      return Refused;
  }
}

}  // namespace

bool mayCrossPackets(const RTElement& value, std::string& refused) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(47, false);
  bool clean = true;
  // Each refused domain is named once: a refused value reached by 2^64 paths, or a million
  // values of one domain, make one name.
  std::vector<DomainID> named;
  const bool complete = value_walk::forEachDistinct(value, [&](const RTElement& x) {
    switch (kindOf(x.domainID())) {
      case Passes:
        return value_walk::Next::kSkip;
      case Dictionary:
      case Blinded:
        return value_walk::Next::kEnter;
      case Refused:
        break;
    }
    // A refusal does not end the walk, so one message can name several domains: two values of one
    // refused domain and one of another give two names.
    clean = false;
    const DomainID id = x.domainID();
    if (std::find(named.begin(), named.end(), id) != named.end()) return value_walk::Next::kSkip;
    named.push_back(id);
    // Tests the caller's string, not named, so text already in refused is continued with a
    // separator.
    if (!refused.empty()) refused += ", ";
    const Domain* domain = x.getDomain();
    refused += domain != nullptr ? domain->Name() : "?";
    return value_walk::Next::kSkip;
  });
  TARVO_BARRIER(70, false);
  // clean speaks only for the parts the walk reached, so complete is needed too.
  return complete && clean;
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
