#pragma once
// Printing of code trees: every node writes itself and its subtree as text for diagnostics.
// Nothing in the engine depends on the printed form; evaluation, hashing and storage never
// print.
//
// Printing goes through one process-wide paged text stream, emptied before each printing
// and holding its text until the next one, and one indentation counter: the number of tabs
// that begin every new line. Only the sequence node breaks lines; it raises the counter
// while it prints its items and restores it on every way out, so nested sequences indent
// by one tab per level. The flag of Print is read only by the sequence node: true for the
// outermost node of a printing (no braces, no leading line break); nodes pass false to
// their children. An empty child prints nothing.

#include <cstdarg>
#include <cstdint>

#include "general/containers/tarvo_integer_impl.h"
#include "general/containers/tarvo_ostream.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/source_location.h"

using PrintStream = tarvo::basic_ostream<char, tarvo::int_e<unsigned int>>;

class Printable {
 public:
  using Stream = tarvo::ostream_memory<char, tarvo::int_e<unsigned int>, 1024>;

  virtual ~Printable() = default;

  // Writes this object's text form to out.
  virtual void Print(PrintStream& out, bool top) const = 0;

  // Tabs that begin each new line of printed text.
  static int32_t indentation;
  // The print stream, built on first use with the allocator then current and kept to exit.
  static Stream& s_ostream();

  // "\n" and the indentation's tabs; only the tabs.
  static PrintStream& new_line(PrintStream& out);
  static PrintStream& empty(PrintStream& out);
  // Empties the print stream.
  static void PrintStreamReset();
  // printf-formats into 2048 bytes (cut after 2047), pads to the stream's field width with
  // its fill character, appends to the print stream and sets the width to 0. Always the
  // print stream, whatever stream the caller prints to.
  [[gnu::format(printf, 1, 2)]] static void PrintHelper(const char* format, ...);
  // The print stream's whole text, on the current allocator; it keeps its content.
  static tarvo::basic_string<char> PrintResult();

  // Prints this object into the emptied print stream, appends text unchanged and returns
  // the whole.
  tarvo::basic_string<char> PrintContents(const tarvo::basic_string<char>& text, bool top) const;
  // Prints this object (top form) into the print stream, where the text stays until the
  // next printing, and clears any error left pending, with the log. Never throws.
  void DebugPrint() const noexcept;
  // This object's location prefix followed directly by the printf-formatted message, cut
  // after 2047 bytes. Writes neither the print stream nor the log.
  [[gnu::format(printf, 2, 3)]] tarvo::basic_string<char> ErrMsg(const char* format, ...) const;

  SourceLocation m_location;
};

// Raises the indentation for its lifetime, so an exception leaving a printing restores it.
class IndentationGuard {
 public:
  IndentationGuard() : m_saved(Printable::indentation) { ++Printable::indentation; }
  ~IndentationGuard() { Printable::indentation = m_saved; }
  IndentationGuard(const IndentationGuard&) = delete;
  IndentationGuard& operator=(const IndentationGuard&) = delete;

 private:
  int32_t m_saved;
};
