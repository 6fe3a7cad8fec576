#pragma once
// Whole-text matches of POSIX extended patterns, with work bounded by the text's bytes times
// the states actually active, paid to the run as it is done.
//
// A pattern's syntax tree (regex_syntax) becomes a Thompson automaton: bounded repetitions
// are written out as copies, an operand that matches only the empty text is kept once, an
// alternation of single bytes is one set of bytes. The states and nodes it will have are
// counted exactly before any is made, and a pattern past kMaxStates of either is refused:
// "a{2}{32767}" is answered as "(a{32767}){2}" is. Each node's states are one contiguous
// range with one entry and one exit, so a node can be simulated alone. No walk of the tree
// recurses: the compile and the group pass keep their own stacks.
//
// Where an assertion holds is decided by these rules, at its position of the text, wherever
// it stands in the pattern (inside repetitions too, in each copy alike): "^" at the start and
// after a newline; "$" at the end, and before a newline only in a pattern without groups;
// "\`" and "\'" only at the ends; "\b", "\B", "\<" and "\>" by the bytes on either side,
// with no word character past either end. The C library follows them but where its own
// construction does not: an assertion in a repetition it writes out as copies ("(\b.)+"
// matches "aa" there), "$" followed by a newline in a pattern with groups (it finds no
// match at all, though another path spells the text: "\n$|($\n)" on a newline), and an
// alternative chosen by an assertion at the text's end ("x$|(x)" on "x" takes "(x)" there).
// There the rules' answer stands; every other whole-text decision is the C library's.
//
// Matching: a forward simulation over the whole text decides the match. Groups then follow
// the rule of POSIX, top-down over the tree with each node's span fixed: each part of a
// concatenation, left to right, takes the longest span the rest can still finish from (a
// backward simulation of the node marks where it can, a forward one of the part where it
// ends); an alternation takes its first alternative that spans it; a repetition takes its
// iterations left to right, each the longest, no empty one after the first unless the count
// needs it, and its groups report the last. Only nodes holding groups are looked into. Two
// consequences POSIX shares: a repetition over an empty span takes one empty iteration when
// its operand can match there ("(a*)*" on "" gives group 1 at (0, 0)); and a group that took
// no part in the last iteration reports none, whatever an earlier one matched ("((a)|b)+" on
// "ab" gives group 1 at (1, 2) and group 2 none).
//
// A call costs what it visits, not what the automaton holds: the simulations' tables live
// with the program, are made with it, and are reset by generation stamps, one a set of states
// made (a unit of work at least); once in 2^32 sets the stamps wrap and are all cleared, paid
// as a visit of each state. A program lives one run at most (the pattern cache is per run),
// so only a run of more than 2^26 steps reaches the wrap.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "eval/primitives/regex_syntax.h"
#include "general/held_memory.h"

namespace regex_match {

// States (and nodes as written out, each counted) past which a pattern is refused as too
// complex (about 20 MiB of automaton).
inline constexpr uint32_t kMaxStates = uint32_t(1) << 18;

// Units of work: a state visited or an edge followed by a simulation, a state made by the
// compile. A step of the run's budget pays for kUnitsPerStep of them, about a node's cost
// (the regular expression sweep of bench_bounded_runs measures it).
inline constexpr uint64_t kUnitsPerStep = 64;

// Work paid to the run in progress as it is done, a step per kUnitsPerStep units, in
// batches. False, the step limit's error pending, once the run cannot pay: the work stops.
class Meter {
 public:
  // Owing what the run's last meter left unpaid, under a step.
  Meter();
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;
  [[gnu::always_inline]] bool add(uint64_t units) {
    m_units += units;
    return m_units < kBatch || flush();
  }
  // Pays what is owed in whole steps and leaves the rest, under a step, to the run's next
  // meter: a run of cheap calls pays for their work together, not a step each.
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

  enum class Built { Ok, TooComplex, Stopped };
  // Compiles pattern (a tree regex_syntax::parse accepted), paying meter per state made and
  // holding in held what the program keeps: TooComplex past kMaxStates (known before any
  // state is made), Stopped when the run could not pay or hold it (its error pending).
  Built build(const regex_syntax::Pattern& pattern, Meter& meter, run_budget::HeldMemory& held);
  uint32_t states() const;
  // The nodes as written out (one per copy of a repeated operand).
  uint32_t instances() const;
  // The bytes build held in held.
  uint64_t heldBytes() const;
  // The states and nodes build counted before it made any: what it made, once Ok; past
  // kMaxStates when TooComplex.
  std::pair<uint64_t, uint64_t> counted() const;

  // Whether text matches the pattern as a whole (a zero byte matches nothing: no text holds
  // one for the C library); if so groups[i], for i from 0 to the pattern's group count, holds
  // the offsets of group i or (-1, -1) for one that took no part. -1 when the run could not
  // pay (meter) or hold the work: its error pending. The lists the group pass grows are held
  // by the run and kept for its next call; they and their memory are given back at the run's
  // end (releaseLists) or at the first call of another run, and outside a run after each
  // call, so a call's steps and count never depend on what earlier runs did. Uses the
  // program's own tables: not for two calls at once.
  int matchWhole(std::string_view text, std::vector<std::pair<long, long>>& groups, Meter& meter) const;

  // Test-only: the generation stamp the simulations go on from, to bring the wrap near.
  void setGenerationForTesting(uint32_t generation);

 private:
  Automaton* m_a;
};

// Gives back the lists matchWhole keeps from call to call, their memory included: at the end
// of every run.
void releaseLists();

}  // namespace regex_match
