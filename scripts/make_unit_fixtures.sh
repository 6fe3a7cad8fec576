#!/usr/bin/env bash
# Rebuilds the unit files under test/fixtures/units/ from their trees (test/support/unit_fixtures.h),
# and the unit loader's and the facade loader's fuzz seeds from them.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build -j 3 --target eval_test
TARVO_WRITE_UNIT_FIXTURES=1 ./build/eval_test --gtest_filter='*UnitFixturesTest.CommittedFilesRebuildByteForByte'
cp test/fixtures/units/*.vorno fuzz/corpus/unit_loader/
# The facade loader's first byte picks its reader: 0, a unit.
for f in test/fixtures/units/*.vorno; do
  { printf '\0'; cat "$f"; } >"fuzz/corpus/facade_load/unit_${f##*/}"
done
