// The packet nodes on the committed ledger programs, outside test mode (this program fixes
// it so, packet_test.cpp): the request result dictionary, the entropy and time a nested
// request takes from the evaluating packet, nested failures as data, nested creation with
// its "__init" rules, and which unit a nested name means.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/packets.h"
#include "domains/strings.h"
#include "general/run_budget.h"
#include "eval/packet.h"
#include "eval/tree/interruptions.h"
#include "eval/tree/transactions.h"
#include "support/error_state.h"
#include "support/fixture_files.h"
#include "support/nested_unit_fixtures.h"
#include "support/tree_builder.h"

namespace {

using tree::text;
using Node = tarvo::Handle<EvalNode>;

// SetUp appends bare file names to this, so it has to end with the slash.
const std::string kDirectory = std::string(TARVO_TEST_FIXTURES) + "/units/";
// 64 hex digits for 32 bytes: 00, 11, 22 up to ff, twice over. The second half uses capital
// letters, so parsing has to take both cases. The creation test rebuilds these bytes by formula,
// so a change here needs one there too.
const char* kSeries = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";


// A std::string must not be built from a null pointer, so null data becomes "". This relies on the
// length being 0 whenever the data is null.
std::string str(const tarvo::basic_string<char>& s) {
  return std::string(s.raw_data() == nullptr ? "" : s.raw_data(), s.length().v());
}

// immutableAdd hands back the extended dictionary and leaves its argument as it was, hence the
// assignment back to d on each round.
RTElement dict(std::initializer_list<std::pair<RTElement, RTElement>> entries, bool isArray = false) {
  RTElement d = Create::NewImmutableDictionary(isArray);
  for (const auto& [k, v] : entries) d = D_ImmutableDictionary::immutableAdd(d, k, v);
  return d;
}
RTElement s(const char* t) { return Create::NewString(t); }
RTElement n(long long v) { return Create::NewInteger(v); }
// A nil targ leaves the "targ" key out altogether, so message("get") has "name" as its single
// entry. An envelope holding an explicit nil under "targ" can't be made with this helper.
RTElement message(const char* name, const RTElement& targ = RTElement()) {
  return targ.isNil() ? dict({{s("name"), s(name)}}) : dict({{s("name"), s(name)}, {s("targ"), targ}});
}
// Gives the packet the value refers to, not a copy: a write through it changes what every holder
// of that packet sees. The value must hold a packet, and the reference is good only as long as
// something keeps that packet alive.
Packet& packetOf(const RTElement& v) { return *v.record<PK_Data>().packet; }

// A snapshot of a random generator's state, compared by content. Two equal snapshots mean that
// both generators have been advanced equally far from the same start, which is how the tests
// measure how many bytes a node drew.
struct Generator {
  unsigned char seed[32], block[32], output[32];
  int32_t position;
  explicit Generator(const RandomNumberAndIDGenerator& g) : position(g.position) {
    std::memcpy(seed, g.seed, 32);
    std::memcpy(block, g.block, 32);
    std::memcpy(output, g.output, 32);
  }
  bool operator==(const Generator& o) const {
    return std::memcmp(seed, o.seed, 32) == 0 && std::memcmp(block, o.block, 32) == 0 &&
           std::memcmp(output, o.output, 32) == 0 && position == o.position;
  }
};

// Each test evaluates nodes against host, the packet playing the part of the running program.
// create and execute build the two nodes under test and run them through eval; failures are then
// read from the pending flag and the log, not from C++ exceptions.
class TransactionNodesTest : public ErrorStateTest {
 protected:
  void SetUp() override {
    ErrorStateTest::SetUp();
    // Keep nest_parent_b.vorno last: the test of nested names counts on its child being the one
    // the process-wide name finds.
    for (const char* file : {"ledger.vorno", "nest_plain.vorno", "nest_parent_a.vorno", "nest_parent_b.vorno"}) {
      ASSERT_TRUE(units::loadUnit(fixture_files::read(kDirectory + file))) << file << ": " << logText();
    }
    // Fixed entropy and a fixed series give every test the same generator stream, so a failure
    // repeats from run to run.
    std::vector<unsigned char> entropy(256, 0x42);
    CarryEntropy carry(entropy.data(), entropy.size());
    std::array<unsigned char, 32> series{};
    series.fill(0x24);
    host = tree::make<Packet>(GlobalID(series), HashCode::MissingHash0, carry, true);
    CarryTime time;
    // The "when" case of the result dictionary test expects exactly this pair back, since a nested
    // request runs at the time of the evaluating packet.
    time.set(1700000000, 250);
    host->initTransactionTime(time);
    ASSERT_FALSE(failed()) << logText();
    ASSERT_FALSE(host->TestMode);
  }

