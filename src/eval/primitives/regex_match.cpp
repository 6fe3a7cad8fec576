// POSIX extended patterns matched by a Thompson automaton, groups by POSIX's rule.
#include "eval/primitives/regex_match.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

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

bool Meter::settle() {
  if (!flush()) return false;
  if (m_units == 0) return true;
  m_total += m_units;
  m_units = 0;
  if (!run_budget::chargeSteps(1)) m_failed = true;
  return !m_failed;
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

};

namespace {

// What a state costs with its predecessors and the compile's lists, in bytes, at most.
constexpr uint64_t kBytesPerState = sizeof(State) + 4 * sizeof(uint32_t) + 16;

class Builder {
 public:
  Builder(const regex_syntax::Pattern& p, Automaton& a, Meter& meter, run_budget::HeldMemory& held)
      : m_p(p), m_a(a), m_meter(meter), m_held(held) {}

  Program::Built build() {
    m_zeroWidth.assign(m_p.nodes.size(), false);
    for (size_t i = 0; i < m_p.nodes.size(); ++i) {
      const Node& n = m_p.nodes[i];
      bool z = n.kind == Kind::Empty || n.kind == Kind::Assertion;
      if (n.kind != Kind::Set && !n.children.empty()) {
        z = true;
        for (int c : n.children) z = z && m_zeroWidth[c];
      }
      m_zeroWidth[i] = z;
    }
    if (!m_meter.add(m_p.nodes.size() * 24)) return Program::Built::Stopped;
    if (assertionInCopies()) return Program::Built::Refused;
    const auto [states, instances] = estimate(m_p.root);
    if (states > kMaxStates || instances > kMaxStates) return Program::Built::TooComplex;
    m_a.nodes = m_p.nodes;
    const int root = emit(m_p.root, true);
    if (m_failed != Program::Built::Ok) return m_failed;
    m_a.root = root;
    m_a.match = state(kMatch);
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
    if (!m_meter.add(3 * n)) return Program::Built::Stopped;
    return Program::Built::Ok;
  }

 private:
  int state(Op op) {
    if (m_a.states.size() >= kMaxStates) {
      if (m_failed == Program::Built::Ok) m_failed = Program::Built::TooComplex;
      return -1;
    }
    if (!m_meter.add(12) || (m_a.states.size() % 4096 == 0 && !holdAhead())) {
      m_failed = Program::Built::Stopped;
      return -1;
    }
    State s;
    s.op = op;
    m_a.states.push_back(s);
    return static_cast<int>(m_a.states.size() - 1);
  }
  // Whether an assertion lies inside a repetition the C library writes out as copies, of
  // an operand that reads text.
  bool assertionInCopies() const {
    std::vector<bool> asserts(m_p.nodes.size(), false);
    for (size_t i = 0; i < m_p.nodes.size(); ++i) {
      const Node& n = m_p.nodes[i];
      bool a = n.kind == Kind::Assertion;
      for (int c : n.children) a = a || asserts[c];
      if (n.kind == Kind::Repetition && asserts[n.children[0]] && !m_zeroWidth[n.children[0]]) {
        const bool copied = n.min > 1 || (n.min == 1 && n.max != 1) || (n.min == 0 && n.max > 1);
        if (copied) return true;
      }
      asserts[i] = a;
    }
    return false;
  }

  // The states and the instances emit makes for node, at most (capped).
  std::pair<uint64_t, uint64_t> estimate(int index) {
    constexpr uint64_t kCap = uint64_t(1) << 40;
    const Node& n = m_p.nodes[index];
    uint64_t states = 0, instances = 1;
    for (int c : n.children) {
      const auto [cs, ci] = estimate(c);
      states = std::min(states + cs, kCap);
      instances = std::min(instances + ci, kCap);
    }
    switch (n.kind) {
      case Kind::Set:
      case Kind::Assertion:
        return {2, 1};
      case Kind::Empty:
        return {1, 1};
      case Kind::Group:
      case Kind::Concatenation:
        return {states, instances};
      case Kind::Alternation:
        return {states + n.children.size() + 1, instances};
      case Kind::Repetition: {
        if (m_zeroWidth[n.children[0]]) return {states + 3, instances};
        const uint64_t copies = n.max == -1 ? std::max(n.min, 1) : n.max;
        return {std::min(copies * (states + 1) + 2, kCap), std::min(copies * instances + 1, kCap)};
      }
    }
    return {kCap, kCap};
  }

