// secp256k1 keys, points and recoverable signatures. Expected values come from published
// vectors (RFC 6979 A.2.5, EIP-155) and from test/tools/secp256k1_reference.py, an
// independent pure-integer implementation.
#include "general/ethereum_crypto.h"

#include <gtest/gtest.h>
#include <sodium/crypto_hash_sha256.h>

#include "general/rfc6979.h"
#include "support/error_state.h"
#include "support/key_crypto_support.h"

namespace {

using namespace keytest;
using eth::FixedLengthBlob;

// Coordinates of the generator G, then the group order n and the field prime p. They are in upper
// case because they are compared directly with the output of hex().
const std::string kGx = "79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798";
const std::string kGy = "483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8";
const std::string kOrder = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141";
const std::string kPrime = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F";

// From secp256k1_reference.py: d = SHA-256("key i") mod n and its point.
struct ReferenceKey {
  // Each is 64 hex digits, big-endian, with leading zeros kept. The second key's x starts with 0,
  // so a conversion that drops leading zeros would fail on it.
  std::string d, x, y;
};
const ReferenceKey kKeys[] = {
    {"49AC5DE219EDAE62F9FDEEA0FC3F3AF48FD832F22FAC50820AC11174D6E068BD",
     "9784CC16E4098E738A135E815BD059FDAA5BBC994A62E060BCC35109BAE6670F",
     "56E6F73F8A371B64E8D1AF9F652B8120F799544717847F451B4540A927DE5CDE"},
    {"227BA5F2C6C9109FE5C44A0696F393379607493A377F522EE27D9A7AE3227D89",
     "0BF18E4801F8557025CF7613825E571A85E73289E2734D6A358C1D32F41D5093",
     "470B038D4ECB75AE8FFE139AA55F6A7F0B0DA0A061B1E5E0AD702797B64F6201"},
    {"08F225FE08E94A5B1DA2DA4079FCD1A7647D375CC95624A6C6D65A6FC84B3243",
     "4B0330870489EBF18FD96C3E812E4DC809E49928B2F632024CA72AC3FB9D63CB",
     "FD2E9DC74683FB50F210ADF4C980456D3C55D4BBBB01029BDB077E6B91BED8E2"},
};

// The blob constructor checks the length, so hex of the wrong size raises an error here and is not
// cut or padded.
FixedLengthBlob<32> key32(const std::string& h) { return FixedLengthBlob<32>(unhex(h)); }
FixedLengthBlob<64> point64(const std::string& h) { return FixedLengthBlob<64>(unhex(h)); }
FixedLengthBlob<33> point33(const std::string& h) { return FixedLengthBlob<33>(unhex(h)); }
std::string compressedHex(const ReferenceKey& k) {
  // The prefix carries the parity of y, read from its last byte: DE in the first key is even and
  // gives 02, 01 in the second is odd and gives 03.
  return std::string((std::stoi(k.y.substr(62), nullptr, 16) & 1) ? "03" : "02") + k.x;
}

class EthereumCryptoTest : public ErrorStateTest {
 protected:
  // Ends by clearing the state, because an error left pending would affect the next call in the
  // same test. Several refusals can therefore be checked one after another.
  void expectError(const std::string& text) {
    EXPECT_TRUE(ErrorStack::instance().hasError()) << "expected: " << text;
    EXPECT_NE(logText().find(text), std::string::npos) << logText();
    clearErrorState();
  }
  void expectClean() { EXPECT_FALSE(ErrorStack::instance().hasError()) << logText(); }
};

// ---- blobs ------------------------------------------------------------------------------------

TEST_F(EthereumCryptoTest, BlobLengthIsCheckedOnceAndFailureValuesAreZero) {
  // The expected text contains the source line of the check in ethereum_crypto, so moving that
  // check changes this expectation too.
  FixedLengthBlob<32> empty{Bytes{}};
  expectError("ethereum_crypto:66: ASSERT_FAILED: FixedLengthBlob length validation failed. Expected length: 32, "
              "actual: 0");
  // Points are held as x followed by y. The uncompressed form with its leading 04 is one byte
  // longer and is refused, not stripped.
  FixedLengthBlob<64> prefixed{unhex("04" + kGx + kGy)};
  expectError("Expected length: 64, actual: 65");

  Bytes wide = unhex("00112233445566778899");
  // Offset 3 and length 4 select 33 44 55 66 from the ten bytes.
  FixedLengthBlob<4> window{wide.substring(tarvo::int_e<unsigned int>(3), tarvo::int_e<unsigned int>(4), false)};
  expectClean();
  EXPECT_EQ(hex(window), "33445566");
  EXPECT_EQ(window.data(), wide.raw_data() + 3);  // shares the buffer

  EXPECT_EQ(hex(FixedLengthBlob<20>::s_inst()), std::string(40, '0'));
  EXPECT_EQ(hex(FixedLengthBlob<82>::s_inst()), std::string(164, '0'));
  // Built while an error is pending, no second error is raised.
  ErrorStack::instance().signalError<CEvalError>("test", 1, "earlier");
  // Zero bytes for a 65-byte blob would normally raise the length error. Failure values can thus
  // be built while an error is on its way out without replacing it.
  FixedLengthBlob<65> failure{Bytes{}};
  EXPECT_EQ(logText().find("validation failed"), std::string::npos);
}

// ---- keys -------------------------------------------------------------------------------------

TEST_F(EthereumCryptoTest, KeyOneIsTheGeneratorAndItsAddress) {
  // The private key 1 gives 1 * G, so the result must be G itself.
  FixedLengthBlob<64> g = eth::public_from_private(key32(std::string(63, '0') + "1"));
  expectClean();
  EXPECT_EQ(hex(g), kGx + kGy);
  // Gy ends in B8, which is even, hence 02.
  EXPECT_EQ(hex(eth::compress_public(g)), "02" + kGx);
  EXPECT_EQ(hex(eth::address_from_public_key(g)), "7E5F4552091A69125D5DFCB7B8C2659029395BDF");
}

TEST_F(EthereumCryptoTest, KeysAgreeWithTheReferenceAndRoundTripCompression) {
  for (const ReferenceKey& k : kKeys) {
    FixedLengthBlob<64> q = eth::public_from_private(key32(k.d));
    EXPECT_EQ(hex(q), k.x + k.y);
    FixedLengthBlob<33> c = eth::compress_public(q);
    EXPECT_EQ(hex(c), compressedHex(k));
    // The direct route from private key to compressed point must agree with deriving the full
    // point and compressing it.
    EXPECT_EQ(hex(eth::compressed_public_from_private(key32(k.d))), compressedHex(k));
    // Decompression has to find y again from x and the parity in the prefix, so this fails if the
    // wrong one of the two roots is picked.
    EXPECT_EQ(hex(eth::decompress_public(c)), k.x + k.y);
    expectClean();
  }
}

TEST_F(EthereumCryptoTest, PrivateKeysOutsideTheGroupAreRefused) {
  // The order ends in 1, so replacing its last digit with 0 gives n - 1, the largest valid private
  // key.
  const std::string nMinus1 = kOrder.substr(0, 63) + "0";
  EXPECT_EQ(eth::public_from_private(key32(nMinus1)).bytes().length().v(), 64u);
  expectClean();
  // Zero, n and 2^256 - 1: the value just below the valid range, the one just above it, and the
  // largest that fits in 32 bytes.
  for (const std::string& d : {std::string(64, '0'), kOrder, std::string(64, 'F')}) {
    // A refused call still returns a blob of full length filled with zeros, so callers have to
    // look at the error stack and not at the size.
    EXPECT_EQ(hex(eth::public_from_private(key32(d))), std::string(128, '0'));
    expectError("ASSERT_FAILED: Failed to make a public key. Error code: -216");
    EXPECT_EQ(hex(eth::compressed_public_from_private(key32(d))), std::string(66, '0'));
    expectError("ASSERT_FAILED: Failed to make a public key. Error code: -216");
  }
}

TEST_F(EthereumCryptoTest, PointsOffTheCurveOrOutOfRangeAreRefused) {
  const ReferenceKey& k = kKeys[0];
  std::string offY = k.y;
  // For a given x only y and p - y lie on the curve, so changing one digit is enough to leave it.
  // Here the final E becomes 0.
  offY[63] = offY[63] == '0' ? '2' : '0';
  struct Case {
    std::string xy;
    const char* message;
  } cases[] = {
      {k.x + offY, "Invalid public key: the point is not on the curve."},
      {kPrime + k.y, "Invalid public key: coordinate not below the field prime."},
      {k.x + kPrime, "Invalid public key: coordinate not below the field prime."},
      {std::string(128, '0'), "Invalid public key: the point is not on the curve."},
  };
  // The prime itself is used as a coordinate because the bound is exclusive. The all-zero point
  // passes the range check and fails the curve equation, since 0 is not 7. Both functions must
  // refuse with the same message.
  for (const Case& c : cases) {
    EXPECT_EQ(hex(eth::compress_public(point64(c.xy))), std::string(66, '0'));
    expectError(c.message);
    EXPECT_EQ(hex(eth::address_from_public_key(point64(c.xy))), std::string(40, '0'));
    expectError(c.message);
  }
  // Decompression: only 02 and 03, X below p, X of a point.
  const std::string badDecompress[][2] = {
      {"04" + k.x, "Invalid compressed public key: the prefix must be 02 or 03."},
      {"00" + k.x, "Invalid compressed public key: the prefix must be 02 or 03."},
      {"02" + kPrime, "Invalid public key: coordinate not below the field prime."},
      {"02" + std::string(64, 'F'), "Invalid public key: coordinate not below the field prime."},
      {"02" + std::string(64, '0'), "Failed to import X9.63 into a public key. Error code: "},  // 7 has no root
  };
  // X = 0 is below p and so passes the range check; it is the import that fails on it. That row's
  // message stops before the code, leaving the number open.
  for (const auto& c : badDecompress) {
    EXPECT_EQ(hex(eth::decompress_public(point33(c[0]))), std::string(128, '0'));
    expectError(c[1]);
  }
}

TEST_F(EthereumCryptoTest, PointAndScalarArithmeticAgreesWithTheReference) {
  FixedLengthBlob<33> a = point33(compressedHex(kKeys[0])), b = point33(compressedHex(kKeys[1]));
  EXPECT_EQ(hex(eth::add2points(a, b)), "034B9A8742C75F3D659D749C0815F776EF1F766418C0698DA73675927DC12752CE");
  EXPECT_EQ(hex(eth::add2points(b, a)), "034B9A8742C75F3D659D749C0815F776EF1F766418C0698DA73675927DC12752CE");
  // Adding a point to itself is a doubling, which needs another slope formula than adding two
  // different points.
  EXPECT_EQ(hex(eth::add2points(a, a)), "0351CDD160AEBC6D5599260ED2817F5806E36FBA4D330C0AFAB0836B1AD5AA66CE");
  // The third private key serves merely as a scalar here, multiplied with the second key's point.
  wolfssl_wrapper::sp_int k2(unhex(kKeys[2].d));
  EXPECT_EQ(hex(eth::secp256k1_ecc_mulmod(k2, b)), "0251524D5B9748015701529E8EBB7D8D0AAC838594B84B3C105ED3F66E3C339E02");
  expectClean();

  std::string negated = compressedHex(kKeys[0]);
  // Flipping 02 and 03 selects the other y for the same x, which is the point -a. The sum a + (-a)
  // is the point at infinity, which has no affine coordinates, and the failure shows up in the
  // modular inversion.
  negated[1] = negated[1] == '2' ? '3' : '2';
  EXPECT_EQ(hex(eth::add2points(a, point33(negated))), std::string(66, '0'));
  expectError("Error in sp_invmod Error code: ");

  // (n - 1) + 1 is 0 mod n and comes back as no bytes at all, not as 00. The result has no
  // padding, as 1 + 2 giving the single byte 03 shows, so a caller that needs 32 bytes has to pad
  // it.
  EXPECT_EQ(hex(eth::addmodSecp256k1(unhex(kOrder.substr(0, 63) + "0"), unhex("01"))), "");
  EXPECT_EQ(hex(eth::addmodSecp256k1(unhex("01"), unhex("02"))), "03");
  expectClean();
}

// ---- nonces -----------------------------------------------------------------------------------

TEST_F(EthereumCryptoTest, NonceMatchesRfc6979OverP256) {
  // This is the order of P-256, the curve of the RFC's vectors. The nonce generator takes the
  // order as an argument, so it can be tested against them although the rest of the file uses
  // secp256k1.
  const Bytes order = unhex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
  const Bytes x = unhex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
  const std::pair<std::string, std::string> cases[] = {
      // h1 = SHA-256("sample"), SHA-256("test"); k from RFC 6979 A.2.5.
      {"AF2BDBE1AA9B6EC1E2ADE1D694F41FC71A831D0268E9891562113D8A62ADD1BF",
       "A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60"},
      {"9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08",
       "D16B6AE827F17175E040871A1C7EC3500192C4C92677336EC2537ACAEE0008E0"},
  };
  for (const auto& [h1, expected] : cases) {
    Bytes h = unhex(h1);
    // The arguments are the order, the private key, the hash and the extra data. The last is
    // empty, which gives the plain deterministic nonce of the RFC.
    eth::Rfc6979Nonce nonce({order.raw_data(), 32}, {x.raw_data(), 32}, {h.raw_data(), 32}, {});
    unsigned char k[32];
    ASSERT_TRUE(nonce.next(k));
    EXPECT_EQ(hex(k, 32), expected);
  }
  expectClean();
}

// SHA-256 of a text, the hash and extra data of the reference script's cases.
FixedLengthBlob<32> sha(const std::string& text) {
  unsigned char digest[32];
  // The size leaves out the terminating zero, so the digest is that of the text alone.
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return FixedLengthBlob<32>(Bytes(digest, tarvo::int_e<unsigned int>(32), tarvo::allocator()));
}

TEST_F(EthereumCryptoTest, HedgedNonceMatchesTheReference) {
  Bytes order = unhex(kOrder), d = unhex(kKeys[0].d);
  FixedLengthBlob<32> z = sha("message 0"), extra = sha("extra 0");
  // The same key, hash and extra data as in the first row of HedgedSignaturesMatchTheReference.
  // This is the first candidate, which that row rejects for its high s, so the signature there
  // belongs to a later nonce.
  eth::Rfc6979Nonce nonce({order.raw_data(), 32}, {d.raw_data(), 32}, {z.data(), 32}, {extra.data(), 32});
  unsigned char k[32];
  ASSERT_TRUE(nonce.next(k));
  EXPECT_EQ(hex(k, 32), "4AD832EFA8963AA57E383143D188D665E91D25947204A67050439C859FE3A97D");
}

// ---- signatures ---------------------------------------------------------------------------------

const std::string kEipKey = "4646464646464646464646464646464646464646464646464646464646464646";
const std::string kEipHash = "DAF5A779AE972F972197303D7B574746C7EF83EADAC0F2791AD23DB92E4C8E53";

TEST_F(EthereumCryptoTest, Eip155ExampleSignsToItsPublishedSignature) {
  // Empty extra data: plain RFC 6979, with which the published example was signed.
  FixedLengthBlob<65> sig = eth::signWithExtraData(key32(kEipKey), key32(kEipHash), {});
  expectClean();
  // The layout is 32 bytes of r, 32 bytes of s and one recovery byte. The chain form of v is 35 +
  // 2 * 1 + 0 = 37.
  EXPECT_EQ(hex(sig), "28EF61340BD939BC2195FE537567866003E1A15D3C71FF63E1590620AA636276"
                      "67CBE9D8997F761AECB703304B3800CCF555C9F3DC64214B297FB1966A3B6D83"
                      "00");  // v 0: 37 on chain 1
}

TEST_F(EthereumCryptoTest, HedgedSignaturesMatchTheReference) {
  struct Case {
    int key;
    std::string extraLabel, r, s;
    int v;
  } cases[] = {
      // The first candidate of each of these two gives a high s: the second one is used.
      {0, "extra 0", "146AA0AEAB4BE300A99F792BCFC4387FEDA420B62BCD1DA85152141472103EC0",
       "2A59F6E6ADC53BCC4F514F3B66134E5F839B758C866917E6869B12053B51F287", 1},
      {0, "high 1", "1A8BD665B73F327ADF4E6E4F1728FA272C06C1FC6F80641EC4D7BC828C2A84EC",
       "79C8981035945FDC5BEE69D68A37D91F69199BEF5DB5056E0494C66EFAC639C2", 0},
      {1, "extra 1", "453C5CE471B21A65DEF685324F5E92517B2A63F6FAA29490D3030194D50D3AEB",
       "170EA415B3E3DCDEC771C24F24E519876C7BF2481E62CF9683D8820152967255", 0},
      {2, "extra 2", "041925EBFF3A364E8426552C50B225ADDCADDCBB2C23BC1284E91788FBEA09D2",
       "071F55A88FCD3783E7F1CAB0B826725260EA6B7BFD75F86585F09B389B6D9F3E", 0},
  };
  for (const Case& c : cases) {
    // The message depends on the key index alone. The two rows for key 0 therefore sign the same
    // hash, and their signatures differ through the extra data.
    FixedLengthBlob<32> z = sha("message " + std::to_string(c.key)), extra = sha(c.extraLabel);
    // Makes the signer's random draw equal to the label's hash, so the extra data is the same as
    // in the reference.
    FixedRandomness random(extra.bytes());
    FixedLengthBlob<65> sig = eth::secp256k1_sign_recoverable(key32(kKeys[c.key].d), z, random);
    expectClean();
    EXPECT_EQ(hex(sig), c.r + c.s + (c.v ? "01" : "00")) << c.extraLabel;
  }
}

TEST_F(EthereumCryptoTest, SignVerifyAndRecoverAgreeOnRandomKeys) {
  TestRandomness random;
  // (n - 1) / 2, the largest s that counts as low. Doubling it and adding 1 gives kOrder.
  const Bytes halfOrder = unhex("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF5D576E7357A4501DDFE92F46681B20A0");
  for (int i = 0; i < 12; ++i) {
    unsigned char d[32];
    // The drawn bytes are used as a key without a range check. A value outside 1 to n - 1 would be
    // refused, but its chance is about 2^-128.
    random.nextBytes(d, 32);
    FixedLengthBlob<32> key(Bytes(d, tarvo::int_e<unsigned int>(32), tarvo::allocator()));
    FixedLengthBlob<32> z = sha("random message " + std::to_string(i));
    FixedLengthBlob<33> pub = eth::compress_public(eth::public_from_private(key));
    // Read after the key was drawn, so the difference covers the signing alone.
    const size_t before = random.drawn();
    FixedLengthBlob<65> sig = eth::secp256k1_sign_recoverable(key, z, random);
    EXPECT_EQ(random.drawn() - before, 32u);  // one draw per signing, however many candidates
    expectClean();
    Bytes r = sig.bytes().substring(tarvo::int_e<unsigned int>(0), tarvo::int_e<unsigned int>(32), false);
    Bytes s = sig.bytes().substring(tarvo::int_e<unsigned int>(32), tarvo::int_e<unsigned int>(32), false);
    const unsigned v = sig.data()[64];
    ASSERT_LE(v, 1u);
    // Both are 32 bytes, big-endian, so comparing them bytewise is the same as comparing the
    // numbers.
    EXPECT_LE(std::memcmp(s.raw_data(), halfOrder.raw_data(), 32), 0);
    EXPECT_TRUE(eth::secp256k1_verify(z, r, s, pub));
    // v says whether the y of the nonce point is odd. With it, recovery picks one of the two
    // candidate points and must arrive at the signer's key.
    EXPECT_EQ(hex(eth::secp256k1_ecrecover(z, r, s, v == 1)), hex(pub));

    // n - s verifies too and recovers the signer only with the other parity.
    wolfssl_wrapper::sp_int n(unhex(kOrder)), sInt(s);
    wolfssl_wrapper::sp_int zero(0L);
    // Computes 0 - s mod n, which is n - s.
    wolfssl_wrapper::sp_int high([&](wolfssl_wrapper::sp_int& out) { wolfssl_wrapper::sp_submod(zero, sInt, n, out); });
    Bytes highS = wolfssl_wrapper::sp_to_binary(high, 32);
    EXPECT_TRUE(eth::secp256k1_verify(z, r, highS, pub));
    // Negating s has the effect of negating the nonce point, whose y then has the other parity.
    // The flag is therefore inverted: v == 0 passes true where the original signature passed
    // false.
    EXPECT_EQ(hex(eth::secp256k1_ecrecover(z, r, highS, v == 0)), hex(pub));
    EXPECT_NE(hex(eth::secp256k1_ecrecover(z, r, highS, v == 1)), hex(pub));
    // Another key does not verify.
    EXPECT_FALSE(eth::secp256k1_verify(z, r, s, point33(compressedHex(kKeys[0]))));
    expectClean();
  }
}

TEST_F(EthereumCryptoTest, TwoSigningsDifferAndAReplayRepeats) {
  FixedLengthBlob<32> key = key32(kKeys[1].d), z = sha("same");
  // Two separate sources that yield the same sequence from the start. a and b use the first and
  // second draws of one, and the replay uses the first draw of the other, so it must equal a.
  TestRandomness first, replay;
  FixedLengthBlob<65> a = eth::secp256k1_sign_recoverable(key, z, first);
  FixedLengthBlob<65> b = eth::secp256k1_sign_recoverable(key, z, first);
  EXPECT_NE(hex(a), hex(b));
  EXPECT_EQ(hex(eth::secp256k1_sign_recoverable(key, z, replay)), hex(a));
  expectClean();
}

TEST_F(EthereumCryptoTest, SigningRefusals) {
  TestRandomness random;
  random.setEntropy(false);
  FixedLengthBlob<65> sig = eth::secp256k1_sign_recoverable(key32(kKeys[0].d), sha("x"), random);
  // A refused signing returns an empty blob, unlike the key functions, which return zeros at full
  // length.
  EXPECT_EQ(sig.bytes().length().v(), 0u);
  expectError("Requesting secure entropy when none was supplied in this transaction");
  random.setEntropy(true);
  for (const std::string& d : {std::string(64, '0'), kOrder}) {
    EXPECT_EQ(eth::secp256k1_sign_recoverable(key32(d), sha("x"), random).bytes().length().v(), 0u);
    expectError("ASSERT_FAILED: Failed to make a public key. Error code: -216");
  }
  EXPECT_EQ(random.drawn(), 0u);  // refused before drawing
}

TEST_F(EthereumCryptoTest, RecoveryRefusesOutOfRangeScalarsAndHandlesAZeroHash) {
  FixedLengthBlob<32> z = sha("recover");
  FixedRandomness random(sha("r").bytes());
  FixedLengthBlob<65> sig = eth::secp256k1_sign_recoverable(key32(kKeys[2].d), z, random);
  Bytes r = sig.bytes().substring(tarvo::int_e<unsigned int>(0), tarvo::int_e<unsigned int>(32), false);
  Bytes s = sig.bytes().substring(tarvo::int_e<unsigned int>(32), tarvo::int_e<unsigned int>(32), false);
  const std::string expected = compressedHex(kKeys[2]);
  ASSERT_EQ(hex(eth::secp256k1_ecrecover(z, r, s, sig.data()[64] == 1)), expected);
  // In turn: r empty, s zero, r equal to n, and s one byte too long at 33 bytes. Lengths other
  // than 32 are accepted as input and judged by their value.
  for (const auto& [rr, ss] : {std::pair{Bytes{}, s}, std::pair{r, unhex("00")}, std::pair{unhex(kOrder), s},
                                std::pair{r, unhex("01" + kOrder)}}) {
    EXPECT_EQ(hex(eth::secp256k1_ecrecover(z, rr, ss, false)), std::string(66, '0'));
    expectError("Invalid signature: r and s must lie between 1 and n - 1.");
  }
  // An r that is not the X of a point.
  EXPECT_EQ(hex(eth::secp256k1_ecrecover(z, unhex(std::string(63, '0') + "5"), s, false)), std::string(66, '0'));
  expectError("Failed to import X9.63 into a public key.");
  // A hash of n (0 mod n): u1 = 0 and the key is u2 * R, here r^-1 * s * R with R = G, r = Gx.
  FixedLengthBlob<33> q = eth::secp256k1_ecrecover(key32(kOrder), unhex(kGx), unhex(kGx), false);
  expectClean();
  EXPECT_EQ(hex(q), "02" + kGx);
}

}  // namespace
