// Function values count toward the value-depth bound through their frames: refused where
// the deeper value would be made (lambda expression, proxy lambda, dictionary insert,
// reader), and the deepest chain that can be made is written, read back, hashed and
// released within a small stack.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "domains/code.h"
#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/value_depth.h"
#include "eval/data_element_stream.h"
#include "eval/lambda_stream.h"
#include "eval/packet.h"
#include "eval/tree/functional.h"
#include "general/run_budget.h"
#include "support/error_state.h"
#include "support/streamer_support.h"
#include "support/thread_stack.h"
#include "support/tree_builder.h"
#include "support/unit_fixtures.h"

namespace {

using namespace stream_test;
using unit_fixtures::Node;

const std::string kRefused = "Value nested deeper than 256 levels";

class ValueDepthFramesTest : public ErrorStateTest {
 protected:
  Packet packet;
  SourceLocation at = tree::location("d.vorn", 1, 1, 1, 4);
  // A body capturing one value: slot 0 of the enclosing frame.
  tarvo::Handle<EN_FunctionBody> body =
      tree::registered(tree::function({}, tree::local(0), tree::frame({tree::captured(0, "g")}), at), 0x5D);

  // A function value whose frame holds inner, made as a lambda expression makes it.
  RTElement around(const RTElement& inner) {
    tarvo::Handle<LambdaContext> enclosing = tree::make<LambdaContext>(1u, missingFrameID());
    enclosing->slots.at(tarvo::int_e<unsigned int>(0u)) = inner;
    tarvo::Handle<LambdaWrapper> w = tree::make<LambdaWrapper>(tarvo::Handle<EvalNode>(body), enclosing, packet);
    if (FlagStack::instance().m_errorPending) return RTElement();
    return Create::NewCode(w);
  }
  // levels function values, each over a frame holding the one before (the first over NIL).
  RTElement chain(int levels) {
    RTElement g;
    for (int i = 0; i < levels; ++i) g = around(g);
    return g;
  }
  // A function value over a frame holding inner, made without the check (as crafted bytes
  // would carry it).
  RTElement unchecked(const RTElement& inner) {
    tarvo::Handle<LambdaWrapper> w = tree::make<LambdaWrapper>();
    w->m_frame = tree::make<LambdaContext>(1u, missingFrameID());
    w->m_frame->slots.at(tarvo::int_e<unsigned int>(0u)) = inner;
    w->m_hashID = body->hashID();
    return Create::NewCode(w);
  }
};

// A scan that makes g = a function over a frame holding g, 40,000 times: the value of
// level 257 is refused, and the run ends with the depth error after 256 levels.
TEST_F(ValueDepthFramesTest, ARunBuildingAChainThroughFramesStopsAtLevel257) {
  using unit_fixtures::at;
  using unit_fixtures::bind;
  using unit_fixtures::global;
  using unit_fixtures::integer;
  tarvo::Handle<EN_Iteration> scan = tree::make<EN_Iteration>();
  scan->m_location = unit_fixtures::at(3);
  scan->field<0>() = tree::nodeAt<EN_IntSequence>(at(3), integer(0, 3), integer(40000, 3), Node(), false);
  scan->field<1>() = tree::text("i");
  scan->field<2>() = int32_t{-1};
  scan->field<8>() = tree::text("v");
  scan->field<9>() = int32_t{-1};
  Node lambda = tree::nodeAt<EN_Lambda>(
      at(4), Node(tree::function({}, global("g", 4), tree::frame({tree::global("g")}), at(4))));
  scan->field<12>() = tree::nodeAt<EN_Sequence>(at(4), tree::list({bind("g", lambda, 4), bind("made", global("i", 4), 4)}));
  tarvo::Handle<EvalUnit> unit = units::load(units::make("main", Node(scan)));
  ASSERT_TRUE(unit) << logText();
  packet.CodeID = unit->hash;
  RTElement result;
  const tarvo::basic_string<char> text = EvaluationUnitManager::instance().runMainQuiet(packet, result);
  const std::string log(text.raw_data() ? text.raw_data() : "", text.length().v());
  EXPECT_NE(log.find(kRefused), std::string::npos) << log;
  EXPECT_EQ(log.find("Evaluation step limit exceeded"), std::string::npos) << log;
  clearErrorState();
  // Whatever the run left behind is no deeper than the bound.
  const RTElement g = packet.lookupGlobal(tree::text("g"));
  ASSERT_FALSE(g.isNil());
  {
    EXPECT_EQ(value_depth::of(g), 256);
    EXPECT_EQ(packet.lookupGlobal(tree::text("made")).getInteger(), 255);
  }
}

TEST_F(ValueDepthFramesTest, EachPlaceThatMakesADeeperValueRefusesIt) {
  const RTElement deepest = chain(256);
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  EXPECT_EQ(value_depth::of(deepest), 256);
  EXPECT_EQ(value_depth::of(chain(1)), 1);

  struct Case {
    const char* what;
    std::function<RTElement()> make;
  };
  const RTElement key = Create::NewInteger(1LL);
  const Case cases[] = {
      {"lambda expression", [&] { return around(deepest); }},
      {"proxy lambda",
       [&] {
         tarvo::Handle<LambdaContext> frame = tree::make<LambdaContext>(1u, missingFrameID());
         frame->slots.at(tarvo::int_e<unsigned int>(0u)) = deepest;
         tarvo::Handle<LambdaWrapper> w = tree::make<LambdaWrapper>(tarvo::ConstHandle<EvalNode>(body), frame);
         return FlagStack::instance().m_errorPending ? RTElement() : Create::NewCode(w);
       }},
      {"dictionary holding the chain",
       [&] { return D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false), key, deepest); }},
      {"function over a dictionary of depth 256", [&] {
         RTElement d = Create::NewImmutableDictionary(false);
         for (int i = 0; i < 255; ++i) d = D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false), key, d);
         EXPECT_EQ(value_depth::of(d), 256);
         return around(d);
       }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearErrorState();
    FlagStack::FlagStackGuard scope;
    const RTElement made = c.make();
    EXPECT_TRUE(made.isNil());
    EXPECT_TRUE(logHas(kRefused)) << logText();
  }
}

