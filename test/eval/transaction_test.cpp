// Transactions run: the six arguments and the three origins, the one-time initialisation,
// and the values that may cross into a packet, from running code and from the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domains/blinded_dictionary.h"
#include "domains/code.h"
#include "domains/creators.h"
#include "domains/value_depth.h"
#include "domains/value_walk.h"
#include "domains/immutable_dictionary.h"
#include "domains/strings.h"
#include "domains/time.h"
#include "eval/lambda_wrapper.h"
#include "eval/packet.h"
#include "eval/transaction.h"
#include "eval/transaction_boundary.h"
#include "general/evaluation_regime.h"
#include "support/error_state.h"
#include "support/hostile_basics.h"
#include "support/merkle_reveal.h"
#include "support/sent_names.h"
#include "support/tree_builder.h"

namespace {

// A fixture that runs transactions whose entry point is a script inside the test. Each run that
// reaches the script replaces seen with its six arguments and returns answer, so a test sets
// answer before the run and reads seen after it.
class TransactionTest : public ErrorStateTest {
 protected:
  void SetUp() override {
    ErrorStateTest::SetUp();
    VornTime when;
    // WithoutATimeNothingRuns shows that a packet with no transaction time refuses to run a
    // transaction, so the shared packet gets one here. A fatal failure in SetUp makes gtest skip
    // the test body, so no test starts with an error pending.
    packet.initTransactionTime(CarryTime(when));
    ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  }

  Packet packet;
  // Must stay below packet: members are initialised in the order they are declared, and the
  // context is built from the packet.
  EvalContext context{packet, true};
  std::vector<RTElement> seen;  // the arguments of the last run
  // An integer may cross a packet boundary, so the default answer passes the check on results;
  // ArgumentAndResultAreChecked assigns others.
  RTElement answer = Create::NewInteger(5LL);

  // A six-parameter entry point that records its arguments and returns answer.
  RTElement entryPoint(unsigned char id) {
    // The script captures this, not a copy of answer, so an answer assigned after the transaction
    // was built is the one returned.
    auto body = tree::script([this](EvalContext& c, const tree::ScriptNode&) {
      // Only the latest run is kept. A run refused before it gets here leaves the earlier
      // arguments in place, so a test that expects no run must start with seen empty.
      seen.clear();
      // The slots follow the parameter list: argument, envelope, origin, signed, encrypted, time.
      // The tests index seen by these positions, so a change to the order breaks their checks.
      for (uint64_t i = 0; i < 6; ++i) seen.push_back(RTElement(c.scope(i)));
      return answer;
    });
    auto f = tree::registered(tree::function({"a", "e", "o", "s", "x", "t"}, body), id);
    return Create::NewCode(tree::make<LambdaWrapper>(tarvo::Handle<EvalNode>(f), tarvo::Handle<LambdaContext>(), packet));
  }

  tarvo::Handle<Transaction> transaction(const char* name, unsigned char id) {
    return tree::make<Transaction>(tree::text(name), entryPoint(id), false);
  }

