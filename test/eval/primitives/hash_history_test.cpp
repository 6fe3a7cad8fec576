// Content hashes kept on values never change a later run: each hashing shape, run on values
// made afresh and hashed as a unit's load hashes its constants, gives the same result, log,
// steps and memory peak as after histories that hashed the same values first (under another
// type, under the default, at a larger budget).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "eval/tree_evaluator.h"
#include "general/crypto_hash.h"
#include "general/run_budget.h"
#include "support/error_state.h"
#include "support/hostile_basics.h"
#include "support/unit_builder.h"

namespace {

using hostile::builtin;
using hostile::c;
using hostile::callOf;
using H = tarvo::Handle<EvalNode>;

RTElement integer(long long n) { return Create::NewInteger(n); }
RTElement text(const std::string& s) { return Create::NewString(tree::text(s)); }

RTElement add(const RTElement& d, const RTElement& key, const RTElement& value) {
  return D_ImmutableDictionary::immutableAdd(d, key, value);
}

RTElement array(const std::vector<RTElement>& items) {
  RTElement d = Create::NewImmutableDictionary(true);
  for (size_t i = 0; i < items.size(); ++i) d = add(d, integer(static_cast<long long>(i)), items[i]);
  return d;
}

// n entries "k<i>" -> [i, "v<i>"].
RTElement wide(long long n) {
  RTElement d = Create::NewImmutableDictionary(false);
  for (long long i = 0; i < n; ++i)
    d = add(d, text("k" + std::to_string(i)), array({integer(i), text("v" + std::to_string(i))}));
  return d;
}

// [[0, 1, ..], [..], ..]: `outer` lists of `inner` integers.
RTElement listOfLists(long long outer, long long inner) {
  std::vector<RTElement> rows;
  for (long long i = 0; i < outer; ++i) {
    std::vector<RTElement> row;
    for (long long j = 0; j < inner; ++j) row.push_back(integer(i * inner + j));
    rows.push_back(array(row));
  }
  return array(rows);
}

RTElement metadataOf(const char* type) {
  return add(Create::NewImmutableDictionary(false), text("hash_type"), text(type));
}

// The paths a blinded construction reveals: {["k0"]: TRUE}.
RTElement revealFirst() { return add(Create::NewImmutableDictionary(false), array({text("k0")}), RTElement::True()); }

H call(const char* name, const std::vector<RTElement>& arguments) { return callOf(name, arguments); }

struct Outcome {
  std::string result;
  std::string log;
  uint64_t steps = 0;
  uint64_t peak = 0;
};

class HashHistory : public ErrorStateTest {
 protected:
  // The process's first run counts a little more than later ones whatever it does (not a
  // hash kept on a value): one plain run first, so that "fresh" is about the values alone.
  static void SetUpTestSuite() {
    run(tree::node<EN_BinaryOp>(c(integer(1)), c(integer(2)), OP_ADD), tarvo::kEvaluationMemoryBudget);
  }

  void TearDown() override {
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, tarvo::kEvaluationStepBudget);
    EvaluationLimits::instance().setMemoryBudgetForTesting(tarvo::kEvaluationMemoryBudget);
    ErrorStateTest::TearDown();
  }

  // root hashed as a unit's load hashes it (its constants keep their default digests from
  // then on), then run once at the memory budget given.
  static Outcome run(const H& root, uint64_t memory) {
    clearErrorState();
    units::make("hash-history", root);
    EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
    clearErrorState();
    EvaluationLimits& limits = EvaluationLimits::instance();
    limits.setForTesting(tarvo::kMaxEvaluationDepth, tarvo::kEvaluationStepBudget);
    limits.setMemoryBudgetForTesting(memory);
    Outcome o;
    {
      Packet packet;
      EvalContext context(packet, true);
      FlagStack::FlagStackGuard scope;
      RTElement out;
      TreeEvaluator::evaluate(context, root, out);
      const tarvo::basic_string<char> shown = out.Visualize(false);
      o.result = std::string(shown.raw_data() == nullptr ? "" : shown.raw_data(), shown.length().v());
      o.log = logText();
      o.steps = limits.budget() - limits.remaining();
      o.peak = limits.memoryPeak();
    }
    // Cleared once the scope above has closed, so its guard pops what it pushed.
    clearErrorState();
    return o;
  }
};

// The values a shape works on, made afresh for each measurement.
using Values = std::vector<RTElement>;

struct Shape {
  const char* name;
  std::function<Values()> make;
  // The measured program over the values.
  std::function<H(const Values&)> program;
  uint64_t memory;
};