  // The states and instances made so far and a block more of each, held.
  bool holdAhead() {
    return m_held.holdUpTo((m_a.states.size() + 4096) * kBytesPerState + (m_a.instances.size() + 4096) * sizeof(Instance));
  }
  void link(int from, int to) {
    if (from >= 0) m_a.states[from].out = to;
  }
  uint32_t setIndex(int node) {
    auto it = m_setOf.find(node);
    if (it != m_setOf.end()) return it->second;
    m_a.sets.push_back(m_p.nodes[node].set);
    const uint32_t index = static_cast<uint32_t>(m_a.sets.size() - 1);
    m_setOf.emplace(node, index);
    return index;
  }

  // Emits node's states and returns its instance; parts are kept when track (the node holds
  // a group, or is a part of one that does).
  int emit(int index, bool track) {
    if (m_a.instances.size() % 4096 == 0 && !holdAhead()) m_failed = Program::Built::Stopped;
    const int inst = static_cast<int>(m_a.instances.size());
    m_a.instances.emplace_back();
    m_a.instances[inst].node = index;
    m_a.instances[inst].lo = static_cast<int>(m_a.states.size());
    if (m_failed != Program::Built::Ok) return inst;
    const Node& n = m_p.nodes[index];
    const bool deeper = track && n.captures;
    int start = -1, end = -1;
    std::vector<int> parts;
    switch (n.kind) {
      case Kind::Set: {
        start = state(kByte);
        end = state(kEps);
        if (start >= 0) {
          m_a.states[start].set = setIndex(index);
          link(start, end);
        }
        break;
      }
      case Kind::Empty:
        start = end = state(kEps);
        break;
      case Kind::Assertion:
        start = state(kAssert);
        end = state(kEps);
        if (start >= 0) {
          m_a.states[start].anchor = n.anchor;
          link(start, end);
        }
        break;
      case Kind::Group: {
        const int c = emit(n.children[0], deeper);
        start = m_a.instances[c].start;
        end = m_a.instances[c].end;
        parts.push_back(c);
        break;
      }
      case Kind::Concatenation: {
        int previous = -1;
        for (int child : n.children) {
          const int c = emit(child, deeper);
          if (m_failed != Program::Built::Ok) break;
          if (previous < 0) start = m_a.instances[c].start;
          else link(previous, m_a.instances[c].start);
          previous = m_a.instances[c].end;
          parts.push_back(c);
        }
        end = previous;
        break;
      }
      case Kind::Alternation: {
        int split = -1;
        std::vector<int> ends;
        for (size_t i = 0; i < n.children.size() && m_failed == Program::Built::Ok; ++i) {
          const bool last = i + 1 == n.children.size();
          const int s = last ? -1 : state(kSplit);
          const int c = emit(n.children[i], deeper);
          if (m_failed != Program::Built::Ok) break;
          const int entry = last ? m_a.instances[c].start : s;
          if (split < 0) start = entry;
          else m_a.states[split].out1 = entry;
          if (!last) m_a.states[s].out = m_a.instances[c].start;
          split = s;
          ends.push_back(m_a.instances[c].end);
          parts.push_back(c);
        }
        end = state(kEps);
        for (int e : ends) link(e, end);
        break;
      }
      case Kind::Repetition:
        repetition(inst, n, deeper, start, end, parts);
        break;
    }
    Instance& me = m_a.instances[inst];
    me.start = start;
    me.end = end;
    me.hi = static_cast<int>(m_a.states.size());
    if (track) me.parts = std::move(parts);
    return inst;
  }