  // The origin, a STRING.
  std::string origin() const {
    // EXPECT, since gtest's ASSERT needs a function returning void. seen.at(2) throws if no run
    // has filled seen, where plain indexing would read past the end.
    EXPECT_TRUE(seen.at(2).matchDomain(D_Strings::instance()));
    const tarvo::basic_string<char> t = seen.at(2).Visualize(false);
    return std::string(t.raw_data(), t.length().v());
  }
};

TEST_F(TransactionTest, SixArgumentsAndThreeOrigins) {
  tarvo::Handle<Transaction> t = transaction("t", 31);
  const RTElement argument = Create::NewString("arg"), envelope = Create::NewInteger(9LL);
  bool readOnly = true;
  RTElement result;
  // Of the three flags after readOnly, the first arrives in slot 3, the second in slot 4, and the
  // last chooses the origin: true gives "user", false gives "external".
  ASSERT_TRUE(t->executeExternal(context, packet, argument, envelope, readOnly, true, false, true, result))
      << logText();
  EXPECT_FALSE(readOnly);
  EXPECT_TRUE(result == answer);
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_TRUE(seen[0] == argument);
  EXPECT_TRUE(seen[1] == envelope);
  EXPECT_EQ(origin(), "user");
  EXPECT_TRUE(seen[3].isTrue());
  EXPECT_TRUE(seen[4].isNil());  // never FALSE
  EXPECT_TRUE(seen[5].matchDomain(D_Time::instance()));

  // All three flags are turned round, so slots 3 and 4 trade TRUE and NIL and the origin changes
  // with them.
  ASSERT_TRUE(t->executeExternal(context, packet, argument, envelope, readOnly, false, true, false, result));
  EXPECT_EQ(origin(), "external");
  EXPECT_TRUE(seen[3].isNil());
  EXPECT_TRUE(seen[4].isTrue());

  ASSERT_TRUE(t->executeInternal(packet, argument, envelope, false, false, result)) << logText();
  EXPECT_EQ(origin(), "local");
  EXPECT_EQ(t->InvocationCount, 3u);
}

TEST_F(TransactionTest, InitialisationRunsOnce) {
  tarvo::Handle<Transaction> init = transaction("__init", 32);
  ASSERT_EQ(init->Kind, Transaction::Initialization);
  bool readOnly = false;
  RTElement result;
  // The first run goes through the external path and the second through the internal one, so the
  // limit of one run holds across both.
  ASSERT_TRUE(init->executeExternal(context, packet, RTElement(), RTElement(), readOnly, false, false, true, result));
  EXPECT_EQ(init->InvocationCount, 1u);
  // The stored record is not touched: a clone carries the count.
  tarvo::Handle<Transaction> again = init->clone();
  // Emptied by hand: a refused run never reaches the script that clears seen, and the six
  // arguments of the first run would fail the last check.
  seen.clear();
  EXPECT_FALSE(again->executeInternal(packet, RTElement(), RTElement(), false, false, result));
  EXPECT_NE(logText().find("EVAL_ERROR: Initialization transaction \"__init\" has already been executed."),
            std::string::npos)
      << logText();
  EXPECT_TRUE(seen.empty());
}

TEST_F(TransactionTest, WithoutATimeNothingRuns) {
  Packet bare;
  tarvo::Handle<Transaction> t = transaction("t", 33);
  RTElement result;
  EXPECT_FALSE(t->executeInternal(bare, RTElement(), RTElement(), false, false, result));
  EXPECT_TRUE(FlagStack::instance().m_errorPending);
  EXPECT_EQ(t->InvocationCount, 0u);
}

// Requests on a packet: the code's decoder names the transaction; the clone is stored back.
class RequestTest : public TransactionTest {
 protected:
  RTElement key(const char* k) { return Create::NewString(k); }

  // A decoder that reports no envelope, signed, and the message {"name": name, "targ": 4}.
  void defineDecoder(const char* name) {
    // The script runs after this method has returned, so it captures its own copy of the text and
    // not the caller's pointer.
    const std::string target = name;
    auto body = tree::script([this, target](EvalContext&, const tree::ScriptNode&) {
      RTElement message = Create::NewImmutableDictionary(false);
      message = D_ImmutableDictionary::immutableAdd(message, key("name"), Create::NewString(target.c_str()));
      message = D_ImmutableDictionary::immutableAdd(message, key("targ"), Create::NewInteger(4LL));
      RTElement d = Create::NewImmutableDictionary(false);
      // "has_envelope" is left out and counts as not set, so on the external path the origin is
      // "user".
      d = D_ImmutableDictionary::immutableAdd(d, key("is_signed"), RTElement::True());
      d = D_ImmutableDictionary::immutableAdd(d, key("decoded_message"), message);
      return d;
    });
    auto f = tree::registered(tree::function({"envelope"}, body), 40);
    // The packet looks its decoder up under this global name at each request. Updating the global
    // replaces the decoder, which lets one test try several in turn.
    packet.updateGlobal(tree::text("::__t_wrapper::process_transaction_envelope"),
                        Create::NewCode(tree::make<LambdaWrapper>(tarvo::Handle<EvalNode>(f),
                                                                  tarvo::Handle<LambdaContext>(), packet)));
  }

