// _reg_match with groups answers, pays and counts the same in a fresh process and after any
// history: an earlier run that held much, one that was refused, many small ones. The group
// pass's lists and the pattern cache are the run's alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "domains/strings.h"
#include "eval/tree_evaluator.h"
#include "general/run_budget.h"
#include "support/error_state.h"
#include "support/hostile_programs.h"
#include "support/resident_size.h"

namespace {

RTElement str(const std::string& s) { return Create::NewString(tree::text(s)); }

std::string repeated(const std::string& piece, size_t n) {
  std::string s;
  while (s.size() + piece.size() <= n) s += piece;
  return s;
}

std::string randomAB(size_t n) {
  std::mt19937 random(72);
  std::string s(n, 'a');
  for (char& c : s) c = "ab"[random() & 1];
  return s;
}

// What a run showed: how it ended, its steps, its memory peak as counted and its groups.
struct Figures {
  enum End : int { kAnswered, kMemory, kSteps, kOther };
  int end = kOther;
  uint64_t steps = 0, peak = 0, groups = 0;
  bool operator==(const Figures&) const = default;
};

void PrintTo(const Figures& f, std::ostream* out) {
  static const char* const ends[] = {"answered", "memory limit", "step limit", "other"};
  *out << ends[f.end] << ", " << f.steps << " steps, peak " << f.peak << " bytes, groups #" << f.groups;
}

struct Call {
  std::string pattern, text;
  uint64_t memory = tarvo::kEvaluationMemoryBudget;
  uint64_t steps = tarvo::kEvaluationStepBudget;
};

// One run of _reg_match at the call's budgets, the process's own budgets put back after.
Figures run(const Call& call) {
  EvaluationLimits& limits = EvaluationLimits::instance();
  limits.setMemoryBudgetForTesting(call.memory);
  limits.setForTesting(tarvo::kMaxEvaluationDepth, call.steps);
  clearErrorState();
  Figures f;
  {
    Packet packet;
    EvalContext context(packet, true);
    FlagStack::FlagStackGuard scope;
    RTElement out;
    const bool ok = TreeEvaluator::evaluate(context, hostile::callOf("_reg_match", {str(call.pattern), str(call.text)}), out);
    f.steps = limits.budget() - limits.remaining();
    f.peak = limits.memoryPeak();
    const std::string log = logText();
    if (log.find("Evaluation memory limit exceeded") != std::string::npos) f.end = Figures::kMemory;
    else if (log.find("Evaluation step limit exceeded") != std::string::npos) f.end = Figures::kSteps;
    else if (ok && log.empty()) f.end = Figures::kAnswered;
    std::string groups;
    if (f.end == Figures::kAnswered && !out.isNil()) {
      for (int i = 0; i < 16; ++i) {
        const RTElement group = out[i];
        if (group.isNil()) continue;
        const tarvo::basic_string<char> s = D_Strings::a_str(group);
        groups += std::to_string(i) + ":" + std::string(s.raw_data() ? s.raw_data() : "", s.length().v()) + ";";
      }
    }
    f.groups = std::hash<std::string>{}(groups);
  }
  clearErrorState();
  limits.setMemoryBudgetForTesting(tarvo::kEvaluationMemoryBudget);
  limits.setForTesting(tarvo::kMaxEvaluationDepth, tarvo::kEvaluationStepBudget);
  return f;
}

// Calls with groups of several shapes and sizes, some refused for memory or steps at their
// budgets (the repetition of "(a*){10}" on 16 KiB holds about 520 KB of lists).
const std::vector<Call>& calls() {
  static const std::vector<Call> table = {
      {"(a*){10}", std::string(16 << 10, 'a'), 1 << 20},
      {"(a*){10}", std::string(16 << 10, 'a'), 8 << 20},
      {"([ab]*){20}", randomAB(16 << 10), 4 << 20},
      {"([ab]*){20}", randomAB(16 << 10), 1 << 20},
      {"((a)|b)+", repeated("ab", 8 << 10)},
      {"([ab])*", randomAB(64 << 10)},
      {"(([a-z0-9]+)=([a-z]*);?)*", repeated("key=value;k2=;", 4 << 10)},
      {"((^|,)[^,]*)+", repeated("ab,,c,", 16 << 10), 2 << 20},
      {"(a|ab)(c|bcd)(d*)", "abcd"},
      {"(a*)*", ""},
      {"([ab]*){100}", randomAB(16 << 10), tarvo::kEvaluationMemoryBudget, 100'000},
  };
  return table;
}
constexpr size_t kCalls = 11;
using AllFigures = std::array<Figures, kCalls>;

// Each call in a fresh process: the test program started again, nothing run in it, each
// call in a child of its own. Written to path for the parent.
[[noreturn]] void writeFreshFigures(const std::string& path) {
  // What the engine makes once for every program (not the matcher's) made first, by the
  // evaluation of a constant.
  {
    Packet packet;
    EvalContext context(packet, true);
    FlagStack::FlagStackGuard scope;
    RTElement out;
    TreeEvaluator::evaluate(context, hostile::c(str("")), out);
  }
  clearErrorState();
  AllFigures all;
  for (size_t i = 0; i < kCalls; ++i) {
    int status = 0;
    if (!resident::inChild([&] { return run(calls()[i]); }, all[i], status)) _exit(2);
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(all.data()), sizeof all);
  out.close();
  _exit(out ? 0 : 3);
}

std::string figuresPath(pid_t parent) { return ::testing::TempDir() + "regex_fresh_figures_" + std::to_string(parent); }

class RegexHistory : public ErrorStateTest {
 protected:
  void TearDown() override {
    EvaluationLimits::instance().setMemoryBudgetForTesting(tarvo::kEvaluationMemoryBudget);
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, tarvo::kEvaluationStepBudget);
    ErrorStateTest::TearDown();
  }
};

TEST_F(RegexHistory, CallsWithGroupsAreTheSameFreshAndAfterAnyHistory) {
  ASSERT_EQ(calls().size(), kCalls);
  // First, before this process runs anything: the started-again program runs the test up to
  // here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(writeFreshFigures(figuresPath(getppid())), ::testing::ExitedWithCode(0), "");
  AllFigures fresh;
  {
    const std::string path = figuresPath(getpid());
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(fresh.data()), sizeof fresh);
    ASSERT_TRUE(in) << "no figures from the fresh process";
    std::remove(path.c_str());
  }
  // The table covers its ends: answers, and refusals for memory and for steps.
  int ends[4] = {};
  for (const Figures& f : fresh) ++ends[f.end];
  EXPECT_GE(ends[Figures::kAnswered], 6);
  EXPECT_GE(ends[Figures::kMemory], 2);
  EXPECT_EQ(ends[Figures::kSteps], 1);
  EXPECT_EQ(ends[Figures::kOther], 0);

