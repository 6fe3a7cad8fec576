// Call chains, defaults, their place, and function values made by code.
#include <gtest/gtest.h>

#include <string>

#include "domains/code.h"
#include "domains/immutable_dictionary.h"
#include "eval/lambda_wrapper.h"
#include "eval/tree/binding.h"
#include "eval/tree/constructors.h"
#include "eval/tree/lambda.h"
#include "eval/tree/reduction.h"
#include "eval/tree/reference.h"
#include "eval/tree/sets.h"
#include "support/tree_fixture.h"

namespace {

using tree::node;
using tree::text;
using H = tarvo::Handle<EvalNode>;

// Runs chains in which a head item is applied to the items after it, one by one, each being an
// argument if the value so far is a function and a key if it is a dictionary. Where the value so
// far is NIL and its item has a default, the default is evaluated and written back to the place
// the chain names, so tests seed a global, run the chain and then read that global again. A
// counting node shows how often a default or a function body ran. The later tests turn to function
// values, made by a lambda node or rebuilt by a proxy node.
class ChainTest : public TreeFixture {
 protected:
  H c(const RTElement& v) { return node<EN_Constant>(v); }
  H g(const std::string& name) { return node<EN_GlobalName>(text(name)); }
  // Default i belongs to item i and an empty handle means there is none, so the tests pass two
  // lists of equal length.
  H chain(std::initializer_list<H> items, std::initializer_list<H> defaults) {
    return node<EN_Reduction>(tree::list(items), tree::list(defaults));
  }
  // A function value whose body is body, made by a lambda expression.
  H lambda(std::initializer_list<std::string> parameters, H body, unsigned char seed) {
    // The seed settles the body's hash id, so functions used together in a test are given
    // different seeds.
    return node<EN_Lambda>(H(tree::registered(tree::function(parameters, body), seed)));
  }
};

TEST_F(ChainTest, SingleItemAndItsDefault) {
  EXPECT_EQ(run(chain({c(tree::num(4))}, {H()})).getInteger(), 4);
  setGlobal("x", RTElement());  // the variable exists, holding NIL
  // The head is a variable, hence a place: the default 7 is both the result of the chain and the
  // new value of x.
  EXPECT_EQ(run(chain({g("x")}, {c(tree::num(7))})).getInteger(), 7);
  EXPECT_FALSE(failed()) << logText();
  EXPECT_EQ(global("x").getInteger(), 7);
}

TEST_F(ChainTest, CurriedCallAppliesFThenItsResult) {
  // f a = (b -> a + b... here: the inner function returns its own argument).
  H inner = lambda({"b"}, tree::local(0), 2);
  H f = lambda({"a"}, inner, 1);
  setGlobal("f", run(f));
  // f applied to 1 yields the inner function, and that applied to 2 returns its own slot 0. A
  // result of 1 would mean that slot 0 had been read from the outer call.
  EXPECT_EQ(run(chain({g("f"), c(tree::num(1)), c(tree::num(2))}, {H(), H(), H()})).getInteger(), 2);
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(ChainTest, DictionaryDefaultIsStoredOnce) {
  setGlobal("d", Create::NewImmutableDictionary(false));
  H lookup = chain({g("d"), c(tree::str("k"))}, {H(), counted(tree::num(5))});
  EXPECT_EQ(run(lookup).getInteger(), 5);
  // The first run found no k, evaluated the default and stored 5. This one finds the stored 5, so
  // the counter stays at one.
  EXPECT_EQ(run(lookup).getInteger(), 5);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(global("d").element(tree::str("k")).getInteger(), 5);
}

TEST_F(ChainTest, TwoDefaultsNestTheSecondInsideTheFirst) {
  setGlobal("d", Create::NewImmutableDictionary(false));
  // d has no a, so an empty dictionary is stored there; that one has no b, so 9 is stored inside
  // it. The second write has to reach d through the first, or the 9 would end up in a dictionary
  // nobody holds.
  H both = chain({g("d"), c(tree::str("a")), c(tree::str("b"))},
                 {H(), node<EN_EmptySet>(false), c(tree::num(9))});
  EXPECT_EQ(run(both).getInteger(), 9);
  EXPECT_FALSE(failed()) << logText();
  EXPECT_EQ(global("d").element(tree::str("a")).element(tree::str("b")).getInteger(), 9);
}

TEST_F(ChainTest, ADefaultThatDoesNotFireRunsTheCallOnce) {
  // f counts its calls in "count" and returns a dictionary holding k.
  RTElement withK = D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false), tree::str("k"), tree::num(3));
  setGlobal("f", run(lambda({"a"}, counted(withK), 3)));
  // The default sits on the result of f 0, which is a dictionary and not NIL, so nothing is
  // inserted and it does not matter that a call is no place to write to. The count of one shows
  // that testing for NIL does not call f a second time.
  H call = chain({g("f"), c(tree::num(0)), c(tree::str("k"))}, {H(), c(tree::num(1)), H()});
  EXPECT_EQ(run(call).getInteger(), 3);
  EXPECT_FALSE(failed()) << logText();
  EXPECT_EQ(count(), 1);
}

