#include "domains/all.h"

bool DomainRegistrar::RegisterStandardDomains() {
  if (s_registration) return true;
  // Set first: a domain made during registration that asks for the table finds it filling,
  // not a second registration.
  s_registration = true;
#define TARVO_ENTER_DOMAIN(number, Class) s_instance.enter<Class>(number);
  TARVO_STANDARD_DOMAINS(TARVO_ENTER_DOMAIN)
#undef TARVO_ENTER_DOMAIN
  return true;
}
