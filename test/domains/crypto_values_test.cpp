// CRYPTO_ELEMENT values: equality and order as the elements', key codes, hidden renderings,
// the empty record, and the stream form in every configuration.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>

#include "domains/creators.h"
#include "domains/domain_crypto.h"
#include "eval/crypto_scheme_sodium.h"
#include "eval/data_element.h"
#include "eval/data_element_stream.h"
#include "general/serialization/s_container_stream.h"
#include "support/hash_test_support.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;
using Handle = tarvo::Handle<CryptoElement>;
using CryptoValueTest = ErrorStateTest;

constexpr const char* kNullElement = "EVAL_ERROR: Internal error: Detected NULL crypto element\n";

// The empty literal replaces a null raw_data, so std::string is not given a null pointer, and the
// explicit length keeps zero bytes inside the text.
std::string text(const tarvo::basic_string<char>& s) { return std::string(s.raw_data() ? s.raw_data() : "", s.length().v()); }

CryptoSchemeBase& scheme() { return *CryptoSchemeBase::Default(); }

// Data bytes (i * 13 + kind * 29 + salt) mod 256.
Handle patterned(CE_Kind kind, uint32_t size = 100, uint8_t salt = 0) {
  // ENCRYPTED_DATA takes its length from size; for the other kinds size is ignored and the scheme
  // fixes the length. The loop therefore runs over dataSize() and not over size.
  CryptoElement* e = kind == CE_Kind::ENCRYPTED_DATA ? scheme().ConstructVariable(kind, size)
                                                     : scheme().Construct(kind, 0);
  // The kind is part of the formula so that elements of different kinds also differ in their
  // bytes: PUBKEY_SIGN is kind 1 and starts 29, 42, 55, while SIGNATURE is kind 5 and starts 145,
  // 158, 171.
  for (uint32_t i = 0; i < e->dataSize(); ++i) e->data()[i] = uint8_t(i * 13 + int(kind) * 29 + salt);
  return Handle(e);
}

// The encrypted data whose bytes are the first size bytes of the pattern.
Handle prefix(uint32_t size) { return patterned(CE_Kind::ENCRYPTED_DATA, size); }

