/*
 * Builds oversized or awkward arguments for the cryptographic built-ins and lists the programs
 * that call them in a loop. Some helpers encode raw bytes (RLP items, big-endian numbers), others
 * fill dictionaries (shares, paths, transactions, TOTP options), and reduce with callOfNodes
 * builds calls whose arguments are computed by other calls. Fixed arguments go through scanOfCall,
 * while calls that can fail on their input, such as the parse of a made-up signature, go through
 * caughtScanOfCall or EN_ErrIgnore. The lambdas ignore their packet, so no entry depends on
 * another having run.
 */
#pragma once
// Test support: the cryptographic built-ins at the extremes of their arguments, each in an
// open scan until the step or memory budget ends it. Appended to hostile::programs().

#include <string>
#include <vector>

#include "support/hostile_basics.h"

namespace hostile {

// The shift is done in int before the conversion to size_t: 16 << 20 is 16,777,216, but 2048 << 20
// would no longer fit.
inline constexpr size_t kBig = 16 << 20;

// The RLP form of a byte string: short forms below 56 bytes, else the length's bytes first.
inline std::string rlpItem(const std::string& payload, unsigned char shortBase) {
  // A single byte below 0x80 is its own encoding, but only as a string: a list with a one-byte
  // payload still needs its prefix, 0xC1. The cast matters where char is signed, as a byte such as
  // 0x85 would otherwise be negative and pass the test.
  if (shortBase == 0x80 && payload.size() == 1 && static_cast<unsigned char>(payload[0]) < 0x80) return payload;
  // The length is added to the base: a 20-byte string starts with 0x94 and a 32-byte one with
  // 0xA0. An empty payload gives the base byte alone.
  if (payload.size() < 56) return std::string(1, static_cast<char>(shortBase + payload.size())) + payload;
  std::string length;
  // Inserting each low byte at the front leaves the length big-endian with no leading zero, as RLP
  // requires. 16,777,216 becomes the four bytes 01 00 00 00.
  for (size_t n = payload.size(); n > 0; n >>= 8) length.insert(length.begin(), static_cast<char>(n & 0xFF));
  // The prefix tells how many length bytes follow: with four of them it is 0x80 + 55 + 4 = 0xBB
  // for a string and 0xFB for a list.
  return std::string(1, static_cast<char>(shortBase + 55 + length.size())) + length + payload;
}

// A legacy signed transaction (nine items) whose data is dataBytes long; its signature is
// made up, so it fails once decoded and hashed.
inline RTElement signedTransaction(size_t dataBytes) {
  std::string items;
  // RLP carries no field names, so position alone gives the meaning. In a legacy Ethereum
  // transaction the order is nonce, gas price, gas limit, recipient, value, data, then v, r and s.
  for (const std::string& field : {std::string("\x01"), std::string("\x01"), std::string("\x01"), std::string(20, '\x03'),
                                   std::string("\x01"), std::string(dataBytes, 'd'), std::string("\x1b"),
                                   std::string(32, '\x11'), std::string(32, '\x22')})
    items += rlpItem(field, 0x80);
  // The list prefix can only be made once all nine items are encoded, because it holds their total
  // length. With 16 MiB of data the items come to 16,777,313 bytes, 97 more than the data.
  const std::string rlp = rlpItem(items, 0xC0);
  // The size is passed with the pointer because the encoding can hold zero bytes, as in the length
  // 01 00 00 00. It is narrowed to unsigned, so it has to stay below 4 GiB.
  return Create::NewBinary(tarvo::basic_string<unsigned char>(reinterpret_cast<const unsigned char*>(rlp.data()),
                                                              tarvo::int_e<unsigned int>(static_cast<unsigned>(rlp.size())),
                                                              tarvo::allocator()));
}

// f(arguments...) of nodes, each evaluated every time (a dictionary's lookup too).
inline H reduce(H f, const std::vector<H>& arguments) {
  tarvo::vector<H> items(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  // f must be the first item, with the arguments after it in call order. An empty argument list
  // leaves f alone in the call.
  items.push_back(f);
  for (const H& a : arguments) items.push_back(a);
  tarvo::vector<H> defaults(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  return tree::node<EN_Reduction>(std::move(items), std::move(defaults));
}
// Takes nodes where scanOfCall is given values, which is needed when an argument is itself the
// result of a call, such as the key used for signing.
inline H callOfNodes(const char* name, const std::vector<H>& arguments) { return reduce(c(builtin(name)), arguments); }

// Big-endian bytes of 2^(8 * (n - 1)) + low: a number of n bytes.
inline RTElement numberBytes(size_t n, unsigned low) {
  // n has to be at least 1, since the first and last bytes are written without a check. The
  // callers pass 513 and 17, long enough for the leading 1 and the two bytes of low to stay apart.
  std::string s(n, '\0');
  s[0] = '\x01';
  s[n - 1] = static_cast<char>(low & 0xFF);
  // The second-lowest byte of low: 1761 is 0x06E1, so the number ends in 06 E1, while 51 ends in
  // 00 33.
  if (n > 1) s[n - 2] = static_cast<char>((low >> 8) & 0xFF);
  return Create::NewBinary(tarvo::basic_string<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()),
                                                              tarvo::int_e<unsigned int>(static_cast<unsigned>(n)),
                                                              tarvo::allocator()));
}

// count shares {1: value, 2: value, ...}.
inline RTElement shareList(long long count, const RTElement& value) {
  RTElement d = Create::NewImmutableDictionary(true);
  // Keys run from 1 to count, as in Shamir's scheme the point at 0 is the secret itself. The
  // entries are all given the same value, so 255 shares of 16 MiB have a logical size of 4,080 MiB
  // although the caller builds one binary.
  for (long long i = 1; i <= count; ++i) d = D_ImmutableDictionary::immutableAdd(d, Create::NewInteger(i), value);
  return d;
}

// A path of n child indices.
inline RTElement path(long long n) {
  RTElement d = Create::NewImmutableDictionary(true);
  // Positions and child indices both start at 0, so path(100000) ends with index 99,999, below the
  // 2^31 at which BIP-32's hardened indices begin.
  for (long long i = 0; i < n; ++i) d = D_ImmutableDictionary::immutableAdd(d, Create::NewInteger(i), Create::NewInteger(i));
  return d;
}

inline RTElement transaction(size_t dataBytes) {
  // Here the fields are found by name, unlike in signedTransaction, so the order of adding them
  // carries no meaning. Only the data grows with dataBytes; the recipient keeps its 20 bytes.
  RTElement d = Create::NewImmutableDictionary(false);
  for (const char* key : {"nonce", "gasPrice", "gasLimit", "value"})
    d = D_ImmutableDictionary::immutableAdd(d, Create::NewString(key), bytes(1, 1));
  d = D_ImmutableDictionary::immutableAdd(d, Create::NewString("to"), bytes(20, 3));
  return D_ImmutableDictionary::immutableAdd(d, Create::NewString("data"), bytes(dataBytes));
}

inline RTElement mnemonic() {
  // Twelve words that form a valid BIP-39 phrase: the last word carries the checksum, so it cannot
  // be swapped freely for another.
  return Create::NewString("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about");
}

inline RTElement totpParameters(size_t keyBytes) {
  RTElement d = Create::NewImmutableDictionary(false);
  // The key length is the one thing that varies; digits, period and algorithm keep ordinary
  // values.
  d = D_ImmutableDictionary::immutableAdd(d, Create::NewString("seckey"), bytes(keyBytes));
  d = D_ImmutableDictionary::immutableAdd(d, Create::NewString("digits"), Create::NewInteger(6LL));
  d = D_ImmutableDictionary::immutableAdd(d, Create::NewString("period"), Create::NewInteger(30LL));
  return D_ImmutableDictionary::immutableAdd(d, Create::NewString("algorithm"), Create::NewString("SHA512"));
}

inline std::vector<Program> cryptoPrograms() {
  return {
      {"_rsa_encrypt, 512-byte exponent over a 1-byte modulus",
       [](Packet&) { return scanOfCall("_rsa_encrypt", {bytes(1, 2), bytes(512, 0xFF), bytes(1, 0xFB)}); }},
      {"_rsa_decrypt, 1024-byte base and exponent over a 1-byte modulus",
       [](Packet&) { return scanOfCall("_rsa_decrypt", {bytes(1024, 0x35), bytes(1024, 0xFF), bytes(1, 0xFB)}); }},
      {"_rsa4096_encrypt with 512-byte operands",
       [](Packet&) { return scanOfCall("_rsa4096_encrypt", {bytes(512, 0x35), bytes(512, 0xF7), bytes(512, 0xFB)}); }},
      {"_rsa2048_decrypt, 1024-byte exponent over a 64-byte modulus",
       [](Packet&) { return scanOfCall("_rsa2048_decrypt", {bytes(64, 0x35), bytes(1024, 0xF7), bytes(64, 0xFB)}); }},
      {"_rsa_generate_cipher_params of a 16 MiB seed",
       [](Packet&) { return scanOfCall("_rsa_generate_cipher_params", {bytes(kBig, 7)}); }},
      {"_rsa_create_key of a 16 MiB seed", [](Packet&) { return scanOfCall("_rsa_create_key", {bytes(kBig, 7)}); }},
      {"_rsa_create_key_by_params with a 16 MiB seed",
       [](Packet&) { return scanOfCall("_rsa_create_key_by_params", {bytes(64, 0xFF), bytes(64, 0xF0), bytes(kBig, 7)}); }},
      {"_rsa4096_create_key_by_params of 512-byte numbers",
       [](Packet&) {
         return scanOfCall("_rsa4096_create_key_by_params", {bytes(512, 0xFF), bytes(512, 0xF0), bytes(512, 7)});
       }},
      {"_rsa1024_generate_cipher_params of a 16 MiB seed",
       [](Packet&) { return scanOfCall("_rsa1024_generate_cipher_params", {bytes(kBig, 7)}); }},
      {"_shamir_generate_shares of a 1-byte secret, 255 of 255",
       [](Packet&) {
         // A threshold of 255 means a polynomial of 255 coefficients, worked out at 255 points:
         // 65,025 terms from a secret of one byte.
         return scanOfCall("_shamir_generate_shares",
                           {bytes(1, 1), Create::NewInteger(255LL), Create::NewInteger(255LL), bytes(32, 2)});
       }},
      {"_shamir_generate_shares of a 512-byte secret, 255 of 255",
       [](Packet&) {
         return scanOfCall("_shamir_generate_shares",
                           {bytes(512, 1), Create::NewInteger(255LL), Create::NewInteger(255LL), bytes(32, 2)});
       }},
      {"_shamir_generate_shares with a 16 MiB seed",
       [](Packet&) {
         // With both counts at 2 the polynomial work is tiny, so the length of the seed dominates.
         return scanOfCall("_shamir_generate_shares",
                           {bytes(1, 1), Create::NewInteger(2LL), Create::NewInteger(2LL), bytes(kBig, 2)});
       }},
      {"_shamir_reconstruct_secret of 255 shares over the 4097-bit prime",
       [](Packet&) {
         // The modulus is 2^4096 + 1761, and a 512-byte share has at most 4096 bits, so each share
         // is below it.
         return scanOfCall("_shamir_reconstruct_secret",
                           {Create::NewInteger(255LL), numberBytes(513, 1761), shareList(255, bytes(512, 0x77))});
       }},
      {"_shamir_reconstruct_secret of 255 shares of 16 MiB",
       [](Packet&) {
         // The modulus 2^128 + 51 takes 17 bytes, while each share is a 16 MiB number far above
         // it.
         return scanOfCall("_shamir_reconstruct_secret",
                           {Create::NewInteger(255LL), numberBytes(17, 51), shareList(255, bytes(kBig, 0x77))});
       }},
      {"_value_hash_tree of 16 MiB", [](Packet&) { return scanOfCall("_value_hash_tree", {bytes(kBig)}); }},
      {"_value_id of 16 MiB", [](Packet&) { return scanOfCall("_value_id", {text(kBig)}); }},
      {"_value_id_custom of 16 MiB under SHA-256",
       [](Packet&) {
         const RTElement metadata = D_ImmutableDictionary::immutableAdd(
             Create::NewImmutableDictionary(false), Create::NewString("hash_type"), Create::NewString("S256"));
         return scanOfCall("_value_id_custom", {text(kBig), metadata});
       }},
      {"_crypto_ripemd160 of 16 MiB", [](Packet&) { return scanOfCall("_crypto_ripemd160", {bytes(kBig)}); }},
      {"_value_id of a chain of 30 [x, x]", [](Packet&) { return scanOfCall("_value_id", {sharedChain(30, bytes(1))}); }},
      {"_value_hash_tree of a chain of 30 [x, x]",
       [](Packet&) { return scanOfCall("_value_hash_tree", {sharedChain(30, bytes(1))}); }},
      {"_crypto_sha256d of 16 MiB", [](Packet&) { return scanOfCall("_crypto_sha256d", {bytes(kBig)}); }},
      {"_crypto_hash160 of 16 MiB", [](Packet&) { return scanOfCall("_crypto_hash160", {bytes(kBig)}); }},
      {"_crypto_hmac_sha512 of a 16 MiB key and message",
       [](Packet&) { return scanOfCall("_crypto_hmac_sha512", {bytes(kBig), bytes(kBig)}); }},
      {"_ecc_c25519_sign of a 16 MiB message",
       [](Packet&) {
         // The key comes from looking up 1 in the result of the create call; the verify entry
         // below takes 0 from the same kind of result. Both the creation and the lookup are nodes,
         // so they run again at each step.
         return openScan(callOfNodes("_ecc_c25519_sign",
                                     {c(text(kBig)), reduce(callOf("_ecc_c25519_create_key", {text(64, '1')}), {c(Create::NewInteger(1LL))})}));
       }},
      {"_ecc_c25519_verify with a 16 MiB signature text",
       [](Packet&) {
         // EN_ErrIgnore encloses the whole call, so an error over the malformed signature does not
         // end the scan at its first step.
         return openScan(tree::node<EN_ErrIgnore>(
             callOfNodes("_ecc_c25519_verify", {c(text(kBig, 'Q')), c(text(64)),
                                                reduce(callOf("_ecc_c25519_create_key", {text(64, '1')}),
                                                       {c(Create::NewInteger(0LL))})})));
       }},
      {"_ecc_c25519_sign with a 16 MiB key text",
       [](Packet&) { return caughtScanOfCall("_ecc_c25519_sign", {text(64), text(kBig, 'Q')}); }},
      {"_ecc_c25519_create_key of a 16 MiB text",
       [](Packet&) { return caughtScanOfCall("_ecc_c25519_create_key", {text(kBig, '1')}); }},
      {"_crypto_validate_kind of a 16 MiB text", [](Packet&) { return scanOfCall("_crypto_validate_kind", {text(kBig)}); }},
      {"_eth_seed_from_mnemonic of a 16 MiB text",
       [](Packet&) { return scanOfCall("_eth_seed_from_mnemonic", {text(kBig)}); }},
      {"_eth_seed_from_mnemonic_with_passphrase, 16 MiB passphrase",
       [](Packet&) { return scanOfCall("_eth_seed_from_mnemonic_with_passphrase", {mnemonic(), text(kBig)}); }},
      {"_eth_derive_private_key along a 100,000-index path",
       [](Packet&) {
         // root is a call node and not a finished key, so the derivation from the seed is part of
         // each step, ahead of the walk along the path.
         H root = callOf("_eth_extended_root_key_from_seed", {bytes(64, 9), RTElement()});
         return openScan(callOfNodes("_eth_derive_private_key", {root, c(path(100000)), c(Create::NewInteger(0LL))}));
       }, true},
      {"_eth_sign of a transaction with 16 MiB of data",
       [](Packet&) { return caughtScanOfCall("_eth_sign", {bytes(32, 2), transaction(kBig), RTElement()}); }},
      {"_eth_parse_signature of a transaction with 16 MiB of data",
       [](Packet&) { return caughtScanOfCall("_eth_parse_signature", {signedTransaction(kBig)}); }},
      {"_generate_totp_key with a 16 MiB algorithm name",
       [](Packet&) {
         const RTElement options = D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false),
                                                                       Create::NewString("algorithm"), text(kBig, 'S'));
         return caughtScanOfCall("_generate_totp_key", {options});
       }},
      {"_generate_totp_code with a 16 MiB key",
       [](Packet&) {
         // The time is fixed, so each step computes the same code: 1,000,000 seconds over a period
         // of 30 gives counter 33,333. HMAC-SHA512 first hashes a key longer than its 128-byte
         // block, which here means all 16 MiB.
         return scanOfCall("_generate_totp_code", {totpParameters(kBig), Create::NewTime(1000000L, 0)});
       }},
  };
}

}  // namespace hostile