  bool failed() const { return FlagStack::instance().m_errorPending; }

  // The context is built from host at each call, so a test can swap host or change its CodeID and
  // the next evaluation follows. Callers look at failed() after this returns, since a pending
  // error outlasts the guard.
  RTElement eval(const Node& node) {
    FlagStack::FlagStackGuard scope;
    EvalContext context(*host, true);
    return node->Evaluate(context);
  }

  // The expected log texts contain this position as <driver.vorn:7/3-30>, with the directory
  // dropped. Changing a number here breaks those comparisons.
  SourceLocation at = tree::location("src/driver.vorn", 7, 3, 7, 30);

  // An empty Node as argument means that no argument is given. That differs from a constant nil,
  // which counts as an argument and lets "__init" run with it.
  Node create(const char* unit, Node argument, const char* series = kSeries) {
    return tree::nodeAt<EN_CreateDatabase>(at, tree::constant(s(series)), text(unit), std::move(argument));
  }
  // A ledger whose n is start, made by the node.
  RTElement ledger(long long start = 10) {
    // Creating a ledger draws from host's generator as well, so tests that measure drawing take
    // their snapshot after this call.
    RTElement made = eval(create("ledger", tree::constant(n(start))));
    EXPECT_FALSE(failed()) << logText();
    return made;
  }
  // returnPacket asks for key 0 and returnResult for key 1 of the answer; key 2 holds the error
  // text, empty on success. With catchErrors a nested failure lands in key 2 and nothing stays
  // pending; without it the answer is nil and the error is logged.
  RTElement execute(const RTElement& database, const RTElement& envelope, bool returnPacket, bool returnResult,
                    bool catchErrors) {
    return eval(tree::nodeAt<EN_ExecuteTransaction>(at, tree::constant(database), tree::constant(envelope), false,
                                                    returnPacket, returnResult, catchErrors));
  }
  RTElement global(const RTElement& packet, const char* name) {
    return packetOf(packet).lookupGlobal(text(name));
  }

  // The evaluating packet, from which nested requests and creations take entropy, transaction time
  // and, through CodeID, the program whose units are looked up first.
  tarvo::Handle<Packet> host;
};

// ---- the request node ----------------------------------------------------------------------

TEST_F(TransactionNodesTest, TheResultDictionaryHoldsWhatWasAskedFor) {
  const RTElement database = ledger();
  const HashCode before = packetOf(database).getHash();
  struct Case {
    const char* name;
    RTElement targ;
    bool returnPacket, returnResult;
    int packet;  // 0: no key 0, 1: the database value itself, 2: a new packet
    // Compared under key 1 only if returnResult is set. Every "add" case starts from the same
    // ledger with n at 10, so adding 5 gives 15 each time.
    RTElement result;
  } cases[] = {
      {"add", n(5), true, true, 2, n(15)},
      {"add", n(5), true, false, 2, RTElement()},
      {"add", n(5), false, true, 0, n(15)},
      {"add", n(5), false, false, 0, RTElement()},
      {"get", RTElement(), true, true, 1, n(10)},
      {"origin", RTElement(), false, true, 0, s("local")},
      {"when", RTElement(), false, true, 0, Create::NewTime(1700000000L, 250)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.returnPacket ? " packet" : "") + (c.returnResult ? " result" : ""));
    const RTElement answer = execute(database, message(c.name, c.targ), c.returnPacket, c.returnResult, false);
    ASSERT_FALSE(failed()) << logText();
    // The expected answer is built whole and compared as one value, so a surplus key fails the
    // test just as a missing one does.
    RTElement expected = Create::NewImmutableDictionary(true);
    if (c.returnResult) expected = expected.set(1, c.result);
    if (c.packet == 1) expected = expected.set(0, database);
    if (c.packet == 2) {
      // The new packet can't be built beforehand, so it is taken from the answer and checked on
      // its own. Putting it into expected afterwards only lets the other keys be compared.
      const RTElement made = answer[0];
      ASSERT_TRUE(made.matchDomain(D_Packets::instance()));
      EXPECT_TRUE(packetOf(made).sealed);
      EXPECT_NE(&packetOf(made), &packetOf(database));
      EXPECT_TRUE(global(made, "n") == n(15));
      // The count is 1 in each case because the runs start from the unchanged database and not
      // from one another's packets.
      EXPECT_EQ(packetOf(made).findTransaction(text(c.name))->InvocationCount, 1u);
      expected = expected.set(0, made);
    }
    expected = expected.set(2, s(""));
    EXPECT_TRUE(answer == expected) << str(answer.Visualize(false));
    if (c.packet == 1) {
      // Equality alone would also accept an equal copy; comparing addresses shows that "get",
      // which changes nothing, hands back the very same packet.
      EXPECT_EQ(&packetOf(answer[0]), &packetOf(database));
    }
  }
  // The value passed in never changes.
  EXPECT_TRUE(packetOf(database).getHash() == before);
  EXPECT_TRUE(global(database, "n") == n(10));
}

