// UTF-8 strings through the real cores: Data, Length and Normalized in order, flat and not;
// the reader's validation and recount; the three hashing contributions.
#include "general/serialization/s_utf8_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "support/error_state.h"
#include "support/stream_trace.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;
using U8 = tarvo::utf8_string;
using SizeT = U8::SizeT;

std::string str(const U8& u) {
  const auto& t = u.text();
  return t.raw_data() == nullptr ? "" : std::string(t.raw_data(), t.length().v());
}

// A stream holding a UTF-8 form with the given bytes, count and mark, unchecked.
Bytes forged(const std::string& bytes, unsigned count, bool normalized) {
  return write<DataWriter>([&](DataWriter& s) {
    PushGuard<DataWriter> top(s, kw::get(kw::Top), false);
    const tarvo::basic_string<char> raw = bytes.find('\0') == std::string::npos
                                              ? tarvo::basic_string<char>(bytes, tarvo::allocator())
                                              : tarvo::basic_string<char>();
    if (raw.length().v() == bytes.size()) {
      s.process(raw, kw::get(kw::Data), false);
    } else {  // bytes with NUL: the local form by hand
      PushGuard<DataWriter> data(s, kw::get(kw::Data), false);
      s.process(true, kw::get(kw::IsLocal), false);
      s.process(unsigned(bytes.size()), kw::get(kw::Length), false);
      s.processFixedSizeMemory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), kw::get(kw::Data));
    }
    s.process(count, kw::get(kw::Length), false);
    s.process(normalized, kw::get(kw::Normalized), false);
  });
}

class Utf8StreamTest : public ErrorStateTest {};

TEST_F(Utf8StreamTest, LayoutAndRoundTrip) {
  const U8 word("gr\xC3\xBC\xC3\x9F" "e");  // 5 code points, 7 bytes
  const Bytes stream = writeTop<DataWriter>(word);
  EXPECT_EQ(topTrace(stream), "Top{Data{IsLocal=1 Length=7 Data[7]} Length=5 Normalized=0}");
  U8 back("x");
  readTop<DataReader>(stream, back);
  EXPECT_EQ(str(back), str(word));
  EXPECT_EQ(back.length().v(), 5u);
  EXPECT_FALSE(back.isNormalized());

  U8 empty, emptyBack("x");
  readTop<CodeReader>(writeTop<CodeWriter>(empty), emptyBack);
  EXPECT_EQ(emptyBack.byte_length().v(), 0u);
  EXPECT_TRUE(emptyBack.isNormalized());

  // Flat: the three items stand in the enclosing object.
  const Bytes flat = write<DataWriter>([&](DataWriter& s) {
    PushGuard<DataWriter> top(s, kw::get(kw::Top), false);
    s.process(word, kw::get(kw::Data), true);
  });
  EXPECT_EQ(topTrace(flat), "Top{Data{IsLocal=1 Length=7 Data[7]} Length=5 Normalized=0}");
  EXPECT_FALSE(failed()) << logText();
}

// A normalised mark is kept as stored over text in NFC, and refused over text that is not:
// a marked text stands for its own NFC form.
TEST_F(Utf8StreamTest, NormalizedMarkIsKeptOverNfcTextAlone) {
  U8 back;
  readTop<DataReader>(forged("\xC3\xA9", 1, true), back);  // the composed e acute
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(back.isNormalized());
  EXPECT_EQ(str(back), "\xC3\xA9");
  U8 target("kept");
  readTop<DataReader>(forged("e\xCC\x81", 2, true), target);  // e + combining acute
  EXPECT_TRUE(logHas("ASSERT_FAILED: UTF8 text marked normalised is not in NFC\n")) << logText();
  EXPECT_EQ(str(target), "kept");
}

TEST_F(Utf8StreamTest, InvalidTextAndWrongCountsAreRefused) {
  struct Case {
    std::string bytes;
    unsigned count;
    const char* message;
  } const cases[] = {
      {"abc", 2, "UTF-8 length 2 in stream does not match the 3 code points of its text"},
      {"abc", 4, "UTF-8 length 4 in stream does not match the 3 code points of its text"},
      {"\xC3\xBC", 2, "does not match the 1 code points"},
      {"\xC3", 1, "Invalid UTF-8 encoding in stream"},
      {"\xC0\xAF", 1, "Invalid UTF-8 encoding in stream"},      // overlong
      {"\xED\xA0\x80", 1, "Invalid UTF-8 encoding in stream"},  // surrogate
      {"\xF4\x90\x80\x80", 1, "Invalid UTF-8 encoding in stream"},  // above U+10FFFF
      {std::string("a\0b", 3), 3, "Invalid UTF-8 encoding in stream"},
  };
  for (const Case& c : cases) {
    const Bytes stream = forged(c.bytes, c.count, false);
    ASSERT_FALSE(failed()) << logText();
    U8 target("kept");
    readTop<DataReader>(stream, target);
    EXPECT_TRUE(logHas(c.message)) << c.message << "\n" << logText();
    EXPECT_EQ(str(target), "kept");
    clearErrorState();
  }
}

// Data's form, then 4 bytes of the count, then the mark byte: each difference shows.
TEST_F(Utf8StreamTest, Hashing) {
  const U8 plain("abc");
  U8 marked("abc");
  marked.normalize_inplace();
  EXPECT_FALSE(hashTop(plain) == hashTop(marked));
  EXPECT_FALSE(writeTop<DataWriter>(plain) == writeTop<DataWriter>(marked));

  // The level's bytes: the string's own digest, the count, the mark.
  const HashCode textDigest = hashTop(plain.text());
  std::vector<uint8_t> fed(textDigest.digest().begin(), textDigest.digest().end());
  for (uint8_t b : {3, 0, 0, 0, 0}) fed.push_back(b);
  HasherCore core(Version1::V, HashType::BL2B);
  Hasher s(core);
  s.push(kw::get(kw::Top), false);
  s.processFixedSizeMemory(fed.data(), fed.size(), kw::get(kw::Data));
  s.pop(false);
  EXPECT_TRUE(hashTop(plain) == core.result());
  EXPECT_FALSE(failed()) << logText();
}

}  // namespace
