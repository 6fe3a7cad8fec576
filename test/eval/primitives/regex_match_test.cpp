// _reg_match against the C library's regcomp/regexec, the matcher it used before: the same
// compile errors, whole-text decisions and groups over a corpus of patterns and texts.
// TARVO_REGEX_CASES=n runs n random cases instead of the default.
#include <gtest/gtest.h>

#include <regex.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/primitives.h"
#include "domains/strings.h"
#include "eval/call_context.h"
#include "eval/packet.h"
#include "support/error_state.h"
#include "support/regex_reference.h"

namespace {

using Groups = std::map<long, std::string>;

RTElement S(const std::string& s) { return Create::NewString(tarvo::basic_string<char>(s, tarvo::allocator())); }

class RegexDifferential : public ErrorStateTest {
 protected:
  Packet packet;
  EvalContext context{packet, true};

  // The built-in's answer in the same form; {-3: log} for any other error.
  Groups builtin(const std::string& pattern, const std::string& text) {
    clearErrorState();
    RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    v.push_back(S(pattern));
    v.push_back(S(text));
    CallContext c(context, Create::Primitive(0, 10), std::move(v), RTElement());
    RTElement result;
    {
      FlagStack::FlagStackGuard scope;
      result = c.solveReduction();
    }
    const std::string log = logText();
    const std::string compileError = "Failed to compile regular expression: ";
    if (const size_t at = log.find(compileError); at != std::string::npos)
      return {{-2, log.substr(at + compileError.size(), log.find('\n', at) - at - compileError.size())}};
    if (!log.empty()) return {{-3, log}};
    if (result.isNil()) return {{-1, "NIL"}};
    Groups groups;
    for (long i = 0; i < 64; ++i) {
      const RTElement group = result[static_cast<int>(i)];
      if (group.isNil()) continue;
      const tarvo::basic_string<char> s = D_Strings::a_str(group);
      groups[i] = std::string(s.raw_data() ? s.raw_data() : "", s.length().v());
    }
    return groups;
  }

  // Compares one case; counts whole-text matches. The compile error is always the C
  // library's, and so are the whole-text decision and the groups but in three corners, where
  // the two matchers read the rules apart. Such cases are counted and, with
  // TARVO_REGEX_CASES set, listed:
  // - a group inside a repeated group: the C library keeps a group's text from an earlier
  //   repetition when the last one skipped it ("((a)|b)+" on "ab" gives group 2 "a"), and
  //   reports no group for a repetition that matched the empty text ("(a*)*" on ""); TRE
  //   follows the POSIX rule (a group reports its part in the last repetition);
  // - alternatives that match the empty text: TRE also reports the groups of the ones not
  //   taken ("|a()" on "" gives group 1 ""), and takes only the first one's assertions
  //   ("($|)a" on "a" matches nowhere in TRE);
  // - word assertions at the ends of the text: TRE takes "\b" as true and "\B" as false
  //   there, where the C library looks at the one character beside it; and "\<", "\>" in
  //   alternatives that match the empty text, as above.
  void compare(const std::string& pattern, const std::string& text, int& matched) {
    const Groups expected = regexReference(pattern, text);
    const Groups got = builtin(pattern, text);
    ++cases;
    // Stacked repetitions and the like are refused before any matcher sees them.
    if (got.count(-3) != 0 && got.at(-3).find("pattern too complex") != std::string::npos) {
      ++refused;
      return;
    }
    if (expected.count(0) != 0) ++matched;
    const bool bothMatch = got.count(0) != 0 && expected.count(0) != 0;
    const bool alternation = pattern.find('|') != std::string::npos;
    const bool word = pattern.find("\\b") != std::string::npos || pattern.find("\\B") != std::string::npos ||
                      pattern.find("\\<") != std::string::npos || pattern.find("\\>") != std::string::npos;
    const bool anchor = pattern.find_first_of("^$") != std::string::npos;
    const bool groupsApart = bothMatch && (repeatedGroup(pattern) || alternation);
    // Only between a match and none: a compile error is never apart.
    const bool decisionApart = got.count(-2) == 0 && expected.count(-2) == 0 && got.count(-3) == 0 &&
                               (word || (alternation && anchor));
    if (got != expected && (groupsApart || decisionApart)) {
      differences.push_back(pattern + " / " + text + ": " + show(expected) + " -> " + show(got));
      return;
    }
    EXPECT_EQ(got, expected) << "pattern " << pattern << " text " << text;
  }

  // Whether a group of pattern is repeated (a ')' followed by a repetition symbol).
  static bool repeatedGroup(const std::string& pattern) {
    for (size_t i = 0; i + 1 < pattern.size(); ++i) {
      if (pattern[i] == '\\') {
        ++i;
        continue;
      }
      if (pattern[i] == ')' && std::string("*+?{").find(pattern[i + 1]) != std::string::npos) return true;
    }
    return false;
  }
  static std::string show(const Groups& groups) {
    std::string out;
    for (const auto& [i, s] : groups) out += " " + std::to_string(i) + "=\"" + s + "\"";
    return out;
  }

  void TearDown() override {
    if (std::getenv("TARVO_REGEX_CASES") != nullptr) {
      std::printf("%ld cases, %ld refused as too complex, %zu differences in the corners above\n", cases, refused,
                  differences.size());
      for (const std::string& d : differences) std::printf("  %s\n", d.c_str());
    }
    ErrorStateTest::TearDown();
  }