TEST_F(TransactionNodesTest, ANilResultLeavesKeyOneOut) {
  // The nil constant is still an argument, so creation runs "__init" and n ends up nil.
  const RTElement empty = eval(create("ledger", tree::constant(RTElement())));
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(global(empty, "n").isNil());  // an envelope without "targ"
  // The result is asked for, yet the answer holds key 2 alone: a caller sees a nil result as an
  // absent key.
  const RTElement answer = execute(empty, message("get"), false, true, false);
  EXPECT_TRUE(answer == Create::NewImmutableDictionary(true).set(2, s(""))) << str(answer.Visualize(false));
}

TEST_F(TransactionNodesTest, EachRequestDrawsTheNext256BytesOfTheEvaluatingPacketsStream) {
  const RTElement database = ledger();
  // A copy of the generator, so drawing ahead from it leaves host's own stream where it was. It
  // must be taken after the ledger is made and before the first request.
  RandomNumberAndIDGenerator replay = host->RandGenerator;
  std::vector<unsigned char> first(256), second(256);
  replay.nextBytes(first.data(), first.size());
  replay.nextBytes(second.data(), second.size());

  const RTElement a = execute(database, message("add", n(1)), true, false, false)[0];
  const RTElement b = execute(database, message("add", n(1)), true, false, false)[0];
  ASSERT_FALSE(failed()) << logText();
  // Equal states after two requests and two draws of 256 bytes show that the requests took 512
  // bytes in all and no more.
  EXPECT_TRUE(Generator(host->RandGenerator) == Generator(replay));
  // Message, ledger and time are the same for both requests, so the differing hashes come from the
  // entropy.
  EXPECT_FALSE(packetOf(a).getHash() == packetOf(b).getHash());

  // The same request run by hand with the second 256 bytes and the host's time.
  tarvo::Handle<Packet> copy = tree::make<Packet>(packetOf(database));
  // The copied packet was sealed. It is opened for the run and sealed again before its hash is
  // compared with that of b, which came back sealed.
  copy->unSeal();
  CarryEntropy carry(second.data(), second.size());
  CarryTime time;
  time.set(*host->transactionTime());
  RTElement result;
  bool readOnly = true;
  ASSERT_TRUE(copy->executeTransactionInternal(message("add", n(1)), result, carry, time, readOnly)) << logText();
  copy->seal();
  // Matching b, the second request, shows that it was the second block of 256 bytes that reached
  // it.
  EXPECT_TRUE(copy->getHash() == packetOf(b).getHash());
}

TEST_F(TransactionNodesTest, APacketInTestModeTakesNothingFromTheEvaluatingPacket) {
  const RTElement database = ledger();
  packetOf(database).TestMode = true;  // its mark decides, not the evaluating packet's
  // Taken after the ledger was made, since that creation did draw from host.
  const Generator before(host->RandGenerator);
  const RTElement answer = execute(database, message("add", n(1)), true, false, false);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(Generator(host->RandGenerator) == before);
  // The mark passes on to the packet the request makes.
  EXPECT_TRUE(packetOf(answer[0]).TestMode);
}

