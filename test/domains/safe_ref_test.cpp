// SAFEREF: identifiers drawn from a packet's generator, their order, rendering and stream form.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "domains/creators.h"
#include "domains/integers.h"
#include "domains/safe_ref.h"
#include "eval/data_element_stream.h"
#include "eval/packet.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;
using SafeRefTest = ErrorStateTest;

// Takes n bytes from the packet's generator and moves it on by as many. The tests lean on two
// fresh packets giving the same bytes: one makes the identifiers, its twin shows what they should
// hold.
Bytes draw(Packet& p, size_t n) {
  Bytes out(n);
  p.nextBytes(out.data(), n);
  return out;
}

Bytes idOf(const RTElement& v) {
  const GlobalID& id = D_SafeRef::getID(v);
  return Bytes(id.data(), id.data() + GlobalID::kSize);
}

// The fill goes in before the first byte, since memset covers the whole identifier and would
// overwrite it. withID(0x7F, 0xFF) is 7F followed by 31 bytes of FF.
RTElement withID(unsigned char first, unsigned char fill = 0) {
  RTElement v(D_SafeRef::instance());
  GlobalID& id = v.record<SafeRefData>().m_id;
  std::memset(id.data(), fill, GlobalID::kSize);
  id.data()[0] = first;
  return v;
}

TEST_F(SafeRefTest, SuccessiveCallsTakeConsecutiveSlicesOfTheGenerator) {
  Packet p, twin;
  const RTElement a = Create::NewSR(p);
  const RTElement b = Create::NewSR(p);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(a.domainID(), 10);
  // 96 bytes cover two identifiers and the 32 bytes after them: a has bytes 0 to 31, b has 32 to
  // 63, and the next draw from p must start at 64.
  const Bytes stream = draw(twin, 96);
  EXPECT_EQ(idOf(a), Bytes(stream.begin(), stream.begin() + 32));
  EXPECT_EQ(idOf(b), Bytes(stream.begin() + 32, stream.begin() + 64));
  EXPECT_FALSE(a == b);
  // Other consumers of the generator continue after them.
  EXPECT_EQ(draw(p, 32), Bytes(stream.begin() + 64, stream.end()));
}

TEST_F(SafeRefTest, ACallWithAnErrorPendingDrawsNothing) {
  Packet p, twin;
  {
    FlagStack::FlagStackGuard scope;
    ErrorStack::instance().signalError<CAssertFailed>("test", 1, "pending");
    const std::string before = logText();
    EXPECT_TRUE(Create::NewSR(p).isNil());
    // A pending assertion adds a note to the log, while the pending evaluation error further down
    // leaves the log as it was; both give NIL.
    EXPECT_EQ(logText(), before + "creators:84 note: Error barrier was hit\n");
    // The domain's own entry check, behind the factory's.
    EXPECT_TRUE(D_SafeRef::create(p).isNil());
  }
  clearErrorState();
  {
    FlagStack::FlagStackGuard scope;
    ErrorStack::instance().signalError<CEvalError>("test", 1, "pending");
    const std::string before = logText();
    EXPECT_TRUE(Create::NewSR(p).isNil());
    EXPECT_EQ(logText(), before);
  }
  clearErrorState();
  // p has been through three refused calls. Its next identifier still matches the first 32 bytes
  // of the untouched twin, so none of them moved the generator.
  EXPECT_EQ(idOf(Create::NewSR(p)), draw(twin, 32));
}

TEST_F(SafeRefTest, RenderingIsSRAnd64UpperCaseDigits) {
  EXPECT_EQ(std::string(RTElement(D_SafeRef::instance()).Visualize(false).c_str()), "SR-" + std::string(64, '0'));
  RTElement v(D_SafeRef::instance());
  // The bytes run from A0 to BF, so the text begins SR-A0A1 and ends in BF; swapped digits within
  // a byte or a reversed byte order would show.
  for (unsigned i = 0; i < 32; ++i) v.record<SafeRefData>().m_id.data()[i] = static_cast<unsigned char>(0xA0 + i);
  std::string expected = "SR-";
  for (unsigned i = 0; i < 32; ++i) {
    static const char kDigits[] = "0123456789ABCDEF";
    expected += kDigits[(0xA0 + i) >> 4];
    expected += kDigits[(0xA0 + i) & 15];
  }
  const std::string text = v.Visualize(true).c_str();
  EXPECT_EQ(text.size(), 67u);
  EXPECT_EQ(text, expected);
}

