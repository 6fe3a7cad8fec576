#pragma once
// BIP32 hierarchical deterministic keys on secp256k1.
//
// An extended key is the 78-byte BIP32 serialization followed by its 4-byte check value:
//   version 4 | depth 1 | parent fingerprint 4 | child number 4 | chain code 32 | key 33 | check 4
// with the key 00 and the private key, or a compressed point. Its Base58 text is the usual
// xprv/xpub/tprv/tpub form.
//
// Every operation first checks the key it is given: the check value ("Base58Check checksum
// mismatch"), a version among the four ("Unrecognized version(first 4 bytes) of the extended
// key."), and a key field of 00 and 1 to n-1 for private versions or a valid compressed
// point for public ones. Derivation refuses a step whose IL is not below n, whose child key
// is zero or whose child point is at infinity, naming the index. On failure every operation
// returns the all-zero blob of its result size with an evaluation error pending.

#include "general/containers/tarvo_vector_impl.h"
#include "general/ethereum_crypto.h"

namespace eth {

extern const unsigned char mainnet_public[4];   // 04 88 B2 1E, xpub
extern const unsigned char mainnet_private[4];  // 04 88 AD E4, xprv
extern const unsigned char testnet_public[4];   // 04 35 87 CF, tpub
extern const unsigned char testnet_private[4];  // 04 35 83 94, tprv

// RIPEMD-160 of length bytes at data into out. wolfSSL's failures are evaluation errors
// "Failed to init ripemd. Error code: ", "Failed to update ripemd. Error code: " and
// "Failed to finalize ripemd. Error code: " with the code; false then.
bool ripemd160(const unsigned char* data, size_t length, unsigned char out[20]);

// The checks above; true when the key passes them.
bool check_extended_key(const FixedLengthBlob<82>& key);

// The master extended private key of a 64-byte seed (HMAC-SHA512 keyed "Bitcoin seed").
FixedLengthBlob<82> root_extended_private_key_from_seed(const FixedLengthBlob<64>& seed, bool testnet);

// The private key of an extended private key ("Invalid extended key provided. Expected to be
// a private extended key." for a public one).
FixedLengthBlob<32> extract_private_from_extended(const FixedLengthBlob<82>& key);
// The uncompressed public key (X then Y) of an extended private or public key.
FixedLengthBlob<64> extract_public_from_extended(const FixedLengthBlob<82>& key);
// The extended public key of an extended private key, with its depth, parent fingerprint,
// child number and chain code.
FixedLengthBlob<82> extended_public_from_extended_private(const FixedLengthBlob<82>& key);

// The key at the end of path (indices of 2^31 and above are hardened), the i-th step
// written with depth byte (depth + 1 + i) mod 256. An empty path gives the key itself
// (derive_public_key: its extended public key). derive_public_key from a private key
// derives privately and then takes the public key, so hardened steps are allowed there;
// from a public key a hardened step fails with "Invalid extended key provided. Hardened
// key derivation is only possible with private keys.". derive_private_key from a public
// key: "Invalid extended key provided. Required parent private key to derive a child
// private key.".
FixedLengthBlob<82> derive_private_key(const FixedLengthBlob<82>& key, const tarvo::vector<unsigned int>& path,
                                       unsigned char depth);
FixedLengthBlob<82> derive_public_key(const FixedLengthBlob<82>& key, const tarvo::vector<unsigned int>& path,
                                      unsigned char depth);

}  // namespace eth
