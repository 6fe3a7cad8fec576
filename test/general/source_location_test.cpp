// Source locations of vorn code: prefixes, file names and the source-file registry.
#include "general/source_location.h"

#include <gtest/gtest.h>

#include <string>

#include "support/error_state.h"

namespace {

using Text = tarvo::basic_string<char>;

// Checks how a location turns into the prefix of an error message and how source files are named
// and registered. A prefix is built from the bare file name and the four numbers, then kept in the
// location; the bare name is kept in the shared file record. Both caches outlive later changes to
// the fields, so the tests set every field before the first call. Most records are built directly,
// while the registry test goes through SourceFile::get, whose map is static and keeps its entries.
Text text(const std::string& s) { return Text(s, tarvo::allocator()); }
std::string str(const Text& s) { return std::string(s.raw_data() ? s.raw_data() : "", s.length().v()); }

tarvo::Handle<SourceFile> file(const std::string& path) {
  // Bypasses the registry, which would hold a reference of its own and raise the counts checked
  // below.
  return tarvo::Handle<SourceFile>(tarvo::allocator()->allocate_and_construct<SourceFile, int>(1, text(path)));
}

SourceLocation at(tarvo::Handle<SourceFile> f, int bl, int bc, int el, int ec) {
  SourceLocation l;
  l.m_file = f;
  l.m_beginLine = bl;
  l.m_beginColumn = bc;
  l.m_endLine = el;
  l.m_endColumn = ec;
  return l;
}

class SourceLocationTest : public ErrorStateTest {};

TEST_F(SourceLocationTest, Prefixes) {
  struct Case {
    const char* name;
    SourceLocation location;
    const char* prefix;
  };
  const Case cases[] = {
      {"default", SourceLocation(), "<NO LOCATION>"},
      {"one line", at(file("lib/util/strings"), 3, 5, 3, 9), "<strings:3/5-9>"},
      {"across lines", at(file("lib/util/strings"), 3, 5, 4, 9), "<strings:3/5-4/9>"},
      {"backslashes", at(file("dir\\unit"), 1, 2, 1, 3), "<unit:1/2-3>"},
      {"mixed separators", at(file("a\\b/c\\d"), 1, 0, 1, 0), "<d:1/0-0>"},
      {"no separator", at(file("main"), 1, 0, 1, 0), "<main:1/0-0>"},
      {"trailing slash", at(file("dir/"), 2, 1, 2, 1), "<:2/1-1>"},
      {"no file, line 7", at(nullptr, 7, 0, 0, 0), "<:7/0-0/0>"},
      {"empty path, line 0", at(file(""), 0, 4, 0, 5), "<NO LOCATION>"},
      {"primitives", at(file("<primitives>"), 0, 0, 0, 0), "<<primitives>:0/0-0>"},
      {"negative numbers", at(file("f"), -1, -2, -1, -3), "<f:-1/-2--3>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.location.ErrPrefix(), c.prefix);
  }
  SourceLocation unset;
  unset.ErrPrefix();
  EXPECT_EQ(unset.m_prefix[0], '\0') << "an unset location leaves its cache alone";
}

TEST_F(SourceLocationTest, LongPrefixIsCutAt255Characters) {
  std::string name(300, 'n');
  SourceLocation l = at(file("dir/" + name), 12, 3, 12, 4);
  // The opening bracket takes one of the 255 characters, leaving 254 of the name; the colon and
  // numbers are lost. The directory is removed before the cut, so it uses up no room.
  std::string expected = ("<" + name).substr(0, 255);
  EXPECT_EQ(std::string(l.ErrPrefix()), expected);
}

TEST_F(SourceLocationTest, PrefixIsFormattedOnceAndTravelsWithCopies) {
  SourceLocation l = at(file("a/b"), 1, 2, 1, 3);
  const char* first = l.ErrPrefix();
  // The result points into the location itself, so it must not be used after that location is
  // gone.
  EXPECT_EQ(first, l.m_prefix);
  l.m_beginLine = 99;  // the cache is not recomputed
  EXPECT_STREQ(l.ErrPrefix(), "<b:1/2-3>");
  SourceLocation copy(l);
  // The copy took the formatted text along with the fields, so this change does not show either.
  copy.m_endColumn = 42;
  EXPECT_STREQ(copy.ErrPrefix(), "<b:1/2-3>");
  SourceLocation assigned;
  assigned = copy;
  EXPECT_STREQ(assigned.ErrPrefix(), "<b:1/2-3>");
  EXPECT_EQ(l.m_file->refCount(), 3) << "l, copy and assigned share the record";
}

TEST_F(SourceLocationTest, FileNameSharesThePathAndIsCachedOnceNonEmpty) {
  tarvo::Handle<SourceFile> f = file("x/y/name.vorn");
  SourceLocation l = at(f, 1, 1, 1, 1);
  Text name = l.file_name_only();
  EXPECT_EQ(str(name), "name.vorn");
  // The offset 4 is the length of "x/y/": the name is a view into the path's buffer, not a second
  // copy of the characters.
  EXPECT_EQ(name.raw_data(), f->m_path.raw_data() + 4);
  EXPECT_EQ(f->m_name.raw_data(), name.raw_data());
  EXPECT_TRUE(SourceLocation().file_name_only().isEmpty());

  tarvo::Handle<SourceFile> dir = file("x/");
  EXPECT_TRUE(dir->file_name_only().isEmpty());
  // An empty name looks the same as one not yet computed, so a path ending in a separator has
  // nothing to keep.
  EXPECT_TRUE(dir->m_name.isEmpty());
}

TEST_F(SourceLocationTest, LocationAsTheFirstPartOfAnError) {
  SourceLocation l = at(file("p/q.v"), 3, 1, 3, 8);
  ErrorStack::instance().signalError<CEvalError>("t", 1, l, "Assertion failed");
  EXPECT_EQ(logText(), "<q.v:3/1-8> EVAL_ERROR: Assertion failed\n");
  // The log is compared as a whole, so the earlier error has to be cleared first.
  clearErrorState();
  ErrorStack::instance().signalError<CEvalError>("t", 1, SourceLocation(), "x");
  EXPECT_EQ(logText(), "<NO LOCATION> EVAL_ERROR: x\n");
  clearErrorState();
  ErrorStack::instance().signalError<CAssertFailed>("t", 1, "first");
  ErrorStack::instance().addNote_ex("t", 2, l, "call");
  // The log also holds the error signalled before the note, so it is searched instead of compared
  // whole.
  EXPECT_NE(logText().find("<q.v:3/1-8> note: call while evaluating this node\n"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(SourceLocationTest, RegistryGivesOneRecordPerPath) {
  tarvo::Handle<SourceFile> a = SourceFile::get(text("src/reg_a.vorn"));
  ASSERT_TRUE(a);
  EXPECT_EQ(str(a->m_path), "src/reg_a.vorn");
  EXPECT_EQ(SourceFile::get(text("src/reg_a.vorn")).get(), a.get());
  EXPECT_EQ(SourceFile::get(text("./src/reg_a.vorn")).get(), a.get()) << "a leading ./ is dropped";
  EXPECT_NE(SourceFile::get(text("src/reg_b.vorn")).get(), a.get());
  // The handles returned inside the comparisons above are temporaries and have already dropped
  // their references.
  EXPECT_EQ(a->refCount(), 2) << "the registry and this handle";

  tarvo::Handle<SourceFile> dot = SourceFile::get(text("./"));
  EXPECT_EQ(str(dot->m_path), "./") << "too short to lose its ./";
  tarvo::Handle<SourceFile> x = SourceFile::get(text("./x"));
  // The record is stored under the shortened path, which is why asking for plain "x" next finds
  // it. "./x" has three characters and loses two; "./" would be left empty.
  EXPECT_EQ(str(x->m_path), "x");
  EXPECT_EQ(SourceFile::get(text("x")).get(), x.get());

  tarvo::Handle<SourceFile> primitives = SourceFile::get(text("<primitives>"));
  EXPECT_STREQ(at(primitives, 0, 0, 0, 0).ErrPrefix(), "<<primitives>:0/0-0>");
  EXPECT_NE(SourceFile::s_map.find(text("<primitives>")), SourceFile::s_map.end());
  EXPECT_EQ(logText(), "");
}

}  // namespace