struct History {
  const char* name;
  // Programs run (at their budget) on the same values before the measured one.
  std::vector<std::pair<std::function<H(const Values&)>, uint64_t>> runs;
};

constexpr uint64_t kMiB = uint64_t(1) << 20;

TEST_F(HashHistory, EveryHashingShapeEndsAsInAFreshProcessAfterAnyHistory) {
  ASSERT_EQ(DefaultHashType::instance(), HashType::BL2B);
  const auto tree = [](const Values& v) { return call("_value_hash_tree", {v[0]}); };
  const auto id = [](const Values& v) { return call("_value_id", {v[0]}); };
  const auto sha = [](const Values& v) { return call("_value_id_custom", {v[0], metadataOf("S256")}); };
  const auto blake = [](const Values& v) { return call("_value_id_custom", {v[0], metadataOf("BL2B")}); };
  const auto blinded = [](const Values& v) { return call("_construct_blinded_dictionary", {v[0], revealFirst()}); };
  const auto blindedSha = [](const Values& v) {
    return call("_construct_blinded_dictionary_custom", {v[0], revealFirst(), metadataOf("S256")});
  };
  const auto equal = [](const Values& v) { return tree::node<EN_BinaryOp>(c(v[0]), c(v[1]), OP_EQ); };
  const auto two = [](std::function<RTElement()> make) {
    return [make] { return Values{make(), make()}; };
  };
  const std::vector<Shape> shapes = {
      {"_value_hash_tree of a 2-deep list", two([] { return listOfLists(4, 4); }), tree, 128 * kMiB},
      {"_value_hash_tree of a dictionary", two([] { return wide(2000); }), tree, 128 * kMiB},
      {"_value_id of a dictionary", two([] { return wide(2000); }), id, 128 * kMiB},
      {"_value_id of a list of lists", two([] { return listOfLists(64, 64); }), id, 128 * kMiB},
      {"== of two dictionaries alike", two([] { return wide(2000); }), equal, 128 * kMiB},
      {"_value_id_custom S256 of a dictionary", two([] { return wide(2000); }), sha, 128 * kMiB},
      {"_value_id_custom BL2B of a dictionary", two([] { return wide(2000); }), blake, 128 * kMiB},
      {"_value_id_custom S256 of 100,000 entries, small budget", two([] { return wide(100000); }), sha, 16 * kMiB},
      {"_construct_blinded_dictionary of a dictionary", two([] { return wide(2000); }), blinded, 128 * kMiB},
      {"_construct_blinded_dictionary_custom S256", two([] { return wide(2000); }), blindedSha, 128 * kMiB},
      {"_construct_blinded_dictionary_custom S256 of 100,000 entries, small budget",
       two([] { return wide(100000); }), blindedSha, 16 * kMiB},
  };
  const std::vector<History> histories = {
      {"S256 then the default", {{sha, 128 * kMiB}, {id, 128 * kMiB}}},
      {"the default then S256", {{id, 128 * kMiB}, {sha, 128 * kMiB}}},
      {"trees, S256 blinded and the default's", {{tree, 128 * kMiB}, {blindedSha, 128 * kMiB}, {blinded, 128 * kMiB}}},
      {"S256 of the copy, then an equality", {{[](const Values& v) { return call("_value_id_custom", {v[1], metadataOf("S256")}); }, 128 * kMiB},
                                              {equal, 128 * kMiB}}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const Outcome fresh = run(shape.program(shape.make()), shape.memory);
    // The small budgets are below what the shape holds on fresh values.
    if (shape.memory < 128 * kMiB)
      EXPECT_NE(fresh.log.find("ERROR: Evaluation memory limit exceeded"), std::string::npos) << fresh.log;
    else
      EXPECT_EQ(fresh.log, "");
    std::vector<History> all = histories;
    // The same program first at a larger budget.
    all.push_back({"the same at 128 MiB", {{shape.program, 128 * kMiB}}});
    for (const History& history : all) {
      SCOPED_TRACE(history.name);
      const Values values = shape.make();
      for (const auto& [program, memory] : history.runs) run(program(values), memory);
      const Outcome after = run(shape.program(values), shape.memory);
      EXPECT_EQ(after.result, fresh.result);
      EXPECT_EQ(after.log, fresh.log);
      EXPECT_EQ(after.steps, fresh.steps);
      EXPECT_EQ(after.peak, fresh.peak);
    }
  }
}

}  // namespace
