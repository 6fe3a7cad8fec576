// Packets in test mode: entropy from the packet's own generator, and key material from it;
// and the settings a program can change (the default hash type only in test mode), put back
// when its run fails.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "eval/packet.h"
#include "eval/packet_bytes.h"
#include "eval/tree/sequence.h"
#include "eval/tree_evaluator.h"
#include "general/crypto_hash.h"
#include "general/evaluation_regime.h"
#include "general/serialization/s_annotations.h"
#include "support/error_state.h"
#include "support/hostile_basics.h"
#include "support/nested_unit_fixtures.h"
#include "support/unit_builder.h"

namespace {

const bool kModeFixed = EvaluationRegime::TestMode(1);

using PacketTestMode = ErrorStateTest;

TEST_F(PacketTestMode, WithoutEntropyTheBufferComesFromTheGenerator) {
  std::array<unsigned char, 32> s{};
  s.fill(0x11);
  CarryEntropy none;
  Packet p(GlobalID(s), HashCode::MissingHash0, none, true);
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  EXPECT_TRUE(p.TestMode);
  EXPECT_TRUE(p.entropyReady);
  EXPECT_FALSE(p.entropySupplied);
  // The first 256 bytes from the seed SeriesID: eight blocks.
  Packet fresh;
  std::memcpy(fresh.RandGenerator.seed, p.SeriesID.data(), 32);
  std::vector<unsigned char> expected(256);
  fresh.nextBytes(expected.data(), expected.size());
  EXPECT_EQ(std::vector<unsigned char>(p.entropyBuffer, p.entropyBuffer + 256), expected);
  EXPECT_EQ(std::memcmp(p.RandGenerator.seed, fresh.RandGenerator.seed, 32), 0);
  // Key material may come from it in test mode.
  unsigned char key[32];
  p.useEntropy(key, sizeof key);
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
}

TEST_F(PacketTestMode, SuppliedEntropyIsUsedInTestModeToo) {
  std::vector<unsigned char> e(256, 3), f(256, 3);
  f[0] = 4;
  std::array<unsigned char, 32> s{};
  CarryEntropy a(e.data(), 256), b(f.data(), 256);
  Packet pa(GlobalID(s), HashCode::MissingHash0, a, true);
  Packet pb(GlobalID(s), HashCode::MissingHash0, b, true);
  EXPECT_TRUE(pa.entropySupplied);
  EXPECT_NE(pa.generateNewUniqueID(), pb.generateNewUniqueID());
}

TEST_F(PacketTestMode, AnEmptyPacketHasNoEntropyForKeys) {
  Packet p;
  unsigned char key[8];
  {
    FlagStack::FlagStackGuard scope;
    p.useEntropy(key, sizeof key);
  }
  EXPECT_EQ(logText(), "EVAL_ERROR: Requesting secure entropy when none was supplied in this transaction\n");
}

}  // namespace

namespace {

// A packet made outside test mode cannot be loaded in it, whatever its hash says.
TEST_F(PacketTestMode, APacketMarkedNontestIsRefused) {
  std::array<unsigned char, 32> s{};
  s.fill(0x12);
  CarryEntropy none;
  tarvo::Handle<Packet> p(
      tarvo::allocator()->allocate_and_construct<Packet>(1, GlobalID(s), HashCode::MissingHash0, none, true));
  p->TestMode = false;
  p->seal();
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  ASSERT_TRUE(writePacketBytes(*p, out)) << logText();
  std::vector<unsigned char> bytes(out.size().v());
  out.dump(bytes.data());
  EXPECT_FALSE(readPacketBytes(bytes.data(), bytes.size()));
  EXPECT_NE(logText().find("EVAL_ERROR: Test mode mismatch, packet has test mode marked NONTEST but the wrapper is in "
                           "the regime TEST"),
            std::string::npos)
      << logText();
}

}  // namespace

