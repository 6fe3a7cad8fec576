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

#include <cstdlib>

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
// Steps a call pays before it runs, about one per microsecond it takes at most (release
// build): key generation and curve arithmetic cost far more than a node whatever their
// input. Measured: RSA key generation 1.7 ms (512 bits), 330 ms (2048), 2.3 s (4096);
// a mnemonic's seed (2048 HMAC-SHA512 rounds) 2 ms; one curve operation 20 to 60 us.
constexpr struct {
  const char* name;
  uint32_t steps;
} kFixedWork[] = {
    {"_rsa_generate_cipher_params", 4'000},      {"_rsa_create_key", 4'000},
    {"_rsa1024_generate_cipher_params", 40'000}, {"_rsa1024_create_key", 40'000},
    {"_rsa2048_generate_cipher_params", 600'000}, {"_rsa2048_create_key", 600'000},
    // One key a run: two would pass the time a run may take.
    {"_rsa4096_generate_cipher_params", 3'000'000}, {"_rsa4096_create_key", 3'000'000},
    {"_eth_seed_from_mnemonic", 3'000},          {"_eth_seed_from_mnemonic_with_passphrase", 3'000},
    {"_eth_public_from_private", 100},           {"_eth_extended_root_key_from_seed", 100},
    {"_eth_extended_public_from_extended_private", 100},
    {"_eth_derive_private_key", 100},            {"_eth_derive_public_key", 100},
    {"_eth_sign", 100},                          {"_eth_validate_and_parse_signature", 100},
    {"_eth_decompress_public", 100},             {"_ecc_c25519_sign", 100},
    {"_ecc_c25519_verify", 100},                 {"_ecc_c25519_create_key", 100},
    {"_crypto_construct_signing_keypair", 100},  {"_crypto_construct_encryption_keypair", 100},
    {"_crypto_construct_encryption_keypair_from_seed", 100},
    {"_crypto_sign_hash", 100},                  {"_crypto_verify_hash_signature", 100},
    {"_crypto_encrypt_message", 100},            {"_crypto_decrypt_message", 100},
    {"_crypto_secp256k1_sign_recoverable", 100}, {"_crypto_secp256k1_ecrecover", 100},
    {"_crypto_secp256k1_verify", 100},
    {"_shamir_generate_shares", 20},             {"_shamir_reconstruct_secret", 20},
};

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
  for (const auto& work : kFixedWork)
    if (!registry.setFixedSteps(work.name, work.steps)) std::abort();
  // Units name built-in functions by raw pairs: loading refuses constants naming dangerous ones.
  unit_check::setExtraNodeRule(&dangerousConstantRule);
}