  // A decoder returning d as it is, noting whether the request's entropy was loaded when it ran.
  void defineDecoderReturning(const RTElement& d) {
    // d is captured by value and lives as long as the script, while the flag is read through this
    // at the moment of the call.
    auto body = tree::script([this, d](EvalContext&, const tree::ScriptNode&) {
      entropyWhenDecoded = packet.entropySupplied;
      return d;
    });
    auto f = tree::registered(tree::function({"envelope"}, body), 42);
    packet.updateGlobal(tree::text("::__t_wrapper::process_transaction_envelope"),
                        Create::NewCode(tree::make<LambdaWrapper>(tarvo::Handle<EvalNode>(f),
                                                                  tarvo::Handle<LambdaContext>(), packet)));
  }
  RTElement dict(std::initializer_list<std::pair<const char*, RTElement>> entries) {
    RTElement d = Create::NewImmutableDictionary(false);
    for (const auto& [k, v] : entries) d = D_ImmutableDictionary::immutableAdd(d, key(k), v);
    return d;
  }
  // Holds what the last decoder from defineDecoderReturning saw and keeps an old value if none
  // ran, so a test that reads it first sets it to the opposite of what it expects.
  bool entropyWhenDecoded = false;

  // Sends one request down the chosen path. The entropy is the same 256 bytes each time, and the
  // vector and the time are locals that outlive the call, so what the carriers were given stays
  // valid until it returns. The default envelope is NIL, for tests in which only the decoder's
  // answer matters.
  bool request(bool internal, RTElement& result, bool& readOnly, const RTElement& envelope = RTElement()) {
    std::vector<unsigned char> entropy(256, 7);
    CarryEntropy carry(entropy.data(), entropy.size());
    VornTime when;
    CarryTime time(when);
    return internal ? packet.executeTransactionInternal(envelope, result, carry, time, readOnly)
                    : packet.executeTransactionExternal(envelope, result, carry, time, readOnly);
  }
};

TEST_F(RequestTest, TheDecodedNameSelectsTheTransactionAndItsCountIsStored) {
  defineDecoder("t");
  tarvo::Handle<Transaction> stored = transaction("t", 41);
  packet.defineTransaction(tree::text("t"), stored);
  RTElement result;
  bool readOnly = true;
  ASSERT_TRUE(request(false, result, readOnly)) << logText();
  EXPECT_FALSE(readOnly);
  EXPECT_TRUE(result == answer);
  EXPECT_TRUE(seen.at(0) == Create::NewInteger(4LL));
  EXPECT_EQ(origin(), "user");
  EXPECT_TRUE(seen.at(3).isTrue());
  EXPECT_EQ(stored->InvocationCount, 0u);  // the stored record is never changed
  EXPECT_EQ(packet.findTransaction(tree::text("t"))->InvocationCount, 1u);
  // The second request starts from the record the first one stored, so the count goes from 1 to 2
  // although the path is different.
  ASSERT_TRUE(request(true, result, readOnly)) << logText();
  EXPECT_EQ(origin(), "local");
  EXPECT_EQ(packet.findTransaction(tree::text("t"))->InvocationCount, 2u);
}

TEST_F(RequestTest, MissingDecoderAndUnknownNames) {
  RTElement result;
  bool readOnly = false;
  EXPECT_FALSE(request(false, result, readOnly));
  EXPECT_NE(logText().find("Internal error: Symbol ::__t_wrapper::process_transaction_envelope not found."),
            std::string::npos)
      << logText();
  // The log is searched as a whole, so the text of one refusal must be gone before the next is
  // checked.
  clearErrorState();
  defineDecoder("absent");
  EXPECT_FALSE(request(false, result, readOnly));
  EXPECT_NE(logText().find("Transaction \"absent\" is not valid for this container"), std::string::npos) << logText();
  clearErrorState();
  EXPECT_FALSE(request(true, result, readOnly));
  EXPECT_NE(logText().find("Not found transaction name \"absent\""), std::string::npos) << logText();
}

// The name the envelope gives is shown as sent, quoted and escaped, cut at 64 bytes, on both
// paths; the argument and the envelope beside it, a key here, are not.
TEST_F(RequestTest, AnUnknownNameIsShownAndTheValuesBesideItAreNot) {
  // Hides the fixture's key() within this test only; dict still finds the member, as the name is
  // looked up where dict is defined.
  const std::string key = "e8f32e723decf4051aefac8e2c93c9c5b214313817cdb01a1494b917c8436b35";
  // Serves both as "targ" and as the envelope, and as a string it passes the boundary walk, so the
  // request gets as far as the name lookup.
  const RTElement secret = Create::NewString(tarvo::basic_string<char>(key, tarvo::allocator()));
  for (const SentName& n : sentNames("absent")) {
    SCOPED_TRACE(n.what);
    clearErrorState();
    defineDecoderReturning(dict({{"decoded_message",
                                  dict({{"name", Create::NewString(tarvo::basic_string<char>(n.name, tarvo::allocator()))},
                                        {"targ", secret}})}}));
    for (bool internal : {false, true}) {
      RTElement result;
      bool readOnly = false;
      EXPECT_FALSE(request(internal, result, readOnly, secret));
      const std::string expected = internal ? "EVAL_ERROR: Not found transaction name " + n.shown + "\n"
                                            : "EVAL_ERROR: Transaction " + n.shown + " is not valid for this container\n";
      EXPECT_NE(logText().find(expected), std::string::npos) << logText();
      // A search for 16 characters from inside the value also finds a copy that was trimmed at its
      // ends.
      EXPECT_EQ(logText().find(key.substr(8, 16)), std::string::npos) << logText();
      clearErrorState();
    }
  }
}

TEST_F(RequestTest, DecoderFlagsCountOnlyWhenExactlyTrue) {
  packet.defineTransaction(tree::text("t"), transaction("t", 43));
  const RTElement yes = RTElement::True(), no = RTElement::False(), one = Create::NewInteger(1LL);
  const RTElement envelope = Create::NewString("the envelope");
  const struct {
    const char* what;
    RTElement flag;  // under each of the three keys, absent when NIL
    const char* origin;
  } cases[] = {
      {"TRUE", yes, "external"}, {"FALSE", no, "user"}, {"absent", RTElement(), "user"}, {"integer 1", one, "user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RTElement d = dict({{"decoded_message", dict({{"name", Create::NewString("t")}})},
                        {"decoded_envelope", envelope}});
    // NIL in the table means the keys are left out, so that row tests missing keys and not keys
    // that hold NIL.
    if (!c.flag.isNil())
      for (const char* k : {"has_envelope", "is_signed", "is_encrypted"})
        d = D_ImmutableDictionary::immutableAdd(d, key(k), c.flag);
    defineDecoderReturning(d);
    RTElement result;
    bool readOnly = true;
    ASSERT_TRUE(request(false, result, readOnly)) << logText();
    EXPECT_EQ(origin(), c.origin);
    EXPECT_TRUE(seen.at(0).isNil()) << "a message without \"targ\" runs with NIL";
    // The second argument is the decoder's "decoded_envelope", not the envelope given to request,
    // which is NIL here.
    EXPECT_TRUE(seen.at(1) == envelope);
    // Only the value TRUE counts. In the row with integer 1 isTrue() is false, so counted is
    // false, slots 3 and 4 must not be TRUE and the origin stays "user".
    const bool counted = c.flag.isTrue();
    EXPECT_EQ(seen.at(3).isTrue(), counted);
    EXPECT_EQ(seen.at(4).isTrue(), counted);
  }
}