  void repetition(int inst, const Node& n, bool deeper, int& start, int& end, std::vector<int>& parts) {
    const int operand = n.children[0];
    int min = n.min, max = n.max;
    // An operand that matches only the empty text matches it as often as once.
    if (m_zeroWidth[operand]) {
      min = std::min(min, 1);
      max = 1;
    }
    m_a.instances[inst].min = min;
    m_a.instances[inst].max = max;
    int previous = -1;
    std::vector<int> skips;
    auto append = [&](int entry, int exit) {
      if (previous < 0) start = entry;
      else link(previous, entry);
      previous = exit;
    };
    // Mandatory copies (all but the last when unbounded), then optional ones.
    const int mandatory = max == -1 ? std::max(min - 1, 0) : min;
    for (int i = 0; i < mandatory && m_failed == Program::Built::Ok; ++i) {
      const int c = emit(operand, deeper);
      if (m_failed != Program::Built::Ok) return;
      append(m_a.instances[c].start, m_a.instances[c].end);
      parts.push_back(c);
    }
    if (max == -1) {
      // The loop copy: entered once (min >= 1) or through the loop's split (min 0).
      const int split = state(kSplit);
      const int c = emit(operand, deeper);
      if (m_failed != Program::Built::Ok) return;
      m_a.states[split].out = m_a.instances[c].start;
      link(m_a.instances[c].end, split);
      if (min >= 1) append(m_a.instances[c].start, split);
      else append(split, split);
      skips.push_back(split);
      m_a.instances[inst].loopFrom = static_cast<int>(parts.size());
      parts.push_back(c);
      end = state(kEps);
      if (m_failed != Program::Built::Ok) return;
      m_a.states[split].out1 = end;
      return;
    }
    for (int i = min; i < max && m_failed == Program::Built::Ok; ++i) {
      const int split = state(kSplit);
      const int c = emit(operand, deeper);
      if (m_failed != Program::Built::Ok) return;
      m_a.states[split].out = m_a.instances[c].start;
      append(split, m_a.instances[c].end);
      skips.push_back(split);
      parts.push_back(c);
    }
    end = state(kEps);
    if (m_failed != Program::Built::Ok) return;
    if (previous < 0) start = end;
    else link(previous, end);
    for (int s : skips) m_a.states[s].out1 = end;
  }

  const regex_syntax::Pattern& m_p;
  Automaton& m_a;
  Meter& m_meter;
  run_budget::HeldMemory& m_held;
  std::vector<bool> m_zeroWidth;
  std::unordered_map<int, uint32_t> m_setOf;
  Program::Built m_failed = Program::Built::Ok;
};

// Simulations over a range of states, with the work paid as it is done.
class Simulator {
 public:
  Simulator(const Automaton& a, std::string_view text, Meter& meter, run_budget::HeldMemory& held)
      : m_a(a), m_text(text), m_meter(meter), m_held(held) {}

  bool init() {
    const size_t n = m_a.states.size();
    if (!m_held.add(n * 24 + 1024)) return false;
    m_seen.assign(n, 0);
    m_current.reserve(n);
    m_next.reserve(n);
    m_stack.reserve(n);
    return true;
  }

