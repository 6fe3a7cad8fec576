// The quoted literal form of strings and their output on standard streams.
#include "general/string_literal.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

#include "support/error_state.h"

namespace {

using Text = tarvo::basic_string<char>;

// Builds a text string from any bytes; NULs go in through reserve_for_length.
Text bytes(const std::string& s) {
  Text t;
  char* p = t.reserve_for_length(Text::size_type(static_cast<unsigned>(s.size())), tarvo::allocator());
  // The buffer may be null, and memcpy must not be given a null pointer.
  if (p != nullptr) std::memcpy(p, s.data(), s.size());
  return t;
}
std::string str(const Text& s) { return std::string(s.raw_data() ? s.raw_data() : "", s.length().v()); }

class StringLiteralTest : public ErrorStateTest {};

TEST_F(StringLiteralTest, QuotingTable) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Quotes, backslashes and the control characters with a short escape gain a backslash. A NUL is
  // dropped, while other control bytes and bytes above 0x7f pass through unchanged.
  const Case cases[] = {
      {"", R"("")"},
      {"a\"b", R"("a\"b")"},
      {"\\n", R"("\\n")"},
      {"\n", R"("\n")"},
      {"\b\t\v\f\r", R"("\b\t\v\f\r")"},
      {std::string("a\0b", 3), R"("ab")"},
      {"\x01\x1b\x7f", "\"\x01\x1b\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"plain text", R"("plain text")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    Text quoted = formatStringForCode(bytes(c.in));
    EXPECT_EQ(str(quoted), c.out);
    // Comparing through c_str also checks that the result is terminated right after the closing
    // quote.
    EXPECT_STREQ(quoted.c_str(), c.out.c_str());
  }
  std::string longText(3000, 'q');
  longText[1500] = '"';
  // 3000 characters, two enclosing quotes and one backslash for the quote at position 1500 make
  // 3003.
  EXPECT_EQ(str(formatStringForCode(bytes(longText))).size(), 3003u) << "spans several stream pages";
  EXPECT_EQ(logText(), "");
}

TEST_F(StringLiteralTest, StandardStreamOutput) {
  std::ostringstream os;
  // The same stream must come back, or chained insertions would go elsewhere.
  EXPECT_EQ(&(os << Text()), &os);
  EXPECT_EQ(os.str(), "");
  os << bytes("abc");
  EXPECT_EQ(os.str(), "abc");
  std::ostringstream wide;
  wide << std::setw(3) << bytes("ab");
  // Width 3 pads "a" to "  a" and is then reset by the stream, so "b" follows unpadded.
  EXPECT_EQ(wide.str(), "  ab") << "the width applies to the first insertion only";
}

}  // namespace
