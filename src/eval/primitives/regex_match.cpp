// POSIX extended patterns matched by a Thompson automaton, groups by POSIX's rule.
#include "eval/primitives/regex_match.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "general/run_budget.h"

namespace regex_match {

using regex_syntax::Anchor;
using regex_syntax::ByteSet;
using regex_syntax::Kind;
using regex_syntax::Node;

bool Meter::flush() {
  if (m_failed) return false;
  const uint64_t steps = m_units / kUnitsPerStep;
  m_total += steps * kUnitsPerStep;
  m_units -= steps * kUnitsPerStep;
  if (!run_budget::chargeSteps(steps)) m_failed = true;
  return !m_failed;
}

namespace {

// The units a run's last meter left unpaid, for its next (runs are numbered once in the
// process's life: nothing reaches another run).
struct Carry {
  uint64_t run = 0;
  uint64_t units = 0;
};
Carry s_carry;

}  // namespace

Meter::Meter() {
  const uint64_t run = EvaluationLimits::instance().runNumber();
  if (run != 0 && run == s_carry.run) m_units = s_carry.units;
  s_carry.units = 0;
}

bool Meter::settle() {
  if (!flush()) return false;
  s_carry = {EvaluationLimits::instance().runNumber(), m_units};
  m_units = 0;
  return true;
}

namespace {

enum Op : uint8_t { kByte, kEps, kSplit, kAssert, kMatch };

struct State {
  Op op = kEps;
  Anchor anchor = Anchor::LineStart;
  uint32_t set = 0;  // kByte: index into the sets
  int32_t out = -1, out1 = -1;
};

// A node as compiled: its states [lo, hi), entered at start and left from end (an empty
// state whose successor lies outside), and for a node holding groups its parts.
struct Instance {
  int node = -1;
  int lo = 0, hi = 0, start = -1, end = -1;
  std::vector<int> parts;  // Concatenation, Alternation, Group: children; Repetition: copies
  int loopFrom = -1;       // Repetition: iterations from this one on reuse the last copy
  int min = 0, max = 0;
};

bool word(int c) {
  return c >= 0 && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_');
}

// Whether assertion a holds at position t of text; "$" before a newline only when
// lineEndAtNewline.
bool holds(Anchor a, std::string_view text, size_t t, bool lineEndAtNewline) {
  const int prev = t > 0 ? static_cast<unsigned char>(text[t - 1]) : -1;
  const int next = t < text.size() ? static_cast<unsigned char>(text[t]) : -1;
  switch (a) {
    case Anchor::LineStart:
      return t == 0 || prev == '\n';
    case Anchor::LineEnd:
      return t == text.size() || (lineEndAtNewline && next == '\n');
    case Anchor::TextStart:
      return t == 0;
    case Anchor::TextEnd:
      return t == text.size();
    case Anchor::WordBoundary:
      return word(prev) != word(next);
    case Anchor::NotWordBoundary:
      return word(prev) == word(next);
    case Anchor::WordStart:
      return !word(prev) && word(next);
    case Anchor::WordEnd:
      return word(prev) && !word(next);
  }
  return false;
}

}  // namespace

struct Automaton {
  std::vector<State> states;
  std::vector<ByteSet> sets;
  std::vector<Instance> instances;
  // Predecessors of each state, for backward simulations.
  std::vector<uint32_t> predStart, preds;
  std::vector<Node> nodes;  // the pattern's tree
  int root = -1;  // instance
  int match = -1;
  int groups = 0;
  uint64_t held = 0;  // bytes the program holds
  uint64_t countedStates = 0, countedInstances = 0;  // before any was made

  // The simulations' tables, made with the program so that a call costs what it visits: a
  // stamp per state (in the set being made when it is the generation's), a mark per state for
  // the group pass (-1 but while a finishes() marks its exits), and lists reserved to what
  // they can hold (each state once per generation; a closure's stack twice).
  std::vector<uint32_t> seen;
  uint32_t generation = 0;
  std::vector<int> mark;
  std::vector<uint32_t> current, next, stack;
};

namespace {

// What a state costs with its predecessors (two at most, and their count while they are
// listed) and the simulations' tables, and what a node as written out costs with its place in
// its parent's parts, in bytes, at most.
constexpr uint64_t kBytesPerState = sizeof(State) + 4 * sizeof(uint32_t) + 6 * sizeof(uint32_t);
constexpr uint64_t kBytesPerInstance = sizeof(Instance) + sizeof(int) + 32;
// The program's own record and its tables' allocations.
constexpr uint64_t kBytesPerProgram = sizeof(Automaton) + 16 * 32;

// Builds the automaton without recursing: a stack of the nodes being emitted, each taking its
// children (or copies) one at a time.
class Builder {
 public:
  Builder(const regex_syntax::Pattern& p, Automaton& a, Meter& meter, run_budget::HeldMemory& held)
      : m_p(p), m_a(a), m_meter(meter), m_held(held) {}

