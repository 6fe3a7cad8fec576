#pragma once
// Intrusive reference counting and the handles that own counted objects.
//
// A counted object carries its own count, so a handle is one pointer and any raw pointer
// to a live object can become one more reference, also from inside its own methods.
// Counts are plain integers: objects and handles live on the engine's single thread.
//
// Life of an object: constructed with count 0 and no allocator; typed allocation records
// the allocator that made it (setAllocator); its first handle raises the count to 1; the
// handle that gives up the last reference runs the release sequence
//   detach() == 0  ->  pre_destroy()  ->  destroy()
// and destroy() gives the memory back to the recorded allocator (or the global delete).
// An object that never gets a handle is never destroyed by counting.

#include <compare>
#include <cstdint>
#include <type_traits>

namespace tarvo {

class IAllocatorBase;
template <typename T>
class Handle;

// Tag for a handle that takes over a reference its caller has already counted.
struct AdoptReference {
  explicit AdoptReference() = default;
};

// The abstract root of every counted object. Derive through RefCountableDecorator<Root>,
// never directly. None of its operations can fail or report anything.
class RefCountable {
 public:
  RefCountable() noexcept : m_refCount(0) {}
  // A copy is a new object: it starts unreferenced.
  RefCountable(const RefCountable&) noexcept : m_refCount(0) {}
  RefCountable& operator=(const RefCountable&) noexcept { return *this; }

  // An empty hook; nothing calls it.
  virtual void destroy_child(RefCountable* /*child*/) {}
  virtual void attach() const { ++m_refCount; }
  // Gives up one reference and returns the new count. REQUIRES: a matching attach.
  virtual int32_t detach() const { return --m_refCount; }
  // Runs when the count has reached 0, while the object is still whole, before destroy().
  virtual void pre_destroy() {}
  // The allocator that owns the object's memory; empty for objects made with the global new.
  virtual Handle<IAllocatorBase> getAllocator() const = 0;
  virtual void setAllocator(const Handle<IAllocatorBase>& allocator) = 0;
  // Ends the object and frees its memory with the allocator recorded in it, or with the
  // global delete when none is recorded. The caller does nothing with the object afterwards.
  virtual void destroy();
  virtual ~RefCountable() = default;
  // A new unreferenced copy (count 0), or null when the class cannot be copied this way.
  virtual RefCountable* Clone() const { return nullptr; }

  int32_t refCount() const { return m_refCount; }

 protected:
  // For a constructor that counts its own object up in place of slots it copies that hold
  // nothing, so that copying them needs no test: the object starts unreferenced again.
  void forgetCounts() noexcept { m_refCount = 0; }

 private:
  mutable int32_t m_refCount;
};

// The untyped core of the handles: owns one reference to m_object, or nothing.
class BaseHandle {
 public:
  // The release sequence on one reference. REQUIRES: object is not null. Returns the new count.
  // Through T's own type: for a final class the three calls need no table.
  template <typename T = RefCountable>
  static int32_t doDetach(const T* object) {
    int32_t count = object->detach();
    if (count == 0) [[unlikely]] {
      T* dying = const_cast<T*>(object);
      dying->pre_destroy();
      dying->destroy();
    }
    return count;
  }

  // Points the handle at object (may be null). The new object is attached before the old one
  // is released, and null is stored before the release, so resetting to the object already
  // held is harmless and a handle that lives inside its own object is never written again.
  void reset(const RefCountable* object) {
    if (object) object->attach();
    const RefCountable* previous = m_object;
    m_object = object;
    if (previous) doDetach(previous);
  }

  explicit operator bool() const { return m_object != nullptr; }

  // Handles compare by object identity and order by address; an empty handle orders first.
  friend bool operator==(const BaseHandle& a, const BaseHandle& b) { return a.m_object == b.m_object; }
  friend std::strong_ordering operator<=>(const BaseHandle& a, const BaseHandle& b) {
    return reinterpret_cast<uintptr_t>(a.m_object) <=> reinterpret_cast<uintptr_t>(b.m_object);
  }
  friend bool operator==(const BaseHandle& a, std::nullptr_t) { return a.m_object == nullptr; }

 protected:
  template <typename>
  friend class Handle;
  template <typename>
  friend class ConstHandle;