namespace {

using hostile::c;
using hostile::callOf;
using H = tarvo::Handle<EvalNode>;

H seq(std::initializer_list<H> items) { return tree::node<EN_Sequence>(tree::list(items)); }

RTElement S(const char* text) { return Create::NewString(text); }

class FailedRunSettings : public ErrorStateTest {
 protected:
  void TearDown() override {
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, tarvo::kEvaluationStepBudget);
    EvaluationLimits::instance().setMemoryBudgetForTesting(tarvo::kEvaluationMemoryBudget);
    DefaultHashType::instance() = HashType::BL2B;
    AnnotationHolder::enableAnnotations(0);
    ErrorStateTest::TearDown();
  }

  // One run of root on a fresh packet, as the host runs it: whether it succeeded (its value
  // in out), the error state cleared afterwards.
  static bool run(const H& root, RTElement& out, uint64_t steps = tarvo::kEvaluationStepBudget) {
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, steps);
    Packet packet;
    EvalContext context(packet, true);
    bool ran;
    {
      FlagStack::FlagStackGuard scope;
      ran = TreeEvaluator::evaluate(context, root, out) && !FlagStack::instance().m_errorPending;
    }
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, tarvo::kEvaluationStepBudget);
    clearErrorState();
    return ran;
  }
  static bool run(const H& root, uint64_t steps = tarvo::kEvaluationStepBudget) {
    RTElement out;
    return run(root, out, steps);
  }
};

// A run that sets the default hash type and then meets the step limit: the next run's
// _value_id is what it was before, and a unit written under the default still loads.
TEST_F(FailedRunSettings, TheNextRunAndTheNextUnitLoadSeeTheDefaultAsBefore) {
  const std::vector<unsigned char> unit = units::bytesOf(*units::make("other", c(Create::NewInteger(7LL))));
  ASSERT_FALSE(unit.empty()) << logText();
  const H valueId = callOf("_value_id", {Create::NewInteger(5LL)});
  RTElement before, after;
  ASSERT_TRUE(run(valueId, before));

  EXPECT_FALSE(run(seq({callOf("_set_default_hash_type", {S("S256")}), hostile::openScan(c(RTElement::True()))}), 2000));
  EXPECT_EQ(DefaultHashType::instance(), HashType::BL2B);
  ASSERT_TRUE(run(valueId, after));
  EXPECT_TRUE(after == before);
  EXPECT_TRUE(units::loadUnit(unit)) << logText();
}

// Each setting a program can change, after a run that changed it and then ended each way: a
// success (a caught error included) keeps the change for the process, every failure puts it
// back. (Test mode is fixed by the host; the stream and JSON limits are per call.)
TEST_F(FailedRunSettings, OnlyASuccessfulRunsChangeStands) {
  const struct {
    const char* name;
    std::function<H()> change;
    std::function<bool()> changed;
  } settings[] = {
      {"the default hash type", [] { return callOf("_set_default_hash_type", {S("S256")}); },
       [] { return DefaultHashType::instance() == HashType::S256; }},
      {"the stream-annotation switch", [] { return callOf("_stream_annotations", {Create::NewInteger(1LL)}); },
       [] { return AnnotationHolder::isEnabled(); }},
  };
  const struct {
    const char* name;
    std::function<H()> then;
    uint64_t steps, memory;
    bool succeeds;
  } endings[] = {
      {"success", [] { return c(Create::NewInteger(1LL)); }, tarvo::kEvaluationStepBudget,
       tarvo::kEvaluationMemoryBudget, true},
      {"a caught error", [] { return tree::node<EN_ErrIgnore>(callOf("_assert", {RTElement::False()})); },
       tarvo::kEvaluationStepBudget, tarvo::kEvaluationMemoryBudget, true},
      {"an error", [] { return callOf("_assert", {RTElement::False()}); }, tarvo::kEvaluationStepBudget,
       tarvo::kEvaluationMemoryBudget, false},
      {"the step limit", [] { return hostile::openScan(c(RTElement::True())); }, 2000, tarvo::kEvaluationMemoryBudget,
       false},
      {"the memory limit", [] { return callOf("_str_to_lower", {hostile::text(1 << 20)}); },
       tarvo::kEvaluationStepBudget, 64 << 10, false},
  };
  for (const auto& setting : settings) {
    for (const auto& ending : endings) {
      SCOPED_TRACE(std::string(setting.name) + ", then " + ending.name);
      DefaultHashType::instance() = HashType::BL2B;
      AnnotationHolder::enableAnnotations(0);
      EvaluationLimits::instance().setMemoryBudgetForTesting(ending.memory);
      EXPECT_EQ(run(seq({setting.change(), ending.then()}), ending.steps), ending.succeeds);
      EvaluationLimits::instance().setMemoryBudgetForTesting(tarvo::kEvaluationMemoryBudget);
      EXPECT_EQ(setting.changed(), ending.succeeds);
    }
  }
}

