#pragma once
// Whole-text matches of POSIX extended patterns in time and memory bounded by the sizes of
// the pattern and the text.
//
// The C library's matcher builds a DFA state for every byte in the worst case ("[ab]*a[ab]{16}"
// over 64 KiB took 20 s and 150 MiB), so matching runs on TRE's tagged NFA matcher instead,
// whose work per byte of text is bounded by the transitions of the pattern's position
// automaton. The C library stays the judge of syntax (which patterns compile, with which
// code); a pattern it accepted is read here as it reads it (the C locale, its escapes, its
// bracket expressions, its intervals) and written out in TRE's syntax, anchored at both ends,
// with the groups mapped back to the pattern's numbers.
//
// The figures of the pattern's automaton, as TRE builds it (bounded repetitions expanded),
// bound what compiling and matching cost and hold; the caller charges and holds them before
// either runs.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace regex_match {

struct Figures {
  uint64_t positions = 0;    // leaves of the expanded tree (states of the automaton)
  uint64_t transitions = 0;  // pairs of positions one can follow the other
  uint64_t sets = 0;         // first and last positions kept over all nodes while compiling
  uint64_t nodes = 0;        // nodes of the expanded tree
  uint64_t tags = 0;         // an upper bound on the matcher's tags (submatch bookkeeping)
};

// A pattern the C library accepted, in TRE's syntax.
struct Translation {
  std::wstring pattern;
  // For each group of the pattern (1 to its count), its slot in TRE's match, or -1 when
  // it can take no part in a match (inside a repetition of zero).
  std::vector<int> slots;
  Figures figures;
};

// Reads pattern (up to its first zero byte, as the C library does). False when it is not a
// pattern the C library accepts (the caller asks the C library first, so only on a fault).
bool translate(const std::string& pattern, Translation& out);

class Matcher {
 public:
  Matcher();
  ~Matcher();
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // TRE's compile error code, 0 when compiled.
  int compile(const Translation& translation);
  // Whether the text (no zero byte) matches as a whole; groups[i] for i from 0 to the
  // pattern's group count: offsets, or (-1, -1) for a group that took no part.
  bool matchWhole(const std::string& text, std::vector<std::pair<long, long>>& groups) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> m_compiled;
  std::vector<int> m_slots;
};

}  // namespace regex_match
