// HASH_CODE values: comparison and key codes by the digest alone, rendering, the typed
// accessor, and the stream form in every configuration.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>

#include "domains/creators.h"
#include "domains/hash_code.h"
#include "eval/data_element.h"
#include "eval/data_element_stream.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;
using HashCodeTest = ErrorStateTest;

std::string text(const tarvo::basic_string<char>& s) { return std::string(s.raw_data() ? s.raw_data() : "", s.length().v()); }

// Byte i of the digest is i * 7 + 1, so the bytes run 0x01, 0x08, 0x0F and so on up to 0xDA at
// index 31, without wrapping. The first is then replaced, so two codes made here differ in at most
// that byte and their metadata.
HashCode code(uint8_t first, HashType type, VersionNumber version = {1, 0}) {
  HashDigest digest{};
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = uint8_t(i * 7 + 1);
  digest[0] = first;
  return HashCode(digest, HashCode::Metadata(type, version));
}

TEST_F(HashCodeTest, EqualDigestsAreOneValueAndOneKeyWhateverTheMetadata) {
  const RTElement blake = Create::NewHashCode(code(0x10, HashType::BL2B));
  // Same digest as above, but both the hash type and the version differ, so equality here can come
  // from the digest alone.
  const RTElement sha = Create::NewHashCode(code(0x10, HashType::S256, {1, 7}));
  EXPECT_TRUE(blake == sha);
  EXPECT_FALSE(blake < sha);
  EXPECT_FALSE(sha < blake);
  const TidbitVector a = blake.getDomain()->getKeyCode(blake);
  const TidbitVector b = sha.getDomain()->getKeyCode(sha);
  EXPECT_TRUE(a == b);
  // The code is 34 bytes, two for the domain number and 32 for the digest. Its length counts units
  // of two bits, four to a byte, hence 136. The size is asserted first because the lines below
  // read that far into the buffer.
  ASSERT_EQ(a.bufferBytes(), 34u);
  EXPECT_EQ(a.length(), 136u);
  // 0x11 is 17, the HASH_CODE domain number, with its low byte first.
  EXPECT_EQ(a.bufferData()[0], 0x11);
  EXPECT_EQ(a.bufferData()[1], 0x00);
  EXPECT_EQ(std::memcmp(a.bufferData() + 2, code(0x10, HashType::BL2B).data(), 32), 0);
  // The metadata stays in the value.
  EXPECT_EQ(sha.getHashCode().metadata(), HashCode::Metadata(HashType::S256, {1, 7}));
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(HashCodeTest, DigestsOrderAsUnsignedBytesAndSoDoTheirKeyCodes) {
  // 0x7F and 0x80 straddle the sign bit: compared as signed bytes, 0x80 would be -128 and sort
  // first. The types differ as well, to show that they play no part.
  const RTElement low = Create::NewHashCode(code(0x7F, HashType::BL2B));
  const RTElement high = Create::NewHashCode(code(0x80, HashType::CNST));
  EXPECT_TRUE(low < high);
  EXPECT_FALSE(high < low);
  EXPECT_FALSE(low == high);
  // Keys are ordered by their codes, so that order has to agree with the order of the values.
  EXPECT_TRUE(low.getDomain()->getKeyCode(low).Less(high.getDomain()->getKeyCode(high)));
}

TEST_F(HashCodeTest, RenderingIsSixtySixCharactersAndAFreshValueHoldsTheMissingHash) {
  const RTElement v = Create::NewHashCode(code(0xAB, HashType::BL2B));
  for (bool asCode : {false, true}) {
    const std::string shown = text(v.Visualize(asCode));
    // Two characters of "0x" and two hex digits for each of 32 bytes make 66. The prefix checked
    // next shows the bytes 0xAB, 0x08 and 0x0F in upper case.
    ASSERT_EQ(shown.size(), 66u);
    EXPECT_EQ(shown.substr(0, 8), "0xAB080F");
  }
  const RTElement fresh(D_HashCode::instance());
  EXPECT_TRUE(fresh.getHashCode() == HashCode::MissingHash0);
  // Equality ignores metadata, so it has to be compared on its own.
  EXPECT_EQ(fresh.getHashCode().metadata(), HashCode::MissingHash0.metadata());
  EXPECT_EQ(text(fresh.Visualize(false)), text(Create::NewHashCode(HashCode::MissingHash0).Visualize(false)));
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(HashCodeTest, AccessorsRefuseOtherDomainsWithTheMissingHash) {
  const RTElement five = Create::NewInteger(5LL);
  {
    FlagStack::FlagStackGuard scope;
    // The result on failure equals what a fresh HASH_CODE value holds, so a caller can tell the
    // two apart only by the error state.
    EXPECT_TRUE(five.getHashCode() == HashCode::MissingHash0);
  }
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
  EXPECT_TRUE(logHas("EVAL_ERROR: getHashCode() - requires a hash code domain, but have INTEGER instead (5)\n"))
      << logText();
  // Without this the second check would run with the first accessor's error still recorded.
  clearErrorState();
  {
    FlagStack::FlagStackGuard scope;
    EXPECT_TRUE(D_HashCode::instance().c_hc(five) == HashCode::MissingHash0);
  }
  EXPECT_TRUE(logHas("EVAL_ERROR: Invalid value domain. Expected HASH_CODE, but observed INTEGER\n")) << logText();
}

TEST_F(HashCodeTest, PendingAssertionsLeaveTheirBarrierNotes) {
  const RTElement v = Create::NewHashCode(code(1, HashType::BL2B));
  struct Case {
    // The lambdas capture nothing, so they convert to plain function pointers; the value they need
    // comes in as the argument.
    void (*run)(const RTElement&);
    const char* note;
  };
  const Case cases[] = {
      {[](const RTElement&) { EXPECT_TRUE(Create::NewHashCode(HashCode()).isNil()); }, "creators:133 note: "},
      {[](const RTElement&) { EXPECT_TRUE(D_HashCode::create(HashCode()).isNil()); }, "hash_code:64 note: "},
      {[](const RTElement& x) { EXPECT_FALSE(x.getDomain()->getKeyCode(x).hasBuffer()); }, "hash_code:48 note: "},
      {[](const RTElement& x) { EXPECT_TRUE(D_HashCode::instance().c_hc(x) == HashCode::MissingHash0); },
       "hash_code:100 note: "},
      {[](const RTElement& x) { write<DataWriter>([&](DataWriter& s) { D_HashCode::serialize(s, x); }); },
       "hash_code:78 note: "},
  };
  for (const Case& c : cases) {
    clearErrorState();
    FlagStack::FlagStackGuard scope;
    // The error is raised before the call, so even valid input is turned away: the factories give
    // NIL, the key code has no buffer and the accessor returns the missing hash. The notes share
    // one text, and their differing prefixes tell which barrier was hit.
    ErrorStack::instance().signalError<CAssertFailed>("test", 1, "pending");
    c.run(v);
    EXPECT_TRUE(logHas(std::string(c.note) + "Error barrier was hit\n")) << logText();
  }
}

// ---- stream form ----------------------------------------------------------------------------

TEST_F(HashCodeTest, StreamFormIsTheIdAndOneHashCodeObjectInEveryWriter) {
  const RTElement v = Create::NewHashCode(code(0xAB, HashType::S256));
  const Bytes data = writeTop<DataWriter>(v);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(data, writeTop<CodeWriter>(v));
  EXPECT_EQ(data, writeTop<ExternalWriter>(v));
  // Top{Id=17 HashCode{Metadata{HashShapeVmin=0 HashShapeVmaj=1 HashType=1} Hash[32]}}
  const HashCode inner = code(0xAB, HashType::S256);
  // The digest is appended from the helper's own bytes, so only the framing before it is spelled
  // out.
  EXPECT_EQ(hex(body(data)), "94 0B 8F 08 03 02 00 00 00 06 8F 05 C0 11 "
                             "C0 52 8F 08 03 02 00 00 00 "
                             "C0 53 8F 08 03 03 00 00 00 C0 4F 8F 05 00 C0 50 8F 05 01 C0 51 8F 01 01 "
                             "C0 22 8F 07 C0 20 " +
                                 hex(Bytes(inner.data(), inner.data() + 32)));
}

TEST_F(HashCodeTest, EveryReaderGivesBackDigestAndMetadata) {
  const HashCode original = code(0xAB, HashType::S256);
  const RTElement v = Create::NewHashCode(original);
  // A failed ASSERT leaves only this lambda, so the remaining readers are still tried.
  auto check = [&](RTElement& back) {
    ASSERT_FALSE(failed()) << logText();
    ASSERT_EQ(back.domainID(), 17);
    EXPECT_TRUE(back == v);
    EXPECT_EQ(back.getHashCode().metadata(), original.metadata());
  };
  {
    // Each reader fills a new NIL element, so a value left by an earlier reader cannot make the
    // check pass.
    RTElement back;
    readTop<DataReader>(writeTop<DataWriter>(v), back);
    check(back);
  }
  {
    RTElement back;
    readTop<ExternalReader>(writeTop<ExternalWriter>(v), back);
    check(back);
  }
  {
    RTElement back;
    readTop<CodeReader>(writeTop<CodeWriter>(v), back);
    check(back);
  }
}

TEST_F(HashCodeTest, ContentHashIsTheIdAndTheDigestBytes) {
  const HashCode inner = code(0x42, HashType::S256, {1, 0});
  const RTElement v = Create::NewHashCode(inner);
  // The expected input is built by hand: the domain number 17 as four bytes, low byte first, then
  // the 32 digest bytes, 36 in all.
  uint8_t feed[4 + 32] = {17, 0, 0, 0};
  std::memcpy(feed + 4, inner.data(), 32);
  uint8_t expected[32];
  crypto_generichash(expected, 32, feed, sizeof feed, nullptr, 0);
  // The metadata passed in selects the hash to compute. The value's own type is S256, yet the
  // result must match the unkeyed BLAKE2b digest computed above.
  const HashCode hash = v.getHash(HashCode::Metadata(HashType::BL2B));
  EXPECT_EQ(std::memcmp(hash.data(), expected, 32), 0);
  // Metadata is not hashed: same digest, other metadata, same content hash.
  const RTElement other = Create::NewHashCode(HashCode(inner.digest(), HashCode::Metadata(HashType::BL2B)));
  EXPECT_TRUE(other.getHash(HashCode::Metadata(HashType::BL2B)) == hash);
  EXPECT_FALSE(failed()) << logText();
}

}  // namespace
