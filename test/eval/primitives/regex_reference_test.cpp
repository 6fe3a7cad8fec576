// The reference matcher the pattern built-in is judged by: its answers on cases worked out by
// hand from the stated rules, and against the C library wherever the C library follows them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/regex_posix_reference.h"
#include "support/regex_reference.h"

namespace {

using Groups = std::map<long, std::string>;
const Groups kNone{{-1, "NIL"}};

struct Case {
  const char* pattern;
  std::string text;
  Groups expected;
};

void expectAnswers(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(regexPosixReference(c.pattern, c.text), c.expected) << c.pattern << " on " << c.text;
}

TEST(RegexReference, AssertionsHoldWhereTheRulesSay) {
  expectAnswers({
      // "^" at the start and after a newline; "$" at the end, and before a newline only
      // without groups.
      {"a\n^b", "a\nb", {{0, "a\nb"}}},
      {"a^b", "ab", kNone},
      {"a$\nb", "a\nb", {{0, "a\nb"}}},
      {"(a)$\nb", "a\nb", kNone},
      {"(a)$", "a", {{0, "a"}, {1, "a"}}},
      {"a$b", "ab", kNone},
      // The ends of the text only.
      {"a\n\\`b", "a\nb", kNone},
      {"a\\'\nb", "a\nb", kNone},
      {"\\`a\\'", "a", {{0, "a"}}},
      // No word character past either end.
      {"\\b", "", kNone},
      {"\\B", "", {{0, ""}}},
      {"\\<a\\>", "a", {{0, "a"}}},
      {"a\\B", "a", kNone},
      {"\\<", "", kNone},
      {".\\b.", "a-", {{0, "a-"}}},
      {".\\B.", "a-", kNone},
      {".\\>.", "-a", kNone},
      {".\\<.", "-a", {{0, "-a"}}},
      {".\\b.", "\xe9\xe9", kNone},  // bytes past ASCII are no word characters
      {".\\B.", "\xe9\xe9", {{0, "\xe9\xe9"}}},
      // "." matches a newline; a zero byte in the text matches nothing.
      {".", "\n", {{0, "\n"}}},
      {"a.b", std::string("a\0b", 3), kNone},
      {".*", std::string("\0", 1), kNone},
  });
}

TEST(RegexReference, GroupsFollowPosixRule) {
  expectAnswers({
      // Concatenation: left to right, each part the longest the rest can finish from.
      {"(a*)(a*)", "aa", {{0, "aa"}, {1, "aa"}, {2, ""}}},
      {"(a|ab)(c|bcd)(d*)", "abcd", {{0, "abcd"}, {1, "ab"}, {2, "c"}, {3, "d"}}},
      {"0*(1|0(.0)).?", "000010", {{0, "000010"}, {1, "1"}}},
      {"(a*)b\\b(a*)", "aab", {{0, "aab"}, {1, "aa"}, {2, ""}}},
      // Alternation: the first alternative that spans the part, whatever the groups.
      {"(a)|(a)", "a", {{0, "a"}, {1, "a"}}},
      {"x$|(x)", "x", {{0, "x"}}},
      {"((a)$|.)", "a", {{0, "a"}, {1, "a"}, {2, "a"}}},
      {"(a)|b()", "b", {{0, "b"}, {2, ""}}},
      // Repetition: iterations left to right, each the longest; the last reports.
      {"(a|ab|b)*", "abab", {{0, "abab"}, {1, "ab"}}},
      {"(ab|a|bcd)*", "abcd", {{0, "abcd"}, {1, "bcd"}}},
      {"(a|b|ab)*", "abab", {{0, "abab"}, {1, "ab"}}},
      {"((a)|b)+", "ab", {{0, "ab"}, {1, "b"}}},
      {"(a*)+", "aa", {{0, "aa"}, {1, "aa"}}},
      // An empty first iteration where the operand matches the empty text; no empty one
      // after it unless the count needs it.
      {"(a*)*", "", {{0, ""}, {1, ""}}},
      {"(a)*", "", {{0, ""}}},
      {"(a*)*", "a", {{0, "a"}, {1, "a"}}},
      {"(a?){3}", "a", {{0, "a"}, {1, ""}}},
      {"(a|^){2}", "a", {{0, "a"}, {1, "a"}}},
      {"(b|\n|a|^){4}", "b\na", {{0, "b\na"}, {1, "a"}}},
      // Counts.
      {"(a){2,3}", "aaaa", kNone},
      {"(a){2,3}", "aaa", {{0, "aaa"}, {1, "a"}}},
      {"(a|b){0,300}c", "abc", {{0, "abc"}, {1, "b"}}},
      {"(){1022,}", "", {{0, ""}, {1, ""}}},
      {"(a){0}b", "b", {{0, "b"}}},
      {"(a){260,}", std::string(261, 'a'), {{0, std::string(261, 'a')}, {1, "a"}}},
  });
}

TEST(RegexReference, RefusesAndGivesUpAsItSays) {
  const std::string deep = std::string(450, '(') + "a" + std::string(450, ')');
  EXPECT_EQ(regexPosixReference(deep, "a"), (Groups{{-4, "gave up"}}));
  EXPECT_EQ(regexPosixReference(std::string(350, '(') + "a" + std::string(350, ')'), "a").size(), 351u);
  expectAnswers({
      {"", "", kNone},
      {"a(", "a", {{-2, "8"}}},
      {"(a)\\1", "aa", {{-2, std::to_string(regex_syntax::kRefusedBackReference)}}},
      {"a*", std::string(regex_posix_reference::Reference::kMaxText + 1, 'a'), {{-4, "gave up"}}},
      {"((a*)*)*b", std::string(4000, 'a'), {{-4, "gave up"}}},
  });
}

// On short patterns the C library answers as the rules do, assertions and newlines included:
// every pattern of up to four tokens on every text of up to two bytes of "a", a newline and a
// space, whole-text decisions always, groups but for the kinds where the C library keeps a
// rule of its own. (Its departures need longer patterns: "(a)$\n" is five tokens.)
TEST(RegexReference, AnswersAsTheCLibraryWhereItFollowsTheRules) {
  const std::vector<std::string> tokens = {"a", "\n", "(", ")", "|", "*", "+", "{2}", "^", "$", "\\b", "\\>", "."};
  std::vector<std::string> texts = {""};
  for (size_t i = 0; i < texts.size() && texts[i].size() < 2; ++i)
    for (const char* c : {"a", "\n", " "}) texts.push_back(texts[i] + c);
  std::vector<std::pair<std::string, int>> patterns = {{"", 0}};  // with their token counts
  long compared = 0, matched = 0;
  std::vector<std::string> apart;
  for (size_t i = 0; i < patterns.size(); ++i) {
    const auto [pattern, length] = patterns[i];
    if (length < 4)
      for (const std::string& t : tokens) patterns.emplace_back(pattern + t, length + 1);
    if (pattern.empty()) continue;
    const bool ownRule = !regexGroupsApartKind(pattern).empty();
    for (const std::string& text : texts) {
      const Groups expected = regexPosixReference(pattern, text), library = regexReference(pattern, text);
      ++compared;
      if (expected.count(0) != 0) ++matched;
      if (expected.count(-2) != 0 && library.count(-2) != 0) continue;  // syntax is compared elsewhere
      if (expected.count(0) != library.count(0) || (expected != library && !ownRule))
        apart.push_back(pattern + " on " + text);
    }
  }
  EXPECT_EQ(apart, std::vector<std::string>{});
  EXPECT_GT(compared, 400000);
  EXPECT_GT(matched, 12000);
}

}  // namespace
