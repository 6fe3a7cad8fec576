#pragma once
// The classes of the one current failure held by the error stack.
//
// An error object keeps only its kind: the message, the engine file and line and the vorn
// location go into the single log line its constructor writes. Objects are constructed
// only in the error stack's slot (see ErrorStack::signalError) and never copied.

#include <cstdint>
#include <cstdio>
#include <cstddef>
#include <type_traits>

#include "general/log_accumulator.h"

class CError {
 public:
  enum Kind : int32_t {
    None = 0,
    Break = 1,
    Continue = 2,
    Return = 3,
    EvalError = 4,
    AssertFailed = 5,
    CompileError = 6,
    ExceptionError = 8,  // 7 is unassigned
  };

  Kind m_kind;

  virtual ~CError() = default;
  // Whether engine-located notes are appended while this error is pending.
  virtual bool CPPNotesAllowed() const { return false; }
  // Whether notes located in vorn code are appended while this error is pending.
  virtual bool VORNNotesAllowed() const { return false; }
  // Break, continue and return travel as errors; callers pass them on without notes.
  virtual bool isFlowControl() const { return false; }
  virtual size_t size() const = 0;

  // Writes a fixed text and a newline into the log.
  template <size_t N>
  static void SafeMsg(const char (&text)[N]) {
    tarvo::LogStream& log = LogAccumulator::current().stream();
    log.write_helper(text);
    log.put('\n');
  }

 protected:
  explicit CError(Kind kind) : m_kind(kind) {}
};

// ---- message parts --------------------------------------------------------------
// A raise writes its parts one after another into its log line. Each part type has an
// overload of writeMessagePart; types of other modules declare theirs in their own
// namespace (found by argument-dependent lookup). A part type that needs memory to render
// provides prepareMessagePart, which runs before the old error object is destroyed.

namespace tarvo::message {

inline void writeNumber(LogStream& log, const char* spec, auto value) {
  char text[32] = {};
  std::snprintf(text, sizeof text, spec, value);
  log.write_helper(text);
}

}  // namespace tarvo::message

inline void writeMessagePart(tarvo::LogStream& log, const char* text) { log.write_helper(text); }
inline void writeMessagePart(tarvo::LogStream& log, int v) { tarvo::message::writeNumber(log, "%d", v); }
inline void writeMessagePart(tarvo::LogStream& log, unsigned int v) { tarvo::message::writeNumber(log, "%u", v); }
inline void writeMessagePart(tarvo::LogStream& log, long v) { tarvo::message::writeNumber(log, "%ld", v); }
inline void writeMessagePart(tarvo::LogStream& log, unsigned long v) { tarvo::message::writeNumber(log, "%lu", v); }
inline void writeMessagePart(tarvo::LogStream& log, unsigned short v) { tarvo::message::writeNumber(log, "%hu", v); }
// 8-bit numbers are written as numbers, not as characters.
inline void writeMessagePart(tarvo::LogStream& log, unsigned char v) { tarvo::message::writeNumber(log, "%u", unsigned(v)); }

template <typename T>
const T& prepareMessagePart(const T& part) { return part; }

// A vorn source location given as the first part of a located error; specialised by the
// location type, which also provides ErrPrefix() and a writeMessagePart that writes nothing.
template <typename T>
inline constexpr bool is_vorn_location_v = false;

// ---- the tree of real failures -------------------------------------------------------

class CNoError final : public CError {
 public:
  CNoError() : CError(None) {}
  size_t size() const override { return sizeof(*this); }
};

class GeneralError : public CError {
 public:
  size_t size() const override { return sizeof(*this); }

 protected:
  explicit GeneralError(Kind kind) : CError(kind) {}
};

// Failures located in the engine's own source: "file:line: WORD: parts".
class ErrorWithCPPLocation : public GeneralError {
 public:
  size_t size() const override { return sizeof(*this); }

 protected:
  explicit ErrorWithCPPLocation(Kind kind) : GeneralError(kind) {}

  template <typename... P>
  static void writeLine(const char* word, const char* file, int line, const P&... parts) {
    tarvo::LogStream& log = LogAccumulator::current().stream();
    log << file << ":" << static_cast<unsigned>(line) << ": " << word << ": ";
    (writeMessagePart(log, parts), ...);
    log.put('\n');
  }
};

// Failures located in vorn code: "<prefix> WORD: parts" when the first part is a location,
// "WORD: parts" otherwise. The engine file and line are ignored.
class ErrorWithVORNLocation : public GeneralError {
 public:
  size_t size() const override { return sizeof(*this); }

 protected:
  explicit ErrorWithVORNLocation(Kind kind) : GeneralError(kind) {}

  template <typename First, typename... P>
  static void writeLine(const char* word, const First& first, const P&... rest) {
    tarvo::LogStream& log = LogAccumulator::current().stream();
    if constexpr (is_vorn_location_v<First>) {
      log << first.ErrPrefix() << " " << word << ": ";
    } else {
      log << word << ": ";
      writeMessagePart(log, first);
    }
    (writeMessagePart(log, rest), ...);
    log.put('\n');
  }
  static void writeLine(const char* word) {
    tarvo::LogStream& log = LogAccumulator::current().stream();
    log << word << ": ";
    log.put('\n');
  }
};

class CAssertFailed final : public ErrorWithCPPLocation {
 public:
  static constexpr Kind kKind = AssertFailed;
  template <typename... P>
  CAssertFailed(const char* file, int line, const P&... parts) : ErrorWithCPPLocation(kKind) {
    writeLine("ASSERT_FAILED", file, line, parts...);
  }
  bool CPPNotesAllowed() const override { return true; }
  bool VORNNotesAllowed() const override { return true; }
};

class CExceptionError final : public ErrorWithCPPLocation {
 public:
  static constexpr Kind kKind = ExceptionError;
  template <typename... P>
  CExceptionError(const char* file, int line, const P&... parts) : ErrorWithCPPLocation(kKind) {
    writeLine("EXCEPTION_ERROR", file, line, parts...);
  }
};

class CEvalError : public ErrorWithVORNLocation {
 public:
  static constexpr Kind kKind = EvalError;
  bool m_provisional;

  template <typename... P>
  CEvalError(const char* /*file*/, int /*line*/, const P&... parts) : CEvalError(Provisional{false}, parts...) {}
  bool VORNNotesAllowed() const override { return true; }

 protected:
  struct Provisional {
    bool value;
  };
  template <typename... P>
  explicit CEvalError(Provisional provisional, const P&... parts)
      : ErrorWithVORNLocation(kKind), m_provisional(provisional.value) {
    writeLine("EVAL_ERROR", parts...);
  }
};

// An evaluation error that a surrounding catching node may turn into a value.
class CEvalErrorProvisional final : public CEvalError {
 public:
  template <typename... P>
  CEvalErrorProvisional(const char* /*file*/, int /*line*/, const P&... parts) : CEvalError(Provisional{true}, parts...) {}
};

class CCompileError final : public ErrorWithVORNLocation {
 public:
  static constexpr Kind kKind = CompileError;
  template <typename... P>
  CCompileError(const char* /*file*/, int /*line*/, const P&... parts) : ErrorWithVORNLocation(kKind) {
    writeLine("COMPILE_ERROR", parts...);
  }
};

// Base of break, continue and return: they share the slot with the errors and write
// their own line; callers pass them on untouched.
class FlowControl : public CError {
 public:
  bool isFlowControl() const final { return true; }

 protected:
  explicit FlowControl(Kind kind) : CError(kind) {}
};
