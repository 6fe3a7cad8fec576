#pragma once
// Test support: a second reference for whole-text matches, built from the matcher's stated
// rules alone, so that neither the pattern built-in nor the C library judges itself. It reads
// the pattern with regex_syntax (syntax verdicts are compared with the C library elsewhere)
// and decides over the tree with sets of text positions: for each node and start, the ends
// it can reach. No automaton, no copies.
//
//   std::map<long, std::string> g = regexPosixReference("(a)b", "ab");   // {0: "ab", 1: "a"}
//
// Where each assertion holds:
// - "^" at the start and after a newline; "$" at the end, and before a newline only in a
//   pattern without groups;
// - "\`" and "\'" only at the text's ends;
// - word assertions see no word character (ASCII letters, digits, "_") past either end;
// - "." and bracket expressions that hold it match a newline; a text with a zero byte never
//   matches.
// Groups, top-down over the tree with each node's span fixed:
// - a concatenation's parts, left to right, each take the longest span the rest can still
//   finish from;
// - an alternation takes its first alternative that spans its part;
// - a repetition takes its iterations left to right, each the longest the rest can finish
//   from, no empty one after the first unless the count needs it; its groups report the last
//   iteration;
// - a group that took no part is absent.
//
// The answer has the form of regexReference's: the groups, {-1: "NIL"}, {-2: code} for a
// pattern that does not read, or {-4: "gave up"} past the work or text-length bound.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "eval/primitives/regex_syntax.h"

namespace regex_posix_reference {

// A set of positions 0..n of the text.
class Positions {
 public:
  Positions() = default;
  explicit Positions(size_t n) : m_words((n + 64) / 64, 0) {}
  bool has(size_t p) const { return (m_words[p / 64] >> (p % 64)) & 1; }
  void add(size_t p) { m_words[p / 64] |= uint64_t(1) << (p % 64); }
  bool any() const {
    for (uint64_t w : m_words)
      if (w != 0) return true;
    return false;
  }
  void unite(const Positions& o) {
    for (size_t i = 0; i < m_words.size(); ++i) m_words[i] |= o.m_words[i];
  }
  bool operator==(const Positions& o) const { return m_words == o.m_words; }
  size_t words() const { return m_words.size(); }

 private:
  std::vector<uint64_t> m_words;
};

class Reference {
 public:
  // Past these it gives up: longer texts, more units of work (a position of a set visited),
  // deeper trees (its walks recurse).
  static constexpr size_t kMaxText = 4096;
  static constexpr uint64_t kMaxWork = 50'000'000;
  static constexpr size_t kMaxDepth = 400;

  Reference(const regex_syntax::Pattern& p, std::string_view text)
      : m_p(p), m_text(text), m_n(text.size()), m_lineEndAtNewline(p.groups == 0) {
    const size_t k = p.nodes.size();
    m_captures.assign(k, false);
    std::vector<size_t> depth(k, 1);
    for (size_t i = 0; i < k; ++i) {  // children come before their parents
      const regex_syntax::Node& node = p.nodes[i];
      bool c = node.kind == regex_syntax::Kind::Group;
      for (int ch : node.children) {
        c = c || m_captures[ch];
        depth[i] = std::max(depth[i], depth[ch] + 1);
      }
      m_captures[i] = c;
      if (depth[i] > kMaxDepth) m_gaveUp = true;
    }
    if (m_n > kMaxText) m_gaveUp = true;
    if (m_gaveUp) return;
    m_memo.resize(k * (m_n + 1));
    m_known.assign(k * (m_n + 1), false);
  }

  // The groups of the whole-text match, in regexReference's form.
  std::map<long, std::string> answer() {
    if (m_gaveUp) return {{-4, "gave up"}};
    if (m_text.find('\0') != std::string_view::npos) return {{-1, "NIL"}};
    const bool whole = ends(m_p.root, 0).has(m_n);
    if (m_gaveUp) return {{-4, "gave up"}};
    if (!whole) return {{-1, "NIL"}};
    m_spans.assign(static_cast<size_t>(m_p.groups) + 1, {-1, -1});
    m_spans[0] = {0, static_cast<long>(m_n)};
    solve(m_p.root, 0, m_n);
    if (m_gaveUp) return {{-4, "gave up"}};
    std::map<long, std::string> groups;
    for (size_t i = 0; i < m_spans.size(); ++i)
      if (m_spans[i].first >= 0)
        groups[static_cast<long>(i)] =
            std::string(m_text.substr(m_spans[i].first, m_spans[i].second - m_spans[i].first));
    return groups;
  }

