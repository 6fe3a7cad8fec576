// POSIX extended patterns as the C library reads them, matched by TRE.
#include "eval/primitives/regex_match.h"

#include <tre/tre.h>

#include "eval/primitives/regex_syntax.h"

#include <bitset>
#include <cctype>
#include <cstring>

namespace regex_match {
namespace {

// TRE reads repetition counts up to this; the C library up to 32767.
constexpr int kTreDupMax = 255;

using regex_syntax::ByteSet;
using regex_syntax::Kind;
using regex_syntax::Node;
using regex_syntax::Anchor;

// The figures of a subtree as TRE builds it: the sizes of its first and last position sets,
// whether it matches the empty text, and the totals over it.
struct Shape {
  bool nullable = true;
  uint64_t first = 0, last = 0;
  Figures f;
};

constexpr uint64_t kCap = uint64_t(1) << 40;
uint64_t capped(uint64_t v) { return v > kCap ? kCap : v; }

Shape concatenate(const Shape& a, const Shape& b) {
  Shape s;
  s.nullable = a.nullable && b.nullable;
  s.first = capped(a.first + (a.nullable ? b.first : 0));
  s.last = capped(b.last + (b.nullable ? a.last : 0));
  s.f.positions = capped(a.f.positions + b.f.positions);
  s.f.transitions = capped(a.f.transitions + b.f.transitions + a.last * b.first);
  s.f.nodes = capped(a.f.nodes + b.f.nodes + 1);
  s.f.sets = capped(a.f.sets + b.f.sets + s.first + s.last);
  return s;
}
Shape either(const Shape& a, const Shape& b) {
  Shape s;
  s.nullable = a.nullable || b.nullable;
  s.first = capped(a.first + b.first);
  s.last = capped(a.last + b.last);
  s.f.positions = capped(a.f.positions + b.f.positions);
  s.f.transitions = capped(a.f.transitions + b.f.transitions);
  s.f.nodes = capped(a.f.nodes + b.f.nodes + 1);
  s.f.sets = capped(a.f.sets + b.f.sets + s.first + s.last);
  return s;
}
Shape loop(const Shape& a, bool nullable) {
  Shape s = a;
  s.nullable = nullable;
  s.f.transitions = capped(a.f.transitions + a.last * a.first);
  s.f.nodes = capped(a.f.nodes + 1);
  s.f.sets = capped(a.f.sets + s.first + s.last);
  return s;
}
Shape emptyShape() {
  Shape s;
  s.f.nodes = 1;
  return s;
}

// TRE's spelling of an assertion.
const wchar_t* spelling(Anchor anchor) {
  switch (anchor) {
    case Anchor::LineStart:
    case Anchor::TextStart:
      return L"^";
    case Anchor::LineEnd:
    case Anchor::TextEnd:
      return L"$";
    case Anchor::WordBoundary:
      return L"\\b";
    case Anchor::NotWordBoundary:
      return L"\\B";
    case Anchor::WordStart:
      return L"\\<";
    case Anchor::WordEnd:
      return L"\\>";
  }
  return L"";
}

class Writer {
 public:
  explicit Writer(std::vector<Node>& nodes, int groups) : m_nodes(nodes), m_slots(groups, -1) {}

  // TRE's spelling of node; capture false writes its groups as plain ones.
  void write(int index, bool capture, std::wstring& out) {
    const Node& n = m_nodes[index];
    switch (n.kind) {
      case Kind::Set:
        writeSet(n.set, out);
        return;
      case Kind::Empty:
        out += L"(?:)";
        return;
      case Kind::Assertion:
        out += spelling(n.anchor);
        return;
      case Kind::Group:
        if (capture) {
          m_slots[n.group - 1] = ++m_treGroups;
          out += L'(';
        } else {
          out += L"(?:";
        }
        write(n.children[0], capture, out);
        out += L')';
        return;
      case Kind::Concatenation:
        for (int c : n.children) {
          if (m_nodes[c].kind == Kind::Alternation) {
            out += L"(?:";
            write(c, capture, out);
            out += L')';
          } else {
            write(c, capture, out);
          }
        }
        return;
      case Kind::Alternation:
        for (size_t i = 0; i < n.children.size(); ++i) {
          if (i != 0) out += L'|';
          write(n.children[i], capture, out);
        }
        return;
      case Kind::Repetition:
        writeRepetition(n, capture, out);
        return;
    }
  }

