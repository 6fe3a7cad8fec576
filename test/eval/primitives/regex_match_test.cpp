// _reg_match against two references: the reference matcher built from the matcher's stated
// rules (regexPosixReference), which judges every answer, and the C library's
// regcomp/regexec, whose departures from those rules are counted by kind and whose syntax
// verdicts the reader's must equal, but where it departs on purpose. The C library runs
// in a child process with a time limit, as its compile can take exponential time.
// TARVO_REGEX_PAIRS=n runs n random pattern-text pairs instead of the default and lists what
// was refused or departs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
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
#include "general/held_memory.h"
#include "general/run_budget.h"
#include "support/error_state.h"
#include "support/regex_posix_reference.h"
#include "support/regex_reference.h"
#include "support/thread_stack.h"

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

// A pattern or text for a report, its newlines and other control bytes escaped.
std::string escaped(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string show(const Groups& groups) {
  std::string out;
  for (const auto& [i, s] : groups) out += " " + std::to_string(i) + "=\"" + escaped(s) + "\"";
  return out;
}

// A differential over many cases with the reference matcher as judge. The built-in must give
// the reference's answer: a difference is a fault whatever the C library says. Where the C
// library's answer differs from the reference's, that is the C library's departure from the
// stated rules, counted by kind. A case the reference gives up on (none of the short ones
// here) is compared with the C library alone.
struct Tally {
  long cases = 0, matched = 0, groupsCompared = 0;
  long timeouts = 0, referenceGaveUp = 0;
  // Syntax verdicts compared with the C library's: patterns both refuse with the same code.
  long syntaxRefusedAlike = 0;
  std::map<std::string, long> refused, departures, covered;
  // Faults of the built-in; its refusals with 18 where the reference answers; the C
  // library's departures of no known kind; syntax verdicts apart from the C library's but
  // where the reader departs on purpose (syntaxDeparture).
  std::vector<std::string> differences, refusedAssertions, otherDepartures, syntaxApart, listed;
  std::vector<std::string> slow;  // the first cases the C library did not answer in time
  bool list = false;

  // The reader's verdicts that depart from the C library's on purpose, by kind: it refuses
  // back-references (17), which the C library reads, and copies past its room (12) that the
  // C library may still compile. "" for any other pair of verdicts.
  static std::string syntaxDeparture(const Groups& ours, const Groups& library) {
    if (ours.count(-2) == 0 || library.count(-2) != 0) return "";
    if (ours.at(-2) == std::to_string(regex_syntax::kRefusedBackReference)) return "a back-reference (17)";
    if (ours.at(-2) == "12") return "copies past the reader's room (12), compiled by the C library";
    return "";
  }

  static void note(std::vector<std::string>& where, const std::string& pattern, const std::string& text,
                   const Groups& expected, const Groups& got) {
    where.push_back("/" + escaped(pattern) + "/ on \"" + escaped(text) + "\":" + show(expected) + " ->" + show(got));
  }

  void countShape(const std::string& pattern, const std::string& text, bool match) {
    const RegexShape shape = regexShape(pattern);
    auto count = [&](bool has, const std::string& what) {
      if (!has) return;
      ++covered[what];
      if (match) ++covered[what + ", matching"];
    };
    count(shape.assertionInCopies, "an assertion inside \"+\" or an interval");
    count(shape.lineAnchorBesideNewline && text.find('\n') != std::string::npos,
          "\"$\" or \"^\" and a newline atom, with groups, on a text with a newline");
    count(shape.alternativeEndsInAssertion, "an alternative ending in an assertion");
  }

  void compare(RegexOracle& oracle, const Groups& got, const std::string& pattern, const std::string& text) {
    ++cases;
    const Groups expected = regexPosixReference(pattern, text);
    const Groups library = oracle.ask(pattern, text);
    const bool libraryKnown = library.count(-4) == 0;
    if (!libraryKnown && ++timeouts <= 5) slow.push_back("/" + escaped(pattern) + "/ on \"" + escaped(text) + "\"");
    if (expected.count(-5) != 0) note(differences, pattern, text, expected, got);  // the reference's own fault
    if (expected.count(-4) != 0 || expected.count(-5) != 0) {
      ++referenceGaveUp;
      if (libraryKnown) compareWithLibraryAlone(library, got, pattern, text);
      return;
    }
    const bool error = expected.count(-2) != 0;
    // The reference reads with the built-in's reader: their verdicts against the C library's,
    // the same code for a refusal, but for the reader's departures on purpose.
    if (libraryKnown && (library.count(-2) != 0 || error)) {
      if (library.count(-2) != 0 && error && library.at(-2) == expected.at(-2)) ++syntaxRefusedAlike;
      else if (syntaxDeparture(expected, library).empty()) note(syntaxApart, pattern, text, library, expected);
      else ++refused[syntaxDeparture(expected, library)];
    }
    // The matcher answers assertions inside repetitions: a refusal with the retired 18 is a fault.
    if (!error && got.count(-2) != 0 && got.at(-2) == "18") {
      ++refused["an assertion in a repetition (18), where the reference answers"];
      note(refusedAssertions, pattern, text, expected, got);
    } else if (got.count(-3) != 0 && got.at(-3).find("too complex") != std::string::npos) {
      ++refused["too complex"];
    } else if (got.count(-3) != 0 && text.find('\0') != std::string::npos) {
      ++refused["a text no STRING holds (a zero byte)"];
    } else if (got != expected) {
      note(differences, pattern, text, expected, got);
    }
    if (error) return;
    countShape(pattern, text, expected.count(0) != 0);
    if (expected.count(0) != 0) ++matched;
    if (expected.size() > 1 && got == expected) ++groupsCompared;
    if (!libraryKnown || library.count(-2) != 0 || library == expected) return;
    const std::string kind = regexDepartureKind(pattern, text, library.count(0) != expected.count(0));
    ++departures[kind];
    if (kind.find("other") != std::string::npos) note(otherDepartures, pattern, text, library, expected);
    else if (list) note(listed, pattern, text, library, expected);
  }

  // The C library's decision, and its groups but where it departs from POSIX's rule.
  void compareWithLibraryAlone(const Groups& library, const Groups& got, const std::string& pattern,
                               const std::string& text) {
    if (library.count(-2) != 0 || got.count(-2) != 0 || got.count(-3) != 0) return;
    if (library.count(0) != got.count(0) || (library != got && regexGroupsApartKind(pattern).empty()))
      note(differences, pattern, text, library, got);
  }

  void report() const {
    std::printf("%ld cases, %ld whole matches, %ld with groups equal; %ld refused alike by the syntax reader and the "
                "C library, %zu read apart, %ld timeouts of the C library, %ld given up by the reference\n",
                cases, matched, groupsCompared, syntaxRefusedAlike, syntaxApart.size(), timeouts, referenceGaveUp);
    std::printf("  differences from the reference: %zu\n", differences.size());
    for (const std::string& line : syntaxApart) std::printf("    read apart: %s\n", line.c_str());
    for (const auto& [reason, n] : refused) std::printf("  refused, %s: %ld\n", reason.c_str(), n);
    for (const auto& [what, n] : covered) std::printf("  cases with %s: %ld\n", what.c_str(), n);
    for (const auto& [kind, n] : departures) std::printf("  the C library departs, %s: %ld\n", kind.c_str(), n);
    for (const std::string& line : differences) std::printf("    differs: %s\n", line.c_str());
    for (const std::string& line : otherDepartures) std::printf("    the C library departs: %s\n", line.c_str());
    const size_t shown = list ? refusedAssertions.size() : std::min<size_t>(refusedAssertions.size(), 5);
    for (size_t i = 0; i < shown; ++i) std::printf("    refused: %s\n", refusedAssertions[i].c_str());
    for (const std::string& line : listed) std::printf("    %s\n", line.c_str());
    for (const std::string& line : slow) std::printf("    the C library timed out: %s\n", line.c_str());
  }
};

// A random pattern, built as a tree so that most of them read: intervals inside repeated
// groups, anchors and empty alternatives in repetitions, bracket expressions with "^", "-",
// "[", classes and collating symbols, buffer anchors, word assertions, newline atoms beside
// line anchors.
class RandomPatterns {
 public:
  explicit RandomPatterns(uint32_t seed) : m_random(seed) {}

  std::string pattern() {
    m_shaped = m_random() % 3 == 0;
    if (m_shaped) return shaped();
    if (m_random() % 2 == 0) {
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

  // A text for the last pattern: short ones of few letters for the shaped patterns.
  std::string text() {
    std::string t;
    if (m_shaped) {
      const int n = static_cast<int>(m_random() % 5);
      for (int i = 0; i < n; ++i) t += "ab\n "[m_random() % 4];
      return t;
    }
    const int n = static_cast<int>(m_random() % 6);
    const bool plain = m_random() % 2 == 0;
    for (int i = 0; i < n; ++i) t += plain ? "ab"[m_random() % 2] : "abc a_\n.\xe9x-^"[m_random() % 12];
    return t;
  }

 private:
  // Patterns of the shapes where the C library's construction departs from the stated
  // rules: assertions inside "+" and intervals, "$" and "^" beside newline atoms in patterns
  // with groups, alternatives that end in an assertion. Always with a group.
  std::string shaped() {
    std::string out = shapedAlternation(0);
    if (out.find('(') == std::string::npos) out = "(" + out + ")";
    return out;
  }
  std::string shapedAlternation(int depth) {
    std::string out = shapedBranch(depth);
    while (m_random() % 3 == 0) out += "|" + shapedBranch(depth);
    return out;
  }
  std::string shapedBranch(int depth) {
    static const char* const leaves[] = {"a", "b", ".", "\n", "\n", "[a\n]", "\\w", " ", "a*", "\\s*", ".*", "\n?"};
    static const char* const assertions[] = {"^", "$", "$", "^", "\\b", "\\B", "\\<", "\\>", "\\`", "\\'"};
    static const char* const counts[] = {"+", "+", "{1,2}", "{2}", "{,2}", "{2,}", "{1,3}", "*", "?"};
    std::string out;
    const int n = 1 + static_cast<int>(m_random() % 3);
    for (int i = 0; i < n; ++i) {
      const uint32_t pick = m_random() % 10;
      if (pick < 4) {
        out += leaves[m_random() % std::size(leaves)];
      } else if (pick < 7 || depth >= 2) {
        out += assertions[m_random() % std::size(assertions)];
      } else {
        // Counts on the outer groups only: the C library takes exponential time on nested ones.
        out += "(" + shapedAlternation(depth + 1) + ")";
        if (depth == 0 && m_random() % 2 == 0) out += counts[m_random() % std::size(counts)];
      }
    }
    return out;
  }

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
        "\\>", "()", "\\.", "\\n", "_", " ", "x", "\n", "\n", "[\n]", "\n?"};
    if (depth < 3 && m_random() % 3 == 0) return "(" + alternation(depth + 1) + ")";
    return leaves[m_random() % std::size(leaves)];
  }

  std::mt19937 m_random;
  bool m_shaped = false;
};

TEST_F(RegexMatch, RandomPatternsAnswerAsTheReferenceDoes) {
  const char* pairs = std::getenv("TARVO_REGEX_PAIRS");
  const long wanted = pairs != nullptr ? std::atol(pairs) : 0;
  const long rounds = pairs != nullptr ? (wanted + 7) / 8 : 2500;
  RegexOracle oracle(500);
  RandomPatterns random(7202);
  Tally tally;
  tally.list = pairs != nullptr;
  for (long round = 0; round < rounds || tally.cases < wanted; ++round) {
    const std::string pattern = random.pattern();
    if (pattern.empty()) continue;
    for (int i = 0; i < 8; ++i) {
      const std::string text = random.text();
      tally.compare(oracle, builtin(pattern, text), pattern, text);
    }
  }
  tally.report();
  EXPECT_EQ(tally.differences, std::vector<std::string>{});
  EXPECT_EQ(tally.refusedAssertions.size(), 0u) << "refused with 18 where the reference answers";
  EXPECT_EQ(tally.otherDepartures, std::vector<std::string>{});
  EXPECT_EQ(tally.syntaxApart, std::vector<std::string>{});
  EXPECT_GT(tally.syntaxRefusedAlike, rounds);
  EXPECT_GT(tally.matched, rounds / 3);
  EXPECT_GT(tally.groupsCompared, rounds / 40);
  EXPECT_LT(tally.timeouts, rounds / 100 + 5);
  EXPECT_EQ(tally.referenceGaveUp, 0);
  // The shapes where the C library's construction departs from the rules are covered.
  for (const char* shape : {"an assertion inside \"+\" or an interval, matching",
                            "\"$\" or \"^\" and a newline atom, with groups, on a text with a newline, matching",
                            "an alternative ending in an assertion, matching"})
    EXPECT_GT(tally.covered[shape], rounds / 50) << shape;
}

// The examples of the built-in's description, and the corners of the C library's syntax and
// matcher: each against the reference.
TEST_F(RegexMatch, CorpusAnswersAsTheReferenceDoes) {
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
      // Refused alike, and a back-reference, refused on purpose.
      {"a{2,1}", {"aa"}},
      {"a(", {"a"}},
      {"[z-a]", {"z"}},
      {"(*a)", {"a"}},
      {"(a)\\2", {"aa"}},
      {"(a)\\1", {"aa"}},
  };
  RegexOracle oracle(2000);
  Tally tally;
  for (const auto& [pattern, texts] : corpus)
    for (const std::string& text : texts) tally.compare(oracle, builtin(pattern, text), pattern, text);
  tally.report();
  EXPECT_EQ(tally.differences, std::vector<std::string>{});
  EXPECT_EQ(tally.refusedAssertions, std::vector<std::string>{});
  EXPECT_EQ(tally.otherDepartures, std::vector<std::string>{});
  EXPECT_EQ(tally.syntaxApart, std::vector<std::string>{});
  EXPECT_EQ(tally.syntaxRefusedAlike, 5);
  EXPECT_EQ(tally.refused["a back-reference (17)"], 1);
  EXPECT_EQ(tally.timeouts, 0);
  EXPECT_EQ(tally.referenceGaveUp, 0);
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
  for (const Case& c : cases) {
    EXPECT_EQ(builtin(c.pattern, c.text), c.expected) << c.pattern << " on " << c.text;
    EXPECT_EQ(regexPosixReference(c.pattern, c.text), c.expected) << c.pattern << " on " << c.text;
  }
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
    EXPECT_EQ(regexPosixReference(c.pattern, c.text), c.expected) << c.pattern << " on " << c.text;
  }
  EXPECT_EQ(regexGroupsApartKind("(a)(b*)c"), "");
  EXPECT_EQ(regexGroupsApartKind("([a-z]+)@([a-z]+)\\.com"), "");
}

