// What a run's end pays to know that its packet can be written: the entries the run changed,
// not the packet. A ledger packet holding a value shared 2^64 times over (a chain of [x, x])
// and many integer entries takes one whole writer pass when the shared value arrives; later
// small requests on it, from the host or nested in a run, write nothing more and are
// charged the same steps whatever the size of the rest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/packets.h"
#include "eval/packet_bytes.h"
#include "eval/tree/sequence.h"
#include "eval/tree/transactions.h"
#include "general/sanitizer.h"
#include "general/run_budget.h"
#include "support/error_state.h"
#include "support/fixture_files.h"
#include "support/hostile_programs.h"
#include "support/tree_builder.h"

namespace {

using Node = tarvo::Handle<EvalNode>;

const std::string kDirectory = std::string(TARVO_TEST_FIXTURES) + "/units/";

RTElement s(const char* t) { return Create::NewString(t); }
RTElement n(long long v) { return Create::NewInteger(v); }
RTElement message(const char* name, const RTElement& targ) {
  RTElement d = Create::NewImmutableDictionary(false);
  d = D_ImmutableDictionary::immutableAdd(d, s("name"), s(name));
  return D_ImmutableDictionary::immutableAdd(d, s("targ"), targ);
}
RTElement integers(long long count) {
  RTElement d = Create::NewImmutableDictionary(false);
  for (long long i = 0; i < count; ++i) d = D_ImmutableDictionary::immutableAdd(d, n(i), n(i * i));
  return d;
}

class PacketAdmissionCost : public ErrorStateTest {
 protected:
  void SetUp() override {
    ErrorStateTest::SetUp();
    ASSERT_TRUE(units::loadUnit(fixture_files::read(kDirectory + "ledger.vorno"))) << logText();
    std::vector<unsigned char> entropy(256, 0x42);
    CarryEntropy carry(entropy.data(), entropy.size());
    driver = tree::make<Packet>(GlobalID(), HashCode::MissingHash0, carry, true);
    CarryTime time;
    time.set(1700000000, 250);
    driver->initTransactionTime(time);
    ASSERT_FALSE(failed()) << logText();
  }
  static bool failed() { return FlagStack::instance().m_errorPending; }

  RTElement eval(const Node& node) {
    FlagStack::FlagStackGuard scope;
    EvalContext context(*driver, true);
    return node->Evaluate(context);
  }
  SourceLocation at = tree::location("src/driver.vorn", 7, 3, 7, 30);

  // A ledger made by the node, then given the shared chain and `entries` integer entries by
  // a host-side change: the one writer pass of its life.
  tarvo::Handle<Packet> ledger(long long entries) {
    const RTElement made = eval(tree::nodeAt<EN_CreateDatabase>(
        at, tree::constant(s("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff")), tree::text("ledger"),
        tree::constant(n(0))));
    EXPECT_FALSE(failed()) << logText();
    tarvo::Handle<Packet> copy = tree::make<Packet>(*made.record<PK_Data>().packet);
    copy->unSeal();
    copy->updateGlobal(tree::text("chain"), hostile::sharedChain(64, n(1)));
    copy->updateGlobal(tree::text("many"), integers(entries));
    const uint64_t weighed = t_itemsWeighed;
    sealRunResult(*copy, made.record<PK_Data>().packet.get());
    EXPECT_FALSE(failed()) << logText();
    EXPECT_GT(t_itemsWeighed - weighed, uint64_t(entries)) << "the shared chain needs the writer's pass";
    return copy;
  }

  // "add" from the host on a copy of p, then the end of its run: the items the admission
  // wrote. The new packet replaces p.
  uint64_t hostAdd(tarvo::Handle<Packet>& p) {
    tarvo::Handle<Packet> copy = tree::make<Packet>(*p);
    copy->unSeal();
    std::vector<unsigned char> entropy(256, 0x17);
    CarryEntropy carry(entropy.data(), entropy.size());
    VornTime when;
    CarryTime time(when);
    RTElement result;
    bool readOnly = true;
    EXPECT_TRUE(copy->executeTransactionExternal(message("add", n(1)), result, carry, time, readOnly)) << logText();
    EXPECT_FALSE(readOnly);
    const uint64_t weighed = t_itemsWeighed;
    sealRunResult(*copy, p.get());
    EXPECT_FALSE(failed()) << logText();
    EXPECT_TRUE(copy->sealed);
    p = copy;
    return t_itemsWeighed - weighed;
  }

  // "add" nested in a run of the driver, k times on the same packet: the run's steps and the
  // items admission wrote.
  std::pair<uint64_t, uint64_t> nestedAdds(const tarvo::Handle<Packet>& p, int k) {
    const RTElement target = Create::NewPacket(p.get());
    tarvo::vector<Node> calls(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    for (int i = 0; i < k; ++i)
      calls.push_back(tree::nodeAt<EN_ExecuteTransaction>(at, tree::constant(target), tree::constant(message("add", n(i))),
                                                          false, true, false, false));
    const Node run = tree::node<EN_Sequence>(std::move(calls));
    const uint64_t weighed = t_itemsWeighed;
    RTElement last = eval(run);
    EXPECT_FALSE(failed()) << logText();
    EXPECT_TRUE(last.matchDomain(D_ImmutableDictionary::instance()));
    const EvaluationLimits& limits = EvaluationLimits::instance();
    return {limits.budget() - limits.remaining(), t_itemsWeighed - weighed};
  }

  tarvo::Handle<Packet> driver;
};

// The same small request on a ledger of 1,000 entries and on one of 1,000,000: no writer pass
// after the first, the same items measured and the same steps charged.
TEST_F(PacketAdmissionCost, ASmallRequestOnASharedStatePaysForWhatItChanged) {
#ifdef TARVO_ADDRESS_SANITIZER
  const long long large = 100000;  // a million entries take the sanitizer build minutes
#else
  const long long large = 1000000;
#endif
  struct Seen {
    uint64_t hostItems[3];
    std::pair<uint64_t, uint64_t> nested;
  };
  std::vector<Seen> seen;
  for (const long long entries : {1000LL, large}) {
    SCOPED_TRACE(entries);
    tarvo::Handle<Packet> p = ledger(entries);
    Seen row{};
    for (uint64_t& items : row.hostItems) items = hostAdd(p);
    row.nested = nestedAdds(p, 5);
    for (const uint64_t items : row.hostItems) EXPECT_LT(items, 2000u) << "a small request writes no whole packet";
    EXPECT_LT(row.nested.second, 10000u);
    seen.push_back(row);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[0].hostItems[i], seen[1].hostItems[i]) << i;
  EXPECT_EQ(seen[0].nested, seen[1].nested);
}

}  // namespace