  Program::Built build() {
    const size_t count = m_p.nodes.size();
    // The compile's own tables, a node's worth each, and its stack, a frame a level at most.
    run_budget::HeldMemory building;
    if (!m_meter.add(count * 24) ||
        !building.add(count * (sizeof(Frame) + 2 * sizeof(uint64_t) + sizeof(int) + 2)))
      return Program::Built::Stopped;
    measure();
    // The match state beside the root's.
    const uint64_t states = m_states[m_p.root] + 1, instances = m_instances[m_p.root];
    m_a.countedStates = states;
    m_a.countedInstances = instances;
    if (states > kMaxStates || instances > kMaxStates) return Program::Built::TooComplex;
    // Held whole before anything is made, and reserved to the state: nothing grows past it.
    const uint64_t bytes = kBytesPerProgram + states * kBytesPerState + instances * kBytesPerInstance;
    if (!m_held.add(bytes)) return Program::Built::Stopped;
    m_a.held += bytes;
    m_a.states.reserve(states);
    m_a.instances.reserve(instances);
    m_a.nodes = m_p.nodes;
    m_setOf.assign(count, -1);
    const int root = emit(m_p.root);
    if (m_failed != Program::Built::Ok) return m_failed;
    m_a.root = root;
    m_a.match = state(kMatch);
    if (m_failed != Program::Built::Ok) return m_failed;
    link(m_a.instances[root].end, m_a.match);
    m_a.groups = m_p.groups;
    // Predecessor lists.
    const size_t n = m_a.states.size();
    m_a.predStart.assign(n + 1, 0);
    for (const State& s : m_a.states) {
      if (s.out >= 0) ++m_a.predStart[s.out + 1];
      if (s.out1 >= 0) ++m_a.predStart[s.out1 + 1];
    }
    for (size_t i = 0; i < n; ++i) m_a.predStart[i + 1] += m_a.predStart[i];
    m_a.preds.resize(m_a.predStart[n]);
    std::vector<uint32_t> fill(m_a.predStart.begin(), m_a.predStart.end() - 1);
    for (size_t i = 0; i < n; ++i) {
      const State& s = m_a.states[i];
      if (s.out >= 0) m_a.preds[fill[s.out]++] = static_cast<uint32_t>(i);
      if (s.out1 >= 0) m_a.preds[fill[s.out1]++] = static_cast<uint32_t>(i);
    }
    m_a.seen.assign(n, 0);
    m_a.mark.assign(n, -1);
    m_a.current.reserve(n);
    m_a.next.reserve(n);
    m_a.stack.reserve(2 * n + 1);
    if (!m_meter.add(6 * n)) return Program::Built::Stopped;
    return Program::Built::Ok;
  }

 private:
  // One pass up the tree (children come before their parents): what matches only the empty
  // text, which alternations are sets of bytes, and the states and instances emit makes for
  // each node, exactly (capped far past the bound).
  void measure() {
    constexpr uint64_t kCap = uint64_t(1) << 40;
    const size_t count = m_p.nodes.size();
    m_zeroWidth.assign(count, false);
    m_oneSet.assign(count, false);
    m_states.assign(count, 0);
    m_instances.assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
      const Node& n = m_p.nodes[i];
      bool z = n.kind == Kind::Empty || n.kind == Kind::Assertion;
      bool sets = n.kind == Kind::Alternation;
      uint64_t states = 0, instances = 1;
      for (int c : n.children) {
        states = std::min(states + m_states[c], kCap);
        instances = std::min(instances + m_instances[c], kCap);
        sets = sets && m_p.nodes[c].kind == Kind::Set;
      }
      if (n.kind != Kind::Set && !n.children.empty()) {
        z = true;
        for (int c : n.children) z = z && m_zeroWidth[c];
      }
      m_zeroWidth[i] = z;
      m_oneSet[i] = sets;
      switch (n.kind) {
        case Kind::Set:
        case Kind::Assertion:
          states = 2;
          break;
        case Kind::Empty:
          states = 1;
          break;
        case Kind::Group:
        case Kind::Concatenation:
          break;
        case Kind::Alternation:
          // A split before each alternative but the last, and the exit.
          if (sets) states = 2, instances = 1;
          else states += n.children.size();
          break;
        case Kind::Repetition: {
          const int operand = n.children[0];
          const auto [min, max] = counts(n, operand);
          // Mandatory copies, then a split and a copy for each optional one, or a split
          // before the loop's copy; and the exit.
          const uint64_t copies = max == -1 ? std::max(min - 1, 0) + 1 : max;
          const uint64_t splits = max == -1 ? 1 : max - min;
          states = std::min(copies * m_states[operand] + splits + 1, kCap);
          instances = std::min(copies * m_instances[operand] + 1, kCap);
          break;
        }
      }
      m_states[i] = states;
      m_instances[i] = instances;
    }
  }

