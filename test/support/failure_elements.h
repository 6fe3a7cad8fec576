#pragma once
// Test support: every failing access of a container hands out a failure element of its own.
// Each site is called once (each call fails) and its reference kept; then value is written
// through one site's element at a time, and no other site's element may show it. A site
// given as const is reached through const_cast: its element is a non-const object.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <vector>

#include "support/error_state.h"

template <typename T>
void expectOwnFailureElements(const T& value, std::initializer_list<std::function<T&()>> sites) {
  std::vector<T*> elements;
  for (const auto& site : sites) {
    elements.push_back(&site());
    EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError)) << "site " << elements.size() - 1 << " fails";
    clearErrorState();
  }
  for (size_t i = 0; i < elements.size(); ++i) {
    *elements[i] = value;
    for (size_t j = 0; j < elements.size(); ++j) {
      if (j == i) continue;
      EXPECT_NE(elements[j], elements[i]) << "sites " << i << " and " << j;
      EXPECT_TRUE(*elements[j] == T()) << "written through site " << i << ", seen through site " << j;
    }
    EXPECT_TRUE((*std::next(sites.begin(), static_cast<long>(i)))() == T()) << "site " << i << " reset on failure";
    clearErrorState();
  }
}
