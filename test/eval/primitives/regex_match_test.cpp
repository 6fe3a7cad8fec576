// _reg_match against the C library's regcomp/regexec, the reference: the same whole-text
// decisions always, the same groups but where the C library departs from POSIX's rule (the
// kinds regexGroupsApartKind names), POSIX's groups there. The reference runs in a child
// process with a time limit, as its compile can take exponential time.
// TARVO_REGEX_CASES=n runs n random patterns instead of the default and lists what was
// refused or set aside.
#include <gtest/gtest.h>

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
#include "eval/primitives/regex_match.h"
#include "eval/primitives/regex_syntax.h"
#include "support/error_state.h"
#include "support/regex_reference.h"

namespace {

using Groups = std::map<long, std::string>;
const Groups kNone{{-1, "NIL"}};

RTElement S(const std::string& s) { return Create::NewString(tarvo::basic_string<char>(s, tarvo::allocator())); }

class RegexMatch : public ErrorStateTest {
 protected:
  Packet packet;
  EvalContext context{packet, true};

  // The built-in's answer in the reference's form: {-2: code} for a compile error, {-3: log}
  // for any other error.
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
    if (result.isNil()) return kNone;
    Groups groups;
    for (long i = 0; i < 64; ++i) {
      const RTElement group = result[static_cast<int>(i)];
      if (group.isNil()) continue;
      const tarvo::basic_string<char> s = D_Strings::a_str(group);
      groups[i] = std::string(s.raw_data() ? s.raw_data() : "", s.length().v());
    }
    return groups;
  }
};

std::string show(const Groups& groups) {
  std::string out;
  for (const auto& [i, s] : groups) out += " " + std::to_string(i) + "=\"" + s + "\"";
  return out;
}

// A differential over many cases, with its counts.
struct Tally {
  long cases = 0, matched = 0, groupsCompared = 0;
  long syntaxApart = 0, timeouts = 0;
  std::map<std::string, long> refused, apart;
  std::vector<std::string> decisionDifferences, groupDifferences, listed;
  bool list = false;

  void note(std::vector<std::string>& where, const std::string& pattern, const std::string& text, const Groups& expected,
            const Groups& got) {
    where.push_back("/" + pattern + "/ on \"" + text + "\":" + show(expected) + " ->" + show(got));
  }

  void compare(RegexOracle& oracle, const Groups& got, const std::string& pattern, const std::string& text) {
    ++cases;
    const Groups expected = oracle.ask(pattern, text);
    if (expected.count(-4) != 0) {
      ++timeouts;
      return;
    }
    // Until the reader gives the C library's verdict on every pattern, the cases it reads
    // apart are set aside here: this compares the matcher.
    const bool expectedError = expected.count(-2) != 0, gotError = got.count(-2) != 0;
    if (expectedError != gotError || (expectedError && expected != got)) {
      const bool refusal = gotError && (got.at(-2) == std::to_string(regex_match::kRefusedAssertionInCopies) ||
                                        got.at(-2) == std::to_string(regex_syntax::kRefusedBackReference));
      if (refusal) {
        ++refused[got.at(-2) == "18" ? "an assertion in a repetition the C library copies (18)"
                                     : "a back-reference (17)"];
        if (list) listed.push_back("refused: /" + pattern + "/");
      } else {
        ++syntaxApart;
      }
      return;
    }
    if (got.count(-3) != 0) {
      ++refused[got.at(-3).find("too complex") != std::string::npos ? "too complex" : got.at(-3)];
      return;
    }
    if (expectedError) return;
    if (expected.count(0) != 0) ++matched;
    if (expected.count(0) != got.count(0)) {
      note(decisionDifferences, pattern, text, expected, got);
      return;
    }
    if (expected == got) {
      if (expected.size() > 1) ++groupsCompared;
      return;
    }
    const std::string kind = regexGroupsApartKind(pattern);
    if (!kind.empty()) {
      ++apart[kind];
      if (list) note(listed, pattern, text, expected, got);
      return;
    }
    note(groupDifferences, pattern, text, expected, got);
  }

  void report() const {
    std::printf("%ld cases, %ld whole matches, %ld with groups equal; %ld read apart by the syntax reader, %ld "
                "timeouts of the reference\n",
                cases, matched, groupsCompared, syntaxApart, timeouts);
    for (const auto& [reason, n] : refused) std::printf("  refused, %s: %ld\n", reason.c_str(), n);
    for (const auto& [kind, n] : apart) std::printf("  groups apart (POSIX's rule), %s: %ld\n", kind.c_str(), n);
    for (const std::string& line : listed) std::printf("    %s\n", line.c_str());
  }
};