TEST_F(ValueDepthFramesTest, TheDeepestChainIsWrittenReadBackAndHashed) {
  const RTElement deepest = chain(256);
  const Bytes bytes = writeTop<DataWriter>(deepest);
  ASSERT_FALSE(failed()) << logText();
  RTElement back;
  readTop<DataReader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(value_depth::of(back), 256);
  EXPECT_TRUE(hashTop(back) == hashTop(deepest));
  EXPECT_FALSE(failed()) << logText();

  // One level more, made without the check, is refused by the reader.
  const Bytes deeper = writeTop<DataWriter>(unchecked(deepest));
  ASSERT_FALSE(failed()) << logText();
  FlagStack::FlagStackGuard scope;
  RTElement refused;
  readTop<DataReader>(deeper, refused);
  EXPECT_TRUE(logHas(kRefused)) << logText();
}

// Frames shared twice per level: the walks must not repeat the shared part (2^256 visits).
TEST_F(ValueDepthFramesTest, ChainsSharingEachLevelTwiceHashAndWriteInLinearTime) {
  auto pair = tree::registered(
      tree::function({}, tree::local(0), tree::frame({tree::captured(0, "a"), tree::captured(1, "b")}), at), 0x5E);
  RTElement g;
  for (int i = 0; i < 255; ++i) {
    tarvo::Handle<LambdaContext> enclosing = tree::make<LambdaContext>(2u, missingFrameID());
    enclosing->slots.at(tarvo::int_e<unsigned int>(0u)) = g;
    enclosing->slots.at(tarvo::int_e<unsigned int>(1u)) = g;
    g = Create::NewCode(tree::make<LambdaWrapper>(tarvo::Handle<EvalNode>(pair), enclosing, packet));
  }
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(value_depth::of(g), 255);
  const Bytes bytes = writeTop<DataWriter>(g);
  ASSERT_FALSE(failed()) << logText();
  RTElement back;
  readTop<DataReader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(hashTop(back) == hashTop(g));
  EXPECT_TRUE(back == g);
  EXPECT_EQ(back.Visualize(false).length().v(), g.Visualize(false).length().v());
}

// The deepest chain, made and released on a thread of 1 MiB: frames go through the
// thread's deferred release, so a chain of any depth (40,000 levels made without the check,
// as the crash reported them) is released without recursing per level. Function values
// alternate with dictionaries too.
TEST_F(ValueDepthFramesTest, TheDeepestChainIsReleasedOnAOneMebibyteThread) {
  const RTElement key = Create::NewInteger(1LL);
  bool made = false;
  runOnStack(size_t{1} << 20, [&] {
    {
      RTElement g = chain(256);
      made = !g.isNil() && value_depth::of(g) == 256;
    }
    RTElement mixed;
    for (int i = 0; i < 128; ++i)
      mixed = D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false), key, around(mixed));
    made = made && value_depth::of(mixed) == 256;
    RTElement unbounded;
    for (int i = 0; i < 40000; ++i) unbounded = unchecked(unbounded);
  });
  EXPECT_TRUE(made) << logText();
  EXPECT_FALSE(failed()) << logText();
}

}  // namespace