// The texts of nested failures, as data under catchErrors and wrapped otherwise.
TEST_F(TransactionNodesTest, NestedFailuresAreCapturedAsText) {
  const RTElement database = ledger();
  // The position 41/1-20 is that of the failing code in the ledger source, so moving that code
  // means updating this text.
  const std::string division =
      "EVAL_ERROR: Division by zero\n"
      "<ledger.vorn:41/1-20> note:  while evaluating this node\n";
  struct Case {
    const char* what;
    RTElement envelope;
    // Left empty where the exact wording is not pinned down; such a case must still contain the
    // "EVAL_ERROR: " marker.
    std::string text;
  } cases[] = {
      {"an error inside the transaction", message("fail"), division},
      {"a name the packet does not define", message("nope"), "EVAL_ERROR: Not found transaction name \"nope\"\n"},
      {"an envelope without a name", dict({{s("targ"), n(1)}}), ""},
      {"an argument that may not cross", message("add", database), ""},
      {"a UTF8 argument", message("add", Create::NewUTF8(tarvo::utf8_string("u"))), ""},
      // Walked before the ledger's decoder runs, whatever the decoder would take from it.
      {"an envelope carrying a packet beside its message",
       dict({{s("name"), s("add")}, {s("targ"), n(1)}, {s("carried"), database}}),
       "EVAL_ERROR: Passing transaction parameter that contains value(s) with type(s) (PACKET) not allowed to be "
       "passed between packets.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The uncaught run at the end of the previous case leaves an error pending and a filled log,
    // which would spoil the checks below.
    clearErrorState();
    const RTElement caught = execute(database, c.envelope, true, true, true);
    EXPECT_FALSE(failed()) << logText();
    EXPECT_EQ(logText(), "");
    const std::string captured = str(caught[2].getString());
    if (!c.text.empty()) {
      EXPECT_EQ(captured, c.text);
    }
    EXPECT_NE(captured.find("EVAL_ERROR: "), std::string::npos) << captured;
    // Packet and result were both asked for, but after a failure key 2 is the only one present.
    EXPECT_TRUE(caught == Create::NewImmutableDictionary(true).set(2, caught[2]));

    const RTElement thrown = execute(database, c.envelope, true, true, false);
    EXPECT_TRUE(thrown.isNil());
    EXPECT_TRUE(failed());
    // rfind with position 0 tests for a prefix, as the log may go on after it. The uncaught error
    // must wrap the very text the caught run gave; that text may end in a newline of its own, and
    // another follows it here.
    EXPECT_EQ(logText().rfind("<driver.vorn:7/3-30> EVAL_ERROR: While evaluating transaction in a nested package: " +
                                  captured + "\n",
                              0),
              0u)
        << logText();
  }
}

// A nested run that ends the whole run (here its step budget) is not caught as data:
// however the budget falls, the request either runs or fails, never answers the text.
TEST_F(TransactionNodesTest, AnEndedRunIsNotCapturedAsText) {
  const RTElement database = ledger();
  EvaluationLimits& limits = EvaluationLimits::instance();
  int failures = 0;
  // Each budget stops the run at a different step, so the limit is met at many points along the
  // way, inside the nested request as well as around it.
  for (uint64_t budget = 1; budget <= 200; ++budget) {
    SCOPED_TRACE(budget);
    clearErrorState();
    // The small budget covers just this one call and is put back before any check, so neither the
    // checks nor later tests run under it.
    limits.setForTesting(tarvo::kMaxEvaluationDepth, budget);
    const RTElement caught = execute(database, message("add", n(1)), false, true, true);
    limits.setForTesting(tarvo::kMaxEvaluationDepth, tarvo::kEvaluationStepBudget);
    // catchErrors is on, so a pending error here means that the exhausted budget went past the
    // capture.
    if (failed()) {
      ++failures;
      EXPECT_NE(logText().find("Evaluation step limit exceeded"), std::string::npos) << logText();
      continue;
    }
    EXPECT_EQ(str(caught[2].getString()), "");
  }
  // These bounds keep the sweep meaningful: at least four budgets must be too small and at least
  // one large enough. If the ledger's "add" grows much costlier, the upper end of the loop has to
  // grow too.
  EXPECT_GT(failures, 3);
  EXPECT_LT(failures, 200);
}

// The same for the memory budget: a nested run that meets it ends the whole run.
TEST_F(TransactionNodesTest, ARunOutOfMemoryIsNotCapturedAsText) {
  const RTElement database = ledger();
  EvaluationLimits& limits = EvaluationLimits::instance();
  int failures = 0, runs = 0;
  // 501 budgets from 0 to 200000 bytes in steps of 400, meant to fall on both sides of what the
  // request needs; the two counts after the loop make sure of it.
  for (uint64_t budget = 0; budget <= 200000; budget += 400) {
    SCOPED_TRACE(budget);
    clearErrorState();
    limits.setMemoryBudgetForTesting(budget);
    const RTElement caught = execute(database, message("add", n(1)), false, true, true);
    limits.setMemoryBudgetForTesting(tarvo::kEvaluationMemoryBudget);
    if (failed()) {
      ++failures;
      EXPECT_NE(logText().find("Evaluation memory limit exceeded"), std::string::npos) << logText();
      continue;
    }
    ++runs;
    EXPECT_EQ(str(caught[2].getString()), "");
  }
  EXPECT_GT(failures, 3);
  EXPECT_GT(runs, 3);
}

TEST_F(TransactionNodesTest, WithoutATransactionTimeTheNestedRequestFails) {
  CarryEntropy none;
  std::vector<unsigned char> entropy(256, 1);
  CarryEntropy carry(entropy.data(), entropy.size());
  // Made while host still has its time, because creating a ledger runs "__init", which needs one
  // as well.
  const RTElement database = ledger();
  tarvo::Handle<Packet> creating = tree::make<Packet>(GlobalID(), HashCode::MissingHash0, carry, true);
  host = creating;  // a packet being created has no transaction time
  ASSERT_EQ(host->transactionTime(), nullptr);
  // A missing time counts as a failure of the nested request, so catchErrors turns it into text
  // and the log stays empty for the check after the creation below.
  const RTElement caught = execute(database, message("add", n(1)), true, true, true);
  EXPECT_EQ(str(caught[2].getString()), "EVAL_ERROR: initTransactionTime in nontest mode, but no time provided.\n");

  // The creation node has no capturing option: the same error comes out logged, behind the node's
  // position and the text about the init transaction.
  const RTElement made = eval(create("ledger", tree::constant(n(1))));
  EXPECT_TRUE(made.isNil());
  EXPECT_EQ(logText().rfind("<driver.vorn:7/3-30> EVAL_ERROR: While evaluating an init transaction when creating a "
                            "nested packet: EVAL_ERROR: initTransactionTime in nontest mode, but no time provided.\n",
                            0),
            0u)
      << logText();
}

TEST_F(TransactionNodesTest, OnlyAPacketValueCanBeRunOn) {
  // Counts runs of the envelope node. It has to stay 0, because the database value is checked
  // before the envelope is evaluated.
  int evaluated = 0;
  Node envelope = tree::script([&](EvalContext&, const tree::ScriptNode&) {
    ++evaluated;
    return message("get");
  });
  for (const RTElement& v : {n(3), s("p"), RTElement()}) {
    clearErrorState();
    // catchErrors is set, and still the wrong domain gives nil and a logged error instead of text
    // under key 2.
    EXPECT_TRUE(eval(tree::nodeAt<EN_ExecuteTransaction>(at, tree::constant(v), envelope, false, true, true, true))
                    .isNil());
    EXPECT_EQ(logText().rfind(std::string("<driver.vorn:7/3-30> EVAL_ERROR: Execute transaction: unexpected domain "
                                          "for database: ") +
                                  domainNameOf(v) + "\n",
                              0),
              0u)
        << logText();
  }
  EXPECT_EQ(evaluated, 0);
}

// ---- the definition node -------------------------------------------------------------------

TEST_F(TransactionNodesTest, ADefinitionEntersTheSetOnce) {
  Node body = tree::constant(n(4));
  // The body is evaluated when the definition runs, and its value 4 becomes the entry point. The
  // final argument is stored as ReadOnly, and the name "__init" makes the kind Initialization.
  Node define = tree::nodeAt<EN_Transaction>(at, text("__init"), body, true);
  EXPECT_TRUE(eval(define).isNil());
  ASSERT_FALSE(failed()) << logText();
  // Holding a handle keeps the first definition alive, so the address comparison after the second
  // attempt can't be fooled by reused memory.
  const tarvo::Handle<Transaction> stored = host->findTransaction(text("__init"));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->EntryPoint == n(4));
  EXPECT_TRUE(stored->ReadOnly);
  EXPECT_EQ(stored->Kind, Transaction::Initialization);
  // The first evaluation gave nil as well, so the return value doesn't tell success from a
  // redefinition; the log does.
  EXPECT_TRUE(eval(define).isNil());
  EXPECT_EQ(logText().rfind("EVAL_ERROR: Redefinition of transaction \"__init\"\n", 0), 0u) << logText();
  clearErrorState();
  EXPECT_EQ(host->findTransaction(text("__init")).get(), stored.get());

  clearErrorState();
  // The body fails before anything is entered, so the name "t" stays undefined.
  eval(tree::nodeAt<EN_Transaction>(at, text("t"), tree::raise<CEvalError>("no body"), false));
  EXPECT_TRUE(failed());
  EXPECT_FALSE(host->findTransaction(text("t")));
}

