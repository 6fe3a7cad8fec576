// Value inspection: _count, _has, _get_bit and whole-text regular expression matches.
#include <gtest/gtest.h>

#include <regex.h>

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
#include "eval/primitives/regex_syntax.h"
#include "support/error_state.h"
#include "support/regex_reference.h"

namespace {

RTElement S(const std::string& s) { return Create::NewString(tarvo::basic_string<char>(s, tarvo::allocator())); }
RTElement I(long long n) { return Create::NewInteger(n); }

class Inspection : public ErrorStateTest {
 protected:
  Packet packet;
  EvalContext context{packet, true};

  RTElement call(int index, std::initializer_list<RTElement> arguments) {
    RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    for (const RTElement& a : arguments) v.push_back(RTElement(a));
    CallContext c(context, Create::Primitive(0, index), std::move(v), RTElement());
    FlagStack::FlagStackGuard scope;
    return c.solveReduction();
  }
  // The groups of a match by number; "NIL" when there is none.
  std::map<long, std::string> match(const std::string& pattern, const std::string& text) {
    const RTElement result = call(10, {S(pattern), S(text)});
    std::map<long, std::string> groups;
    if (result.isNil()) return {{-1, "NIL"}};
    for (long i = 0; i < 10; ++i) {
      const RTElement group = result[static_cast<int>(i)];
      if (group.isNil()) continue;
      const tarvo::basic_string<char> s = D_Strings::a_str(group);
      groups[i] = std::string(s.raw_data() ? s.raw_data() : "", s.length().v());
    }
    return groups;
  }
};

using Groups = std::map<long, std::string>;

TEST_F(Inspection, RegMatchFollowsLeftmostLongestOverTheWholeText) {
  struct Case {
    const char* pattern;
    const char* text;
    Groups expected;
  };
  const Groups none{{-1, "NIL"}};
  const Case cases[] = {
      {"a+b", "aaab", {{0, "aaab"}}},
      {"a+b", "xaaab", none},         // must start at 0
      {"a+", "aaab", none},           // must end at the text's end
      {"(a|ab)(c|bcd)", "abcd", {{0, "abcd"}, {1, "a"}, {2, "bcd"}}},  // longest overall
      {"(a*)(b*)", "", {{0, ""}, {1, ""}, {2, ""}}},
      {"(x)|(y)", "y", {{0, "y"}, {2, "y"}}},  // group 1 took no part: left out
      {"A", "a", none},                        // case matters
      {"[[:digit:]]{3}", "123", {{0, "123"}}},
      {"", "anything", none},
      // A ')' closing no group is literal; groups nest and number by their '('.
      {"a)b", "a)b", {{0, "a)b"}}},
      {"(a))|x", "a)", {{0, "a)"}, {1, "a"}}},
      {"\\(a\\)", "(a)", {{0, "(a)"}}},
      {"((a)(b))", "ab", {{0, "ab"}, {1, "ab"}, {2, "a"}, {3, "b"}}},
      {"a|ab", "ab", {{0, "ab"}}},
      {"^a$|b", "b", {{0, "b"}}},
      {"[)(]+", ")(", {{0, ")("}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match(c.pattern, c.text), c.expected) << c.pattern << " / " << c.text;
    EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
  }
}

// Random small patterns, stray parentheses, brackets and escapes included, give what the
// plain search gives: the same match and the same groups, but for the kinds of pattern whose
// groups the plain search reports apart from POSIX's rule (see regex_match_test.cpp), for
// patterns the syntax reader reads apart from it, and for those refused with a code of
// their own.
TEST_F(Inspection, RegMatchAgreesWithThePlainSearchOverRandomPatterns) {
  const char* const pieces[] = {"a", "b", "(", ")", "|", "*", "+", "?", "[ab]", "[)]", "\\)", "\\(", "^", "$", ".", "{1,2}"};
  std::mt19937 random(5255);
  RegexOracle oracle(500);
  int matched = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string pattern, text;
    const int length = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < length; ++i) pattern += pieces[random() % std::size(pieces)];
    const int textLength = static_cast<int>(random() % 6);
    for (int i = 0; i < textLength; ++i) text += "ab()"[random() % 4];
    clearErrorState();
    Groups expected = oracle.ask(pattern, text);
    if (expected.count(-4) != 0) continue;
    if (expected.count(-2) != 0) expected = {{-2, "ERR"}};
    Groups got = match(pattern, text);
    if (FlagStack::instance().m_errorPending) got = {{-2, "ERR"}};
    if ((got.count(-2) != 0) != (expected.count(-2) != 0)) continue;  // read apart by the syntax reader
    if (!regexGroupsApartKind(pattern).empty() && got.count(0) != 0 && expected.count(0) != 0) continue;
    EXPECT_EQ(got, expected) << pattern << " / " << text;
    if (expected.count(0) != 0) ++matched;
  }
  EXPECT_GT(matched, 60);
}