TEST_F(RequestTest, ANameThatIsNoStringFailsBeforeTheLookupOnBothPaths) {
  for (const RTElement& name : {RTElement(), Create::NewInteger(7LL)}) {
    defineDecoderReturning(dict({{"decoded_message", name.isNil() ? dict({}) : dict({{"name", name}})}}));
    for (const bool internal : {false, true}) {
      clearErrorState();
      RTElement result;
      bool readOnly = false;
      EXPECT_FALSE(request(internal, result, readOnly));
      EXPECT_NE(logText().find("getString() - requires a string domain"), std::string::npos) << logText();
      // These fragments come from the lookup failures of the internal and the external path.
      // Neither in the log means the request stopped before looking a name up.
      EXPECT_EQ(logText().find("transaction name"), std::string::npos) << logText();
      EXPECT_EQ(logText().find("not valid for this container"), std::string::npos) << logText();
    }
  }
}

// A host request loads its entropy before the decoder runs, so the decoder may draw on it;
// a request from running code decodes first.
TEST_F(RequestTest, OnlyTheHostPathDecodesWithTheRequestsEntropy) {
  packet.defineTransaction(tree::text("t"), transaction("t", 44));
  defineDecoderReturning(dict({{"decoded_message", dict({{"name", Create::NewString("t")}})}}));
  for (const bool internal : {false, true}) {
    SCOPED_TRACE(internal ? "in evaluation" : "host");
    // A request leaves entropySupplied true, so without this reset the second round would see the
    // first round's entropy and prove nothing.
    packet.entropySupplied = false;
    entropyWhenDecoded = internal;  // the decoder must overwrite it
    RTElement result;
    bool readOnly = false;
    ASSERT_TRUE(request(internal, result, readOnly)) << logText();
    EXPECT_EQ(entropyWhenDecoded, !internal);
    EXPECT_TRUE(packet.entropySupplied);
  }
}

