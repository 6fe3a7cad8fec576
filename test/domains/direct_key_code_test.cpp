// Key codes written straight into a caller's room: the domains' own bytes, inside the room
// given, and nothing written for a key they leave to its domain.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "domains/creators.h"
#include "domains/direct_key_code.h"
#include "support/error_state.h"

namespace {

using DirectKeyCodeTest = ErrorStateTest;

std::vector<uint8_t> domainCode(const RTElement& key) {
  const TidbitVector code = key.getDomain()->getKeyCode(key);
  return std::vector<uint8_t>(code.bufferData(), code.bufferData() + code.bufferBytes());
}

RTElement I(int64_t n) { return Create::NewInteger(static_cast<long long>(n)); }
RTElement S(size_t n) { return Create::NewString(std::string(n, 's').c_str()); }

TEST_F(DirectKeyCodeTest, CodesAreTheDomainsBytesWrittenInsideTheRoom) {
  // Each stretch of digit counts is written its own way; its ends and both signs.
  std::vector<RTElement> keys = {I(INT64_MIN), I(INT64_MAX), S(0), S(1), S(16), S(kDirectKeyCodeRoom - 3)};
  for (int64_t p = 1; p <= INT64_MAX / 10; p *= 10)
    for (int64_t v : {p - 1, p, 10 * p - 1}) keys.insert(keys.end(), {I(v), I(-v)});
  constexpr size_t kGuard = 16;
  for (const RTElement& key : keys) {
    SCOPED_TRACE(key.Visualize(false).c_str());
    std::vector<uint8_t> buffer(kGuard + kDirectKeyCodeRoom + kGuard, 0xA5);
    const size_t n = writeDirectKeyCode(key, buffer.data() + kGuard, kDirectKeyCodeRoom);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + kGuard, buffer.begin() + kGuard + n), domainCode(key));
    for (size_t i = 0; i < kGuard; ++i) {
      EXPECT_EQ(buffer[i], 0xA5) << "before the room, " << i;
      EXPECT_EQ(buffer[kGuard + kDirectKeyCodeRoom + i], 0xA5) << "past the room, " << i;
    }
  }
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
}

TEST_F(DirectKeyCodeTest, KeysLeftToTheirDomainWriteNothing) {
  const std::vector<RTElement> keys = {S(kDirectKeyCodeRoom - 2) /* one byte past the room */,
                                       Create::NewUTF8(tarvo::utf8_string("u")), Create::NewImmutableDictionary(false),
                                       RTElement()};
  for (const RTElement& key : keys) {
    std::vector<uint8_t> buffer(kDirectKeyCodeRoom, 0xA5);
    EXPECT_EQ(writeDirectKeyCode(key, buffer.data(), buffer.size()), 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(kDirectKeyCodeRoom, 0xA5));
  }
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
}

}  // namespace
