// A run that has ended stays ended: no soft failure, NIL-on-failure form or catch turns
// the step or memory error into a success. And nothing of one run reaches the next.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "eval/tree/constructors.h"
#include "eval/tree/sequence.h"
#include "eval/tree_evaluator.h"
#include "eval/vorn_json.h"
#include "general/run_budget.h"
#include "support/error_state.h"
#include "support/hostile_programs.h"

namespace {

using hostile::bytes;
using hostile::c;
using hostile::callOf;
using hostile::text;
using H = tarvo::Handle<EvalNode>;

RTElement str(const std::string& s) { return Create::NewString(tree::text(s)); }

H seq(std::initializer_list<H> items) { return tree::node<EN_Sequence>(tree::list(items)); }

// name(arguments...) for a built-in function over nodes.
H callNodes(const char* name, std::initializer_list<H> arguments) {
  tarvo::vector<H> items(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  items.push_back(c(hostile::builtin(name)));
  for (const H& a : arguments) items.push_back(a);
  tarvo::vector<H> defaults(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  return tree::node<EN_Reduction>(std::move(items), std::move(defaults));
}

// [items...] as an array.
H listOf(std::initializer_list<H> items) {
  H list = tree::node<EN_EmptySet>(true);
  long long i = 0;
  for (const H& item : items) list = tree::node<EN_AppendOne>(list, c(Create::NewInteger(i++)), item);
  return list;
}

class EndedRunsTest : public ErrorStateTest {
 protected:
  void TearDown() override {
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, tarvo::kEvaluationStepBudget);
    EvaluationLimits::instance().setMemoryBudgetForTesting(tarvo::kEvaluationMemoryBudget);
    ErrorStateTest::TearDown();
  }

  struct Outcome {
    bool ran;
    std::string shown;  // the result, or the log when it failed
    uint64_t used;
  };

  // One run of the program on a fresh packet at a budget of steps, as the host runs it: the
  // failure taken afterwards and the state cleared.
  static Outcome runAt(const std::function<H()>& make, uint64_t steps) {
    clearErrorState();
    EvaluationLimits& limits = EvaluationLimits::instance();
    limits.setForTesting(tarvo::kMaxEvaluationDepth, steps);
    Packet packet;
    EvalContext context(packet, true);
    const H root = make();
    Outcome outcome{};
    {
      FlagStack::FlagStackGuard scope;
      RTElement out;
      outcome.ran = TreeEvaluator::evaluate(context, root, out) && !FlagStack::instance().m_errorPending;
      if (outcome.ran) {
        const tarvo::basic_string<char> shown = out.Visualize(false);
        outcome.shown.assign(shown.raw_data() == nullptr ? "" : shown.raw_data(), shown.length().v());
      } else {
        outcome.shown = logText();
      }
    }
    outcome.used = limits.budget() - limits.remaining();
    clearErrorState();
    return outcome;
  }
};

RTElement written(const RTElement& value) {
  Packet packet;
  EvalContext context(packet, true);
  FlagStack::FlagStackGuard scope;
  RTElement out;
  EXPECT_TRUE(TreeEvaluator::evaluate(context, callOf("_write", {value}), out)) << logText();
  return out;
}

RTElement dictionary(long long entries) {
  RTElement d = Create::NewImmutableDictionary(false);
  for (long long i = 0; i < entries; ++i) d = d.set(Create::NewInteger(i), text(100));
  return d;
}

// Each built-in that answers a failure with a value, and each catching node, over inputs
// that make it work: with all it needs it ends as a success; one step short of what the
// call needs, the run ends with the step error wherever the charge is met (inside a
// decoder, a reader, a lookup, or under the catch).
TEST_F(EndedRunsTest, OneStepShortOfWhatACatchingCallNeedsEndsTheRun) {
  const RTElement stored = written(dictionary(200));
  std::string base58(1300, '2');
  std::string badJson = "[" + std::string(20000, ' ') + "1,";
  const struct {
    const char* name;
    std::function<H()> make;
  } cases[] = {
      {"_safe_binary_from_base58 of text that decodes", [&] { return callOf("_safe_binary_from_base58", {str(base58)}); }},
      {"_safe_binary_from_base58 of text that does not",
       [&] { return callOf("_safe_binary_from_base58", {str(base58 + "0")}); }},
      {"_read of a value's bytes", [&] { return callOf("_read", {stored}); }},
      {"_read of bytes that are no value", [&] { return callOf("_read", {bytes(40000, 0xFF)}); }},
      {"_has of a long key", [&] { return callOf("_has", {dictionary(50), text(1 << 20)}); }},
      {"_from_json of text that reads", [&] { return callOf("_from_json", {str("[" + std::string(20000, ' ') + "1]")}); }},
      {"_from_json of text that does not", [&] { return callOf("_from_json", {str(badJson)}); }},
      {"_from_json_with_limits", [&] { return callOf("_from_json_with_limits", {hostile::rawLimits(), str(badJson)}); }},
      {"_to_json", [&] { return callOf("_to_json", {dictionary(300)}); }},
      {"_to_json_with_limits", [&] { return callOf("_to_json_with_limits", {hostile::rawLimits(), dictionary(300)}); }},
      {"ERR_IGNORE around work that fails",
       [&] { return tree::node<EN_ErrIgnore>(callOf("_binary_from_base58", {str(base58 + "0")})); }},
      {"#CATCH_PROVISIONAL_ABORT around work, then the provisional abort",
       [&] {
         return tree::node<EN_CatchProvisionalAbort>(
             seq({callOf("_str_to_lower", {text(1 << 20)}), callOf("_abort_transaction_provisional", {str("x")})}));
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const Outcome whole = runAt(k.make, tarvo::kEvaluationStepBudget);
    ASSERT_TRUE(whole.ran) << whole.shown.substr(0, 300);
    ASSERT_GT(whole.used, 20u) << "the input makes no work";
    // A node or two may follow the call's own last charge: each of the last few steps
    // taken away, one of them is the call's.
    for (uint64_t missing = 1; missing <= 4; ++missing) {
      const Outcome shortOf = runAt(k.make, whole.used - missing);
      EXPECT_FALSE(shortOf.ran) << missing << " short: " << shortOf.shown.substr(0, 300);
      EXPECT_NE(shortOf.shown.find(hostile::kOutOfSteps), std::string::npos) << shortOf.shown.substr(0, 300);
      EXPECT_TRUE(EvaluationLimits::instance().stopped());
    }
  }
}

// The memory error is no more catchable than the step error.
TEST_F(EndedRunsTest, ACatchLeavesTheMemoryErrorPending) {
  const RTElement stored = written(dictionary(2000));
  const struct {
    const char* name;
    std::function<H()> make;
  } cases[] = {
      {"ERR_IGNORE", [] { return tree::node<EN_ErrIgnore>(callOf("_str_to_lower", {text(1 << 20)})); }},
      {"_read", [&] { return callOf("_read", {stored}); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EvaluationLimits::instance().setMemoryBudgetForTesting(64 << 10);
    const Outcome outcome = runAt(k.make, tarvo::kEvaluationStepBudget);
    EvaluationLimits::instance().setMemoryBudgetForTesting(tarvo::kEvaluationMemoryBudget);
    EXPECT_FALSE(outcome.ran) << outcome.shown.substr(0, 300);
    EXPECT_NE(outcome.shown.find("Evaluation memory limit exceeded"), std::string::npos) << outcome.shown.substr(0, 300);
  }
}

// The depth error is an ordinary error: the nesting has unwound by the time a shallower
// catch sees it, so the catch may take it and the run goes on.
TEST_F(EndedRunsTest, TheDepthErrorIsCaughtAtAShallowerLevel) {
  const auto nested = [](int levels) {
    H inner = c(Create::NewInteger(1LL));
    for (int i = 0; i < levels; ++i) inner = seq({inner});
    return inner;
  };
  const Outcome uncaught = runAt([&] { return nested(1100); }, tarvo::kEvaluationStepBudget);
  EXPECT_FALSE(uncaught.ran);
  EXPECT_NE(uncaught.shown.find("Evaluation depth limit exceeded"), std::string::npos) << uncaught.shown.substr(0, 300);
  const Outcome caught =
      runAt([&] { return seq({tree::node<EN_ErrIgnore>(nested(1100)), c(str("after"))}); }, tarvo::kEvaluationStepBudget);
  EXPECT_TRUE(caught.ran) << caught.shown.substr(0, 300);
  EXPECT_EQ(caught.shown, "after");
}

// ---- nothing of one run reaches the next -----------------------------------------------------

TEST_F(EndedRunsTest, LastErrorStartsEveryRunEmpty) {
  const auto lastJsonError = [] { return callOf("_last_error", {str("json")}); };
  // Within a run it is the last JSON failure's text.
  const Outcome within =
      runAt([&] { return seq({callOf("_from_json", {str("[1,")}), lastJsonError()}); }, tarvo::kEvaluationStepBudget);
  ASSERT_TRUE(within.ran) << within.shown;
  EXPECT_NE(within.shown.find("Unexpected end of stream"), std::string::npos) << within.shown;

  const struct {
    const char* name;
    std::function<void()> before;
  } cases[] = {
      {"another run's JSON failure", [&] { runAt([] { return callOf("_from_json", {str("[1,")}); }, 1000); }},
      {"another run's JSON write failure",
       [&] { runAt([] { return callOf("_to_json", {hostile::sharedChain(40, Create::NewInteger(1LL))}); }, 100000); }},
      {"the host's JSON read failure",
       [] {
         bool failed = false;
         construct_from_json(tree::text("{\"a\":"), &failed);
         EXPECT_TRUE(failed);
         clearErrorState();
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    k.before();
    const Outcome next = runAt(lastJsonError, tarvo::kEvaluationStepBudget);
    ASSERT_TRUE(next.ran) << next.shown;
    EXPECT_EQ(next.shown, "");
  }
}

// The same request on the same packet gives the same answer whatever the process did
// before: the probe reads every process-wide state a program can reach.
TEST_F(EndedRunsTest, TheSameRequestGivesTheSameAnswerWhateverRanBefore) {
  const auto probe = [] {
    RTElement none = Create::NewImmutableDictionary(false);
    return listOf({callOf("_last_error", {str("json")}), callOf("_stream_annotations", {Create::NewInteger(2LL)}),
                callOf("_has", {none, Create::NewInteger(1LL)}),
                callNodes("_str", {callOf("_read", {bytes(3, 0xFF)})}),
                callNodes("_str", {callOf("_value_hash_tree", {Create::NewInteger(5LL)})})});
  };
  const Outcome fresh = runAt(probe, tarvo::kEvaluationStepBudget);
  ASSERT_TRUE(fresh.ran) << fresh.shown.substr(0, 300);
  const struct {
    const char* name;
    std::function<H()> before;
    uint64_t steps;
  } cases[] = {
      {"a JSON failure", [] { return callOf("_from_json", {str("{\"a\":")}); }, tarvo::kEvaluationStepBudget},
      {"annotations switched on", [] { return callOf("_stream_annotations", {Create::NewInteger(1LL)}); },
       tarvo::kEvaluationStepBudget},
      {"a run ended by the step budget", [] { return callOf("_str_to_lower", {text(1 << 20)}); }, 100},
      {"a caught failure", [] { return tree::node<EN_ErrIgnore>(callOf("_assert", {RTElement::False()})); },
       tarvo::kEvaluationStepBudget},
      {"a failed read", [] { return callOf("_read", {bytes(5, 0x01)}); }, tarvo::kEvaluationStepBudget},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    runAt(k.before, k.steps);
    const Outcome again = runAt(probe, tarvo::kEvaluationStepBudget);
    ASSERT_TRUE(again.ran) << again.shown.substr(0, 300);
    EXPECT_EQ(again.shown, fresh.shown);
    EXPECT_EQ(again.used, fresh.used);
  }
}

}  // namespace
