/*
 * Answers from one constant table, expanded from the macro list above the row type, so a domain's
 * number, name and permission stay in a single place. A lookup ends in an empty string or in a
 * refusal text.
 */
#include "eval/external_filter.h"

namespace {

// Domain numbers, names and whether host byte forms may carry them. The numbers are part
// of every stored value byte form.
#define TARVO_EXTERNAL_DOMAINS(X)                                                         \
  X(1, "NIL", true) X(2, "TRUE", true) X(3, "FALSE", true) X(4, "INTEGER", true)          \
  X(5, "STRING", true) X(6, "PRIMITIVE", false) X(7, "LAMBDA", false)                     \
  X(8, "INTEGER_SEQUENCE", false) X(9, "PACKET", false) X(10, "SAFEREF", false)           \
  X(11, "IMMUTABLE_DICTIONARY", true) X(12, "REFERENCE", false) X(13, "BINARY", true)     \
  X(14, "CRYPTO_ELEMENT", true) X(15, "TIME", true) X(16, "BLINDED_DICTIONARY", true)     \
  X(17, "HASH_CODE", true) X(18, "UTF8", false) X(1023, "MAX", false)

struct DomainRow {
  int number;
  const char* name;
  bool external;
};

constexpr DomainRow kDomains[] = {
#define TARVO_DOMAIN_ROW(number, name, external) {number, name, external},
    TARVO_EXTERNAL_DOMAINS(TARVO_DOMAIN_ROW)
#undef TARVO_DOMAIN_ROW
};

}  // namespace

std::string ExternalMessageTypeFilter::isAllowedDomain(int domain) {
  for (const DomainRow& row : kDomains) {
    if (row.number != domain) continue;
    // The numbers in the list are distinct, so the first matching row decides.
    if (row.external) return {};
    return std::string("Domain ") + row.name + " is not allowed in externally streamed data";
  }
  // Reached when no row has the number. 9 finds PACKET and is refused by that name, while 19 finds
  // nothing and is refused as "Domain 19".
  return "Domain " + std::to_string(domain) + " is not allowed in externally streamed data";
}
