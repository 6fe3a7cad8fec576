#include "eval/primitives/primitives.h"

#include "domains/domain_crypto_primitives.h"
#include "eval/primitives/conversions_collection.h"
#include "eval/primitives/crypto_encoding_primitives.h"
#include "eval/primitives/crypto_hash_primitives.h"
#include "eval/primitives/crypto_signature_primitives.h"
#include "eval/primitives/dangerous_constants.h"
#include "eval/primitives/ethereum_collection.h"
#include "eval/primitives/primitives_crypto.h"
#include "eval/primitives/primitives_json.h"
#include "eval/primitives/string_collection.h"
#include "eval/primitives/time_collection.h"
#include "eval/primitives/utf8_collection.h"
#include "eval/unit_check.h"

namespace Primitives {
namespace {

using Properties = D_Primitives::Properties;

// The first type is void: the lists below are written as ", T" per function.
template <typename Void, typename... T>
void registerBuilt(D_Primitives& registry, uint32_t number, const Properties& properties) {
  D_Primitives::Collection collection(number, properties);
  (collection.add<T>(), ...);
  registry.registerCollection(std::move(collection));
}

#define TARVO_CLASS_IN_LIST(name) , ::Primitives::name
#define TARVO_REGISTER_BUILT(number, properties)                                                         \
  registerBuilt<void TARVO_COLLECTION_##number(TARVO_CLASS_IN_LIST)>(registry, number, properties)

}  // namespace

}  // namespace Primitives

// One explicit routine in the fixed load order; the final registry does not depend on it
// while no number or name is registered twice.
void registerStandardPrimitives(D_Primitives& registry) {
  using namespace Primitives;
  const Properties none{};
  TARVO_REGISTER_BUILT(11, none);
  TARVO_REGISTER_BUILT(12, none);
  TARVO_REGISTER_BUILT(2, none);
  TARVO_REGISTER_BUILT(6, none);
  TARVO_REGISTER_BUILT(0, none);
  TARVO_REGISTER_BUILT(3, none);
  TARVO_REGISTER_BUILT(5, none);
  TARVO_REGISTER_BUILT(15, none);
  TARVO_REGISTER_BUILT(14, none);
  TARVO_REGISTER_BUILT(16, none);
  TARVO_REGISTER_BUILT(17, none);
  TARVO_REGISTER_BUILT(1, none);
  TARVO_REGISTER_BUILT(13, (Properties{false, true}));
  TARVO_REGISTER_BUILT(4, none);
  TARVO_REGISTER_BUILT(7, (Properties{true, false}));
  TARVO_REGISTER_BUILT(9, none);
  TARVO_REGISTER_BUILT(10, none);
  // Units name built-in functions by raw pairs: loading refuses constants naming dangerous ones.
  unit_check::setExtraNodeRule(&dangerousConstantRule);
}
