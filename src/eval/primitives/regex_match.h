#pragma once
// Whole-text matches of POSIX extended patterns, with work bounded by the text's bytes times
// the states actually active, paid to the run as it is done.
//
// A pattern's syntax tree (regex_syntax) becomes a Thompson automaton: bounded repetitions
// are written out as copies (refused past kMaxStates), an operand that matches only the
// empty text is kept once. Each node's states are one contiguous range with one entry and
// one exit, so a node can be simulated alone.
//
// Matching: a forward simulation over the whole text decides the match, as the C library
// decides it: "^" holds at the start and after a newline; "$" at the end, and before a
// newline only in a pattern without groups (the C library's automaton takes it there, but
// its pass that sets the groups checks it against the text, which has no line ends without
// REG_NEWLINE, and then finds no match); "\`" and "\'" only at the ends; word assertions
// see no word character past either end. Groups then follow the
// rule of POSIX, top-down over the tree with each node's span fixed: each part of a
// concatenation, left to right, takes the longest span the rest can still finish from (a
// backward simulation of the node marks where it can, a forward one of the part where it
// ends); an alternation takes its first alternative that spans it; a repetition takes its
// iterations left to right, each the longest, no empty one after the first unless the count
// needs it, and its groups report the last. Only nodes holding groups are looked into.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "eval/primitives/regex_syntax.h"
#include "general/held_memory.h"

namespace regex_match {

// The code of a pattern refused because its answer would not be the C library's: an
// assertion inside a repetition that the C library writes out as copies ("+" and intervals
// but "{0,1}", "{1}" and "{0,}") of an operand that reads text. Its automaton drops the
// check of an assertion whose next node is a copy, and the copies change what the others
// check too: "(\b.)+" matches "aa", "(\b.){0,2}" matches ".", "(b$b){,2}" matches "bb" in
// the middle of "bbbb", where "(\b.)(\b.)" does not match "aa"; no rule short of its
// construction says where.
inline constexpr int kRefusedAssertionInCopies = 18;

// States (and nodes as written out) past which a pattern is refused as too complex (about
// 26 MiB of automaton).
inline constexpr uint32_t kMaxStates = uint32_t(1) << 18;

// Units of work: a state visited or an edge followed by a simulation, a state made by the
// compile. A step of the run's budget pays for kUnitsPerStep of them, about a node's cost
// (the regular expression sweep of bench_bounded_runs measures it).
inline constexpr uint64_t kUnitsPerStep = 64;

// Work paid to the run in progress as it is done, a step per kUnitsPerStep units, in
// batches. False, the step limit's error pending, once the run cannot pay: the work stops.
class Meter {
 public:
  [[gnu::always_inline]] bool add(uint64_t units) {
    m_units += units;
    return m_units < kBatch || flush();
  }
  // Pays what is owed, a part of a step as a whole one.
  bool settle();
  uint64_t units() const { return m_total + m_units; }

 private:
  static constexpr uint64_t kBatch = kUnitsPerStep * 64;
  bool flush();
  uint64_t m_units = 0;
  uint64_t m_total = 0;
  bool m_failed = false;
};

struct Automaton;

// A compiled pattern.
class Program {
 public:
  Program();
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  enum class Built { Ok, TooComplex, Refused, Stopped };
  // Compiles pattern (a tree regex_syntax::parse accepted), paying meter per state made and
  // holding in held what the program keeps: Refused for a construct whose answer would not
  // be the C library's (kRefusedAssertionInCopies), TooComplex past kMaxStates (both
  // known before any state is made), Stopped when the run could not pay or hold it (its
  // error pending).
  Built build(const regex_syntax::Pattern& pattern, Meter& meter, run_budget::HeldMemory& held);
  uint32_t states() const;

  // Whether text (no zero byte) matches the pattern as a whole; if so groups[i], for i from 0
  // to the pattern's group count, holds the offsets of group i or (-1, -1) for one that took
  // no part. -1 when the run could not pay (meter) or hold (held) the work: its error pending.
  int matchWhole(std::string_view text, std::vector<std::pair<long, long>>& groups, Meter& meter,
                 run_budget::HeldMemory& held) const;

 private:
  Automaton* m_a;
};

}  // namespace regex_match
