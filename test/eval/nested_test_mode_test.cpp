// The packet nodes in test mode: a nested run takes neither entropy nor time from the
// evaluating packet, which may have no time at all; the nested packet uses its own stream
// and the system clock.
#include <gtest/gtest.h>

#include <cstring>

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/packets.h"
#include "domains/time.h"
#include "eval/packet.h"
#include "general/evaluation_regime.h"
#include "support/error_state.h"
#include "support/nested_unit_fixtures.h"

namespace {

// As a namespace-scope constant, this makes the call during static initialization, ahead of the
// test bodies.
const bool kModeFixed = EvaluationRegime::TestMode(1);

using tree::text;
using Node = tarvo::Handle<EvalNode>;

RTElement message(const char* name, const RTElement& targ) {
  // immutableAdd returns the extended dictionary, so its result has to be carried into the second
  // call; together they give a message with the keys name and targ.
  RTElement d = D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false), Create::NewString("name"),
                                                    Create::NewString(name));
  return D_ImmutableDictionary::immutableAdd(d, Create::NewString("targ"), targ);
}

// Compares the position as well as the three 32-byte buffers, so a draw that merely moved forward
// within the current output would show.
bool sameGenerator(const RandomNumberAndIDGenerator& a, const RandomNumberAndIDGenerator& b) {
  return std::memcmp(a.seed, b.seed, 32) == 0 && std::memcmp(a.block, b.block, 32) == 0 &&
         std::memcmp(a.output, b.output, 32) == 0 && a.position == b.position;
}

class NestedTestMode : public ErrorStateTest {};

TEST_F(NestedTestMode, NothingIsDrawnFromTheEvaluatingPacket) {
  ASSERT_TRUE(units::load(nested_fixtures::ledger())) << logText();
  CarryEntropy none;
  // The host is in test mode and has no transaction time. The two assertions below hold the test
  // to that setup, without which the time in the answer could have come from the host.
  Packet host(GlobalID(), HashCode::MissingHash0, none, true);
  ASSERT_TRUE(host.TestMode);
  ASSERT_EQ(host.transactionTime(), nullptr);
  // A copy, not a reference, taken before either node runs, so the final comparison covers both
  // the creation and the transaction.
  const RandomNumberAndIDGenerator before = host.RandGenerator;
  EvalContext context(host, true);
  FlagStack::FlagStackGuard scope;

  const SourceLocation at = tree::location("src/driver.vorn", 1, 1, 1, 9);
  const RTElement made =
      tree::nodeAt<EN_CreateDatabase>(at, tree::constant(Create::NewString(std::string(64, '7').c_str())),
                                      text("ledger"), tree::constant(Create::NewInteger(3LL)))
          ->Evaluate(context);
  ASSERT_TRUE(made.matchDomain(D_Packets::instance())) << logText();
  // Refers to the packet held by made, so made has to outlive it. The value 3 passed at creation
  // is then found in the nested packet's global n.
  const Packet& nested = *made.record<PK_Data>().packet;
  EXPECT_TRUE(nested.TestMode);
  EXPECT_TRUE(nested.lookupGlobal(text("n")) == Create::NewInteger(3LL));

  // Sends the message "when" with a NIL argument to the nested packet. Element 1 of the answer
  // must be a time, although the host has none to give.
  const RTElement answer = tree::nodeAt<EN_ExecuteTransaction>(at, tree::constant(made),
                                                               tree::constant(message("when", RTElement())), false,
                                                               false, true, false)
                               ->Evaluate(context);
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  EXPECT_TRUE(answer[1].matchDomain(D_Time::instance()));  // the system clock
  EXPECT_TRUE(sameGenerator(host.RandGenerator, before));
}

}  // namespace
