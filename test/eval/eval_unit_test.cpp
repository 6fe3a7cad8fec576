// Units: the file's round trip, the code hash, loading and registration, running by hash.
#include <gtest/gtest.h>

#include <string>

#include "domains/creators.h"
#include "eval/code_registrar.h"
#include "eval/eval_unit.h"
#include "eval/packet.h"
#include "eval/tree/constructors.h"
#include "eval/tree/expressions.h"
#include "eval/tree/functional.h"
#include "eval/tree/lambda.h"
#include "eval/tree/sequence.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/hex.h"
#include "support/error_state.h"
#include "support/tree_builder.h"
#include "support/unit_builder.h"

namespace {

using units::bytesOf;
using units::readUnit;

class EvalUnitTest : public ErrorStateTest {
 protected:
  SourceLocation at = tree::location("dir/a.vorn", 3, 5, 3, 9);
};

TEST_F(EvalUnitTest, SavedUnitReadsBackWithTheSameBytesAndHash) {
  auto body = tree::function({"x"}, tree::nodeAt<EN_IntegerConstant>(at, int64_t{7}), tree::frame({tree::own()}), at);
  auto lambda = tree::nodeAt<EN_Lambda>(at, tarvo::Handle<EvalNode>(body));
  auto root = tree::nodeAt<EN_Sequence>(at, tree::list({lambda, lambda, tree::nodeAt<EN_BooleanConstant>(at, true)}));
  tarvo::Handle<EvalUnit> unit = units::make("main", root);
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  const std::vector<unsigned char> bytes = bytesOf(*unit);
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();

  tarvo::Handle<EvalUnit> back = readUnit(bytes);
  ASSERT_TRUE(back) << logText();
  EXPECT_EQ(std::string(back->name.raw_data(), back->name.length().v()), "main");
  EXPECT_EQ(back->hash, unit->hash);
  EXPECT_EQ(back->computeHash(), unit->hash);
  EXPECT_EQ(bytesOf(*back), bytes);
  // The repeated lambda is one object.
  const auto& items = static_cast<const EN_Sequence&>(*back->root).field<0>();
  EXPECT_EQ(items[0u].get(), items[1u].get());
}

}  // namespace
