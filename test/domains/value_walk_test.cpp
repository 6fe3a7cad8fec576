// The walk over every value a value holds enters each trie unit once, and meets each
// distinct value first where a walk over every path would.
#include "domains/value_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "domains/creators.h"
#include "support/blinded_view.h"
#include "support/error_state.h"
#include "support/hostile_basics.h"

namespace {

// Checks the walk over the values a value holds against a plain recursive one. Values are built
// from integers, short texts, nested dictionaries and blinded views, so that the same trie parts
// are reached along several paths. Both walks record the addresses of the elements they visit, so
// "the same value" means the same place in memory, not equal content, and the root must stay alive
// while the lists are compared. Further tests count the visits and the evaluation steps paid, and
// cover how the callback's answer or an exhausted step budget ends the walk.
class ValueWalkTest : public ErrorStateTest {
 protected:
  static RTElement n(long long v) { return Create::NewInteger(v); }
  static RTElement with(RTElement d, const RTElement& k, const RTElement& v) {
    return D_ImmutableDictionary::immutableAdd(d, k, v);
  }
  static RTElement wide(long long count) {
    RTElement d = Create::NewImmutableDictionary(false);
    // The texts repeat in a cycle of three: keys 0, 1, 2, 3 get text(1), text(2), text(3),
    // text(1).
    for (long long i = 0; i < count; ++i) d = with(d, n(i), hostile::text(1 + i % 3));
    return d;
  }

  // Every path, depth first, keys before values: the values met, each kept where first met.
  static void everyPath(const RTElement& v, std::vector<const RTElement*>& out) {
    // Recorded before its entries are followed, so a holder comes ahead of what it holds.
    out.push_back(&v);
    if (v.matchDomain(D_ImmutableDictionary::instance())) {
      for (auto it = D_ImmutableDictionary::data(v).Contents.begin(&ID_Set::DefaultCondition::Instance()); it.more();
           it.next()) {
        everyPath(it.datum()->Key, out);
        everyPath(it.datum()->Value, out);
      }
    } else if (v.matchDomain(D_BlindedDictionary::instance())) {
      for (auto it = D_BlindedDictionary::data(v).Contents.begin(&BD_Set::DefaultCondition::Instance()); it.more();
           it.next()) {
        // A hidden entry is passed over before its pair is touched.
        if (it.datum()->isHidden()) continue;
        everyPath(it.datum()->pair.Key, out);
        everyPath(it.datum()->pair.Value, out);
      }
    }
  }
  // Keeps the first of each address in order. The search is linear in what was kept, which suits
  // only small cases.
  static std::vector<const RTElement*> firstMeetings(const std::vector<const RTElement*>& met) {
    std::vector<const RTElement*> kept;
    for (const RTElement* v : met)
      if (std::find(kept.begin(), kept.end(), v) == kept.end()) kept.push_back(v);
    return kept;
  }
  // Enters everything, so the walk must finish and return true; repeats, if any, stay in the list
  // for callers to count.
  static std::vector<const RTElement*> walked(const RTElement& root) {
    std::vector<const RTElement*> met;
    EXPECT_TRUE(value_walk::forEachDistinct(root, [&](const RTElement& v) {
      met.push_back(&v);
      return value_walk::Next::kEnter;
    }));
    return met;
  }
};

TEST_F(ValueWalkTest, DistinctValuesComeInTheOrderOfEveryPath) {
  const RTElement big = wide(40);
  const RTElement shared = with(with(Create::NewImmutableDictionary(false), n(7), big), n(8), hostile::text(2));
  // Three dictionaries grown from one 40-entry base, two of them by a single added key.
  const RTElement versions =
      with(with(with(Create::NewImmutableDictionary(false), n(0), with(big, n(100), n(1))), n(1), with(big, n(101), n(2))),
           n(2), big);
  const RTElement deepFirst =
      with(with(Create::NewImmutableDictionary(false), n(0), with(Create::NewImmutableDictionary(false), n(0), shared)),
           n(1), shared);
  // Only the entry under key 1 is asked to be shown.
  const RTElement inView = viewShowing(with(deepFirst, n(5), shared), {n(1).getDomain()->getKeyCode(n(1))}, HashType::BL2B);
  const struct {
    const char* what;
    RTElement value;
  } cases[] = {
      {"chain of 6 [x, x]", hostile::sharedChain(6, hostile::text(1))},
      {"versions sharing most of a trie", versions},
      {"met deep first, then near the top", deepFirst},
      {"a view showing one entry", with(with(Create::NewImmutableDictionary(false), n(0), inView), n(1), inView)},
      {"a text", hostile::text(3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<const RTElement*> all;
    everyPath(c.value, all);
    // Repeats are dropped on both sides, so this checks the order of first meetings only. The
    // chain stays at 6 levels because everyPath makes 253 visits there for 25 distinct places,
    // about doubling with each level.
    EXPECT_EQ(firstMeetings(walked(c.value)), firstMeetings(all));
    EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
  }
}

// A chain of 64 [x, x]: 2^64 paths, 128 entries, each key and value visited once.
TEST_F(ValueWalkTest, SharedPartsAreEnteredOnceAndPaidOnce) {
  const RTElement chain = hostile::sharedChain(64, n(1));
  // 64 levels of two entries give 128 entries, a key and a value each, plus the root: 257.
  EXPECT_EQ(walked(chain).size(), 1u + 2 * 128);
  EvaluationRun run;
  const uint64_t before = EvaluationLimits::instance().remaining();
  EXPECT_EQ(walked(chain).size(), 1u + 2 * 128);
  EXPECT_EQ(before - EvaluationLimits::instance().remaining(), 128u / value_walk::kEntriesPerStep);
  // A part of a step is paid as a whole one.
  EXPECT_EQ(walked(with(Create::NewImmutableDictionary(false), n(1), n(2))).size(), 3u);
  // Still measured from the first reading, so it holds the chain's steps plus one for the single
  // entry.
  EXPECT_EQ(before - EvaluationLimits::instance().remaining(), 128u / value_walk::kEntriesPerStep + 1);
}

TEST_F(ValueWalkTest, VisitEndsOrPrunesTheWalk) {
  const RTElement chain = hostile::sharedChain(64, n(1));
  int visits = 0;
  EXPECT_FALSE(value_walk::forEachDistinct(chain, [&](const RTElement&) {
    return ++visits == 3 ? value_walk::Next::kStop : value_walk::Next::kEnter;
  }));
  // The visit that answers kStop is itself counted, and the walk returns false.
  EXPECT_EQ(visits, 3);
  visits = 0;
  EXPECT_TRUE(value_walk::forEachDistinct(chain, [&](const RTElement&) {
    ++visits;
    return value_walk::Next::kSkip;
  }));
  // Skipping the root leaves nothing else to visit, yet the walk counts as completed and returns
  // true.
  EXPECT_EQ(visits, 1);
}

// A run that cannot pay ends the walk with the step error.
TEST_F(ValueWalkTest, ARunThatCannotPayEndsIt) {
  EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, 20);
  {
    EvaluationRun run;
    EXPECT_FALSE(value_walk::forEachDistinct(hostile::sharedChain(64, n(1)),
                                             [](const RTElement&) { return value_walk::Next::kEnter; }));
  }
  // The limits object is shared, so the usual budget is put back once the run's scope has closed.
  // The checks above are EXPECTs, which do not return early and so cannot skip this.
  EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, tarvo::kEvaluationStepBudget);
  EXPECT_NE(logText().find("Evaluation step limit exceeded"), std::string::npos) << logText();
}

}  // namespace
