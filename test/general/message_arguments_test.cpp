// Message parts of the library types as they reach a log line: strings, keywords, checked
// integers, pairs (the crypto-element type key) and a location standing first.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "general/containers/tarvo_integer_impl.h"
#include "general/containers/tarvo_pair.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/serialization/s_keywords.h"
#include "general/source_location.h"
#include "support/error_state.h"

// A stand-in for the crypto-element kind: an enumeration written as its signed number.
enum StandInKind : int { kPubkeySign = 1, kEncryptedData = 6, kNegative = -2 };
inline void writeMessagePart(tarvo::LogStream& log, StandInKind kind) { writeMessagePart(log, static_cast<int>(kind)); }

namespace {

using Text = tarvo::basic_string<char>;
using TypeKey = tarvo::pair<tarvo::pair<StandInKind, unsigned short>, unsigned int>;

template <typename... P>
std::string evalLine(const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>("x.h", 1, parts...);
  std::string line = logText();
  clearErrorState();
  return line;
}

class MessageArgumentsTest : public ErrorStateTest {};

TEST_F(MessageArgumentsTest, Strings) {
  EXPECT_EQ(evalLine("[", Text(), "]"), "EVAL_ERROR: []\n");
  Text withNul;
  char* p = withNul.reserve_for_length(Text::size_type(5u), tarvo::allocator());
  std::memcpy(p, "ab\0cd", 5);
  EXPECT_EQ(evalLine("[", withNul, "]"), std::string("EVAL_ERROR: [ab\0cd]\n", 20));
  // A window writes its own bytes only.
  const Text whole("hello world", tarvo::allocator());
  EXPECT_EQ(evalLine(whole.substr(Text::size_type(6u), Text::npos())), "EVAL_ERROR: world\n");
}

TEST_F(MessageArgumentsTest, KeywordsAndCheckedIntegers) {
  Keyword indexed = kw::get(kw::Member);
  indexed.m_indexed = true;
  indexed.m_index = 2;
  EXPECT_EQ(evalLine(kw::get(kw::Size), indexed), "EVAL_ERROR: SizeMember__2\n");
  EXPECT_EQ(evalLine(tarvo::int_e<unsigned char>(65), "/", tarvo::int_e<unsigned char>(0), "/",
                     tarvo::int_e<unsigned int>(4294967295u)),
            "EVAL_ERROR: 65/0/4294967295\n");
}

TEST_F(MessageArgumentsTest, TypeKeyPairsNest) {
  EXPECT_EQ(evalLine("Dynamic object type ", TypeKey{{kPubkeySign, 1}, 32u}), "EVAL_ERROR: Dynamic object type ((1,1),32)\n");
  EXPECT_EQ(evalLine(TypeKey{{kEncryptedData, 1}, 500u}), "EVAL_ERROR: ((6,1),500)\n");
  EXPECT_EQ(evalLine(TypeKey{{kNegative, 65535}, 4294967295u}), "EVAL_ERROR: ((-2,65535),4294967295)\n");
}

TEST_F(MessageArgumentsTest, LocationStandsFirst) {
  EXPECT_EQ(evalLine(SourceLocation(), "Assertion failed"), "<NO LOCATION> EVAL_ERROR: Assertion failed\n");
}

// The caller's parts are left as they were: shared storage, no copy kept by the raise.
TEST_F(MessageArgumentsTest, PartsAreLeftUnchanged) {
  const Text name("unit", tarvo::allocator());
  Keyword keyword = kw::get(kw::Data);
  const int32_t before = name.__debug_get_ref_count();
  evalLine("Not found transaction name ", name, keyword);
  EXPECT_EQ(name.__debug_get_ref_count(), before);
  EXPECT_EQ(std::string(name.c_str()), "unit");
  EXPECT_EQ(keyword.m_code, 7);
}

}  // namespace