  // The figures of node as TRE expands it.
  Shape shape(int index) {
    const Node& n = m_nodes[index];
    switch (n.kind) {
      case Kind::Set: {
        Shape s;
        s.nullable = false;
        // TRE makes a position of each range of a bracket expression.
        s.first = s.last = s.f.positions = ranges(n.set);
        s.f.transitions = 0;
        s.f.nodes = 2 * s.f.positions;
        s.f.sets = 2 * s.f.positions * s.f.positions;
        return s;
      }
      case Kind::Empty:
      case Kind::Assertion:
        return emptyShape();
      case Kind::Group: {
        Shape s = shape(n.children[0]);
        s.f.nodes = capped(s.f.nodes + 2);
        return s;
      }
      case Kind::Concatenation:
      case Kind::Alternation: {
        Shape s = shape(n.children[0]);
        for (size_t i = 1; i < n.children.size(); ++i)
          s = n.kind == Kind::Concatenation ? concatenate(s, shape(n.children[i])) : either(s, shape(n.children[i]));
        return s;
      }
      case Kind::Repetition: {
        const Shape a = shape(n.children[0]);
        // TRE writes x{n,m} out as n copies, then m - n nested optional ones (x(x(x)?)?)?,
        // and x{n,} as n copies and x*.
        Shape s = emptyShape();
        for (int i = 0; i < n.min && s.f.nodes < kCap; ++i) s = concatenate(s, a);
        if (n.max == -1) {
          s = concatenate(s, loop(a, true));
        } else if (n.max > n.min) {
          Shape tail = emptyShape();
          for (int i = n.min; i < n.max && tail.f.nodes < kCap; ++i) tail = either(concatenate(a, tail), emptyShape());
          s = concatenate(s, tail);
        }
        return s;
      }
    }
    return emptyShape();
  }

  int treGroups() const { return m_treGroups; }
  std::vector<int>& slots() { return m_slots; }

 private:
  // TRE makes a position of each item of a bracket expression: the set's runs of bytes,
  // as ranges whose ends read as themselves in TRE's bracket reader ("]" but first, "^"
  // first, "-", and "[" before ".", "=" or ":" do not), with such ends written alone.
  static bool special(int c) { return c == ']' || c == '^' || c == '-' || c == '['; }
  static std::vector<std::pair<int, int>> items(const ByteSet& set) {
    std::vector<std::pair<int, int>> out;
    for (int c = 1; c < 256;) {
      if (!set[c]) {
        ++c;
        continue;
      }
      int lo = c, hi = c;
      while (hi + 1 < 256 && set[hi + 1]) ++hi;
      c = hi + 1;
      while (lo <= hi && special(lo)) out.emplace_back(lo, lo), ++lo;
      while (lo <= hi && special(hi)) out.emplace_back(hi, hi), --hi;
      if (lo <= hi) out.emplace_back(lo, hi);
    }
    return out;
  }
  static uint64_t ranges(const ByteSet& set) {
    const size_t n = items(set).size();
    return n == 0 ? 1 : n;
  }

  static void writeByte(unsigned char c, std::wstring& out) {
    if (std::strchr(".[]()*+?{}|^$\\", c) != nullptr) out += L'\\';
    out += static_cast<wchar_t>(c);
  }

  static void writeSet(const ByteSet& set, std::wstring& out) {
    const std::vector<std::pair<int, int>> list = items(set);
    if (list.empty()) {
      // Nothing in a text: only characters past a byte's range.
      out += L"[^\x01-\xff]";
      return;
    }
    if (list.size() == 1 && list[0].first == list[0].second) {
      writeByte(static_cast<unsigned char>(list[0].first), out);
      return;
    }
    out += L'[';
    // "]" first, "^" anywhere but first, "[" last but for "-", "-" last.
    auto has = [&](int c) {
      for (const auto& [lo, hi] : list)
        if (lo == c && hi == c) return true;
      return false;
    };
    if (has(']')) out += L']';
    for (const auto& [lo, hi] : list) {
      if (lo == hi && special(lo)) continue;
      out += static_cast<wchar_t>(lo);
      if (hi != lo) {
        out += L'-';
        out += static_cast<wchar_t>(hi);
      }
    }
    if (has('^')) out += L'^';
    if (has('[')) out += L'[';
    if (has('-')) out += L'-';
    out += L']';
  }

  void writeOperand(int index, bool capture, std::wstring& out) {
    const Kind k = m_nodes[index].kind;
    if (k == Kind::Set || k == Kind::Group) {
      write(index, capture, out);
      return;
    }
    out += L"(?:";
    write(index, capture, out);
    out += L')';
  }

  static void writeCount(int min, int max, std::wstring& out) {
    if (min == 0 && max == -1) out += L'*';
    else if (min == 1 && max == -1) out += L'+';
    else if (min == 0 && max == 1) out += L'?';
    else {
      out += L'{' + std::to_wstring(min);
      if (max != min) out += L',' + (max == -1 ? std::wstring() : std::to_wstring(max));
      out += L'}';
    }
  }

