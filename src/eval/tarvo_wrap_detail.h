#pragma once
// Shared by the facade's source files: failures turned into messages, the entropy buffer,
// handed-out byte buffers and the fixed message texts.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "eval/tarvo_wrap.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/engine_turn.h"
#include "general/error_stack.h"
#include "general/native_stack.h"

namespace tw_detail {

inline constexpr const char* kNoEnvironment = "Tarvo environment not initialized";
inline constexpr const char* kInvalidValue = "Tarvo value is invalid, did you miss an earlier error?";

// Every entry holds a Turn (a WaitingTurn where it cannot report) before anything else; a
// refused one returns TW_Environment::kOtherThreadInside at once.
using engine_turn::Turn;
using engine_turn::WaitingTurn;
inline constexpr const char* kOtherThreadInside = TW_Environment::kOtherThreadInside;

inline bool pending() { return FlagStack::instance().m_errorPending; }

// Whether the calling thread has less stack left than the engine's bounds need: every
// entry that can recurse asks before anything else and returns TW_Environment::stackRefusal().
inline bool stackShort() { return !native_stack::enough(); }

// Empties the error state and the log for the next call.
void clearFailure();
// Appends text's lines (those that are not empty) joined by "; ": a message is one line,
// however many lines the log held, and never ends with a line end.
void appendOneLine(std::string& message, std::string_view text);
// prefix + the log text as one line, then the state cleared.
std::string takeFailure(std::string_view prefix);
// "std::exception: " + prefix + what as one line, then the state cleared.
std::string exceptionFailure(std::string_view prefix, const std::exception& e);
// "Tarvo packet is invalid in " + tag + ", did you miss an earlier error?"
std::string invalidPacket(const char* tag);

// Runs f; an error left pending or a standard exception thrown becomes the message.
template <typename F>
std::string step(std::string_view prefix, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return exceptionFailure(prefix, e);
  }
  if (pending()) [[unlikely]]
    return takeFailure(prefix);
  return std::string();
}

// 256 bytes of entropy on the stack, wiped (and shown to the test hook) when it goes.
struct EntropyBuffer {
  EntropyBuffer() = default;
  EntropyBuffer(const EntropyBuffer&) = delete;
  EntropyBuffer& operator=(const EntropyBuffer&) = delete;
  ~EntropyBuffer();
  unsigned char bytes[256] = {};
};

// Parses exactly 512 hexadecimal digits into buffer; failures stay pending.
void parseEntropy(const std::string& hex, EntropyBuffer& buffer);

// The stream's bytes in a new buffer that TW_Environment::deallocate releases; null, error
// pending, when it cannot be made.
unsigned char* handOut(const tarvo::ostream_memory<unsigned char>& out, uint64_t& size);

// A copy of the packet on the current allocator; empty, error pending, on failure.
tarvo::Handle<Packet> copyPacket(const Packet& packet);

std::string toStd(const tarvo::basic_string<char>& text);
tarvo::basic_string<char> toEngine(const std::string& text);

}  // namespace tw_detail