  // A repetition's counts as built: an operand that matches only the empty text matches it
  // as often as once.
  std::pair<int, int> counts(const Node& n, int operand) const {
    if (m_zeroWidth[operand]) return {std::min(n.min, 1), 1};
    return {n.min, n.max};
  }

  int state(Op op) {
    if (m_failed != Program::Built::Ok) return -1;
    if (m_a.states.size() >= kMaxStates) {
      if (m_failed == Program::Built::Ok) m_failed = Program::Built::TooComplex;
      return -1;
    }
    if (!m_meter.add(12)) {
      m_failed = Program::Built::Stopped;
      return -1;
    }
    State s;
    s.op = op;
    m_a.states.push_back(s);
    return static_cast<int>(m_a.states.size() - 1);
  }
  void link(int from, int to) {
    if (from >= 0) m_a.states[from].out = to;
  }
  uint32_t setIndex(int node) {
    if (m_setOf[node] >= 0) return static_cast<uint32_t>(m_setOf[node]);
    const Node& n = m_p.nodes[node];
    ByteSet set = n.set;
    for (int c : n.children) set |= m_p.nodes[c].set;  // an alternation of sets
    m_a.sets.push_back(set);
    m_setOf[node] = static_cast<int>(m_a.sets.size() - 1);
    return static_cast<uint32_t>(m_setOf[node]);
  }

  // A node being emitted: its instance, and what its children (or copies) made so far.
  struct Frame {
    int node = -1, inst = -1;
    bool track = false, deeper = false;
    int done = 0;     // children or copies emitted
    int split = -1;   // the split before the child being emitted (Alternation, Repetition)
    int start = -1, previous = -1, last = -1;  // last: Alternation's last split
    int min = 0, max = 0, mandatory = 0;       // Repetition
    std::vector<int> parts, exits;             // exits: Alternation's ends, Repetition's skips
  };

  // Emits node's states and returns its instance; parts are kept when track (the node holds
  // a group, or is a part of one that does). The states are made in the order a walk down
  // the tree, children left to right, would make them.
  int emit(int root) {
    std::vector<Frame> frames;
    open(frames, root, true);
    int finished = -1;
    while (!frames.empty()) {
      if (finished >= 0) {
        taken(frames.back(), finished);
        finished = -1;
      }
      int child = -1;
      if (m_failed == Program::Built::Ok) child = nextChild(frames.back());
      if (child >= 0) {
        const bool deeper = frames.back().deeper;
        open(frames, child, deeper);
        continue;
      }
      finished = close(frames.back());
      frames.pop_back();
    }
    return finished;
  }

  // A new instance for node, and its frame; a leaf's states are made at once.
  void open(std::vector<Frame>& frames, int index, bool track) {
    frames.emplace_back();
    Frame& f = frames.back();
    f.node = index;
    f.track = track;
    f.inst = static_cast<int>(m_a.instances.size());
    m_a.instances.emplace_back();
    m_a.instances[f.inst].node = index;
    m_a.instances[f.inst].lo = static_cast<int>(m_a.states.size());
    const Node& n = m_p.nodes[index];
    f.deeper = track && n.captures;
    if (m_failed != Program::Built::Ok) return;
    if (n.kind == Kind::Set || m_oneSet[index]) {
      f.start = state(kByte);
      f.previous = state(kEps);
      if (f.previous >= 0) {
        m_a.states[f.start].set = setIndex(index);
        link(f.start, f.previous);
      }
    } else if (n.kind == Kind::Empty) {
      f.start = f.previous = state(kEps);
    } else if (n.kind == Kind::Assertion) {
      f.start = state(kAssert);
      f.previous = state(kEps);
      if (f.previous >= 0) {
        m_a.states[f.start].anchor = n.anchor;
        link(f.start, f.previous);
      }
    } else if (n.kind == Kind::Repetition) {
      const auto [min, max] = counts(n, n.children[0]);
      f.min = min;
      f.max = max;
      f.mandatory = max == -1 ? std::max(min - 1, 0) : min;
      m_a.instances[f.inst].min = min;
      m_a.instances[f.inst].max = max;
    }
  }

