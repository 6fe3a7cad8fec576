/*
 * Picks how a run-time value appears in an error message by testing its domain step by step.
 * Domains whose contents should stay out of the text return early with a size, a count, a name or
 * a short prefix; what remains is rendered and cut.
 */
#include "eval/value_in_message.h"

#include "domains/binary.h"
#include "domains/blinded_dictionary.h"
#include "domains/domain_reference.h"
#include "domains/hash_code.h"
#include "domains/immutable_dictionary.h"
#include "domains/strings.h"
#include "domains/utf8.h"
#include "general/error_stack.h"

ShownValue shownInMessage(const RTElement& value) {
  const char* name = domainNameOf(value);
  // These tests must stay ahead of the rendering below: a value that fell through would have its
  // contents shown.
  if (value.matchDomain(D_Binary::instance()))
    return ShownValue::bySize(name, value.record<B_Data>().m_bytes.length().v());
  if (value.matchDomain(D_Strings::instance()))
    return ShownValue::bySize(name, D_Strings::a_str(value).length().v());
  if (value.matchDomain(D_UTF8::instance()))
    return ShownValue::bySize(name, value.record<tarvo::utf8_string>().text().length().v());
  if (value.matchDomain(D_ImmutableDictionary::instance()))
    return ShownValue::byCount(name, D_ImmutableDictionary::size(value), "entry", "entries");
  if (value.matchDomain(D_BlindedDictionary::instance()) || value.matchDomain(D_Reference::instance()))
    return ShownValue::byName(name);
  // A hash code may be made of key bytes: enough of it to tell two apart, no more.
  if (value.matchDomain(D_HashCode::instance())) return ShownValue::hashPrefix(name, value.record<HC_Data>().m_hash.digest().data());
  // With an error already pending nothing is rendered, so the same test after Visualize can only
  // mean that the rendering itself failed.
  if (FlagStack::instance().m_errorPending) return ShownValue::byName(name);
  FlagStack::FlagStackGuard scope;
  const tarvo::basic_string<char> text = value.Visualize(false);
  if (FlagStack::instance().m_errorPending) return ShownValue::byName(name);
  return ShownValue::cut(text.raw_data(), text.length().v());
}
