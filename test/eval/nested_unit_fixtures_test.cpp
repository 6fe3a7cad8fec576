// The committed unit files of the packet-node tests rebuild byte for byte from their trees.
// TARVO_WRITE_UNIT_FIXTURES=1 rewrites them instead (scripts/make_unit_fixtures.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/error_state.h"
#include "support/nested_unit_fixtures.h"

namespace {

const std::string kDirectory = std::string(TARVO_TEST_FIXTURES) + "/units/";

class NestedUnitFixturesTest : public ErrorStateTest {};

TEST_F(NestedUnitFixturesTest, CommittedFilesRebuildByteForByte) {
  const bool write = std::getenv("TARVO_WRITE_UNIT_FIXTURES") != nullptr;
  for (const auto& [name, unit] : nested_fixtures::all()) {
    SCOPED_TRACE(name);
    const std::vector<unsigned char> bytes = units::bytesOf(*unit);
    ASSERT_FALSE(bytes.empty()) << logText();
    if (write) {
      std::ofstream(kDirectory + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                               static_cast<std::streamsize>(bytes.size()));
    }
    std::ifstream in(kDirectory + name, std::ios::binary);
    EXPECT_EQ(std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), bytes);
  }
}

}  // namespace
