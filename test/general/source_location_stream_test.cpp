// Source locations and source files through the code writer and reader and the hasher.
#include "general/source_location_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "support/error_state.h"
#include "support/stream_trace.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;
using Text = tarvo::basic_string<char>;

// Checks the stream and hash forms of a source location. Each stream test writes records under one
// Top level, compares their trace or reads them back into objects that may already hold other
// values, and consults the error state before looking at the result. The reader has to ask for
// records in the order they were written. The hash test instead rebuilds the expected digests by
// hand, feeding raw bytes to a plain hasher level.
Text text(const std::string& s) { return Text(s, tarvo::allocator()); }
// A string without a buffer becomes "" here, so no null pointer reaches std::string.
std::string str(const Text& t) { return t.raw_data() == nullptr ? "" : std::string(t.raw_data(), t.length().v()); }

SourceLocation at(const tarvo::Handle<SourceFile>& file, int line, int col, int endLine, int endCol) {
  SourceLocation l;
  l.m_file = file;
  l.m_beginLine = line;
  l.m_beginColumn = col;
  l.m_endLine = endLine;
  l.m_endColumn = endCol;
  return l;
}

tarvo::Handle<SourceFile> file(const std::string& path) {
  // Constructed directly rather than through SourceFile::get, so the path is not entered in s_map.
  // The first test relies on this when it looks for the path there and expects nothing.
  return tarvo::Handle<SourceFile>(tarvo::allocator()->allocate_and_construct<SourceFile>(1, text(path)));
}

// The content hash of a level fed exactly these bytes.
HashCode levelOf(const std::vector<uint8_t>& fed) {
  HasherCore core(Version1::V, HashType::BL2B);
  Hasher s(core);
  s.push(kw::get(kw::Top), false);
  s.processFixedSizeMemory(fed.data(), fed.size(), kw::get(kw::Data));
  s.pop(false);
  return core.result();
}
void append(std::vector<uint8_t>& to, const HashCode& code) { to.insert(to.end(), code.digest().begin(), code.digest().end()); }
void append(std::vector<uint8_t>& to, int v) {
  // Low byte first, so 260 gives 04 01 00 00. The cast to unsigned keeps the shift well defined
  // for negative values.
  for (int i = 0; i < 4; ++i) to.push_back(uint8_t(unsigned(v) >> (8 * i)));
}

class SourceLocationStreamTest : public ErrorStateTest {};

TEST_F(SourceLocationStreamTest, TwoLocationsShareOneFileRecord) {
  const tarvo::Handle<SourceFile> f = file("src/app/main.vorn");
  const SourceLocation a = at(f, 3, 5, 3, 9), b = at(f, 4, 1, 6, 2);
  const Bytes stream = write<CodeWriter>([&](CodeWriter& s) {
    PushGuard<CodeWriter> top(s, kw::get(kw::Top), false);
    s.process(a, kw::get(kw::Location), false);
    s.process(b, kw::get(kw::Location), false);
  });
  // The first location carries the file under number 1; the second holds only PtrState=2 and that
  // number. Length 17 is the whole path, directories included.
  EXPECT_EQ(topTrace(stream),
            "Top{Location{Member#0{PtrState=1 PtrID=1 PtrType=0 PtrObject{Member#0{IsLocal=1 Length=17 Data[17]}}} "
            "Member#1=3 Member#2=5 Member#3=3 Member#4=9} "
            "Location{Member#0{PtrState=2 PtrID=1} Member#1=4 Member#2=1 Member#3=6 Member#4=2}}");
  SourceLocation x = at(file("old.vorn"), 9, 9, 9, 9), y;
  EXPECT_STREQ(x.ErrPrefix(), "<old.vorn:9/9-9>");  // a cached prefix must not survive the read
  read<CodeReader>(stream, [&](CodeReader& s) {
    PushGuard<CodeReader> top(s, kw::get(kw::Top), false);
    s.process(x, kw::get(kw::Location), false);
    // The second record only names number 1, so it can be resolved only after the first has been
    // read by the same reader.
    s.process(y, kw::get(kw::Location), false);
  });
  ASSERT_FALSE(failed()) << logText();
  ASSERT_TRUE(x.m_file);
  // Comparing pointers, not paths, shows that one object was built and shared.
  EXPECT_EQ(x.m_file.get(), y.m_file.get());
  EXPECT_EQ(str(x.m_file->m_path), "src/app/main.vorn");
  EXPECT_STREQ(x.ErrPrefix(), "<main.vorn:3/5-9>");
  EXPECT_STREQ(y.ErrPrefix(), "<main.vorn:4/1-6/2>");
  // Records read from a stream are not registered.
  EXPECT_TRUE(SourceFile::s_map.find(text("src/app/main.vorn")) == SourceFile::s_map.end());
}

