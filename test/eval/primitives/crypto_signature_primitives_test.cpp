// secp256k1 built-ins: signing draws from the packet's entropy, recovery and verification
// agree with it, and malformed or out-of-range signatures fail as the library reports.
#include <cstring>
#include <string>

#include "crypto_call.h"
#include "eval/random_generator.h"

namespace {

// Indexes within collection 17, in the order of the built-ins.
enum Index { kSign, kRecover, kVerify };

// The order n of the group, the exclusive upper bound for r, s and private keys.
const std::string kOrder = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
// n is odd, so this is (n - 1) / 2, the largest s that counts as low.
const std::string kHalfOrder = "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0";
// The EIP-155 example: its signing hash and published r and s (v 37 on chain 1: parity 0).
const std::string kEipHash = "daf5a779ae972f972197303d7b574746c7ef83eadac0f2791ad23db92e4c8e53";
const std::string kEipR = "28ef61340bd939bc2195fe537567866003e1a15d3c71ff63e1590620aa636276";
const std::string kEipS = "67cbe9d8997f761aecb703304b3800ccf555c9f3dc64214b297fb1966a3b6d83";

// a - b over 32-byte big-endian hex, a >= b.
std::string subtract(const std::string& aHex, const std::string& bHex) {
  // Both inputs must have 64 digits, because the loop reads 32 bytes of each.
  std::string a = fromHexText(aHex), b = fromHexText(bHex), out(32, '\0');
  int borrow = 0;
  // Runs from the last byte, the least significant, to the first. Where a digit goes below zero,
  // 256 is added and one is taken from the next: 0x00 - 0x01 stores 0xff and sets the borrow. With
  // a >= b no borrow remains at the end.
  for (int i = 31; i >= 0; --i) {
    int d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]) - borrow;
    borrow = d < 0;
    out[i] = static_cast<char>(d + (borrow ? 256 : 0));
  }
  return toHexText(out);
}

void giveEntropy(Packet& packet, unsigned char seed) {
  unsigned char bytes[256];
  // The bytes count up from seed * 31 and wrap at 256: seed 7 starts at 217 and reaches 0 at i =
  // 39. The same seed gives the same bytes, which the replay test depends on.
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<unsigned char>(seed * 31 + i);
  CarryEntropy carry(bytes, sizeof bytes);
  packet.initEntropyBuffer(carry);
}

class Secp256k1 : public CryptoCall {
 protected:
  void SetUp() override {
    CryptoCall::SetUp();
    // Signing needs entropy in the packet, so it is supplied before the test body runs.
    giveEntropy(packet, 7);
    ASSERT_FALSE(failed()) << logText();
  }
  RTElement sig(int index, std::initializer_list<RTElement> arguments) { return call(17, index, arguments); }
  // Index 1 of collection 14 is SHA-256, so hash() and key() give 32 bytes, the length that
  // signing demands, and the same i gives the same value in each test.
  std::string hash(int i) { return hexOfValue(call(14, 1, {Bin("message " + std::to_string(i))})); }
  std::string key(int i) { return hexOfValue(call(14, 1, {Bin("key " + std::to_string(i))})); }
};

