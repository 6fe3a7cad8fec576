// Scans: the limit rule, bindings to slots and globals, filters, flow control and release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domains/immutable_dictionary.h"
#include "eval/tree/constructors.h"
#include "eval/tree/interruptions.h"
#include "eval/tree/iteration.h"
#include "eval/tree/sequence.h"
#include "eval/tree/sets.h"
#include "support/tree_fixture.h"

namespace {

using tree::node;
using tree::text;
using H = tarvo::Handle<EvalNode>;

// Runs scans over small dictionaries and ranges with script bodies that write down what they see,
// then compares that list with the entries expected. Most scans bind key and value to the globals
// "k" and "v", which the body reads back by name; one binds to frame slots and therefore runs
// inside a function. The list only grows, so a test that scans twice clears it in between if the
// first scan added to it.
class ScanTest : public TreeFixture {
 protected:
  H c(const RTElement& v) { return node<EN_Constant>(v); }
  // A scan binding keys to the global "k" and values to "v".
  H scan(H container, H body, H limit = H(), bool exclusive = false, bool reverse = false, H keyCondition = H()) {
    // Slot -1 makes the scan bind by name to a global. The empty handles stand for optional parts
    // that are left out.
    return node<EN_Iteration>(container, text("k"), int32_t(-1), H(), keyCondition, H(), limit, exclusive, text("v"),
                              int32_t(-1), H(), H(), body, reverse, H());
  }
  // Records the key bound in "k".
  H record() {
    return tree::script([this](EvalContext&, const tree::ScriptNode&) {
      keys.push_back(global("k").getInteger());
      return RTElement();
    });
  }
  RTElement array(int n) {
    RTElement d = Create::NewImmutableDictionary(true);
    // Entry i holds 10 * i, so array(3) maps 0, 1, 2 to 0, 10, 20 and a key can be told from its
    // value.
    for (int i = 0; i < n; ++i) d = D_ImmutableDictionary::immutableAdd(d, tree::num(i), tree::num(10 * i));
    return d;
  }
  std::vector<int64_t> keys;
};

TEST_F(ScanTest, LimitRuleInItsFourModes) {
  // With limit 2 over keys 0 to 4, a forward scan runs up to 2 and a reverse one from 4 down to 2.
  // Exclusive drops the 2 itself in both directions.
  const struct {
    bool reverse, exclusive;
    std::vector<int64_t> keys;
  } cases[] = {
      {false, false, {0, 1, 2}}, {false, true, {0, 1}}, {true, false, {4, 3, 2}}, {true, true, {4, 3}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.reverse) + std::to_string(k.exclusive));
    keys.clear();
    EXPECT_TRUE(eval(scan(c(array(5)), record(), c(tree::num(2)), k.exclusive, k.reverse)).isNil());
    EXPECT_FALSE(failed()) << logText();
    EXPECT_EQ(keys, k.keys);
  }
}

TEST_F(ScanTest, NothingIterableRunsNoBody) {
  // Neither nil nor an integer can be scanned; both count as having no entries, and no error is
  // raised.
  for (const RTElement& v : {RTElement(), tree::num(3)}) {
    eval(scan(c(v), record()));
    EXPECT_TRUE(keys.empty());
  }
  EXPECT_FALSE(failed());
}

TEST_F(ScanTest, GlobalBindingsPersistAndConditionsSkipOnlyOnFalseOrNil) {
  // Zero counts as true, so this condition lets all three entries through. The nil condition
  // further down skips them all.
  H zero = c(tree::num(0));
  eval(scan(c(array(3)), record(), H(), false, false, zero));
  EXPECT_EQ(keys, (std::vector<int64_t>{0, 1, 2}));
  // The bindings are not undone when the scan ends: the last entry, 2 with its value 20, stays in
  // the globals.
  EXPECT_EQ(global("k").getInteger(), 2);
  EXPECT_EQ(global("v").getInteger(), 20);
  keys.clear();
  eval(scan(c(array(3)), record(), H(), false, false, c(RTElement())));
  EXPECT_TRUE(keys.empty());
}

