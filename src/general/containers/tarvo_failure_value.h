#pragma once
// Shared failure elements of the containers.
//
// An operation that returns a reference keeps one function-local static of its element type
// and hands it out on every failure. It is put back to a value-initialised state each time,
// so nothing a caller wrote through an earlier failure can reach a later one. Rebuilding
// in place, not assigning, keeps it usable for element types that cannot be assigned.

#include <memory>
#include <new>

namespace tarvo::__container {

template <typename T>
T& renewFailure(T& value) {
  std::destroy_at(&value);
  return *::new (static_cast<void*>(&value)) T();
}

}  // namespace tarvo::__container
