#include "general/containers/tarvo_short_copy.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Every short block length, at odd offsets: exactly its bytes, nothing around them.
TEST(ShortCopyTest, ShortCopiesWriteExactlyTheirBytes) {
  unsigned char from[140], to[140];
  for (unsigned i = 0; i < sizeof from; ++i) from[i] = static_cast<unsigned char>(i * 7 + 1);
  for (unsigned n = 0; n <= 128; ++n) {
    std::memset(to, 0xEE, sizeof to);
    tarvo::copyShort(to + 3, from + 5, n);
    for (unsigned i = 0; i < sizeof to; ++i)
      ASSERT_EQ(to[i], i >= 3 && i < 3 + n ? from[i + 2] : 0xEE) << "n " << n << " at " << i;
  }
}

}  // namespace