// Patterns people write, with assertions inside repetitions and line anchors beside newlines:
// the built-in's answer is the reference's, pinned here, and whether the C library departs
// from it (its copies of a repeated assertion, "$" before a newline in a pattern with groups,
// the alternative an assertion at the text's end chooses, its own rule for groups).
TEST_F(RegexMatch, RealisticPatternsAnswerAsTheReferenceDoes) {
  struct Case {
    const char* pattern;
    const char* text;
    Groups expected;
    bool libraryDeparts;
  };
  const Case cases[] = {
      // Word lists, line lists, CSV fields, number lists, keyword lists, blank lines.
      {"(\\b\\w+\\b ?)+", "ab cd", {{0, "ab cd"}, {1, "cd"}}, false},
      {"(\\b\\w+\\b ?)+", "ab cd ", {{0, "ab cd "}, {1, "cd "}}, false},
      {"(\\b\\w+\\b ?)+", "a_1 b", {{0, "a_1 b"}, {1, "b"}}, false},
      {"(\\b\\w+\\b ?)+", "ab  cd", kNone, false},
      {"(\\b\\w+\\b ?)+", "", kNone, false},
      {"(\\<[A-Z][a-z]*\\> ?)+", "Ab Cd", {{0, "Ab Cd"}, {1, "Cd"}}, false},
      {"(\\<[A-Z][a-z]*\\> ?)+", "A B", {{0, "A B"}, {1, "B"}}, false},
      {"(\\<[A-Z][a-z]*\\> ?)+", "Ab cd", kNone, false},
      {"(\\<[A-Z][a-z]*\\> ?)+", "AbCd", kNone, false},
      {"(^[a-z]+\n)+", "ab\ncd\n", {{0, "ab\ncd\n"}, {1, "cd\n"}}, false},
      {"(^[a-z]+\n)+", "ab\ncd", kNone, false},
      {"(^[a-z]+\n)+", "ab\n\n", kNone, false},
      {"(^.*$\n?)*", "a\n", {{0, "a\n"}, {1, "a\n"}}, true},
      {"(^.*$\n?)*", "a\nb", {{0, "a\nb"}, {1, "a\nb"}}, false},
      {"(^.*$\n?)*", "", {{0, ""}, {1, ""}}, true},
      {"(^.*$\n?)*", "\n\n", {{0, "\n\n"}, {1, "\n\n"}}, true},
      {"((^|,)[^,]*)+", "a,b,,c", {{0, "a,b,,c"}, {1, ",c"}, {2, ","}}, false},
      {"((^|,)[^,]*)+", "a", {{0, "a"}, {1, "a"}, {2, ""}}, false},
      {"((^|,)[^,]*)+", ",a", {{0, ",a"}, {1, ",a"}, {2, ","}}, false},
      {"(\\b[0-9]+\\b,?)+", "12,3", {{0, "12,3"}, {1, "3"}}, false},
      {"(\\b[0-9]+\\b,?)+", "12,3,", {{0, "12,3,"}, {1, "3,"}}, false},
      {"(\\b[0-9]+\\b,?)+", "12,,3", kNone, false},
      {"(\\b[0-9]+\\b,?)+", "1a", kNone, false},
      {"(\\<(if|then|else|fi)\\>[[:space:]]*)+", "if then fi", {{0, "if then fi"}, {1, "fi"}, {2, "fi"}}, false},
      {"(\\<(if|then|else|fi)\\>[[:space:]]*)+", "if\nfi\n", {{0, "if\nfi\n"}, {1, "fi\n"}, {2, "fi"}}, false},
      {"(\\<(if|then|else|fi)\\>[[:space:]]*)+", "iff", kNone, false},
      {"(\\<(if|then|else|fi)\\>[[:space:]]*)+", "if then", {{0, "if then"}, {1, "then"}, {2, "then"}}, false},
      {"(^[[:space:]]*$\n?)*", "\n", {{0, "\n"}, {1, "\n"}}, true},
      {"(^[[:space:]]*$\n?)*", "\n\n", {{0, "\n\n"}, {1, "\n\n"}}, true},
      {"(^[[:space:]]*$\n?)*", "  \n\n", {{0, "  \n\n"}, {1, "  \n\n"}}, true},
      {"(^[[:space:]]*$\n?)*", " x\n", kNone, false},
      {"(\\<\\w+\\> ?){1,5}", "ab cd", {{0, "ab cd"}, {1, "cd"}}, true},
      {"(\\<\\w+\\> ?){1,5}", "ab", {{0, "ab"}, {1, "ab"}}, false},
      {"(\\<\\w+\\> ?){1,5}", "a b c d e", {{0, "a b c d e"}, {1, "e"}}, false},
      {"(\\<\\w+\\> ?){1,5}", "a b c d e f", kNone, false},
      // An alternative chosen by an assertion at the text's end; "$" beside a newline atom.
      {"x$|(x)", "x", {{0, "x"}}, true},
      {"(a\\>|(a))", "a", {{0, "a"}, {1, "a"}}, true},
      {"\n^|(\n)", "\n", {{0, "\n"}}, true},
      {"a(b$|(b))", "ab", {{0, "ab"}, {1, "b"}}, true},
      {"(a\\>|(a)) b", "a b", {{0, "a b"}, {1, "a"}}, false},
      {"((a)$|.)", "a", {{0, "a"}, {1, "a"}, {2, "a"}}, true},
      {"\n$|($\n)", "\n", {{0, "\n"}}, true},
      {"(.$|$\n)", "\n", {{0, "\n"}, {1, "\n"}}, true},
      {"(a.b)$|a$.b", "a\nb", {{0, "a\nb"}, {1, "a\nb"}}, true},
      {"(.*$\n?)*", "\n", {{0, "\n"}, {1, "\n"}}, true},
      {"(\\s*$\n?)*", "\n", {{0, "\n"}, {1, "\n"}}, true},
      // Assertions inside copied repetitions.
      {"(\\b.)+", "aa", kNone, true},
      {"(\\b.)+", "a.", {{0, "a."}, {1, "."}}, false},
      {"(\\b.){0,2}", ".", kNone, true},
      {"(\\b.){0,2}", "a.", {{0, "a."}, {1, "."}}, false},
      {"(b$b){,2}", "bb", kNone, true},
  };
  for (const Case& c : cases) {
    const std::string where = "/" + escaped(c.pattern) + "/ on \"" + escaped(c.text) + "\"";
    EXPECT_EQ(regexPosixReference(c.pattern, c.text), c.expected) << where;
    EXPECT_EQ(builtin(c.pattern, c.text), c.expected) << where;
    EXPECT_EQ(regexReference(c.pattern, c.text) != c.expected, c.libraryDeparts) << where;
  }
}

