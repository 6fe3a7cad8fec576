// POSIX extended patterns as the C library reads them, matched by TRE.
#include "eval/primitives/regex_match.h"

#include <tre/tre.h>

#include <bitset>
#include <cctype>
#include <cstring>

namespace regex_match {
namespace {

// TRE reads repetition counts up to this; the C library up to 32767.
constexpr int kTreDupMax = 255;

using ByteSet = std::bitset<256>;

enum class Kind : uint8_t { Set, Empty, Assertion, Group, Concatenation, Alternation, Repetition };

struct Node {
  Kind kind = Kind::Empty;
  ByteSet set;                    // Set: the bytes it matches
  const wchar_t* assertion = L"";  // Assertion: TRE's spelling
  int group = 0;                  // Group: the pattern's number
  int min = 0, max = 0;           // Repetition: max -1 when unbounded
  bool captures = false;          // holds a group
  std::vector<int> children;
};

// The C library's reading of an extended pattern (RE_SYNTAX_POSIX_EXTENDED under the C
// locale), for patterns it accepted; anything else is read somehow and flagged.
class Reader {
 public:
  explicit Reader(const std::string& pattern) : m_p(pattern.c_str(), strnlen(pattern.c_str(), pattern.size())) {}

  int read() {
    const int root = alternation();
    if (m_i != m_p.size()) m_ok = false;
    return root;
  }
  bool ok() const { return m_ok; }
  int groups() const { return m_groups; }
  std::vector<Node>& nodes() { return m_nodes; }

 private:
  int add(Node node) {
    m_nodes.push_back(std::move(node));
    return static_cast<int>(m_nodes.size() - 1);
  }
  int make(Kind kind, std::vector<int> children) {
    Node n;
    n.kind = kind;
    for (int c : children) n.captures = n.captures || m_nodes[c].captures;
    n.children = std::move(children);
    return add(std::move(n));
  }
  int literal(ByteSet set) {
    Node n;
    n.kind = Kind::Set;
    n.set = set;
    return add(std::move(n));
  }
  int byte(unsigned char c) {
    ByteSet s;
    s.set(c);
    return literal(s);
  }
  int assertion(const wchar_t* spelling) {
    Node n;
    n.kind = Kind::Assertion;
    n.assertion = spelling;
    return add(std::move(n));
  }
  int empty() { return add(Node{}); }
  bool more() const { return m_i < m_p.size(); }
  char peek() const { return m_p[m_i]; }

  int alternation() {
    std::vector<int> branches{branch()};
    while (more() && peek() == '|') {
      ++m_i;
      branches.push_back(branch());
    }
    return branches.size() == 1 ? branches[0] : make(Kind::Alternation, std::move(branches));
  }

  int branch() {
    std::vector<int> items;
    while (more() && peek() != '|' && !(peek() == ')' && m_depth > 0)) items.push_back(item());
    if (items.empty()) return empty();
    return items.size() == 1 ? items[0] : make(Kind::Concatenation, std::move(items));
  }

  int item() {
    int node = atom();
    while (more()) {
      int min = 0, max = 0;
      const char c = peek();
      if (c == '*') max = -1;
      else if (c == '+') min = 1, max = -1;
      else if (c == '?') max = 1;
      else if (c != '{' || !interval(min, max)) break;
      if (c != '{') ++m_i;
      // The C library drops an operand repeated zero times, groups and all.
      if (m_nodes[node].kind == Kind::Empty || (min == 0 && max == 0)) {
        node = empty();
        continue;
      }
      Node r;
      r.kind = Kind::Repetition;
      r.min = min;
      r.max = max;
      r.captures = m_nodes[node].captures;
      r.children = {node};
      node = add(std::move(r));
    }
    return node;
  }

  // "{n}", "{n,}", "{n,m}", "{,m}" or "{,}" at m_i, read past its '}'.
  bool interval(int& min, int& max) {
    size_t j = m_i + 1;
    auto number = [&](int& value) {
      const size_t start = j;
      long v = 0;
      for (; j < m_p.size() && m_p[j] >= '0' && m_p[j] <= '9'; ++j) v = std::min(v * 10 + (m_p[j] - '0'), 32768L);
      value = static_cast<int>(v);
      return j > start;
    };
    const bool hasMin = number(min);
    if (j < m_p.size() && m_p[j] == ',') {
      ++j;
      if (!number(max)) max = -1;
      if (!hasMin) min = 0;
    } else {
      if (!hasMin) return false;
      max = min;
    }
    if (j >= m_p.size() || m_p[j] != '}' || (max != -1 && min > max)) return false;
    m_i = j + 1;
    return true;
  }

  int atom() {
    const unsigned char c = static_cast<unsigned char>(m_p[m_i++]);
    switch (c) {
      case '(': {
        const int group = ++m_groups;
        ++m_depth;
        const int inner = alternation();
        --m_depth;
        if (more() && peek() == ')') ++m_i;
        else m_ok = false;
        Node g;
        g.kind = Kind::Group;
        g.group = group;
        g.captures = true;
        g.children = {inner};
        return add(std::move(g));
      }
      case '[':
        return bracket();
      case '.': {
        ByteSet all;
        all.set();
        all.reset(0);
        return literal(all);
      }
      case '^':
        return assertion(L"^");
      case '$':
        return assertion(L"$");
      case '*':
      case '+':
      case '?':
      case '{':
        m_ok = false;  // a repetition with no operand: refused by the C library
        return byte(c);
      case '\\':
        return escape();
      default:
        return byte(c);
    }
  }