// ---- the creation node ---------------------------------------------------------------------

TEST_F(TransactionNodesTest, ANestedPacketIsSealedWithItsUnitsCodeAndTheParsedSeries) {
  const RTElement made = ledger(7);
  Packet& p = packetOf(made);
  EXPECT_TRUE(p.sealed);
  EXPECT_TRUE(p.Secure);
  EXPECT_FALSE(p.TestMode);
  EXPECT_TRUE(p.CodeID == EvaluationUnitManager::instance().getUnit(text("ledger"))->hash);
  unsigned char parsed[32], id[32];
  // Rebuilds the bytes of kSeries: i = 1 gives 0x11, i = 15 gives 0xff and i = 16 starts again at
  // 0x00.
  for (int i = 0; i < 32; ++i) parsed[i] = static_cast<unsigned char>((i % 16) * 0x11);
  // The packet's series is the 32-byte BLAKE2b hash of the parsed bytes, not the bytes themselves.
  crypto_generichash(id, 32, parsed, 32, nullptr, 0);
  EXPECT_EQ(std::memcmp(p.SeriesID.data(), id, 32), 0);
  EXPECT_TRUE(global(made, "n") == n(7));
  // Running "__init" during creation counts as an invocation like any other.
  EXPECT_EQ(p.findTransaction(text("__init"))->InvocationCount, 1u);

  // This unit has no "__init", so it is created without an argument and its main code alone sets
  // the global.
  const RTElement plain = eval(create("nest-plain", Node()));
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(global(plain, "which") == n(0));
  EXPECT_TRUE(packetOf(plain).sealed);
}