TEST_F(Secp256k1, SignRecoverAndVerifyAgreeWithLowSAndParityV) {
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const std::string z = hash(i), d = key(i);
    const std::string signature = hexOfValue(sig(kSign, {BinHex(z), BinHex(d)}));
    ASSERT_FALSE(failed()) << logText();
    // 65 bytes in hex: r and s with 32 each, then v with one. The three slices below follow that
    // layout.
    ASSERT_EQ(signature.size(), 130u);
    const std::string r = signature.substr(0, 64), s = signature.substr(64, 64), v = signature.substr(128);
    EXPECT_TRUE(v == "00" || v == "01");
    // Comparing the strings compares the numbers, because both are lower-case hex of the same
    // length.
    EXPECT_LE(s, kHalfOrder);
    const std::string pub = hexOfValue(sig(kRecover, {BinHex(z), BinHex(signature)}));
    ASSERT_EQ(pub.size(), 66u);
    // 27/28 recover the same key; the other parity another one, without an error.
    EXPECT_EQ(hexOfValue(sig(kRecover, {BinHex(z), BinHex(r + s + (v == "00" ? "1b" : "1c"))})), pub);
    // The parity selects which of two points with the same x was used in signing, so the other
    // value yields a valid but different key.
    EXPECT_NE(hexOfValue(sig(kRecover, {BinHex(z), BinHex(r + s + (v == "00" ? "01" : "00"))})), pub);
    ASSERT_FALSE(failed()) << logText();

    // The 65-byte form with any last byte, the 64-byte form, and the high-s twin verify.
    for (const std::string& form : {signature, r + s, r + s + "ff", r + subtract(kOrder, s)}) {
      // Verification does not use v, so the last byte may be anything or be absent. Replacing s by
      // n - s negates the computed point, which keeps its x, and only x is compared with r.
      EXPECT_TRUE(sig(kVerify, {BinHex(z), BinHex(form), BinHex(pub)}).isTrue());
    }
    // Another hash or another key: NIL, no error.
    EXPECT_TRUE(sig(kVerify, {BinHex(hash(i + 100)), BinHex(signature), BinHex(pub)}).isNil());
    // Recovery with a hash that was not signed still gives a well-formed key. That makes it a
    // proper wrong key for the next check, which must end in a mismatch and not in an import
    // error.
    const std::string other = hexOfValue(sig(kRecover, {BinHex(hash(i + 100)), BinHex(signature)}));
    EXPECT_TRUE(sig(kVerify, {BinHex(z), BinHex(signature), BinHex(other)}).isNil());
    EXPECT_FALSE(failed()) << logText();
  }
}

TEST_F(Secp256k1, SignaturesDifferPerCallAndAReplayRepeatsThem) {
  const std::string z = hash(1), d = key(1);
  const std::string a = hexOfValue(sig(kSign, {BinHex(z), BinHex(d)}));
  // The same hash and key again: the second call draws further entropy from the same packet, so
  // the signature changes.
  const std::string b = hexOfValue(sig(kSign, {BinHex(z), BinHex(d)}));
  EXPECT_NE(a, b);

  Packet replay;
  // The seed has to be the one used in SetUp, and the signatures are requested in the same order,
  // since each draw depends on those before it.
  giveEntropy(replay, 7);
  EvalContext replayContext(replay, true);
  for (const std::string& expected : {a, b}) {
    // Built by hand because call() is tied to the fixture's own context, whose entropy has already
    // been drawn on.
    RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    v.push_back(BinHex(z));
    v.push_back(BinHex(d));
    CallContext c(replayContext, Create::Primitive(17, kSign), std::move(v), RTElement());
    FlagStack::FlagStackGuard scope;
    EXPECT_EQ(hexOfValue(c.solveReduction()), expected);
  }
  EXPECT_FALSE(failed()) << logText();

  // A packet without entropy (a direct call from the host) refuses to sign, not to verify.
  Packet bare;
  EvalContext bareContext(bare, true);
  RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  v.push_back(BinHex(z));
  v.push_back(BinHex(d));
  CallContext c(bareContext, Create::Primitive(17, kSign), std::move(v), RTElement());
  {
    FlagStack::FlagStackGuard scope;
    // Without entropy signing yields NIL and logs the reason; it does not fall back to another
    // source.
    EXPECT_TRUE(c.solveReduction().isNil());
  }
  EXPECT_TRUE(logged("Requesting secure entropy when none was supplied in this transaction")) << logText();
}