// A scan without a value variable binds its values to the global "" (slot -1, name ""): it
// runs every entry and leaves the last value there.
TEST_F(ScanTest, AScanWithoutAValueVariableBindsTheGlobalNamedEmpty) {
  H noValue = node<EN_Iteration>(c(array(3)), text("k"), int32_t(-1), H(), H(), H(), H(), false, text(""), int32_t(-1),
                                 H(), H(), record(), false, H());
  EXPECT_TRUE(eval(noValue).isNil());
  EXPECT_FALSE(failed()) << logText();
  EXPECT_EQ(keys, (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(global("").getInteger(), 20);
}

TEST_F(ScanTest, SlotBindingsWriteTheInnermostFrame) {
  H body = tree::script([this](EvalContext& cx, const tree::ScriptNode&) {
    // Key plus value is i + 10 * i, giving 0, 11 and 22, which comes out right only if both slots
    // were written for every entry.
    keys.push_back(cx.scope(0).getInteger() + cx.scope(1).getInteger());
    return RTElement();
  });
  H scanSlots = node<EN_Iteration>(c(array(3)), text("k"), int32_t(0), H(), H(), H(), H(), false, text("v"), int32_t(1),
                                   H(), H(), body, false, H());
  CallContext call(context, RTElement());
  // The two nils fill the parameters a and b. Without them the call would be refused for too few
  // arguments, and these are the slots that the scan then writes.
  call.pushArgument(RTElement());
  call.pushArgument(RTElement());
  FlagStack::FlagStackGuard scope;
  tarvo::Handle<LambdaContext> closure(tree::make<LambdaContext>(2u, GlobalID()));
  tree::function({"a", "b"}, scanSlots)->evaluateFunction(call, closure);
  EXPECT_FALSE(failed()) << logText();
  EXPECT_EQ(keys, (std::vector<int64_t>{0, 11, 22}));
}

TEST_F(ScanTest, BodyFailingOnTheThirdEntryEndsTheScan) {
  H body = tree::script([this](EvalContext&, const tree::ScriptNode&) {
    keys.push_back(global("k").getInteger());
    // The key is recorded before the error is raised, so a count of exactly 3 shows that the
    // fourth entry was never started.
    if (keys.size() == 3) ErrorStack::instance().signalError<CEvalError>("t", 1, "third");
    return RTElement();
  });
  EXPECT_TRUE(eval(scan(c(array(5)), body)).isNil());
  EXPECT_EQ(keys.size(), 3u);
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
}

TEST_F(ScanTest, ContinueGoesOnOnlyInsideAGuard) {
  // Continue comes before the recording step, so no key may be recorded with or without a guard.
  H skip = node<EN_Sequence>(tree::list({node<EN_InterruptionContinue>(text("")), record()}));
  eval(scan(c(array(3)), node<EN_InterruptionGuardContinue>(skip, text(""))));
  EXPECT_FALSE(failed());
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(global("k").getInteger(), 2);
  // Without the guard the continue ends the whole scan at the first entry, leaving "k" at 0 and
  // the flag pending. It runs second because that flag would disturb a later scan.
  eval(scan(c(array(3)), skip));
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::Continue));
  EXPECT_EQ(global("k").getInteger(), 0);
}

TEST_F(ScanTest, OpenRangeEndsAfterTheLargest32BitNumber) {
  // Has no upper bound and starts two below 2147483647, so the range must stop there after three
  // numbers, without wrapping round or failing.
  H open = node<EN_IntSequence>(c(tree::num(2147483645)), H(), H(), false);
  H members = tree::script([this](EvalContext&, const tree::ScriptNode&) {
    keys.push_back(global("v").getInteger());
    return RTElement();
  });
  eval(scan(open, members));
  EXPECT_FALSE(failed()) << logText();
  EXPECT_EQ(keys, (std::vector<int64_t>{2147483645, 2147483646, 2147483647}));
}

}  // namespace
