// The crypto-element built-ins called by number: key pairs, kind and scheme tests, signing,
// box encryption and key ids, against libsodium and OpenSSL where bytes can be checked, with
// their messages, elements too short for their trailer, and nonces across packet copies.
#include <openssl/evp.h>
#include <sodium/crypto_box.h>
#include <sodium/crypto_generichash.h>
#include <sodium/crypto_hash_sha512.h>

#include <string>
#include <vector>

#include "domains/domain_crypto.h"
#include "domains/hash_code.h"
#include "domains/time.h"
#include "eval/lambda_wrapper.h"
#include "eval/primitives/crypto_call.h"
#include "eval/random_generator.h"
#include "eval/transaction.h"
#include "support/tree_builder.h"

namespace {

// The values are the positions of the functions in collection 12, counted from 0: kSchemeId is 0
// and kElementKind 14. They reach the registry as plain numbers, so the order here has to stay the
// order of registration.
enum Index {
  kSchemeId,
  kSigningPair,
  kEncryptionPair,
  kEncryptionPairFromSeed,
  kDefaultScheme,
  kSchemeRange,
  kSign,
  kVerify,
  kEncrypt,
  kDecrypt,
  kKeyId,
  kKeyIdTarget,
  kElementValidate,
  kValidateKind,
  kElementKind,
};

using Element = tarvo::Handle<CryptoElement>;

// Equal seeds give equal buffers, which lets two packets of one state draw the same stream. Byte i
// is seed * 31 + i modulo 256: seed 3 starts at 93 and returns to 0 at i = 163.
void giveEntropy(Packet& packet, unsigned char seed) {
  unsigned char bytes[256];
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<unsigned char>(seed * 31 + i);
  CarryEntropy carry(bytes, sizeof bytes);
  packet.initEntropyBuffer(carry);
}

RTElement Int(long long n) { return Create::NewInteger(n); }

// The digest bytes count up from fill, so Hash(5) holds 5, 6 and so on up to 36. The type goes
// into the metadata and leaves these bytes alone.
RTElement Hash(unsigned char fill, HashType type = HashType::BL2B) {
  HashDigest d;
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(fill + i);
  return D_HashCode::create(HashCode(d, HashCode::Metadata(type)));
}

// Returns a reference to the element that v holds, so v, or another value sharing the element, has
// to outlive its use. The handle is dereferenced directly: v must be a crypto value that holds an
// element.
const CryptoElement& elementOf(const RTElement& v) { return *D_Crypto::element(v); }
std::string dataOf(const RTElement& v) {
  const CryptoElement& e = elementOf(v);
  return std::string(reinterpret_cast<const char*>(e.data()), e.dataSize());
}

// A fresh element of the one scheme holding bytes, as a stored or parsed form could bring.
RTElement elementWith(CE_Kind kind, const std::string& bytes) {
  CryptoSchemeBase& scheme = *CryptoSchemeBase::Default();
  // Encrypted data has a free length, so sizes that no encryption would produce can be made. The
  // other kinds have a length fixed by the scheme, and bytes must not be longer than that, since
  // the copy takes its length from bytes.
  Element e(kind == CE_Kind::ENCRYPTED_DATA ? scheme.ConstructVariable(kind, static_cast<unsigned>(bytes.size()))
                                            : scheme.Construct(kind, 0));
  std::copy(bytes.begin(), bytes.end(), e->data());
  return Create::CryptoElement(e);
}

// 32 bytes is the length the seeded constructor demands; different fills give different key pairs.
std::string seedOf(unsigned char fill) { return std::string(32, static_cast<char>(fill)); }

// Runs the built-ins on one packet that is given entropy before each test. Tests that compare
// streams make their own packets and contexts and go through callOn; the helpers at the end split
// a pair into its halves.
class CryptoElements : public CryptoCall {
 protected:
  void SetUp() override {
    // The base set-up comes first, then the entropy: making unseeded pairs without it fails, and
    // the assertion stops a test whose packet is not ready.
    CryptoCall::SetUp();
    giveEntropy(packet, 3);
    ASSERT_FALSE(failed()) << logText();
  }
  // A call without arguments is no reduction at all: the function is entered directly.
  RTElement c12(int index, std::initializer_list<RTElement> arguments) {
    if (arguments.size() != 0) return call(12, index, arguments);
    CallContext c(context, Create::Primitive(12, index));
    FlagStack::FlagStackGuard scope;
    return D_Primitives::instance().lookup(12, index)->evaluate(c);
  }
  // Calls on another evaluation context (another packet), as call does on this one.
  static RTElement callOn(EvalContext& on, int index, std::initializer_list<RTElement> arguments) {
    RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    // The arguments are copied because an initializer_list gives access to constants only; the
    // finished vector is then moved into the call.
    for (const RTElement& a : arguments) v.push_back(RTElement(a));
    CallContext c(on, Create::Primitive(12, index), std::move(v), RTElement());
    FlagStack::FlagStackGuard scope;
    return c.solveReduction();
  }
  RTElement entry(const RTElement& pair, const char* key) {
    return pair.element(context, tarvo::basic_string<char>(key, tarvo::basic_string<char>::strlen(key), tarvo::allocator()));
  }
  RTElement secretOf(const RTElement& pair) { return entry(pair, "secret_key"); }
  RTElement publicOf(const RTElement& pair) { return entry(pair, "public_key"); }
  // A seeded pair takes nothing from the packet's stream. The same fill gives the same pair, and
  // different fills give parties whose keys do not match each other.
  RTElement encryptionPair(unsigned char fill) { return c12(kEncryptionPairFromSeed, {Int(1), Bin(seedOf(fill))}); }
};

// ---- names and schemes -------------------------------------------------------------------

TEST_F(CryptoElements, CollectionTwelveHoldsItsFifteenFunctionsInOrder) {
  // The row number is the index the loop expects, so this table fixes the order that the enum
  // above relies on.
  const char* names[] = {"_crypto_get_scheme_id",
                         "_crypto_construct_signing_keypair",
                         "_crypto_construct_encryption_keypair",
                         "_crypto_construct_encryption_keypair_from_seed",
                         "_crypto_default_scheme_id",
                         "_crypto_scheme_id_valid_range",
                         "_crypto_sign_hash",
                         "_crypto_verify_hash_signature",
                         "_crypto_encrypt_message",
                         "_crypto_decrypt_message",
                         "_crypto_get_key_id",
                         "_crypto_get_key_id_target",
                         "_crypto_element_validate",
                         "_crypto_validate_kind",
                         "_crypto_get_element_kind"};
  D_Primitives& registry = D_Primitives::instance();
  const D_Primitives::Collection& slot = registry.slot(12);
  ASSERT_EQ(slot.size(), std::size(names));
  EXPECT_FALSE(slot.properties().dangerous);
  EXPECT_FALSE(slot.properties().testOnly);
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    D_Primitives::PrimitiveInfo info;
    // This goes from the name to the number, while slot.at(i) goes from the number to the name;
    // both have to agree.
    ASSERT_TRUE(registry.find(tarvo::basic_string<char>(std::string(names[i]), tarvo::allocator()), info));
    EXPECT_EQ(info.collection, 12);
    EXPECT_EQ(info.index, static_cast<int64_t>(i));
    EXPECT_STREQ(slot.at(i)->simpleNameText(), names[i]);
  }
  auto str = [](const tarvo::basic_string<char>& s) { return std::string(s.raw_data(), s.length().v()); };
  EXPECT_EQ(str(slot.at(0)->toString()), "%%_crypto_get_scheme_id()");
  EXPECT_EQ(str(slot.at(14)->name()), "::_crypto_get_element_kind");
  // The handle takes over the object that clone returns. The copy is a distinct object that keeps
  // its name.
  tarvo::Handle<D_Primitives::Function> copy(slot.at(14)->clone());
  EXPECT_NE(copy.get(), slot.at(14));
  EXPECT_STREQ(copy->simpleNameText(), "_crypto_get_element_kind");
}