  const struct {
    const char* name;
    std::function<void(const Call&)> history;
  } histories[] = {
      // Lists of 4 MB grown (twice what any call of the table holds) and the cache filled.
      {"a run that held much", [](const Call&) { run({"(a*){30}", std::string(16 << 10, 'a')}); }},
      // Refused partway through the group pass, for memory and for steps.
      {"refused runs",
       [](const Call&) {
         run({"(a*){10}", std::string(16 << 10, 'a'), 1 << 20});
         run({"([ab]*){100}", randomAB(16 << 10), tarvo::kEvaluationMemoryBudget, 50'000});
       }},
      {"many small runs",
       [](const Call&) {
         for (int i = 0; i < 20; ++i) {
           run({"(a|ab)(c|bcd)(d*)", "abcd"});
           run({"(x*)(y)" + std::to_string(i), "xxy" + std::to_string(i)});
           run({"((a)|b)+", "abab"});
         }
       }},
      {"the same call", [](const Call& c) { run(c); }},
  };
  for (const auto& h : histories) {
    for (size_t i = 0; i < kCalls; ++i) {
      const Call& c = calls()[i];
      h.history(c);
      EXPECT_EQ(run(c), fresh[i]) << "/" << c.pattern << "/ on " << c.text.size() << " bytes at " << c.memory
                                  << " bytes, after " << h.name;
    }
  }
}

}  // namespace