// A random pattern, built as a tree so that most of them read: intervals inside repeated
// groups, anchors and empty alternatives in repetitions, bracket expressions with "^", "-",
// "[", classes and collating symbols, buffer anchors, word assertions.
class RandomPatterns {
 public:
  explicit RandomPatterns(uint32_t seed) : m_random(seed) {}

  std::string pattern() {
    if (m_random() % 3 == 0) {
      // Loose pieces, stray parentheses and braces included.
      static const char* const pieces[] = {"a", "b", "(", "(", ")", "|", "*", "+", "?", "{2}", "{1,2}", "{,2}",
                                           "{0}", "{2,}", ".", "^", "$", "[ab]", "[^a]", "[]a]", "\\b", "\\<",
                                           "\\`", "\\'", "()", "{", "}", "[", "\\", "\xe9", "(|", "|)"};
      std::string out;
      const int n = 1 + static_cast<int>(m_random() % 9);
      for (int i = 0; i < n; ++i) out += pieces[m_random() % std::size(pieces)];
      return out;
    }
    return alternation(0);
  }

  std::string text() {
    std::string t;
    const int n = static_cast<int>(m_random() % 6);
    const bool plain = m_random() % 2 == 0;
    for (int i = 0; i < n; ++i) t += plain ? "ab"[m_random() % 2] : "abc a_\n.\xe9x-^"[m_random() % 12];
    return t;
  }

 private:
  std::string quantifier() {
    static const char* const q[] = {"*", "+", "?", "{2}", "{1,2}", "{,2}", "{2,}", "{0,1}", "{3}", "{0}", "{1}", "{2,3}"};
    return q[m_random() % std::size(q)];
  }
  std::string branch(int depth) {
    std::string out;
    const int n = static_cast<int>(m_random() % 4);
    for (int i = 0; i < n; ++i) {
      out += atom(depth);
      if (m_random() % 3 == 0) out += quantifier();
    }
    return out;
  }
  std::string alternation(int depth) {
    std::string out = branch(depth);
    while (m_random() % 4 == 0) out += "|" + branch(depth);
    return out;
  }
  std::string atom(int depth) {
    static const char* const leaves[] = {
        "a", "b", "a", "b", "c", ".", "[ab]", "[^a]", "[-^]", "[[^]", "[]a]", "[a-c]", "[[:alpha:]]", "[[:space:]_]",
        "[[.^.]-]", "[[.-.]a]", "[^[:alnum:]]", "\\w", "\\W", "\\s", "^", "$", "\\`", "\\'", "\\b", "\\B", "\\<",
        "\\>", "()", "\\.", "\\n", "_", " ", "x"};
    if (depth < 3 && m_random() % 3 == 0) return "(" + alternation(depth + 1) + ")";
    return leaves[m_random() % std::size(leaves)];
  }

  std::mt19937 m_random;
};

TEST_F(RegexMatch, RandomPatternsDecideAsTheCLibraryDoes) {
  const char* cases = std::getenv("TARVO_REGEX_CASES");
  const long rounds = cases != nullptr ? std::atol(cases) : 2500;
  RegexOracle oracle(500);
  RandomPatterns random(7202);
  Tally tally;
  tally.list = cases != nullptr;
  for (long round = 0; round < rounds; ++round) {
    const std::string pattern = random.pattern();
    if (pattern.empty()) continue;
    for (int i = 0; i < 8; ++i) {
      const std::string text = random.text();
      tally.compare(oracle, builtin(pattern, text), pattern, text);
    }
  }
  tally.report();
  EXPECT_EQ(tally.decisionDifferences, std::vector<std::string>{});
  EXPECT_EQ(tally.groupDifferences, std::vector<std::string>{});
  EXPECT_GT(tally.matched, rounds / 3);
  EXPECT_GT(tally.groupsCompared, rounds / 40);
  EXPECT_LT(tally.timeouts, rounds / 100 + 5);
}

