// Decimal text of integers as strings.
#include "general/containers/tarvo_to_string.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support/error_state.h"

namespace {

// Building from pointer and length copies exactly the counted characters, so an embedded NUL would
// show up in the comparison instead of ending it early.
std::string str(const tarvo::basic_string<char>& s) { return std::string(s.raw_data(), s.length().v()); }

class ToStringTest : public ErrorStateTest {};

TEST_F(ToStringTest, Cases) {
  struct Long {
    long value;
    const char* text;
  };
  // LONG_MIN has no positive counterpart in long, so negating it first would overflow. The two
  // limit texts hold for a 64-bit long.
  const Long longs[] = {{0, "0"},
                        {-1, "-1"},
                        {1000000, "1000000"},
                        {LONG_MIN, "-9223372036854775808"},
                        {LONG_MAX, "9223372036854775807"}};
  for (const Long& c : longs) EXPECT_EQ(str(tarvo::to_string<long>(c.value)), c.text);
  EXPECT_EQ(str(tarvo::to_string<unsigned int>(0u)), "0");
  EXPECT_EQ(str(tarvo::to_string<unsigned int>(UINT_MAX)), "4294967295");
  EXPECT_EQ(logText(), "");
}

TEST_F(ToStringTest, ResultIsAFreshTerminatedStringOnTheCurrentAllocator) {
  tarvo::basic_string<char> a = tarvo::to_string<long>(42);
  tarvo::basic_string<char> b = tarvo::to_string<long>(42);
  // Equal values must not share a buffer. Together with the count of 1, this shows that the caller
  // is the sole owner of the result.
  EXPECT_NE(a.raw_data(), b.raw_data());
  EXPECT_EQ(a.__debug_get_ref_count(), 1);
  EXPECT_EQ(a.getAllocator().get(), tarvo::allocator().get());
  EXPECT_EQ(a.c_str(), a.raw_data()) << "exactly the characters and the NUL slot";
}

}  // namespace
