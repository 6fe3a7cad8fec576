#pragma once
// tarvo::function<R(Args...)>: a stored callable shared by reference counting.
//
// A function is one handle to a holder that keeps the callable by value (a lambda with its
// captures, a function pointer, a bound call). The holder is one block from the allocator
// given at creation, and goes back to it when the last function referring to it goes.
// Copies share the holder, and with it any state inside the callable; the callable itself
// is never copied after creation.
//
// Nothing throws. Making a function while an error is pending gives an empty function; a
// call while an error is pending runs nothing; calling an empty function is an evaluation
// error. In each case the call returns the failure value of R: nothing, null, 0 or an
// empty handle.

#include <new>
#include <type_traits>
#include <utility>

#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_integer_impl.h"
#include "general/error_stack.h"

namespace tarvo {

namespace __function_call {
// "Default-constructed tarvo::function is called".
[[gnu::cold, gnu::noinline]] void reportEmpty();

// Where the notes of function objects say they were hit; the lines are fixed, not those of
// this file.
inline constexpr const char* kNoteFile = "general/function";
enum NoteLine : int {
  kLineMakeEntry = 63,
  kLineMade = 65,
  kLineVoidCall = 192,
  kLineValueCall = 200,
  kLineCreateEntry = 256,
  kLineCreateBlock = 259,
  kLineCreateBuilt = 261,
};
}  // namespace __function_call

template <typename Sig>
class function;

template <typename R, typename... Args>
class function<R(Args...)> {
 public:
  // The abstract holder; it ends through RefCountable::destroy, which gives its block back
  // to the allocator recorded in it.
  class __function : public RefCountableDecorator<__function> {
   public:
    virtual R operator()(Args... args) = 0;

    // A holder of type L around f, in one block from alloc, with reference count 1; an
    // empty handle after a failure (error pending, nothing left allocated).
    template <typename L, typename F>
    static Handle<__function> create(const allocator& alloc, F f) {
      static_assert(alignof(L) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "holders have only the heap's alignment");
      FlagStack::FlagStackGuard scope;
      if (FlagStack::instance().m_errorPending) [[unlikely]] {
        ErrorStack::barrierHit(__function_call::kNoteFile, __function_call::kLineCreateEntry);
        return Handle<__function>();
      }
      unsigned char* block = alloc->allocate<unsigned char>(int_e<unsigned int>(sizeof(L)));
      if (FlagStack::instance().top() &&
          ErrorStack::plainCheckFails(__function_call::kNoteFile, __function_call::kLineCreateBlock)) [[unlikely]]
        return Handle<__function>();
      if (block == nullptr) [[unlikely]]
        return Handle<__function>();
      L* holder = ::new (static_cast<void*>(block)) L(static_cast<uint32_t>(sizeof(L)), alloc, std::move(f));
      if (FlagStack::instance().top() &&
          ErrorStack::plainCheckFails(__function_call::kNoteFile, __function_call::kLineCreateBuilt)) [[unlikely]] {
        holder->~L();
        alloc->deallocate_super(block);
        return Handle<__function>();
      }
      holder->setAllocator(alloc);
      return Handle<__function>(holder);
    }

    // The size of the holder's block in bytes.
    uint32_t blockSize() const { return m_size; }

   protected:
    __function(uint32_t size, const allocator& alloc) : m_size(size), m_allocator(alloc) {}

   private:
    uint32_t m_size;
    allocator m_allocator;
  };

  template <typename F>
  class __lambda_function final : public __function {
   public:
    __lambda_function(uint32_t size, const allocator& alloc, F f) : __function(size, alloc), m_callable(std::move(f)) {}

    R operator()(Args... args) override {
      if constexpr (std::is_void_v<R>)
        m_callable(std::forward<Args>(args)...);
      else
        return static_cast<R>(m_callable(std::forward<Args>(args)...));
    }

   private:
    F m_callable;
  };

  // An empty function.
  function() noexcept = default;

  // Wraps f in a new holder made through alloc. Empty when an error is pending on entry or
  // the holder cannot be made (error pending).
  template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, function> && std::is_invocable_v<F&, Args...>)
  function(F f, const allocator& alloc = allocator()) {
    if (FlagStack::instance().m_errorPending) [[unlikely]] {
      ErrorStack::barrierHit(__function_call::kNoteFile, __function_call::kLineMakeEntry);
      return;
    }
    m_holder = __function::template create<__lambda_function<F>, F>(alloc, std::move(f));
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      ErrorStack::barrierHit(__function_call::kNoteFile, __function_call::kLineMade);
  }

  // Runs the callable with args and returns its result; errors it raises reach the caller
  // as raised. See the top of the file for the refusals.
  R operator()(Args... args) const {
    if (FlagStack::instance().m_errorPending || !m_holder) [[unlikely]]
      return refuse();
    return (*m_holder)(std::forward<Args>(args)...);
  }

  bool empty() const { return !m_holder; }
  const Handle<__function>& holder() const { return m_holder; }

 private:
  [[gnu::cold, gnu::noinline]] R refuse() const {
    FlagStack::FlagStackGuard scope;
    if (FlagStack::instance().m_errorPending)
      ErrorStack::barrierHit(__function_call::kNoteFile,
                             std::is_void_v<R> ? __function_call::kLineVoidCall : __function_call::kLineValueCall);
    else
      __function_call::reportEmpty();
    if constexpr (!std::is_void_v<R>) return R();
  }

  Handle<__function> m_holder;
};

}  // namespace tarvo
