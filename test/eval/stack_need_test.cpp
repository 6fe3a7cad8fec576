// How much native stack the engine's bounds need: the deepest evaluation the depth bound
// allows, and every walk over the deepest value the value-depth bound allows, each on a
// painted stack. Their sum, with a margin of an eighth, must stay within the stack every
// host entry demands be left (the build's own figure).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "domains/code.h"
#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "eval/data_element_stream.h"
#include "eval/lambda_stream.h"
#include "eval/packet.h"
#include "eval/tree/functional.h"
#include "general/native_stack.h"
#include "general/run_budget.h"
#include "support/error_state.h"
#include "support/streamer_support.h"
#include "support/thread_stack.h"
#include "support/tree_builder.h"
#include "support/unit_fixtures.h"

namespace {

using namespace stream_test;

constexpr size_t kPainted = size_t{64} << 20;

class StackNeedTest : public ErrorStateTest {
 protected:
  Packet packet;
  SourceLocation at = tree::location("s.vorn", 1, 1, 1, 4);

  RTElement deepDictionary() {
    const RTElement key = Create::NewInteger(1LL);
    RTElement d = Create::NewImmutableDictionary(false);
    for (int i = 1; i < tarvo::kMaxValueDepth; ++i)
      d = D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false), key, d);
    return d;
  }
  RTElement deepChain() {
    auto body = tree::registered(tree::function({}, tree::local(0), tree::frame({tree::captured(0, "g")}), at), 0x6A);
    RTElement g;
    for (int i = 0; i < tarvo::kMaxValueDepth; ++i) {
      tarvo::Handle<LambdaContext> enclosing = tree::make<LambdaContext>(1u, missingFrameID());
      enclosing->slots.at(tarvo::int_e<unsigned int>(0u)) = g;
      g = Create::NewCode(tree::make<LambdaWrapper>(tarvo::Handle<EvalNode>(body), enclosing, packet));
    }
    return g;
  }
  // Every walk over value, made on the measured thread and released there.
  size_t walks(const std::function<RTElement()>& make) {
    return stackUsedBy(kPainted, [&] {
      RTElement value = make();
      EXPECT_EQ(value_depth::of(value), tarvo::kMaxValueDepth);
      const Bytes bytes = writeTop<DataWriter>(value);
      RTElement back;
      readTop<DataReader>(bytes, back);
      EXPECT_TRUE(hashTop(back) == hashTop(value));
      EXPECT_TRUE(back == value);
      EXPECT_FALSE(value < back);
      value.Visualize(false);
      EXPECT_FALSE(failed()) << logText();
    });
  }
};

// f calls f inside the body of a scan, so each level nests a scan, its body and a call.
tarvo::Handle<EvalUnit> recursionThroughScans() {
  using namespace unit_fixtures;
  tarvo::Handle<EN_Iteration> scan = tree::make<EN_Iteration>();
  scan->m_location = at(2);
  scan->field<0>() = tree::nodeAt<EN_IntSequence>(at(2), integer(0, 2), integer(2, 2), Node(), false);
  scan->field<1>() = tree::text("i");
  scan->field<2>() = int32_t{-1};
  scan->field<8>() = tree::text("v");
  scan->field<9>() = int32_t{-1};
  scan->field<12>() = call({global("f", 2), integer(0, 2)}, 2);
  Node root = tree::nodeAt<EN_Sequence>(
      at(1), tree::list({bind("f", lambda({"x"}, Node(scan), 2), 2), call({global("f", 3), integer(0, 3)}, 3)}));
  return units::make("main", root);
}

TEST_F(StackNeedTest, TheBoundsFitWhatEveryEntryDemands) {
  const size_t dictionary = walks([&] { return deepDictionary(); });
  const size_t chain = walks([&] { return deepChain(); });
  size_t recursion = 0;
  for (const tarvo::Handle<EvalUnit>& made : {unit_fixtures::endlessRecursion(), recursionThroughScans()}) {
    tarvo::Handle<EvalUnit> unit = units::load(made);
    ASSERT_TRUE(unit) << logText();
    const size_t used = stackUsedBy(kPainted, [&] {
      Packet run;
      run.CodeID = unit->hash;
      RTElement result;
      const tarvo::basic_string<char> text = EvaluationUnitManager::instance().runMainQuiet(run, result);
      EXPECT_NE(std::string(text.raw_data(), text.length().v()).find("Evaluation depth limit exceeded"),
                std::string::npos);
    });
    clearErrorState();
    std::printf("stack: recursion %zu\n", used);
    if (used > recursion) recursion = used;
  }
  // A crafted chain as deep as the stream itself nests: the reader goes all the way down
  // before the value-depth bound refuses it on the way back.
  auto body = tree::registered(tree::function({}, tree::local(0), tree::frame({tree::captured(0, "g")}), at), 0x6B);
  RTElement crafted;
  Bytes bytes;
  for (int levels = 0;; ++levels) {
    tarvo::Handle<LambdaWrapper> w = tree::make<LambdaWrapper>();
    w->m_frame = tree::make<LambdaContext>(1u, missingFrameID());
    w->m_frame->slots.at(tarvo::int_e<unsigned int>(0u)) = crafted;
    w->m_hashID = body->hashID();
    const RTElement deeper = Create::NewCode(w);
    crafted = deeper;
    if (levels < 600) continue;  // six objects a level: 4,094 objects take 680 levels
    FlagStack::FlagStackGuard scope;
    Bytes written = writeTop<DataWriter>(deeper);
    if (failed()) break;
    bytes = std::move(written);
  }
  ASSERT_FALSE(bytes.empty());
  clearErrorState();
  const size_t reader = stackUsedBy(kPainted, [&] {
    FlagStack::FlagStackGuard scope;
    RTElement back;
    readTop<DataReader>(bytes, back);
    EXPECT_TRUE(logHas("Value nested deeper than 256 levels")) << logText();
  });
  clearErrorState();
  std::printf("stack: reading a stream nested to its bound %zu\n", reader);
  size_t walk = dictionary > chain ? dictionary : chain;
  if (reader > walk) walk = reader;
  const size_t need = native_stack::needed();
  std::printf("stack: deepest recursion %zu, dictionary walks %zu, chain walks %zu, needed at an entry %zu\n",
              recursion, dictionary, chain, need);
  EXPECT_LT((recursion + walk) + (recursion + walk) / 8, need);
}

}  // namespace