// An envelope from outside the packet, the host's or another packet's code's, is walked
// before the packet's decoder sees it: what may not cross is refused with the parameter's
// text and nothing runs.
TEST_F(RequestTest, EveryEnvelopeIsWalkedBeforeTheDecoderRuns) {
  packet.defineTransaction(tree::text("t"), transaction("t", 45));
  int decoded = 0;
  auto body = tree::script([&decoded, this](EvalContext&, const tree::ScriptNode&) {
    ++decoded;
    return dict({{"decoded_message", dict({{"name", Create::NewString("t")}, {"targ", Create::NewInteger(1LL)}})}});
  });
  auto f = tree::registered(tree::function({"envelope"}, body), 46);
  const RTElement function = Create::NewCode(
      tree::make<LambdaWrapper>(tarvo::Handle<EvalNode>(f), tarvo::Handle<LambdaContext>(), packet));
  packet.updateGlobal(tree::text("::__t_wrapper::process_transaction_envelope"), function);
  Packet* other = tarvo::allocator()->allocate_and_construct<Packet>(1);
  other->seal();
  const RTElement carried = dict({{"f", function}, {"p", Create::NewPacket(other)}});
  // A function shared along 2^64 paths: the walk meets it once and names it once.
  const std::vector<RTElement> refusedEnvelopes = {
      dict({{"name", Create::NewString("t")}, {"targ", carried}}),
      dict({{"decoded_envelope", carried}}),
      function,
      dict({{"name", Create::NewString("t")}, {"targ", hostile::sharedChain(64, function)}}),
  };
  // Matched to refusedEnvelopes by index, so an envelope added there needs its text here. The
  // first two carry a function and a packet inside dictionaries, the last two a function only.
  const std::string refusals[] = {"(LAMBDA, PACKET)", "(LAMBDA, PACKET)", "(LAMBDA)", "(LAMBDA)"};
  for (const bool internal : {false, true}) {
    SCOPED_TRACE(internal ? "in evaluation" : "host");
    for (size_t i = 0; i < refusedEnvelopes.size(); ++i) {
      clearErrorState();
      RTElement result;
      bool readOnly = false;
      EXPECT_FALSE(request(internal, result, readOnly, refusedEnvelopes[i]));
      // The refusal must open the log, hence the comparison with 0 and the clearing at the top of
      // each round.
      EXPECT_EQ(logText().find("EVAL_ERROR: Passing transaction parameter that contains value(s) with type(s) " +
                               refusals[i] + " not allowed to be passed between packets.\n"),
                0u)
          << logText();
      EXPECT_EQ(decoded, 0);
      clearErrorState();
      EXPECT_EQ(packet.findTransaction(tree::text("t"))->InvocationCount, 0u);
    }
  }
  // Plain values pass on both paths, one shared along 2^64 paths too.
  for (const bool internal : {false, true}) {
    for (const RTElement& targ : {Create::NewInteger(1LL), hostile::sharedChain(64, Create::NewInteger(1LL))}) {
      RTElement result;
      bool readOnly = false;
      EXPECT_TRUE(request(internal, result, readOnly, dict({{"name", Create::NewString("t")}, {"targ", targ}})))
          << logText();
    }
  }
  // Two paths times two plain values make four calls; the refused envelopes added none.
  EXPECT_EQ(decoded, 4);
}

