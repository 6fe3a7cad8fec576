// What node kinds charge for the work their operands bring: one evaluation on operands of n
// and of 2n units, the steps of the second less those of the first. The nodes around are the
// same either way, so the difference is the work's charge alone, and it grows as documented:
// bytes only moved (copied, compared, scanned) one step a KiB, twice for a copy into a new
// buffer, Unicode work four copies a byte at 64 bytes a step, positions of a selector one
// step each.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "domains/immutable_dictionary.h"
#include "eval/tree/constructors.h"
#include "eval/tree/expressions.h"
#include "eval/tree/sets.h"
#include "general/copy_rate.h"
#include "general/run_budget.h"
#include "support/tree_fixture.h"

namespace {

using tree::node;
using H = tarvo::Handle<EvalNode>;

class WorkChargesTest : public TreeFixture {
 protected:
  H c(const RTElement& v) { return node<EN_Constant>(v); }
  static RTElement utf8(const std::string& s) { return Create::NewUTF8(tarvo::utf8_string(tree::text(s))); }
  H range(long long from, long long to, long long step) {
    return node<EN_IntSequence>(c(tree::num(from)), c(tree::num(to)), c(tree::num(step)), false);
  }
  // The steps one run of program takes.
  uint64_t steps(const H& program) {
    clearErrorState();
    run(program);
    EXPECT_FALSE(failed()) << logText().substr(0, 300);
    return tarvo::kEvaluationStepBudget - EvaluationLimits::instance().remaining();
  }
};

TEST_F(WorkChargesTest, ChargesGrowWithTheOperands) {
  const uint64_t n = 64 << 10;
  const uint64_t kib = n / tarvo::kMovedBytesPerStep;
  const struct {
    const char* what;
    std::function<H(uint64_t)> program;
    uint64_t extra;  // the steps 2n cost more than n
  } cases[] = {
      // Searched for a zero byte on every evaluation.
      {"text constant", [](uint64_t k) { return node<EN_StringConstant>(tree::text(std::string(k, 'a'))); }, kib},
      {"equality of texts",
       [this](uint64_t k) { return node<EN_BinaryOp>(c(tree::str(std::string(k, 'a'))), c(tree::str(std::string(k, 'a'))), OP_EQ); },
       kib},
      {"ordering of texts",
       [this](uint64_t k) { return node<EN_BinaryOp>(c(tree::str(std::string(k, 'a'))), c(tree::str(std::string(k, 'a'))), OP_LT); },
       kib},
      // Both sides normalised before they are compared, the longer one too.
      {"ordering of UTF-8 texts",
       [this](uint64_t k) { return node<EN_BinaryOp>(c(utf8(std::string(k, 'a'))), c(utf8("b")), OP_LT); },
       4 * n / tarvo::kWorkBytesPerStep},
      // A copy into a new buffer pays for the copy and as much again for the buffer's pages,
      // and for them as fresh where the buffer may be mapped afresh (2n bytes may be).
      {"concatenation",
       [this](uint64_t k) { return node<EN_BinaryOp>(c(tree::str(std::string(k, 'a'))), c(tree::str("b")), OP_ADD); },
       2 * kib + copy_rate::pageSteps(2 * n + 1, 2 * n + 1)},
      {"slice of a range",
       [this](uint64_t k) { return node<EN_Slice>(c(tree::str(std::string(k, 'a'))), range(0, (long long)k - 1, 1), false); },
       2 * kib + copy_rate::pageSteps(2 * n, 2 * n)},
      // Every other byte: n / 2 positions more, and n / 2 bytes more in the result.
      {"slice by a stepped range",
       [this](uint64_t k) { return node<EN_Slice>(c(tree::str(std::string(k, 'a'))), range(0, (long long)k - 1, 2), false); },
       n / 2 + kib},
      // Each key of the selector looked up, a step each; none is found, so nothing is made.
      {"soft slice of a dictionary by keys it lacks",
       [this](uint64_t k) {
         const RTElement one = D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false), tree::num(-1),
                                                                  RTElement::True());
         return node<EN_Slice>(c(one), range(0, (long long)k - 1, 1), true);
       },
       n},
      // The key's bytes copied into the entry's key code, its pages as above.
      {"dictionary keyed by a text",
       [this](uint64_t k) {
         return node<EN_AppendOne>(node<EN_EmptySet>(false), c(tree::str(std::string(k, 'a'))), c(RTElement::True()));
       },
       2 * kib + copy_rate::pageSteps(2 * n + 1, 2 * n + 1)},
  };
  // The packet's first run sets up what every later one finds ready.
  steps(c(tree::num(1)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t once = steps(c.program(n));
    const uint64_t twice = steps(c.program(2 * n));
    EXPECT_EQ(twice - once, c.extra) << once << " then " << twice;
  }
}

}  // namespace
