// The paged memory stream, and the formatted output every stream shares, on checked sizes.
#include "general/containers/tarvo_ostream_memory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "support/error_state.h"
#include "support/inspecting_allocator.h"

namespace {

using Size = tarvo::int_e<unsigned int>;
using TextStream = tarvo::ostream_memory<char>;
using ByteStream = tarvo::ostream_memory<unsigned char>;

std::string content(const TextStream& s) {
  // Sized in advance, since dump() is given a bare pointer and no capacity.
  std::string out(s.size().v(), '?');
  EXPECT_EQ(s.dump(out.data()), s.size());
  return out;
}

// The alphabet's 26 letters do not divide a page of 1024, so the second page starts with 'k'
// rather than 'a'. Swapped or repeated pages therefore change the content.
std::string pattern(size_t n) {
  std::string p(n, ' ');
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<char>('a' + i % 26);
  return p;
}

class MemoryStreamTest : public ErrorStateTest {
 protected:
  // The handle owns the allocator; the raw pointer serves to inspect blocks and limit requests,
  // and is replaced for every test.
  void SetUp() override {
    ErrorStateTest::SetUp();
    m_inspector = new InspectingAllocator();
    m_alloc = tarvo::allocator(m_inspector);
  }
  InspectingAllocator* m_inspector = nullptr;
  tarvo::allocator m_alloc;
};

TEST_F(MemoryStreamTest, NewStreamHasOneEmptyPage) {
  TextStream s(m_alloc);
  EXPECT_EQ(s.size(), Size(0u));
  EXPECT_EQ(s.tellp(), Size(0u));
  EXPECT_EQ(s.__debug__page_count(), 1u);
  EXPECT_EQ(s.allocated_size(), Size(1024u));
  EXPECT_EQ(s.raw_access_size(), Size(1024u));
  EXPECT_TRUE(s.str(m_alloc).isEmpty());
  // With no content nothing is copied, so a null destination is accepted.
  EXPECT_EQ(s.dump(nullptr), Size(0u));
}

TEST_F(MemoryStreamTest, PageArithmetic) {
  TextStream byPut(m_alloc);
  // Fills the first page exactly. The position, 1024, then lies on a second page that exists but
  // holds no data, which is why the two page counts below differ.
  for (int i = 0; i < 1024; ++i) byPut.put('x');
  EXPECT_EQ(byPut.size(), Size(1024u));
  EXPECT_EQ(byPut.__debug__page_count(), 2u) << "the page of the write position always exists";
  EXPECT_EQ(byPut.count_pages_with_data(), Size(1u));
  EXPECT_EQ(byPut.bytes_on_page(Size(0u)), Size(1024u));
  EXPECT_EQ(byPut.bytes_on_page(Size(1u)), Size(0u));

  TextStream byWrite(m_alloc);
  std::string p = pattern(3000);
  // 3000 is two full pages of 1024 plus 952, which leaves 72 free on the third.
  byWrite.write(p.data(), Size(3000u));
  EXPECT_EQ(byWrite.__debug__page_count(), 3u);
  EXPECT_EQ(byWrite.count_pages_with_data(), Size(3u));
  EXPECT_EQ(byWrite.count_full_pages(), Size(2u));
  EXPECT_EQ(byWrite.bytes_on_page(Size(0u)), Size(1024u));
  EXPECT_EQ(byWrite.bytes_on_page(Size(1u)), Size(1024u));
  EXPECT_EQ(byWrite.bytes_on_page(Size(2u)), Size(952u));
  EXPECT_EQ(byWrite.count_bytes_in_last_page(), Size(952u));
  EXPECT_EQ(byWrite.page_space_remaining(), Size(72u));
  EXPECT_EQ(content(byWrite), p);
  EXPECT_EQ(logText(), "");
}

TEST_F(MemoryStreamTest, WritesOfEverySizeAcrossPagesKeepTheContent) {
  std::string expected;
  TextStream s(m_alloc);
  // The chunk length runs 1, 14, 27 and so on to 105, then falls back to 21. Together with the
  // varying addition below, pieces meet the page boundary at different offsets.
  for (unsigned chunk = 1; expected.size() < 5000; chunk = chunk % 97 + 13) {
    std::string piece = pattern(chunk + expected.size() % 7);
    s.write(piece.data(), Size(static_cast<unsigned>(piece.size())));
    expected += piece;
    // Mixes single characters with block writes, since both advance the same position.
    s.put('|');
    expected += '|';
  }
  EXPECT_EQ(content(s), expected);
  tarvo::basic_string<char> text = s.str(m_alloc);
  EXPECT_EQ(std::string(text.raw_data(), text.length().v()), expected);
  // The extra element is the slot for the terminating NUL.
  EXPECT_EQ(m_inspector->sizeOf(text.raw_data()), expected.size() + 1);
  EXPECT_STREQ(text.c_str(), expected.c_str()) << "terminated in its buffer";
}

TEST_F(MemoryStreamTest, SeekAndTruncate) {
  TextStream s(m_alloc);
  s.write("abc", Size(3u));
  s.seekp(Size(0u));
  // Writing inside the content replaces a character and leaves the size at 3.
  s.put('x');
  EXPECT_EQ(content(s), "xbc");
  EXPECT_EQ(s.tellp(), Size(1u));
  s.seekp(Size(3u));
  EXPECT_EQ(s.tellp(), Size(3u)) << "the end is a valid position";
  // Cutting the content also pulls the position back, from 3 to the new end, 1.
  s.truncate(Size(1u));
  EXPECT_EQ(s.size(), Size(1u));
  EXPECT_EQ(s.tellp(), Size(1u));
  EXPECT_EQ(s.__debug__page_count(), 1u);
  EXPECT_EQ(logText(), "");

  struct Case {
    void (*op)(TextStream&);
    const char* message;
  };
  // Each case starts with size and position 1. Seeking or truncating to 2 is thus past the end,
  // and advancing by 1024 would reach 1025, beyond the first page. Refused calls change nothing,
  // so the cases can share one stream.
  const Case cases[] = {
      {[](TextStream& t) { t.seekp(Size(2u)); }, "EVAL_ERROR: (tarvo_ostream_impl:69): Seek out of range\n"},
      {[](TextStream& t) { t.truncate(Size(2u)); }, "EVAL_ERROR: (tarvo_ostream_impl:77): Truncate out of range\n"},
      {[](TextStream& t) { t.finalize_raw_access(Size(0u)); },
       "EVAL_ERROR: (tarvo_ostream_impl:32): Invalid advance of zero bytes\n"},
      {[](TextStream& t) { t.advance(Size(1024u)); },
       "EVAL_ERROR: (tarvo_ostream_impl:31): Failed to advance stream pointer beyond page boundary\n"},
  };
  for (const Case& c : cases) {
    clearErrorState();
    c.op(s);
    EXPECT_EQ(logText(), c.message);
    EXPECT_EQ(s.size(), Size(1u)) << "nothing changed";
    EXPECT_EQ(s.tellp(), Size(1u));
    EXPECT_TRUE(s.good()) << "failures go to the error stack, not the state word";
  }
}

// A patch overwrites content in place, across a page boundary too, and leaves the position;
// one reaching past the content writes nothing.
TEST_F(MemoryStreamTest, PatchOverwritesContentInPlace) {
  TextStream s(m_alloc);
  const std::string text = pattern(1030);
  s.write(text.data(), Size(1030u));
  // Three characters land at 1021 to 1023 on the first page and four on the second.
  EXPECT_TRUE(s.patch(Size(1021u), "0123456", 7));
  EXPECT_TRUE(s.patch(Size(0u), "#", 1));
  EXPECT_TRUE(s.patch(Size(1029u), "$", 1));
  EXPECT_EQ(s.tellp(), Size(1030u));
  std::string expected = text;
  expected.replace(1021, 7, "0123456");
  expected[0] = '#';
  expected[1029] = '$';
  EXPECT_EQ(content(s), expected);
  // Would end at 1031, one past the content, so not even the two characters that fit are written.
  EXPECT_FALSE(s.patch(Size(1028u), "xyz", 3));
  // The offset itself must lie within the content or at its end, even when there is nothing to
  // write.
  EXPECT_FALSE(s.patch(Size(1031u), "", 0));
  EXPECT_EQ(content(s), expected);
  EXPECT_EQ(s.size(), Size(1030u));
  EXPECT_EQ(logText(), "");
}

TEST_F(MemoryStreamTest, DirectWriting) {
  TextStream s(m_alloc);
  std::string p = pattern(1000);
  s.write(p.data(), Size(1000u));
  ASSERT_EQ(s.raw_access_size(), Size(24u));
  // Writes straight into the page. The stream does not count these characters until
  // finalize_raw_access() is told how many there are.
  std::memcpy(s.raw_access(), "0123456789abcdefghijklmn", 24);
  s.finalize_raw_access(Size(24u));
  EXPECT_EQ(s.size(), Size(1024u));
  EXPECT_EQ(s.__debug__page_count(), 2u);
  // The 24 characters filled the page, so direct writing continues on a new, empty one.
  EXPECT_EQ(s.raw_access_size(), Size(1024u));
  EXPECT_EQ(content(s), p + "0123456789abcdefghijklmn");
}

TEST_F(MemoryStreamTest, MoveLeavesAUsableEmptySource) {
  TextStream a(m_alloc);
  a.write("hello", Size(5u));
  TextStream b(std::move(a));
  EXPECT_EQ(content(b), "hello");
  EXPECT_EQ(a.size(), Size(0u));
  // The moved-from stream has a page again, which keeps it ready for the put below.
  EXPECT_EQ(a.__debug__page_count(), 1u);
  a.put('z');
  EXPECT_EQ(content(a), "z");
}

TEST_F(MemoryStreamTest, PagesAreWipedAndReturned) {
  // Outlives the stream, because the pages are looked up by address after they have been freed.
  std::vector<void*> pages;
  {
    ByteStream s(m_alloc);
    std::string p = pattern(1500);
    s.write(reinterpret_cast<const unsigned char*>(p.data()), Size(1500u));
    // Pages are recognised by their size, so this runs before str() allocates its own buffer.
    for (auto& [block, size] : m_inspector->m_live)
      if (size == 1024) pages.push_back(block);
    tarvo::basic_string<unsigned char> bytes = s.str(m_alloc);
    EXPECT_EQ(m_inspector->sizeOf(bytes.raw_data()), 1500u) << "a binary string has no terminator slot";
  }
  ASSERT_EQ(pages.size(), 2u);
  // The allocator's record of the freed block shows zeros only: the text was wiped before the page
  // was returned.
  for (void* page : pages) EXPECT_EQ(m_inspector->freedBytes(page), std::string(1024, '\0'));
  EXPECT_EQ(m_inspector->liveCount(), 0);
}

TEST_F(MemoryStreamTest, AFailedPageKeepsWhatWasWritten) {
  m_inspector->m_allowed = 1;  // the first page only
  TextStream s(m_alloc);
  std::string p = pattern(1024);
  // All 1024 characters fit the first page; what fails is the request for the next one, where the
  // position would go.
  s.write(p.data(), Size(1024u));
  EXPECT_NE(logText().find("Inspecting allocator refused"), std::string::npos);
  clearErrorState();
  s.put('x');
  EXPECT_EQ(logText(), "EVAL_ERROR: Bounds check error\n");
  // Without a page at the position there is nowhere to write directly, so callers must expect null
  // here.
  EXPECT_EQ(s.raw_access(), nullptr);
  EXPECT_EQ(content(s), p);
}

// ---- formatted output on a checked stream ---------------------------------------------

struct FormatCase {
  const char* name;
  void (*write)(TextStream&);
  // A std::string rather than a C string, because one expected result contains a NUL.
  std::string expected;
};

const FormatCase kFormatCases[] = {
    {"zero fill, width resets, fill stays", [](auto& s) { s.m_fill = '0'; s.m_width = Size(5u); s << 42 << 7; },
     "000427"},
    {"fill before the sign", [](auto& s) { s.m_fill = '0'; s.m_width = Size(4u); s << -5; }, "00-5"},
    {"width never truncates", [](auto& s) { s.m_width = Size(2u); s << "abc"; }, "abc"},
    {"nul char pads only", [](auto& s) { s.m_width = Size(3u); s << '\0'; }, "   "},
    {"checked 32-bit", [](auto& s) { s << Size(4294967295u); }, "4294967295"},
    {"checked 8-bit is a character", [](auto& s) { s << tarvo::int_e<unsigned char>(65); }, "A"},
    {"string with nul",
     [](auto& s) {
       tarvo::basic_string<char> t;
       // Copies the bytes into the string's own buffer, so the NUL in the middle counts as content
       // and the length remains 3.
       std::memcpy(t.reserve_for_length(Size(3u), tarvo::allocator()), "a\0b", 3);
       s << t;
     },
     std::string("a\0b", 3)},
    {"empty string padded", [](auto& s) { s.m_width = Size(2u); s << tarvo::basic_string<char>(); }, "  "},
    {"endl", [](auto& s) { tarvo::endl(s); }, "\n"},
};

TEST_F(MemoryStreamTest, FormattedOutput) {
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(c.name);
    TextStream s(m_alloc);
    c.write(s);
    EXPECT_EQ(content(s), c.expected);
    EXPECT_EQ(s.m_width, Size(0u));
  }
  TextStream s(m_alloc);
  s.m_fill = '*';
  s.m_width = Size(3u);
  s << 1;
  // Follows without padding, as the width was used up by the 1, while the fill character stays for
  // later outputs.
  s << 2;
  EXPECT_EQ(content(s), "**12");
  EXPECT_EQ(s.m_fill, '*');
  EXPECT_EQ(logText(), "");
}

TEST_F(MemoryStreamTest, IntegerExtremesMatchSnprintf) {
  // Enough for the longest result, the 20 characters of the smallest 64-bit value and the
  // terminator.
  char expected[32];
  // The format must match the type of `value`, because snprintf takes it as an untyped variable
  // argument.
  auto check = [&](auto value, const char* spec) {
    TextStream s(m_alloc);
    s << value;
    std::snprintf(expected, sizeof expected, spec, value);
    EXPECT_EQ(content(s), expected) << spec;
  };
  for (int v : {INT_MIN, -1, 0, INT_MAX}) check(v, "%d");
  for (unsigned v : {0u, UINT_MAX}) check(v, "%u");
  for (long v : {LONG_MIN, -1l, 0l, LONG_MAX}) check(v, "%ld");
  for (unsigned long v : {0ul, ULONG_MAX}) check(v, "%lu");
  // The casts select the unsigned short overload; bare 0 and USHRT_MAX would be formatted as int.
  for (unsigned short v : {static_cast<unsigned short>(0), static_cast<unsigned short>(USHRT_MAX)}) check(v, "%hu");
}

}  // namespace