// The boundary walk over values of every kind, dictionaries nested and blinded included.
class BoundaryTest : public TransactionTest {
 protected:
  RTElement dict(std::initializer_list<std::pair<RTElement, RTElement>> entries) {
    RTElement d = Create::NewImmutableDictionary(false);
    for (const auto& [k, v] : entries) d = D_ImmutableDictionary::immutableAdd(d, k, v);
    return d;
  }
  // d blinded, showing the entries under the given keys.
  RTElement blinded(const RTElement& d, std::initializer_list<RTElement> shown) {
    std::vector<TidbitVector> codes;
    for (const RTElement& k : shown) codes.push_back(k.getDomain()->getKeyCode(k));
    // A hidden entry keeps its hash and nothing of its key or value, so the walk finds nothing in
    // it to refuse.
    auto hide = [](const HashCode& h) {
      return RTEHashPairHandle(tarvo::allocator()->allocate_and_construct<RTEHashPair>(1, h));
    };
    // A shown entry carries its key and value in the open, and the walk goes on into them.
    auto show = [](const RTEPairHandle& e) {
      return RTEHashPairHandle(tarvo::allocator()->allocate_and_construct<RTEHashPair>(1, e->Key, e->Value, false));
    };
    return D_BlindedDictionary::create(
        revealCodes<ID_Set, BD_Set>(D_ImmutableDictionary::data(d).Contents, codes, HashType::BL2B,
                                    tarvo::function<RTEHashPairHandle(const HashCode&)>(hide),
                                    tarvo::function<RTEHashPairHandle(const RTEPairHandle&)>(show)));
  }
};

TEST_F(BoundaryTest, RefusedDomainsAreListedInWalkingOrder) {
  const RTElement f = entryPoint(34);
  Packet* other = tarvo::allocator()->allocate_and_construct<Packet>(1);
  other->seal();
  const RTElement p = Create::NewPacket(other);
  const RTElement one = Create::NewInteger(1LL), two = Create::NewInteger(2LL), three = Create::NewInteger(3LL);
  const RTElement mixed = dict({{one, f}, {two, p}, {three, f}});
  const RTElement builtin = hostile::builtin("_str");
  // An empty refused text means the value may cross. Keys are walked like values, so a packet used
  // as a key is refused; a repeated kind keeps its first place, as in the row where a function, a
  // builtin and another function give "LAMBDA, PRIMITIVE".
  const struct {
    const char* what;
    RTElement value;
    const char* refused;
  } cases[] = {
      {"string", Create::NewString("s"), ""},
      {"utf8", Create::NewUTF8(tarvo::utf8_string("u")), "UTF8"},
      {"function", f, "LAMBDA"},
      {"packet", p, "PACKET"},
      {"sequence", Create::NewIntSequence(1, 5, 1), "INTEGER_SEQUENCE"},
      {"dictionary", mixed, "LAMBDA, PACKET"},
      {"two functions of two kinds", dict({{one, f}, {two, builtin}, {three, entryPoint(38)}}), "LAMBDA, PRIMITIVE"},
      {"chain of 64 [x, x] over a function", hostile::sharedChain(64, f), "LAMBDA"},
      {"chain of 64 [x, x] over a text", hostile::sharedChain(64, Create::NewString("s")), ""},
      {"key", dict({{p, one}}), "PACKET"},
      {"nested", dict({{one, dict({{two, dict({{three, f}})}})}}), "LAMBDA"},
      {"blinded, all hidden", blinded(mixed, {}), ""},
      {"blinded, showing a function", blinded(mixed, {one}), "LAMBDA"},
      {"blinded, showing a packet deep", blinded(dict({{one, dict({{two, p}})}, {two, one}}), {one}), "PACKET"},
  };
  for (const auto& c : cases) {
    std::string refused;
    EXPECT_EQ(mayCrossPackets(c.value, refused), std::string(c.refused).empty()) << c.what;
    EXPECT_EQ(refused, c.refused) << c.what;
    // A refusal is reported by the result and the string alone; no error may be left pending.
    EXPECT_FALSE(FlagStack::instance().m_errorPending) << c.what << logText();
  }
}

