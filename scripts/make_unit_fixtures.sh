#!/usr/bin/env bash
# Rebuilds the unit files under test/fixtures/units/ from their trees (test/support/unit_fixtures.h).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build -j 3 --target eval_test
TARVO_WRITE_UNIT_FIXTURES=1 ./build/eval_test --gtest_filter='*UnitFixturesTest.CommittedFilesRebuildByteForByte'
