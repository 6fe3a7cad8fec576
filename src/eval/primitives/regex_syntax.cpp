// The C library's reading of an extended pattern.
#include "eval/primitives/regex_syntax.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace regex_syntax {
namespace {

// The C library's reading of an extended pattern (RE_SYNTAX_POSIX_EXTENDED under the C
// locale), for patterns it accepted; anything else is read somehow and flagged.
class Reader {
 public:
  explicit Reader(std::string_view pattern) : m_p(pattern.substr(0, std::min(pattern.find('\0'), pattern.size()))) {}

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
  int assertion(Anchor anchor) {
    Node n;
    n.kind = Kind::Assertion;
    n.anchor = anchor;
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
        return assertion(Anchor::LineStart);
      case '$':
        return assertion(Anchor::LineEnd);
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
        return assertion(Anchor::WordBoundary);
      case 'B':
        return assertion(Anchor::NotWordBoundary);
      case '<':
        return assertion(Anchor::WordStart);
      case '>':
        return assertion(Anchor::WordEnd);
      case '`':
        return assertion(Anchor::TextStart);
      case '\'':
        return assertion(Anchor::TextEnd);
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

}  // namespace

int parse(std::string_view pattern, Pattern& out) {
  Reader reader(pattern);
  const int root = reader.read();
  if (!reader.ok()) return 2;  // REG_BADPAT
  out.nodes = std::move(reader.nodes());
  out.root = root;
  out.groups = reader.groups();
  return 0;
}

}  // namespace regex_syntax