// Inside a run the walk pays for each distinct entry once: a chain of 64 [x, x] holds 128,
// whatever its 2^64 paths.
TEST_F(BoundaryTest, SharedPartsAreWalkedAndPaidOnce) {
  const RTElement chain = hostile::sharedChain(64, Create::NewInteger(1LL));
  // Opened before the first reading and kept open past the last, so the walk in between is charged
  // to this run.
  EvaluationRun run;
  const uint64_t before = EvaluationLimits::instance().remaining();
  std::string refused;
  EXPECT_TRUE(mayCrossPackets(chain, refused)) << logText();
  // The cost is a difference, so the size of the budget does not matter. The 64 levels with two
  // entries each make 128 entries, charged by whole steps of kEntriesPerStep.
  EXPECT_EQ(before - EvaluationLimits::instance().remaining(), 128u / value_walk::kEntriesPerStep);
}

TEST_F(BoundaryTest, ArgumentAndResultAreChecked) {
  tarvo::Handle<Transaction> t = transaction("t", 35);
  Packet* other = tarvo::allocator()->allocate_and_construct<Packet>(1);
  other->seal();
  const RTElement argument = dict({{Create::NewInteger(1LL), entryPoint(36)},
                                   {Create::NewInteger(2LL), Create::NewPacket(other)}});
  RTElement result;
  EXPECT_FALSE(t->executeInternal(packet, argument, RTElement(), false, false, result));
  EXPECT_NE(logText().find("Passing transaction parameter that contains value(s) with type(s) (LAMBDA, PACKET) not "
                           "allowed to be passed between packets."),
            std::string::npos)
      << logText();
  EXPECT_TRUE(seen.empty());
  clearErrorState();
  // The transaction checks nothing for the host: the packet walks the host's envelope.
  bool readOnly = false;
  EXPECT_TRUE(t->executeExternal(context, packet, argument, RTElement(), readOnly, false, false, true, result));
  // A result shared along 2^64 paths: walked once, its refused kind named once.
  const uint32_t before = t->InvocationCount;
  for (const RTElement& refusedResult :
       {Create::NewUTF8(tarvo::utf8_string("u")), hostile::sharedChain(64, Create::NewUTF8(tarvo::utf8_string("u")))}) {
    clearErrorState();
    answer = refusedResult;
    // Here the argument passes and the entry point runs; it is the returned value that is refused.
    // The count compared below shows that such a run is not counted.
    EXPECT_FALSE(t->executeInternal(packet, Create::NewString("s"), RTElement(), false, false, result));
    EXPECT_NE(logText().find("Value returned from a transaction contains value(s) with type(s) UTF8 which are not "
                             "valid for passing between packet boundaries."),
              std::string::npos)
        << logText();
  }
  EXPECT_EQ(t->InvocationCount, before);
  clearErrorState();
  // The counterpart of the refusals: an argument and a result, each shared along 2^64 paths, both
  // pass when they hold plain values.
  answer = hostile::sharedChain(64, Create::NewInteger(1LL));
  EXPECT_TRUE(t->executeInternal(packet, hostile::sharedChain(64, Create::NewString("s")), RTElement(), false, false,
                                 result))
      << logText();
}

TEST_F(BoundaryTest, DeepNestingCostsNoNativeStack) {
  RTElement v = entryPoint(37);
  // Starting at 1 counts the function itself as the first level, so the finished value is
  // kMaxValueDepth levels deep, and the next check confirms that building it raised no error.
  for (int i = 1; i < tarvo::kMaxValueDepth; ++i) v = dict({{Create::NewInteger(1LL), v}});
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  std::string refused;
  EXPECT_FALSE(mayCrossPackets(v, refused));
  EXPECT_EQ(refused, "LAMBDA");
}

}  // namespace
