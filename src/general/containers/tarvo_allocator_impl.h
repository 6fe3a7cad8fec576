#pragma once
// Typed allocation on an IAllocatorBase: a count of objects becomes a block of memory.
//
// Every count type goes through the same rules: plain integers of any width and
// signedness, and the int_e/int_a wrappers (through their v()). A zero count and a negative
// count are refused with an evaluation error, and the byte count is computed as a checked
// 64-bit product, so no count read from a file or a stream can wrap into a short block.

#include <concepts>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_integer_impl.h"

namespace tarvo {

namespace __allocator {

template <typename C>
concept PlainCount = std::is_integral_v<C> && !std::is_same_v<C, bool>;

// int_e, int_a and any other wrapper that hands out its integer through v().
template <typename C>
concept WrappedCount = requires(const C& c) {
  { c.v() } -> std::integral;
};

template <typename C>
constexpr auto countValue(const C& n) {
  if constexpr (PlainCount<C>)
    return n;
  else
    return n.v();
}

template <typename T>
constexpr bool heapAligned() {
  if constexpr (std::is_void_v<T>)
    return true;
  else
    return alignof(T) <= kBlockAlignment;
}

template <typename T>
constexpr uint64_t elementSize() {
  if constexpr (std::is_void_v<T>)
    return 1;
  else
    return sizeof(T);
}

}  // namespace __allocator

template <typename CountT>
bool IAllocatorBase::acceptCount(CountT n, Request request, uint64_t& count) {
  static_assert(__allocator::PlainCount<CountT> || __allocator::WrappedCount<CountT>,
                "an allocation count is an integer or a checked integer");
  auto value = __allocator::countValue(n);
  if constexpr (std::is_signed_v<decltype(value)>) {
    if (value <= 0) [[unlikely]] {
      refuseCount(request, value < 0);
      return false;
    }
  } else {
    if (value == 0) [[unlikely]] {
      refuseCount(request, false);
      return false;
    }
  }
  count = static_cast<uint64_t>(value);
  return true;
}

template <typename T, typename CountT>
T* IAllocatorBase::allocate(CountT n) {
  static_assert(__allocator::heapAligned<T>(), "blocks have 8-byte alignment");
  // No scope on the success path: each failure branch (the refusal, the checked product,
  // allocate_super) raises inside a scope of its own, so the caller's flag is raised as it
  // would be by this function's scope, also outside every scope.
  uint64_t count;
  if (!acceptCount(n, Request::Blocks, count)) return nullptr;
  uint64_t bytes = count;
  if constexpr (__allocator::elementSize<T>() != 1) {
    if (__builtin_mul_overflow(count, __allocator::elementSize<T>(), &bytes)) [[unlikely]] {
      // The checked product reports the overflow.
      (void)(int_e<uint64_t>(count) * int_e<uint64_t>(__allocator::elementSize<T>()));
      return nullptr;
    }
  }
  return static_cast<T*>(allocate_super(bytes));
}

template <typename T, typename CountT, typename... Args>
T* IAllocatorBase::allocate_and_construct(CountT n, Args&&... args) {
  constexpr bool kCounted = std::is_base_of_v<RefCountable, T>;
  // Only the last object may take the arguments as temporaries; the others copy them.
  constexpr bool kCopyable = std::is_constructible_v<T, Args&...>;
  // No scope on the success path: refusals signal inside one of their own, a failed
  // allocation returns null, and a constructor's failure is seen as below.
  uint64_t count;
  if (!acceptCount(n, Request::Objects, count)) [[unlikely]]
    return nullptr;
  if constexpr (kCounted || !kCopyable) {
    // A counted object gives its own block back when it dies; and arguments that can be
    // used once build only one object.
    if (count != 1) [[unlikely]] {
      refuseArray(kCounted);
      return nullptr;
    }
  }
  T* block = allocate<T>(count);
  if (block == nullptr) [[unlikely]] {
    failedWithoutScope(TARVO_FILE, 117);
    return nullptr;
  }

  // Constructors fail only by signalling. While nothing is pending, an error pending after
  // a constructor is its own; with one pending already, only a scope tells.
  FlagStack& flags = FlagStack::instance();
  std::optional<FlagStack::FlagStackGuard> scope;
  const bool scoped = flags.m_errorPending;
  if (scoped) [[unlikely]]
    scope.emplace();

  uint64_t built = 0;
  auto unwind = [&] {
    while (built > 0) std::destroy_at(block + --built);
    deallocate_super(block);
  };
  try {
    while (built < count) {
      void* place = static_cast<void*>(block + built);
      [[maybe_unused]] T* object;
      if constexpr (kCopyable) {
        if (built + 1 < count)
          object = ::new (place) T(args...);
        else
          object = ::new (place) T(std::forward<Args>(args)...);
      } else {
        object = ::new (place) T(std::forward<Args>(args)...);
      }
      ++built;
      if (scoped ? flags.top() : flags.m_errorPending) [[unlikely]] {
        if (scoped ? ErrorStack::plainCheckFails(TARVO_FILE, 148) : failedWithoutScope(TARVO_FILE, 148)) {
          unwind();
          return nullptr;
        }
      }
      // The block is live, so the allocator's handle to itself is set: record that one.
      if constexpr (kCounted) object->setAllocator(m_selfHandle);
    }
  } catch (...) {
    unwind();
    throw;
  }
  return block;
}

template <typename T, typename... Args>
inline T* IAllocatorBase::construct_counted(Args&&... args) {
  static_assert(std::is_base_of_v<RefCountable, T> && std::is_nothrow_constructible_v<T, Args&&...>,
                "one counted object whose constructor cannot throw");
  static_assert(__allocator::heapAligned<T>(), "blocks have 8-byte alignment");
  FlagStack& flags = FlagStack::instance();
  // With an error pending only a scope tells a constructor's failure apart.
  if (flags.m_errorPending) [[unlikely]]
    return allocate_and_construct<T>(1, std::forward<Args>(args)...);
  T* block = static_cast<T*>(allocateInline(sizeof(T)));
  if (block == nullptr) [[unlikely]] {
    failedWithoutScope(TARVO_FILE, 173);
    return nullptr;
  }
  T* object = ::new (static_cast<void*>(block)) T(std::forward<Args>(args)...);
  if (flags.m_errorPending) [[unlikely]] {
    if (failedWithoutScope(TARVO_FILE, 178)) {
      std::destroy_at(object);
      deallocate_super(block);
      return nullptr;
    }
  }
  object->setAllocator(m_selfHandle);
  return object;
}

}  // namespace tarvo
