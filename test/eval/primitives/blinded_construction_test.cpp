// Blinded dictionaries made from a source and the paths to show.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "domains/blinded_dictionary.h"
#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/primitives.h"
#include "eval/call_context.h"
#include "eval/packet.h"
#include "support/error_state.h"

namespace {

// Builds blinded dictionaries from a source and a set of paths, then checks that the requested
// entries can be looked up, that the rest read as nil, and that the root hash equals the hash of
// the whole source. The small helpers make the three inputs: a dictionary, a path written as an
// array of keys, and a set of paths. The fixture sends them through the primitives by collection
// and index, so a result or a failure comes back as it would from an evaluated call. Errors go to
// the shared flag stack and log, so a test that provokes one has to clear that state before its
// next call.
RTElement S(const std::string& s) { return Create::NewString(tarvo::basic_string<char>(s, tarvo::allocator())); }
RTElement I(long long n) { return Create::NewInteger(n); }

// set hands back the updated dictionary, so the result has to be assigned again at each step. A
// key listed twice keeps its later value.
RTElement dict(std::initializer_list<std::pair<RTElement, RTElement>> entries) {
  RTElement d = Create::NewImmutableDictionary(false);
  for (const auto& [k, v] : entries) d = d.set(k, v);
  return d;
}
// The steps get the indices 0, 1, 2 and so on, in list order: path({S("a"), S("y")}) is the array
// {0: "a", 1: "y"}. An empty list gives an empty array, which the refusal test uses.
RTElement path(std::initializer_list<RTElement> steps) {
  RTElement p = Create::NewImmutableDictionary(true);
  int i = 0;
  for (const RTElement& s : steps) p = p.set(i++, s);
  return p;
}
// The set is a dictionary whose keys are the paths themselves and whose values are TRUE, so a path
// listed twice counts once.
RTElement reveal(std::initializer_list<RTElement> paths) {
  RTElement r = Create::NewImmutableDictionary(false);
  for (const RTElement& p : paths) r = r.set(p, RTElement::True());
  return r;
}

class BlindedConstruction : public ErrorStateTest {
 protected:
  Packet packet;
  EvalContext context{packet, true};

