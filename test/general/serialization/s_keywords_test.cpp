// Keywords: the table, the registry, the wire form both ways, confirmation and text forms.
#include "general/serialization/s_keywords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "general/containers/tarvo_ostream_memory.h"
#include "support/byte_streams.h"
#include "support/error_state.h"

namespace {

using Out = VectorOut;
using In = VectorIn;

// An empty string may have a null buffer, and std::string must not be built from null, so ""
// stands in.
std::string str(const tarvo::basic_string<char>& s) { return std::string(s.raw_data() ? s.raw_data() : "", s.length().v()); }

tarvo::basic_string<char> text(const std::string& s) { return tarvo::basic_string<char>(s, tarvo::allocator()); }

// Works on a copy, so the shared table entry stays unindexed. The index is not checked: passing
// kNoIndex yields the contradictory keyword that the validity test needs.
Keyword indexed(kw::Entry entry, uint64_t index) {
  Keyword k = kw::get(entry);
  k.m_indexed = true;
  k.m_index = index;
  return k;
}

class KeywordTest : public ErrorStateTest {
 protected:
  static std::string takeLog() {
    std::string t = logText();
    clearErrorState();
    return t;
  }
  // One assertion failure from s_keywords.cpp with exactly this text, then the notes.
  static void expectAssertion(const std::string& message) {
    // The log is taken and cleared at once, so a test can check several failures in turn, each
    // starting without a pending error.
    const std::string log = takeLog();
    const std::string prefix = "s_keywords:";
    ASSERT_EQ(log.compare(0, prefix.size(), prefix), 0) << log;
    const std::string body = ": ASSERT_FAILED: " + message + "\n";
    // The search for the next colon after the prefix skips the line number, so the check survives
    // edits to the source. Only as many characters as body has are compared, which leaves room for
    // notes after it.
    EXPECT_EQ(log.substr(log.find(':', prefix.size()), body.size()), body) << log;
  }
};

// The whole table, as the format defines it: entry, name, code.
TEST_F(KeywordTest, TableHasEveryNameAndCode) {
  // A row's position is its entry number, which is not always its code. The two agree from 0 to
  // 92; then entry 93 is Version with code 1025, and the last two entries are A and B with 50000
  // and 50001.
  struct Row {
    const char* name;
    uint16_t code;
  };
  const Row rows[] = {
      {"", 0},
      {"Member", 1}, {"Size", 2}, {"ArrayMember", 3}, {"Key", 4}, {"Value", 5}, {"Id", 6}, {"Data", 7},
      {"Start", 8}, {"Length", 9}, {"Indicator", 10}, {"Contents", 11}, {"ContextID", 12}, {"SeriesID", 13},
      {"IsLocal", 14}, {"Base", 15}, {"Arguments", 16}, {"IsArray", 17}, {"Year", 18}, {"Month", 19},
      {"Day", 20}, {"Hour", 21}, {"Minute", 22}, {"Second", 23}, {"NanoSecond", 24}, {"Time", 25},
      {"Kind", 26}, {"Schema", 27}, {"DerivedSize", 28}, {"Sub", 29}, {"Root", 30}, {"Set", 31},
      {"CachedHash", 32}, {"CalcedHash", 33}, {"Hash", 34}, {"Location", 35}, {"Leaf", 36}, {"Node", 37},
      {"NoTerminal", 38}, {"NoBranch", 39}, {"File", 40}, {"LineBegin", 41}, {"ColBegin", 42},
      {"LineEnd", 43}, {"ColEnd", 44}, {"OddBit", 45}, {"Element", 46}, {"Elements", 47}, {"Map", 48},
      {"Members", 49}, {"CodeID", 50}, {"Globals", 51}, {"Transactions", 52}, {"RandGenerator", 53},
      {"TestMode", 54}, {"Secure", 55}, {"ReadOnly", 56}, {"Signed", 57}, {"Name", 58}, {"EntryPoint", 59},
      {"Properties", 60}, {"Str", 61}, {"Elems", 62}, {"Type", 63}, {"Vector", 64}, {"Extra", 65},
      {"PtrType", 66}, {"PtrState", 67}, {"PtrID", 68}, {"PtrObject", 69}, {"ArrayIndex", 70},
      {"ArrayActualSize", 71}, {"TerminalLeaf", 72}, {"Branch", 73}, {"Mask", 74}, {"PrefixLen", 75},
      {"MaskLen", 76}, {"IsBlinded", 77}, {"IsRecursivelyBlinded", 78}, {"HashShapeVmin", 79},
      {"HashShapeVmaj", 80}, {"HashType", 81}, {"HashCode", 82}, {"Metadata", 83}, {"StringData", 84},
      {"Color", 85}, {"Left", 86}, {"Right", 87}, {"GrabbedPrimitives", 88}, {"IsNilable", 89},
      {"Normalized", 90}, {"TransactionKind", 91}, {"InvocationCount", 92}, {"Version", 1025},
      {"VersionMajor", 1026}, {"VersionMinor", 1027}, {"LimitStringMax", 1028}, {"LimitBinaryMax", 1029},
      {"LimitObjectMax", 1030}, {"LimitDepthMax", 1031}, {"LimitItemsMax", 1032}, {"TopData", 1033},
      {"Limits", 1034}, {"Top", 1035}, {"A", 50000}, {"B", 50001},
  };
  // A row or an entry added on one side only stops the build here, before the loop could read past
  // the end of rows.
  static_assert(std::size(rows) == 106 && kw::kEntryCount == 106);
  KeywordRegistry& registry = KeywordRegistry::instance();
  for (unsigned entry = 0; entry < kw::kEntryCount; ++entry) {
    const Row& row = rows[entry];
    SCOPED_TRACE(row.name);
    const Keyword& k = kw::get(kw::Entry(entry));
    // Every entry is checked through the keyword object, the code table and both directions of the
    // registry, so none of them can drift away from the others.
    EXPECT_EQ(str(k.m_name), row.name);
    EXPECT_EQ(k.m_code, row.code);
    EXPECT_EQ(kw::kCodes[entry], row.code);
    EXPECT_FALSE(k.m_indexed);
    EXPECT_EQ(k.m_index, Keyword::kNoIndex);
    EXPECT_EQ(str(registry.decode(row.code)), row.name);
    EXPECT_EQ(registry.encode(text(row.name)), row.code);
    EXPECT_TRUE(registry.check_valid(text(row.name)));
    // The registry, the table and the keyword share one buffer per name.
    if (entry > 0) {
      EXPECT_EQ(registry.decode(row.code).raw_data(), k.m_name.raw_data());
    }
  }
  EXPECT_EQ(kw::get(kw::Member).m_code, 1);
  EXPECT_EQ(kw::get(kw::Top).m_code, 1035);
  EXPECT_FALSE(ErrorStack::instance().hasError());
}

TEST_F(KeywordTest, WireForm) {
  // A keyword is its code followed by its index, both varnums, with 8F in place of a missing
  // index. Small values take one byte. 300 is 0x12C and becomes 91 2C, with the high bits in the
  // first byte; 1025 is 0x401 and becomes 94 01. 50000 is 0xC350 and becomes D0 50 C3, low byte
  // first. Index 0 is written as 00 and so stays distinct from no index.
  struct Case {
    Keyword keyword;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {kw::get(kw::Member), {0x01, 0x8F}},
      {indexed(kw::Member, 3), {0x01, 0x03}},
      {indexed(kw::Member, 300), {0x01, 0x91, 0x2C}},
      {kw::get(kw::Value), {0x05, 0x8F}},
      {kw::get(kw::Kind), {0xC0, 0x1A, 0x8F}},
      {kw::get(kw::Version), {0x94, 0x01, 0x8F}},
      {kw::get(kw::A), {0xD0, 0x50, 0xC3, 0x8F}},
      {kw::get(kw::RootKeyword), {0x00, 0x8F}},
      {indexed(kw::Element, 0), {0xC0, 0x2E, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(str(c.keyword.toString()));
    Out out;
    ASSERT_TRUE(c.keyword.write(out));
    EXPECT_EQ(out.bytes, c.bytes);

    In in{c.bytes};
    Keyword read;
    ASSERT_TRUE(read.read(in));
    EXPECT_EQ(in.position, c.bytes.size());
    // compare ignores names, so the name needs its own check below; a wrong name would pass here.
    EXPECT_EQ(read.compare(c.keyword), 0);
    EXPECT_EQ(read.m_indexed, c.keyword.m_indexed);
    EXPECT_EQ(read.m_index, c.keyword.m_index);
    EXPECT_EQ(str(read.m_name), str(c.keyword.m_name));

    // The first stream has been read to its end, so confirm gets a new one over the same bytes.
    In again{c.bytes};
    EXPECT_TRUE(c.keyword.confirm(again));
  }
  // The engine's own byte stream takes the same bytes.
  tarvo::ostream_memory<unsigned char> memory{tarvo::allocator()};
  ASSERT_TRUE(indexed(kw::Member, 300).write(memory));
  ASSERT_TRUE(kw::get(kw::A).write(memory));
  // Three bytes for the indexed Member and four for A, whose code alone takes three.
  unsigned char dumped[7];
  ASSERT_EQ(memory.dump(dumped).v(), 7u);
  EXPECT_EQ(std::vector<uint8_t>(dumped, dumped + 7), (std::vector<uint8_t>{0x01, 0x91, 0x2C, 0xD0, 0x50, 0xC3, 0x8F}));
  EXPECT_FALSE(ErrorStack::instance().hasError());
}

// Forms the writer never makes still read: an all-ones index reads as not indexed, a
// non-canonical code as its value.
TEST_F(KeywordTest, ReadAcceptsEveryVarnumForm) {
  // F0 announces eight bytes; all ones is the value of kNoIndex, so m_indexed must come out false
  // even though an index was spelled out.
  In allOnes{{0x01, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  Keyword k;
  ASSERT_TRUE(k.read(allOnes));
  EXPECT_FALSE(k.m_indexed);
  EXPECT_EQ(k.m_index, Keyword::kNoIndex);
  // D0 01 00 is code 1 in three bytes where the writer would use the single byte 01. The 05 after
  // it is the index.
  In longCode{{0xD0, 0x01, 0x00, 0x05}};
  ASSERT_TRUE(k.read(longCode));
  EXPECT_EQ(str(k.m_name), "Member");
  EXPECT_TRUE(k.m_indexed);
  EXPECT_EQ(k.m_index, 5u);
}

TEST_F(KeywordTest, ReadFailures) {
  // The first two rows spell the code 65535 in two ways, and both are refused alike. 5D is 93, the
  // first code without a name after 92. D0 52 C3 is 50002, one past the highest registered code.
  struct Case {
    std::vector<uint8_t> bytes;
    std::string message;
  };
  const Case cases[] = {
      {{0x8F, 0x8F}, "Stream shows invalid keyword ID 65535"},
      {{0xD0, 0xFF, 0xFF, 0x8F}, "Stream shows invalid keyword ID 65535"},
      {{0x5D, 0x8F}, "Keyword ID 93 is within range but was not declared"},
      {{0xD0, 0x52, 0xC3, 0x8F}, "Keyword ID 50002 falls outside of the registration range below 50002"},
  };
  for (const Case& c : cases) {
    In in{c.bytes};
    Keyword k;
    EXPECT_FALSE(k.read(in));
    expectAssertion(c.message);
  }
  // The varnum's own failures come from its file and end the read with a note.
  for (const auto& [bytes, message] : std::vector<std::pair<std::vector<uint8_t>, std::string>>{
           {{0xA0, 0x01, 0x00, 0x00, 0x8F}, "Value too long for this type"},
           {{0x91}, "Stream failure"},
           {{0x01}, "Stream failure"}}) {
    // 91 alone lacks its second byte, while 01 alone is a whole code with no index after it. Both
    // end as a stream failure.
    In in{bytes};
    Keyword k;
    EXPECT_FALSE(k.read(in));
    const std::string log = takeLog();
    EXPECT_NE(log.find(": ASSERT_FAILED: " + message + "\n"), std::string::npos) << log;
    // The log holds two parts: the assertion raised by the varnum code, and the note that
    // s_keywords adds when it sees the pending error and gives up.
    EXPECT_NE(log.find("s_keywords:"), std::string::npos) << log;
    EXPECT_NE(log.find(" note: Error barrier was hit\n"), std::string::npos) << log;
  }
}

TEST_F(KeywordTest, ConfirmFailures) {
  // The code is compared before the index, so a wrong code is reported whatever index follows. A
  // missing index appears in the message as 18446744073709551615, the value of kNoIndex.
  struct Case {
    Keyword keyword;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  const Case cases[] = {
      {kw::get(kw::Member), {0x02, 0x8F},
       "Keyword confirmation failed in stream, for keyword Member but found ID 2 instead"},
      {kw::get(kw::Member), {0x01, 0x03}, "Keyword confirmation failed in stream for keyword Member but found index 3"},
      {indexed(kw::Member, 3), {0x01, 0x8F},
       "Keyword confirmation failed in stream for keyword Member__3 but found index 18446744073709551615"},
      {indexed(kw::Member, 3), {0x01, 0x04}, "Keyword confirmation failed in stream for keyword Member__3 but found index 4"},
      {kw::get(kw::Member), {0x8F, 0x8F},
       "Keyword confirmation failed in stream, for keyword Member but found ID 65535 instead"},
  };
  for (const Case& c : cases) {
    In in{c.bytes};
    EXPECT_FALSE(c.keyword.confirm(in));
    expectAssertion(c.message);
  }
  // Confirming needs no registered name: an unregistered code fails by its number only.
  In unregistered{{0x5D, 0x8F}};
  // read would complain that 93 was not declared; confirm compares numbers without asking the
  // registry.
  EXPECT_FALSE(kw::get(kw::Member).confirm(unregistered));
  expectAssertion("Keyword confirmation failed in stream, for keyword Member but found ID 93 instead");
}

TEST_F(KeywordTest, PendingErrorStopsEveryOperation) {
  // This error stays pending through all the calls below. Each of them would succeed otherwise, so
  // their failure values come from it alone.
  ErrorStack::instance().signalError<CAssertFailed>("test", 1, "earlier");
  Out out;
  In in{{0x01, 0x8F}};
  Keyword k;
  EXPECT_FALSE(kw::get(kw::Member).write(out));
  EXPECT_FALSE(k.read(in));
  EXPECT_FALSE(kw::get(kw::Member).confirm(in));
  KeywordRegistry& registry = KeywordRegistry::instance();
  EXPECT_EQ(str(registry.decode(1)), "");
  EXPECT_EQ(registry.encode(text("Member")), Keyword::kNoCode);
  EXPECT_FALSE(registry.check_valid(text("Member")));
  EXPECT_TRUE(out.bytes.empty());
  EXPECT_EQ(in.position, 0u);
  // k keeps the code it was constructed with, since read stops before storing anything.
  EXPECT_EQ(k.m_code, Keyword::kNoCode);
  const std::string log = takeLog();
  // Six operations were refused and each leaves one note, so a missing or doubled barrier changes
  // the count.
  size_t notes = 0;
  for (size_t at = log.find("note: Error barrier was hit"); at != std::string::npos;
       at = log.find("note: Error barrier was hit", at + 1))
    ++notes;
  EXPECT_EQ(notes, 6u) << log;
}

TEST_F(KeywordTest, RegistryDecodeEncodeAndValidity) {
  KeywordRegistry& registry = KeywordRegistry::instance();
  // The empty name is the correct answer for code 0, the root keyword. A failed decode also
  // returns an empty string, so only the error state tells the two apart.
  EXPECT_EQ(str(registry.decode(0)), "");
  EXPECT_FALSE(ErrorStack::instance().hasError());

  EXPECT_EQ(str(registry.decode(93)), "");
  expectAssertion("Keyword ID 93 is within range but was not declared");
  EXPECT_EQ(str(registry.decode(50002)), "");
  expectAssertion("Keyword ID 50002 falls outside of the registration range below 50002");
  // 0xFFFF has a message of its own and is not reported as out of range, although it lies above
  // 50002.
  EXPECT_EQ(str(registry.decode(0xFFFF)), "");
  expectAssertion("Keyword ID (kw_id)-1 is not permitted");

  // Lookup is case-sensitive: "member" does not find Member.
  EXPECT_EQ(registry.encode(text("member")), Keyword::kNoCode);
  expectAssertion("Keyword member not found");
  EXPECT_FALSE(registry.check_valid(text("Nope")));
  expectAssertion("Invalid keyword Nope");

  // A name registered again keeps its first code; the code asked for stays free.
  registry.create(text("Member"), 200);
  EXPECT_FALSE(ErrorStack::instance().hasError());
  EXPECT_EQ(registry.encode(text("Member")), 1);
  EXPECT_EQ(str(registry.decode(200)), "");
  // 200 lies below 50002, so the complaint is about a missing declaration and not about the range.
  expectAssertion("Keyword ID 200 is within range but was not declared");
}

TEST_F(KeywordTest, TextFormsValidityAndOrder) {
  EXPECT_EQ(str(kw::get(kw::Member).toString()), "Member");
  EXPECT_EQ(str(indexed(kw::Member, 3).toString()), "Member__3");
  // This is the largest usable index; one more would equal kNoIndex.
  EXPECT_EQ(str(indexed(kw::Element, 18446744073709551614ull).toString()), "Element__18446744073709551614");
  EXPECT_EQ(str(kw::get(kw::RootKeyword).toString()), "");

  tarvo::ostream_memory<char> out{tarvo::allocator()};
  out << kw::get(kw::Member) << " " << indexed(kw::Member, 3) << " " << kw::get(kw::RootKeyword);
  // The stream form shows name, code and index between bars, so even the nameless root is visible,
  // as |/0|. toString leaves the code out.
  EXPECT_EQ(str(out.str(tarvo::allocator())), "|Member/1| |Member/1[3]| |/0|");

  EXPECT_TRUE(kw::get(kw::Member).check_valid());
  EXPECT_TRUE(kw::get(kw::RootKeyword).check_valid());
  EXPECT_TRUE(indexed(kw::Member, 0).check_valid());
  // The flag says there is an index while the value says there is none.
  EXPECT_FALSE(indexed(kw::Member, Keyword::kNoIndex).check_valid());
  // A default-constructed keyword holds kNoCode, which is not valid, unlike code 0 of the root.
  EXPECT_FALSE(Keyword().check_valid());

  // Listed in ascending order: by code first, then the form without index before index 0. kNoIndex
  // is the highest number, so comparing the stored indexes alone would put plain Member last among
  // the three.
  const Keyword ordered[] = {kw::get(kw::Member), indexed(kw::Member, 0), indexed(kw::Member, 7),
                             kw::get(kw::Size), kw::get(kw::A)};
  // All 25 pairs are compared, so each order is tested both ways round and every keyword against
  // itself. The results must be exactly -1, 0 or 1.
  for (size_t i = 0; i < std::size(ordered); ++i)
    for (size_t j = 0; j < std::size(ordered); ++j)
      EXPECT_EQ(ordered[i].compare(ordered[j]), i < j ? -1 : i > j ? 1 : 0) << i << " " << j;
  // Names take no part.
  Keyword renamed = kw::get(kw::Member);
  // Only this copy gets the new name; its code and index still match Member, so the two compare as
  // equal.
  renamed.m_name = text("Other");
  EXPECT_EQ(renamed.compare(kw::get(kw::Member)), 0);
  EXPECT_FALSE(ErrorStack::instance().hasError());
}

}  // namespace