TEST_F(CryptoElements, DefaultSchemeAndRangeIgnoreTheirArgument) {
  for (const RTElement& any : {RTElement(), Int(7), Str("x"), Bin("")}) {
    EXPECT_EQ(c12(kDefaultScheme, {any}).getInteger(), 1);
    const RTElement range = c12(kSchemeRange, {any});
    EXPECT_EQ(D_ImmutableDictionary::size(range), 2u);
    EXPECT_EQ(entry(range, "min").getInteger(), 1);
    EXPECT_EQ(entry(range, "max").getInteger(), 1);
  }
  EXPECT_FALSE(failed()) << logText();
}

// The scheme identifier is taken modulo 65536 by every constructor.
TEST_F(CryptoElements, ConstructorsLookTheSchemeUpModulo65536) {
  // The message shows the reduced number and not the one passed: -1 becomes 65535 and 65536
  // becomes 0, both refused, while 65537 becomes 1 and makes a pair.
  const struct {
    long long id;
    const char* message;  // null: the pair is made
  } cases[] = {
      {1, nullptr},
      {65537, nullptr},
      {0, "CryptoScheme ID 0 is not valid"},
      {2, "CryptoScheme ID 2 is not valid"},
      {-1, "CryptoScheme ID 65535 is not valid"},
      {65536, "CryptoScheme ID 0 is not valid"},
  };
  for (const auto& c : cases) {
    for (int index : {kSigningPair, kEncryptionPair, kEncryptionPairFromSeed}) {
      SCOPED_TRACE(std::to_string(c.id) + " " + std::to_string(index));
      // The pending error and the log of a refused identifier would otherwise carry over into the
      // next call's checks.
      clearErrorState();
      const RTElement pair = index == kEncryptionPairFromSeed ? c12(index, {Int(c.id), Bin(seedOf(1))})
                                                              : c12(index, {Int(c.id)});
      if (c.message == nullptr) {
        EXPECT_FALSE(failed()) << logText();
        EXPECT_EQ(D_ImmutableDictionary::size(pair), 2u);
      } else {
        EXPECT_TRUE(pair.isNil());
        EXPECT_TRUE(logged(c.message)) << logText();
      }
    }
  }
}

// ---- key pairs ------------------------------------------------------------------------------