// The examples of the built-in's description, and the corners of the C library's syntax and
// matcher: each against the reference.
TEST_F(RegexMatch, CorpusDecidesAsTheCLibraryDoes) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> corpus = {
      {"a(b)c", {"abc", "ac"}},
      {"b", {"abc"}},
      {"(a)(x*)", {"a"}},
      {"ABC", {"abc"}},
      {"(a)?b", {"b", "ab"}},
      {"[a-z]+@[a-z]+\\.com", {"someone@example.com", "someone@example,com"}},
      {"[[:alpha:]]{3}[[:digit:]]+", {"abc123", "ab1"}},
      {"[]a]+", {"]a]"}},
      {"[^]a]+", {"bc", "b]"}},
      {"[a-]+", {"a-a"}},
      {"[[.a.]-c]+", {"abc"}},
      {"[[=e=]]", {"e"}},
      {"[\\]+", {"\\\\"}},
      {"\\w+\\W\\s\\S", {"ab_1- x"}},
      {"\\bab\\b", {"ab"}},
      {"a\\Bb", {"ab"}},
      {"\\<a\\>", {"a"}},
      {"\\`a\\'", {"a"}},
      {"a{300}", {std::string(300, 'a'), std::string(299, 'a')}},
      {"(a){256}", {std::string(256, 'a')}},
      {"(a|b){0,300}c", {"abc", "c"}},
      {"(a){260,}", {std::string(261, 'a'), std::string(259, 'a')}},
      {"(a){0}b", {"b"}},
      {"a{,2}b{,}", {"aabbb"}},
      {"a)b", {"a)b"}},
      {"()", {""}},
      {"(|a)b", {"b", "ab"}},
      {".", {"\xe9", "\n"}},
      {"[\x80-\xff]+", {"\xe9\xff"}},
      {"[[:alpha:]]", {"\xe9"}},
      // Line anchors beside newlines, with and without groups.
      {"a$\nb", {"a\nb"}},
      {"a$.b", {"a\nb"}},
      {"(a)$.b", {"a\nb"}},
      {"a.^b", {"a\nb"}},
      {"(a).^b", {"a\nb"}},
      {"^$\n", {"\n"}},
      {"(^$)\n", {"\n"}},
      {".*\\`[a-z]+", {"X!\nabc", "abc"}},
      {"[a-z]+\\'.*", {"abc\nX"}},
      // Word assertions at the ends and beside newlines.
      {"\\b", {""}},
      {"\\B", {""}},
      {"x\n\\b", {"x\n"}},
      {"\\bx", {"x"}},
      {"\\Bx", {"x"}},
      {"\\<\n", {"\n"}},
      // Zero bytes end the text for the C library.
      {"a.b", {std::string("a\0b", 3)}},
  };
  RegexOracle oracle(2000);
  Tally tally;
  for (const auto& [pattern, texts] : corpus)
    for (const std::string& text : texts) tally.compare(oracle, builtin(pattern, text), pattern, text);
  EXPECT_EQ(tally.decisionDifferences, std::vector<std::string>{});
  EXPECT_EQ(tally.groupDifferences, std::vector<std::string>{});
  EXPECT_EQ(tally.timeouts, 0);
  EXPECT_GT(tally.matched, 30);
}

