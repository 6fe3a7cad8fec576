/*
 * Turns printable objects into text by way of one shared stream: PrintContents empties it, lets
 * Print and PrintHelper append, then copies the text out. Starting a second PrintContents from
 * inside a Print would truncate the outer text. ErrMsg formats in a local buffer instead, so it
 * leaves a printing under way undisturbed.
 */
#include "eval/tree/tree.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "general/containers/tarvo_allocator.h"
#include "general/error_stack.h"

namespace {

constexpr size_t kFormatBuffer = 2048;

void writeTabs(PrintStream& out) {
  for (int32_t i = 0; i < Printable::indentation; ++i) out.put('\t');
}

}  // namespace

int32_t Printable::indentation = 0;

Printable::Stream& Printable::s_ostream() {
  static Stream stream{tarvo::allocator()};
  return stream;
}

PrintStream& Printable::new_line(PrintStream& out) {
  out.put('\n');
  writeTabs(out);
  return out;
}

PrintStream& Printable::empty(PrintStream& out) {
  writeTabs(out);
  return out;
}

void Printable::PrintStreamReset() { s_ostream().truncate(tarvo::int_e<unsigned int>(0u)); }

void Printable::PrintHelper(const char* format, ...) {
  char buffer[kFormatBuffer];
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf returns the length the full text needed, not what was stored: 5000 becomes 2047, and
  // a negative result writes nothing.
  unsigned n = written < 0 ? 0u : (static_cast<size_t>(written) >= kFormatBuffer ? kFormatBuffer - 1 : unsigned(written));
  s_ostream().write_padded(buffer, tarvo::int_e<unsigned int>(n));
}

tarvo::basic_string<char> Printable::PrintResult() { return s_ostream().str(tarvo::allocator()); }

tarvo::basic_string<char> Printable::PrintContents(const tarvo::basic_string<char>& text, bool top) const {
  PrintStreamReset();
  Print(s_ostream(), top);
  // The precision bounds the read by the stored length, and passing text as an argument keeps its
  // percent signs literal.
  PrintHelper("%.*s", static_cast<int>(text.length().v()),
              text.raw_data() == nullptr ? "" : reinterpret_cast<const char*>(text.raw_data()));
  return PrintResult();
}

void Printable::DebugPrint() const noexcept {
  tarvo::allocator hold;
  try {
    PrintContents(tarvo::basic_string<char>(), true);
  } catch (const std::exception&) {
    return;
  } catch (...) {
    std::terminate();
  }
  if (FlagStack::instance().m_errorPending) ErrorStack::instance().clearFailure();
}

tarvo::basic_string<char> Printable::ErrMsg(const char* format, ...) const {
  char buffer[kFormatBuffer];
  int prefix = std::snprintf(buffer, sizeof buffer, "%s", m_location.ErrPrefix());
  // Capping at 2047 leaves room for the terminator; a 30-character prefix leaves 2018 bytes,
  // terminator included.
  size_t used = prefix < 0 ? 0 : (static_cast<size_t>(prefix) >= kFormatBuffer ? kFormatBuffer - 1 : size_t(prefix));
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer + used, sizeof buffer - used, format, args);
  va_end(args);
  return tarvo::basic_string<char>(buffer, tarvo::int_e<unsigned int>(unsigned(std::strlen(buffer))), tarvo::allocator());
}