TEST_F(CryptoElements, KeyPairsHoldTheirKindsSchemeAndOneKeyId) {
  const struct {
    int index;
    const char* secretKind;
    const char* publicKind;
  } cases[] = {
      {kSigningPair, "SECKEY_SIGN", "PUBKEY_SIGN"},
      {kEncryptionPair, "SECKEY_ENCRYPT", "PUBKEY_ENCRYPT"},
      {kEncryptionPairFromSeed, "SECKEY_ENCRYPT", "PUBKEY_ENCRYPT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secretKind);
    // The two unseeded constructors take the scheme alone and draw their keys from the packet; the
    // seeded one goes through encryptionPair, which supplies the seed.
    const RTElement pair = c.index == kEncryptionPairFromSeed ? encryptionPair(9) : c12(c.index, {Int(1)});
    ASSERT_FALSE(failed()) << logText();
    ASSERT_EQ(D_ImmutableDictionary::size(pair), 2u);
    const RTElement secret = secretOf(pair), pub = publicOf(pair);
    EXPECT_EQ(textOfValue(c12(kElementKind, {secret})), c.secretKind);
    EXPECT_EQ(textOfValue(c12(kElementKind, {pub})), c.publicKind);
    EXPECT_EQ(c12(kSchemeId, {secret}).getInteger(), 1);
    EXPECT_EQ(c12(kSchemeId, {pub}).getInteger(), 1);
    // The id is BLAKE2b-256 of the public key, cut to 12 bytes, for both halves.
    unsigned char digest[32];
    // The digest is computed from the public half for both checks: the secret half answers with
    // the id of its partner, so that either half identifies the pair.
    crypto_generichash(digest, 32, elementOf(pub).data(), 32, nullptr, 0);
    const std::string id = toHexText(std::string(reinterpret_cast<const char*>(digest), 12));
    EXPECT_EQ(hexOfValue(c12(kKeyId, {pub})), id);
    EXPECT_EQ(hexOfValue(c12(kKeyId, {secret})), id);
    EXPECT_FALSE(failed()) << logText();
  }
}

TEST_F(CryptoElements, PairsFromTheSeedAreTheBoxPairOfItsHashAndDrawNothing) {
  const std::string seed = "0123456789abcdef0123456789abcdef";
  const RTElement pair = c12(kEncryptionPairFromSeed, {Int(1), Bin(seed)});
  ASSERT_FALSE(failed()) << logText();
  // The box secret key is the first half of SHA-512 of the seed; OpenSSL gives its X25519 key.
  unsigned char hashed[64];
  // SHA-512 gives 64 bytes, of which the first 32 are passed to OpenSSL as the raw X25519 key.
  // OpenSSL then derives the public key independently of libsodium.
  crypto_hash_sha512(hashed, reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, hashed, 32);
  unsigned char pub[32];
  size_t length = sizeof pub;
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(key, pub, &length), 1);
  EVP_PKEY_free(key);
  EXPECT_EQ(toHexText(dataOf(publicOf(pair))), toHexText(std::string(reinterpret_cast<char*>(pub), 32)));
  EXPECT_EQ(toHexText(dataOf(secretOf(pair)).substr(0, 32)), toHexText(std::string(reinterpret_cast<char*>(hashed), 32)));

  // The same pair in another packet, without entropy; this packet's stream is not advanced.
  Packet other;
  EvalContext otherContext(other, true);
  const RTElement again = callOn(otherContext, kEncryptionPairFromSeed, {Int(1), Bin(seed)});
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(dataOf(secretOf(again)), dataOf(secretOf(pair)));
  // Both copies get entropy 3, but only the one named copy makes a seeded pair first. Had that
  // call drawn a byte, the signing pairs made next on the two packets would differ.
  Packet twin(packet);
  giveEntropy(twin, 3);
  EvalContext twinContext(twin, true);
  Packet copy(packet);
  giveEntropy(copy, 3);
  EvalContext copyContext(copy, true);
  callOn(copyContext, kEncryptionPairFromSeed, {Int(1), Bin(seed)});
  EXPECT_EQ(dataOf(publicOf(callOn(copyContext, kSigningPair, {Int(1)}))),
            dataOf(publicOf(callOn(twinContext, kSigningPair, {Int(1)}))));
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(CryptoElements, PacketPairsDifferPerCallRepeatWithTheStateAndNeedEntropy) {
  // The packets below start as copies of this one, which stays constant, so they begin from the
  // same state.
  const Packet base;
  Packet played(base);
  giveEntropy(played, 3);
  EvalContext playedContext(played, true);
  // Three draws from one stream in the order signing, signing, encryption. The replay below
  // repeats this order, because a pair depends on what was drawn before it.
  const RTElement first = callOn(playedContext, kSigningPair, {Int(1)});
  const RTElement second = callOn(playedContext, kSigningPair, {Int(1)});
  const RTElement box = callOn(playedContext, kEncryptionPair, {Int(1)});
  ASSERT_FALSE(failed()) << logText();
  EXPECT_NE(dataOf(publicOf(first)), dataOf(publicOf(second)));

  // The same state and entropy give the same pairs in the same order.
  Packet replay(base);
  giveEntropy(replay, 3);
  EvalContext replayContext(replay, true);
  EXPECT_EQ(dataOf(secretOf(callOn(replayContext, kSigningPair, {Int(1)}))), dataOf(secretOf(first)));
  EXPECT_EQ(dataOf(secretOf(callOn(replayContext, kSigningPair, {Int(1)}))), dataOf(secretOf(second)));
  EXPECT_EQ(dataOf(secretOf(callOn(replayContext, kEncryptionPair, {Int(1)}))), dataOf(secretOf(box)));
  ASSERT_FALSE(failed()) << logText();

  // A copy holds no entropy until a transaction supplies it: only the seed form works.
  Packet bare(base);
  EvalContext bareContext(bare, true);
  for (int index : {kSigningPair, kEncryptionPair}) {
    clearErrorState();
    // The unseeded constructors answer nil when no entropy was supplied; they do not fall back to
    // the packet's ordinary random bytes.
    EXPECT_TRUE(callOn(bareContext, index, {Int(1)}).isNil());
    EXPECT_TRUE(logged("Requesting secure entropy when none was supplied in this transaction")) << logText();
  }
  clearErrorState();
  EXPECT_EQ(D_ImmutableDictionary::size(callOn(bareContext, kEncryptionPairFromSeed, {Int(1), Bin(seedOf(4))})), 2u);
  EXPECT_FALSE(failed()) << logText();
}

// ---- kinds and validation -----------------------------------------------------------------

TEST_F(CryptoElements, KindNamesAreExactAndValidationAnswersTrueOrNil) {
  const RTElement signing = c12(kSigningPair, {Int(1)});
  const RTElement pub = publicOf(signing);
  // Scheme 0 matches as well as the element's own 1. The results fit a number cut to 32 bits:
  // 4294967296 becomes 0 and 4294967297 becomes 1, which both hold, while 65537 stays as it is and
  // fails. This differs from the constructors, where 65537 counts as 1.
  const struct {
    long long scheme;
    const char* kind;
    bool holds;
  } validate[] = {
      {0, "PUBKEY_SIGN", true},           {1, "PUBKEY_SIGN", true},   {2, "PUBKEY_SIGN", false},
      {1, "SIGNATURE", false},            {1, "pubkey_sign", false},  {1, "INVALID", false},
      {1, "", false},                     {4294967296LL, "PUBKEY_SIGN", true},
      {4294967297LL, "PUBKEY_SIGN", true}, {65537, "PUBKEY_SIGN", false}, {-1, "PUBKEY_SIGN", false},
  };
  for (const auto& c : validate) {
    SCOPED_TRACE(std::to_string(c.scheme) + " " + c.kind);
    const RTElement r = c12(kElementValidate, {pub, Int(c.scheme), Str(c.kind)});
    // A negative answer is nil and not false, and it is no error: nothing may be pending at the
    // end of the test.
    EXPECT_TRUE(c.holds ? r.isTrue() : r.isNil());
  }
  // Letter case, a space at either end and a missing last letter each spoil the match. INVALID is
  // refused like an unknown word.
  const struct {
    std::string name;
    bool holds;
  } kinds[] = {
      {"PUBKEY_SIGN", true}, {"SECKEY_SIGN", true},   {"PUBKEY_ENCRYPT", true}, {"SECKEY_ENCRYPT", true},
      {"SIGNATURE", true},   {"ENCRYPTED_DATA", true}, {"INVALID", false},      {"", false},
      {"Signature", false},  {"SIGNATURE ", false},    {" SIGNATURE", false},   {"SIGNATUR", false},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    const RTElement r = c12(kValidateKind, {Str(k.name)});
    EXPECT_TRUE(k.holds ? r.isTrue() : r.isNil());
  }
  // Every kind an element can have, by name.
  const RTElement box = encryptionPair(2);
  const RTElement signature = c12(kSign, {Hash(1), secretOf(signing)});
  const RTElement encrypted = c12(kEncrypt, {secretOf(box), publicOf(box), Bin("m")});
  const std::pair<RTElement, const char*> named[] = {
      {pub, "PUBKEY_SIGN"},          {secretOf(signing), "SECKEY_SIGN"}, {publicOf(box), "PUBKEY_ENCRYPT"},
      {secretOf(box), "SECKEY_ENCRYPT"}, {signature, "SIGNATURE"},         {encrypted, "ENCRYPTED_DATA"},
  };
  for (const auto& [element, name] : named) {
    SCOPED_TRACE(name);
    EXPECT_EQ(textOfValue(c12(kElementKind, {element})), name);
    EXPECT_TRUE(c12(kElementValidate, {element, Int(1), Str(name)}).isTrue());
  }
  EXPECT_FALSE(failed()) << logText();
}

// ---- signatures ---------------------------------------------------------------------------

TEST_F(CryptoElements, SignaturesVerifyOnlyForTheirKeyAndHash) {
  // Two calls on one packet give different pairs, since the first advances the stream; other
  // therefore has a key that does not match.
  const RTElement pair = c12(kSigningPair, {Int(1)}), other = c12(kSigningPair, {Int(1)});
  const RTElement secret = secretOf(pair), pub = publicOf(pair);
  const RTElement signature = c12(kSign, {Hash(5), secret});
  ASSERT_FALSE(failed()) << logText();
  // 64 bytes of Ed25519 signature and the 12-byte id of the signer.
  EXPECT_EQ(dataOf(signature).size(), 76u);
  EXPECT_TRUE(c12(kVerify, {Hash(5), signature, pub}).isTrue());
  EXPECT_TRUE(c12(kVerify, {Hash(5), signature, publicOf(other)}).isNil());
  EXPECT_TRUE(c12(kVerify, {Hash(6), signature, pub}).isNil());
  // One flipped signature bit, and the signer's id changed (ids are not compared).
  std::string flipped = dataOf(signature), relabelled = dataOf(signature);
  // Byte 10 lies in the signature proper, bytes 0 to 63, and byte 70 in the id, bytes 64 to 75.
  // Only the first change makes verification fail.
  flipped[10] ^= 1;
  relabelled[70] ^= 1;
  EXPECT_TRUE(c12(kVerify, {Hash(5), elementWith(CE_Kind::SIGNATURE, flipped), pub}).isNil());
  EXPECT_TRUE(c12(kVerify, {Hash(5), elementWith(CE_Kind::SIGNATURE, relabelled), pub}).isTrue());

  // Deterministic, blind to the hash type, and the signer's id is the key's.
  EXPECT_EQ(dataOf(c12(kSign, {Hash(5), secret})), dataOf(signature));
  // What is signed is the 32 digest bytes: the same bytes labelled S256 give the same signature.
  EXPECT_EQ(dataOf(c12(kSign, {Hash(5, HashType::S256), secret})), dataOf(signature));
  EXPECT_EQ(bytesOfValue(c12(kKeyId, {signature})), bytesOfValue(c12(kKeyId, {pub})));
  EXPECT_FALSE(failed()) << logText();

  // OpenSSL's Ed25519 over the 32 digest bytes agrees.
  std::string digest;
  // Rebuilds the digest of Hash(5), the bytes 5 to 36, since the signature is made over these raw
  // bytes.
  for (int i = 0; i < 32; ++i) digest += static_cast<char>(5 + i);
  // The first 32 bytes of libsodium's 64-byte Ed25519 secret key are the seed, which is what
  // OpenSSL takes as the raw private key.
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, elementOf(secret).data(), 32);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  unsigned char expected[64];
  size_t length = sizeof expected;
  // No digest type is given because Ed25519 hashes the message itself; the signature is then made
  // in one call.
  ASSERT_EQ(EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key), 1);
  ASSERT_EQ(EVP_DigestSign(md, expected, &length, reinterpret_cast<const unsigned char*>(digest.data()), 32), 1);
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  EXPECT_EQ(toHexText(dataOf(signature).substr(0, 64)), toHexText(std::string(reinterpret_cast<char*>(expected), 64)));
}