  // Runs one primitive with the arguments in the order given. Tests look at m_errorPending and the
  // log after this returns, so a failure shows up there and not as an exception.
  RTElement call(int collection, int index, std::initializer_list<RTElement> arguments) {
    RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    for (const RTElement& a : arguments) v.push_back(RTElement(a));
    CallContext c(context, Create::Primitive(collection, index), std::move(v), RTElement());
    FlagStack::FlagStackGuard scope;
    return c.solveReduction();
  }
  RTElement blind(const RTElement& source, const RTElement& paths) { return call(11, 0, {source, paths}); }
  // Primitive 0/8 reads the root hash held by the blinded dictionary and 0/25 hashes the plain
  // source. The flag is checked first so that a failed construction is reported with its log. A
  // failing ASSERT leaves this helper but not the test that called it.
  void expectSameRootHash(const RTElement& source, const RTElement& blinded) {
    ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
    const RTElement root = call(0, 8, {blinded});
    const RTElement content = call(0, 25, {source});
    ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
    EXPECT_TRUE(root == content);
  }
};

TEST_F(BlindedConstruction, ShowsWhatThePathsNameAndHashesLikeTheSource) {
  const RTElement inner = dict({{S("x"), I(1)}, {S("y"), I(2)}, {S("z"), I(3)}});
  const RTElement source = dict({{S("a"), inner}, {S("b"), I(5)}, {S("c"), S("hidden")}});
  // The two paths ask for a.y and b. So b reads 5 and a.y reads 2, while c and a.x exist in the
  // source but read as nil.
  const RTElement blinded = blind(source, reveal({path({S("a"), S("y")}), path({S("b")})}));
  expectSameRootHash(source, blinded);
  EXPECT_EQ(D_BlindedDictionary::lookup(blinded, S("b")).getInteger(), 5);
  EXPECT_TRUE(D_BlindedDictionary::lookup(blinded, S("c")).isNil());
  const RTElement shownInner = D_BlindedDictionary::lookup(blinded, S("a"));
  EXPECT_EQ(D_BlindedDictionary::lookup(shownInner, S("y")).getInteger(), 2);
  EXPECT_TRUE(D_BlindedDictionary::lookup(shownInner, S("x")).isNil());
}

// One dictionary reached by two paths: both requested entries are shown.
TEST_F(BlindedConstruction, TwoPathsThroughOneSharedDictionaryAreBothShown) {
  const RTElement shared = dict({{S("x"), I(1)}, {S("y"), I(2)}, {S("z"), I(3)}});
  // The same element sits under both keys, so work remembered per dictionary instead of per path
  // would mix up the two requests.
  const RTElement source = dict({{S("p"), shared}, {S("q"), shared}});
  const RTElement blinded = blind(source, reveal({path({S("p"), S("x")}), path({S("q"), S("z")})}));
  expectSameRootHash(source, blinded);
  EXPECT_EQ(D_BlindedDictionary::lookup(D_BlindedDictionary::lookup(blinded, S("p")), S("x")).getInteger(), 1);
  EXPECT_EQ(D_BlindedDictionary::lookup(D_BlindedDictionary::lookup(blinded, S("q")), S("z")).getInteger(), 3);
  // x was requested through p alone. What is shown belongs to the path, even though p and q hold
  // equal dictionaries.
  EXPECT_TRUE(D_BlindedDictionary::lookup(D_BlindedDictionary::lookup(blinded, S("q")), S("x")).isNil());
}

// A dictionary blinded under S256 keeps that type: its root hash is the source's S256 hash
// whatever the default, and says so in its metadata.
TEST_F(BlindedConstruction, RootHashUsesTheDictionarysOwnHashType) {
  const RTElement inner = dict({{S("x"), I(1)}, {S("y"), I(2)}});
  const RTElement source = dict({{S("a"), inner}, {S("b"), S("hidden")}});
  // The same metadata goes to the blinding call 11/1 and to the source hash 0/24, so the two
  // hashes can be compared.
  const RTElement sha = dict({{S("hash_type"), S("S256")}, {S("hash_shape_version"), I(1)}});
  const RTElement blinded = call(11, 1, {source, reveal({path({S("a"), S("x")})}), sha});
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  const RTElement root = call(0, 8, {blinded});
  EXPECT_TRUE(root == call(0, 24, {source, sha}));
  // Without this line the equality above would also hold if the requested type were ignored and
  // the default used on both sides.
  EXPECT_FALSE(root == call(0, 25, {source}));
  EXPECT_TRUE(call(0, 23, {root})[S("hash_type")] == S("S256"));
  EXPECT_EQ(D_BlindedDictionary::lookup(D_BlindedDictionary::lookup(blinded, S("a")), S("x")).getInteger(), 1);
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
  // A plain dictionary has no blinded root to read, so this call must be refused. It comes last
  // because it raises an error, after the check that none is pending.
  call(0, 8, {source});
  EXPECT_NE(logText().find("Parameter domain mismatch, expected BLINDED_DICTIONARY but found IMMUTABLE_DICTIONARY"),
            std::string::npos)
      << logText();
}

TEST_F(BlindedConstruction, RootHashEqualsTheSourcesOverRandomDictionaries) {
  // The seed is fixed, so a failing round named by the trace comes up again on the next run.
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // Up to three levels of nested dictionaries with random keys.
    std::vector<std::vector<RTElement>> paths;
    RTElement source = Create::NewImmutableDictionary(false);
    // One to twelve entries draw from 50 keys, so repeated keys do occur and replace earlier
    // values.
    const int top = 1 + random() % 12;
    for (int i = 0; i < top; ++i) {
      const RTElement key = I(random() % 50);
      if (random() % 3 == 0) {
        RTElement nested = Create::NewImmutableDictionary(false);
        const int n = 1 + random() % 6;
        std::vector<RTElement> nestedKeys;
        for (int j = 0; j < n; ++j) {
          const RTElement k = S("k" + std::to_string(random() % 20));
          nested = nested.set(k, I(j));
          nestedKeys.push_back(k);
        }
        source = source.set(key, nested);
        // The path is recorded now, but a later entry may overwrite key. If key 7 first holds a
        // nested dictionary and then an integer, the path {7, "k3"} runs into the integer and
        // blinding fails. At least one nested key exists, so the modulus is not zero.
        if (random() % 2 == 0) paths.push_back({key, nestedKeys[random() % nestedKeys.size()]});
      } else {
        source = source.set(key, I(i));
        if (random() % 2 == 0) paths.push_back({key});
      }
    }
    RTElement set = Create::NewImmutableDictionary(false);
    for (const auto& steps : paths) {
      RTElement p = Create::NewImmutableDictionary(true);
      for (size_t s = 0; s < steps.size(); ++s) p = p.set(static_cast<int>(s), steps[s]);
      set = set.set(p, RTElement::True());
    }
    // A key set twice keeps its last value; a path to a replaced value may fail, and is skipped.
    const RTElement blinded = blind(source, set);
    // Clearing the state matters before the next round, whose first check would otherwise see this
    // round's error still pending.
    if (FlagStack::instance().m_errorPending) {
      EXPECT_NE(logText().find("EVAL_ERROR"), std::string::npos);
      clearErrorState();
      continue;
    }
    expectSameRootHash(source, blinded);
  }
}

TEST_F(BlindedConstruction, RefusalsNameTheirCase) {
  const RTElement inner = dict({{S("x"), I(1)}});
  const RTElement source = dict({{S("a"), inner}, {S("b"), I(5)}});
  // The path is well formed, but its value is the integer 1 where the set needs TRUE.
  RTElement badFlag = Create::NewImmutableDictionary(false);
  badFlag = badFlag.set(path({S("b")}), I(1));
  // The array starts at index 1 with no entry at 0, so the sequence breaks at once and the message
  // names index 1.
  RTElement gapped = Create::NewImmutableDictionary(true);
  gapped = gapped.set(1, S("b"));
  struct Case {
    RTElement paths;
    const char* message;
  };
  // The source holds a = {x: 1} and b = 5. The path {b, x} has a step left after reaching the
  // integer 5, and the last case asks both for a as a whole and for an entry inside it.
  const Case cases[] = {
      {badFlag, "second argument to _construct_partial_dictionary is a set of arrays, but found invalid value at key "},
      {reveal({gapped}), "path is not a valid array with sequential indices, problematic index=1"},
      {reveal({path({S("nope")})}), "dictionary does not have element STRING of 4 bytes found in path IMMUTABLE_DICTIONARY of 1 entry"},
      {reveal({path({S("b"), S("x")})}), "Element STRING of 1 byte at index 0 resulted in a non-dictionary element, but the path IMMUTABLE_DICTIONARY of 2 entries"},
      {reveal({path({})}), "Failed to reveal elements -- some elements requested were not found"},
      {reveal({path({S("a")}), path({S("a"), S("x")})}),
       "Failed to reveal elements -- some elements requested were not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The last two cases expect the same message, so text left in the log by the first of them
    // would let the second pass without failing properly.
    clearErrorState();
    EXPECT_TRUE(blind(source, c.paths).isNil());
    EXPECT_NE(logText().find(c.message), std::string::npos) << logText();
  }
}

}  // namespace
