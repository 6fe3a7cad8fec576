// The core built-ins pay for the work they do, where they do it: what grows with their
// input pays in proportion, what is never done (a copy a window avoids, the rest of a form
// refused early) is not paid, and text a built-in builds counts against the run's memory.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "domains/strings.h"
#include "eval/tree_evaluator.h"
#include "general/copy_rate.h"
#include "general/run_budget.h"
#include "support/error_state.h"
#include "support/hostile_programs.h"

namespace {

using hostile::bytes;
using hostile::callOf;
using hostile::text;
using H = tarvo::Handle<EvalNode>;

class CoreChargesTest : public ErrorStateTest {
 protected:
  struct Used {
    bool ran;
    uint64_t steps;
    uint64_t memoryPeak;
    uint64_t textBytes;  // of a STRING result
    std::string log;
  };

  static Used run(const H& root) {
    clearErrorState();
    Used used{};
    {
      Packet packet;
      EvalContext context(packet, true);
      FlagStack::FlagStackGuard scope;
      RTElement out;
      const bool ran = TreeEvaluator::evaluate(context, root, out) && !FlagStack::instance().m_errorPending;
      const EvaluationLimits& limits = EvaluationLimits::instance();
      const uint64_t textBytes = ran && out.domainID() == D_Strings::instance().id() ? out.getString().length().v() : 0;
      used = Used{ran, limits.budget() - limits.remaining(), limits.memoryPeak(), textBytes, logText()};
    }
    clearErrorState();
    return used;
  }
};

// The steps of a call on 2n units less those on n units, the nodes around it the same.
TEST_F(CoreChargesTest, ChargesGrowWithWhatIsDone) {
  const uint64_t n = 64 << 10;
  const struct {
    const char* name;
    std::function<H(uint64_t)> call;
    uint64_t extra;  // the steps 2n units cost more than n
  } cases[] = {
      // A text prints as itself: scanned (n / 256) and written again (n / 256 + 2 quotes' worth),
      // into pages that may be mapped afresh at 2n bytes.
      {"_code_str", [](uint64_t k) { return callOf("_code_str", {text(k)}); },
       2 * n / 256 + copy_rate::pageSteps(2 * (2 * n + 2), 2 * n + 2)},
      // Printed, then copied twice into the message.
      {"_abort_transaction under ERR_IGNORE",
       [](uint64_t k) { return hostile::caught(callOf("_abort_transaction", {text(k)})); }, 3 * n / 64},
      // Both texts read and rebuilt (2 * n / 64), one step per component (2 every 5 bytes).
      {"_resolve_file_path",
       [](uint64_t k) { return hostile::caught(callOf("_resolve_file_path", {hostile::components(k), text(1)})); },
       2 * n / 64 + 2 * ((2 * n + 4) / 5 - (n + 4) / 5)},
      // A window on the bytes: nothing more for more of them.
      {"_binary_slice",
       [](uint64_t k) { return callOf("_binary_slice", {bytes(k), Create::NewInteger(0LL), Create::NewInteger(1LL << 40)}); },
       0},
      // Bytes that are no form: the copy into the stream, at the bulk rate, not the reading.
      {"_read of bytes refused at once", [](uint64_t k) { return callOf("_read", {bytes(k, 0xFF)}); },
       EvaluationLimits::bulkSteps(2 * n) - EvaluationLimits::bulkSteps(n) + copy_rate::pageSteps(2 * n, 2 * n)},
      // The hex parse, a byte from each two characters, and the copies of the text and bytes.
      {"_examine_binary of hex refused at once",
       [](uint64_t k) { return hostile::caught(callOf("_examine_binary", {text(2 * k, 'f')})); },
       n / 64 + EvaluationLimits::bulkSteps(8 * n) - EvaluationLimits::bulkSteps(4 * n)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const Used once = run(k.call(n)), twice = run(k.call(2 * n));
    EXPECT_EQ(twice.steps - once.steps, k.extra) << once.log.substr(0, 200);
  }
}

// A form read whole pays for all of it, four bytes of work for each of its bytes; one cut
// short pays for what was read of it.
TEST_F(CoreChargesTest, AFormPaysForWhatIsReadOfIt) {
  RTElement d = Create::NewImmutableDictionary(false);
  for (long long i = 0; i < 2000; ++i) d = d.set(Create::NewInteger(i), text(40));
  const RTElement form = hostile::byteForm(d);
  const tarvo::basic_string<unsigned char> whole = form.getBinary();
  const uint64_t length = whole.length().v();
  const Used used = run(callOf("_read", {form}));
  ASSERT_TRUE(used.ran) << used.log;
  EXPECT_GE(used.steps, 4 * length / 64);
  // The same form cut at a tenth, a half and nine tenths, then padded with bytes no form
  // has to the whole length: the steps grow with the part that is read.
  std::vector<uint64_t> steps;
  for (const uint64_t tenths : {1, 5, 9}) {
    std::basic_string<unsigned char> cut(whole.raw_data(), length * tenths / 10);
    cut.resize(length, 0xFF);
    const Used refused = run(callOf("_read_or_abort", {Create::NewBinary(tarvo::basic_string<unsigned char>(
                                                  cut.data(), tarvo::int_e<unsigned int>(unsigned(cut.size())),
                                                  tarvo::allocator()))}));
    SCOPED_TRACE(tenths);
    EXPECT_FALSE(refused.ran);
    EXPECT_EQ(refused.log.find("Evaluation step limit exceeded"), std::string::npos);
    steps.push_back(refused.steps);
  }
  // Four tenths more read each time, give or take the stretch a stream pays at once.
  for (size_t i = 1; i < steps.size(); ++i) EXPECT_GE(steps[i] - steps[i - 1], 4 * (length * 4 / 10 - 4096) / 64) << i;
  EXPECT_LT(steps.back(), used.steps);
}

// The rendering of a deep form grows with depth times items, far past the bytes read: it
// is counted in the run's memory while it is built, beside the text handed back.
TEST_F(CoreChargesTest, ABinaryExaminationCountsTheTextItBuilds) {
  RTElement inner = Create::NewImmutableDictionary(false);
  for (long long i = 0; i < 2000; ++i) inner = inner.set(Create::NewInteger(i), Create::NewInteger(i));
  const RTElement hex = hostile::hexOf(hostile::byteForm(hostile::deepAround(20, inner)));
  const Used used = run(callOf("_examine_binary", {hex}));
  ASSERT_TRUE(used.ran) << used.log.substr(0, 300);
  // The text being built and the one handed back, side by side.
  EXPECT_GT(used.textBytes, 2000 * 40u);
  EXPECT_GE(used.memoryPeak, 2 * used.textBytes);
  EvaluationLimits::instance().setMemoryBudgetForTesting(256 << 10);
  const Used refused = run(callOf("_examine_binary", {hex}));
  EvaluationLimits::instance().setMemoryBudgetForTesting(tarvo::kEvaluationMemoryBudget);
  EXPECT_FALSE(refused.ran);
  EXPECT_NE(refused.log.find("Evaluation memory limit exceeded"), std::string::npos) << refused.log.substr(0, 300);
}

}  // namespace
