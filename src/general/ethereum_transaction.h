#pragma once
// Legacy Ethereum transactions, optionally bound to a chain as EIP-155 says: signing into
// the raw bytes sent to a node, and parsing raw bytes while verifying them against a key or
// recovering their signer.
//
// The six fields are byte strings taken as given: callers supply numbers as minimal
// big-endian bytes (zero as the empty string) and the recipient as 20 bytes or empty.

#include <cstdint>

#include "eval/data_element.h"
#include "eval/packet_randomness.h"
#include "general/ethereum_crypto.h"

class EvalContext;

namespace eth {

enum CHAIN_ID : unsigned char {
  MAINNET = 1,
  EXPANSE_MAINNET = 2,
  ROPSTEN = 3,
  RINKEBY = 4,
  GOERLI = 5,
  KOVAN = 42,
  INVALID = 43,  // no chain binding: the form from before EIP-155
};

// id as a chain of the table; any other number: the evaluation error "Unrecognized chain
// id: " and the number, and INVALID.
CHAIN_ID chainIdIsValid(uint64_t id);
// The chain's name as in the table ("MAINNET", ...); INVALID: the assertion "Internal
// error: chain id 'INVALID' unexpected here." and the empty text.
tarvo::basic_string<char> chainIdToString(CHAIN_ID chain);

class Transaction {
 public:
  // Empty fields, unsigned, no chain: also the failure value.
  Transaction() = default;
  Transaction(Bytes nonce, Bytes gasPrice, Bytes gasLimit, Bytes recipient, Bytes value, Bytes data, CHAIN_ID chain);

  // An unsigned transaction of value's "nonce", "gasPrice", "gasLimit", "to", "value" and
  // "data", read in that order as a program would index them (STRING keys) and bound to
  // chain. A result that is not BINARY, a missing key included, stops the reading with
  // "Invalid value domain. Expected binary, but observed: " and its domain's name.
  static Transaction fromRTElement(const RTElement& value, EvalContext& context, CHAIN_ID chain);

  // A dictionary of BINARY values under "data", "nonce", "recipient", "gasPrice", "gasLimit"
  // and "value"; signed, also "r", "s", "v" and "signer"; bound to a chain, "chain" as its
  // STRING name. NIL on failure.
  RTElement toRTElement() const;

  // The Keccak-256 digest of the RLP list of the six fields, followed for a chain by the
  // chain number and two empty strings.
  FixedLengthBlob<32> signingHash() const;

  // The raw signed transaction: the six fields, v (recovery id + 27, or + 2 * chain + 35),
  // r and s as minimal big-endian integers. The nonce is drawn as
  // secp256k1_sign_recoverable does. Empty on failure.
  Bytes sign(const FixedLengthBlob<32>& privateKey, PacketRandomness& random) const;

  // Parses raw bytes strictly: canonical RLP, exactly one list of nine byte strings and
  // nothing after it; v, r and s canonical integers, r and s of 1 to 32 bytes; v 27 or 28,
  // or 2c + 35 or 2c + 36 for a chain c of the table; s at most n/2 ("Invalid s value: above
  // half the curve order"). Without a key the signer is recovered; with one the signature must verify against it ("Signature verification failed.").
  // The result is signed, keeps v, r and s as they stood and names its signer's address.
  static Transaction fromSignature(const Bytes& raw);
  static Transaction fromSignature(const Bytes& raw, const FixedLengthBlob<33>& publicKey);
  static Transaction fromSignature(const Bytes& raw, const FixedLengthBlob<33>& publicKey, bool verify);

  Bytes nonce, gasPrice, gasLimit, recipient, value, data;
  bool isSigned = false;
  Bytes r, s, v;
  Bytes signer;  // 20-byte address, set by parsing
  CHAIN_ID chain = INVALID;
};

}  // namespace eth