TEST_F(CryptoElements, SigningLeavesTheStreamWhereItWas) {
  const RTElement secret = secretOf(c12(kSigningPair, {Int(1)}));
  Packet signer(packet), idle(packet);
  giveEntropy(signer, 8);
  giveEntropy(idle, 8);
  EvalContext signerContext(signer, true), idleContext(idle, true);
  callOn(signerContext, kSign, {Hash(1), secret});
  // The first packet has signed and the second has not. Equal public keys from their next pairs
  // mean that signing drew nothing from the stream.
  EXPECT_EQ(dataOf(publicOf(callOn(signerContext, kSigningPair, {Int(1)}))),
            dataOf(publicOf(callOn(idleContext, kSigningPair, {Int(1)}))));
  EXPECT_FALSE(failed()) << logText();
}

// ---- encryption ---------------------------------------------------------------------------

TEST_F(CryptoElements, MessagesRoundTripInPaddedBlocksWithBothKeyIds) {
  const RTElement sender = encryptionPair(1), recipient = encryptionPair(2);
  // The data is padded plaintext, 16 bytes of authenticator and a trailer of 48: nonce 24, sender
  // id 12, recipient id 12. Padding adds at least one byte and fills up to a multiple of 32. So 31
  // gives 32 + 64 = 96, 32 gives 64 + 64 = 128, and 1000 gives 1024 + 64 = 1088.
  const struct {
    size_t length;
    size_t data;
  } sizes[] = {{0, 96}, {1, 96}, {31, 96}, {32, 128}, {63, 128}, {64, 160}, {1000, 1088}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.length);
    std::string message;
    for (size_t i = 0; i < s.length; ++i) message += static_cast<char>(i * 7 + 1);
    const RTElement encrypted = c12(kEncrypt, {secretOf(sender), publicOf(recipient), Bin(message)});
    ASSERT_FALSE(failed()) << logText();
    EXPECT_EQ(dataOf(encrypted).size(), s.data);
    // The roles are exchanged: the recipient's secret key and the sender's public key open what
    // the opposite halves closed.
    const RTElement plain = c12(kDecrypt, {secretOf(recipient), publicOf(sender), encrypted});
    ASSERT_FALSE(failed()) << logText();
    EXPECT_TRUE(plain.matchDomain(D_Binary::instance()));
    EXPECT_EQ(bytesOfValue(plain), message);
    EXPECT_EQ(bytesOfValue(c12(kKeyId, {encrypted})), bytesOfValue(c12(kKeyId, {publicOf(sender)})));
    EXPECT_EQ(bytesOfValue(c12(kKeyIdTarget, {encrypted})), bytesOfValue(c12(kKeyId, {publicOf(recipient)})));
    // libsodium's own box opens it with the element's nonce.
    const std::string data = dataOf(encrypted);
    // Everything before the 48-byte trailer is the box, so box is also the offset of the nonce.
    // For an empty message this is 96 - 48 = 48, and the opened text has 32 bytes.
    const size_t box = data.size() - 48;
    std::string opened(box - crypto_box_MACBYTES, '\0');
    ASSERT_EQ(crypto_box_open_easy(reinterpret_cast<unsigned char*>(opened.data()),
                                   reinterpret_cast<const unsigned char*>(data.data()), box,
                                   reinterpret_cast<const unsigned char*>(data.data()) + box,
                                   elementOf(publicOf(sender)).data(), elementOf(secretOf(recipient)).data()),
              0);
    EXPECT_EQ(opened.substr(0, s.length), message);
    // The padding starts with 0x80 right after the message. The index is in range because at least
    // one padding byte is added.
    EXPECT_EQ(static_cast<unsigned char>(opened[s.length]), 0x80);
  }
  // The same message twice in one evaluation: different data.
  const RTElement a = c12(kEncrypt, {secretOf(sender), publicOf(recipient), Bin("same")});
  const RTElement b = c12(kEncrypt, {secretOf(sender), publicOf(recipient), Bin("same")});
  EXPECT_NE(dataOf(a), dataOf(b));
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(CryptoElements, WrongKeysAndAlteredBytesDoNotDecrypt) {
  const RTElement sender = encryptionPair(1), recipient = encryptionPair(2), stranger = encryptionPair(3);
  const RTElement encrypted = c12(kEncrypt, {secretOf(sender), publicOf(recipient), Bin("secret message")});
  const std::string data = dataOf(encrypted);
  ASSERT_EQ(data.size(), 96u);
  struct Case {
    const char* what;
    RTElement secret, pub, element;
  };
  std::vector<Case> cases = {
      {"another recipient", secretOf(stranger), publicOf(sender), encrypted},
      {"another sender", secretOf(recipient), publicOf(stranger), encrypted},
  };
  // Ciphertext, authenticator and nonce are covered; the ids after them are not read.
  for (size_t at : {0u, 20u, 47u, 48u, 71u}) {
    std::string altered = data;
    altered[at] ^= 0x40;
    cases.push_back({"altered byte", secretOf(recipient), publicOf(sender), elementWith(CE_Kind::ENCRYPTED_DATA, altered)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearErrorState();
    EXPECT_TRUE(c12(kDecrypt, {c.secret, c.pub, c.element}).isNil());
    EXPECT_TRUE(logged("Decryption failed: crypto box failed")) << logText();
  }
  clearErrorState();
  // The first byte of the sender's id and the last byte of the recipient's, the two ends of the
  // area that decryption leaves unread.
  for (size_t at : {72u, 95u}) {
    std::string relabelled = data;
    relabelled[at] ^= 0x40;
    EXPECT_EQ(bytesOfValue(c12(kDecrypt, {secretOf(recipient), publicOf(sender),
                                          elementWith(CE_Kind::ENCRYPTED_DATA, relabelled)})),
              "secret message");
  }
  EXPECT_FALSE(failed()) << logText();
}

// Elements from stored or parsed forms may be shorter than any the scheme makes: each is
// refused before a byte outside it is read.
TEST_F(CryptoElements, ShortEncryptedDataIsRefusedByEveryFunction) {
  const RTElement sender = encryptionPair(1), recipient = encryptionPair(2);
  const RTElement signing = c12(kSigningPair, {Int(1)});
  // Sizes below the 48-byte trailer: empty, one byte short of an id, one short of both ids, and
  // one short of the whole trailer.
  for (unsigned size : {0u, 11u, 23u, 47u}) {
    SCOPED_TRACE(size);
    const RTElement tiny = elementWith(CE_Kind::ENCRYPTED_DATA, std::string(size, '\x5a'));
    const std::string message = "Encrypted data element too short: " + std::to_string(size);
    const std::vector<std::pair<int, std::vector<RTElement>>> calls = {
        {kDecrypt, {secretOf(recipient), publicOf(sender), tiny}},
        {kKeyId, {tiny}},
        {kKeyIdTarget, {tiny}},
    };
    for (const auto& [index, args] : calls) {
      clearErrorState();
      // c12 takes an initializer_list, which cannot be made from a vector, so the arguments are
      // written out by count: decryption has three, the id functions one.
      const RTElement r = index == kDecrypt ? c12(index, {args[0], args[1], args[2]}) : c12(index, {args[0]});
      EXPECT_TRUE(r.isNil()) << index;
      EXPECT_TRUE(logged(message)) << index << logText();
    }
    // Signing and verifying refuse the kind before anything else.
    clearErrorState();
    // The message gives the kind wanted and the kind found: signing wants 2, a secret signing key,
    // and finds 6, encrypted data. The element's length plays no part.
    EXPECT_TRUE(c12(kSign, {Hash(1), tiny}).isNil());
    EXPECT_TRUE(logged("Invalid crypto element for type 2 (has 6) scheme id 1(has 1)")) << logText();
    clearErrorState();
    EXPECT_TRUE(c12(kVerify, {Hash(1), tiny, publicOf(signing)}).isNil());
    EXPECT_TRUE(logged("Invalid crypto element for type 5 (has 6) scheme id 1(has 1)")) << logText();
    clearErrorState();
    // Kind and scheme are answered even for data of length 0, since neither question needs the
    // data.
    EXPECT_EQ(textOfValue(c12(kElementKind, {tiny})), "ENCRYPTED_DATA");
    EXPECT_EQ(c12(kSchemeId, {tiny}).getInteger(), 1);
  }
  // 48 to 63 bytes hold the trailer but no box: decryption fails, the ids are there.
  for (unsigned size = 48; size < 64; ++size) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    // A byte holds its own offset, so an id taken from a wrong place would show. With size 48 the
    // sender's id is bytes 24 to 35 and the recipient's 36 to 47.
    for (unsigned i = 0; i < size; ++i) bytes[i] = static_cast<char>(i);
    const RTElement shortBox = elementWith(CE_Kind::ENCRYPTED_DATA, bytes);
    clearErrorState();
    EXPECT_TRUE(c12(kDecrypt, {secretOf(recipient), publicOf(sender), shortBox}).isNil());
    EXPECT_TRUE(logged("Decryption failed: crypto box failed")) << logText();
    clearErrorState();
    EXPECT_EQ(bytesOfValue(c12(kKeyId, {shortBox})), bytes.substr(size - 24, 12));
    EXPECT_EQ(bytesOfValue(c12(kKeyIdTarget, {shortBox})), bytes.substr(size - 12));
    EXPECT_FALSE(failed()) << logText();
  }
}

// A box that opens but holds no valid padding.
TEST_F(CryptoElements, AnOpenedBoxWithoutPaddingIsRefused) {
  const RTElement sender = encryptionPair(1), recipient = encryptionPair(2);
  const std::string plain(32, '\x11');  // no 0x80 marker
  unsigned char nonce[24] = {7};
  // Authenticator 16, ciphertext 32, trailer 48. The ids at the end stay zero, as decryption does
  // not read them.
  std::string data(16 + 32 + 48, '\0');
  // A genuine box from sender to recipient: it passes authentication, so the failure that follows
  // comes from the padding alone.
  ASSERT_EQ(crypto_box_easy(reinterpret_cast<unsigned char*>(data.data()),
                            reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                            elementOf(publicOf(recipient)).data(), elementOf(secretOf(sender)).data()),
            0);
  // The nonce follows the box, at 16 + 32 = 48, where decryption looks for it.
  std::copy(nonce, nonce + 24, data.begin() + 48);
  EXPECT_TRUE(c12(kDecrypt, {secretOf(recipient), publicOf(sender), elementWith(CE_Kind::ENCRYPTED_DATA, data)})
                  .isNil());
  EXPECT_TRUE(logged("Decryption failed: incorrect padding")) << logText();
}

// ---- messages -----------------------------------------------------------------------------

TEST_F(CryptoElements, EveryReachableFailureHasItsMessage) {
  const RTElement signing = c12(kSigningPair, {Int(1)});
  const RTElement box = encryptionPair(1);
  const RTElement signature = c12(kSign, {Hash(1), secretOf(signing)});
  ASSERT_FALSE(failed()) << logText();
  const RTElement secS = secretOf(signing), pubS = publicOf(signing), secE = secretOf(box), pubE = publicOf(box);
  const RTElement nil;
  struct Case {
    int index;
    std::vector<RTElement> args;
    const char* message;
  };
  // Except for signing, a function notices a missing argument when it comes to take it, and the
  // message says 1 however many it needs: verification with two arguments still reports 1. This
  // makes short lists useful: encryption given a lone signing key reports the key's kind, which
  // shows that the key is checked before the next argument is missed.
  const Case cases[] = {
      // Argument counts: only signing checks its count in advance.
      {kSchemeId, {}, "Not enough parameters, must be 1"},
      {kSigningPair, {}, "Not enough parameters, must be 1"},
      {kEncryptionPair, {}, "Not enough parameters, must be 1"},
      {kEncryptionPairFromSeed, {Int(1)}, "Not enough parameters, must be 1"},
      {kDefaultScheme, {}, "Not enough parameters, must be 1"},
      {kSchemeRange, {}, "Not enough parameters, must be 1"},
      {kSign, {Hash(1)}, "Not enough parameters, must be 2"},
      {kVerify, {Hash(1), signature}, "Not enough parameters, must be 1"},
      {kEncrypt, {secE, pubE}, "Not enough parameters, must be 1"},
      {kDecrypt, {secE, pubE}, "Not enough parameters, must be 1"},
      {kKeyId, {}, "Not enough parameters, must be 1"},
      {kKeyIdTarget, {}, "Not enough parameters, must be 1"},
      {kElementValidate, {pubS, Int(1)}, "Not enough parameters, must be 1"},
      {kValidateKind, {}, "Not enough parameters, must be 1"},
      {kElementKind, {}, "Not enough parameters, must be 1"},
      // Domains.
      {kSchemeId, {Bin("x")}, "Parameter domain mismatch, expected CRYPTO_ELEMENT but found BINARY"},
      {kSigningPair, {Str("1")}, "Parameter domain mismatch, expected INTEGER but found STRING"},
      {kEncryptionPair, {nil}, "Parameter domain mismatch, expected INTEGER but found NIL"},
      {kEncryptionPairFromSeed, {Int(1), Str("s")}, "Parameter domain mismatch, expected BINARY but found STRING"},
      {kSign, {Bin("h"), secS}, "Parameter domain mismatch, expected HASH_CODE but found BINARY"},
      {kSign, {Hash(1), Bin("k")}, "Parameter domain mismatch, expected CRYPTO_ELEMENT but found BINARY"},
      {kVerify, {Hash(1), signature, Hash(1)}, "Parameter domain mismatch, expected CRYPTO_ELEMENT but found HASH_CODE"},
      {kEncrypt, {secE, pubE, Str("m")}, "Parameter domain mismatch, expected BINARY but found STRING"},
      {kDecrypt, {secE, pubE, Bin("m")}, "Parameter domain mismatch, expected CRYPTO_ELEMENT but found BINARY"},
      {kKeyId, {Int(1)}, "Parameter domain mismatch, expected CRYPTO_ELEMENT but found INTEGER"},
      {kKeyIdTarget, {Hash(1)}, "Parameter domain mismatch, expected CRYPTO_ELEMENT but found HASH_CODE"},
      {kElementValidate, {pubS, Str("1"), Str("PUBKEY_SIGN")}, "Parameter domain mismatch, expected INTEGER but found STRING"},
      {kElementValidate, {pubS, Int(1), Int(1)}, "Parameter domain mismatch, expected STRING but found INTEGER"},
      {kValidateKind, {Int(1)}, "Parameter domain mismatch, expected STRING but found INTEGER"},
      {kElementKind, {Str("SIGNATURE")}, "Parameter domain mismatch, expected CRYPTO_ELEMENT but found STRING"},
      // Schemes and seeds; the scheme is looked up before the seed is taken.
      {kSigningPair, {Int(2)}, "CryptoScheme ID 2 is not valid"},
      {kEncryptionPairFromSeed, {Int(2)}, "CryptoScheme ID 2 is not valid"},
      {kEncryptionPairFromSeed, {Int(1), Bin(std::string(31, 'a'))},
       "Seed for encryption keypair creation has insufficient length. Expected 32"},
      {kEncryptionPairFromSeed, {Int(1), Bin(std::string(33, 'a'))},
       "Seed for encryption keypair creation has insufficient length. Expected 32"},
      {kEncryptionPairFromSeed, {Int(1), Bin("")},
       "Seed for encryption keypair creation has insufficient length. Expected 32"},
      // Kinds.
      {kSign, {Hash(1), pubS}, "Invalid crypto element for type 2 (has 1) scheme id 1(has 1)"},
      {kSign, {Hash(1), secE}, "Invalid crypto element for type 2 (has 4) scheme id 1(has 1)"},
      {kVerify, {Hash(1), pubS, pubS}, "Invalid crypto element for type 5 (has 1) scheme id 1(has 1)"},
      {kVerify, {Hash(1), signature, secS}, "Invalid crypto element for type 1 (has 2) scheme id 1(has 1)"},
      {kVerify, {Hash(1), signature, pubE}, "Invalid crypto element for type 1 (has 3) scheme id 1(has 1)"},
      // Encryption refuses the sender's key before it takes the message.
      {kEncrypt, {secS}, "Invalid crypto element for type 4 (has 2) scheme id 1(has 1)"},
      {kEncrypt, {secE, pubS}, "Invalid crypto element for type 3 (has 1) scheme id 1(has 1)"},
      {kDecrypt, {pubE}, "Invalid crypto element for type 4 (has 3) scheme id 1(has 1)"},
      {kDecrypt, {secE, secE}, "Invalid crypto element for type 3 (has 4) scheme id 1(has 1)"},
      {kDecrypt, {secE, pubE, signature}, "Invalid crypto element for type 6 (has 5) scheme id 1(has 1)"},
      // Target ids exist only in encrypted data.
      {kKeyIdTarget, {pubS},
       "There was a request to extract target key id from crypto element of kind 1 but this key id is only "
       "available for encrypted data element"},
      {kKeyIdTarget, {signature},
       "There was a request to extract target key id from crypto element of kind 5 but this key id is only "
       "available for encrypted data element"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + ": " + c.message);
    clearErrorState();
    RTElement r;
    switch (c.args.size()) {
      case 0: r = c12(c.index, {}); break;
      case 1: r = c12(c.index, {c.args[0]}); break;
      case 2: r = c12(c.index, {c.args[0], c.args[1]}); break;
      default: r = c12(c.index, {c.args[0], c.args[1], c.args[2]}); break;
    }
    EXPECT_TRUE(r.isNil());
    EXPECT_TRUE(failed());
    EXPECT_TRUE(logged(c.message)) << logText();
  }
}

// A failing call leaves no part of a secret key in the log.
TEST_F(CryptoElements, FailuresNeverLogSecretKeyBytes) {
  const RTElement signing = c12(kSigningPair, {Int(1)});
  const RTElement box = encryptionPair(1);
  // The second member is what comes before the key. The signing key is preceded by a hash so that
  // signing gets past its first parameter; the box key fills the three places itself.
  const std::pair<RTElement, std::vector<RTElement>> secrets[] = {
      {secretOf(signing), {Hash(1)}},
      {secretOf(box), {}},
  };
  for (const auto& [secret, before] : secrets) {
    const std::string digits = toHexText(dataOf(secret).substr(0, 32));
    std::string upper = digits;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The results are not looked at, whether a call fails or not; the log is what counts.
    for (int index : {kSign, kVerify, kEncrypt, kDecrypt, kKeyIdTarget, kElementValidate}) {
      clearErrorState();
      if (before.empty())
        c12(index, {secret, secret, secret});
      else
        c12(index, {before[0], secret, secret});
      // The first 8 bytes, 16 digits, are searched for, so a message that printed just the
      // beginning of the key would be found too.
      EXPECT_EQ(logText().find(digits.substr(0, 16)), std::string::npos) << index;
      EXPECT_EQ(logText().find(upper.substr(0, 16)), std::string::npos) << index;
    }
  }
}

// ---- nonces and replays -------------------------------------------------------------------

std::string nonceOf(const std::string& data) { return data.substr(data.size() - 48, 24); }
// The nonce is the first 24 bytes of the 48-byte trailer: in 96 bytes of data it is at 48 to 71.
std::string nonceOf(const RTElement& encrypted) { return nonceOf(dataOf(encrypted)); }

// Direct calls from the host each run on a fresh copy of one packet state, so each draws
// the same stream bytes: the nonce still differs with the message.
TEST_F(CryptoElements, DirectCallsOnOneStateUseOneNonceOnlyForOneMessage) {
  const RTElement sender = encryptionPair(1), recipient = encryptionPair(2);
  auto direct = [&](const std::string& message) {
    // A call starts from a new copy, so the fixture's packet does not advance and its state is the
    // same for the three calls. The copies get no entropy: encryption, unlike making an unseeded
    // key pair, works without it.
    Packet copy(packet);
    EvalContext on(copy, true);
    return callOn(on, kEncrypt, {secretOf(sender), publicOf(recipient), Bin(message)});
  };
  const RTElement one = direct("pay 1 to A"), two = direct("pay 9 to B"), again = direct("pay 1 to A");
  ASSERT_FALSE(failed()) << logText();
  {
    // Checks the premise: two copies of the packet do hand out the same 24 bytes. Different nonces
    // below must therefore come from the arguments and not from the stream.
    Packet x(packet), y(packet);
    unsigned char bx[24], by[24];
    x.nextBytes(bx, sizeof bx);
    y.nextBytes(by, sizeof by);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(bx), 24), std::string(reinterpret_cast<char*>(by), 24));
  }
  EXPECT_NE(nonceOf(one), nonceOf(two));
  // With the state, the keys and the message equal, nothing is left to differ, so the whole data
  // repeats.
  EXPECT_EQ(dataOf(one), dataOf(again));
  // Another recipient of the same message, or another sender, gets another nonce too.
  const RTElement third = encryptionPair(3);
  // A fresh copy again puts the draw at the same place, so the changed recipient alone can account
  // for the new nonce. The sender gets the same test after it.
  Packet copy(packet);
  EvalContext on(copy, true);
  EXPECT_NE(nonceOf(callOn(on, kEncrypt, {secretOf(sender), publicOf(third), Bin("pay 1 to A")})), nonceOf(one));
  Packet other(packet);
  EvalContext otherOn(other, true);
  EXPECT_NE(nonceOf(callOn(otherOn, kEncrypt, {secretOf(third), publicOf(recipient), Bin("pay 1 to A")})),
            nonceOf(one));
  EXPECT_FALSE(failed()) << logText();
}