  // Forward from start at position from, within [lo, hi), end a sink: calls reached(t) for
  // each position t at which end is reached, up to to. False when the run cannot pay.
  template <typename Reached>
  bool forward(int lo, int hi, int start, int end, size_t from, size_t to, Reached reached) {
    m_lo = lo;
    m_hi = hi;
    m_current.clear();
    bool atEnd = false;
    newGeneration();
    closeForward(start, end, from, m_current, atEnd);
    for (size_t t = from;; ++t) {
      if (atEnd) reached(t);
      if (t == to || m_current.empty()) break;
      const unsigned char c = static_cast<unsigned char>(m_text[t]);
      m_next.clear();
      atEnd = false;
      newGeneration();
      for (uint32_t q : m_current) {
        const State& s = m_a.states[q];
        if (m_a.sets[s.set][c]) closeForward(s.out, end, t + 1, m_next, atEnd);
      }
      if (!m_meter.add(m_current.size() + m_work)) return false;
      m_work = 0;
      m_current.swap(m_next);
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
    m_current.clear();
    newGeneration();
    m_next.clear();
    m_next.push_back(static_cast<uint32_t>(end));
    m_seen[end] = m_generation;
    for (size_t t = to;; --t) {
      closeBackward(t, m_next);
      for (uint32_t q : m_next)
        if (mark[q] >= 0 && !found(t, q)) return false;
      if (!m_meter.add(m_work + m_next.size())) return false;
      m_work = 0;
      if (t == from || m_next.empty()) break;
      // The states whose byte leads into the set at t.
      const unsigned char c = static_cast<unsigned char>(m_text[t - 1]);
      m_current.swap(m_next);
      m_next.clear();
      newGeneration();
      for (uint32_t q : m_current) {
        for (uint32_t i = m_a.predStart[q]; i < m_a.predStart[q + 1]; ++i) {
          const uint32_t p = m_a.preds[i];
          ++m_work;
          if (static_cast<int>(p) < m_lo || static_cast<int>(p) >= m_hi || m_seen[p] == m_generation) continue;
          const State& s = m_a.states[p];
          if (s.op != kByte || !m_a.sets[s.set][c]) continue;
          m_seen[p] = m_generation;
          m_next.push_back(p);
        }
      }
    }
    return true;
  }

 private:
  void newGeneration() {
    if (++m_generation == 0) {
      std::fill(m_seen.begin(), m_seen.end(), 0);
      m_generation = 1;
    }
  }

  // Adds the byte states reachable from q at t without reading to list.
  void closeForward(int q, int end, size_t t, std::vector<uint32_t>& list, bool& atEnd) {
    m_stack.clear();
    m_stack.push_back(q);
    while (!m_stack.empty()) {
      const uint32_t i = m_stack.back();
      m_stack.pop_back();
      ++m_work;
      if (static_cast<int>(i) < m_lo || static_cast<int>(i) >= m_hi || m_seen[i] == m_generation) continue;
      m_seen[i] = m_generation;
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
    for (size_t k = 0; k < set.size(); ++k) {
      const uint32_t q = set[k];
      for (uint32_t i = m_a.predStart[q]; i < m_a.predStart[q + 1]; ++i) {
        const uint32_t p = m_a.preds[i];
        ++m_work;
        if (static_cast<int>(p) < m_lo || static_cast<int>(p) >= m_hi || m_seen[p] == m_generation) continue;
        const State& s = m_a.states[p];
        if (s.op == kByte || (s.op == kAssert && !holds(s.anchor, m_text, t, m_a.groups == 0))) continue;
        m_seen[p] = m_generation;
        set.push_back(p);
      }
    }
  }

  const Automaton& m_a;
  std::string_view m_text;
  Meter& m_meter;
  run_budget::HeldMemory& m_held;
  std::vector<uint32_t> m_seen, m_current, m_next, m_stack;
  uint32_t m_generation = 0;
  uint64_t m_work = 0;
  int m_lo = 0, m_hi = 0;
};

// Groups by POSIX's rule, top-down over the instances holding them.
class Groups {
 public:
  Groups(const Automaton& a, Simulator& sim, std::vector<std::pair<long, long>>& out, Meter& meter,
         run_budget::HeldMemory& held)
      : m_a(a), m_sim(sim), m_out(out), m_meter(meter), m_held(held) {
    m_mark.assign(a.states.size(), -1);
  }

  bool holdMarks() { return m_held.add(m_a.states.size() * 4); }

  // Instance inst spans [s, e] of the match.
  bool solve(int inst, size_t s, size_t e) {
    const Instance& in = m_a.instances[inst];
    const Node& n = nodeOf(inst);
    if (!n.captures) return true;
    switch (n.kind) {
      case Kind::Group:
        m_out[n.group] = {static_cast<long>(s), static_cast<long>(e)};
        return solve(in.parts[0], s, e);
      case Kind::Concatenation:
        return concatenation(in, s, e);
      case Kind::Alternation:
        return alternation(in, s, e);
      case Kind::Repetition:
        return repetition(in, s, e);
      default:
        return true;
    }
  }

 private:
  const Node& nodeOf(int inst) const { return m_a.nodes[m_a.instances[inst].node]; }

  // Where the instance's marked exits can still finish it at e: (position, mark) pairs, in
  // order. The backward simulation finds them by falling position, so each position's few
  // are sorted (falling) and the whole reversed.
  bool finishes(const Instance& in, const std::vector<int>& exits, size_t s, size_t e) {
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
      if (m_finish.size() == m_finish.capacity() &&
          !m_held.holdUpTo((2 * m_finish.capacity() + 64) * sizeof(uint64_t) + m_a.states.size() * 4))
        return false;
      if (t != lastT) closeGroup(), lastT = t;
      m_finish.push_back(key(t, m_mark[q]));
      return true;
    });
    for (int x : exits) m_mark[x] = -1;
    if (!ok) return false;
    closeGroup();
    std::reverse(m_finish.begin(), m_finish.end());
    return m_meter.add(m_finish.size() * 2 + sortWork);
  }
  static uint64_t key(size_t t, int mark) { return (static_cast<uint64_t>(t) << 32) | static_cast<uint32_t>(mark); }
  bool canFinish(size_t t, int mark) const { return std::binary_search(m_finish.begin(), m_finish.end(), key(t, mark)); }