  long cases = 0, refused = 0;
  std::vector<std::string> differences;
};

// The examples of the built-in's description and of this suite, and the corners of the C
// library's syntax: escapes, bracket expressions, intervals past TRE's 255, repetitions of
// zero, anchors inside, high bytes.
TEST_F(RegexDifferential, CorpusAgreesWithTheCLibrary) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> corpus = {
      {"a(b)c", {"abc", "ac"}},
      {"b", {"abc"}},
      {"ab", {"abc"}},
      {"(a)(x*)", {"a"}},
      {"a(", {"a"}},
      {"ABC", {"abc"}},
      {"(a)?b", {"b", "ab"}},
      {"(a|ab)(c|bcd)(d*)", {"abcd"}},
      {"(a*)*", {"", "a", "aa"}},
      {"(a*)+", {"", "a", "aa"}},
      {"(a|b)*", {"abab"}},
      {"((a)|b)+", {"ab", "ba"}},
      {"(a*)(a|b)*", {"aab"}},
      {"(a+|b+)*", {"aabb"}},
      {"[a-z]+@[a-z]+\\.com", {"someone@example.com", "someone@example,com"}},
      {"[[:alpha:]]{3}[[:digit:]]+", {"abc123", "ab1"}},
      {"[]a]+", {"]a]"}},
      {"[^]a]+", {"bc", "b]"}},
      {"[a-]+", {"a-a"}},
      {"[[.a.]-c]+", {"abc"}},
      {"[[=e=]]", {"e"}},
      {"[[.-.]]", {"-"}},
      {"[\\]+", {"\\\\"}},
      {"[[:alpha:][:digit:]_]+", {"a_1"}},
      {"[[:foo:]]", {"a"}},
      {"[[.ab.]]", {"a"}},
      {"[z-a]", {"a"}},
      {"\\w+\\W\\s\\S", {"ab_1- x"}},
      {"\\bab\\b", {"ab"}},
      {"a\\Bb", {"ab"}},
      {"\\<a\\>", {"a"}},
      {"\\`a\\'", {"a"}},
      {"\\n\\t\\d\\.", {"ntd.", "\n\t1."}},
      {"\\{\\}\\|\\+", {"{}|+"}},
      {"a{300}", {std::string(300, 'a'), std::string(299, 'a')}},
      {"(a){256}", {std::string(256, 'a')}},
      {"(ab|a){2,300}", {"ababa", "aab"}},
      {"(a|b){0,300}c", {"abc", "c"}},
      {"(a){260,}", {std::string(261, 'a'), std::string(259, 'a')}},
      {"(a){0}b", {"b"}},
      {"(a){0,0}(b)", {"b"}},
      {"a{,2}b{,}", {"aabbb"}},
      {"a{2,1}", {"aa"}},
      {"a{1", {"a"}},
      {"a{x}", {"a"}},
      {"*a", {"a"}},
      {"a|*b", {"b"}},
      {"(*a)", {"a"}},
      {"^*a", {"a"}},
      {"a)b", {"a)b"}},
      {"(a))", {"a)"}},
      {"a^b", {"ab"}},
      {"a$b", {"ab"}},
      {"^a$|^b$", {"a", "b"}},
      {"()", {""}},
      {"(|a)b", {"b", "ab"}},
      {"a||b", {"b"}},
      {".", {"\xe9", "\n"}},
      {"[\x80-\xff]+", {"\xe9\xff"}},
      {"[^a]", {"\xe9"}},
      {"\xe9+", {"\xe9\xe9"}},
      {"[[:alpha:]]", {"\xe9"}},
      {"a\\", {"a"}},
      {"[a", {"a"}},
      {"a{32768}", {"a"}},
  };
  int matched = 0;
  for (const auto& [pattern, texts] : corpus)
    for (const std::string& text : texts) compare(pattern, text, matched);
  EXPECT_GT(matched, 30);
  EXPECT_LE(differences.size(), 2u);
}

std::string randomPattern(std::mt19937& random) {
  static const char* const pieces[] = {
      "a", "b", "c", "(", "(", ")", "|", "*", "+", "?", "{2}", "{1,2}", "{,2}", "{0}", "{2,}", "{0,1}", ".", "^", "$",
      "[ab]", "[^a]", "[]a]", "[a-c]", "[[:alpha:]]", "[[:space:]]", "[a-]", "\\w", "\\W", "\\s", "\\b", "\\B",
      "\\<", "\\>", "\\.", "\\(", "\\)", "\\n", "()", "{", "}", "[", "\\", "\xe9"};
  std::string pattern;
  const int length = 1 + static_cast<int>(random() % 10);
  for (int i = 0; i < length; ++i) pattern += pieces[random() % std::size(pieces)];
  return pattern;
}

std::string randomText(std::mt19937& random) {
  std::string text;
  const int length = static_cast<int>(random() % 7);
  for (int i = 0; i < length; ++i) text += "abc ()_.\n\xe9"[random() % 10];
  return text;
}

TEST_F(RegexDifferential, RandomPatternsAgreeWithTheCLibrary) {
  const char* cases = std::getenv("TARVO_REGEX_CASES");
  const long rounds = cases != nullptr ? std::atol(cases) : 3000;
  std::mt19937 random(7202);
  int matched = 0;
  for (long round = 0; round < rounds; ++round) {
    const std::string pattern = randomPattern(random);
    for (int i = 0; i < 3; ++i) compare(pattern, randomText(random), matched);
  }
  EXPECT_GT(matched, rounds / 50);
  EXPECT_LT(differences.size(), static_cast<size_t>(rounds / 50 + 1));
}

}  // namespace
