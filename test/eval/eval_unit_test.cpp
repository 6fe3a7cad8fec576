// Units: the file's round trip, the code hash, loading and registration, running by hash.
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "domains/creators.h"
#include "eval/code_registrar.h"
#include "eval/eval_unit.h"
#include "eval/packet.h"
#include "eval/tree/choice.h"
#include "eval/tree/constructors.h"
#include "eval/tree/interruptions.h"
#include "eval/tree/iteration.h"
#include "eval/tree/reduction.h"
#include "eval/unit_check.h"
#include "eval/tree/expressions.h"
#include "eval/tree/functional.h"
#include "eval/tree/lambda.h"
#include "eval/tree/sequence.h"
#include "eval/tree/sets.h"
#include "eval/tree/transactions.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/hex.h"
#include "general/log_accumulator.h"
#include "support/error_state.h"
#include "support/hostile_basics.h"
#include "support/tree_builder.h"
#include "support/unit_builder.h"

namespace {

using units::bytesOf;
using units::readUnit;

// Takes units through their whole life: a tree built in memory gets its hash, is written to bytes,
// read back, checked, registered by name and by hash, and run for a packet that names the hash.
// The unit manager and the code registrar are reached through instance(), so what one test
// registers can outlast it, and tests that look for an absent name use one of their own. The later
// tests build on the earlier ones: a file written out byte by byte, then real files in a temporary
// directory.
class EvalUnitTest : public ErrorStateTest {
 protected:
  SourceLocation at = tree::location("dir/a.vorn", 3, 5, 3, 9);
};

TEST_F(EvalUnitTest, SavedUnitReadsBackWithTheSameBytesAndHash) {
  auto body = tree::function({"x"}, tree::nodeAt<EN_IntegerConstant>(at, int64_t{7}), tree::frame({tree::own()}), at);
  auto lambda = tree::nodeAt<EN_Lambda>(at, tarvo::Handle<EvalNode>(body));
  // The same lambda handle is listed twice, so the tree has a shared node that the round trip must
  // neither duplicate nor lose.
  auto root = tree::nodeAt<EN_Sequence>(at, tree::list({lambda, lambda, tree::nodeAt<EN_BooleanConstant>(at, true)}));
  tarvo::Handle<EvalUnit> unit = units::make("main", root);
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  const std::vector<unsigned char> bytes = bytesOf(*unit);
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();

  tarvo::Handle<EvalUnit> back = readUnit(bytes);
  ASSERT_TRUE(back) << logText();
  EXPECT_EQ(std::string(back->name.raw_data(), back->name.length().v()), "main");
  EXPECT_EQ(back->hash, unit->hash);
  // The hash field was merely read from the bytes; computing it again from the tree that was read
  // shows that the tree itself survived.
  EXPECT_EQ(back->computeHash(), unit->hash);
  EXPECT_EQ(bytesOf(*back), bytes);
  // The repeated lambda is one object.
  const auto& items = static_cast<const EN_Sequence&>(*back->root).field<0>();
  EXPECT_EQ(items[0u].get(), items[1u].get());
}

// Gives two digits per byte, upper-case, high digit first. The text is copied by its length, so no
// terminator is needed.
std::string hex(const HashCode& code) {
  tarvo::basic_string<char> text = HexPrint(code.data(), HashCode::kDigestSize);
  return std::string(text.raw_data(), text.length().v());
}

tarvo::Handle<EvalNode> integer(int64_t v, const SourceLocation& at = SourceLocation()) {
  return tree::nodeAt<EN_IntegerConstant>(at, v);
}

TEST_F(EvalUnitTest, RegistrationRefusesAMismatchButKeepsTheBodiesItHashed) {
  auto body = tree::function({}, integer(41), {}, at);
  tarvo::Handle<EvalUnit> unit = units::make("wrong-digest", tree::nodeAt<EN_Lambda>(at, tarvo::Handle<EvalNode>(body)));
  // The true digest must be taken before the field is overwritten, since the expected message
  // quotes both values.
  const HashCode computed = unit->hash;
  unit->hash = tree::hashID(0xAB);
  const std::vector<unsigned char> bytes = bytesOf(*unit);
  const std::string stored = hex(unit->hash);
  const std::string got = hex(computed);
  EXPECT_EQ(stored.substr(0, 4), "ABAB");
  EXPECT_FALSE(units::loadUnit(bytes));
  EXPECT_TRUE(logText().find("Hash code mismatch in loaded eval unit wrong-digest expected " + stored + " got " + got) !=
              std::string::npos)
      << logText();
  clearErrorState();
  // A failed lookup by name reports an error as well as giving an empty handle, so the state is
  // cleared before it, to drop the mismatch, and after it.
  EXPECT_FALSE(EvaluationUnitManager::instance().getUnit(tree::text("wrong-digest")));
  EXPECT_TRUE(logText().find("Eval unit name wrong-digest was not found") != std::string::npos) << logText();
  clearErrorState();
  // The body read from the file was told its digest while the unit was hashed, and stays
  // registered in place of the one built here.
  tarvo::ConstHandle<EvalNode> found = CodeRegistrar::instance().lookup(body->storedHashID());
  ASSERT_TRUE(found);
  // Both bodies have the same digest, so only the address tells the one read from the file from
  // the one built here.
  EXPECT_NE(found.get(), body.get());
  EXPECT_EQ(found->kind(), EvalNode::FunctionBody);
}

TEST_F(EvalUnitTest, SubUnitsRegisterAfterTheirParentInKeyOrderUnderTheirOwnNames) {
  tarvo::Handle<EvalUnit> parent = units::make("order-parent", integer(0));
  tarvo::Handle<EvalUnit> a = units::make("order-same", integer(1));
  tarvo::Handle<EvalUnit> b = units::make("order-same", integer(2));
  tarvo::Handle<EvalUnit> named = units::make("order-alpha", integer(3));
  // Added in the order b, a on purpose: if insertion order decided, a would register last and the
  // shared name would end on a.
  units::addSubUnit(*parent, "b", b);
  units::addSubUnit(*parent, "a", a);
  units::addSubUnit(*a, "x", named);
  tarvo::Handle<EvalUnit> loaded = units::loadUnit(bytesOf(*parent));
  ASSERT_TRUE(loaded) << logText();
  auto& manager = EvaluationUnitManager::instance();
  // b comes last, so the shared name ends on it; a's own sub-unit by its name field.
  EXPECT_EQ(manager.getUnit(tree::text("order-same"))->hash, b->hash);
  EXPECT_EQ(manager.getUnit(tree::text("order-alpha"))->hash, named->hash);
  // Losing the name to b does not remove a: the lookup by hash still finds it.
  EXPECT_TRUE(manager.findByHash(a->hash));
  // The key x under which the parent holds the sub-unit is not a name the manager knows; it goes
  // by the unit's own name field.
  EXPECT_FALSE(manager.getUnit(tree::text("x")));
  clearErrorState();
}

TEST_F(EvalUnitTest, EachPacketRunsTheUnitItsCodeIdNames) {
  // Both units are called main. The second load takes over the name, yet the first must stay
  // runnable through its hash.
  tarvo::Handle<EvalUnit> one = units::load(units::make("main", integer(1)));
  tarvo::Handle<EvalUnit> two = units::load(units::make("main", integer(2)));
  ASSERT_TRUE(one && two) << logText();
  EXPECT_EQ(EvaluationUnitManager::instance().getUnit(tree::text("main")).get(), two.get());
  for (const auto& [unit, value] : {std::pair{one, 1}, std::pair{two, 2}}) {
    Packet packet;
    packet.CodeID = unit->hash;
    RTElement result;
    // An empty text means success. Its raw_data() may be null, and building a std::string from
    // null is undefined, hence the fallback to an empty literal.
    EXPECT_EQ(std::string(EvaluationUnitManager::instance().runMainQuiet(packet, result).raw_data() ?: ""), "");
    EXPECT_EQ(result.getInteger(), value);
  }
  Packet stranger;
  stranger.CodeID = tree::hashID(0x5C);
  RTElement result;
  // For an unknown hash the failure comes back as the returned text, with the full digest in it.
  tarvo::basic_string<char> text = EvaluationUnitManager::instance().runMainQuiet(stranger, result);
  EXPECT_EQ(std::string(text.raw_data(), text.length().v()),
            "Eval unit with hash " + hex(tree::hashID(0x5C)) + " was not found");
}

// A unit's name comes from its bytes: a line end or control byte in it is escaped, so that
// it can forge no line of the message.
TEST_F(EvalUnitTest, NamesInMessagesAreEscaped) {
  auto body = tree::function({}, integer(41), {}, at);
  tarvo::Handle<EvalUnit> unit = units::make("a\nEVAL_ERROR: b\x01", tree::nodeAt<EN_Lambda>(at, tarvo::Handle<EvalNode>(body)));
  // A wrong digest is the way to get the mismatch message, which quotes the name. The failed
  // lookup and the missing root below quote names too, and each must turn the line end into the
  // four characters \x0A.
  unit->hash = tree::hashID(0xAB);
  EXPECT_FALSE(units::loadUnit(bytesOf(*unit)));
  EXPECT_NE(logText().find("Hash code mismatch in loaded eval unit a\\x0AEVAL_ERROR: b\\x01 expected "), std::string::npos)
      << logText();
  clearErrorState();
  EXPECT_FALSE(EvaluationUnitManager::instance().getUnit(tree::text("x\ny")));
  EXPECT_NE(logText().find("Eval unit name x\\x0Ay was not found"), std::string::npos) << logText();
  clearErrorState();
  tarvo::Handle<EvalUnit> rootless = tree::make<EvalUnit>();
  rootless->name = tree::text("r\n");
  EXPECT_FALSE(units::loadUnit(bytesOf(*rootless)));
  EXPECT_NE(logText().find("Eval unit r\\x0A has no root node"), std::string::npos) << logText();
}

TEST_F(EvalUnitTest, AnEmptyRootIsRefusedBeforeHashing) {
  tarvo::Handle<EvalUnit> unit = tree::make<EvalUnit>();
  unit->name = tree::text("rootless");
  EXPECT_FALSE(units::loadUnit(bytesOf(*unit)));
  EXPECT_TRUE(logText().find("Eval unit rootless has no root node") != std::string::npos) << logText();
  // Without a root there is nothing to hash, so the refusal must come before any comparison of
  // digests.
  EXPECT_TRUE(logText().find("mismatch") == std::string::npos) << logText();
}

TEST_F(EvalUnitTest, NothingIsReadOrRegisteredWhileAnErrorIsPending) {
  const std::vector<unsigned char> bytes = bytesOf(*units::make("pending", integer(5)));
  ErrorStack::instance().signalError<CEvalError>("test", 1, "earlier");
  EXPECT_FALSE(units::loadUnit(bytesOf(*units::make("pending", integer(5)))));
  // The earlier error has to go first, so that the empty result of the lookup below speaks for the
  // registry and not for the pending error.
  clearErrorState();
  EXPECT_FALSE(EvaluationUnitManager::instance().getUnit(tree::text("pending")));
}

// Structure rules: each row one tree, the rule it breaks (empty: accepted).
TEST_F(EvalUnitTest, StructureCheckRefusesWhatNoCompilerWrites) {
  auto body = [&] { return tarvo::Handle<EvalNode>(tree::function({}, integer(1), {}, at)); };
  auto reduction = [&](std::initializer_list<tarvo::Handle<EvalNode>> items,
                       std::initializer_list<tarvo::Handle<EvalNode>> defaults) {
    return tree::nodeAt<EN_Reduction>(at, tree::list(items), tree::list(defaults));
  };
  // Sets the container in field 0 and, on request, the body in field 12. All other fields stay as
  // constructed, which shows that they may be empty.
  auto scan = [&](bool withBody) {
    tarvo::Handle<EN_Iteration> node = tree::make<EN_Iteration>();
    node->m_location = at;
    node->field<0>() = integer(1);
    if (withBody) node->field<12>() = integer(2);
    return tarvo::Handle<EvalNode>(node);
  };
  // Shared nodes are remembered, single ones not: both are checked.
  const tarvo::Handle<EvalNode> bad = reduction({}, {});
  // Builds a new node at each call, so its node has a single holder, whereas bad is one object
  // that a row below hangs under two parents.
  auto loneBad = [&] { return tree::nodeAt<EN_Choice>(at, tarvo::Handle<EvalNode>(), integer(1), integer(2)); };
  tarvo::Handle<EN_FunctionBody> frameless = tree::function({}, integer(1), {}, at);
  // The builder supplies a frame definition, so it is taken out again here; the body is removed in
  // the same way for the next tree.
  frameless->field<2>() = tarvo::Handle<LambdaContextDef>();
  tarvo::Handle<EN_FunctionBody> bodiless = tree::function({}, integer(1), {}, at);
  bodiless->field<1>() = tarvo::Handle<EvalNode>();
  const tarvo::Handle<EvalNode> none;
  auto proxy = [&](const tarvo::Handle<EvalNode>& child, std::initializer_list<tarvo::Handle<EvalNode>> captures) {
    return tree::nodeAt<EN_ProxyLambda>(at, tarvo::ConstHandle<EvalNode>(child), tree::list(captures));
  };
  // Produces the checker's wording for a missing child: the field's position and the node kind as
  // a number, so that rows need not spell the kind out.
  auto emptyField = [](int field, EvalNode::Kind kind) {
    return "empty field Member__" + std::to_string(field) + " in a node of kind " + std::to_string(int(kind));
  };
  struct Case {
    const char* name;
    tarvo::Handle<EvalNode> root;
    std::string rule;
  };
  // Rows come mostly in pairs around one rule, a tree that passes next to one that barely does
  // not. A choice may lack its else but not its condition, and a marker may have 127 bytes but not
  // 128, the same limit at which a raised marker is cut.
  const Case cases[] = {
      {"choice without condition", tree::nodeAt<EN_Choice>(at, tarvo::Handle<EvalNode>(), integer(1), integer(2)),
       "empty field Member__0 in a node of kind 1"},
      {"choice without else", tree::nodeAt<EN_Choice>(at, integer(0), integer(1), tarvo::Handle<EvalNode>()), ""},
      {"lambda over a constant", tree::nodeAt<EN_Lambda>(at, integer(1)), "lambda child is not a function body"},
      {"lambda over a body", tree::nodeAt<EN_Lambda>(at, body()), ""},
      {"body without frame", tarvo::Handle<EvalNode>(frameless), "no frame definition in Member__2 in a node of kind 16"},
      {"reduction without items", reduction({}, {}), "reduction without items"},
      {"reduction with fewer defaults", reduction({integer(1), integer(2)}, {integer(0)}),
       "reduction defaults differ in number from its items"},
      {"reduction with an empty item", reduction({tarvo::Handle<EvalNode>()}, {integer(0)}),
       "empty entry in Member__0 in a node of kind 19"},
      {"reduction with an empty default", reduction({integer(1)}, {tarvo::Handle<EvalNode>()}), ""},
      {"sequence with an empty entry", tree::nodeAt<EN_Sequence>(at, tree::list({integer(1), {}})), ""},
      {"marker of 127 bytes", tree::nodeAt<EN_InterruptionBreak>(at, tree::text(std::string(127, 'm'))), ""},
      {"marker of 128 bytes", tree::nodeAt<EN_InterruptionGuardContinue>(at, integer(1), tree::text(std::string(128, 'm'))),
       "marker of 128 bytes or more"},
      {"body without body", tarvo::Handle<EvalNode>(bodiless), emptyField(1, EvalNode::FunctionBody)},
      {"proxy over a constant", proxy(integer(1), {}), "lambda child is not a function body"},
      {"proxy without body", proxy(none, {}), emptyField(0, EvalNode::ProxyLambda)},
      {"proxy with an empty capture", proxy(body(), {none, integer(1)}), ""},
      {"sequence of numbers from only", tree::nodeAt<EN_IntSequence>(at, integer(0), none, none, false), ""},
      {"sequence of numbers without start", tree::nodeAt<EN_IntSequence>(at, none, integer(3), none, false),
       emptyField(0, EvalNode::IntSequence)},
      {"append without value", tree::nodeAt<EN_AppendOne>(at, integer(1), integer(2), none), ""},
      {"append without key", tree::nodeAt<EN_AppendOne>(at, integer(1), none, integer(3)),
       emptyField(1, EvalNode::AppendOne)},
      {"nested packet without argument", tree::nodeAt<EN_CreateDatabase>(at, integer(1), tree::text("u"), none), ""},
      {"nested packet without series", tree::nodeAt<EN_CreateDatabase>(at, none, tree::text("u"), integer(1)),
       emptyField(0, EvalNode::CreateDatabase)},
      {"scan with only container and body", scan(true), ""},
      {"scan without body", scan(false), "empty field Member__12 in a node of kind 12"},
      {"malformed node shared by two parents",
       tree::nodeAt<EN_Sequence>(at, tree::list({tree::nodeAt<EN_Subexpression>(at, bad), bad})),
       "reduction without items"},
      {"malformed node held once, two levels down",
       tree::nodeAt<EN_Sequence>(at, tree::list({tree::nodeAt<EN_Sequence>(at, tree::list({loneBad()})), integer(1)})),
       "empty field Member__0 in a node of kind 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    tarvo::Handle<EvalUnit> unit = units::make("shape", c.root);
    // The checker is called directly, without loading, so no row registers a unit.
    EXPECT_EQ(unit_check::checkUnit(*unit), c.rule.empty());
    if (!c.rule.empty()) {
      EXPECT_TRUE(logText().find("Malformed eval unit shape: " + c.rule + " at <a.vorn:3/5-9>") != std::string::npos)
          << logText();
    }
  }
  clearErrorState();
  tarvo::Handle<EvalUnit> parent = units::make("holder", integer(1));
  // An empty handle under a key is refused as well; the message names the holding unit and the
  // key, as there is no sub-unit to ask for a name.
  units::addSubUnit(*parent, "s", tarvo::Handle<EvalUnit>());
  EXPECT_FALSE(unit_check::checkUnit(*parent));
  EXPECT_TRUE(logText().find("Malformed eval unit holder: sub-unit s holds no unit at ") != std::string::npos) << logText();
}

TEST_F(EvalUnitTest, AMalformedUnitRegistersNothingNotEvenItsBodies) {
  auto body = tree::function({}, integer(77), {}, at);
  // The sound lambda stands before the faulty one, so a load that hashed or registered nodes while
  // still checking would already have handled the first body when it met the error.
  auto root = tree::nodeAt<EN_Sequence>(at, tree::list({tree::nodeAt<EN_Lambda>(at, tarvo::Handle<EvalNode>(body)),
                                                         tree::nodeAt<EN_Lambda>(at, integer(1))}));
  // Reading and registering are done separately here, which leaves a handle to the refused unit
  // whose nodes can be looked at afterwards.
  tarvo::Handle<EvalUnit> unit = readUnit(bytesOf(*units::make("malformed", root)));
  ASSERT_TRUE(unit) << logText();
  EvaluationUnitManager::instance().insertLoadedUnitAndAllSubunits(unit);
  EXPECT_TRUE(logText().find("Malformed eval unit malformed: lambda child is not a function body") != std::string::npos)
      << logText();
  clearErrorState();
  EXPECT_FALSE(EvaluationUnitManager::instance().getUnit(tree::text("malformed")));
  clearErrorState();
  const auto& items = static_cast<const EN_Sequence&>(*unit->root).field<0>();
  const auto& readBody = static_cast<const EN_Lambda&>(*items[0u]).field<0>();
  // A body learns its digest while its unit is hashed. The missing hash therefore shows that
  // hashing never reached it, so there was no digest to register it under.
  EXPECT_EQ(static_cast<const EN_FunctionBody&>(*readBody).storedHashID(), HashCode::MissingHash0);
}

// A unit of a few KB naming one node, or one constant's dictionary, from 2^64 paths: its bytes
// name each once, and every walk of its load (check, constants, hashing) visits each once.
TEST_F(EvalUnitTest, SharedNodesAndConstantsLoadInOneVisitEach) {
  tarvo::Handle<EvalNode> node = tree::nodeAt<EN_Constant>(at, hostile::sharedChain(64, Create::NewInteger(1LL)));
  // Each round wraps the node in a sequence that names it twice: 2 paths after one round, 4 after
  // two, 2^64 after 64, with only one new node per round.
  for (int i = 0; i < 64; ++i) node = tree::nodeAt<EN_Sequence>(at, tree::list({node, node}));
  const std::vector<unsigned char> bytes = bytesOf(*units::make("shared-everywhere", node));
  ASSERT_FALSE(bytes.empty()) << logText();
  // 32 << 10 is 32768 bytes. Writing a shared node out at each mention would go far beyond that,
  // and a walk that followed each path would not end in practice.
  EXPECT_LT(bytes.size(), 32u << 10);
  EXPECT_TRUE(units::loadUnit(bytes)) << logText();
}

}  // namespace

namespace {

// Skips whatever is not a hex digit, so spaces can group the text freely, then takes digits in
// pairs: "01 04000000" gives the five bytes 01 04 00 00 00. A last digit without a partner is
// dropped.
std::vector<unsigned char> fromHex(const std::string& text) {
  std::vector<unsigned char> out;
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Unkeyed BLAKE2b with 32 bytes of output, taken straight from libsodium so that the expected hash
// does not depend on the code under test.
std::vector<unsigned char> blake2b(const std::vector<unsigned char>& input) {
  std::vector<unsigned char> digest(32);
  crypto_generichash(digest.data(), 32, input.data(), input.size(), nullptr, 0);
  return digest;
}

// Takes the left side by value and appends to that copy, so the named digests below can be used in
// several sums without changing.
std::vector<unsigned char> operator+(std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The unit "t" whose root is the boolean true at dir/a.vorn 3/5-3/9, its file written out
// by hand, field by field; its code hash assembled level by level with BLAKE2b.
TEST_F(EvalUnitTest, TinyUnitMatchesItsHandWrittenBytesAndHash) {
  // sodium_init() gives 0 on first use and 1 when it was already initialised, so only a negative
  // result is a failure. It has to run before the first hash.
  ASSERT_EQ(sodium_init() < 0, false);
  // Levels: the file name's text (Signed 1, Size 4, bytes), the source file, the location
  // (file digest, then 3, 5, 3, 9), the node (kind 37, location digest, true).
  const auto name = blake2b(fromHex("01 04000000") + std::vector<unsigned char>{'a', '.', 'v', 'o', 'r', 'n'});
  const auto file = blake2b(name);
  const auto location = blake2b(file + fromHex("03000000 05000000 03000000 09000000"));
  // The kind is four bytes with the lowest first, so 37, or 0x25, becomes 25 00 00 00. The
  // location enters as its digest, not as its fields.
  const auto node = blake2b(fromHex("25000000") + location + fromHex("01"));

  std::string digest;
  // The comma joins both appends into the one loop statement: high half first, then low, so 0xAB
  // adds "ab". fromHex accepts either case.
  for (unsigned char b : node) digest += "0123456789abcdef"[b >> 4], digest += "0123456789abcdef"[b & 15];
  // The adjacent literals join into one string and the digest is appended last, so the file ends
  // with its 32 hash bytes. Numbers are stored lowest byte first: 2c followed by zeros is 44.
  // Texts carry their length in front: 01 74 is "t", and 0a precedes the ten bytes of dir/a.vorn.
  const std::vector<unsigned char> expected = fromHex(
      "00 8f 08 03 03000000"                          // root object: Version, Limits, Top
      "9401 8f 08 03 02000000  9402 8f 05 01  9403 8f 05 00"  // Version 1.0
      "940a 8f 08 03 05000000"                        // Limits
      "9404 8f 04 0000000000000000"                   //   longest text
      "9405 8f 04 2000000000000000"                   //   longest block: the digest
      "9407 8f 04 0900000000000000"                   //   deepest nesting
      "9408 8f 04 2c00000000000000"                   //   items: 44
      "9406 8f 04 0500000000000000"                   //   largest object
      "940b 8f 08 03 04000000"                        // Top: the unit record
      "01 00 08 03 03000000  0e 8f 05 01  09 8f 05 01  07 8f 07 01 74"  // Member[0] "t"
      "01 01 08 03 01000000  02 8f 05 00"             // Member[1]: no sub-units
      "01 02 08 03 04000000"                          // Member[2]: the root's pointer record
      "c043 8f 03 01000000  c044 8f 05 01  c042 8f 05 c025"  // INIT, id 1, kind 37
      "c045 8f 08 03 03000000"                        // PtrObject
      "c01a 8f 03 25000000"                           //   Kind 37
      "c023 8f 08 03 05000000"                        //   Location
      "01 00 08 03 04000000  c043 8f 03 01000000  c044 8f 05 02  c042 8f 05 00"  // file: INIT, id 2
      "c045 8f 08 03 01000000"
      "01 00 08 03 03000000  0e 8f 05 01  09 8f 05 0a  07 8f 07 0a 6469722f612e766f726e"  // "dir/a.vorn"
      "01 01 05 03  01 02 05 05  01 03 05 03  01 04 05 09"  // 3/5-3/9
      "01 00 05 01"                                   //   Member[0] true
      "01 03 08 03 02000000"                          // Member[3]: the hash
      "c053 8f 08 03 03000000  c04f 8f 05 00  c050 8f 05 01  c051 8f 01 02"  // metadata: BL2B
      "c022 8f 07 c020" +
      digest);

  tarvo::Handle<EvalUnit> unit = units::make("t", tree::nodeAt<EN_BooleanConstant>(at, true));
  // The unit's hash equals the digest of its root node. The unit name t is not among the hashed
  // bytes, so renaming a unit leaves its hash alone.
  EXPECT_EQ(std::vector<unsigned char>(unit->hash.data(), unit->hash.data() + 32), node);
  EXPECT_EQ(bytesOf(*unit), expected);
  // Reads the hand-written bytes, not the ones the writer produced, so the reader is tested apart
  // from the writer.
  tarvo::Handle<EvalUnit> back = readUnit(expected);
  ASSERT_TRUE(back) << logText();
  EXPECT_EQ(back->computeHash(), unit->hash);
}

// Files: a fresh directory per test, removed with what was saved in it.
class UnitFileTest : public EvalUnitTest {
 protected:
  void SetUp() override {
    EvalUnitTest::SetUp();
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/tarvo-units-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
  }
  void TearDown() override {
    // The directory goes before the base class is torn down, the reverse of the order in SetUp.
    std::system(("rm -rf '" + directory + "'").c_str());
    EvalUnitTest::TearDown();
  }
  // A file that cannot be opened gives an empty vector, just like an empty file; a test that must
  // tell them apart has to open the file itself.
  static std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // What save printed on standard output.
  std::string save(const EvalUnit& unit, const std::string& into) {
    // Success shows as the printed line, and the failing saves below are expected to return an
    // empty text. The capture has to be ended by the matching Get call before another one starts.
    testing::internal::CaptureStdout();
    unit.save(tree::text(into));
    return testing::internal::GetCapturedStdout();
  }

  std::string directory;
};

TEST_F(UnitFileTest, SaveNamesTheFileByTheStoredDigestAndLoadRegistersIt) {
  tarvo::Handle<EvalUnit> unit = units::make("file-unit", integer(7, at));
  const std::string name = hex(unit->hash) + ".vorno";
  EXPECT_EQ(save(*unit, directory), "SAVED TO FILE: <" + name + ">\n");
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  EXPECT_EQ(readFile(directory + "/" + name), bytesOf(*unit));

  // load fills an existing unit, so an empty one is made first. On success it returns the hash,
  // and the manager then holds this very object, not a copy.
  tarvo::Handle<EvalUnit> back = tree::make<EvalUnit>();
  EXPECT_EQ(back->load(tree::text(directory + "/" + name)), unit->hash) << logText();
  EXPECT_EQ(EvaluationUnitManager::instance().getUnit(tree::text("file-unit")).get(), back.get());
  EXPECT_EQ(EvaluationUnitManager::instance().findByHash(unit->hash).get(), back.get());

  // The name is the stored digest, whatever the tree: upper-case, high digit first; the
  // directory text is used as it is.
  for (unsigned char seed : {0x00, 0xAB}) {
    // Replaces only the stored digest and leaves the tree alone; save must follow the field and
    // not compute the hash again.
    unit->hash = tree::hashID(seed);
    const std::string digits = hex(unit->hash);
    // The zero seed shows that leading zeros are kept in the file name, the other one that digits
    // are upper-case.
    ASSERT_EQ(digits.substr(0, 4), seed ? "ABAB" : "0000");
    // The directory is passed with a slash at its end here and without one above; both must lead
    // to the same place, and the printed line names the file alone.
    EXPECT_EQ(save(*unit, directory + "/"), "SAVED TO FILE: <" + digits + ".vorno>\n");
    EXPECT_FALSE(readFile(directory + "/" + digits + ".vorno").empty());
  }
}

TEST_F(UnitFileTest, SaveFailuresLeaveTheirReports) {
  tarvo::Handle<EvalUnit> unit = units::make("unsaved", integer(1, at));
  const std::string name = hex(unit->hash) + ".vorno";
  // The subdirectory absent was never created, so the output file cannot be opened.
  EXPECT_EQ(save(*unit, directory + "/absent"), "");
  EXPECT_NE(logText().find("Failed to stream serialized binary data to output file " + name), std::string::npos)
      << logText();
  EXPECT_EQ(logText().find("absent/"), std::string::npos) << logText();  // the file name alone
  clearErrorState();

  // A unit holding itself: streaming fails, the log goes to standard error, the file stays empty.
  units::addSubUnit(*unit, "self", unit);
  testing::internal::CaptureStderr();
  EXPECT_EQ(save(*unit, directory), "");
  const std::string err = testing::internal::GetCapturedStderr();
  // Takes the unit out of its own map again, so that the loop is gone before the unit is saved
  // once more below.
  unit->subUnits.erase(tree::text("self"));
  // save leaves the error pending for its caller even though it has already printed the log.
  EXPECT_TRUE(FlagStack::instance().m_errorPending);
  EXPECT_NE(err.find("Detected pointer loop while writing a stream"), std::string::npos) << err;
  EXPECT_NE(err.find("Caught(all) here\n\n"), std::string::npos) << err;
  EXPECT_TRUE(readFile(directory + "/" + name).empty());
  clearErrorState();

  // Nothing is written, not even an empty file, while an error is pending.
  std::remove((directory + "/" + name).c_str());
  ErrorStack::instance().signalError<CEvalError>("t", 1, "earlier");
  EXPECT_EQ(save(*unit, directory), "");
  // The log still holds the earlier error and nothing else: save gives up without adding a report
  // of its own.
  EXPECT_EQ(logText(), "EVAL_ERROR: earlier\n");
  // Opens the file directly, because readFile would give the same empty result for a missing file
  // as for an empty one. The leftover of the failed save was removed first for the same reason.
  EXPECT_FALSE(std::ifstream(directory + "/" + name).good());
}

TEST_F(UnitFileTest, LoadFailuresGiveTheMissingHash) {
  const std::string absent = directory + "/absent.vorno";
  tarvo::Handle<EvalUnit> unit = tree::make<EvalUnit>();
  // load has no separate success flag: MissingHash0 stands for failure, and the reason is in the
  // log.
  EXPECT_EQ(unit->load(tree::text(absent)), HashCode::MissingHash0);
  EXPECT_NE(logText().find("Failed to open file " + absent), std::string::npos) << logText();
  clearErrorState();

  tarvo::Handle<EvalUnit> real = units::make("cut", integer(2, at));
  save(*real, directory);
  const std::string path = directory + "/" + hex(real->hash) + ".vorno";

  // A cut file fails in its records; a mismatching one in registration.
  std::vector<unsigned char> bytes = readFile(path);
  // A unit file ends with its 32 digest bytes, so dropping five leaves the tree whole and cuts the
  // last record short.
  bytes.resize(bytes.size() - 5);
  // The stream is a temporary, destroyed at the end of the statement; that flushes and closes the
  // file before it is loaded.
  std::ofstream(directory + "/cut.vorno", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(tree::make<EvalUnit>()->load(tree::text(directory + "/cut.vorno")), HashCode::MissingHash0);
  EXPECT_TRUE(FlagStack::instance().m_errorPending);
  clearErrorState();
  // A changed digest also changes the file name, so this save goes to a second file, and the
  // intact tree in it fails only on the comparison of hashes.
  real->hash = tree::hashID(0x11);
  save(*real, directory);
  EXPECT_EQ(tree::make<EvalUnit>()->load(tree::text(directory + "/" + hex(real->hash) + ".vorno")),
            HashCode::MissingHash0);
  EXPECT_NE(logText().find("Hash code mismatch in loaded eval unit cut"), std::string::npos) << logText();
}

// The header's version must be exactly 1.0, from bytes or from a file.
TEST_F(UnitFileTest, AnyVersionButOneZeroIsRefused) {
  const std::vector<unsigned char> good = bytesOf(*units::make("versioned", integer(3, at)));
  // These are the four bytes in front of each version number. Searching for them avoids fixed
  // offsets, which would shift with the content of the file; adding 4 lands on the value itself.
  const std::vector<unsigned char> majorField = {0x94, 0x02, 0x8F, 0x05}, minorField = {0x94, 0x03, 0x8F, 0x05};
  const size_t major = std::search(good.begin(), good.end(), majorField.begin(), majorField.end()) - good.begin() + 4;
  const size_t minor = std::search(good.begin(), good.end(), minorField.begin(), minorField.end()) - good.begin() + 4;
  // Confirms that the right bytes were found. If a search fails, the offset lies past the end and
  // at() throws instead of a wrong byte being altered.
  ASSERT_EQ(good.at(major), 1);
  ASSERT_EQ(good.at(minor), 0);
  // Either number alone is enough for refusal: 1.1 and 1.15 have the right major, 2.0 and 0.0 the
  // right minor, and 0.1 has neither.
  const struct {
    unsigned char major, minor;
  } versions[] = {{1, 1}, {2, 0}, {0, 0}, {0, 1}, {1, 15}};
  for (const auto& v : versions) {
    SCOPED_TRACE(std::to_string(v.major) + "." + std::to_string(v.minor));
    // Starts from the good bytes in each round, so nothing but the two version bytes differs.
    std::vector<unsigned char> bad = good;
    bad[major] = v.major;
    bad[minor] = v.minor;
    EXPECT_FALSE(units::loadUnit(bad));
    EXPECT_NE(logText().find("Wrong version"), std::string::npos) << logText();
    clearErrorState();
    const std::string path = directory + "/v.vorno";
    // Opening for output empties the file, so each round can use the same path again.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bad.data()), static_cast<std::streamsize>(bad.size()));
    EXPECT_EQ(tree::make<EvalUnit>()->load(tree::text(path)), HashCode::MissingHash0);
    EXPECT_NE(logText().find("Wrong version"), std::string::npos) << logText();
    clearErrorState();
  }
  // None of the refused versions, from bytes or from a file, may have left the unit registered.
  EXPECT_FALSE(EvaluationUnitManager::instance().getUnit(tree::text("versioned")));
}

// A marker's identity is the head of its node's code digest: the unit over the marker alone
// carries that digest as its hash.
TEST_F(EvalUnitTest, MarkerIdentityIsTheFirstEightBytesOfItsCodeHash) {
  // Reads bytes 0 to 7 with the lowest first by starting at byte 7 and shifting: a digest
  // beginning 01 02, with zeros up to byte 7, gives 0x0201, or 513. When byte 7 is 0x80 or more,
  // the signed result is negative.
  auto head = [](const HashCode& code) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | code.data()[i];
    return static_cast<int64_t>(bits);
  };
  // A node's location is part of its digest, so a marker of the same name elsewhere has another
  // identity; both places must agree with the hash computed there.
  const SourceLocation elsewhere = tree::location("other/b.vorn", 40, 1, 41, 2);
  for (const SourceLocation& where : {at, elsewhere}) {
    for (const char* name : {"m", ""}) {
      auto global = tree::nodeAt<EN_InterruptionMarkerGlobal>(where, tree::text(name));
      EXPECT_EQ(static_cast<const EN_InterruptionMarkerGlobal&>(*global).identity(),
                head(units::make("marker", global)->hash));
    }
    // Slot -1 is included because the identity is taken from the number as it stands, without
    // looking into a frame; no error may be pending at the end.
    for (int32_t slot : {0, 3, -1}) {
      auto local = tree::nodeAt<EN_InterruptionMarkerLocal>(where, slot);
      EXPECT_EQ(static_cast<const EN_InterruptionMarkerLocal&>(*local).identity(),
                head(units::make("marker", local)->hash));
    }
  }
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
}

}  // namespace