TEST_F(Secp256k1, PublishedSignatureVerifiesAndMalformedOnesFail) {
  const std::string signature = kEipR + kEipS + "00";
  const std::string pub = hexOfValue(sig(kRecover, {BinHex(kEipHash), BinHex(signature)}));
  ASSERT_FALSE(failed()) << logText();
  // The key 0x46...46 of the example.
  EXPECT_EQ(pub, "024bc2a31265153f07e70e0bab08724e6b85e217f8cd628ceb62974247bb493382");
  EXPECT_TRUE(sig(kVerify, {BinHex(kEipHash), BinHex(signature), BinHex(pub)}).isTrue());

  const std::string zero(64, '0'), one = std::string(63, '0') + "1";
  // Subtracting zero changes nothing, so this is 2^256 - 1, the largest value that fits in 32
  // bytes and well above n.
  const std::string above = subtract("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", zero);
  const struct {
    int index;
    // For verification these are hash, signature and public key; for recovery hash and signature;
    // for signing hash and private key, with c left empty. The row that ends r in 42 uses n + 1,
    // since n ends in 41.
    std::string a, b, c;
    // Where a row breaks several rules, the message fixes the order of the checks: with signature
    // and key both "00", the key's length is reported, and signing with a short hash and a short
    // key reports the hash.
    const char* message;
  } cases[] = {
      // Wycheproof's kinds: r or s zero, equal to n, above n.
      {kVerify, kEipHash, zero + kEipS, pub, " Error code: -121"},
      {kVerify, kEipHash, kEipR + zero, pub, " Error code: -121"},
      {kVerify, kEipHash, kOrder + kEipS, pub, " Error code: -3"},
      {kVerify, kEipHash, kEipR + kOrder, pub, " Error code: -3"},
      {kVerify, kEipHash, kEipR + above, pub, " Error code: -3"},
      {kVerify, kEipHash, above + kEipS, pub, " Error code: -3"},
      {kVerify, kEipHash, subtract(kOrder, zero).substr(0, 62) + "42" + kEipS, pub, " Error code: -3"},
      // An X with no point, and a key that is no compressed point at all.
      {kVerify, kEipHash, signature, "02" + std::string(63, '0') + "5", "Failed to import X9.63 into a public key."},
      {kVerify, kEipHash, signature, "04" + pub.substr(2), "Invalid compressed public key: the prefix must be 02 or 03."},
      {kVerify, kEipHash, signature, pub + pub.substr(2, 62), "Invalid length of compressed public key. Expected: 33, actual: 64"},
      {kVerify, kEipHash, "00", "00", "Invalid length of compressed public key. Expected: 33, actual: 1"},
      {kVerify, kEipHash, signature + "00", pub, "Invalid signature length for verify. Expected 64 or 65 bytes, got: 66"},
      {kVerify, kEipHash.substr(2), signature, pub, "Invalid hash length. Expected 32 bytes, got: 31"},
      {kRecover, kEipHash.substr(2), signature, "", "Invalid hash length. Expected 32 bytes, got: 31"},
      {kRecover, kEipHash, kEipR + kEipS, "", "Invalid recoverable signature length. Expected 65 bytes, got: 64"},
      {kRecover, kEipHash, kEipR + kEipS + "02", "", "Unsupported v byte for ecrecover: 2 (expected 0, 1, 27, or 28)"},
      {kRecover, kEipHash, zero + kEipS + "00", "", "Invalid signature: r and s must lie between 1 and n - 1."},
      {kRecover, kEipHash, std::string(63, '0') + "5" + kEipS + "00", "", "Failed to import X9.63 into a public key."},
      {kSign, kEipHash.substr(2), "00", "", "Invalid hash length. Expected 32 bytes, got: 31"},
      {kSign, kEipHash, one + "00", "", "Invalid length of private key. Expected: 32, actual: 33"},
      {kSign, kEipHash, zero, "", "Failed to make a public key. Error code: -216"},
      {kSign, kEipHash, kOrder, "", "Failed to make a public key. Error code: -216"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    clearErrorState();
    // Only verification takes three arguments. The empty c must not be passed to the others, as a
    // surplus argument is an error of its own and would hide the expected one.
    const RTElement result = c.index == kVerify ? sig(c.index, {BinHex(c.a), BinHex(c.b), BinHex(c.c)})
                                                : sig(c.index, {BinHex(c.a), BinHex(c.b)});
    EXPECT_TRUE(result.isNil());
    EXPECT_TRUE(logged(c.message)) << logText();
  }
}

}  // namespace
