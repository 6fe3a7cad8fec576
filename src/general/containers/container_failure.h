#pragma once
// What the sequence containers do when one of their own checks fails: raise the evaluation
// error out of line and hand back a shared failure value.

#include <memory>
#include <new>
#include <type_traits>

#include "general/containers/tarvo_integer_impl.h"
#include "general/error_stack.h"

namespace tarvo::__container {

// Raises CEvalError whose log line is "EVAL_ERROR: " and text, in an error scope of its own
// whose flag reaches the caller's scope. file and line do not appear in the line: a located
// message carries its "(file:line): " prefix inside text.
[[gnu::cold, gnu::noinline]] void fail(const char* file, int line, const char* text);

// The failure element of T for one failure site: Site is a tag type of the container
// instance naming the operation and its form, so each has an object of its own, and a
// value written through one failed access is never seen through another. Put back to T's
// default value on every call, so nothing written through an earlier failure is seen by a
// later one either.
template <typename T, typename Site>
T& failureElement() {
  if constexpr (std::is_move_assignable_v<T>) {
    return __Return<T, Site>::reset();
  } else {
    // Types without assignment are rebuilt in place; the last one lives until exit.
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* value = ::new (storage) T();
    std::destroy_at(value);
    value = ::new (storage) T();
    return *value;
  }
}

// Whether SizeT is the checked size type; plain integers and int_a wrap without report.
template <typename SizeT>
inline constexpr bool kChecked = __int_e::is_int_e_v<SizeT>;

// The integer inside a size type.
template <typename SizeT>
struct RawSize {
  using type = typename SizeT::value_type;
};
template <typename SizeT>
  requires std::is_integral_v<SizeT>
struct RawSize<SizeT> {
  using type = SizeT;
};
template <typename SizeT>
using raw_size_t = typename RawSize<SizeT>::type;

// The size as a plain number, without any check.
template <typename SizeT>
constexpr raw_size_t<SizeT> raw(SizeT n) {
  return static_cast<raw_size_t<SizeT>>(n);
}

}  // namespace tarvo::__container
