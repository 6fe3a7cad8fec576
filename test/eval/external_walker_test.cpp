// The external walker: classification of dictionaries, the order of visits, values that
// cannot be exported, and the nesting bound.
#include <gtest/gtest.h>

#include <string>

#include "domains/creators.h"
#include "domains/value_depth.h"
#include "eval/external_walker.h"
#include "eval/packet.h"
#include "general/run_budget.h"
#include "support/error_state.h"
#include "support/hostile_basics.h"

namespace {

// Records each visit as a word.
class Recorder final : public ExternalWalker {
 public:
  // Each visit appends one word and a space, so the expected texts end in a space too. Lower-case
  // letters mark keys, upper-case ones values.
  std::string seen;
  void createNode(bool isArray) override { seen += isArray ? "[ " : "{ "; }
  // The call does not say which kind of node ends, so arrays close with "}" as well: an empty one
  // reads "[ } ".
  void flushNode() override { seen += "} "; }
  void walkStringReducer(const RTElement& k) override { seen += "s:" + text(k) + " "; }
  void walkStringProduct(const RTElement& v) override { seen += "S:" + text(v) + " "; }
  void walkIntegerReducer(const RTElement& k) override { seen += "i:" + std::to_string(k.getInteger()) + " "; }
  void walkIntegerProduct(const RTElement& v) override { seen += "I:" + std::to_string(v.getInteger()) + " "; }
  void walkTrueReducer(const RTElement&) override { seen += "t "; }
  void walkTrueProduct(const RTElement&) override { seen += "T "; }
  void walkFalseReducer(const RTElement&) override { seen += "f "; }
  void walkFalseProduct(const RTElement&) override { seen += "F "; }
  void walkNilReducer(const RTElement&) override { seen += "n "; }
  void walkNilProduct(const RTElement&) override { seen += "N "; }

 private:
  // The string is built from the characters before the temporary that Visualize returns is
  // destroyed, so no pointer into it gets out.
  static std::string text(const RTElement& v) { return v.Visualize(false).c_str(); }
};

// set answers with the new dictionary, so each result must be assigned back. With entries present
// the walker goes by the keys, not by isArray: {0: a, 1: TRUE, 2: FALSE} made with false is still
// walked as "[". Only the empty dictionaries below show the flag.
RTElement dict(std::initializer_list<std::pair<RTElement, RTElement>> entries, bool isArray = false) {
  RTElement d = Create::NewImmutableDictionary(isArray);
  for (const auto& [k, v] : entries) d = d.set(k, v);
  return d;
}
RTElement I(long long v) { return Create::NewInteger(v); }
RTElement S(const char* v) { return Create::NewString(v); }

class ExternalWalkerTest : public ErrorStateTest {};

TEST_F(ExternalWalkerTest, ClassifiesAndVisitsInOrder) {
  struct Case {
    const char* name;
    RTElement value;
    // What walkAroundCont must return.
    bool complete;
    // The visits made up to the end or the refusal. Unsuitable keys are refused before createNode,
    // which leaves "". A value that cannot be exported is met midway, which leaves the earlier
    // visits and its own key, without the closing "}".
    std::string seen;
  };
  const Case cases[] = {
      {"array", dict({{I(0), S("a")}, {I(1), RTElement::True()}, {I(2), RTElement::False()}}), true,
       "[ i:0 S:a i:1 T i:2 F } "},
      {"gap", dict({{I(0), I(1)}, {I(2), I(1)}}), false, ""},
      {"not from 0", dict({{I(1), I(1)}, {I(2), I(1)}}), false, ""},
      {"object", dict({{S("a"), I(1)}, {S("b"), RTElement::False()}}), true, "{ s:a I:1 s:b F } "},
      {"integer then string", dict({{I(0), I(1)}, {S("a"), I(1)}}), false, ""},
      {"TRUE key", dict({{RTElement::True(), I(1)}}), false, ""},
      {"empty array", Create::NewImmutableDictionary(true), true, "[ } "},
      {"empty object", Create::NewImmutableDictionary(false), true, "{ } "},
      {"nested", dict({{S("x"), dict({{I(0), I(7)}})}}), true, "{ s:x [ i:0 I:7 } } "},
      {"third value not exportable",
       dict({{I(0), I(1)}, {I(1), I(2)}, {I(2), Create::NewBinary(tarvo::basic_string<unsigned char>())}}), false,
       "[ i:0 I:1 i:1 I:2 i:2 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    EXPECT_EQ(r.walkAroundCont(c.value), c.complete);
    EXPECT_EQ(r.seen, c.seen);
    // A refusal is told by the return value alone and raises no error.
    EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
  }
  Recorder r;
  // A bare string is refused by walkAroundCont and accepted by walkAroundAll. Both use one
  // recorder, so "S:x " also shows that the refused walk recorded nothing.
  EXPECT_FALSE(r.walkAroundCont(S("x")));
  EXPECT_TRUE(r.walkAroundAll(S("x")));
  EXPECT_EQ(r.seen, "S:x ");
}

// The deepest value that can be made is walked whole; one level more is refused where it
// would be made, so the walker's own refusal stays a last guard.
TEST_F(ExternalWalkerTest, TheDeepestValueIsWalkedWhole) {
  RTElement value = I(1);
  // Each turn wraps the value in one more array, so the integer ends up under exactly
  // kMaxValueDepth dictionaries.
  for (int i = 0; i < tarvo::kMaxValueDepth; ++i) value = dict({{I(0), value}});
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  {
    Recorder r;
    FlagStack::FlagStackGuard scope;
    EXPECT_TRUE(r.walkAroundAll(value));
  }
  EXPECT_TRUE(dict({{I(0), value}}).isNil());
  // Position 0 means that nothing was logged before this message, so the whole walk above was
  // silent.
  EXPECT_EQ(logText().find("EVAL_ERROR: Value nested deeper than 256 levels"), 0u) << logText();
}

// The output holds a shared dictionary once per place: inside a run each place pays for its
// entries, and a chain of 64 [x, x] ends with the step error instead of 2^64 visits.
TEST_F(ExternalWalkerTest, SharedPartsArePaidPerPlace) {
  {
    EvaluationRun run;
    const uint64_t before = EvaluationLimits::instance().remaining();
    Recorder r;
    EXPECT_TRUE(r.walkAroundAll(hostile::sharedChain(4, I(1))));
    // The outermost dictionary has 2 entries, and each level below doubles the places: 2 + 4 + 8 +
    // 16 = 30 steps, although the chain has just four dictionaries.
    EXPECT_EQ(before - EvaluationLimits::instance().remaining(), 2u + 4 + 8 + 16);
  }
  // A full walk of 64 levels would take 2^65 - 2 steps; the small budget ends it soon.
  EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, 10000);
  {
    EvaluationRun run;
    Recorder r;
    EXPECT_FALSE(r.walkAroundAll(hostile::sharedChain(64, I(1))));
  }
  // The limits belong to the process, so they are put back for later tests. The checks above are
  // EXPECTs, which do not return early and skip this.
  EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, tarvo::kEvaluationStepBudget);
  EXPECT_NE(logText().find("Evaluation step limit exceeded"), std::string::npos) << logText();
}

}  // namespace
