#pragma once
// The standard domains: one row each, number, class and name of its header. The row is all
// a domain needs to be registered, to get its stream proxy in every configuration and so
// to appear in value byte forms and content hashes. The numbers are stored formats.
// Keep the rows in ascending number, MAX last.

#include "domains/binary.h"
#include "domains/blinded_dictionary.h"
#include "domains/code.h"
#include "domains/domain.h"
#include "domains/domain_crypto.h"
#include "domains/domain_reference.h"
#include "domains/hash_code.h"
#include "domains/immutable_dictionary.h"
#include "domains/integer_sequence.h"
#include "domains/integers.h"
#include "domains/primitives.h"
#include "domains/intrinsic.h"
#include "domains/packets.h"
#include "domains/safe_ref.h"
#include "domains/strings.h"
#include "domains/time.h"
#include "domains/utf8.h"

#define TARVO_STANDARD_DOMAINS(X) \
  X(1, D_NIL)                     \
  X(2, D_TRUE)                    \
  X(3, D_FALSE)                   \
  X(4, D_Integers)                \
  X(5, D_Strings)                 \
  X(6, D_Primitives)              \
  X(7, D_Code)                    \
  X(8, D_IntegerSequence)         \
  X(9, D_Packets)                 \
  X(10, D_SafeRef)                \
  X(11, D_ImmutableDictionary)    \
  X(12, D_Reference)              \
  X(13, D_Binary)                 \
  X(14, D_Crypto)                 \
  X(15, D_Time)                   \
  X(16, D_BlindedDictionary)      \
  X(17, D_HashCode)               \
  X(18, D_UTF8)                   \
  X(1023, D_MAX)

// An ordered compile-time list of domain classes.
template <typename... D>
struct Pack {};

#define TARVO_DOMAIN_IN_PACK(number, Class) , Class
namespace all_domains_detail {
template <typename... D>
struct DropFirst;
template <typename First, typename... D>
struct DropFirst<Pack<First, D...>> {
  using type = Pack<D...>;
};
}  // namespace all_domains_detail
// The standard domains in table order.
using StandardDomains =
    all_domains_detail::DropFirst<Pack<void TARVO_STANDARD_DOMAINS(TARVO_DOMAIN_IN_PACK)>>::type;
#undef TARVO_DOMAIN_IN_PACK
