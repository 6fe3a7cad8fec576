// The fixed-buffer stream and the formatted output it shares with every stream.
#include "general/containers/tarvo_ostream_fixed.h"

#include <gtest/gtest.h>

#include <string>

#include "general/containers/tarvo_string_impl.h"

namespace {

// Capacity 10, reserve 4: threshold 8, restart 6.
struct Small {
  // Declared before the stream because members are initialized in order and the stream is given
  // this buffer.
  char storage[10] = {};
  tarvo::ostream_memory_fixed_buf<char> s{storage, 10, 4};
  std::string content() const { return std::string(storage, s.size()); }
};

TEST(FixedStream, PutCyclesInTheTail) {
  Small f;
  // 'a' to 'h' bring the position to the threshold, 8. The next put goes back to 6, so 'i' and 'j'
  // replace 'g' and 'h'.
  for (char c = 'a'; c <= 'j'; ++c) f.s.put(c);
  EXPECT_EQ(f.content(), "abcdefij");
}

TEST(FixedStream, WriteFillsToTheEndThenPutPullsBack) {
  Small f;
  // A block write may use the full capacity and is not held to the threshold that applies to
  // put().
  f.s.write("abcdefghij", 10);
  EXPECT_EQ(f.s.size(), 10u);
  // Terminating the text costs the last character when the buffer is full: nine remain visible,
  // though size() still reports 10.
  EXPECT_STREQ(f.s.data(), "abcdefghi");
  f.s.put('k');
  EXPECT_EQ(f.content(), "abcdefk");
}

TEST(FixedStream, LongWriteRewritesTheReserve) {
  Small f;
  // The first ten characters fill the buffer; the remaining "XYZ" goes to the restart position, 6,
  // overwriting "678". The '9' behind it survives and the size stays 10.
  f.s.write("0123456789XYZ", 13);
  EXPECT_EQ(f.s.size(), 10u);
  EXPECT_EQ(std::string(f.storage, 10), "012345XYZ9");
}

TEST(FixedStream, PositionsBeyondTheCapacityAreClamped) {
  Small f;
  f.s.write("abc", 3);
  f.s.truncate(1000);
  EXPECT_EQ(f.s.size(), 10u);
  EXPECT_EQ(f.s.data()[9], '\0');
  f.s.seekp(1000);
  EXPECT_EQ(f.s.tellp(), 10u);
  f.s.put('z');  // pulled back into the reserve, not written past the end
  // The restart position 6 plus the one character just stored.
  EXPECT_EQ(f.s.tellp(), 7u);
}

TEST(FixedStream, DumpAndEmptyData) {
  tarvo::ostream_memory_fixed<1000> s;
  EXPECT_STREQ(s.data(), "");
  s << "hello";
  // Zeroed and larger than the text, so the five dumped characters are terminated whether or not
  // dump() adds a NUL.
  char out[8] = {};
  EXPECT_EQ(s.dump(out), 5u);
  EXPECT_STREQ(out, "hello");
  EXPECT_TRUE(s.good());
  EXPECT_FALSE(s.fail() || s.bad() || s.eof());
}

TEST(FixedStream, LogSizedStreamStoresThe8143rdCharacterAt8092) {
  auto s = std::make_unique<tarvo::ostream_memory_fixed<8192>>();
  for (int i = 0; i < 8142; ++i) s->put('a');
  s->put('b');
  // After 8142 characters the next put drops back to position 8092, so the size shrinks to 8093
  // instead of growing.
  EXPECT_EQ(s->size(), 8093u);
  EXPECT_EQ(s->__debug__buffer()[8092], 'b');
}

struct FormatCase {
  const char* name;
  // A plain function pointer; the generic lambdas in the table convert to it because they capture
  // nothing.
  void (*write)(tarvo::ostream_memory_fixed<1000>&);
  const char* expected;
};

// Width holds for one output only: 42 is padded to "00042" and 7 follows bare. Padding goes before
// the sign. The smallest long is written as a subtraction because its magnitude does not fit a
// long literal.
const FormatCase kFormatCases[] = {
    {"zero fill", [](auto& s) { s.m_fill = '0'; s.m_width = 5; s << 42 << 7; }, "000427"},
    {"negative", [](auto& s) { s.m_fill = '0'; s.m_width = 4; s << -5; }, "00-5"},
    {"wider text", [](auto& s) { s.m_width = 2; s << "abc"; }, "abc"},
    {"nul char", [](auto& s) { s.m_width = 3; s << '\0'; }, "   "},
    {"unsigned max", [](auto& s) { s << 4294967295u; }, "4294967295"},
    {"long min", [](auto& s) { s << (-9223372036854775807l - 1); }, "-9223372036854775808"},
    {"unsigned long", [](auto& s) { s << 18446744073709551615ul; }, "18446744073709551615"},
    {"unsigned short", [](auto& s) { s << static_cast<unsigned short>(65535); }, "65535"},
    {"chars", [](auto& s) { s << 'x' << static_cast<unsigned char>('y'); }, "xy"},
    {"c string stops at nul", [](auto& s) { s << "ab\0cd"; }, "ab"},
    {"endl", [](auto& s) { tarvo::endl(s); }, "\n"},
};

TEST(FormattedOutput, Cases) {
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(c.name);
    tarvo::ostream_memory_fixed<1000> s;
    c.write(s);
    EXPECT_STREQ(s.data(), c.expected);
    // Holds also for text wider than the requested width, where no padding was written.
    EXPECT_EQ(s.m_width, 0u);
  }
}

}  // namespace

namespace {

// The content of a fixed stream as a string (unchecked sizes).
TEST(FixedStream, StrCopiesTheContentIntoATerminatedString) {
  tarvo::ostream_memory_fixed<1000> s;
  EXPECT_TRUE(s.str(tarvo::allocator()).isEmpty());
  s << "abc";
  auto text = s.str(tarvo::allocator());
  ASSERT_EQ(text.length().v(), 3u);
  EXPECT_STREQ(text.c_str(), "abc");
  EXPECT_EQ(text.c_str(), text.raw_data()) << "NUL slot in its own buffer";

  unsigned char storage[4] = {};
  tarvo::ostream_memory_fixed_buf<unsigned char> bytes(storage, 4, 2);
  // The leading zero byte means the result can be checked only by length and memcmp, not as a C
  // string.
  const unsigned char data[] = {0, 1, 2, 3};
  bytes.write(data, 4);
  auto b = bytes.str(tarvo::allocator());
  ASSERT_EQ(b.length().v(), 4u);
  EXPECT_EQ(std::memcmp(b.raw_data(), data, 4), 0);
}

}  // namespace