TEST_F(SafeRefTest, OrderIsUnsignedBytewiseFirstByteFirst) {
  // low has the larger bytes everywhere but in front, so only the first byte can put it first.
  // Compared as signed bytes, 0x80 would be -128 and come before 0x7F.
  const RTElement low = withID(0x7F, 0xFF), high = withID(0x80), same = withID(0x80);
  EXPECT_TRUE(low < high);
  EXPECT_FALSE(high < low);
  EXPECT_FALSE(high < same);
  EXPECT_FALSE(high < high);
  EXPECT_TRUE(high == same);
  EXPECT_FALSE(low == high);
  // A later byte decides only when the earlier ones are equal.
  EXPECT_TRUE(withID(0x80, 0x01) < withID(0x80, 0x02));
  // By domain number before the domain: INTEGER (4) before SAFEREF (10), MAX after it.
  EXPECT_TRUE(Create::NewInteger(99LL) < low);
  EXPECT_TRUE(high < RTElement::Max());
}

// "Id" = 10, then the identifier as a second "Id", a 32-byte block.
const std::string kPrefix = "94 0B 8F 08 03 02 00 00 00 06 8F 05 0A 06 8F 07 C0 20";

TEST_F(SafeRefTest, StreamFormIsTwoIdFieldsAndReadsBackInEveryConfiguration) {
  Packet p;
  const RTElement v = Create::NewSR(p);
  const Bytes bytes = writeTop<DataWriter>(v);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(hex(body(bytes)), kPrefix + " " + hex(idOf(v)));
  EXPECT_EQ(bytes, writeTop<CodeWriter>(v));
  RTElement back;
  readTop<DataReader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(back == v);
  RTElement code;
  readTop<CodeReader>(bytes, code);
  EXPECT_TRUE(code == v);

  // The hasher feeds the number and the 32 bytes.
  Bytes fed = {0x0A, 0, 0, 0};
  const Bytes id = idOf(v);
  fed.insert(fed.end(), id.begin(), id.end());
  unsigned char digest[32];
  // 36 bytes go in: the domain number 10 as four bytes, low byte first, then the identifier.
  crypto_generichash(digest, sizeof digest, fed.data(), fed.size(), nullptr, 0);
  const HashCode hash = hashTop(v);
  EXPECT_EQ(std::memcmp(hash.data(), digest, 32), 0);
  // The default key code: 0A 00 and that digest.
  const TidbitVector code34 = v.getDomain()->getKeyCode(v);
  // The length counts four units to a byte: 2 bytes of domain number and 32 of digest are 34
  // bytes, hence 136.
  ASSERT_EQ(code34.length(), 136u);
  EXPECT_EQ(code34.bufferData()[0], 0x0A);
  EXPECT_EQ(code34.bufferData()[1], 0x00);
  EXPECT_EQ(std::memcmp(code34.bufferData() + 2, digest, 32), 0);
}

TEST_F(SafeRefTest, ShortAndLongIdentifiersAreRefused) {
  Packet p;
  const Bytes good = writeTop<DataWriter>(Create::NewSR(p));
  // The block's length byte (C0 20) sits right before the last 32 bytes.
  const size_t lengthAt = good.size() - 33;
  ASSERT_EQ(good[lengthAt], 0x20);
  struct Case {
    int delta;
    const char* message;
  };
  for (const Case& c : {Case{-1, "While reading fixed sized memory for field name Id: encountered value of "
                                 "invalid length"},
                        Case{+1, "binary Id exceeds declared length limit of 32. Observed length: 33"}}) {
    clearErrorState();
    Bytes bad = good;
    // The data is shortened or extended along with the length byte, so the stream stays consistent
    // and the refusal is about the identifier's size, not about missing or left over bytes.
    bad[lengthAt] = static_cast<uint8_t>(32 + c.delta);
    if (c.delta < 0)
      bad.erase(bad.end() - 1);
    else
      bad.push_back(0xEE);
    RTElement back = Create::NewInteger(7LL);
    readTop<DataReader>(bad, back);
    EXPECT_TRUE(failed());
    EXPECT_TRUE(logHas(c.message)) << logText();
    // A refused read leaves the target with the value it had.
    EXPECT_EQ(D_Integers::getInt(back), 7);
  }
}

TEST_F(SafeRefTest, ExternalWriterRefusesTheDomain) {
  Packet p;
  writeTop<ExternalWriter>(Create::NewSR(p));
  EXPECT_TRUE(logHas("blocked by filter with message: Domain SAFEREF is not allowed in externally streamed data"))
      << logText();
}

}  // namespace
