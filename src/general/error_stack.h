#pragma once
// The failure state of the engine and the call protocol every function follows.
//
// Nothing throws between parts of the engine. A failing check raises an error with
//   ErrorStack::instance().signalError<CEvalError>("file", 12, "message ", n);
// and returns its failure value. Every caller opens a flag scope and checks after each
// call that can fail, in one of two forms:
//
//   Barrier form (everything outside the container and memory library):
//     RTElement f(...) {
//       FlagStack::FlagStackGuard scope;
//       TARVO_BARRIER(<line>, RTElement::NilObject());   // entry: do nothing while an error is pending
//       g();
//       TARVO_BARRIER(<line>, RTElement::NilObject());   // after each call that can fail
//       ...
//     }
//   A pending failure stops the function with its failure value; unless it is flow control
//   (break, continue, return) the note "Error barrier was hit" is added first.
//
//   Plain form (containers, checked integers, allocators, text streams): no entry test;
//     after each call, TARVO_CHECK(<line>, failure value). When the function's own scope flag is
//     set, flow control lets it go on as if the call had succeeded; any other error adds
//     the note and returns the failure value.
//
// Failure values: 0/false for numbers, null for pointers, empty for strings, handles and
// containers, NIL for values. A void function passes only its line: TARVO_BARRIER(<line>).
//
// Handling a failure for good is always: read LogAccumulator::current().text(), then
// ErrorStack::instance().clearFailure(), which refuses while the run in progress has ended
// (the step, memory or ending error stays pending and the run fails). Only whoever takes a
// whole run's failure as its result clears it regardless (clearEndedRun).

#include <cstddef>
#include <cstdint>
#include <new>
#include <tuple>
#include <utility>

#include "general/error_classes.h"

namespace tarvo::__location {

// A source file's name without its extension, made at compile time: an engine location
// names a file as "tarvo_list_impl", never "tarvo_list_impl.h".
template <size_t N>
struct BareName {
  char text[N]{};
  consteval BareName(const char (&name)[N]) {
    size_t end = N - 1;
    for (size_t i = N - 1; i-- > 0;) {
      if (name[i] == '.') {
        end = i;
        break;
      }
    }
    for (size_t i = 0; i < end; ++i) text[i] = name[i];
  }
};

template <BareName Name>
inline constexpr const char* kBare = Name.text;

}  // namespace tarvo::__location

// The engine location written into notes: the file's name without directories or
// extension. A file whose notes carry another name redefines it around its code
// (#pragma push_macro / pop_macro).
#define TARVO_FILE (::tarvo::__location::kBare<__FILE_NAME__>)

class FlagStack {
 public:
  static constexpr int32_t kCapacity = 0x20000;

  bool m_flags[kCapacity];
  int32_t m_length;      // open scopes whose flag is stored
  bool m_errorPending;   // an error was raised and not yet cleared
  int32_t m_overflow;    // scopes opened beyond kCapacity; they share the innermost flag

  constexpr FlagStack() : m_flags{}, m_length(0), m_errorPending(false), m_overflow(0) {}

  static FlagStack& instance() {
    static constinit FlagStack stack;
    return stack;
  }

  // The innermost scope's flag; outside every scope a dummy that reads false.
  bool& top() {
    if (m_length == 0) {
      dummy_ret = false;
      return dummy_ret;
    }
    return m_flags[m_length - 1];
  }

  // Inlined into every scope: a call each way costs more than the work.
  [[gnu::always_inline]] void push() {
    if (m_length < kCapacity) [[likely]] {
      m_flags[m_length++] = false;
      return;
    }
    pushOverflow();
  }

  // Opens an error scope; closing it merges its flag into the enclosing scope. An outermost
  // scope that closes failed stays on the stack, so code outside every scope sees the failure.
  class FlagStackGuard {
   public:
    [[gnu::always_inline]] FlagStackGuard() { FlagStack::instance().push(); }
    [[gnu::always_inline]] ~FlagStackGuard() { FlagStack::instance().pop(); }
    FlagStackGuard(const FlagStackGuard&) = delete;
    FlagStackGuard& operator=(const FlagStackGuard&) = delete;
  };

 private:
  friend class ErrorStack;

  [[gnu::always_inline]] void pop() {
    if (m_overflow > 0) [[unlikely]] {
      --m_overflow;  // its flag was the innermost stored one, which stays as it is
      return;
    }
    bool flag = m_flags[--m_length];
    if (m_length > 0)
      m_flags[m_length - 1] |= flag;
    else if (flag)
      m_length = 1;
  }

  [[gnu::cold, gnu::noinline]] void pushOverflow();

  static inline bool dummy_ret = false;
};

class ErrorStack {
 public:
  static constexpr size_t kSlotSize = 4096;

  static ErrorStack& instance() {
    alignas(ErrorStack) static unsigned char storage[sizeof(ErrorStack)];
    static ErrorStack* stack = new (storage) ErrorStack();  // never destroyed
    return *stack;
  }