  // The next child (or copy) to emit for f, its split made first where it takes one; -1 when
  // f has all it needs.
  int nextChild(Frame& f) {
    const Node& n = m_p.nodes[f.node];
    switch (n.kind) {
      case Kind::Group:
      case Kind::Concatenation:
        return f.done < static_cast<int>(n.children.size()) ? n.children[f.done] : -1;
      case Kind::Alternation: {
        if (m_oneSet[f.node] || f.done == static_cast<int>(n.children.size())) return -1;
        const bool last = f.done + 1 == static_cast<int>(n.children.size());
        f.split = last ? -1 : state(kSplit);
        return m_failed == Program::Built::Ok ? n.children[f.done] : -1;
      }
      case Kind::Repetition: {
        if (f.done < f.mandatory) return n.children[0];
        const int copies = f.max == -1 ? f.mandatory + 1 : f.max;
        if (f.done == copies) return -1;
        f.split = state(kSplit);
        return m_failed == Program::Built::Ok ? n.children[0] : -1;
      }
      default:
        return -1;
    }
  }

  // Links child c, just emitted, into f.
  void taken(Frame& f, int c) {
    const Instance& child = m_a.instances[c];
    const int index = f.done++;
    f.parts.push_back(c);
    if (m_failed != Program::Built::Ok) return;
    auto append = [&](int entry, int exit) {
      if (f.previous < 0) f.start = entry;
      else link(f.previous, entry);
      f.previous = exit;
    };
    switch (m_p.nodes[f.node].kind) {
      case Kind::Group:
      case Kind::Concatenation:
        append(child.start, child.end);
        break;
      case Kind::Alternation: {
        const int entry = f.split >= 0 ? f.split : child.start;
        if (f.last < 0) f.start = entry;
        else m_a.states[f.last].out1 = entry;
        if (f.split >= 0) m_a.states[f.split].out = child.start;
        f.last = f.split;
        f.exits.push_back(child.end);
        break;
      }
      case Kind::Repetition:
        if (index < f.mandatory) {
          append(child.start, child.end);
        } else if (f.max == -1) {
          // The loop copy: entered once (min >= 1) or through the loop's split (min 0).
          m_a.states[f.split].out = child.start;
          link(child.end, f.split);
          if (f.min >= 1) append(child.start, f.split);
          else append(f.split, f.split);
          f.exits.push_back(f.split);
          m_a.instances[f.inst].loopFrom = index;
        } else {
          m_a.states[f.split].out = child.start;
          append(f.split, child.end);
          f.exits.push_back(f.split);
        }
        break;
      default:
        break;
    }
  }

  // Ends f: its exit made and linked; its instance returned.
  int close(Frame& f) {
    const Node& n = m_p.nodes[f.node];
    int end = f.previous;
    if (m_failed == Program::Built::Ok && !(n.kind == Kind::Set || m_oneSet[f.node])) {
      if (n.kind == Kind::Alternation) {
        end = state(kEps);
        for (int e : f.exits) link(e, end);
      } else if (n.kind == Kind::Repetition) {
        end = state(kEps);
        if (end >= 0) {
          if (f.max == -1) {
            m_a.states[f.exits[0]].out1 = end;
          } else {
            if (f.previous < 0) f.start = end;
            else link(f.previous, end);
            for (int s : f.exits) m_a.states[s].out1 = end;
          }
        }
      }
    }
    Instance& me = m_a.instances[f.inst];
    me.start = f.start;
    me.end = end;
    me.hi = static_cast<int>(m_a.states.size());
    if (f.track) me.parts = std::move(f.parts);
    return f.inst;
  }

  const regex_syntax::Pattern& m_p;
  Automaton& m_a;
  Meter& m_meter;
  run_budget::HeldMemory& m_held;
  std::vector<bool> m_zeroWidth, m_oneSet;
  std::vector<uint64_t> m_states, m_instances;
  std::vector<int> m_setOf;
  Program::Built m_failed = Program::Built::Ok;
};

// Units a simulation pays for being set going, whatever it then visits: its lists cleared,
// a generation begun, the call made.
constexpr uint64_t kUnitsPerSimulation = 8;

// Simulations over a range of states, with the work paid as it is done, in the program's own
// tables.
class Simulator {
 public:
  Simulator(Automaton& a, std::string_view text, Meter& meter)
      : m_a(a), m_text(text), m_meter(meter), m_seen(a.seen), m_current(a.current), m_next(a.next), m_stack(a.stack) {}

