// Hash codes through the real streamer and cores: the metadata object (minor version
// first, HashType as a one-byte fixed field), the 32-byte digest, the reader's checks, and
// the hasher's rule that a hash code is its 32 bytes in the enclosing level.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "domains/hash_code.h"
#include "general/crypto_hash_stream.h"
#include "general/serialization/s_container_stream.h"
#include "support/error_state.h"
#include "support/stream_trace.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;

HashCode sample(HashType type, VersionNumber version = {1, 0}) {
  return HashCode("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                  HashCode::Metadata(type, version), false);
}

bool contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// A hash code object written field by field, so that any field can be wrong.
Bytes forged(unsigned minor, unsigned major, unsigned type, size_t digestLength) {
  return write<DataWriter>([&](DataWriter& s) {
    PushGuard<DataWriter> top(s, kw::get(kw::Top), false);
    {
      PushGuard<DataWriter> meta(s, kw::get(kw::Metadata), false);
      s.process(static_cast<unsigned short>(minor), kw::get(kw::HashShapeVmin), false);
      s.process(static_cast<unsigned short>(major), kw::get(kw::HashShapeVmaj), false);
      s.process(type, kw::get(kw::HashType), false);  // a varnum, which the reader accepts
    }
    std::vector<unsigned char> digest(digestLength, 0xAB);
    s.processVariableSizeMemory(digest.data(), 64, digest.size(), kw::get(kw::Hash));
  });
}

class HashCodeStreamRealTest : public ErrorStateTest {};

TEST_F(HashCodeStreamRealTest, LayoutAndRoundTrip) {
  for (HashType type : {HashType::CNST, HashType::S256, HashType::BL2B}) {
    const HashCode code = sample(type);
    const Bytes stream = writeTop<DataWriter>(code);
    EXPECT_EQ(topTrace(stream),
              "Top{Metadata{HashShapeVmin=0 HashShapeVmaj=1 HashType=" + std::to_string(int(type)) + "} Hash[32]}");
    // HashType: keyword 81 (C0 51, no index 8F), item type 1 (fixed one byte), the value.
    EXPECT_TRUE(contains(body(stream), {0xC0, 0x51, 0x8F, 0x01, uint8_t(type)})) << hex(body(stream));
    HashCode back;
    readTop<CodeReader>(writeTop<CodeWriter>(code), back);
    EXPECT_TRUE(back == code);
    EXPECT_EQ(back.metadata(), code.metadata());
  }
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(HashCodeStreamRealTest, ReaderChecks) {
  struct Case {
    unsigned minor, major, type;
    size_t length;
    const char* message;
  } const cases[] = {
      {0, 1, 2, 20, "EVAL_ERROR: Invalid hash length 20 expecting 32"},
      {0, 1, 2, 33, "processMemory: binary in stream is too long for the buffer (length 32) provided. Seen length 33"},
      {1, 1, 1, 32, "EVAL_ERROR: Invalid hash read from stream, shape version {1, 1} is invalid"},
      {0, 2, 1, 32, "EVAL_ERROR: Invalid hash read from stream, shape version {0, 2} is invalid"},
      {0, 0, 1, 32, "shape version {0, 0} is invalid"},
      {0, 1, 3, 32, "value 3 of field HashType in stream falls outside of enum's limits [0,2)"},
      {0, 2, 3, 32, "value 3 of field HashType"},  // both wrong: the type is reported
      {0, 1, 300, 32, "Integer overflow in stream"},
  };
  for (const Case& c : cases) {
    const Bytes stream = forged(c.minor, c.major, c.type, c.length);
    ASSERT_FALSE(failed()) << logText();
    HashCode back;
    readTop<DataReader>(stream, back);
    EXPECT_TRUE(logHas(c.message)) << c.message << "\n" << logText();
    EXPECT_FALSE(logHas("shape version") && c.type > 2) << logText();
    clearErrorState();
  }
  // A varnum type of 2 and a 32-byte digest are accepted.
  HashCode back;
  readTop<DataReader>(forged(0, 1, 2, 32), back);
  EXPECT_FALSE(failed()) << logText();
  EXPECT_EQ(back.metadata().m_hashType, HashType::BL2B);
}

// Wherever a hash code stands, the hasher feeds its 32 bytes into the enclosing level, flat
// or not, whatever its metadata.
TEST_F(HashCodeStreamRealTest, HasherFeedsTheDigestInPlace) {
  const HashCode a = sample(HashType::S256);
  const HashCode b = sample(HashType::CNST, {2, 7});
  const tarvo::pair<HashCode, int> holder{a, 5};
  std::vector<uint8_t> fed(a.digest().begin(), a.digest().end());
  for (uint8_t x : {5, 0, 0, 0}) fed.push_back(x);
  HasherCore core(Version1::V, HashType::BL2B);
  {
    Hasher s(core);
    s.push(kw::get(kw::Top), false);
    s.processFixedSizeMemory(fed.data(), fed.size(), kw::get(kw::Data));
    s.pop(false);
  }
  EXPECT_TRUE(hashTop(holder) == core.result());
  EXPECT_TRUE(hashTop(tarvo::pair<HashCode, int>{b, 5}) == core.result());
  // A HASH_CODE value's record, streamed flat under Data: the same 32 bytes.
  HasherCore value(Version1::V, HashType::BL2B);
  {
    Hasher s(value);
    s.push(kw::get(kw::Top), false);
    s.process(HC_Data{b}, kw::get(kw::Data), true);
    s.process(5, kw::get(kw::Value), false);
    s.pop(false);
  }
  EXPECT_TRUE(value.result() == core.result());
  EXPECT_FALSE(failed()) << logText();
}

}  // namespace