TEST_F(Inspection, RegMatchRefusesBackReferencesAndOversizedInput) {
  regex_syntax::Pattern unused;
  const std::pair<std::string, std::string> cases[] = {
      {"(a)\\1", "Failed to compile regular expression: " + std::to_string(regex_syntax::parse("(a)\\1", unused))},
      {"(", "Failed to compile regular expression: "},
      {std::string(1025, 'a'), "pattern longer than 1024 bytes"},
  };
  for (const auto& [pattern, message] : cases) {
    clearErrorState();
    EXPECT_TRUE(call(10, {S(pattern), S("aa")}).isNil());
    EXPECT_NE(logText().find(message), std::string::npos) << logText();
  }
  clearErrorState();
  // A back-slash and digit inside a bracket expression is no back-reference.
  EXPECT_EQ(match("[\\1]+", "1\\1"), (Groups{{0, "1\\1"}}));
  clearErrorState();
  call(10, {S("a*"), S(std::string(65537, 'a'))});
  EXPECT_NE(logText().find("text longer than 65536 bytes"), std::string::npos) << logText();
  clearErrorState();
  // At the bounds: both are taken. The failing search is tried from the text's start only
  // (from every start it took seconds here).
  EXPECT_EQ(match(std::string(1024, 'a'), std::string(1024, 'a')), (Groups{{0, std::string(1024, 'a')}}));
  EXPECT_EQ(match("(a|a)*b", std::string(65536, 'a')), (Groups{{-1, "NIL"}}));
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
}

// Patterns whose automaton would pass the bound on its states are refused; stacked
// repetitions and repetitions of operands that match only the empty text are not.
TEST_F(Inspection, RegMatchRefusesPatternsThatExpandPastTheBound) {
  struct Case {
    std::string pattern;
    bool refused;
  };
  const Case cases[] = {
      {"((a{100}){100}){100}", true},
      {"(a{100}|b{100}){1000}", true},
      {"a{1000}{1000}", true},
      {"((a?){600}){600}", true},
      {"x{5,}" + std::string(16, '*'), false},
      {"a?{20000}", false},
      {"((a?){100}){100}", false},
      {"(()|()){1300}", false},
      {"a{,}{,}{,}{,}{,}{,}{,}{,}{,}{,}{,}{,}{,}", false},
      {"^a*+++++^a", false},
      {"a**", false},
      {"a*b+c?", false},
      {"^[a-z]+@[a-z]+\\.com$", false},
      {"(ab|cd){2,3}", false},
      {"a{1000}", false},
      {"(((a+)+)+){50}", false},
      {"[]+{]{3}[^]*]+[[:alpha:]+]*", false},
      {"a{,", false},
      {"\\", false},
  };
  for (const Case& c : cases) {
    clearErrorState();
    call(10, {S(c.pattern), S("a")});
    EXPECT_EQ(logText().find("_reg_match: pattern too complex to compile") != std::string::npos, c.refused)
        << c.pattern << ": " << logText();
  }
}