TEST_F(CryptoValueTest, EqualityAndOrderFollowTheElements) {
  const Handle key = patterned(CE_Kind::PUBKEY_SIGN);
  const RTElement a = Create::CryptoElement(key);
  // Both values hold one element, so equality here may rest on the pointer; copy below is a
  // separate element with the same bytes and has to be equal by content.
  const RTElement sameObject = Create::CryptoElement(key);
  EXPECT_TRUE(a == sameObject);
  EXPECT_FALSE(a < sameObject);
  const RTElement copy = Create::CryptoElement(patterned(CE_Kind::PUBKEY_SIGN));
  EXPECT_TRUE(a == copy);
  EXPECT_FALSE(copy < a);
  EXPECT_TRUE(a.getDomain()->getKeyCode(a) == copy.getDomain()->getKeyCode(copy));

  struct Ordered {
    Handle lower, higher;
  };
  // In the third row the first byte decides: 5 * 29 = 145 without salt against 146 with salt 1. In
  // the last two rows the shorter data is a prefix of the longer, so the lengths decide, down to 0
  // against 1.
  const Ordered rows[] = {
      {patterned(CE_Kind::PUBKEY_SIGN), patterned(CE_Kind::SECKEY_SIGN)},       // kind 1 before 2
      {patterned(CE_Kind::SECKEY_SIGN), patterned(CE_Kind::PUBKEY_ENCRYPT)},    // whatever the data
      {patterned(CE_Kind::SIGNATURE, 0, 0), patterned(CE_Kind::SIGNATURE, 0, 1)},  // data, unsigned
      {prefix(40), prefix(41)},                                                  // a proper prefix first
      {prefix(0), prefix(1)},
  };
  for (const Ordered& r : rows) {
    const RTElement lower = Create::CryptoElement(r.lower);
    const RTElement higher = Create::CryptoElement(r.higher);
    EXPECT_TRUE(lower < higher);
    EXPECT_FALSE(higher < lower);
    EXPECT_FALSE(lower == higher);
  }
  // Unsigned bytes: 0x80 after 0x7F.
  Handle low = patterned(CE_Kind::PUBKEY_ENCRYPT), high = patterned(CE_Kind::PUBKEY_ENCRYPT);
  // The two elements differ in this byte alone. Compared as signed characters, 0x80 would be -128
  // and sort before 127.
  low->data()[0] = 0x7F;
  high->data()[0] = 0x80;
  EXPECT_TRUE(Create::CryptoElement(low) < Create::CryptoElement(high));
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(CryptoValueTest, KeyCodesAreTheNumberAndTheBinaryForm) {
  for (const Handle& e : {patterned(CE_Kind::PUBKEY_SIGN), patterned(CE_Kind::SECKEY_SIGN),
                          patterned(CE_Kind::SECKEY_ENCRYPT), prefix(0), prefix(1000)}) {
    const RTElement v = Create::CryptoElement(e);
    const TidbitVector code = v.getDomain()->getKeyCode(v);
    ASSERT_EQ(code.bufferBytes(), 2u + 8u + e->dataSize());
    EXPECT_EQ(code.start(), 0u);
    EXPECT_EQ(code.length(), 4 * code.bufferBytes());
    Bytes binary(e->binaryRepresentationLength());
    e->representAsBinary(binary.data());
    // The code opens with the domain number 14 in two bytes, low byte first, followed by the same
    // bytes representAsBinary gives.
    EXPECT_EQ(hex(Bytes(code.bufferData(), code.bufferData() + 2)), "0E 00");
    EXPECT_EQ(Bytes(code.bufferData() + 2, code.bufferData() + code.bufferBytes()), binary);
    EXPECT_EQ(binary[0], 0x2B);
  }
  const RTElement pub = Create::CryptoElement(patterned(CE_Kind::PUBKEY_SIGN));
  // The length counts units of two bits, four to a byte. PUBKEY_SIGN holds 32 bytes of data, so
  // the code has 2 + 8 + 32 = 42 bytes, and 42 * 4 = 168.
  EXPECT_EQ(pub.getDomain()->getKeyCode(pub).length(), 168u);
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(CryptoValueTest, SecretKeysRenderHidden) {
  tarvo::Handle<CryptoElement> publicKey, secretKey, boxPublic, boxSecret;
  const tarvo::basic_string<unsigned char> seed(reinterpret_cast<const unsigned char*>("0123456789abcdef0123456789abcdef"),
                                                tarvo::int_e<unsigned int>(32u), tarvo::allocator());
  scheme().createSigningKeyPair(seed, publicKey, secretKey);
  scheme().createEncryptKeyPair(seed, boxPublic, boxSecret);
  ASSERT_FALSE(failed()) << logText();
  // The hidden text is the same with and without pretty; it names the sort of key and shows none
  // of its data. Public keys, in contrast, are rendered as VisualizePermissive gives them.
  for (bool pretty : {false, true}) {
    EXPECT_EQ(text(Create::CryptoElement(secretKey).Visualize(pretty)), "##signing_PRIVATE_KEY_HIDDEN##");
    EXPECT_EQ(text(Create::CryptoElement(boxSecret).Visualize(pretty)), "##encryption_PRIVATE_KEY_HIDDEN##");
    EXPECT_EQ(text(Create::CryptoElement(publicKey).Visualize(pretty)), text(publicKey->VisualizePermissive()));
  }
  // The hash trace shows the hidden text, never the key's bytes: of the key itself, and of
  // a dictionary holding it as a key and as a value.
  const RTElement secret = Create::CryptoElement(secretKey);
  const RTElement holder = Create::NewImmutableDictionary(false).set(Create::NewInteger(1LL), secret).set(secret, RTElement::True());
  for (const RTElement& v : {secret, holder}) {
    const std::string trace = text(v.getHashTree(HashCode::Metadata(HashType::BL2B)));
    ASSERT_FALSE(trace.empty());
    EXPECT_NE(trace.find("##signing_PRIVATE_KEY_HIDDEN##"), std::string::npos) << trace;
    for (const bool upper : {false, true}) {
      // Eight bytes give sixteen hex digits, enough to find the key if the trace printed it whole
      // or only its start. Both letter cases are searched because find compares exactly.
      std::string digits = hash_test::toHex(secretKey->data(), 8);
      if (upper)
        for (char& c : digits) c = char(std::toupper(c));
      EXPECT_EQ(trace.find(digits), std::string::npos) << trace;
    }
  }
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(CryptoValueTest, CopiesShareTheElement) {
  Handle key = patterned(CE_Kind::SIGNATURE);
  // The count is compared with this starting value, so the test depends on the change alone: v,
  // copy and assigned add one each, and leaving the block takes the three away.
  const int32_t before = key->refCount();
  {
    const RTElement v = Create::CryptoElement(key);
    RTElement copy = v;
    RTElement assigned;
    assigned = copy;
    EXPECT_EQ(key->refCount(), before + 3);
    EXPECT_EQ(D_Crypto::element(assigned).get(), key.get());
  }
  EXPECT_EQ(key->refCount(), before);
}

TEST_F(CryptoValueTest, AnEmptyRecordIsAnErrorWhereverItIsUsed) {
  const RTElement full = Create::CryptoElement(patterned(CE_Kind::PUBKEY_SIGN));
  RTElement empty;
  {
    FlagStack::FlagStackGuard scope;
    empty = Create::CryptoElement(Handle());
  }
  // Creation reports the error but still returns a value of domain 14 instead of nil. That is how
  // an empty record can reach the operations below.
  EXPECT_EQ(empty.domainID(), 14);
  EXPECT_EQ(logText(), kNullElement);
  struct Case {
    const char* what;
    bool (*run)(const RTElement& empty, const RTElement& full);
  };
  // A case returns true when the operation gave its neutral answer: no equality, not even with
  // itself, no order either way, a code without buffer, a text of length 0. Writing has no answer
  // to test, so it returns true and the log decides.
  const Case cases[] = {
      {"equality", [](const RTElement& e, const RTElement& f) { return !(e == f) && !(f == e) && !(e == e); }},
      {"order", [](const RTElement& e, const RTElement& f) { return !(e < f) && !(f < e); }},
      {"key code", [](const RTElement& e, const RTElement&) { return !e.getDomain()->getKeyCode(e).hasBuffer(); }},
      {"rendering", [](const RTElement& e, const RTElement&) { return e.Visualize(false).length().v() == 0; }},
      {"writing",
       [](const RTElement& e, const RTElement&) {
         writeTop<DataWriter>(e);
         return true;
       }},
  };
  for (const Case& c : cases) {
    clearErrorState();
    {
      FlagStack::FlagStackGuard scope;
      EXPECT_TRUE(c.run(empty, full)) << c.what;
    }
    EXPECT_TRUE(failed()) << c.what;
    EXPECT_TRUE(logHas("Internal error: Detected NULL crypto element\n")) << c.what << "\n" << logText();
  }
  // With an error already pending the error is not replaced.
  clearErrorState();
  {
    FlagStack::FlagStackGuard scope;
    // The log must stay at this one line, which shows that the comparison answers false without
    // adding the message for the empty record.
    ErrorStack::instance().signalError<CEvalError>("test", 1, "first");
    EXPECT_FALSE(empty == full);
  }
  EXPECT_EQ(logText(), "EVAL_ERROR: first\n");
}

TEST_F(CryptoValueTest, AReaderRefusesANullElementRecord) {
  // A value whose Data record is the null pointer state: Id 14, Data { PtrState 0 }.
  const Bytes stream = writeTop<DataWriter>(Create::CryptoElement(patterned(CE_Kind::PUBKEY_SIGN)));
  // A real write supplies the header; the value written does not matter, as its record is dropped
  // and the hand-made one takes its place.
  Bytes head(stream.begin(), stream.begin() + kHeaderSize);
  const Bytes nullRecord = {0x94, 0x0B, 0x8F, 0x08, 0x03, 0x02, 0x00, 0x00, 0x00, 0x06, 0x8F, 0x05, 0x0E,
                            0x07, 0x8F, 0x08, 0x03, 0x01, 0x00, 0x00, 0x00, 0xC0, 0x43, 0x8F, 0x03, 0x00, 0x00, 0x00, 0x00};
  // A sentinel: finding 42 afterwards shows that the refused record left the target alone.
  RTElement back = Create::NewInteger(42LL);
  readTop<DataReader>(cat({head, nullRecord}), back);
  EXPECT_TRUE(logHas("Internal error: Detected NULL crypto element\n")) << logText();
  clearErrorState();
  EXPECT_EQ(back.getInteger(), 42);
}

TEST_F(CryptoValueTest, CallingAnElementIsRefused) {
  const RTElement v = Create::CryptoElement(patterned(CE_Kind::PUBKEY_SIGN));
  {
    FlagStack::FlagStackGuard scope;
    EXPECT_TRUE(v[0].isNil());
  }
  EXPECT_TRUE(logHas("EVAL_ERROR: Reduction not supported by domain CRYPTO_ELEMENT. (|SX1-PUBKEY_SIGN|2B")) << logText();
}

TEST_F(CryptoValueTest, PendingAssertionsLeaveTheirBarrierNotes) {
  // Built before an error is signalled, because the factory answers nil once an assertion is
  // pending.
  const RTElement v = Create::CryptoElement(patterned(CE_Kind::PUBKEY_SIGN));
  struct Case {
    void (*run)(const RTElement&);
    const char* note;
  };
  // The first case passes an empty handle, which without a pending error yields a value of domain
  // 14. Its nil shows that the barrier is met before the handle is looked at.
  const Case cases[] = {
      {[](const RTElement&) { EXPECT_TRUE(Create::CryptoElement(Handle()).isNil()); }, "creators:103"},
      {[](const RTElement&) { EXPECT_TRUE(D_Crypto::create(Handle()).isNil()); }, "domain_crypto:44"},
      {[](const RTElement& x) { EXPECT_FALSE(x.getDomain()->getKeyCode(x).hasBuffer()); }, "domain_crypto:57"},
      {[](const RTElement& x) { write<DataWriter>([&](DataWriter& s) { D_Crypto::serialize(s, x); }); },
       "domain_crypto:91"},
  };
  for (const Case& c : cases) {
    clearErrorState();
    FlagStack::FlagStackGuard scope;
    ErrorStack::instance().signalError<CAssertFailed>("test", 1, "pending");
    c.run(v);
    EXPECT_TRUE(logHas(std::string(c.note) + " note: Error barrier was hit\n")) << logText();
  }
}

// ---- stream form ----------------------------------------------------------------------------

// The record as eval/crypto_element_stream.h describes it: Id 14, then the element's
// pointer record under Data.
struct StandIn {
  Handle element;
  template <typename S>
  void doStream(S& s) const {
    // The number that domainID() gives for these values. The two process calls run in stream
    // order, so exchanging them would change the bytes.
    const int id = 14;
    s.template process<int>(id, kw::get(kw::Id), false);
    s.template process<Handle>(element, kw::get(kw::Data), false);
  }
};

TEST_F(CryptoValueTest, StreamFormIsTheIdAndOneDataRecordInEveryWriter) {
  for (const Handle& e : {patterned(CE_Kind::PUBKEY_SIGN), patterned(CE_Kind::SECKEY_ENCRYPT), prefix(300)}) {
    const RTElement v = Create::CryptoElement(e);
    const Bytes data = writeTop<DataWriter>(v);
    ASSERT_FALSE(failed()) << logText();
    EXPECT_EQ(data, writeTop<DataWriter>(StandIn{e}));
    // Comparing two writes alone would miss a change that affects both sides alike; the fixed
    // start of the record catches it.
    EXPECT_EQ(hex(Bytes(data.begin() + kHeaderSize, data.begin() + kHeaderSize + 17)),
              "94 0B 8F 08 03 02 00 00 00 06 8F 05 0E 07 8F 08 03");
    EXPECT_EQ(data, writeTop<CodeWriter>(v));
    EXPECT_EQ(data, writeTop<ExternalWriter>(v));
    EXPECT_TRUE(v.getHash(HashCode::Metadata(HashType::BL2B)) == hashTop(StandIn{e}));
  }
}

TEST_F(CryptoValueTest, ContentHashIsTheIdAndTheElementsDigest) {
  const Handle e = patterned(CE_Kind::PUBKEY_SIGN);
  // The element's level: kind (4 bytes), scheme id (2), data.
  Bytes level = {1, 0, 0, 0, 1, 0};
  level.insert(level.end(), e->data(), e->data() + 32);
  // The outer level is the number 14 in four bytes, low byte first, and then the inner digest,
  // which the first call writes straight behind it. The null key with length 0 selects plain,
  // unkeyed BLAKE2b.
  uint8_t feed[4 + 32] = {14, 0, 0, 0};
  crypto_generichash(feed + 4, 32, level.data(), level.size(), nullptr, 0);
  uint8_t expected[32];
  crypto_generichash(expected, 32, feed, sizeof feed, nullptr, 0);
  const HashCode hash = Create::CryptoElement(e).getHash(HashCode::Metadata(HashType::BL2B));
  EXPECT_EQ(std::memcmp(hash.data(), expected, 32), 0);
}

template <typename W, typename R>
void roundTrip(const RTElement& v) {
  // Starting from an integer makes a reader that leaves its target untouched fail the domain
  // check. A failed ASSERT ends this helper but not the calling test, so the remaining readers
  // still run.
  RTElement back = Create::NewInteger(3LL);
  readTop<R>(writeTop<W>(v), back);
  ASSERT_FALSE(failed()) << logText();
  ASSERT_EQ(back.domainID(), 14);
  EXPECT_TRUE(back == v);
  EXPECT_NE(D_Crypto::element(back).get(), D_Crypto::element(v).get());
  EXPECT_EQ(D_Crypto::element(back)->kind(), D_Crypto::element(v)->kind());
}

TEST_F(CryptoValueTest, EveryReaderGivesTheElementBack) {
  for (const Handle& e : {patterned(CE_Kind::SECKEY_SIGN), patterned(CE_Kind::PUBKEY_ENCRYPT), prefix(77)}) {
    const RTElement v = Create::CryptoElement(e);
    roundTrip<DataWriter, DataReader>(v);
    roundTrip<ExternalWriter, ExternalReader>(v);
    roundTrip<CodeWriter, CodeReader>(v);
  }
}

TEST_F(CryptoValueTest, ValuesSharingAnElementShareItAgainWhenRead) {
  const Handle shared = patterned(CE_Kind::SIGNATURE);
  RTElementVector values(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  values.push_back(Create::CryptoElement(shared));
  values.push_back(Create::CryptoElement(shared));
  // Equal in content to the shared element but an object of its own; a writer that merged equal
  // elements would give three equal pointers after reading.
  values.push_back(Create::CryptoElement(patterned(CE_Kind::SIGNATURE)));
  const Bytes once = writeTop<DataWriter>(values);
  RTElementVector back(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  readTop<DataReader>(once, back);
  ASSERT_FALSE(failed()) << logText();
  ASSERT_EQ(back.size().v(), 3u);
  const auto at = [&](unsigned i) { return D_Crypto::element(back.at(tarvo::int_e<unsigned int>(i))).get(); };
  // The stream keeps identity: one element written twice comes back as one, and two equal ones
  // stay two.
  EXPECT_EQ(at(0), at(1));
  EXPECT_NE(at(0), at(2));
  EXPECT_TRUE(back.at(tarvo::int_e<unsigned int>(0)) == back.at(tarvo::int_e<unsigned int>(2)));
}

}  // namespace
