// A run may not leave a packet the host could not save: the end of a run writes nothing but
// runs the writer over the sealed packet, and a packet past any of the writer's limits is
// refused with one evaluation error naming the limit.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "eval/packet_bytes.h"
#include "general/serialization/s_core_safebinary.h"
#include "general/evaluation_regime.h"
#include "general/log_accumulator.h"
#include "general/sanitizer.h"
#include "eval/eval_context.h"
#include "eval/tree/sets.h"
#include "eval/tree_evaluator.h"
#include "support/error_state.h"
#include "support/hostile_programs.h"
#include "support/tree_builder.h"

namespace {

// A program of its own: outside test mode, as the packets it writes are made by hosts.
const bool kModeFixed = EvaluationRegime::TestMode(0);

const std::string kRefused = "Packet state too large to be written: ";

class PacketWriterLimit : public ErrorStateTest {
 protected:
  tarvo::Handle<Packet> fresh() {
    std::vector<unsigned char> entropy(256, 7);
    CarryEntropy carry(entropy.data(), entropy.size());
    return tree::make<Packet>(GlobalID(), HashCode::MissingHash0, carry, true);
  }
  // A dictionary of n integer keys, each to its own square.
  static RTElement integers(long long n) {
    RTElement d = Create::NewImmutableDictionary(false);
    for (long long i = 0; i < n; ++i) d = D_ImmutableDictionary::immutableAdd(d, Create::NewInteger(i), Create::NewInteger(i * i));
    return d;
  }
  // States of a million entries take the release build seconds and the sanitizer build many
  // minutes: there the release pass's run stands for them.
  static bool tooSlowHere() {
#ifdef TARVO_ADDRESS_SANITIZER
    return true;
#else
    return false;
#endif
  }
  // The log's first line: the one error the refusal leaves.
  std::string firstLine() {
    const std::string text = logText();
    return text.substr(0, text.find('\n'));
  }
};

// Writer limits a state can pass, each just under and just over: the fields of one object
// (a dictionary is one object of n + 3 fields, at most 2^20) and the items of the stream
// (16,777,215; an integer-to-integer entry takes 11, two dictionary globals 79 besides).
TEST_F(PacketWriterLimit, APacketJustUnderEachLimitIsWrittenAndJustOverIsRefused) {
  if (tooSlowHere()) GTEST_SKIP() << "a million entries: run by the release pass";
  const RTElement largest = integers(1048573);
  const RTElement million = integers(1000000);
  const RTElement rest = integers(525194);
  const auto oneMore = [](const RTElement& d) {
    return D_ImmutableDictionary::immutableAdd(d, Create::NewInteger(-1LL), Create::NewInteger(1LL));
  };
  struct Case {
    const char* what;
    std::vector<RTElement> globals;
    const char* limit;  // empty: the packet is written and read back
  };
  const Case cases[] = {
      {"largest dictionary", {largest}, ""},
      {"one entry more", {oneMore(largest)}, "BinaryWriterCore: object too long in the stream"},
      {"items just under the limit", {million, rest}, ""},
      {"one entry more", {million, oneMore(rest)}, "BinaryWriterCore: too many items in stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearErrorState();
    tarvo::Handle<Packet> p = fresh();
    for (size_t i = 0; i < c.globals.size(); ++i) p->updateGlobal(tree::text("d" + std::to_string(i)), c.globals[i]);
    ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
    sealRunResult(*p);
    if (*c.limit != '\0') {
      EXPECT_EQ(firstLine(), "EVAL_ERROR: " + kRefused + c.limit) << logText();
      EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
      EXPECT_FALSE(p->sealed);
      continue;
    }
    ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
    ASSERT_TRUE(p->sealed);
    uint64_t items = 0;
    EXPECT_TRUE(admitPacketBytes(*p, &items));
    EXPECT_LE(items, BinaryWriterCore::kMaxItems);
    tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
    ASSERT_TRUE(writePacketBytes(*p, out)) << logText();
    std::vector<unsigned char> bytes(out.size().v());
    out.dump(bytes.data());
    tarvo::Handle<Packet> back = readPacketBytes(bytes.data(), bytes.size());
    ASSERT_TRUE(back) << logText();
    EXPECT_TRUE(back->getHash() == p->getHash());
  }
}

// The cached bound is never below what the writer takes (items, with a 256th of the
// bytes), whatever the state holds: nested, shared, empty and text-keyed dictionaries and
// long texts; and, where nothing is shared, it stays within twice that.
TEST_F(PacketWriterLimit, TheCachedBoundIsNeverBelowTheWritersCount) {
  const RTElement small = integers(300);
  RTElement nested = Create::NewImmutableDictionary(false);
  for (long long i = 0; i < 40; ++i) nested = D_ImmutableDictionary::immutableAdd(nested, Create::NewInteger(i), small);
  RTElement texts = Create::NewImmutableDictionary(false);
  for (long long i = 0; i < 500; ++i)
    texts = D_ImmutableDictionary::immutableAdd(texts, Create::NewString(("key " + std::to_string(i)).c_str()),
                                                Create::NewString(std::string(i, 'x').c_str()));
  const RTElement deep = D_ImmutableDictionary::immutableAdd(
      Create::NewImmutableDictionary(false), Create::NewImmutableDictionary(false),
      D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false), Create::NewInteger(1LL), nested));
  struct Case {
    const char* what;
    std::vector<RTElement> globals;
    bool shared;  // the writer writes a shared value once, the bound once per place
  };
  const Case cases[] = {
      {"nothing", {}, false},
      {"integers", {Create::NewInteger(1LL), Create::NewInteger(-1234567890123LL)}, false},
      {"a long text", {Create::NewString(std::string(100000, 'y').c_str())}, false},
      {"one dictionary", {integers(5000)}, false},
      {"empty dictionaries", {Create::NewImmutableDictionary(false), Create::NewImmutableDictionary(true)}, false},
      {"nested, the inner one shared", {nested}, true},
      {"one dictionary held twice", {small, small}, true},
      {"texts", {texts}, false},
      {"a dictionary key", {deep}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarvo::Handle<Packet> p = fresh();
    for (size_t i = 0; i < c.globals.size(); ++i) p->updateGlobal(tree::text("g" + std::to_string(i)), c.globals[i]);
    p->seal();
    uint64_t exact = 0;
    ASSERT_TRUE(admitPacketBytes(*p, &exact)) << logText();
    tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
    ASSERT_TRUE(writePacketBytes(*p, out)) << logText();
    exact += (out.size().v() + 255) / 256;
    const uint64_t bound = packetItemsBound(*p);
    EXPECT_GE(bound, exact);
    if (!c.shared) {
      EXPECT_LE(bound, 2 * exact + 100);
    }
    // Measured once: the units keep it.
    EXPECT_EQ(packetItemsBound(*p), bound);
  }
}

// The bound of a run from a sealed packet (the weight that packet was admitted with, plus
// what the run changed) is never below what the writer takes for the new packet, and for a
// small change of a large state it is the size of the change.
TEST_F(PacketWriterLimit, TheBoundFromThePacketBeforeIsNeverBelowTheWritersCount) {
  const RTElement big = integers(5000);
  RTElement nested = Create::NewImmutableDictionary(false);
  for (long long i = 0; i < 40; ++i) nested = D_ImmutableDictionary::immutableAdd(nested, Create::NewInteger(i), integers(50));
  const auto with = [](const RTElement& d, long long k, const RTElement& v) {
    return D_ImmutableDictionary::immutableAdd(d, Create::NewInteger(k), v);
  };
  const auto at = [](const RTElement& d, long long k) { return D_ImmutableDictionary::lookup(d, Create::NewInteger(k)); };
  struct Case {
    const char* what;
    std::function<void(Packet&)> change;
    uint64_t most;  // the most the change may add
  };
  const Case cases[] = {
      {"a new global", [](Packet& p) { p.updateGlobal(tree::text("n"), Create::NewInteger(7LL)); }, 100},
      {"an entry added to the large dictionary",
       [&](Packet& p) { p.updateGlobal(tree::text("big"), with(p.lookupGlobal(tree::text("big")), -1, Create::NewInteger(1LL))); },
       200},
      {"an entry of the large dictionary replaced",
       [&](Packet& p) { p.updateGlobal(tree::text("big"), with(p.lookupGlobal(tree::text("big")), 17, big)); }, kItemsMax},
      {"an entry removed from the large dictionary",
       [&](Packet& p) { p.updateGlobal(tree::text("big"), with(p.lookupGlobal(tree::text("big")), 17, RTElement())); }, 200},
      {"an entry of a nested dictionary replaced",
       [&](Packet& p) {
         const RTElement outer = p.lookupGlobal(tree::text("nested"));
         p.updateGlobal(tree::text("nested"), with(outer, 3, with(at(outer, 3), 9, Create::NewString(std::string(300, 'q').c_str()))));
       },
       300},
      {"the large dictionary held again",
       [&](Packet& p) { p.updateGlobal(tree::text("again"), p.lookupGlobal(tree::text("big"))); }, kItemsMax},
      {"the large dictionary replaced by a text",
       [](Packet& p) { p.updateGlobal(tree::text("big"), Create::NewString(std::string(100000, 't').c_str())); }, 1000},
      {"a chain of [x, x] 64 deep",
       [](Packet& p) { p.updateGlobal(tree::text("chain"), hostile::sharedChain(64, Create::NewInteger(1LL))); },
       kItemsMax},
      // Compared level by level, each of its dictionaries once, not along its 2^64 paths.
      {"a chain of [x, x] 64 deep replaced by another",
       [](Packet& p) { p.updateGlobal(tree::text("old chain"), hostile::sharedChain(64, Create::NewInteger(2LL))); },
       64 * 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarvo::Handle<Packet> from = fresh();
    from->updateGlobal(tree::text("big"), big);
    from->updateGlobal(tree::text("nested"), nested);
    from->updateGlobal(tree::text("old chain"), hostile::sharedChain(64, Create::NewInteger(1LL)));
    from->seal();
    ASSERT_TRUE(admitPacketBytes(*from)) << logText();
    tarvo::Handle<Packet> p = tree::make<Packet>(*from);
    p->unSeal();
    c.change(*p);
    p->seal();
    ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
    const uint64_t change = changedItemsBound(*p, *from);
    uint64_t exact = 0;
    ASSERT_TRUE(admitPacketBytes(*p, &exact)) << logText();
    tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
    ASSERT_TRUE(writePacketBytes(*p, out)) << logText();
    exact += (out.size().v() + 255) / 256;
    EXPECT_GE(from->writtenWeight + change, exact);
    EXPECT_LE(change, c.most);
  }
}

// A program that leaves more entries in one dictionary than the writer can put in one object
// (two dictionaries of 600,000 entries joined in one step) runs to its end and is refused
// there; the packet it started from stays as it was and takes the next run.
TEST_F(PacketWriterLimit, AProgramLeavingAnUnwritableStateIsRefusedAtItsEnd) {
  if (tooSlowHere()) GTEST_SKIP() << "a million entries: run by the release pass";
  RTElement low = Create::NewImmutableDictionary(false), high = Create::NewImmutableDictionary(false);
  for (long long i = 0; i < 600000; ++i) {
    low = D_ImmutableDictionary::immutableAdd(low, Create::NewInteger(i), Create::NewInteger(i));
    high = D_ImmutableDictionary::immutableAdd(high, Create::NewInteger(-1 - i), Create::NewInteger(i));
  }
  tarvo::Handle<Packet> host = fresh();
  host->updateGlobal(tree::text("low"), low);
  sealRunResult(*host);
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  const HashCode before = host->getHash();

  const tarvo::Handle<EvalNode> joined =
      hostile::assign("all", tree::node<EN_SetCombinator>(hostile::global("low"), hostile::c(high)));
  tarvo::Handle<Packet> run = tree::make<Packet>(*host);
  run->unSeal();
  {
    EvalContext context(*run, false);
    RTElement result;
    ASSERT_TRUE(TreeEvaluator::evaluate(context, joined, result)) << logText();
  }
  EXPECT_EQ(D_ImmutableDictionary::data(run->lookupGlobal(tree::text("all"))).Contents.Size(), 1200000u);
  sealRunResult(*run, host.get());
  EXPECT_EQ(firstLine(), "EVAL_ERROR: " + kRefused + "BinaryWriterCore: object too long in the stream") << logText();
  clearErrorState();

  EXPECT_TRUE(host->getHash() == before);
  tarvo::Handle<Packet> next = tree::make<Packet>(*host);
  next->unSeal();
  {
    EvalContext context(*next, false);
    RTElement result;
    EXPECT_TRUE(TreeEvaluator::evaluate(context, hostile::assign("n", hostile::c(Create::NewInteger(1LL))), result));
  }
  sealRunResult(*next, host.get());
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
}

// A refused run leaves the packet it started from as it was: the host's packet is only ever
// copied by a run, and the copy is what is refused.
TEST_F(PacketWriterLimit, TheHostsPacketStaysAsItWas) {
  if (tooSlowHere()) GTEST_SKIP() << "a million entries: run by the release pass";
  tarvo::Handle<Packet> host = fresh();
  host->updateGlobal(tree::text("d"), integers(1048573));
  sealRunResult(*host);
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  tarvo::ostream_memory<unsigned char> before{tarvo::allocator()};
  ASSERT_TRUE(writePacketBytes(*host, before));

  tarvo::Handle<Packet> run = tree::make<Packet>(*host);
  run->unSeal();
  const RTElement d = run->lookupGlobal(tree::text("d"));
  run->updateGlobal(tree::text("d"), D_ImmutableDictionary::immutableAdd(d, Create::NewInteger(-1LL), Create::NewInteger(1LL)));
  sealRunResult(*run);
  EXPECT_NE(logText().find(kRefused), std::string::npos) << logText();
  clearErrorState();

  tarvo::ostream_memory<unsigned char> after{tarvo::allocator()};
  ASSERT_TRUE(writePacketBytes(*host, after)) << logText();
  ASSERT_EQ(before.size().v(), after.size().v());
  std::vector<unsigned char> a(before.size().v()), b(after.size().v());
  before.dump(a.data());
  after.dump(b.data());
  EXPECT_TRUE(a == b);

  // A run that leaves the state as it found it is not written again.
  {
    tarvo::Handle<Packet> same = tree::make<Packet>(*host);
    same->unSeal();
    const uint64_t logged = LogAccumulator::current().size();
    sealRunResult(*same, host.get());
    EXPECT_TRUE(same->sealed);
    EXPECT_EQ(LogAccumulator::current().size(), logged);
  }

  // The next run on the host's packet succeeds.
  tarvo::Handle<Packet> next = tree::make<Packet>(*host);
  next->unSeal();
  next->updateGlobal(tree::text("n"), Create::NewInteger(1LL));
  sealRunResult(*next, host.get());
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
}

}  // namespace