  // Whether the groups could not be set within a span the decision admitted: a fault of this
  // reference, never of what it judges.
  bool inconsistentFound() const { return m_inconsistent; }

 private:
  using Kind = regex_syntax::Kind;
  using Anchor = regex_syntax::Anchor;

  static bool word(int c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }

  bool holds(Anchor a, size_t t) const {
    const int prev = t > 0 ? static_cast<unsigned char>(m_text[t - 1]) : -1;
    const int next = t < m_n ? static_cast<unsigned char>(m_text[t]) : -1;
    switch (a) {
      case Anchor::LineStart:
        return t == 0 || prev == '\n';
      case Anchor::LineEnd:
        return t == m_n || (m_lineEndAtNewline && next == '\n');
      case Anchor::TextStart:
        return t == 0;
      case Anchor::TextEnd:
        return t == m_n;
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

  bool pay(uint64_t units) {
    m_work += units;
    if (m_work > kMaxWork) m_gaveUp = true;
    return !m_gaveUp;
  }

  // Where node can end when started at s.
  const Positions& ends(int node, size_t s) {
    const size_t at = static_cast<size_t>(node) * (m_n + 1) + s;
    if (m_known[at]) return m_memo[at];
    Positions out(m_n);
    const regex_syntax::Node& nd = m_p.nodes[node];
    if (pay(out.words() + 1)) {
      switch (nd.kind) {
        case Kind::Set:
          if (s < m_n && nd.set.test(static_cast<unsigned char>(m_text[s]))) out.add(s + 1);
          break;
        case Kind::Empty:
          out.add(s);
          break;
        case Kind::Assertion:
          if (holds(nd.anchor, s)) out.add(s);
          break;
        case Kind::Group:
          out = ends(nd.children[0], s);
          break;
        case Kind::Concatenation:
          out = sequenceEnds(nd, 0, s);
          break;
        case Kind::Alternation:
          for (int c : nd.children) out.unite(ends(c, s));
          break;
        case Kind::Repetition:
          out = repetitionEnds(nd.children[0], s, nd.min, nd.max);
          break;
      }
    }
    m_memo[at] = std::move(out);
    m_known[at] = true;
    return m_memo[at];
  }

  // Ends of a concatenation's parts from the i-th on, started at s.
  Positions sequenceEnds(const regex_syntax::Node& nd, size_t i, size_t s) {
    Positions from(m_n);
    from.add(s);
    for (; i < nd.children.size() && from.any(); ++i) from = step(nd.children[i], from);
    return from;
  }

  // Ends of node started at any of from.
  Positions step(int node, const Positions& from) {
    Positions out(m_n);
    for (size_t p = 0; p <= m_n && !m_gaveUp; ++p)
      if (from.has(p)) out.unite(ends(node, p));
    pay(m_n + 1);
    return out;
  }

  // Ends of lo to hi (-1: unbounded) iterations of node from s.
  Positions repetitionEnds(int node, size_t s, int lo, int hi) {
    Positions reach(m_n);
    reach.add(s);
    for (int k = 0; k < lo && !m_gaveUp; ++k) {
      Positions next = step(node, reach);
      if (next == reach) break;  // the same for every count from here
      reach = std::move(next);
    }
    if (hi == -1) {  // every position reachable from reach in any number of iterations
      std::vector<size_t> work;
      for (size_t p = 0; p <= m_n; ++p)
        if (reach.has(p)) work.push_back(p);
      while (!work.empty() && !m_gaveUp) {
        const size_t p = work.back();
        work.pop_back();
        const Positions& next = ends(node, p);
        for (size_t q = p; q <= m_n; ++q)
          if (next.has(q) && !reach.has(q)) reach.add(q), work.push_back(q);
        pay(m_n - p + 1);
      }
      return reach;
    }
    Positions all = reach;
    for (int k = lo; k < hi && reach.any() && !m_gaveUp; ++k) {
      Positions next = step(node, reach);
      all.unite(next);
      if (next == reach) break;
      reach = std::move(next);
    }
    return all;
  }

  // Sets the groups inside node, which spans [s, e] of the match.
  void solve(int node, size_t s, size_t e) {
    if (m_gaveUp || !m_captures[node]) return;
    const regex_syntax::Node& nd = m_p.nodes[node];
    switch (nd.kind) {
      case Kind::Group:
        m_spans[nd.group] = {static_cast<long>(s), static_cast<long>(e)};
        solve(nd.children[0], s, e);
        return;
      case Kind::Concatenation: {
        size_t p = s;
        for (size_t i = 0; i < nd.children.size(); ++i) {
          size_t t = e;
          if (i + 1 < nd.children.size()) {
            const Positions& reach = ends(nd.children[i], p);
            for (t = e + 1; t-- > p;)
              if (reach.has(t) && sequenceEnds(nd, i + 1, t).has(e)) break;
            if (t == static_cast<size_t>(-1) || t < p) return inconsistent();
          }
          solve(nd.children[i], p, t);
          p = t;
        }
        return;
      }
      case Kind::Alternation:
        for (int c : nd.children)
          if (ends(c, s).has(e)) return solve(c, s, e);
        return inconsistent();
      case Kind::Repetition:
        return repetition(nd, s, e);
      default:
        return;
    }
  }

  void repetition(const regex_syntax::Node& nd, size_t s, size_t e) {
    const int c = nd.children[0];
    // Whether iterations from t can finish at e once `done` are made.
    auto finishes = [&](int done, size_t t) {
      const int lo = std::max(nd.min - done, 0);
      const int hi = nd.max == -1 ? -1 : nd.max - done;
      return hi != -1 && hi < 0 ? false : repetitionEnds(c, t, lo, hi).has(e);
    };
    int done = 0;
    size_t p = s;
    long lastStart = -1, lastEnd = -1;
    while (!m_gaveUp) {
      if (p == e) {
        // An empty first iteration where the operand matches the empty text there; then
        // the count still owed, all empty.
        if (done == 0 && ends(c, e).has(e)) lastStart = lastEnd = static_cast<long>(e), done = 1;
        if (done < nd.min) lastStart = lastEnd = static_cast<long>(e);
        break;
      }
      if (nd.max != -1 && done >= nd.max) return inconsistent();
      const Positions& reach = ends(c, p);
      const bool emptyAllowed = done == 0 || done + 1 <= nd.min;
      size_t t = e + 1;
      while (t-- > p)
        if (reach.has(t) && (t > p || emptyAllowed) && finishes(done + 1, t)) break;
      if (t == static_cast<size_t>(-1) || t < p) return inconsistent();
      lastStart = static_cast<long>(p), lastEnd = static_cast<long>(t);
      p = t;
      ++done;
    }
    if (lastStart >= 0) solve(c, static_cast<size_t>(lastStart), static_cast<size_t>(lastEnd));
  }

  void inconsistent() { m_gaveUp = m_inconsistent = true; }

  const regex_syntax::Pattern& m_p;
  std::string_view m_text;
  size_t m_n;
  bool m_lineEndAtNewline;
  std::vector<bool> m_captures;
  std::vector<Positions> m_memo;
  std::vector<bool> m_known;
  std::vector<std::pair<long, long>> m_spans;
  uint64_t m_work = 0;
  bool m_gaveUp = false, m_inconsistent = false;
};

}  // namespace regex_posix_reference

// The whole-text answer by the matcher's stated rules: the groups, {-1: "NIL"}, {-2: code}
// when the pattern does not read, {-4: "gave up"} past the reference's bounds (and
// {-5: "inconsistent"} should its decision and its groups ever disagree). The empty pattern
// matches nothing, as the built-in answers it.
inline std::map<long, std::string> regexPosixReference(const std::string& pattern, const std::string& text) {
  if (pattern.empty()) return {{-1, "NIL"}};
  regex_syntax::Pattern p;
  if (const int code = regex_syntax::parse(pattern, p); code != 0) return {{-2, std::to_string(code)}};
  regex_posix_reference::Reference r(p, text);
  std::map<long, std::string> out = r.answer();
  if (r.inconsistentFound()) return {{-5, "inconsistent"}};
  return out;
}
