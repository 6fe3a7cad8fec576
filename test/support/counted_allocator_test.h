#pragma once
// Test support: a fixture whose current allocator is an InspectingAllocator for the whole
// test, and which checks at the end that every block came back.

#include <optional>

#include "support/allocator_scope.h"
#include "support/error_state.h"
#include "support/inspecting_allocator.h"

class CountedAllocatorTest : public ErrorStateTest {
 protected:
  void SetUp() override {
    ErrorStateTest::SetUp();
    alloc = new InspectingAllocator;
    handle = tarvo::allocator(alloc);
    scope.emplace(alloc);
  }
  void TearDown() override {
    scope.reset();
    EXPECT_EQ(alloc->liveCount(), 0) << "blocks leaked";
    handle = nullptr;
    ErrorStateTest::TearDown();
  }
  InspectingAllocator* alloc = nullptr;
  tarvo::allocator handle{nullptr};
  std::optional<AllocatorScope> scope;
};