TEST_F(ChainTest, HeadsThatAreNoPlaceAreRefused) {
  // A constant has nowhere to store a changed dictionary, so both attempts below have to fail, at
  // the location of the chain.
  H head = tree::nodeAt<EN_Constant>(at, Create::NewImmutableDictionary(false));
  H value = tree::nodeAt<EN_Reduction>(at, tree::list({head, c(tree::str("k"))}), tree::list({H(), c(tree::num(1))}));
  run(value);
  EXPECT_NE(logText().find("<t.vorn:2/3-8> EVAL_ERROR: In attempting to insert a default value into a reduction, "
                           "attempt was made to mutate a value that is not a valid reference"),
            std::string::npos)
      << logText();
  clearErrorState();
  // No default this time: the write comes from the mutation around the chain. The message says
  // reference expression instead of reduction, which tells the two ways of failing apart.
  H place = tree::nodeAt<EN_Reduction>(at, tree::list({head, c(tree::str("k"))}), tree::list({H(), H()}));
  run(node<EN_Mutate>(place, c(tree::num(1))));
  EXPECT_NE(logText().find("<t.vorn:2/3-8> EVAL_ERROR: In attempting to insert a default value into a reference "
                           "expression, attempt was made to mutate a value that is not a valid reference"),
            std::string::npos)
      << logText();
}

TEST_F(ChainTest, MutationThroughAChainWritesTheNestedKey) {
  setGlobal("d", Create::NewImmutableDictionary(false));
  // The key is absent beforehand. Writing through the chain adds it and leaves the extended
  // dictionary in d.
  run(node<EN_Mutate>(chain({g("d"), c(tree::str("k"))}, {H(), H()}), c(tree::num(2))));
  EXPECT_FALSE(failed()) << logText();
  EXPECT_EQ(global("d").element(tree::str("k")).getInteger(), 2);
}

// As a place, a chain with a default first stores the default where the chain so far is
// NIL, then the mutation writes below it: d["a" DEFAULT {}]["b"] = v. A default that does
// not fire leaves what is there.
TEST_F(ChainTest, ADefaultInAChainUsedAsAPlaceIsInsertedBeforeTheWrite) {
  setGlobal("d", Create::NewImmutableDictionary(false));
  // Each call builds a new chain with a new counting node, but the count is the fixture's and runs
  // on across both writes.
  auto write = [&](long long v) {
    // The default counts its runs and yields an empty dictionary.
    H place = node<EN_Reduction>(tree::list({g("d"), c(tree::str("a")), c(tree::str("b"))}),
                               tree::list({H(), counted(Create::NewImmutableDictionary(false)), H()}));
    run(node<EN_Mutate>(place, c(tree::num(v))));
  };
  // Nothing is under a yet, so the default puts an empty dictionary there before 2 is written
  // under b.
  write(2);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(global("d").element(tree::str("a")).element(tree::str("b")).getInteger(), 2);
  EXPECT_EQ(count(), 1);
  // Dictionaries are values: the inner one is extended with c, then put back under a, then the
  // outer one is bound to d again. If the next write inserted the default once more, c would be
  // lost.
  setGlobal("d", global("d").set(tree::str("a"), global("d").element(tree::str("a")).set(tree::str("c"), tree::num(3))));
  write(4);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(global("d").element(tree::str("a")).element(tree::str("b")).getInteger(), 4);
  EXPECT_EQ(global("d").element(tree::str("a")).element(tree::str("c")).getInteger(), 3);
  EXPECT_EQ(count(), 1);
}

TEST_F(ChainTest, PrintsDefaultsRightAfterTheirItem) {
  EXPECT_EQ(tree::printed(chain({g("x"), g("k")}, {H(), g("d")})), "(x kDEFAULT d)");
}