TEST_F(TransactionNodesTest, CreationDraws256BytesAndAnotherWithInit) {
  const struct {
    const char* unit;
    bool withArgument;
    // Bytes one creation takes: 256 for the packet itself, and 256 more for the "__init" request
    // where there is one, 512 together.
    size_t drawn;
  } cases[] = {{"nest-plain", false, 256}, {"ledger", true, 512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit);
    RandomNumberAndIDGenerator replay = host->RandGenerator;
    std::vector<unsigned char> bytes(2 * c.drawn);
    replay.nextBytes(bytes.data(), bytes.size());
    // Two copies from the same starting point: once is moved on by one creation's bytes and replay
    // by two. Both must be made before the first creation moves host's generator.
    RandomNumberAndIDGenerator once = host->RandGenerator;
    once.nextBytes(bytes.data(), c.drawn);
    const RTElement a = eval(create(c.unit, c.withArgument ? tree::constant(n(1)) : Node()));
    // Checking between the two creations as well shows that each takes its own share, not just
    // that the sum is right.
    EXPECT_TRUE(Generator(host->RandGenerator) == Generator(once));
    const RTElement b = eval(create(c.unit, c.withArgument ? tree::constant(n(1)) : Node()));
    ASSERT_FALSE(failed()) << logText();
    EXPECT_TRUE(Generator(host->RandGenerator) == Generator(replay));
    // Same unit and series, other entropy.
    EXPECT_FALSE(packetOf(a).getHash() == packetOf(b).getHash());
  }
}