TEST_F(Inspection, GetBitReadsTheTwosComplementForm) {
  const std::tuple<long long, long long, long long> cases[] = {
      {0, 1, 1}, {1, 1, 0}, {63, -1, 1}, {63, 1, 0}, {62, INT64_MAX, 1}, {5, 32, 1}};
  for (auto [bit, number, expected] : cases) EXPECT_EQ(call(11, {I(bit), I(number)}).getInteger(), expected);
  for (long long bad : {64LL, -1LL}) {
    clearErrorState();
    call(11, {I(bad), I(1)});
    EXPECT_EQ(logText(), "<NO LOCATION> EVAL_ERROR: _get_bit: invalid bit index\n");
  }
}

TEST_F(Inspection, CountAndHas) {
  RTElement dictionary = Create::NewImmutableDictionary(false);
  dictionary = dictionary.set(tarvo::basic_string<char>("k", tarvo::allocator()), I(3));
  dictionary = dictionary.set(tarvo::basic_string<char>("n", tarvo::allocator()), RTElement());
  EXPECT_EQ(call(33, {S("abc")}).getInteger(), 3);
  EXPECT_EQ(call(33, {Create::NewImmutableDictionary(true)}).getInteger(), 0);
  EXPECT_TRUE(call(33, {I(5)}).isNil());
  EXPECT_TRUE(call(14, {dictionary, S("k")}).isTrue());
  EXPECT_TRUE(call(14, {dictionary, S("missing")}).isFalse());
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
  // A failing lookup is caught whole: FALSE, nothing pending, the log emptied.
  LogAccumulator::current().stream() << "earlier line\n";
  EXPECT_TRUE(call(14, {I(5), S("k")}).isFalse());
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
  EXPECT_EQ(logText(), "");
}

}  // namespace

namespace {

// Steps and the memory peak of the calls done by work, all in one run.
struct RunCost {
  uint64_t steps = 0, memoryPeak = 0;
};
template <typename Work>
RunCost inOneRun(Work work) {
  EvaluationRun run;
  EvaluationLimits& limits = EvaluationLimits::instance();
  const uint64_t before = limits.remaining();
  work();
  return {before - limits.remaining(), limits.memoryPeak()};
}

std::string randomAB(size_t n) {
  std::mt19937 random(72);
  std::string s(n, 'a');
  for (char& c : s) c = "ab"[random() & 1];
  return s;
}

}  // namespace

// A pattern is compiled once per run and its compile paid then: a second call of it in the
// same run pays only the match, and the next run compiles (and pays) again.
TEST_F(Inspection, RegMatchCompilesEachPatternOncePerRun) {
  const std::string classes = [] {
    std::string p;
    for (int i = 0; i < 93; ++i) p += "[[:alpha:]]";
    return p;
  }();
  for (const std::string& pattern : {classes, std::string("(a|b?){60}"), std::string("[a-z]+@[a-z]+\\.com")}) {
    SCOPED_TRACE(pattern);
    uint64_t first = 0, second = 0;
    inOneRun([&] {
      EvaluationLimits& limits = EvaluationLimits::instance();
      uint64_t before = limits.remaining();
      call(10, {S(pattern), S("z")});
      first = before - limits.remaining();
      before = limits.remaining();
      call(10, {S(pattern), S("z")});
      second = before - limits.remaining();
    });
    EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
    EXPECT_GT(first, second);
    const RunCost again = inOneRun([&] { call(10, {S(pattern), S("z")}); });
    EXPECT_EQ(again.steps, first);
  }
  // A compile error is found once too, and reported at every call.
  const RunCost errors = inOneRun([&] {
    for (int i = 0; i < 2; ++i) {
      clearErrorState();
      call(10, {S("a{2,1}"), S("aa")});
      EXPECT_NE(logText().find("Failed to compile regular expression: "), std::string::npos) << logText();
    }
  });
  EXPECT_GT(errors.steps, 0u);
}

