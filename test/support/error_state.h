#pragma once
// Test support: every test starts and ends with a clear error state and an empty log.

#include <gtest/gtest.h>

#include <string>

#include "general/error_stack.h"

inline void clearErrorState() {
  ErrorStack::instance().reset();
  LogAccumulator::current().clear();
  FlagStack& flags = FlagStack::instance();
  flags.m_length = 0;
  flags.m_overflow = 0;
  flags.m_errorPending = false;
}

inline std::string logText() { return std::string(LogAccumulator::current().text()); }

class ErrorStateTest : public ::testing::Test {
 protected:
  void SetUp() override { clearErrorState(); }
  void TearDown() override { clearErrorState(); }
};

// A stand-in vorn location: the real one carries a source file and a line/column range.
struct FakeLocation {
  const char* prefix;
  const char* ErrPrefix() const { return prefix; }
};
template <>
inline constexpr bool is_vorn_location_v<FakeLocation> = true;
inline void writeMessagePart(tarvo::LogStream&, const FakeLocation&) {}

// A stand-in flow-control pseudo-error with its own line, as break and continue have.
class FakeBreak final : public FlowControl {
 public:
  FakeBreak(const char*, int) : FlowControl(Break) {
    tarvo::LogStream& log = LogAccumulator::current().stream();
    log << "Unexpected BREAK";
    log.put('\n');
  }
  size_t size() const override { return sizeof(*this); }
};

class FakeReturn final : public FlowControl {
 public:
  FakeReturn(const char*, int, int value) : FlowControl(Return), m_value(value) {
    tarvo::LogStream& log = LogAccumulator::current().stream();
    log << "Return without a function";
    log.put('\n');
  }
  size_t size() const override { return sizeof(*this); }
  int m_value;
};

// A stand-in stream keyword with the fields the log writes.
struct FakeKeyword {
  const char* m_name;
  unsigned short m_code;
  bool m_indexed;
  unsigned long m_index;
};
inline void writeMessagePart(tarvo::LogStream&, const FakeKeyword& k) { LogAccumulator::current().SafeMsg_Ex(k); }