  // Forward from start at position from, within [lo, hi), end a sink: calls reached(t) for
  // each position t at which end is reached, up to to. False when the run cannot pay.
  template <typename Reached>
  bool forward(int lo, int hi, int start, int end, size_t from, size_t to, Reached reached) {
    m_lo = lo;
    m_hi = hi;
    // The two lists trade places by pointer: a swap of the lists themselves, at every byte,
    // stalls on their own stores.
    std::vector<uint32_t>* current = &m_current;
    std::vector<uint32_t>* next = &m_next;
    current->clear();
    bool atEnd = false;
    m_work = kUnitsPerSimulation;
    newGeneration();
    closeForward(start, end, from, *current, atEnd);
    for (size_t t = from;; ++t) {
      if (atEnd) reached(t);
      if (t == to || current->empty()) break;
      const unsigned char c = static_cast<unsigned char>(m_text[t]);
      next->clear();
      atEnd = false;
      newGeneration();
      for (uint32_t q : *current) {
        const State& s = m_a.states[q];
        if (m_a.sets[s.set][c]) closeForward(s.out, end, t + 1, *next, atEnd);
      }
      if (!m_meter.add(current->size() + m_work)) return false;
      m_work = 0;
      std::swap(current, next);
    }
    if (!m_meter.add(m_work)) return false;
    m_work = 0;
    return true;
  }

  // Backward from end at position to, within [lo, hi), down to from: at each position t the
  // states from which end is reached at to; calls found(t, q) for each such q with mark[q]
  // (false from it stops the simulation).
  template <typename Found>
  bool backward(int lo, int hi, int end, size_t from, size_t to, const std::vector<int>& mark, Found found) {
    m_lo = lo;
    m_hi = hi;
    std::vector<uint32_t>* current = &m_current;
    std::vector<uint32_t>* next = &m_next;
    current->clear();
    m_work = kUnitsPerSimulation;
    newGeneration();
    next->clear();
    next->push_back(static_cast<uint32_t>(end));
    m_seen[end] = m_a.generation;
    for (size_t t = to;; --t) {
      closeBackward(t, *next);
      for (uint32_t q : *next)
        if (mark[q] >= 0 && !found(t, q)) return false;
      if (!m_meter.add(m_work + next->size())) return false;
      m_work = 0;
      if (t == from || next->empty()) break;
      // The states whose byte leads into the set at t.
      const unsigned char c = static_cast<unsigned char>(m_text[t - 1]);
      std::swap(current, next);
      next->clear();
      newGeneration();
      const uint32_t generation = m_a.generation;
      for (uint32_t q : *current) {
        for (uint32_t i = m_a.predStart[q]; i < m_a.predStart[q + 1]; ++i) {
          const uint32_t p = m_a.preds[i];
          ++m_work;
          if (static_cast<int>(p) < m_lo || static_cast<int>(p) >= m_hi || m_seen[p] == generation) continue;
          const State& s = m_a.states[p];
          if (s.op != kByte || !m_a.sets[s.set][c]) continue;
          m_seen[p] = generation;
          next->push_back(p);
        }
      }
    }
    return true;
  }

 private:
  // A new set: no state is in it. Once in 2^32 sets every stamp is cleared, paid as a visit
  // of each state.
  void newGeneration() {
    if (++m_a.generation == 0) [[unlikely]] {
      std::fill(m_seen.begin(), m_seen.end(), 0);
      m_a.generation = 1;
      m_work += m_seen.size();
    }
  }

  // Adds the byte states reachable from q at t without reading to list.
  void closeForward(int q, int end, size_t t, std::vector<uint32_t>& list, bool& atEnd) {
    m_stack.clear();
    m_stack.push_back(q);
    const uint32_t generation = m_a.generation;
    while (!m_stack.empty()) {
      const uint32_t i = m_stack.back();
      m_stack.pop_back();
      ++m_work;
      if (static_cast<int>(i) < m_lo || static_cast<int>(i) >= m_hi || m_seen[i] == generation) continue;
      m_seen[i] = generation;
      if (static_cast<int>(i) == end) {
        atEnd = true;
        continue;
      }
      const State& s = m_a.states[i];
      switch (s.op) {
        case kByte:
          list.push_back(i);
          break;
        case kEps:
          if (s.out >= 0) m_stack.push_back(static_cast<uint32_t>(s.out));
          break;
        case kSplit:
          m_stack.push_back(static_cast<uint32_t>(s.out1));
          m_stack.push_back(static_cast<uint32_t>(s.out));
          break;
        case kAssert:
          if (holds(s.anchor, m_text, t, m_a.groups == 0)) m_stack.push_back(static_cast<uint32_t>(s.out));
          break;
        case kMatch:
          break;
      }
    }
  }

