// The committed unit files of the packet-node tests rebuild byte for byte from their trees.
#include <gtest/gtest.h>

#include <string>

#include "support/error_state.h"
#include "support/fixture_files.h"
#include "support/nested_unit_fixtures.h"

namespace {

class NestedUnitFixturesTest : public ErrorStateTest {};

TEST_F(NestedUnitFixturesTest, CommittedFilesRebuildByteForByte) {
  fixture_files::expectRebuilt(std::string(TARVO_TEST_FIXTURES) + "/units/", nested_fixtures::all());
}

}  // namespace
