// Values from outside the program text, and the packet nodes built in memory without the
// children loading would require.
#include <gtest/gtest.h>

#include <string>

#include "domains/immutable_dictionary.h"
#include "eval/tree/grab.h"
#include "eval/tree/interruptions.h"
#include "eval/tree/transactions.h"
#include "support/tree_fixture.h"

namespace {

using tree::node;
using tree::text;
using H = tarvo::Handle<EvalNode>;

// Evaluates nodes that bring in outside values or build packets, and checks what they yield when
// intact and when a needed child is absent. One test changes a loaded value and loads it again;
// the other builds nodes with empty handles and expects a refusal at the node's location.
class OutsideTest : public TreeFixture {};

TEST_F(OutsideTest, ConfigLoadYieldsAnEqualCopyEveryTime) {
  RTElement d = D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false), tree::str("a"), tree::num(1));
  H config = node<EN_ConfigLoad>(d);
  RTElement first = eval(config);
  // Adds to the first result. The second load must still equal the original, so the change may not
  // reach the value held by the node.
  RTElement changed = D_ImmutableDictionary::immutableAdd(first, tree::str("b"), tree::num(2));
  EXPECT_TRUE(eval(config) == d);
  EXPECT_FALSE(changed == d);
  ErrorStack::instance().signalError<CEvalError>("t", 1, "pending");
  // Calls the implementation directly while an error is pending, and expects nil in place of the
  // dictionary.
  EXPECT_TRUE(static_cast<const EN_ConfigLoad&>(*config).EvaluateImpl(context).isNil());
}

TEST_F(OutsideTest, PacketNodesWithoutTheirChildrenAreMalformed) {
  const struct {
    H n;
    const char* message;
    bool provisional;
  } cases[] = {
      {tree::nodeAt<EN_Transaction>(at, text("t"), H(), false), "Malformed code tree: transaction without a body",
       false},
      {tree::nodeAt<EN_ExecuteTransaction>(at, H(), H(), false, false, false, false),
       "Malformed code tree: transaction request without a packet", false},
      {tree::nodeAt<EN_CreateDatabase>(at, H(), text("main"), H()),
       "Malformed code tree: nested packet without a series", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.message);
    clearErrorState();
    // The guard would turn a provisional abort into a value, so a nil result with the error still
    // set shows that a malformed tree passes straight through it.
    RTElement caught = eval(node<EN_CatchProvisionalAbort>(k.n));
    EXPECT_EQ(caught.isNil(), !k.provisional);
    EXPECT_EQ(failed(), !k.provisional);
    if (!k.provisional) {
      EXPECT_EQ(logText().rfind(std::string("<t.vorn:2/3-8> EVAL_ERROR: ") + k.message + "\n", 0), 0u) << logText();
    }
  }
}

}  // namespace