  int escape() {
    if (!more()) {
      m_ok = false;
      return byte('\\');
    }
    const unsigned char c = static_cast<unsigned char>(m_p[m_i++]);
    switch (c) {
      case 'w':
      case 'W':
        return literal(classSet("alnum", c == 'W', '_'));
      case 's':
      case 'S':
        return literal(classSet("space", c == 'S', 0));
      case 'b':
        return assertion(L"\\b");
      case 'B':
        return assertion(L"\\B");
      case '<':
        return assertion(L"\\<");
      case '>':
        return assertion(L"\\>");
      case '`':
        return assertion(L"^");
      case '\'':
        return assertion(L"$");
      default:
        if (c >= '1' && c <= '9') m_ok = false;  // back-references are refused before
        return byte(c);
    }
  }

  static bool inClass(const std::string& name, int c) {
    if (name == "alpha") return isalpha(c);
    if (name == "upper") return isupper(c);
    if (name == "lower") return islower(c);
    if (name == "digit") return isdigit(c);
    if (name == "xdigit") return isxdigit(c);
    if (name == "space") return isspace(c);
    if (name == "print") return isprint(c);
    if (name == "punct") return ispunct(c);
    if (name == "graph") return isgraph(c);
    if (name == "cntrl") return iscntrl(c);
    if (name == "blank") return isblank(c);
    if (name == "alnum") return isalnum(c);
    return false;
  }
  static ByteSet classSet(const std::string& name, bool negated, unsigned char extra) {
    ByteSet s;
    for (int c = 1; c < 256; ++c) s[c] = inClass(name, c);
    if (extra != 0) s.set(extra);
    if (negated) s.flip().reset(0);
    return s;
  }

  // One element of a bracket expression at m_i: a byte, "[.x.]", "[=x=]" or "[:name:]".
  struct Element {
    char type = 0;  // 0 for a byte, else '.', '=' or ':'
    std::string text;
  };
  Element element() {
    Element e;
    if (peek() == '[' && m_i + 1 < m_p.size() && (m_p[m_i + 1] == '.' || m_p[m_i + 1] == '=' || m_p[m_i + 1] == ':')) {
      e.type = m_p[m_i + 1];
      size_t j = m_i + 2;
      while (j + 1 < m_p.size() && !(m_p[j] == e.type && m_p[j + 1] == ']')) ++j;
      if (j + 1 >= m_p.size()) {
        m_ok = false;
        m_i = m_p.size();
        return e;
      }
      e.text = m_p.substr(m_i + 2, j - (m_i + 2));
      m_i = j + 2;
      if (e.type != ':' && e.text.size() != 1) m_ok = false;
      return e;
    }
    e.text = std::string(1, m_p[m_i++]);
    return e;
  }

  int bracket() {
    ByteSet set;
    bool negated = false;
    if (more() && peek() == '^') {
      negated = true;
      ++m_i;
    }
    bool first = true;
    for (;;) {
      if (!more()) {
        m_ok = false;
        break;
      }
      if (peek() == ']' && !first) {
        ++m_i;
        break;
      }
      first = false;
      const Element start = element();
      if (!m_ok) break;
      if (more() && peek() == '-' && m_i + 1 < m_p.size() && m_p[m_i + 1] != ']') {
        ++m_i;
        const Element end = element();
        if (start.type == ':' || start.type == '=' || end.type == ':' || end.type == '=' || end.text.empty() ||
            start.text.empty()) {
          m_ok = false;
          break;
        }
        const unsigned char from = static_cast<unsigned char>(start.text[0]), to = static_cast<unsigned char>(end.text[0]);
        if (from > to) m_ok = false;
        for (int c = from; c <= to; ++c) set.set(c);
      } else if (start.type == ':') {
        static const char* const kClasses[] = {"alpha", "upper", "lower", "digit", "xdigit", "space",
                                               "print", "punct", "graph", "cntrl", "blank", "alnum"};
        bool known = false;
        for (const char* k : kClasses) known = known || start.text == k;
        if (!known) m_ok = false;
        set |= classSet(start.text, false, 0);
      } else if (!start.text.empty()) {
        set.set(static_cast<unsigned char>(start.text[0]));
      }
    }
    if (negated) set.flip();
    set.reset(0);  // no text holds a zero byte
    return literal(set);
  }

  std::string m_p;
  size_t m_i = 0;
  int m_depth = 0;
  int m_groups = 0;
  bool m_ok = true;
  std::vector<Node> m_nodes;
};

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
        out += n.assertion;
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
  Reader reader(pattern);
  const int root = reader.read();
  if (!reader.ok()) return false;
  Writer writer(reader.nodes(), reader.groups());
  out.pattern = L"^(?:";
  writer.write(root, true, out.pattern);
  out.pattern += L")$";
  out.slots = std::move(writer.slots());
  out.figures = writer.shape(root).f;
  // TRE tags the start and end of groups, alternations and repetitions, before it expands
  // the tree (copies drop theirs): at most two of each, and two more.
  uint64_t tags = 2;
  for (const Node& n : reader.nodes())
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