  // Adds to set every state that reaches one of it at t without reading.
  void closeBackward(size_t t, std::vector<uint32_t>& set) {
    const uint32_t generation = m_a.generation;
    for (size_t k = 0; k < set.size(); ++k) {
      const uint32_t q = set[k];
      for (uint32_t i = m_a.predStart[q]; i < m_a.predStart[q + 1]; ++i) {
        const uint32_t p = m_a.preds[i];
        ++m_work;
        if (static_cast<int>(p) < m_lo || static_cast<int>(p) >= m_hi || m_seen[p] == generation) continue;
        const State& s = m_a.states[p];
        if (s.op == kByte || (s.op == kAssert && !holds(s.anchor, m_text, t, m_a.groups == 0))) continue;
        m_seen[p] = generation;
        set.push_back(p);
      }
    }
  }

  Automaton& m_a;
  std::string_view m_text;
  Meter& m_meter;
  std::vector<uint32_t>& m_seen;
  std::vector<uint32_t>& m_current;
  std::vector<uint32_t>& m_next;
  std::vector<uint32_t>& m_stack;
  uint64_t m_work = 0;
  int m_lo = 0, m_hi = 0;
};

// A span of the match still to be looked into by the group pass.
struct Task {
  int inst;
  size_t s, e;
};

// The group pass's lists, kept from call to call within a run: a list grown once is not
// grown again (nor its pages faulted in) at every call. Held by the run that grew them and
// given back, memory and all, at its end (releaseLists), or at the first call of another: a
// run's lists start empty, so what a run counts for them never depends on an earlier one.
struct Lists {
  std::vector<Task> tasks;
  std::vector<uint64_t> finish;
  std::vector<int> exits;
  std::unique_ptr<run_budget::HeldMemory> held = std::make_unique<run_budget::HeldMemory>();
  uint64_t run = 0;

  static Lists& instance() {
    static Lists lists;
    return lists;
  }
  // For run (0: none): every list's memory released, nothing held. (Assigning {} would keep
  // the capacity, and the next run would use it uncounted.)
  void reset(uint64_t forRun) {
    std::vector<Task>().swap(tasks);
    std::vector<uint64_t>().swap(finish);
    std::vector<int>().swap(exits);
    held = std::make_unique<run_budget::HeldMemory>();
    run = forRun;
  }
  // The bytes the lists take with list's capacity raised to n.
  template <typename T>
  uint64_t bytesWith(const std::vector<T>& list, size_t n) const {
    return tasks.capacity() * sizeof(Task) + finish.capacity() * sizeof(uint64_t) + exits.capacity() * sizeof(int) +
           (n - list.capacity()) * sizeof(T);
  }
};

// Groups by POSIX's rule, top-down over the instances holding them, from a stack of the
// spans still to look into.
class Groups {
 public:
  Groups(Automaton& a, Simulator& sim, std::vector<std::pair<long, long>>& out, Meter& meter, Lists& lists)
      : m_a(a),
        m_sim(sim),
        m_out(out),
        m_meter(meter),
        m_lists(lists),
        m_mark(a.mark),
        m_tasks(lists.tasks),
        m_finish(lists.finish),
        m_exits(lists.exits) {}

  // Instance root spans [s, e] of the match.
  bool solve(int root, size_t s, size_t e) {
    m_tasks.clear();
    if (!grow(m_tasks, 16)) return false;
    m_tasks.push_back({root, s, e});
    while (!m_tasks.empty()) {
      const Task task = m_tasks.back();
      m_tasks.pop_back();
      if (!m_meter.add(1) || !step(task)) return false;
    }
    return true;
  }

 private:
  // Looks into one span: its groups set, the spans of its parts stacked.
  bool step(const Task& task) {
    const Instance& in = m_a.instances[task.inst];
    const Node& n = nodeOf(task.inst);
    if (!n.captures) return true;
    switch (n.kind) {
      case Kind::Group:
        m_out[n.group] = {static_cast<long>(task.s), static_cast<long>(task.e)};
        return push(in.parts[0], task.s, task.e);
      case Kind::Concatenation:
        return concatenation(in, task.s, task.e);
      case Kind::Alternation:
        return alternation(in, task.s, task.e);
      case Kind::Repetition:
        return repetition(in, task.s, task.e);
      default:
        return true;
    }
  }

  // Stacks a part's span, held before the stack grows.
  bool push(int inst, size_t s, size_t e) {
    if (!nodeOf(inst).captures) return true;
    if (m_tasks.size() == m_tasks.capacity() && !grow(m_tasks, 2 * m_tasks.size() + 16)) return false;
    m_tasks.push_back({inst, s, e});
    return true;
  }

