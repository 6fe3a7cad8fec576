// The sodium scheme: key pairs, key ids, signatures and box encryption, checked against
// RFC 8032's vectors, OpenSSL's Ed25519 and X25519, and values from hashlib
// (test/tools/crypto_element_vectors.py).
#include "eval/crypto_scheme_sodium.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium/crypto_box.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/error_state.h"
#include "support/hash_test_support.h"
#include "support/test_randomness.h"

namespace {

using Handle = tarvo::Handle<CryptoElement>;
using Bytes = tarvo::basic_string<unsigned char>;
using hash_test::fromHex;
using hash_test::toHex;

bool logHas(const std::string& t) { return logText().find(t) != std::string::npos; }
bool failed() { return FlagStack::instance().m_errorPending; }
CryptoSchemeBase& scheme() { return *CryptoSchemeBase::Default(); }

Bytes bytes(const std::vector<uint8_t>& b) { return Bytes(b.data(), tarvo::int_e<unsigned int>(b.size()), tarvo::allocator()); }
std::string hexOf(const Bytes& b) { return b.isEmpty() ? "" : toHex(b.raw_data(), b.length().v()); }
std::string hexOf(const unsigned char* p, size_t n) { return toHex(p, n); }
Bytes repeated(uint8_t byte, size_t n) { return bytes(std::vector<uint8_t>(n, byte)); }

// The digest bytes count up from fill, so 0x40 gives 40 41 42 and so on. type goes into the
// metadata alone: two types with one fill share the same digest bytes.
HashCode digestOf(uint8_t fill, HashType type = HashType::BL2B) {
  HashDigest d;
  for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(fill + i);
  return HashCode(d, HashCode::Metadata(type));
}

// OpenSSL's Ed25519 signature of msg with the 32-byte seed.
std::vector<uint8_t> opensslSign(const std::vector<uint8_t>& seed, const uint8_t* msg, size_t n) {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::vector<uint8_t> sig(64);
  size_t len = sig.size();
  // Ed25519 hashes inside the algorithm, so OpenSSL wants a null digest here and the whole message
  // in a single EVP_DigestSign call.
  EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key), 1);
  EXPECT_EQ(EVP_DigestSign(ctx, sig.data(), &len, msg, n), 1);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return sig;
}

// OpenSSL's X25519 public key of a 32-byte private key.
std::string opensslX25519Public(const unsigned char* secret) {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret, 32);
  unsigned char pub[32];
  size_t len = sizeof pub;
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(key, pub, &len), 1);
  EVP_PKEY_free(key);
  return toHex(pub, 32);
}

struct Pair {
  Handle pub, sec;
};
// On a refusal the handles stay empty, so callers check them, or the error state, before they use
// the data.
Pair signingPair(const std::vector<uint8_t>& seed) {
  Pair p;
  scheme().createSigningKeyPair(bytes(seed), p.pub, p.sec);
  return p;
}
Pair boxPair(uint8_t fill) {
  Pair p;
  scheme().createEncryptKeyPair(repeated(fill, 32), p.pub, p.sec);
  return p;
}

// RFC 8032 section 7.1, tests 1 to 3: secret seed, public key, and the key id of the public
// key from hashlib.
struct Rfc8032 {
  const char *seed, *pub, *keyId;
};
const Rfc8032 kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "7849ac3049680be1ef762efe"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "6ec9e955a19ba3c9f3385008"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "a64ff339163269280c28f353"},
};

class SodiumSchemeTest : public ErrorStateTest {};

