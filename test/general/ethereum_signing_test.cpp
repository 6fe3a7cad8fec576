// Signing, verification and recovery at the edges of their inputs: the candidate rule
// against a model written with plain modular arithmetic, hashes at and beyond the group
// order, and the refusals that keep their texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "general/ethereum_crypto.h"
#include "general/rfc6979.h"
#include "support/error_state.h"
#include "support/key_crypto_support.h"

namespace {

using namespace keytest;
using eth::FixedLengthBlob;
using wolfssl_wrapper::sp_int;

const std::string kGx = "79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798";
const std::string kOrder = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141";
const std::string kHalfOrder = "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF5D576E7357A4501DDFE92F46681B20A0";

FixedLengthBlob<32> blob32(const Bytes& b) { return FixedLengthBlob<32>(b); }
std::string scalar(unsigned value) {
  char tail[9];
  std::snprintf(tail, sizeof tail, "%08X", value);
  return std::string(56, '0') + tail;
}
Bytes sha(const std::string& text) {
  unsigned char digest[32];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return Bytes(digest, tarvo::int_e<unsigned int>(32), tarvo::allocator());
}

using EthereumSigningTest = ErrorStateTest;

// The log of the pending error, then a clear state; empty when no error is pending.
std::string takeError() {
  std::string text = ErrorStack::instance().hasError() ? logText() : std::string();
  clearErrorState();
  return text;
}

struct Expected {
  std::string signature;
  int candidates;  // how many the rule took
};

// The rule itself: the first candidate k whose R = k * G has X below n, with s = k^-1 (z + r d)
// mod n non-zero and at most n / 2; v is the parity of R's Y.
Expected model(const Bytes& d, const Bytes& hash, const Bytes& extra) {
  const Bytes order = unhex(kOrder);
  sp_int n(order), dInt(d), hashInt(hash);
  sp_int z([&](sp_int& out) { wolfssl_wrapper::sp_mod(hashInt, n, out); });
  eth::Rfc6979Nonce nonce({order.raw_data(), 32}, {d.raw_data(), 32}, {hash.raw_data(), 32},
                          {extra.raw_data(), static_cast<size_t>(extra.length().v())});
  unsigned char k[32];
  for (int candidate = 1; candidate <= 16; ++candidate) {
    if (!nonce.next(k)) break;
    FixedLengthBlob<64> R = eth::public_from_private(blob32(Bytes(k, tarvo::int_e<unsigned int>(32), tarvo::allocator())));
    const std::string x = hex(R.data(), 32);
    if (x >= kOrder) continue;
    sp_int r(R.data(), 32), kInt(k, 32);
    sp_int kInverse([&](sp_int& out) { wolfssl_wrapper::sp_invmod(kInt, n, out); });
    sp_int rd([&](sp_int& out) { wolfssl_wrapper::sp_mulmod(r, dInt, n, out); });
    sp_int sum([&](sp_int& out) { wolfssl_wrapper::sp_addmod(z, rd, n, out); });
    sp_int s([&](sp_int& out) { wolfssl_wrapper::sp_mulmod(kInverse, sum, n, out); });
    const std::string sHex = hex(wolfssl_wrapper::sp_to_binary(s, 32));
    if (sHex == std::string(64, '0') || sHex > kHalfOrder) continue;
    return {x + sHex + ((R.data()[63] & 1) ? "01" : "00"), candidate};
  }
  return {"", 0};
}

TEST_F(EthereumSigningTest, SigningTakesTheFirstUsableCandidate) {
  const std::string nPlus = kOrder.substr(0, 63) + "2";  // n + 1: z = 1
  const Bytes hashes[] = {unhex(std::string(64, '0')), unhex(scalar(1)), unhex(kOrder), unhex(nPlus),
                          unhex(std::string(64, 'F')), sha("a"), sha("b"), sha("c")};
  const Bytes keys[] = {unhex(scalar(1)), unhex(kOrder.substr(0, 63) + "0"), unhex(kHalfOrder), sha("key a"),
                        sha("key b")};
  const Bytes extras[] = {Bytes(), sha("extra")};
  int skipped = 0, total = 0;
  for (const Bytes& d : keys)
    for (const Bytes& hash : hashes)
      for (const Bytes& extra : extras) {
        Expected expected = model(d, hash, extra);
        ASSERT_FALSE(expected.signature.empty());
        FixedLengthBlob<65> sig = eth::signWithExtraData(blob32(d), blob32(hash),
                                                         {extra.raw_data(), static_cast<size_t>(extra.length().v())});
        EXPECT_EQ(takeError(), "");
        EXPECT_EQ(hex(sig), expected.signature) << "key " << hex(d) << " hash " << hex(hash);
        skipped += expected.candidates > 1;
        ++total;
      }
  // Both ways through the rule were taken: a candidate whose s the library had to make low.
  EXPECT_GT(skipped, total / 5);
  EXPECT_LT(skipped, total);
}

// A signature by key 1, whose public key is G.
struct Signature {
  Bytes r, s;
};
Signature signedByOne(const Bytes& hash) {
  FixedLengthBlob<65> sig = eth::signWithExtraData(blob32(unhex(scalar(1))), blob32(hash), {});
  return {sig.bytes().substring(tarvo::int_e<unsigned int>(0), tarvo::int_e<unsigned int>(32), false),
          sig.bytes().substring(tarvo::int_e<unsigned int>(32), tarvo::int_e<unsigned int>(32), false)};
}

TEST_F(EthereumSigningTest, VerificationKeepsItsRefusalsAndLongForms) {
  const Bytes hash = unhex(scalar(5));
  const Signature sig = signedByOne(hash);
  const FixedLengthBlob<33> signer(unhex("02" + kGx));
  const FixedLengthBlob<32> z = blob32(hash);
  ASSERT_TRUE(eth::secp256k1_verify(z, sig.r, sig.s, signer));
  // Leading zero bytes beyond 32 are the same number.
  EXPECT_TRUE(eth::secp256k1_verify(z, unhex("0000") + sig.r, unhex("00") + sig.s, signer));
  EXPECT_EQ(takeError(), "");

  struct Case {
    Bytes r, s;
    std::string key, message;
  } cases[] = {
      {Bytes(), sig.s, "02" + kGx, " Error code: "},
      {sig.r, unhex("00"), "02" + kGx, " Error code: "},
      {unhex(kOrder), sig.s, "02" + kGx, " Error code: "},
      {sig.r, unhex("01" + kOrder), "02" + kGx, " Error code: "},
      {sig.r, sig.s, "04" + kGx, "Invalid compressed public key: the prefix must be 02 or 03."},
      {sig.r, sig.s, "02" + std::string(64, 'F'), "Invalid public key: coordinate not below the field prime."},
      {sig.r, sig.s, "02" + std::string(64, '0'), "Failed to import X9.63 into a public key. Error code: "},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(eth::secp256k1_verify(z, c.r, c.s, FixedLengthBlob<33>(unhex(c.key))));
    EXPECT_NE(takeError().find(c.message), std::string::npos);
  }

  // z = n - r with the signer G: u1 * G + u2 * G is the point at infinity, which verifies nothing.
  Bytes r = unhex(scalar(5)), s = unhex(scalar(7));
  EXPECT_FALSE(eth::secp256k1_verify(blob32(unhex(kOrder.substr(0, 63) + "C")), r, s, signer));
  EXPECT_EQ(takeError(), "");
}

TEST_F(EthereumSigningTest, RecoveryOfASignerAtInfinityFailsAsBefore) {
  // R = G and z = s: s * R - z * G is the point at infinity.
  const Bytes s = unhex(scalar(5));
  EXPECT_EQ(hex(eth::secp256k1_ecrecover(blob32(s), unhex(kGx), s, false)), std::string(66, '0'));
  EXPECT_NE(takeError().find("Error in sp_invmod Error code: "), std::string::npos);
  // With R = -G the signer is r^-1 * (-2s) * G, a point.
  EXPECT_NE(hex(eth::secp256k1_ecrecover(blob32(s), unhex(kGx), s, true)), std::string(66, '0'));
  EXPECT_EQ(takeError(), "");
}

}  // namespace