  // Room for n in list, held before it is taken: the lists are held whole, at what they
  // take, so that no room is used uncounted.
  template <typename T>
  bool grow(std::vector<T>& list, size_t n) {
    if (n <= list.capacity()) return true;
    if (!m_lists.held->holdUpTo(m_lists.bytesWith(list, n))) return false;
    list.reserve(n);
    return true;
  }

  const Node& nodeOf(int inst) const { return m_a.nodes[m_a.instances[inst].node]; }

  // The exits (or entries) of in's parts, marked for finishes().
  bool exitsOf(const Instance& in, bool entries) {
    if (!grow(m_exits, in.parts.size())) return false;
    m_exits.clear();
    for (int p : in.parts) m_exits.push_back(entries ? m_a.instances[p].start : m_a.instances[p].end);
    return m_meter.add(m_exits.size());
  }

  // Where the instance's marked exits can still finish it at e: (position, mark) pairs, in
  // order. The backward simulation finds them by falling position, so each position's few
  // are sorted (falling) and the whole reversed.
  bool finishes(const Instance& in, size_t s, size_t e) {
    const std::vector<int>& exits = m_exits;
    for (size_t i = 0; i < exits.size(); ++i) m_mark[exits[i]] = static_cast<int>(i);
    m_finish.clear();
    size_t groupStart = 0;
    uint64_t sortWork = 0;
    uint64_t lastT = UINT64_MAX;
    auto closeGroup = [&]() {
      const size_t k = m_finish.size() - groupStart;
      if (k > 1) {
        std::sort(m_finish.begin() + groupStart, m_finish.end(), std::greater<uint64_t>());
        sortWork += k * (64 - __builtin_clzll(k));
      }
      groupStart = m_finish.size();
    };
    const bool ok = m_sim.backward(in.lo, in.hi, in.end, s, e, m_mark, [&](size_t t, uint32_t q) {
      // Held before the list grows.
      if (m_finish.size() == m_finish.capacity() && !grow(m_finish, 2 * m_finish.size() + 64)) return false;
      if (t != lastT) closeGroup(), lastT = t;
      m_finish.push_back(key(t, m_mark[q]));
      return true;
    });
    for (int x : exits) m_mark[x] = -1;
    if (!ok) return false;
    closeGroup();
    std::reverse(m_finish.begin(), m_finish.end());
    // A search of the list, in longest(), costs a unit a halving.
    m_searchUnits = 64 - __builtin_clzll(m_finish.size() | 1);
    return m_meter.add(m_finish.size() * 2 + sortWork);
  }
  static uint64_t key(size_t t, int mark) { return (static_cast<uint64_t>(t) << 32) | static_cast<uint32_t>(mark); }
  bool canFinish(size_t t, int mark) const { return std::binary_search(m_finish.begin(), m_finish.end(), key(t, mark)); }

  // The longest t in [from, e] at which part ends when started at from and its exit mark
  // finishes the whole; false (t unset) when none.
  bool longest(const Instance& part, int mark, size_t from, size_t e, size_t& t, bool& found) {
    found = false;
    uint64_t searches = 0;
    return m_sim.forward(part.lo, part.hi, part.start, part.end, from, e,
                         [&](size_t at) {
                           ++searches;
                           if (canFinish(at, mark)) {
                             t = at;
                             found = true;
                           }
                         }) &&
           m_meter.add(searches * m_searchUnits);
  }

  bool concatenation(const Instance& in, size_t s, size_t e) {
    const size_t k = in.parts.size();
    size_t lastCapturing = 0;
    for (size_t i = 0; i < k; ++i)
      if (nodeOf(in.parts[i]).captures) lastCapturing = i;
    if (!exitsOf(in, false) || !finishes(in, s, e)) return false;
    // Each part's span, left to right; stacked last first, so that they are looked into in
    // order.
    const size_t first = m_tasks.size();
    size_t p = s;
    for (size_t i = 0; i <= lastCapturing; ++i) {
      size_t t = e;
      if (i + 1 < k) {
        bool found = false;
        if (!longest(m_a.instances[in.parts[i]], static_cast<int>(i), p, e, t, found)) return false;
        if (!found) {  // not reached for a match; nothing more to report
          m_tasks.resize(first);
          return true;
        }
      }
      if (!push(in.parts[i], p, t)) return false;
      p = t;
    }
    std::reverse(m_tasks.begin() + static_cast<long>(first), m_tasks.end());
    return true;
  }