  // The longest t in [from, e] at which part ends when started at from and its exit mark
  // finishes the whole; false (t unset) when none.
  bool longest(const Instance& part, int mark, size_t from, size_t e, size_t& t, bool& found) {
    found = false;
    return m_sim.forward(part.lo, part.hi, part.start, part.end, from, e, [&](size_t at) {
      if (canFinish(at, mark)) {
        t = at;
        found = true;
      }
    });
  }

  bool concatenation(const Instance& in, size_t s, size_t e) {
    const size_t k = in.parts.size();
    size_t lastCapturing = 0;
    for (size_t i = 0; i < k; ++i)
      if (nodeOf(in.parts[i]).captures) lastCapturing = i;
    std::vector<int> exits;
    for (int p : in.parts) exits.push_back(m_a.instances[p].end);
    if (!finishes(in, exits, s, e)) return false;
    std::vector<std::pair<size_t, size_t>> spans;
    size_t p = s;
    for (size_t i = 0; i <= lastCapturing; ++i) {
      size_t t = e;
      if (i + 1 < k) {
        bool found = false;
        if (!longest(m_a.instances[in.parts[i]], static_cast<int>(i), p, e, t, found)) return false;
        if (!found) return true;  // not reached for a match; nothing more to report
      }
      spans.emplace_back(p, t);
      p = t;
    }
    for (size_t i = 0; i <= lastCapturing; ++i)
      if (!solve(in.parts[i], spans[i].first, spans[i].second)) return false;
    return true;
  }

  bool alternation(const Instance& in, size_t s, size_t e) {
    std::vector<int> entries;
    for (int p : in.parts) entries.push_back(m_a.instances[p].start);
    if (!finishes(in, entries, s, e)) return false;
    for (size_t i = 0; i < in.parts.size(); ++i)
      if (canFinish(s, static_cast<int>(i))) return solve(in.parts[i], s, e);
    return true;
  }

  bool repetition(const Instance& in, size_t s, size_t e) {
    const int copies = static_cast<int>(in.parts.size());
    if (copies == 0) return true;
    std::vector<int> exits;
    for (int p : in.parts) exits.push_back(m_a.instances[p].end);
    if (!finishes(in, exits, s, e)) return false;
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
    return solve(in.parts[last], lastStart, lastEnd);
  }

  const Automaton& m_a;
  Simulator& m_sim;
  std::vector<std::pair<long, long>>& m_out;
  Meter& m_meter;
  run_budget::HeldMemory& m_held;
  std::vector<int> m_mark;
  std::vector<uint64_t> m_finish;
};

}  // namespace

Program::Program() : m_a(new Automaton) {}
Program::~Program() { delete m_a; }

uint32_t Program::states() const { return static_cast<uint32_t>(m_a->states.size()); }

Program::Built Program::build(const regex_syntax::Pattern& pattern, Meter& meter, run_budget::HeldMemory& held) {
  if (!held.add(pattern.nodes.size() * (sizeof(Node) + 32))) return Built::Stopped;
  Builder builder(pattern, *m_a, meter, held);
  return builder.build();
}

int Program::matchWhole(std::string_view text, std::vector<std::pair<long, long>>& groups, Meter& meter,
                        run_budget::HeldMemory& held) const {
  groups.assign(static_cast<size_t>(m_a->groups) + 1, {-1, -1});
  Simulator sim(*m_a, text, meter, held);
  if (!sim.init()) return -1;
  const Instance& root = m_a->instances[m_a->root];
  bool whole = false;
  // The root's exit leads to the match state: reaching it at the text's end is the match.
  if (!sim.forward(0, static_cast<int>(m_a->states.size()), root.start, root.end, 0, text.size(),
                   [&](size_t t) { whole = whole || t == text.size(); }))
    return -1;
  if (!whole) return 0;
  groups[0] = {0, static_cast<long>(text.size())};
  Groups solver(*m_a, sim, groups, meter, held);
  if (!solver.holdMarks() || !solver.solve(m_a->root, 0, text.size())) return -1;
  return 1;
}

}  // namespace regex_match
