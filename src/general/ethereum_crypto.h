#pragma once
// secp256k1 keys, points and recoverable signatures in the forms Ethereum uses.
//
// Byte forms, big-endian: private keys and scalars 32 bytes; public keys 64 bytes X then Y
// without prefix; compressed keys 33 bytes (02 for even Y, 03 for odd, then X); addresses
// 20 bytes; recoverable signatures 65 bytes r, s, v with v = 0 or 1.
//
// Every function reports failures on the error stack and then returns its failure value:
// the all-zero blob of its size (FixedLengthBlob<N>::s_inst()), an empty byte string or
// false. Messages never quote keys.

#include "cryptography/wolfssl_wrapper.h"
#include "eval/packet_randomness.h"
#include "general/fixed_length_blob.h"

namespace eth {

using Bytes = tarvo::basic_string<unsigned char>;

// The group order n and the field prime p of secp256k1, from the library's curve table,
// built on first use.
class Secp256k1Params {
 public:
  static const Secp256k1Params& instance();

  Bytes order;  // n, 32 bytes
  Bytes prime;  // p, 32 bytes
  wolfssl_wrapper::sp_int n;
  wolfssl_wrapper::sp_int p;

 private:
  Secp256k1Params();
};

// d * G, in time independent of d. A d of zero or not below n: "Failed to make a public
// key. Error code: -216".
FixedLengthBlob<64> public_from_private(const FixedLengthBlob<32>& privateKey);
// The same point compressed, without compress_public's checks: the library's own product
// of a valid scalar is a point of the curve.
FixedLengthBlob<33> compressed_public_from_private(const FixedLengthBlob<32>& privateKey);

// The three below refuse a point whose coordinates are not below p ("Invalid public key:
// coordinate not below the field prime.") or that is off y^2 = x^3 + 7 ("Invalid public
// key: the point is not on the curve."), evaluation errors.
FixedLengthBlob<33> compress_public(const FixedLengthBlob<64>& publicKey);
// Only the prefixes 02 and 03 ("Invalid compressed public key: the prefix must be 02 or
// 03."); an X without a point: "Failed to import X9.63 into a public key.".
FixedLengthBlob<64> decompress_public(const FixedLengthBlob<33>& compressedKey);
// The last 20 bytes of Keccak-256 over the 64 key bytes.
FixedLengthBlob<20> address_from_public_key(const FixedLengthBlob<64>& publicKey);

// A recoverable signature of hash by privateKey. The nonce is RFC 6979's (HMAC-SHA256)
// hedged with 32 bytes drawn once from random.useEntropy; candidates giving r = 0, r >= n,
// s = 0 or s > n/2 give way to the next one, so s is always low and v the parity of R's Y.
// Time independent of the key and the nonce, apart from the number of candidates.
// Without entropy: the packet's refusal. The private key's range as public_from_private.
FixedLengthBlob<65> secp256k1_sign_recoverable(const FixedLengthBlob<32>& privateKey, const FixedLengthBlob<32>& hash,
                                               PacketRandomness& random);

// The compressed key of the signer of hash, with odd the parity of R's Y. r and s must be
// 1 to n-1 ("Invalid signature: r and s must lie between 1 and n - 1."; r and s of up to
// 32 bytes, leading zeros allowed); r must be the X of a point ("Failed to import X9.63
// into a public key."); a signer at infinity fails with "Error in sp_invmod".
FixedLengthBlob<33> secp256k1_ecrecover(const FixedLengthBlob<32>& hash, const Bytes& r, const Bytes& s, bool odd);

// Whether (r, s) signs hash under the compressed key. High s verifies too. r or s of zero
// or not below n: the library's refusal, the evaluation error " Error code: " and its code.
bool secp256k1_verify(const FixedLengthBlob<32>& hash, const Bytes& r, const Bytes& s,
                      const FixedLengthBlob<33>& compressedKey);

// ---- building blocks of recovery and BIP32 ----------------------------------------------------

// A + B, compressed. A = -B (the sum at infinity): "Error in sp_invmod".
FixedLengthBlob<33> add2points(const FixedLengthBlob<33>& a, const FixedLengthBlob<33>& b);
// (a + b) mod n, shortest big-endian form (empty for zero).
Bytes addmodSecp256k1(const Bytes& a, const Bytes& b);
// key = (key + tweak) mod n over 32 bytes each, in constant time. False when the sum is zero
// (key is then unspecified); nothing is reported. REQUIRES: key in 1 to n-1, tweak below n.
bool addSecretScalar(unsigned char* key, const unsigned char* tweak);
// k * P, compressed.
FixedLengthBlob<33> secp256k1_ecc_mulmod(const wolfssl_wrapper::sp_int& k, const FixedLengthBlob<33>& point);
// Whether the 32 bytes at scalar lie in 1 to n-1.
bool isValidScalar(const unsigned char* scalar);

// Signing with the extra data given (empty: RFC 6979 without hedging); what
// secp256k1_sign_recoverable runs once it has drawn its 32 bytes.
FixedLengthBlob<65> signWithExtraData(const FixedLengthBlob<32>& privateKey, const FixedLengthBlob<32>& hash,
                                      std::span<const unsigned char> extra);

}  // namespace eth