  bool alternation(const Instance& in, size_t s, size_t e) {
    if (!exitsOf(in, true) || !finishes(in, s, e)) return false;
    for (size_t i = 0; i < in.parts.size(); ++i)
      if (canFinish(s, static_cast<int>(i))) return m_meter.add(i * m_searchUnits) && push(in.parts[i], s, e);
    return m_meter.add(in.parts.size() * m_searchUnits);
  }

  bool repetition(const Instance& in, size_t s, size_t e) {
    const int copies = static_cast<int>(in.parts.size());
    if (copies == 0) return true;
    if (!exitsOf(in, false) || !finishes(in, s, e)) return false;
    auto copyFor = [&](int j) { return in.loopFrom >= 0 && j >= in.loopFrom ? in.loopFrom : j; };
    int last = -1;
    size_t lastStart = 0, lastEnd = 0;
    size_t p = s;
    int j = 0;
    for (;;) {
      if (p == e) {
        // The count still owed is made of empty iterations at the end; and an empty first
        // iteration where the operand can match the empty text there.
        if (j == 0) {
          bool found = false;
          size_t t = e;
          const int c = copyFor(0);
          if (!longest(m_a.instances[in.parts[c]], c, e, e, t, found)) return false;
          if (found) last = c, lastStart = lastEnd = e, j = 1;
        }
        if (j < in.min) last = copyFor(in.min - 1), lastStart = lastEnd = e;
        break;
      }
      if (in.loopFrom < 0 && j >= copies) break;
      const int c = copyFor(j);
      bool found = false;
      size_t t = p;
      if (!longest(m_a.instances[in.parts[c]], c, p, e, t, found)) return false;
      if (!found || (t == p && c == in.loopFrom)) break;
      last = c, lastStart = p, lastEnd = t;
      p = t;
      ++j;
    }
    if (last < 0) return true;
    return push(in.parts[last], lastStart, lastEnd);
  }

  Automaton& m_a;
  Simulator& m_sim;
  std::vector<std::pair<long, long>>& m_out;
  Meter& m_meter;
  Lists& m_lists;
  std::vector<int>& m_mark;
  std::vector<Task>& m_tasks;
  std::vector<uint64_t>& m_finish;
  std::vector<int>& m_exits;
  uint64_t m_searchUnits = 1;
};

}  // namespace

Program::Program() : m_a(new Automaton) {}
Program::~Program() { delete m_a; }

uint32_t Program::states() const { return static_cast<uint32_t>(m_a->states.size()); }
uint32_t Program::instances() const { return static_cast<uint32_t>(m_a->instances.size()); }
uint64_t Program::heldBytes() const { return m_a->held; }
std::pair<uint64_t, uint64_t> Program::counted() const { return {m_a->countedStates, m_a->countedInstances}; }
void Program::setGenerationForTesting(uint32_t generation) { m_a->generation = generation; }

Program::Built Program::build(const regex_syntax::Pattern& pattern, Meter& meter, run_budget::HeldMemory& held) {
  // The tree kept, a set of bytes a node at most.
  const uint64_t bytes = pattern.nodes.size() * (sizeof(Node) + sizeof(ByteSet) + 32);
  if (!held.add(bytes)) return Built::Stopped;
  m_a->held += bytes;
  Builder builder(pattern, *m_a, meter, held);
  return builder.build();
}

int Program::matchWhole(std::string_view text, std::vector<std::pair<long, long>>& groups, Meter& meter) const {
  // A slot a group, each set as it is found.
  if (!meter.add(static_cast<uint64_t>(m_a->groups) + 1)) return -1;
  groups.assign(static_cast<size_t>(m_a->groups) + 1, {-1, -1});
  Simulator sim(*m_a, text, meter);
  const Instance& root = m_a->instances[m_a->root];
  bool whole = false;
  // The root's exit leads to the match state: reaching it at the text's end is the match. No
  // set holds the zero byte, so the simulation ends at the first one.
  if (!sim.forward(0, static_cast<int>(m_a->states.size()), root.start, root.end, 0, text.size(),
                   [&](size_t t) { whole = whole || t == text.size(); }))
    return -1;
  if (!whole) return 0;
  groups[0] = {0, static_cast<long>(text.size())};
  Lists& lists = Lists::instance();
  const uint64_t run = EvaluationLimits::instance().runNumber();
  if (run != lists.run || run == 0) lists.reset(run);
  Groups solver(*m_a, sim, groups, meter, lists);
  const bool solved = solver.solve(m_a->root, 0, text.size());
  // Outside a run nothing is kept.
  if (run == 0) lists.reset(0);
  return solved ? 1 : -1;
}

void releaseLists() { Lists::instance().reset(0); }

}  // namespace regex_match