// A transaction that makes keys, encrypts twice and signs, requested on two packets of one
// state with one entropy: the same bytes come out.
class CryptoTransaction : public ErrorStateTest {
 protected:
  static RTElement key(const char* k) { return Create::NewString(k); }

  // Calls a built-in from inside the running body, on the context the body receives, and unlike
  // callOn opens no guard of its own.
  static RTElement callIn(EvalContext& on, int index, std::initializer_list<RTElement> arguments) {
    RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    for (const RTElement& a : arguments) v.push_back(RTElement(a));
    CallContext c(on, Create::Primitive(12, index), std::move(v), RTElement());
    return c.solveReduction();
  }
  static RTElement member(EvalContext& on, const RTElement& d, const char* k) {
    return d.element(on, tarvo::basic_string<char>(k, tarvo::basic_string<char>::strlen(k), tarvo::allocator()));
  }

  // The decoder names "t"; "t" returns {0: box 1, 1: box 2, 2: signature, 3: box public key}.
  static void prepare(Packet& packet) {
    // The decoder ignores the envelope and returns {decoded_message: {name: t}}, so that whatever
    // is passed to the packet leads to the transaction t.
    auto decoder = tree::script([](EvalContext&, const tree::ScriptNode&) {
      RTElement message = Create::NewImmutableDictionary(false);
      message = D_ImmutableDictionary::immutableAdd(message, key("name"), Create::NewString("t"));
      RTElement d = Create::NewImmutableDictionary(false);
      return D_ImmutableDictionary::immutableAdd(d, key("decoded_message"), message);
    });
    packet.updateGlobal(tree::text("::__t_wrapper::process_transaction_envelope"),
                        Create::NewCode(tree::make<LambdaWrapper>(
                            tarvo::Handle<EvalNode>(tree::registered(tree::function({"envelope"}, decoder), 90)),
                            tarvo::Handle<LambdaContext>(), packet)));
    auto body = tree::script([](EvalContext& c, const tree::ScriptNode&) {
      // The draws follow a fixed order: encryption pair, signing pair, two encryptions. Changing
      // it would change the bytes of the results, though two runs would still agree with each
      // other.
      const RTElement box = callIn(c, kEncryptionPair, {Int(1)});
      const RTElement signing = callIn(c, kSigningPair, {Int(1)});
      const RTElement sec = member(c, box, "secret_key"), pub = member(c, box, "public_key");
      RTElement out = Create::NewImmutableDictionary(false);
      // The same pair serves as sender and recipient, so the keys are equal for both encryptions,
      // and message and stream position set their nonces apart.
      out = out.set(0, callIn(c, kEncrypt, {sec, pub, Bin("first")}));
      out = out.set(1, callIn(c, kEncrypt, {sec, pub, Bin("second")}));
      out = out.set(2, callIn(c, kSign, {Hash(4), member(c, signing, "secret_key")}));
      return out.set(3, pub);
    });
    auto entry = tree::registered(tree::function({"a", "e", "o", "s", "x", "t"}, body), 91);
    packet.defineTransaction(
        tree::text("t"), tree::make<Transaction>(tree::text("t"),
                                                 Create::NewCode(tree::make<LambdaWrapper>(
                                                     tarvo::Handle<EvalNode>(entry), tarvo::Handle<LambdaContext>(), packet)),
                                                 false));
  }