TEST_F(TransactionNodesTest, CreationFailures) {
  const std::string located = "<driver.vorn:7/3-30> EVAL_ERROR: ";
  // Failures met while the init request is prepared or run carry this longer prefix, including an
  // error raised by the argument node itself.
  const std::string init = located + "While evaluating an init transaction when creating a nested packet: ";
  // The series must be 64 digits: 62 is one byte short and 66 one byte too long.
  const std::string hex62(62, 'a'), hex66(66, 'a');
  const RTElement other = ledger();
  struct Case {
    Node node;
    // Only the start of the log is compared. The texts given without the located prefix are logged
    // with no position in front.
    std::string starts;
  } cases[] = {
      {create("ledger", Node()),
       located + "While creating a nested packet: Init transaction found but no argument provided.\n"},
      {create("nest-plain", tree::constant(n(1))),
       located + "While creating a nested packet: Init argument supplied but no init transaction found.\n"},
      {create("nowhere", Node()), "EVAL_ERROR: Eval unit name nowhere was not found\n"},
      {create("ledger", tree::raise<CEvalError>("argument refused")), init + "EVAL_ERROR: argument refused\n"},
      {create("ledger", tree::constant(other)),
       init + "EVAL_ERROR: Passing transaction parameter that contains value(s) with type(s) (PACKET)"},
      {create("ledger", tree::constant(n(1)), hex62.c_str()), "EVAL_ERROR: Hex string too short\n"},
      {create("ledger", tree::constant(n(1)), hex66.c_str()), "EVAL_ERROR: hex string truncated during parsing"},
      {create("ledger", tree::constant(n(1)), (std::string(63, 'a') + "g").c_str()),
       "EVAL_ERROR: Invalid character in hex string (second half)\n"},
      {tree::nodeAt<EN_CreateDatabase>(at, tree::constant(n(5)), text("ledger"), tree::constant(n(1))),
       located + "getString() - requires a string domain, but have INTEGER instead (5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.starts);
    clearErrorState();
    EXPECT_TRUE(eval(c.node).isNil());
    EXPECT_TRUE(failed());
    EXPECT_EQ(logText().rfind(c.starts, 0), 0u) << logText();
  }
}

// Flow control ending the other program's main code is a failure here, never a break a
// guard of the creating code could catch.
TEST_F(TransactionNodesTest, ABreakEndingTheNestedMainCodeFailsTheCreation) {
  // The main code of this unit is a single break, carrying the same name as the guard put around
  // the creation below. If the break got out of the nested program, that guard would catch it and
  // no error would be left.
  ASSERT_TRUE(units::load(units::make("nest-break", tree::nodeAt<EN_InterruptionBreak>(at, text(""))))) << logText();
  const RTElement made =
      eval(tree::nodeAt<EN_InterruptionGuardBreak>(at, create("nest-break", Node()), text("")));
  EXPECT_TRUE(made.isNil());
  // Nil alone would not prove the point, so the break must be found turned into an evaluation
  // error.
  ASSERT_TRUE(ErrorStack::instance().hasError(CError::EvalError)) << logText();
  EXPECT_EQ(logText().rfind("<driver.vorn:7/3-30> EVAL_ERROR: While creating a nested packet: ", 0), 0u) << logText();
}

// A program whose main code creates a packet of itself nests until the depth bound stops it.
TEST_F(TransactionNodesTest, ProgramsCreatingThemselvesMeetTheDepthBound) {
  // The node names its own unit by text and the unit is looked up on evaluation, so the node can
  // be built before that unit is loaded.
  const Node self = tree::nodeAt<EN_CreateDatabase>(at, nested_fixtures::string(kSeries, 1), text("nest-self"), Node());
  ASSERT_TRUE(units::load(units::make("nest-self", self))) << logText();
  EXPECT_TRUE(eval(create("nest-self", Node())).isNil());
  // Every level may add to the log, so a failing check prints just its first 300 characters.
  EXPECT_NE(logText().find("Evaluation depth limit exceeded"), std::string::npos) << logText().substr(0, 300);
}

TEST_F(TransactionNodesTest, ANestedNameMeansTheUnitOfThePacketsOwnProgram) {
  // nest_parent_b.vorno was loaded last, so the process-wide name means its child.
  EXPECT_TRUE(global(eval(create("nest-child", Node())), "which") == n(2));
  // Both parents bring a unit called "nest-child"; the value of "which" tells whose child was run,
  // 3 for the first parent and 2 for the second.
  const struct {
    const char* owner;
    long long which;
  } cases[] = {{"nest-parent-a", 3}, {"nest-parent-b", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner);
    // CodeID decides whose program host belongs to. The check before the loop ran without such a
    // program and so got the process-wide child; after the loop host is left as nest-parent-b,
    // which the last check relies on.
    host->CodeID = EvaluationUnitManager::instance().getUnit(text(c.owner))->hash;
    const RTElement made = eval(create("nest-child", Node()));
    ASSERT_FALSE(failed()) << logText();
    EXPECT_TRUE(global(made, "which") == n(c.which));
  }
  // A name the own program lacks is the process-wide one.
  EXPECT_TRUE(global(eval(create("ledger", tree::constant(n(4)))), "n") == n(4));
}

}  // namespace
