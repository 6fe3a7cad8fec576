// The captured text a host reads: bounded, never failing, every drop said once.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "general/captured_text.h"

namespace {

TEST(CapturedText, KeepsTheFirstBoundAndSaysWhatWent) {
  struct Case {
    const char* what;
    std::string written;  // in pieces of 7, then a NUL
  } cases[] = {{"nothing", ""},
               {"under", "abc"},
               {"up to the bound", "012345678"},
               {"over", "0123456789abcdefgh"},
               {"over, the kept text ending a line", "012345678\nabcdefgh"},
               {"over, a line ending just past the bound", "0123456789\nabc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CapturedText captured(10);
    std::ostream out(&captured);
    for (size_t i = 0; i < c.written.size(); i += 7) out << c.written.substr(i, 7);
    out.put('\0').flush();  // a single byte past the bound is dropped too
    EXPECT_TRUE(out.good());
    std::string expected;
    if (c.written.size() < 10) {
      expected = c.written + std::string(1, '\0');
    } else {
      // The marker always on a line of its own: a newline first unless the kept text ends one.
      const size_t dropped = c.written.size() + 1 - 10;
      const std::string kept = c.written.substr(0, 10);
      expected = kept + (kept.back() == '\n' ? "" : "\n") + "[" + std::to_string(dropped) + " bytes of output dropped]\n";
    }
    EXPECT_EQ(captured.take(), expected);
    // The next read starts afresh, the marker gone with the text it stood for.
    out << "z";
    EXPECT_EQ(captured.take(), "z");
  }
}

}  // namespace