  // Executes t with 256 entropy bytes of the one value fill and returns the data of its four
  // results in the order 0 to 3.
  static std::vector<std::string> run(Packet& packet, unsigned char fill) {
    std::vector<unsigned char> entropy(256, fill);
    CarryEntropy carry(entropy.data(), entropy.size());
    VornTime when;
    CarryTime time(when);
    RTElement result;
    bool readOnly = false;
    EXPECT_TRUE(packet.executeTransactionExternal(RTElement(), result, carry, time, readOnly)) << logText();
    EvalContext on(packet, true);
    std::vector<std::string> out;
    // After an error the result may hold no elements, so empty strings are returned instead of
    // looking into it.
    for (int i = 0; i < 4; ++i) out.push_back(FlagStack::instance().m_errorPending ? "" : dataOf(result.element(on, i)));
    return out;
  }
};

TEST_F(CryptoTransaction, AReplayGivesTheSameBytesAndOtherEntropyOthers) {
  // Three separate packets prepared alike, not copies of a packet that has already run: the second
  // shares its entropy with the first, the third does not.
  Packet first, second, third;
  for (Packet* p : {&first, &second, &third}) prepare(*p);
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  const std::vector<std::string> played = run(first, 7), replayed = run(second, 7), other = run(third, 8);
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  // Asserted first because nonceOf subtracts 48 from the size, which would wrap around for shorter
  // data.
  ASSERT_EQ(played[0].size(), 96u);
  ASSERT_EQ(played[2].size(), 76u);
  EXPECT_EQ(played, replayed);
  EXPECT_NE(nonceOf(played[0]), nonceOf(played[1]));
  EXPECT_NE(played[3], other[3]);
  // The signed hash is fixed and signing draws nothing, so a different signature means a different
  // signing key.
  EXPECT_NE(played[2], other[2]);
}

}  // namespace