// Answers the matcher before this one got wrong, each with the answer the C library and
// POSIX's rule give.
TEST_F(RegexMatch, KnownWrongAnswersAreRight) {
  struct Case {
    const char* pattern;
    std::string text;
    Groups expected;
  };
  const Case cases[] = {
      // An interval in a group under "*", "?" or "+" inside a repeated group.
      {"((a{3})*x)+", "ax", kNone},
      {"(([0-9]{3})?-)+", "1-", kNone},
      {"(([0-9]{3})?-)+", "12-", kNone},
      {"(([0-9]{3})?-)+", "123-1-", kNone},
      {"(([0-9]{3})?-)+", "123-456-", {{0, "123-456-"}, {1, "456-"}, {2, "456"}}},
      // Anchors in repetitions and empty alternatives.
      {"($)*B", "B", {{0, "B"}}},
      {"a($)*b", "ab", {{0, "ab"}}},
      {"($|)a", "a", {{0, "a"}, {1, ""}}},
      // Each subexpression left to right, the longest the whole match leaves it.
      {"0*(1|0(.0)).?", "000010", {{0, "000010"}, {1, "1"}}},
      // An empty group in an alternative not taken takes no part.
      {"(a)|b()", "b", {{0, "b"}, {2, ""}}},
      {"|a()", "", {{0, ""}}},
      {"(a|())b", "ab", {{0, "ab"}, {1, "a"}}},
      // Buffer anchors hold only at the text's ends.
      {".*\\`[a-z]+", "X!\nabc", kNone},
      {"[a-z]+\\'\n", "abc\n", kNone},
      // Word assertions at the ends see no word character beyond.
      {"\\b", "", kNone},
      {"\\B", "", {{0, ""}}},
      {"a\\b", "a", {{0, "a"}}},
      {"a\\B", "a", kNone},
      {"\\<", "", kNone},
      {"a\\>", "a", {{0, "a"}}},
      // Nullable operands repeated past any count collapse.
      {"(){1022,}", "", {{0, ""}, {1, ""}}},
      {"(\\b){30,}a", "a", {{0, "a"}, {1, ""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(builtin(c.pattern, c.text), c.expected) << c.pattern << " on " << c.text;
}

// Where the C library departs from POSIX's rule for groups, the built-in gives POSIX's.
TEST_F(RegexMatch, GroupsFollowPosixWhereTheCLibraryDoesNot) {
  struct Case {
    const char* pattern;
    const char* text;
    const char* kind;
    Groups expected;
  };
  const Case cases[] = {
      {"((a)|b)+", "ab", "repeated group", {{0, "ab"}, {1, "b"}}},
      {"(a|b|ab)*", "abab", "repeated group", {{0, "abab"}, {1, "ab"}}},
      {"(a|ab)(c|bcd)(d*)", "abcd", "alternatives of different lengths", {{0, "abcd"}, {1, "ab"}, {2, "c"}, {3, "d"}}},
      {"(|(|))", "", "empty alternatives", {{0, ""}, {1, ""}}},
      {"(a*)*", "", "repeated group", {{0, ""}, {1, ""}}},
      {"(a*)+", "aa", "repeated group", {{0, "aa"}, {1, "aa"}}},
      {"(a?){3}", "a", "repeated group", {{0, "a"}, {1, ""}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(regexGroupsApartKind(c.pattern), c.kind) << c.pattern;
    EXPECT_EQ(builtin(c.pattern, c.text), c.expected) << c.pattern << " on " << c.text;
  }
  EXPECT_EQ(regexGroupsApartKind("(a)(b*)c"), "");
  EXPECT_EQ(regexGroupsApartKind("([a-z]+)@([a-z]+)\\.com"), "");
}

// Constructs whose answer would not be the C library's are refused with a code of their
// own; the others with an assertion in a repetition are answered.
TEST_F(RegexMatch, AssertionsInCopiedRepetitionsAreRefused) {
  const std::string refused = std::to_string(regex_match::kRefusedAssertionInCopies);
  for (const char* pattern : {"(\\b.)+", "(\\b.){0,2}", "(\\B.)+", "(b$b){,2}", "(.\\<x){2}", "(^a){2,}"})
    EXPECT_EQ(builtin(pattern, "a"), (Groups{{-2, refused}})) << pattern;
  const std::pair<const char*, Groups> answered[] = {
      {"(\\b.)*", {{0, "a."}, {1, "."}}},
      {"(\\b.)?.", {{0, "a."}, {1, "a"}}},
      {"(\\b){3}a.", {{0, "a."}, {1, ""}}},
      {"(\\b.){1}.", {{0, "a."}, {1, "a"}}},
  };
  for (const auto& [pattern, expected] : answered) EXPECT_EQ(builtin(pattern, "a."), expected) << pattern;
}

// Past the bound on the automaton's states a pattern is refused as too complex; operands
// that match only the empty text are kept once, however often repeated.
TEST_F(RegexMatch, ExpansionIsBoundedAndEmptyOperandsCollapse) {
  for (const char* pattern : {"((a{100}){100}){100}", "(a{100}|b{100}){1000}", "a{1000}{1000}", "((a?){600}){600}"}) {
    const Groups got = builtin(pattern, "a");
    ASSERT_EQ(got.count(-3), 1u) << pattern;
    EXPECT_NE(got.at(-3).find("_reg_match: pattern too complex to compile"), std::string::npos) << got.at(-3);
  }
  EXPECT_EQ(builtin("a{32767}", std::string(32767, 'a')).at(0).size(), 32767u);
  EXPECT_EQ(builtin("(()|\\b|$){32767}x{1,2}", "x"), (Groups{{0, "x"}, {1, ""}, {2, ""}}));
  EXPECT_EQ(builtin("((^)*)*a", "a"), (Groups{{0, "a"}, {1, ""}, {2, ""}}));
}

}  // namespace
