// Records that are C++ objects (strings, handles, sets) live in a value's inline block: the
// block is zeroed, so its unused bytes hash and compare the same, and the object made in it.
#pragma once

#include <cstring>
#include <new>
#include <utility>

#include "eval/data_element.h"

template <typename R, typename... Args>
R& makeRecord(RTElement& value, Args&&... args) {
  static_assert(sizeof(R) <= RTElement::kDataSize, "a record must fit a value's inline block");
  std::memset(value.rawData(), 0, RTElement::kDataSize);
  return *::new (static_cast<void*>(value.rawData())) R(std::forward<Args>(args)...);
}

template <typename R>
void dropRecord(RTElement& value) {
  value.record<R>().~R();
  std::memset(value.rawData(), 0, sizeof(R));
}
