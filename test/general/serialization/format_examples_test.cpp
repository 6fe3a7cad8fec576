// The worked examples of docs/content_hash.md and docs/library_stream_forms.md, produced by
// the real writer and hasher. Each example is held here exactly as the page prints it, and
// checked twice: against what the engine produces, and against the page's own text, so the
// page cannot drift from the code nor this file from the page.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "general/crypto_hash_stream.h"
#include "general/serialization/s_container_stream.h"
#include "general/serialization/s_string_stream.h"
#include "general/serialization/s_utf8_stream.h"
#include "general/source_location_stream.h"
#include "support/error_state.h"
#include "support/hash_test_support.h"
#include "support/stream_trace.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;
using hash_test::fromHex;
using Text = tarvo::basic_string<char>;
using Lines = std::vector<std::string>;

Text text(const std::string& s) { return Text(s, tarvo::allocator()); }

// A page of docs/, found from this file's own path.
std::string page(const std::string& name) {
  std::string root = __FILE__;
  // Everything before this file's own directory is the root, so a path of
  // "/r/test/general/serialization/x.cpp" gives "/r/". Moving this file means changing the
  // searched text too: when it is not found, rfind gives npos, the whole path stays and the open
  // below fails.
  root = root.substr(0, root.rfind("test/general/serialization/"));
  std::ifstream in(root + "docs/" + name);
  // ASSERT_TRUE would not compile in a function that returns a value, so a page that cannot be
  // opened is reported here and then read as empty text, which makes the pageHas checks of the
  // test fail as well.
  EXPECT_TRUE(in.good()) << "cannot open " << root << "docs/" << name;
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The match is byte for byte and may start anywhere, even inside a longer line. Callers that need
// a whole line or a whole quoted span put the newlines or backquotes into the piece themselves.
bool pageHas(const std::string& pageText, const std::string& piece) {
  return pageText.find(piece) != std::string::npos;
}

// A block of the page, line by line, as it stands there.
std::string joined(const Lines& lines) {
  std::string all;
  // The last line gets its newline too, so a match also proves that the page's block line ends
  // there.
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// The hex column of a block: each line up to the first two blanks.
std::string hexColumn(const Lines& lines) {
  std::string all;
  for (const std::string& line : lines) {
    // One blank between lines, as between bytes, makes the column comparable with hex(), which
    // separates bytes by single blanks.
    if (!all.empty()) all += ' ';
    // "06 8F 05 04                   Id = 4" gives "06 8F 05 04". A line without a note has no
    // double blank and is kept whole.
    all += line.substr(0, line.find("  "));
  }
  return all;
}

// The support hex() puts blanks between bytes, while the pages print digests as one run of digits,
// so the blanks are taken out.
std::string digestHex(const HashCode& code) {
  std::string h = hex(Bytes(code.digest().begin(), code.digest().end()));
  std::erase(h, ' ');
  return h;
}
// The reverse of erasing the blanks: "E867B8" becomes "E8 67 B8". It expects an even number of
// digits.
std::string spaced(const std::string& compact) {
  std::string out;
  for (size_t i = 0; i < compact.size(); i += 2) out += (i ? " " : "") + compact.substr(i, 2);
  return out;
}
// The bytes of spaced hex text.
Bytes bytesOfHex(std::string text) {
  std::erase(text, ' ');
  return fromHex(text);
}
std::string blake(const std::string& fedHex) {
  const Bytes m = bytesOfHex(fedHex);
  Bytes out(32);
  // A null key of length 0 selects plain, unkeyed BLAKE2b. The output length enters the BLAKE2b
  // parameters, so asking for 32 bytes is not the same as cutting a 64-byte digest short.
  crypto_generichash(out.data(), 32, m.data(), m.size(), nullptr, 0);
  std::string h = hex(out);
  std::erase(h, ' ');
  return h;
}
std::string sha256(const std::string& fedHex) {
  const Bytes m = bytesOfHex(fedHex);
  Bytes out(32);
  // This function takes no output length and writes exactly 32 bytes, so the buffer must already
  // have that size.
  crypto_hash_sha256(out.data(), m.data(), m.size());
  std::string h = hex(out);
  std::erase(h, ' ');
  return h;
}

// The INTEGER 5 layout: Id 4 as an int, then a flat Data level holding Value 5 as a long.
struct Integer5 {
  template <typename S>
  void doStream(S& s) const {
    FlagStack::FlagStackGuard scope;
    // The argument's type matters to the hash: an int is fed as four bytes and the long below as
    // eight. In the stream both values take a single byte, so only the digest would show a changed
    // type.
    s.process(4, kw::get(kw::Id), false);
    TARVO_BARRIER(102);
    // The flag true makes the level flat. In the stream, Top then counts two items, Id and Value,
    // with no object for Data; in the hash, Value's bytes go straight into Top instead of through
    // a digest of their own.
    PushGuard<S> data(s, kw::get(kw::Data), true);
    TARVO_BARRIER(104);
    s.process(5l, kw::get(kw::Value), false);
  }
};

std::string pattern(size_t n) {
  std::string s(n, ' ');
  // The letters repeat after 26, so windows starting at neighbouring positions hold different
  // text.
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
  return s;
}

class FormatExamplesTest : public ErrorStateTest {};

// ---- docs/content_hash.md -----------------------------------------------------------------

TEST_F(FormatExamplesTest, ContentHashInteger5) {
  const std::string doc = page("content_hash.md");
  const Lines stream = {
      "94 0B 8F 08 03 02 00 00 00    Top, 2 items",
      "06 8F 05 04                   Id = 4",
      "05 8F 05 05                   Value = 5 (Data is flat: no object)",
  };
  EXPECT_TRUE(pageHas(doc, joined(stream)));
  // The hex column of the same lines that were just found in the page is the expected output, so
  // page and writer are held to one copy of the bytes.
  EXPECT_EQ(hex(body(writeTop<DataWriter>(Integer5{}))), hexColumn(stream));

  // Twelve bytes, low byte first: 4 as an int, then 5 as a long. No keyword or item count is among
  // them.
  const std::string fed = "04 00 00 00 05 00 00 00 00 00 00 00";
  const std::string bl2b = "100A67853F228427278AD8B9B4074D1A080E75C65BDE08904437C02CECB7C58F";
  const std::string s256 = "344B7B2C5D9E8262E9B97AEED11C4D4138E830BE5D06EE4D3EBAC60ED63A9CEC";
  EXPECT_TRUE(pageHas(doc, "\n" + fed + "\n"));
  EXPECT_TRUE(pageHas(doc, "- BL2B: `" + bl2b + "`\n"));
  EXPECT_TRUE(pageHas(doc, "- S256: `" + s256 + "`\n"));
  // The digests are those of exactly the bytes the page says are fed...
  EXPECT_EQ(blake(fed), bl2b);
  // Computed by libsodium from the page's bytes alone. If this holds and the hasher's check below
  // fails, the engine feeds other bytes than the page says.
  EXPECT_EQ(sha256(fed), s256);
  // ...and those the hasher gives.
  EXPECT_EQ(digestHex(hashTop(Integer5{})), bl2b);
  EXPECT_EQ(digestHex(hashTop(Integer5{}, HashType::S256)), s256);
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(FormatExamplesTest, ContentHashNestedLevel) {
  const std::string doc = page("content_hash.md");
  // The hashing form has its own layout: these eight bytes are not the stream body of "abc", which
  // LibraryFormsShortString shows.
  const std::string stringFed = "01 04 00 00 00 61 62 63";
  const std::string stringDigest = "E867B8CE3158B4CD70A34C8F387BACF7DD043A3756759190D54DF61451A96E00";
  const std::string topFed =
      "E8 67 B8 CE 31 58 B4 CD 70 A3 4C 8F 38 7B AC F7 DD 04 3A 37 56 75 91 90 D5 4D F6 14 51 A9 6E 00 07 00 00 00";
  const std::string topDigest = "7887641AEAA3246F398D88743283078C6293A7DE1690BD9C32508C4891760A21";
  EXPECT_TRUE(pageHas(doc, "\n" + stringFed + "\n"));
  EXPECT_TRUE(pageHas(doc, "\nBL2B: `" + stringDigest + "`\n"));
  EXPECT_TRUE(pageHas(doc, "\n" + topFed + "\n"));
  EXPECT_TRUE(pageHas(doc, "\nBL2B: `" + topDigest + "`\n"));

  // The string's level is its hashing form; Top is fed its digest, then the int.
  EXPECT_EQ(blake(stringFed), stringDigest);
  // Ties the two examples together: 32 digest bytes and four bytes of int 7 make the 36 bytes fed
  // to Top.
  EXPECT_EQ(topFed, spaced(stringDigest) + " 07 00 00 00");
  EXPECT_EQ(blake(topFed), topDigest);
  // The same digest comes out when the string is the top value and when it is a member of the pair
  // below, so a nested level can be hashed without regard to what surrounds it.
  EXPECT_EQ(digestHex(hashTop(text("abc"))), stringDigest);
  const tarvo::pair<Text, int> record{text("abc"), 7};
  EXPECT_EQ(digestHex(hashTop(record)), topDigest);
  EXPECT_FALSE(failed()) << logText();
}

// ---- docs/library_stream_forms.md ---------------------------------------------------------

TEST_F(FormatExamplesTest, LibraryFormsShortString) {
  const std::string doc = page("library_stream_forms.md");
  const Lines stream = {
      "94 0B 8F 08 03 03 00 00 00    Top, 3 items",
      "0E 8F 05 01                   IsLocal = 1",
      "09 8F 05 03                   Length = 3",
      "07 8F 07 03 61 62 63          Data, 3 bytes: \"abc\"",
  };
  EXPECT_TRUE(pageHas(doc, joined(stream)));
  const Bytes all = writeTop<DataWriter>(text("abc"));
  // The 24 bytes are the four lines above: 9 for Top, 4 each for IsLocal and Length, 7 for Data.
  EXPECT_EQ(all.size(), kHeaderSize + 24);
  EXPECT_EQ(hex(body(all)), hexColumn(stream));
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(FormatExamplesTest, LibraryFormsSmallMap) {
  const std::string doc = page("library_stream_forms.md");
  // Top's seven items are Size and three pairs of Key and Value. Length counts bytes, so the one
  // accented letter, C3 A9, has length 2.
  const Lines stream = {
      "94 0B 8F 08 03 07 00 00 00    Top, 7 items",
      "02 8F 05 03                   Size = 3",
      "04 8F 08 03 03 00 00 00       Key, 3 items",
      "0E 8F 05 01                     IsLocal = 1",
      "09 8F 05 02                     Length = 2",
      "07 8F 07 02 C3 A9               Data: \"\xC3\xA9\"",
      "05 8F 05 03                   Value = 3",
      "04 8F 08 03 03 00 00 00       Key, 3 items",
      "0E 8F 05 01                     IsLocal = 1",
      "09 8F 05 01                     Length = 1",
      "07 8F 07 01 61                  Data: \"a\"",
      "05 8F 05 01                   Value = 1",
      "04 8F 08 03 03 00 00 00       Key, 3 items",
      "0E 8F 05 01                     IsLocal = 1",
      "09 8F 05 01                     Length = 1",
      "07 8F 07 01 62                  Data: \"b\"",
      "05 8F 05 02                   Value = 2",
  };
  EXPECT_TRUE(pageHas(doc, joined(stream)));
  // The expected order differs from the insertion order. C3 comes before 61, which agrees with
  // comparing chars as signed values: C3 is then -61, below 97.
  tarvo::map<Text, int> m;
  m.insert(text("b"), 2);
  m.insert(text("a"), 1);
  m.insert(text("\xC3\xA9"), 3);
  EXPECT_EQ(hex(body(writeTop<DataWriter>(m))), hexColumn(stream));
  EXPECT_FALSE(failed()) << logText();
}

// The item trees the page quotes, each written by the real writer.
TEST_F(FormatExamplesTest, LibraryFormsShapes) {
  const std::string doc = page("library_stream_forms.md");
  // A shape in a block must fill its line; one within a sentence must fill its backquotes. Either
  // way a longer shape that merely contains this one does not pass.
  auto inBlock = [&](const std::string& shape) { return pageHas(doc, "\n" + shape + "\n"); };
  auto inline_ = [&](const std::string& shape) { return pageHas(doc, "`" + shape + "`"); };

  // At 64 characters the text is written with IsLocal=0 and its characters in a StringData
  // pointer, unlike the shorter texts here. Size is 65, one more than Length.
  const Text shared = text(pattern(64));
  const std::string sharedText = "Top{IsLocal=0 Length=64 Start=0 StringData{PtrState=1 PtrID=1 Size=65 Data[65]}}";
  EXPECT_TRUE(inBlock(sharedText));
  EXPECT_EQ(topTrace(writeTop<DataWriter>(shared)), sharedText);

  // The second member carries PtrState=2 and the first one's PtrID with no data, so the characters
  // are written once.
  const std::string sharedTwice =
      "Top{Member#0{IsLocal=0 Length=64 Start=0 StringData{PtrState=1 PtrID=1 Size=65 Data[65]}} "
      "Member#1{IsLocal=0 Length=64 Start=0 StringData{PtrState=2 PtrID=1}}}";
  EXPECT_TRUE(inBlock(sharedTwice));
  EXPECT_EQ(topTrace(writeTop<DataWriter>(tarvo::pair<Text, Text>{shared, shared})), sharedTwice);

  const Text parent = text(pattern(200));
  const Text window = parent.substr(tarvo::int_e<unsigned int>(10u), tarvo::int_e<unsigned int>(64u));
  // Only the window is written: Start is 0 rather than 10, and Size is 65 although the parent has
  // 200 characters.
  const std::string windowTwice =
      "Top{Member#0{IsLocal=0 Length=64 Start=0 StringData{PtrState=1 PtrID=1 Size=65 Data[65]}} "
      "Member#1{IsLocal=0 Length=64 Start=0 StringData{PtrState=2 PtrID=1}}}";
  EXPECT_TRUE(inBlock(windowTwice));
  EXPECT_EQ(topTrace(writeTop<DataWriter>(tarvo::pair<Text, Text>{window, window})), windowTwice);
  // This window overlaps the first by 63 characters of the same parent, yet it gets PtrID=2 and
  // data of its own: only the same window repeated is shared.
  const Text other = parent.substr(tarvo::int_e<unsigned int>(11u), tarvo::int_e<unsigned int>(64u));
  const std::string twoWindows =
      "Top{Member#0{IsLocal=0 Length=64 Start=0 StringData{PtrState=1 PtrID=1 Size=65 Data[65]}} "
      "Member#1{IsLocal=0 Length=64 Start=0 StringData{PtrState=1 PtrID=2 Size=65 Data[65]}}}";
  EXPECT_TRUE(inBlock(twoWindows));
  EXPECT_EQ(topTrace(writeTop<DataWriter>(tarvo::pair<Text, Text>{window, other})), twoWindows);

  // Length counts characters and Data counts bytes: five letters, two of which take two bytes
  // each, make seven.
  const std::string utf8 = "Top{Data{IsLocal=1 Length=7 Data[7]} Length=5 Normalized=0}";
  EXPECT_TRUE(inline_(utf8));
  // The last letter is a separate literal because "e" is a hex digit and would otherwise be read
  // as part of the \x9F escape.
  EXPECT_EQ(topTrace(writeTop<DataWriter>(tarvo::utf8_string("gr\xC3\xBC\xC3\x9F" "e"))), utf8);

  using Key = tarvo::pair<tarvo::pair<int, unsigned short>, unsigned int>;
  // Member numbers start again at 0 in each level, so the inner pair is Member#0 of Top and has a
  // Member#0 itself.
  const std::string pair = "Top{Member#0{Member#0=6 Member#1=1} Member#1=500}";
  EXPECT_TRUE(inline_(pair));
  EXPECT_EQ(topTrace(writeTop<DataWriter>(Key{{6, 1}, 500})), pair);

  tarvo::vector<int> ints{};
  for (int x : {5, -1, 7}) ints.push_back(x);
  // The int -1 is widened with its sign to 64 bits and shown unsigned, hence 2^64 - 1.
  const std::string vector = "Top{Size=3 Element#0=5 Element#1=18446744073709551615 Element#2=7}";
  EXPECT_TRUE(inline_(vector));
  EXPECT_EQ(topTrace(writeTop<DataWriter>(ints)), vector);

  const HashCode code("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                      HashCode::Metadata(HashType::BL2B, VersionNumber{1, 0}), false);
  // The version {1, 0} appears minor number first, and the 64 hex digits become 32 raw bytes.
  const std::string hashCode = "Top{Metadata{HashShapeVmin=0 HashShapeVmaj=1 HashType=2} Hash[32]}";
  EXPECT_TRUE(inline_(hashCode));
  EXPECT_EQ(topTrace(writeTop<DataWriter>(code)), hashCode);

  SourceLocation location;
  location.m_file = tarvo::Handle<SourceFile>(
      tarvo::allocator()->allocate_and_construct<SourceFile>(1, text("src/app/main.vorn")));
  location.m_beginLine = 3;
  location.m_beginColumn = 5;
  location.m_endLine = 3;
  location.m_endColumn = 9;
  // The file is a pointer level holding its 17-byte name; begin line, begin column, end line and
  // end column follow as Member#1 to Member#4.
  const std::string source =
      "Top{Member#0{PtrState=1 PtrID=1 PtrType=0 PtrObject{Member#0{IsLocal=1 Length=17 Data[17]}}} "
      "Member#1=3 Member#2=5 Member#3=3 Member#4=9}";
  EXPECT_TRUE(inBlock(source));
  // The quoted shape is that of CodeWriter; the other shapes in this test come from DataWriter.
  EXPECT_EQ(topTrace(writeTop<CodeWriter>(location)), source);
  EXPECT_FALSE(failed()) << logText();
}

}  // namespace
