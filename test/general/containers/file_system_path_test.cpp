// File-system paths: parsing, rendering, derivation against a reference, directory listing.
#include "general/containers/file_system_path.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/error_state.h"

namespace {

using String = FileSystemPathA::String;

// An empty string is answered without touching raw_data(); otherwise the explicit length is used,
// so no terminating zero is needed.
std::string str(const String& s) { return s.isEmpty() ? std::string() : std::string(s.raw_data(), s.length().v()); }
String text(const std::string& s) { return String(s, tarvo::allocator()); }

// Never reports failure itself: a bad path comes back with its message in m_error, which the
// callers compare or pass on to getAbsolute().
FileSystemPathA parse(const std::string& s, bool keepParents = false) {
  FileSystemPathA p;
  p.normalize(text(s), keepParents);
  return p;
}
std::vector<std::string> dirs(const FileSystemPathA& p) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < p.m_dirs.size().v(); ++i) out.push_back(str(p.m_dirs.at(tarvo::int_e<unsigned int>(i))));
  return out;
}

class FileSystemPathTest : public ErrorStateTest {};

// What follows the last "/" becomes the file name, except that a final "." or ".." is treated as a
// directory. In "/a/../../x" the first ".." cancels a, the second has nothing left to cancel, so
// it stays in the list and the error is set, while x is still parsed as the file.
TEST_F(FileSystemPathTest, NormalizeTable) {
  struct Case {
    std::string in;
    bool keepParents;
    std::vector<std::string> dirs;
    std::string file;
    bool absolute;
    std::string error;
    std::string rendered;
  };
  const std::string above = "Invalid directory, not able to go above root";
  const Case cases[] = {
      {"a//b/", false, {"a", "b"}, "", false, "", "a/b/"},
      {"a/./b/../c", false, {"a"}, "c", false, "", "a/c"},
      {"../x", false, {".."}, "x", false, "", "../x"},
      {"a/..", false, {}, "", false, "", ""},
      {".", false, {}, "", false, "", ""},
      {"..", false, {".."}, "", false, "", "../"},
      {"/", false, {}, "", true, "", "/"},
      {"/usr//lib/./x.so", false, {"usr", "lib"}, "x.so", true, "", "/usr/lib/x.so"},
      {"/../x", false, {".."}, "x", true, above, "/../x"},
      {"/a/../../x", false, {".."}, "x", true, above, "/../x"},
      {"a/../b", true, {"a", ".."}, "b", false, "", "a/../b"},
      {"", false, {}, "", false, "File path is empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    FileSystemPathA p = parse(c.in, c.keepParents);
    EXPECT_EQ(dirs(p), c.dirs);
    EXPECT_EQ(str(p.m_fileName), c.file);
    EXPECT_EQ(p.m_absolute, c.absolute);
    EXPECT_EQ(str(p.m_error), c.error);
    EXPECT_EQ(str(p.asString()), c.rendered);
    // A copy that lost the directories, the file name or the absolute flag would render
    // differently here.
    FileSystemPathA copy(p);
    EXPECT_EQ(str(copy.asString()), c.rendered);
  }
  // Parse errors travel in m_error alone; the shared error log must stay empty even for the
  // failing rows.
  EXPECT_EQ(logText(), "");
}

// Each leading ".." of the path takes one directory off the reference: "../../x" against "/a/b/c/"
// drops c and b and gives "/a/x". The reference's file name takes no part, so "y" against "/a/b"
// gives "/a/y". An absolute path is returned as it is, whatever the reference.
TEST_F(FileSystemPathTest, GetAbsoluteTable) {
  struct Case {
    std::string path, ref;
    std::string error, out;
  };
  const Case cases[] = {
      {"../../x", "/a/b/c/", "", "/a/x"},
      {"../../../../x", "/a/", "Error while attempting to derive relative path: not a sufficient number of parent directories", "unchanged"},
      {"../x", "b", "", "../x"},
      {"x/", "/r/", "", "/r/x/"},
      {"/p/q", "/r/", "", "/p/q"},
      {"/p/q", "rel/", "", "/p/q"},
      {"y", "/a/b", "", "/a/y"},
      {"../y", "a/b/", "", "a/y"},
      {"", "/r/", "Error in path: File path is empty", "unchanged"},
      {"x", "", "Error in reference path: File path is empty", "unchanged"},
      {"x", "/../r/", "Error in reference path: Invalid directory, not able to go above root", "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " against " + c.ref);
    // Preset so that the failing rows can show that the output argument is left untouched on
    // error.
    String out = text("unchanged");
    EXPECT_EQ(str(parse(c.path).getAbsolute(parse(c.ref), out)), c.error);
    EXPECT_EQ(str(out), c.out);
  }
  EXPECT_EQ(logText(), "");
}

TEST_F(FileSystemPathTest, Join) {
  FileSystemPathA p = parse("a/b/c/");
  // The range is half open: 1 to 3 joins the entries at 1 and 2. Equal or reversed bounds give an
  // empty text, and no separator is put at the end.
  EXPECT_EQ(str(FileSystemPathA::join(p.m_dirs, 1, 1)), "");
  EXPECT_EQ(str(FileSystemPathA::join(p.m_dirs, 2, 1)), "");
  EXPECT_EQ(str(FileSystemPathA::join(p.m_dirs, 0, 3)), "a/b/c");
  EXPECT_EQ(str(FileSystemPathA::join(p.m_dirs, 1, 3)), "b/c");
}

class GlobListTest : public FileSystemPathTest {
 protected:
  void SetUp() override {
    FileSystemPathTest::SetUp();
    // mkdtemp() writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char name[] = "/tmp/tarvo_glob_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    m_root = name;
    for (const char* f : {"a.txt", "b.txt", ".hidden.txt", "c.dat"}) std::ofstream(m_root + "/" + f) << "x";
    mkdir((m_root + "/sub.txt").c_str(), 0755);
    // Mode 0000 keeps an ordinary user from reading the directory, though its name can still be
    // listed through the parent.
    mkdir((m_root + "/locked").c_str(), 0000);
    symlink((m_root + "/a.txt").c_str(), (m_root + "/link.txt").c_str());
    symlink((m_root + "/missing").c_str(), (m_root + "/dangling.txt").c_str());
  }
  void TearDown() override {
    // Permissions come back first: the test leaves a file inside locked, and an ordinary user's rm
    // could not enter the directory to delete it.
    chmod((m_root + "/locked").c_str(), 0755);
    std::string cmd = "rm -rf '" + m_root + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    FileSystemPathTest::TearDown();
  }
  std::vector<std::string> list(const std::string& pattern) {
    tarvo::vector<FileSystemPathA> found = FileSystemPathA::globList(text(pattern));
    std::vector<std::string> out;
    for (unsigned i = 0; i < found.size().v(); ++i) out.push_back(str(found.at(tarvo::int_e<unsigned int>(i)).asString()));
    // Sorting frees the expectations from the order in which globList() returns the entries.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string m_root;
};

TEST_F(GlobListTest, PatternsDotFilesLinksAndDirectories) {
  const std::string r = m_root.substr(1);  // normalised entries keep the leading "/"
  // sub.txt is a directory and is therefore rendered with a trailing slash; link.txt appears under
  // its own name, not that of its target.
  EXPECT_EQ(list(m_root + "/*.txt"),
            (std::vector<std::string>{"/" + r + "/.hidden.txt", "/" + r + "/a.txt", "/" + r + "/b.txt",
                                      "/" + r + "/link.txt", "/" + r + "/sub.txt/"}))
      << "a wildcard matches a leading dot; a dangling link is skipped";
  // A trailing slash in the pattern restricts the matches to directories, so the regular files
  // ending in .txt drop out.
  EXPECT_EQ(list(m_root + "/*.txt/"), (std::vector<std::string>{"/" + r + "/sub.txt/"}));
  EXPECT_EQ(list(m_root + "/?.dat"), (std::vector<std::string>{"/" + r + "/c.dat"}));
  EXPECT_EQ(list(m_root + "/nothing*"), std::vector<std::string>{});
  EXPECT_EQ(list("/*"), std::vector<std::string>{}) << "the directory named by the empty text cannot be opened";
  // Root can read a directory of mode 0000, so the expectation holds just for other users.
  if (geteuid() != 0) {
    EXPECT_EQ(list(m_root + "/locked/*"), std::vector<std::string>{}) << "an unreadable directory lists nothing";
  }
  // An empty directory would list nothing even if it were readable; with a file inside, an empty
  // result depends on the permissions.
  chmod((m_root + "/locked").c_str(), 0755);
  std::ofstream(m_root + "/locked/inner.txt") << "x";
  chmod((m_root + "/locked").c_str(), 0000);
  if (geteuid() != 0) {
    EXPECT_EQ(list(m_root + "/locked/*"), std::vector<std::string>{});
  }
  EXPECT_EQ(list(m_root + "/missing/*"), std::vector<std::string>{});
  EXPECT_EQ(list(""), list("")) << "no crash on an empty pattern";

  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The working directory belongs to the whole process. Both relative globs run before it is
  // restored, and the loop below reads only the paths already collected.
  ASSERT_EQ(chdir(m_root.c_str()), 0);
  EXPECT_EQ(list("*.dat"), (std::vector<std::string>{"c.dat"})) << "no prefix for the current directory";
  tarvo::vector<FileSystemPathA> subs = FileSystemPathA::globList(text("*/"));
  ASSERT_EQ(chdir(cwd), 0);
  std::vector<std::string> names;
  for (unsigned i = 0; i < subs.size().v(); ++i) {
    const FileSystemPathA& p = subs.at(tarvo::int_e<unsigned int>(i));
    EXPECT_TRUE(p.m_fileName.isEmpty());
    names.push_back(dirs(p).back());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"locked", "sub.txt"}));
  EXPECT_EQ(logText(), "");
}

}  // namespace