  BaseHandle() noexcept : m_object(nullptr) {}
  explicit BaseHandle(const RefCountable* object) noexcept : m_object(object) {
    if (object) object->attach();
  }
  BaseHandle(const BaseHandle& other) noexcept : m_object(other.m_object) {
    if (m_object) m_object->attach();
  }
  BaseHandle(BaseHandle&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
  ~BaseHandle() {
    if (m_object) doDetach(m_object);
  }

  void assign(const BaseHandle& other) {
    if (this != &other) reset(other.m_object);
  }
  // Takes over the source's reference; the source is left empty. No count changes.
  void take(BaseHandle& other) {
    if (this == &other) return;
    const RefCountable* previous = m_object;
    m_object = other.m_object;
    other.m_object = nullptr;
    if (previous) doDetach(previous);
  }

  const RefCountable* m_object;
};

// Owning pointer to a modifiable T. T derives from RefCountableDecorator. Access through
// an empty handle is not caught.
template <typename T>
class Handle : public BaseHandle {
 public:
  Handle() noexcept = default;
  Handle(std::nullptr_t) noexcept {}
  // Takes one reference to object (none when null); this is how a new object gets its first.
  Handle(T* object) noexcept : BaseHandle(object) {}
  Handle(const Handle& other) noexcept : BaseHandle(other) {}
  Handle(Handle&& other) noexcept : BaseHandle(static_cast<BaseHandle&&>(other)) {}
  template <typename U>
    requires std::is_convertible_v<U*, T*>
  Handle(const Handle<U>& other) noexcept : BaseHandle(other) {}
  template <typename U>
    requires std::is_convertible_v<U*, T*>
  Handle(Handle<U>&& other) noexcept : BaseHandle(static_cast<BaseHandle&&>(other)) {}

  Handle& operator=(const Handle& other) {
    assign(other);
    return *this;
  }
  Handle& operator=(Handle&& other) noexcept {
    take(other);
    return *this;
  }
  Handle& operator=(T* object) {
    reset(object);
    return *this;
  }
  Handle& operator=(std::nullptr_t) {
    reset(nullptr);
    return *this;
  }

  T* get() const {
    static_assert(std::is_base_of_v<RefCountable, T>, "handles hold reference-counted objects");
    return static_cast<T*>(const_cast<RefCountable*>(m_object));
  }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
};

// Owning pointer to a read-only T. It counts exactly like Handle: the last one destroys.
template <typename T>
class ConstHandle : public BaseHandle {
 public:
  ConstHandle() noexcept = default;
  ConstHandle(std::nullptr_t) noexcept {}
  ConstHandle(const T* object) noexcept : BaseHandle(object) {}
  // Takes the caller's reference to object without counting it again: for classes whose
  // count the caller can raise without a virtual call.
  ConstHandle(const T* object, AdoptReference) noexcept { m_object = object; }
  ConstHandle(const ConstHandle& other) noexcept : BaseHandle(other) {}
  ConstHandle(ConstHandle&& other) noexcept : BaseHandle(static_cast<BaseHandle&&>(other)) {}
  template <typename U>
    requires std::is_convertible_v<const U*, const T*>
  ConstHandle(const ConstHandle<U>& other) noexcept : BaseHandle(other) {}
  template <typename U>
    requires std::is_convertible_v<const U*, const T*>
  ConstHandle(ConstHandle<U>&& other) noexcept : BaseHandle(static_cast<BaseHandle&&>(other)) {}
  template <typename U>
    requires std::is_convertible_v<const U*, const T*>
  ConstHandle(const Handle<U>& other) noexcept : BaseHandle(other) {}
  template <typename U>
    requires std::is_convertible_v<const U*, const T*>
  ConstHandle(Handle<U>&& other) noexcept : BaseHandle(static_cast<BaseHandle&&>(other)) {}

  ConstHandle& operator=(const ConstHandle& other) {
    assign(other);
    return *this;
  }
  ConstHandle& operator=(ConstHandle&& other) noexcept {
    take(other);
    return *this;
  }
  ConstHandle& operator=(const T* object) {
    reset(object);
    return *this;
  }
  ConstHandle& operator=(std::nullptr_t) {
    reset(nullptr);
    return *this;
  }

  const T* get() const {
    static_assert(std::is_base_of_v<RefCountable, T>, "handles hold reference-counted objects");
    return static_cast<const T*>(m_object);
  }
  const T* operator->() const { return get(); }
  const T& operator*() const { return *get(); }
};

// The base of a counted class hierarchy whose root is T: adds the handle of the allocator
// that owns the object's memory. Place it so that the object starts with it (other bases of
// the root empty or after it).
template <typename T>
class RefCountableDecorator : public RefCountable {
 public:
  RefCountableDecorator() noexcept = default;
  // The allocator belongs to the memory, not to the value: a copy starts with none.
  RefCountableDecorator(const RefCountableDecorator&) noexcept : RefCountable() {}
  RefCountableDecorator& operator=(const RefCountableDecorator&) noexcept { return *this; }

  Handle<IAllocatorBase> getAllocator() const override { return m_allocator; }
  // The new allocator is attached before the old one is released; the object's own
  // handle passed in changes nothing.
  void setAllocator(const Handle<IAllocatorBase>& allocator) override { m_allocator = allocator; }

 protected:
  // The recorded allocator without taking a reference: for release paths of final classes.
  const Handle<IAllocatorBase>& recordedAllocator() const { return m_allocator; }

 private:
  Handle<IAllocatorBase> m_allocator;
};

// An intermediate base under a decorated root; it changes nothing of the counting.
template <typename Base, typename X>
class DerivedRefCountable : public Base {
 public:
  using Base::Base;
};

}  // namespace tarvo
