#pragma once
// Break, continue and return of vorn code. The engine has no exceptions between its parts,
// so they travel as errors through the error stack: raised like any error, passed outward
// by every barrier without a note, and cleared by the construct that owns them (a guard
// for break and continue, a function call for return). One that escapes stays an error.
//
// Raise with ErrorStack::instance().signalError<Break>(TARVO_FILE, <line>, marker).

#include <cstring>

#include "eval/data_element.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/error_classes.h"

namespace flow_control_detail {
template <size_t N>
tarvo::basic_string<char> name(const char (&text)[N]) {
  return tarvo::basic_string<char>(text, tarvo::int_e<unsigned int>(unsigned(N - 1)), tarvo::allocator());
}
}  // namespace flow_control_detail

// A break or continue aimed at the guard its marker names (empty: the innermost guard).
class FlowControlWithMarker : public FlowControl {
 public:
  static constexpr size_t kMarkerCapacity = 128;

  // The marker text back, as stored: at most kMarkerCapacity - 1 characters.
  const char* marker() const { return m_marker; }
  virtual tarvo::basic_string<char> Description() const = 0;

 protected:
  // Copies at most 127 characters of marker; longer markers are refused where code is loaded.
  FlowControlWithMarker(Kind kind, const tarvo::basic_string<char>& marker) : FlowControl(kind) {
    std::memset(m_marker, 0, kMarkerCapacity);
    size_t n = marker.length().v();
    if (n > kMarkerCapacity - 1) n = kMarkerCapacity - 1;
    if (n > 0) std::memcpy(m_marker, marker.raw_data(), n);
  }

 private:
  char m_marker[kMarkerCapacity];
};

class Break final : public FlowControlWithMarker {
 public:
  static constexpr Kind kKind = CError::Break;
  Break(const char* /*file*/, int /*line*/, const tarvo::basic_string<char>& marker)
      : FlowControlWithMarker(kKind, marker) {
    SafeMsg("Unexpected BREAK");
  }
  tarvo::basic_string<char> Description() const override { return flow_control_detail::name("BREAK"); }
  size_t size() const override { return sizeof(*this); }
};

class Continue final : public FlowControlWithMarker {
 public:
  static constexpr Kind kKind = CError::Continue;
  Continue(const char* /*file*/, int /*line*/, const tarvo::basic_string<char>& marker)
      : FlowControlWithMarker(kKind, marker) {
    SafeMsg("Unexpected CONTINUE");
  }
  tarvo::basic_string<char> Description() const override { return flow_control_detail::name("CONTINUE"); }
  size_t size() const override { return sizeof(*this); }
};

// Carries the returned value to the innermost function call, which takes it out before
// clearing the error (ErrorStack::partialReset keeps this object alive until then).
class Return final : public FlowControl {
 public:
  static constexpr Kind kKind = CError::Return;
  Return(const char* /*file*/, int /*line*/, const RTElement& value) : FlowControl(kKind), m_value(value) {
    SafeMsg("Return without a function");
  }
  tarvo::basic_string<char> Description() const { return flow_control_detail::name("RETURN"); }
  size_t size() const override { return sizeof(*this); }

  RTElement m_value;
};