  bool isErrorFlowControl() const {
    return FlagStack::instance().m_errorPending && currentError().isFlowControl();
  }
  bool hasError() const { return FlagStack::instance().m_errorPending && m_errorKind != CError::None; }
  bool hasError(CError::Kind kind) const { return FlagStack::instance().m_errorPending && m_errorKind == kind; }
  CError::Kind errorKind() const { return m_errorKind; }
  CError& currentError() { return *std::launder(reinterpret_cast<CError*>(m_slot)); }
  const CError& currentError() const { return *std::launder(reinterpret_cast<const CError*>(m_slot)); }

  // Clears the failure: a CNoError in the slot, kind 0, every open scope's flag and the
  // pending mark cleared. Leaves the log alone. Refused (false, nothing changed) while the
  // run in progress has ended (EvaluationLimits::stopped): no catch, soft failure or
  // NIL-on-failure form turns the end of a run into a success.
  bool reset();
  // As reset, but keeps the last error object alive in the slot (a return's value is
  // copied out of it before the following reset). Refused as reset is.
  bool partialReset();
  // reset, then the log emptied: a failure handled for good. Refused as reset is, the log
  // then kept.
  bool clearFailure();
  // reset and the log emptied whatever the run's state: for whoever takes a whole run's
  // failure as its result (the host, the caller of a nested request, which reports it
  // again while the run has ended).
  void clearEndedRun();

  // Replaces the current error by a new E built from the parts, writes its log line
  // (after "Encountered a new error" when one was pending) and raises the pending mark
  // and the innermost flag. E is an error class of error_classes.h or a flow-control class.
  template <typename E, typename... P>
  [[gnu::cold]] void signalError(const char* file, int line, P... parts) {
    static_assert(sizeof(E) <= kSlotSize, "error class larger than the slot");
    // Parts that allocate to render do so before anything changes.
    std::tuple<decltype(prepareMessagePart(parts))...> prepared{prepareMessagePart(parts)...};
    currentError().~CError();
    FlagStack& flags = FlagStack::instance();
    if (flags.m_errorPending) CError::SafeMsg("Encountered a new error\n");
    std::apply([&](const auto&... p) { new (m_slot) E(file, line, p...); }, prepared);
    m_errorKind = currentError().m_kind;
    flags.m_errorPending = true;
    flags.top() = true;
  }

  // An engine-located note "file:line note: text..." while an error that allows it is pending.
  template <typename... P>
  void addNote(const char* file, int line, const char* text, const P&... more) {
    if (!FlagStack::instance().m_errorPending || !currentError().CPPNotesAllowed()) return;
    writeNote(file, line, text, more...);
  }
  // A note at a vorn location: "<prefix> note: text while evaluating this node".
  template <typename Location>
  void addNote_ex(const char* /*file*/, int /*line*/, const Location& location, const char* text) {
    if (!FlagStack::instance().m_errorPending || !currentError().VORNNotesAllowed()) return;
    tarvo::LogStream& log = LogAccumulator::current().stream();
    log << location.ErrPrefix() << " note: " << text << " while evaluating this node";
    log.put('\n');
  }
  // An engine-located note while any error is pending.
  template <typename... P>
  void addNote_force(const char* file, int line, const char* text, const P&... more) {
    if (!FlagStack::instance().m_errorPending) return;
    writeNote(file, line, text, more...);
  }

  // Failure branches of the call protocol (see the top of this file).
  [[gnu::cold, gnu::noinline]] static void barrierHit(const char* file, int line);
  [[gnu::cold, gnu::noinline]] static bool plainCheckFails(const char* file, int line);

 private:
  ErrorStack() : m_errorKind(CError::None) { new (m_slot) CNoError(); }

  template <typename... P>
  static void writeNote(const char* file, int line, const char* text, const P&... more) {
    tarvo::LogStream& log = LogAccumulator::current().stream();
    log << file << ":" << line << " note: " << text;
    (writeMessagePart(log, more), ...);
    log.put('\n');
  }

  void clearFlags();
  void clearEndedRunState();

  alignas(std::max_align_t) unsigned char m_slot[kSlotSize];
  CError::Kind m_errorKind;
};

// Barrier form: entry test and call check. Returns the failure value given (nothing for void).
// line is the site's own line, written at the site: a note's text never changes with an
// edit elsewhere in the file.
#define TARVO_BARRIER(line, ...)                                        \
  do {                                                                  \
    if (__builtin_expect(::FlagStack::instance().m_errorPending, 0)) { \
      ::ErrorStack::barrierHit(TARVO_FILE, line);                       \
      return __VA_ARGS__;                                               \
    }                                                                   \
  } while (0)

// Plain form call check: flow control carries on, any other failure returns the value given.
#define TARVO_CHECK(line, ...)                                                                    \
  do {                                                                                            \
    if (__builtin_expect(::FlagStack::instance().top(), 0) && ::ErrorStack::plainCheckFails(TARVO_FILE, line)) \
      return __VA_ARGS__;                                                                         \
  } while (0)

// The failure value of a function that hands out a reference to a shared instance. It is
// put back to its empty state on every failure, so nothing written through an earlier one leaks.
// Site, a tag type, gives each failing operation (and form) an object of its own.
template <typename T, typename Site = void>
struct __Return {
  static T& reset() {
    static T value{};
    value = T{};
    return value;
  }
};