TEST_F(ChainTest, LambdasDrawNothingAndProxiesDrawThirtyTwoBytes) {
  // A second packet that starts out like the fixture's and yields the same sequence of ids. If
  // running a node drew from one packet, the next ids of the two would differ.
  Packet twin;
  H made = lambda({"a"}, tree::local(0), 4);
  run(made);
  // The comparison itself draws one id from each packet, so they remain in step for the proxy
  // below.
  EXPECT_EQ(packet.generateNewUniqueID(), twin.generateNewUniqueID());
  tarvo::Handle<EN_FunctionBody> body = tree::registered(tree::function({"a"}, tree::local(0)), 5);
  H proxy = node<EN_ProxyLambda>(tarvo::ConstHandle<EvalNode>(body.get()), tree::list({}));
  RTElement value = run(proxy);
  ASSERT_FALSE(failed()) << logText();
  // Running the proxy moved the fixture's packet on by the worth of one id, and the twin has to
  // draw one to catch up.
  twin.generateNewUniqueID();
  EXPECT_EQ(packet.generateNewUniqueID(), twin.generateNewUniqueID());
  // The rebuilt function has the hash id of its body, which the seed 5 gave it.
  EXPECT_TRUE(D_Code::getLambda(value)->hashID() == tree::hashID(5));
}

TEST_F(ChainTest, ProxyOverABodyWithoutHashIdIsRefused) {
  // The body is used as built, without tree::registered, so it has no hash id and the proxy can
  // make no function value from it.
  tarvo::Handle<EN_FunctionBody> body = tree::function({}, tree::local(0));
  run(node<EN_ProxyLambda>(tarvo::ConstHandle<EvalNode>(body.get()), tree::list({})));
  EXPECT_NE(logText().find("Missing hash ID of function"), std::string::npos) << logText();
}

TEST_F(ChainTest, ProxyRebuildsCapturedValuesAndReadsTheMetaGlobal) {
  // Slot 0 is the function's own parameter; slots 1 and 2 are captured, the last under the name of
  // the meta global. The frame built below needs the same three slots in the same order.
  tarvo::Handle<LambdaContextDef> def = tree::frame({tree::own("a"), tree::captured(0, "c"),
                                                     tree::captured(1, EN_ProxyLambda::META_RUNTIME_DATA_SYMBOL_NAME)});
  tarvo::Handle<EN_FunctionBody> body = tree::registered(tree::function({"a"}, tree::local(1), def), 6);
  tarvo::Handle<LambdaContext> frame(tree::make<LambdaContext>(3u, GlobalID()));
  frame->slots.at(tarvo::int_e<unsigned int>(1u)) = tree::num(7);
  // A value unlike the 11 set later, so the check of slot 2 can tell a copied slot from one read
  // from the global.
  frame->slots.at(tarvo::int_e<unsigned int>(2u)) = Create::NewImmutableDictionary(false);
  tarvo::Handle<LambdaWrapper> wrapper(tree::make<LambdaWrapper>(tarvo::ConstHandle<EvalNode>(body.get()), frame));
  H proxy = EN_ProxyLambda::Construct(tarvo::allocator(), packet, at, D_Code::create(wrapper));
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(tree::printed(proxy), "PROXY_FUNC(<t.vorn:2/3-8>)");
  // Set after the proxy was constructed and before it runs, so finding 11 in the slot means that
  // the global is read on each run and not captured at construction.
  setGlobal(EN_ProxyLambda::META_RUNTIME_DATA_SYMBOL_NAME, tree::num(11));
  RTElement rebuilt = run(proxy);
  ASSERT_FALSE(failed()) << logText();
  const tarvo::Handle<LambdaContext>& slots = D_Code::getLambda(rebuilt)->frame();
  // The parameter's slot starts out empty, to be filled by a call, while the captured 7 is carried
  // over.
  EXPECT_TRUE(slots->slots.at(tarvo::int_e<unsigned int>(0u)).isNil());
  EXPECT_EQ(slots->slots.at(tarvo::int_e<unsigned int>(1u)).getInteger(), 7);
  EXPECT_EQ(slots->slots.at(tarvo::int_e<unsigned int>(2u)).getInteger(), 11);
  // A number is not a function value. The refusal shows in the log, so the result is dropped.
  EN_ProxyLambda::Construct(tarvo::allocator(), packet, at, tree::num(1));
  EXPECT_NE(logText().find("Invalid value for proxy function"), std::string::npos);
}

}  // namespace
