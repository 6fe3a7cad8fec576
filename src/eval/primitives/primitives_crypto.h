#pragma once
// Collection 10: Ed25519 over Base64 key texts, TOTP, seeded RSA at four sizes and Shamir
// secret sharing. Secrets pass through all of them; no message quotes a key, a seed or a
// secret.
//
// Ed25519 (primitives_crypto_ed25519): key texts are the Base64 of raw libsodium bytes (a
// 32-byte public key, a 64-byte secret key: seed then public key), bare or between the
// "-----BEGIN PRIVATE KEY-----" / "-----END PRIVATE KEY-----" lines (PUBLIC KEY for
// verification) with line feeds; no DER inside (docs/key_crypto_forms.md). Signatures are
// the Base64 of 64 detached bytes; verification refuses any other length.
//
// TOTP (primitives_crypto_totp): RFC 6238 codes from a four-entry parameter dictionary;
// keys of at most 4096 bits drawn from the packet's entropy; times before 1970 refused.
//
// RSA (primitives_crypto_rsa): plain m^e mod n over BINARY numbers, no padding. Unpadded
// RSA is malleable and deterministic, and 512-bit keys are factored with public tools:
// neither protects anything. They stay because stored programs name them. Operands are at
// most 1024 bytes and the modulus is non-zero; a zero result is the empty BINARY.
//
// Shamir (primitives_crypto_shamir): the sharing of general/crypto_shamir; its bounds
// (secret, share count, prime) are refused there. A zero secret is the empty BINARY.

#include "eval/primitives/primitives.h"

namespace Primitives {

TARVO_COLLECTION_10(TARVO_DECLARE_PRIMITIVE)

}  // namespace Primitives