// The shapes that held the C library's matcher for seconds: each call ends within the
// budget, charged for the states active over the text as the matcher runs.
TEST_F(Inspection, RegMatchWorkIsBoundedByWhatIsCharged) {
  const std::string text = randomAB(64 << 10);
  struct Case {
    std::string pattern;
    bool matches;
    uint64_t leastSteps;
  };
  const Case cases[] = {
      {"[ab]*a[ab]{16}", true, 25'000},
      {"[ab]*a[ab]{20}", true, 25'000},
      {"(a|b)*", true, 5'000},
      {"[ab]*c", false, 2'000},
      {"([ab]*){10}", true, 100'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    clearErrorState();
    const RunCost cost = inOneRun([&] { EXPECT_EQ(match(c.pattern, text).count(0), c.matches ? 1u : 0u); });
    EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
    EXPECT_GE(cost.steps, c.leastSteps);
    EXPECT_LT(cost.steps, tarvo::kEvaluationStepBudget);
  }
  // Every state active at every byte: more than the whole budget, which ends the run partway.
  clearErrorState();
  const RunCost cost = inOneRun([&] { call(10, {S("([ab]*){1000}"), S(text)}); });
  EXPECT_NE(logText().find("Evaluation step limit exceeded"), std::string::npos) << logText().substr(0, 200);
  EXPECT_EQ(cost.steps, tarvo::kEvaluationStepBudget);
}

// The compiled patterns of a run go when it ends: what the run held comes back, and the next
// run compiles (and pays) again.
TEST_F(Inspection, RegMatchKeepsNothingPastTheRun) {
  uint64_t first = 0;
  {
    EvaluationRun run;
    const uint64_t before = EvaluationLimits::instance().remaining();
    for (int i = 0; i < 20; ++i) call(10, {S("([ab]*){100}" + std::string(i, 'x')), S("ab")});
    first = before - EvaluationLimits::instance().remaining();
    EXPECT_GT(EvaluationLimits::instance().memoryHeld(), 20u * 100 * 64);
  }
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
  const RunCost again = inOneRun([&] {
    for (int i = 0; i < 20; ++i) call(10, {S("([ab]*){100}" + std::string(i, 'x')), S("ab")});
  });
  EXPECT_EQ(again.steps, first);
}

// A program larger than the cache's bound alone (a{32767}{4}: 262,141 states, about 39 MiB
// counted) is not kept: it is compiled, used and dropped at each call, each paying its
// compile, and between calls the run holds nothing of it.
TEST_F(Inspection, RegMatchKeepsNoProgramPastTheCacheBound) {
  EvaluationRun run;
  EvaluationLimits& limits = EvaluationLimits::instance();
  EXPECT_EQ(match("x", "y"), (Groups{{-1, "NIL"}}));  // what any call makes first
  const uint64_t held = limits.memoryHeld();
  uint64_t steps[2];
  for (uint64_t& paid : steps) {
    const uint64_t before = limits.remaining();
    EXPECT_EQ(match("a{32767}{4}b", "b"), (Groups{{-1, "NIL"}}));
    paid = before - limits.remaining();
    EXPECT_EQ(limits.memoryHeld(), held);
  }
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
  EXPECT_GT(limits.memoryPeak(), held + (uint64_t{8} << 20));
  // Equal but for the part of a step one call's meter leaves to the next.
  EXPECT_LE(std::max(steps[0], steps[1]) - std::min(steps[0], steps[1]), 1u);
  EXPECT_GT(steps[1], 10'000u);
}

// Many groups cost their share of the work, no bound of their own: 200 groups of two
// alternatives over 200 bytes.
TEST_F(Inspection, RegMatchAnswersManyGroups) {
  std::string many;
  for (int i = 0; i < 200; ++i) many += "(a|b)";
  const RTElement result = call(10, {S(many), S(std::string(199, 'a') + "b")});
  ASSERT_FALSE(result.isNil()) << logText();
  EXPECT_EQ(D_Strings::a_str(result[200]).length().v(), 1u);
  EXPECT_EQ(D_Strings::a_str(result[200]).raw_data()[0], 'b');
  EXPECT_EQ(D_Strings::a_str(result[1]).raw_data()[0], 'a');
}