TEST_F(SodiumSchemeTest, SigningKeysFromRfc8032Seeds) {
  for (const Rfc8032& v : kRfc8032) {
    const Pair p = signingPair(fromHex(v.seed));
    ASSERT_TRUE(p.pub && p.sec) << logText();
    EXPECT_EQ(hexOf(p.pub->data(), 32), v.pub);
    // The secret element holds the 32-byte seed, the 32-byte public key and, from byte 64 on, the
    // 12-byte key id: 76 bytes in all.
    EXPECT_EQ(hexOf(p.sec->data(), 64), std::string(v.seed) + v.pub);
    EXPECT_EQ(hexOf(scheme().keyID(p.pub, 0)), v.keyId);
    // Both halves of a pair must give the same id, as this is how a signature or a box is matched
    // to its key.
    EXPECT_EQ(hexOf(scheme().keyID(p.sec, 0)), v.keyId);
    EXPECT_EQ(hexOf(p.sec->data() + 64, 12), v.keyId);
    // The same seed, the same bytes.
    const Pair again = signingPair(fromHex(v.seed));
    EXPECT_TRUE(CryptoElement::equals(*again.sec, *p.sec));
  }
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(SodiumSchemeTest, BoxKeysAgainstSha512AndX25519) {
  const char* secrets[] = {"5ce1581016173744cfac22b841fe29336015fab0f52bac1a7d07c344d5c9709a",
                           "aa3c626bc9c38c8c201878ebb1d5b0b50ac40e8986c78793db1d4ef369fca1ce"};
  for (uint8_t fill : {1, 2}) {
    const Pair p = boxPair(fill);
    ASSERT_TRUE(p.pub && p.sec) << logText();
    // The secret is compared with a fixed value; the public key is then recomputed by OpenSSL from
    // that secret, so the two checks do not lean on the scheme's own arithmetic.
    EXPECT_EQ(hexOf(p.sec->data(), 32), secrets[fill - 1]);
    EXPECT_EQ(hexOf(p.pub->data(), 32), opensslX25519Public(p.sec->data()));
    EXPECT_EQ(hexOf(scheme().keyID(p.sec, 0)), hexOf(scheme().keyID(p.pub, 0)));
    EXPECT_EQ(p.sec->dataSize(), 44u);
  }
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(SodiumSchemeTest, SeedLengthsAreRefusedBeforeAnythingIsBuilt) {
  // Empty, one byte too few and one too many. The length must be exactly 32, and the message says
  // "insufficient" for 33 as well.
  for (size_t n : {0, 31, 33}) {
    for (bool signing : {true, false}) {
      clearErrorState();
      Handle pub, sec;
      Handle keep(scheme().Construct(CE_Kind::SIGNATURE, 0));
      // pub starts out holding an element, so the unchanged pointer below shows that a refusal
      // leaves the outputs as they were; an empty handle could not show that it was not reset.
      pub = keep;
      const Bytes seed = n == 0 ? Bytes() : repeated(7, n);
      if (signing)
        scheme().createSigningKeyPair(seed, pub, sec);
      else
        scheme().createEncryptKeyPair(seed, pub, sec);
      EXPECT_TRUE(logHas(std::string("EVAL_ERROR: Seed for ") + (signing ? "signing" : "encryption") +
                         " keypair creation has insufficient length. Expected 32"))
          << logText();
      EXPECT_EQ(pub.get(), keep.get());
      EXPECT_FALSE(sec);
    }
  }
}

TEST_F(SodiumSchemeTest, KeyPairsFromThePacketNeedEntropy) {
  // The false makes this source one without secure entropy, and key creation must then stop with
  // both handles empty.
  TestRandomness noEntropy(3, false);
  Handle pub, sec;
  scheme().createSigningKeyPair(noEntropy, pub, sec);
  EXPECT_TRUE(logHas("EVAL_ERROR: Requesting secure entropy when none was supplied in this transaction")) << logText();
  EXPECT_FALSE(pub || sec);
  clearErrorState();

  // Two sources with the same seed give the same stream. packet feeds the three key pairs and
  // replay is read in the same order, 32 bytes at a time, so reordering the calls on one side
  // breaks the comparisons.
  TestRandomness packet(3), replay(3);
  Pair first, second, box;
  scheme().createSigningKeyPair(packet, first.pub, first.sec);
  scheme().createSigningKeyPair(packet, second.pub, second.sec);
  scheme().createEncryptKeyPair(packet, box.pub, box.sec);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_FALSE(CryptoElement::equals(*first.pub, *second.pub));
  // The seeds are the stream's next 32 bytes each time.
  std::vector<uint8_t> seed(32);
  replay.nextBytes(seed.data(), 32);
  EXPECT_TRUE(CryptoElement::equals(*signingPair(seed).sec, *first.sec));
  replay.nextBytes(seed.data(), 32);
  EXPECT_TRUE(CryptoElement::equals(*signingPair(seed).sec, *second.sec));
  replay.nextBytes(seed.data(), 32);
  Pair fromSeed;
  scheme().createEncryptKeyPair(bytes(seed), fromSeed.pub, fromSeed.sec);
  EXPECT_TRUE(CryptoElement::equals(*fromSeed.sec, *box.sec));
}

TEST_F(SodiumSchemeTest, SignaturesEqualOpenSslAndVerify) {
  for (const Rfc8032& v : kRfc8032) {
    const Pair p = signingPair(fromHex(v.seed));
    for (HashType type : {HashType::BL2B, HashType::S256}) {
      const HashCode digest = digestOf(0x40, type);
      Handle sig = scheme().signDigest(p.sec, digest);
      ASSERT_TRUE(sig) << logText();
      // The signed message is the 32 raw digest bytes, with no type and no length, so OpenSSL gets
      // exactly those.
      EXPECT_EQ(hexOf(sig->data(), 64), toHex(opensslSign(fromHex(v.seed), digest.digest().data(), 32)));
      EXPECT_EQ(hexOf(sig->data() + 64, 12), v.keyId);
      EXPECT_EQ(hexOf(scheme().keyID(sig, 0)), v.keyId);
      // The metadata is not signed.
      EXPECT_TRUE(scheme().verifyDigestSignature(p.pub, sig, digestOf(0x40, HashType::S256)));
      // Signing is deterministic and ignores the type: in the S256 round this compares an S256
      // signature with a BL2B one over the same bytes.
      EXPECT_TRUE(CryptoElement::equals(*sig, *scheme().signDigest(p.sec, digestOf(0x40, HashType::BL2B))));
    }
  }
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(SodiumSchemeTest, VerificationIsFalseWithoutAnError) {
  const Pair p = signingPair(fromHex(kRfc8032[0].seed));
  const Pair other = signingPair(fromHex(kRfc8032[1].seed));
  const HashCode digest = digestOf(1);
  Handle sig = scheme().signDigest(p.sec, digest);
  EXPECT_FALSE(scheme().verifyDigestSignature(other.pub, sig, digest));
  EXPECT_FALSE(scheme().verifyDigestSignature(p.pub, sig, digestOf(2)));
  // These are the first and last bytes of the two 32-byte halves of an Ed25519 signature, so a
  // change at either end of either half must be noticed.
  for (int at : {0, 31, 32, 63}) {
    Handle flipped(scheme().Construct(CE_Kind::SIGNATURE, 0));
    std::memcpy(flipped->data(), sig->data(), 76);
    flipped->data()[at] ^= 1;
    EXPECT_FALSE(scheme().verifyDigestSignature(p.pub, flipped, digest)) << at;
  }
  EXPECT_FALSE(failed()) << logText();
  // The stored key id plays no part.
  Handle relabelled(scheme().Construct(CE_Kind::SIGNATURE, 0));
  std::memcpy(relabelled->data(), sig->data(), 76);
  // Byte 70 lies in the key id, which fills bytes 64 to 75 behind the signature proper.
  relabelled->data()[70] ^= 0xFF;
  EXPECT_TRUE(scheme().verifyDigestSignature(p.pub, relabelled, digest));
  // Wrong kinds are errors.
  EXPECT_FALSE(scheme().verifyDigestSignature(sig, p.pub, digest));
  EXPECT_TRUE(logHas("EXCEPTION_ERROR: Invalid crypto element for type 1 (has 5) scheme id 1(has 1)")) << logText();
  clearErrorState();
  EXPECT_FALSE(scheme().signDigest(p.pub, digest));
  EXPECT_TRUE(logHas("Invalid crypto element for type 2 (has 1)")) << logText();
}

TEST_F(SodiumSchemeTest, KeyIds) {
  const Pair p = signingPair(fromHex(kRfc8032[0].seed));
  // Selector 0 asks for an element's own or the sender's key id, selector 1 for the recipient's,
  // which exists in encrypted data alone.
  EXPECT_TRUE(scheme().keyID(p.pub, 1).isEmpty());
  EXPECT_TRUE(logHas("EVAL_ERROR: There was a request to extract target key id from crypto element of kind 1 but "
                     "this key id is only available for encrypted data element"))
      << logText();
  // Encrypted data ends in 48 bytes: a 24-byte nonce and two 12-byte key ids. All three sizes are
  // below that; 47 misses it by one, and either selector must refuse.
  for (uint32_t size : {0u, 23u, 47u}) {
    clearErrorState();
    Handle tiny(scheme().ConstructVariable(CE_Kind::ENCRYPTED_DATA, size));
    for (int selector : {0, 1}) {
      clearErrorState();
      EXPECT_TRUE(scheme().keyID(tiny, selector).isEmpty());
      EXPECT_TRUE(logHas("EVAL_ERROR: Encrypted data element too short: " + std::to_string(size))) << logText();
    }
  }
}

class EncryptionTest : public SodiumSchemeTest {
 protected:
  Pair sender = boxPair(1), recipient = boxPair(2);
  Handle encrypt(TestRandomness& packet, const std::string& message) {
    const Bytes m = message.empty() ? Bytes() : bytes(std::vector<uint8_t>(message.begin(), message.end()));
    return scheme().encryptData(packet, m, sender.sec, recipient.pub);
  }
  // An empty result stands for an empty message as well as for a failure, so tests that expect ""
  // have to look at the log too.
  std::string decrypt(const Handle& e) {
    const Bytes m = scheme().decryptData(e, recipient.sec, sender.pub);
    return m.isEmpty() ? "" : std::string(reinterpret_cast<const char*>(m.raw_data()), m.length().v());
  }
  // Copies the bytes, not the handle: tests alter the copy and still need the original intact.
  Handle copyOf(const Handle& e) {
    Handle c(scheme().ConstructVariable(CE_Kind::ENCRYPTED_DATA, e->dataSize()));
    std::memcpy(c->data(), e->data(), e->dataSize());
    return c;
  }
};

TEST_F(EncryptionTest, SizesAndRoundTrips) {
  TestRandomness packet(9);
  // The message grows by at least one byte to a multiple of 32, then 16 bytes of tag and 48 of
  // trailer are added. 31 pads to 32, giving 96; 32 pads to 64, giving 128; 1000 pads to 1024,
  // giving 1088.
  for (auto [length, size] : {std::pair{0u, 96u}, {31u, 96u}, {32u, 128u}, {100u, 192u}, {1000u, 1088u}}) {
    const std::string message(length, char('a' + length % 26));
    Handle e = encrypt(packet, message);
    ASSERT_TRUE(e) << logText();
    EXPECT_EQ(e->dataSize(), size);
    EXPECT_EQ(decrypt(e), message);
    EXPECT_EQ(hexOf(scheme().keyID(e, 0)), hexOf(scheme().keyID(sender.pub, 0)));
    EXPECT_EQ(hexOf(scheme().keyID(e, 1)), hexOf(scheme().keyID(recipient.pub, 0)));
  }
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(EncryptionTest, PaddingIsIso7816) {
  // Open the box by hand and look at the padded message.
  TestRandomness packet(4);
  for (uint32_t length : {0u, 1u, 31u, 32u, 33u}) {
    const std::string message(length, 'x');
    Handle e = encrypt(packet, message);
    // The trailer's 48 bytes come off first. What is left is the box, whose 16-byte tag does not
    // appear in the opened text, and the nonce starts right behind it at data() + box.
    const uint32_t box = e->dataSize() - 48;
    std::vector<unsigned char> padded(box - 16);
    ASSERT_EQ(crypto_box_open_easy(padded.data(), e->data(), box, e->data() + box, sender.pub->data(),
                                   recipient.sec->data()),
              0);
    std::vector<unsigned char> expected(message.begin(), message.end());
    // The 0x80 is added even when the message already fills its block, so 31 bytes pad to 32 but
    // 32 bytes pad to 64. This is what lets the end of the message be found again.
    expected.push_back(0x80);
    while (expected.size() % 32 != 0) expected.push_back(0);
    EXPECT_EQ(padded, expected) << length;
  }
}

TEST_F(EncryptionTest, AlteredBoxesAndWrongKeysFail) {
  TestRandomness packet(5);
  Handle e = encrypt(packet, "attack at dawn");
  const uint32_t n = e->dataSize();
  // The element has 96 bytes. 0 and 15 are the ends of the tag, 16 the first encrypted byte, 47
  // the last byte of the box, 48 and 71 the ends of the nonce. Each change must fail with the same
  // message.
  for (uint32_t at : {0u, 15u, 16u, n - 49, n - 48, n - 25}) {
    clearErrorState();
    Handle bad = copyOf(e);
    bad->data()[at] ^= 4;
    EXPECT_EQ(decrypt(bad), "");
    EXPECT_EQ(logText(), "EVAL_ERROR: Decryption failed: crypto box failed\n") << at;
  }
  clearErrorState();
  Handle relabelled = copyOf(e);
  // Bytes 95 and 83 are the last ones of the two key ids. They are labels outside the box, so
  // decryption still succeeds.
  relabelled->data()[n - 1] ^= 1;
  relabelled->data()[n - 13] ^= 1;
  EXPECT_EQ(decrypt(relabelled), "attack at dawn");
  const Pair stranger = boxPair(3);
  EXPECT_TRUE(scheme().decryptData(e, stranger.sec, sender.pub).isEmpty());
  EXPECT_TRUE(logHas("Decryption failed: crypto box failed")) << logText();
  clearErrorState();
  // Wrong kinds, in the order they are checked.
  EXPECT_TRUE(scheme().decryptData(recipient.sec, recipient.sec, sender.pub).isEmpty());
  EXPECT_TRUE(logHas("Invalid crypto element for type 6 (has 4)")) << logText();
}

TEST_F(EncryptionTest, ShortElements) {
  // Below 48 the trailer does not fit. At 48 the box is empty and at 63 it has 15 bytes, one less
  // than a tag, so both pass the size check and fail as a box.
  for (uint32_t size : {0u, 47u, 48u, 63u}) {
    clearErrorState();
    Handle tiny(scheme().ConstructVariable(CE_Kind::ENCRYPTED_DATA, size));
    EXPECT_EQ(decrypt(tiny), "");
    EXPECT_EQ(logText(), size < 48 ? "EVAL_ERROR: Encrypted data element too short: " + std::to_string(size) + "\n"
                                   : std::string("EVAL_ERROR: Decryption failed: crypto box failed\n"));
  }
}

TEST_F(EncryptionTest, NonceIsKeyedDerivationOfTheDrawnBytes) {
  // Frozen from hashlib: blake2b(key=00..1f, digest_size=24) over the label, 64..7b, c8..e7, "hello".
  std::vector<uint8_t> sk(32), drawn(24), pk(32);
  for (int i = 0; i < 32; ++i) sk[i] = uint8_t(i), pk[i] = uint8_t(200 + i);
  for (int i = 0; i < 24; ++i) drawn[i] = uint8_t(100 + i);
  unsigned char nonce[24];
  CryptoScheme_Sodium_X1::deriveNonce(nonce, sk.data(), drawn.data(), pk.data(),
                                      reinterpret_cast<const unsigned char*>("hello"), 5);
  EXPECT_EQ(toHex(nonce, 24), "a40570da81b0a294a2383cc76a7be092ed654ec88e19b718");

  // encryptData draws 24 bytes of the stream and derives its nonce from them.
  TestRandomness packet(6), replay(6);
  Handle e = encrypt(packet, "hello");
  replay.nextBytes(drawn.data(), 24);
  CryptoScheme_Sodium_X1::deriveNonce(nonce, sender.sec->data(), drawn.data(), recipient.pub->data(),
                                      reinterpret_cast<const unsigned char*>("hello"), 5);
  // The nonce is stored openly as the first 24 of the last 48 bytes, where the recipient reads it
  // back.
  EXPECT_EQ(hexOf(e->data() + e->dataSize() - 48, 24), toHex(nonce, 24));
}

TEST_F(EncryptionTest, SameStateSameElementTwoCallsTwoNonces) {
  // a and b run the same stream, so b's calls must come in the same order as a's: its first
  // element equals first and its second equals second.
  TestRandomness a(8), b(8);
  Handle first = encrypt(a, "same message");
  Handle second = encrypt(a, "same message");
  EXPECT_FALSE(CryptoElement::equals(*first, *second));
  const uint32_t n = first->dataSize();
  EXPECT_NE(hexOf(first->data() + n - 48, 24), hexOf(second->data() + n - 48, 24));
  EXPECT_TRUE(CryptoElement::equals(*first, *encrypt(b, "same message")));
  EXPECT_TRUE(CryptoElement::equals(*second, *encrypt(b, "same message")));
  // A replayed stream with another message gives another nonce.
  TestRandomness c(8);
  Handle other = encrypt(c, "other message");
  // c repeats the bytes drawn for first, so the difference comes from the message, which is part
  // of the derivation. Texts of 12 and 13 characters both give 96 bytes, so n fits both elements.
  EXPECT_NE(hexOf(first->data() + n - 48, 24), hexOf(other->data() + n - 48, 24));
}

}  // namespace