// Assertions inside repetitions hold where the rules say, in every copy alike: the patterns
// once refused for the C library's copies, and the shapes people write with them (word lists,
// line lists, CSV fields, keyword lists, blank lines), groups by POSIX's rule.
TEST_F(RegexMatch, AssertionsInRepetitionsAreAnsweredByTheRules) {
  struct Case {
    const char* pattern;
    std::string text;
    Groups expected;
  };
  const Case cases[] = {
      // No word boundary between two word bytes, in the second copy as in the first.
      {"(\\b.)+", "aa", kNone},
      {"(\\b.)+", "a.", {{0, "a."}, {1, "."}}},
      {"(\\b.){0,2}", ".", kNone},
      {"(\\b.){0,2}", "a.", {{0, "a."}, {1, "."}}},
      {"(\\B.)+", "a", kNone},
      {"(\\B.)+", "..", {{0, ".."}, {1, "."}}},
      // "$" holds only at the end in a pattern with groups; "^" only after a newline.
      {"(b$b){,2}", "bb", kNone},
      {"(b$){1,3}", "b", {{0, "b"}, {1, "b"}}},
      {"(^a){2,}", "aa", kNone},
      {"(^a\n?){2,}", "a\na", {{0, "a\na"}, {1, "a"}}},
      {"(.\\<x){2}", "-x-x", {{0, "-x-x"}, {1, "-x"}}},
      {"(.\\<x){2}", "-xxx", kNone},
      // Optional and once-only repetitions, answered before as now.
      {"(\\b.)*", "a.", {{0, "a."}, {1, "."}}},
      {"(\\b.)?.", "a.", {{0, "a."}, {1, "a"}}},
      {"(\\b){3}a.", "a.", {{0, "a."}, {1, ""}}},
      {"(\\b.){1}.", "a.", {{0, "a."}, {1, "a"}}},
      // Word lists.
      {"(\\b\\w+\\b ?)+", "ab cd", {{0, "ab cd"}, {1, "cd"}}},
      {"(\\b\\w+\\b ?)+", "ab cd ", {{0, "ab cd "}, {1, "cd "}}},
      {"(\\b\\w+\\b ?)+", "abcd", {{0, "abcd"}, {1, "abcd"}}},
      {"(\\<\\w+\\> ?){1,5}", "ab cd", {{0, "ab cd"}, {1, "cd"}}},
      {"(\\<\\w+\\> ?){1,5}", "a b c d e f", kNone},
      {"(\\<[A-Z][a-z]*\\> ?)+", "Ab Cd", {{0, "Ab Cd"}, {1, "Cd"}}},
      {"(\\<[A-Z][a-z]*\\> ?)+", "Ab cd", kNone},
      {"(\\b[0-9]+\\b,?)+", "12,34", {{0, "12,34"}, {1, "34"}}},
      {"(\\<(if|then|else|fi)\\>[[:space:]]*)+", "if then fi", {{0, "if then fi"}, {1, "fi"}, {2, "fi"}}},
      {"(\\<(if|then|else|fi)\\>[[:space:]]*)+", "ifthen", kNone},
      // Line lists.
      {"(^[a-z]+\n)+", "ab\ncd\n", {{0, "ab\ncd\n"}, {1, "cd\n"}}},
      {"(^[a-z]+\n)+", "ab\ncd", kNone},
      // CSV fields.
      {"((^|,)[^,]*)+", "a,b,,c", {{0, "a,b,,c"}, {1, ",c"}, {2, ","}}},
      {"((^|,)[^,]*)+", "", {{0, ""}, {1, ""}, {2, ""}}},
      // Blank lines: "$" only at the end, so one iteration takes every line.
      {"(^[[:space:]]*$\n?)*", "\n", {{0, "\n"}, {1, "\n"}}},
      {"(^[[:space:]]*$\n?)*", "\n\n", {{0, "\n\n"}, {1, "\n\n"}}},
      {"(^[[:space:]]*$\n?)*", "  \n\n", {{0, "  \n\n"}, {1, "  \n\n"}}},
      {"(^.*$\n?)*", "a\n", {{0, "a\n"}, {1, "a\n"}}},
      {"(\\s*$\n?)*", "\n", {{0, "\n"}, {1, "\n"}}},
      // "$" before a newline in a pattern with groups: the other path spells the text.
      {"\n$|($\n)", "\n", {{0, "\n"}}},
      {"(.$|$\n)", "\n", {{0, "\n"}, {1, "\n"}}},
      {"(a.b)$|a$.b", "a\nb", {{0, "a\nb"}, {1, "a\nb"}}},
      // The first alternative that spans its part, an assertion at the text's end or not.
      {"x$|(x)", "x", {{0, "x"}}},
      {"(a\\>|(a))", "a", {{0, "a"}, {1, "a"}}},
      {"\n^|(\n)", "\n", {{0, "\n"}}},
      {"a(b$|(b))", "ab", {{0, "ab"}, {1, "b"}}},
      {"((a)$|.)", "a", {{0, "a"}, {1, "a"}, {2, "a"}}},
      {"(a\\>|(a)) b", "a b", {{0, "a b"}, {1, "a"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(builtin(c.pattern, c.text), c.expected) << c.pattern << " on " << c.text;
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

// The bound counts the states and nodes as they are written out, however the counts nest:
// equal languages of equal size are answered alike, the bound stands at its exact state,
// and what the reader refuses for room (12) stays refused.
TEST_F(RegexMatch, TheBoundCountsWhatIsBuiltHoweverTheCountsNest) {
  std::string ab(65534, 'a');
  for (size_t i = 0; i < ab.size(); i += 3) ab[i] = 'b';
  const struct {
    const char* inner;
    const char* outer;
    std::string text;
  } twins[] = {
      {"a{2}{32767}", "(a{32767}){2}", std::string(65534, 'a')},
      {"[ab]{2}{32767}", "([ab]{32767}){2}", ab},
      {"(a|b){2}{32767}", "((a|b){32767}){2}", ab},
  };
  for (const auto& t : twins) {
    for (const char* pattern : {t.inner, t.outer}) {
      const Groups whole = builtin(pattern, t.text);
      ASSERT_EQ(whole.count(0), 1u) << pattern << ": " << show(whole).substr(0, 200);
      EXPECT_EQ(whole.at(0), t.text) << pattern;
      EXPECT_EQ(builtin(pattern, t.text.substr(1)), kNone) << pattern;
    }
  }
  // a{32767}{4} makes 262,141 states: with "b" and the match state the bound is reached,
  // not passed.
  EXPECT_EQ(builtin("a{32767}{4}b", "b"), kNone);
  const Groups past = builtin("a{32767}{4}bc", "b");
  ASSERT_EQ(past.count(-3), 1u) << show(past);
  EXPECT_NE(past.at(-3).find("_reg_match: pattern too complex to compile"), std::string::npos) << past.at(-3);
  for (const char* pattern : {"((a{200}){200}){53}", "(a{2048}){2048}"})
    EXPECT_EQ(builtin(pattern, "a"), (Groups{{-2, "12"}})) << pattern;
}

// What the compile counts before it makes a state is what it makes, for every shape of
// nesting the random patterns give (and so what it holds, and where the bound stands).
TEST(RegexProgram, WhatIsCountedIsWhatIsBuilt) {
  RandomPatterns random(1881);
  const char* const nested[] = {"a{2}{3}", "(a|b){2}{3,}", "((a){0,2}|[ab]|()){2,3}", "(\\b|a?){2}{2}",
                                "((a|bc)*(d|e)?){3}", "(a|b|c)+x{0,2}", "(){3}{2}", "(a{1,2}|b*){2}"};
  long built = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::string pattern = round < static_cast<int>(std::size(nested)) ? nested[round] : random.pattern();
    regex_syntax::Pattern parsed;
    if (regex_syntax::parse(pattern, parsed) != 0) continue;
    regex_match::Program program;
    regex_match::Meter meter;
    run_budget::HeldMemory held;
    if (program.build(parsed, meter, held) != regex_match::Program::Built::Ok) continue;
    ++built;
    EXPECT_EQ(program.counted(), (std::pair<uint64_t, uint64_t>{program.states(), program.instances()})) << pattern;
  }
  EXPECT_GT(built, 2000);
}

// A pattern compiled outside any run, its match's offsets and the units it paid.
struct Matched {
  int found = -1;
  std::vector<std::pair<long, long>> groups;
  uint64_t units = 0;
};
Matched matchOn(const regex_match::Program& program, const std::string& text) {
  Matched m;
  regex_match::Meter meter;
  m.found = program.matchWhole(text, m.groups, meter);
  m.units = meter.units();
  return m;
}
void compile(const std::string& pattern, regex_match::Program& program) {
  regex_syntax::Pattern parsed;
  ASSERT_EQ(regex_syntax::parse(pattern, parsed), 0) << pattern;
  regex_match::Meter meter;
  run_budget::HeldMemory held;
  ASSERT_EQ(program.build(parsed, meter, held), regex_match::Program::Built::Ok) << pattern;
}

// The two group behaviours the header states, which POSIX shares, by their offsets: an empty
// span takes one empty iteration where the operand can match it; a group that took no part
// in the last iteration reports none.
TEST(RegexProgram, EmptySpansTakeOneIterationAndTheLastIterationReports) {
  using Offsets = std::vector<std::pair<long, long>>;
  const struct {
    const char* pattern;
    const char* text;
    Offsets groups;
  } cases[] = {
      {"(a*)*", "", {{0, 0}, {0, 0}}},
      {"(a*)+", "", {{0, 0}, {0, 0}}},
      {"(a*){2,3}", "", {{0, 0}, {0, 0}}},
      {"(a)*", "", {{0, 0}, {-1, -1}}},
      {"x(a*)*", "x", {{0, 1}, {1, 1}}},
      {"((a)|b)+", "ab", {{0, 2}, {1, 2}, {-1, -1}}},
      {"((a)|b)+", "ba", {{0, 2}, {1, 2}, {1, 2}}},
      {"((a)|(b))*", "aab", {{0, 3}, {2, 3}, {-1, -1}, {2, 3}}},
      {"(a(b)?)+", "aba", {{0, 3}, {2, 3}, {-1, -1}}},
  };
  for (const auto& c : cases) {
    regex_match::Program program;
    compile(c.pattern, program);
    const Matched m = matchOn(program, c.text);
    EXPECT_EQ(m.found, 1) << c.pattern;
    EXPECT_EQ(m.groups, c.groups) << c.pattern << " on " << c.text;
  }
}

// The simulations' generation stamps wrap once in 2^32 sets, and every stamp is cleared then:
// one left from before the wrap must not pass for one of the new generations. A program whose
// tables other texts stamped, brought to the wrap, answers as a fresh one does through and
// after it, wherever it falls (a forward or a backward simulation, a closure or a byte's
// step), and pays for the clearing in the call that wraps.
TEST(RegexProgram, AnswersStayRightThroughTheGenerationWrap) {
  const struct {
    const char* pattern;
    std::vector<std::string> texts;
  } cases[] = {
      {"(a|ab)(c|bcd)(d*)", {"abcd", "acd", "abcdd", "abd", "b"}},
      {"((a)|b)+", {"ab", "abba", "bbbb", "abc", "c"}},
      {"([ab]*){3}b", {"abab", "aaab", "ba", "aaaa", "c"}},
      {"((^|,)[^,]*)+", {"a,b,,c", ",x,", "", "abc"}},
      {"(\\<[a-z]+\\> ?)+", {"ab cd ef", "ab  cd", "a", " "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    regex_match::Program fresh;
    compile(c.pattern, fresh);
    std::vector<Matched> expected;
    for (const std::string& text : c.texts) expected.push_back(matchOn(fresh, text));
    bool paid = false;
    for (uint32_t before = 0; before < 40; ++before) {
      regex_match::Program worn;
      compile(c.pattern, worn);
      // The first generations' stamps, left by another text: at the wrap the first sets
      // made take their numbers again.
      matchOn(worn, c.texts.back());
      worn.setGenerationForTesting(UINT32_MAX - before);
      for (size_t i = 0; i < c.texts.size(); ++i) {
        const Matched m = matchOn(worn, c.texts[i]);
        EXPECT_EQ(m.found, expected[i].found) << c.texts[i] << ", the wrap " << before << " sets on";
        EXPECT_EQ(m.groups, expected[i].groups) << c.texts[i] << ", the wrap " << before << " sets on";
        // The clearing is paid as a visit of each state.
        const bool wrapped = m.units == expected[i].units + worn.states();
        paid = paid || wrapped;
        EXPECT_TRUE(m.units == expected[i].units || wrapped) << c.texts[i] << ": " << m.units;
      }
    }
    EXPECT_TRUE(paid);
  }
}

// No walk of the tree recurses: the deepest patterns the 1 KiB bound admits take no more of
// the stack than a flat one does (groups past 63 are not read back here).
TEST_F(RegexMatch, TheDeepestPatternsTakeNoMoreStackThanAFlatOne) {
  const auto stackOf = [&](const std::string& pattern, const std::string& text, const Groups& expected) {
    return stackUsedBy(size_t{4} << 20, [&] { EXPECT_EQ(builtin(pattern, text), expected) << pattern.substr(0, 40); });
  };
  // Groups 0 to 63 of a match, group i of length(i) bytes of a.
  const auto groupsOf = [](const std::function<size_t(long)>& length) {
    Groups g;
    for (long i = 0; i < 64; ++i) g[i] = std::string(length(i), 'a');
    return g;
  };
  std::string chain, stars;
  for (int i = 0; i < 341; ++i) chain += "(a";
  chain += std::string(341, ')');
  for (int i = 0; i < 340; ++i) stars += ")*";
  const size_t flat = stackOf(std::string(1024, 'a'), std::string(1024, 'a'), {{0, std::string(1024, 'a')}});
  const struct {
    std::string pattern, text;
    Groups expected;
  } deep[] = {
      // 511 groups around one byte.
      {std::string(511, '(') + "a" + std::string(511, ')'), "a", groupsOf([](long) { return 1; })},
      // 341 groups, each a byte and the next.
      {chain, std::string(341, 'a'), groupsOf([](long i) { return i == 0 ? 341 : 342 - i; })},
      // 340 starred groups: each first iteration takes the whole text.
      {std::string(340, '(') + "a" + stars, "aa", groupsOf([](long) { return 2; })},
      {"a" + std::string(1023, '*'), "aaa", {{0, "aaa"}}},
      {"a" + std::string(1023, '?'), "a", {{0, "a"}}},
      {std::string(1023, '(') + "|", "", {{-2, "8"}}},
  };
  for (const auto& d : deep) {
    ASSERT_LE(d.pattern.size(), 1024u);
    EXPECT_LT(stackOf(d.pattern, d.text, d.expected), flat + (size_t{16} << 10)) << d.pattern.substr(0, 40);
  }
}

// Each group's text is a window on the text argument's buffer, at its place: nothing copied.
TEST_F(RegexMatch, GroupTextsAreWindowsOnTheText) {
  const std::string text = "key=value;k2=;x=yz";
  const RTElement argument = S(text);
  RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  v.push_back(S("(([a-z0-9]+)=([a-z]*);?)*"));
  v.push_back(argument);
  CallContext c(context, Create::Primitive(0, 10), std::move(v), RTElement());
  RTElement result;
  {
    FlagStack::FlagStackGuard scope;
    result = c.solveReduction();
  }
  ASSERT_FALSE(result.isNil()) << logText();
  const char* base = D_Strings::a_str(argument).raw_data();
  const std::pair<long, std::string> expected[] = {{0, text}, {1, "x=yz"}, {2, "x"}, {3, "yz"}};
  for (const auto& [i, piece] : expected) {
    const tarvo::basic_string<char> got = D_Strings::a_str(result[static_cast<int>(i)]);
    ASSERT_EQ(std::string(got.raw_data(), got.length().v()), piece) << i;
    EXPECT_EQ(got.raw_data(), base + text.rfind(piece)) << i;
  }
  // An empty group is the empty text.
  EXPECT_EQ(builtin("k2=([a-z]*);", "k2=;"), (Groups{{0, "k2=;"}, {1, ""}}));
}

// A run of distinct patterns keeps no more compiled programs than the cache's bound: it
// reaches its step budget, never its memory budget, on patterns of any size.
TEST_F(RegexMatch, ARunOfDistinctPatternsHoldsNoMoreThanTheCacheKeeps) {
  EvaluationRun run;
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(builtin("x" + std::to_string(i), "y"), kNone) << i;
  for (int i = 0; i < 200; ++i) ASSERT_EQ(builtin("(a|b){" + std::to_string(1000 + i) + "}", "y"), kNone) << i;
  EXPECT_LT(EvaluationLimits::instance().memoryPeak(), uint64_t{24} << 20);
}

// The meter pays whole steps and leaves the part of a step to the run's next meter, so calls
// of a few units each pay for their work together; a run starts owing nothing, whatever the
// run before it (or the host's own calls, outside any run) left unpaid.
TEST(RegexMeter, APartOfAStepGoesToTheRunsNextCallAndNoFurther) {
  EvaluationLimits& limits = EvaluationLimits::instance();
  // Steps a run of calls paid, each call a meter adding units and settling.
  const auto paid = [&](const std::vector<uint64_t>& calls) {
    EvaluationRun run;
    const uint64_t before = limits.remaining();
    for (uint64_t units : calls) {
      regex_match::Meter meter;
      EXPECT_TRUE(meter.add(units));
      EXPECT_TRUE(meter.settle());
    }
    return before - limits.remaining();
  };
  constexpr uint64_t kStep = regex_match::kUnitsPerStep;
  const struct {
    std::vector<uint64_t> calls;
    uint64_t steps;
  } cases[] = {
      {{1}, 0},
      {std::vector<uint64_t>(kStep - 1, 1), 0},
      {std::vector<uint64_t>(kStep, 1), 1},
      {std::vector<uint64_t>(3 * kStep + 5, 1), 3},
      {{40, 40, 40, 40, 40}, 200 / kStep},
      {{kStep - 1, 1, kStep - 1, kStep - 1, 2}, 3},
      {{kStep + 1, kStep + 1, kStep - 2}, 3},
      // Past the meter's batch it pays as it goes; the rest still carries.
      {{100 * kStep + 30, 50 * kStep + 40}, 151},
  };
  for (const auto& c : cases) {
    // Each run after one that left kStep - 1 units unpaid, and after a meter outside any run.
    ASSERT_EQ(paid({kStep - 1}), 0u);
    {
      regex_match::Meter outside;
      EXPECT_TRUE(outside.add(kStep - 1));
      EXPECT_TRUE(outside.settle());
    }
    EXPECT_EQ(paid(c.calls), c.steps) << c.calls.size() << " calls, the first of " << c.calls[0] << " units";
  }
  // A run nested in one in progress is the same run: the part of a step goes on.
  {
    EvaluationRun run;
    const uint64_t before = limits.remaining();
    regex_match::Meter first;
    EXPECT_TRUE(first.add(kStep / 2) && first.settle());
    EXPECT_EQ(paid({kStep / 2}), 1u);
    EXPECT_EQ(before - limits.remaining(), 1u);
  }
}

}  // namespace