TEST_F(SourceLocationStreamTest, EmptyFilePointer) {
  const SourceLocation none = at({}, 0, 0, 0, 0);
  const Bytes stream = writeTop<CodeWriter>(none);
  EXPECT_EQ(topTrace(stream), "Top{Member#0{PtrState=0} Member#1=0 Member#2=0 Member#3=0 Member#4=0}");
  // Starts with a file and nonzero numbers, so a reader that merely skipped the null pointer would
  // leave them behind and fail the checks.
  SourceLocation back = at(file("x"), 1, 1, 1, 1);
  readTop<CodeReader>(stream, back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_FALSE(back.m_file);
  EXPECT_STREQ(back.ErrPrefix(), "<NO LOCATION>");
}

// Locations stored with other keywords or in another order are refused.
TEST_F(SourceLocationStreamTest, MembersInTheWrongOrderAreRefused) {
  const Bytes stream = write<CodeWriter>([](CodeWriter& s) {
    PushGuard<CodeWriter> top(s, kw::get(kw::Top), false);
    {
      PushGuard<CodeWriter> rec(s, indexed(kw::Member, 0), false);
      // A null pointer is a complete Member#0, so the refusal has to come from what follows it.
      s.process(PointerManager::NONE, kw::get(kw::PtrState), false);
    }
    // Member#2 stands where Member#1 is due.
    s.process(1, indexed(kw::Member, 2), false);
  });
  SourceLocation back;
  readTop<CodeReader>(stream, back);
  EXPECT_TRUE(failed());
}

// The hasher's layout: File (the file's level over its bare name), LineBegin, ColBegin,
// LineEnd, ColEnd.
TEST_F(SourceLocationStreamTest, HasherLayout) {
  const SourceLocation l = at(file("deep/dir/main.vorn"), 3, 5, 4, 9);
  std::vector<uint8_t> fileLevel;
  append(fileLevel, hashTop(text("main.vorn")));
  std::vector<uint8_t> fed;
  // The name's digest is wrapped in the file's own level before it joins the location's level, so
  // the name is hashed one level deeper than the line numbers.
  append(fed, levelOf(fileLevel));
  for (int v : {3, 5, 4, 9}) append(fed, v);
  EXPECT_TRUE(hashTop(l) == levelOf(fed));
  // Directories do not count; lines do; no file hashes as the null indicator.
  EXPECT_TRUE(hashTop(at(file("main.vorn"), 3, 5, 4, 9)) == hashTop(l));
  EXPECT_FALSE(hashTop(at(file("main.vorn"), 3, 5, 4, 10)) == hashTop(l));
  std::vector<uint8_t> nullFed;
  // The indicator takes the place of the file level's digest and is appended as it is, without a
  // level around it.
  append(nullFed, HashCode::NullIndicator0);
  for (int v : {0, 0, 0, 0}) append(nullFed, v);
  EXPECT_TRUE(hashTop(SourceLocation()) == levelOf(nullFed));
  EXPECT_FALSE(failed()) << logText();
}

}  // namespace