// name(arguments...) as a unit holds it: a default slot for each item.
H unitCall(const char* name, const std::vector<RTElement>& arguments) {
  tarvo::vector<H> items(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  tarvo::vector<H> defaults(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  items.push_back(c(hostile::builtin(name)));
  for (const RTElement& a : arguments) items.push_back(c(a));
  for (size_t i = 0; i < items.size().v(); ++i) defaults.push_back(H());
  return tree::node<EN_Reduction>(std::move(items), std::move(defaults));
}

// The change, then the nested run's failure.
H abortingAfterTheChange() {
  return seq({unitCall("_set_default_hash_type", {S("S256")}), unitCall("_abort_transaction", {S("undone")})});
}

// A request for transaction name on a packet made in the run from unit.
H request(const char* unit, const char* name, bool catchErrors) {
  const RTElement t = D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false), S("name"), S(name));
  const H made = tree::node<EN_CreateDatabase>(c(S(std::string(64, '5').c_str())), tree::text(unit), H());
  return tree::node<EN_ExecuteTransaction>(made, c(t), false, false, true, catchErrors);
}

// A nested run that changes the default hash type and fails takes the change with it, though
// the run around it catches the failure and succeeds; one that succeeds keeps it, as a run
// does. The next run's _value_id tells.
TEST_F(FailedRunSettings, ANestedRunThatFailsTakesItsChangeWithIt) {
  using nested_fixtures::decoder;
  using nested_fixtures::transaction;
  // "fail" makes the change and aborts, "ok" makes it; the second unit's "__init" fails so.
  ASSERT_TRUE(units::load(units::make("settings-nested", seq({decoder(), transaction("fail", abortingAfterTheChange(), false, 10),
                                                               transaction("ok", unitCall("_set_default_hash_type", {S("S256")}), false, 20)}))))
      << logText();
  ASSERT_TRUE(units::load(units::make("settings-init", seq({decoder(), transaction("__init", abortingAfterTheChange(), false, 10)}))))
      << logText();
  const H valueId = callOf("_value_id", {S("x")});
  RTElement before;
  ASSERT_TRUE(run(valueId, before));
  const struct {
    const char* name;
    std::function<H()> outer;
    bool changed;
  } cases[] = {
      {"a request caught as data", [] { return request("settings-nested", "fail", true); }, false},
      {"a failed request caught by the outer run",
       [] { return tree::node<EN_ErrIgnore>(request("settings-nested", "fail", false)); }, false},
      {"a packet whose __init fails, caught by the outer run",
       [] {
         return tree::node<EN_ErrIgnore>(tree::node<EN_CreateDatabase>(c(S(std::string(64, '5').c_str())),
                                                                       tree::text("settings-init"), c(Create::NewInteger(1LL))));
       },
       false},
      {"a request that succeeds", [] { return request("settings-nested", "ok", true); }, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    DefaultHashType::instance() = HashType::BL2B;
    const H outer = k.outer();
    EXPECT_TRUE(run(outer));
    EXPECT_EQ(DefaultHashType::instance() == HashType::S256, k.changed);
    RTElement after;
    ASSERT_TRUE(run(valueId, after));
    EXPECT_EQ(after == before, !k.changed);
  }
}

}  // namespace