  // x{min,max} as copies of x{a,b} with a and b within TRE's bound, written without groups.
  void writeChunks(int operand, int min, int max, std::wstring& out) {
    for (;;) {
      if (max == -1 && min <= kTreDupMax) {
        writeOperand(operand, false, out);
        writeCount(min, -1, out);
        return;
      }
      const int b = max == -1 ? kTreDupMax : std::min(max, kTreDupMax);
      const int a = std::min(min, b);
      if (b > 0) {
        writeOperand(operand, false, out);
        writeCount(a, b, out);
      }
      min -= a;
      if (max != -1) max -= b;
      if (max == 0) return;
    }
  }

  void writeRepetition(const Node& n, bool capture, std::wstring& out) {
    const int operand = n.children[0];
    const int top = n.max == -1 ? n.min : n.max;
    if (top <= kTreDupMax) {
      writeOperand(operand, capture, out);
      writeCount(n.min, n.max, out);
      return;
    }
    if (!capture || !n.captures) {
      writeChunks(operand, n.min, n.max, out);
      return;
    }
    // Groups report the last repetition: the copies before it are written without groups.
    out += L"(?:";
    writeChunks(operand, n.min == 0 ? 0 : n.min - 1, n.max == -1 ? -1 : n.max - 1, out);
    writeOperand(operand, true, out);
    out += L')';
    if (n.min == 0) out += L'?';
  }

  std::vector<Node>& m_nodes;
  std::vector<int> m_slots;
  int m_treGroups = 0;
};

}  // namespace

bool translate(const std::string& pattern, Translation& out) {
  regex_syntax::Pattern parsed;
  if (regex_syntax::parse(pattern, parsed) != 0) return false;
  const int root = parsed.root;
  Writer writer(parsed.nodes, parsed.groups);
  out.pattern = L"^(?:";
  writer.write(root, true, out.pattern);
  out.pattern += L")$";
  out.slots = std::move(writer.slots());
  out.figures = writer.shape(root).f;
  // TRE tags the start and end of groups, alternations and repetitions, before it expands
  // the tree (copies drop theirs): at most two of each, and two more.
  uint64_t tags = 2;
  for (const Node& n : parsed.nodes)
    if (n.kind == Kind::Group || n.kind == Kind::Alternation || n.kind == Kind::Repetition) tags += 2;
  out.figures.tags = tags;
  return true;
}

struct Matcher::Compiled {
  regex_t regex{};
  bool live = false;
  ~Compiled() {
    if (live) tre_regfree(&regex);
  }
};

Matcher::Matcher() = default;
Matcher::~Matcher() = default;

int Matcher::compile(const Translation& translation) {
  auto compiled = std::make_unique<Compiled>();
  // The C library's matcher takes "^" as true after a newline and "$" before one, though not
  // asked to: so does TRE with REG_NEWLINE (which otherwise only keeps "." and "[^...]" off
  // newlines, and neither is written here).
  const int code = tre_regwncomp(&compiled->regex, translation.pattern.data(), translation.pattern.size(),
                                 REG_EXTENDED | REG_NEWLINE);
  if (code != REG_OK) return code;
  compiled->live = true;
  m_compiled = std::move(compiled);
  m_slots = translation.slots;
  return 0;
}

bool Matcher::matchWhole(const std::string& text, std::vector<std::pair<long, long>>& groups) const {
  groups.assign(m_slots.size() + 1, {-1, -1});
  if (!m_compiled) return false;
  std::wstring wide(text.size(), L'\0');
  for (size_t i = 0; i < text.size(); ++i) wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
  std::vector<regmatch_t> matches(m_compiled->regex.re_nsub + 1);
  // The anchors around the pattern hold at newlines too: a match is whole when it spans the
  // text, and the leftmost-longest one does when any match does.
  if (tre_regwnexec(&m_compiled->regex, wide.data(), wide.size(), matches.size(), matches.data(), 0) != REG_OK ||
      matches[0].rm_so != 0 || static_cast<size_t>(matches[0].rm_eo) != text.size())
    return false;
  groups[0] = {matches[0].rm_so, matches[0].rm_eo};
  for (size_t i = 0; i < m_slots.size(); ++i) {
    const int slot = m_slots[i];
    if (slot < 0 || static_cast<size_t>(slot) >= matches.size() || matches[slot].rm_so < 0) continue;
    groups[i + 1] = {matches[slot].rm_so, matches[slot].rm_eo};
  }
  return true;
}

}  // namespace regex_match
