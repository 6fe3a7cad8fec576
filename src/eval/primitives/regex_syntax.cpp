// The C library's reading of an extended pattern, step for step: the same tokens, the same
// order of checks (so the same first error), and the tree its compiled pattern stands for.
#include "eval/primitives/regex_syntax.h"

#include <algorithm>
#include <cstring>

namespace regex_syntax {
namespace {

// The C library's error codes that its reader gives.
enum : int {
  kBadPattern = 2,     // REG_BADPAT
  kBadCollate = 3,     // REG_ECOLLATE
  kBadClass = 4,       // REG_ECTYPE
  kBadEscape = 5,      // REG_EESCAPE
  kBadBackRef = 6,     // REG_ESUBREG
  kBadBracket = 7,     // REG_EBRACK
  kBadParen = 8,       // REG_EPAREN
  kBadBrace = 9,       // REG_EBRACE
  kBadInterval = 10,   // REG_BADBR
  kBadRange = 11,      // REG_ERANGE
  kNoSpace = 12,       // REG_ESPACE
  kBadRepeat = 13,     // REG_BADRPT
  kTooBig = 15,        // REG_ESIZE
};

constexpr int kDupMax = 32767;  // RE_DUP_MAX: counts are read up to one more
// The C library copies a counted operand once per count while it reads, and fails for room
// at a size that depends on the machine (about a hundred bytes a unit counted here). Past
// this many (some 400 MB there) the pattern is refused as if the room ran out.
constexpr uint64_t kExpandedLimit = uint64_t{1} << 22;
// A name between "[:" and ":]" (or "[." ".]", "[=" "=]") holds at most 31 bytes.
constexpr size_t kNameMax = 31;

enum class Tok : uint8_t {
  End,
  Char,
  Alt,
  Star,
  Plus,
  Question,
  OpenBrace,
  CloseBrace,
  Open,
  Close,
  Bracket,
  Period,
  Assert,
  Word,
  NotWord,
  Space,
  NotSpace,
  BackRef,
  Backslash,
};

struct Token {
  Tok type = Tok::End;
  unsigned char c = 0;  // the byte (the escaped one after '\'); what an interval reads
  Anchor anchor = Anchor::LineStart;
  int backRef = 0;
};

// The C locale's classes, byte by byte, independent of the process's locale.
bool inClass(const char* name, int c) {
  const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
  const bool alpha = upper || lower, print = c >= 0x20 && c < 0x7f;
  if (!strcmp(name, "alnum")) return alpha || digit;
  if (!strcmp(name, "cntrl")) return c < 0x20 || c == 0x7f;
  if (!strcmp(name, "lower")) return lower;
  if (!strcmp(name, "space")) return c == ' ' || (c >= '\t' && c <= '\r');
  if (!strcmp(name, "alpha")) return alpha;
  if (!strcmp(name, "digit")) return digit;
  if (!strcmp(name, "print")) return print;
  if (!strcmp(name, "upper")) return upper;
  if (!strcmp(name, "blank")) return c == ' ' || c == '\t';
  if (!strcmp(name, "graph")) return print && c != ' ';
  if (!strcmp(name, "punct")) return print && c != ' ' && !alpha && !digit;
  if (!strcmp(name, "xdigit")) return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return false;
}

bool knownClass(const char* name) {
  static const char* const kNames[] = {"alnum", "cntrl", "lower", "space", "alpha",  "digit",
                                       "print", "upper", "blank", "graph", "punct", "xdigit"};
  for (const char* k : kNames)
    if (!strcmp(k, name)) return true;
  return false;
}

ByteSet classSet(const char* name) {
  ByteSet s;
  for (int c = 0; c < 256; ++c) s[c] = inClass(name, c);
  return s;
}

class Reader {
 public:
  explicit Reader(std::string_view pattern) : m_p(pattern.substr(0, std::min(pattern.find('\0'), pattern.size()))) {}

  // 0 or the first error; the tree in m_nodes, its root in m_root.
  int read();

  std::vector<Node> m_nodes;
  int m_root = -1;
  int m_groups = 0;
  bool m_backReference = false;

 private:
  // A group being read (the whole pattern at the bottom): its finished branches and the
  // items of the branch being read.
  struct Frame {
    int group = 0;  // 0 for the whole pattern
    std::vector<int> branches, items;
    unsigned initialGroupsDone = 0, branchGroupsDone = 0;
  };

  // ---- tokens -------------------------------------------------------------------------
  Token peek(size_t& length) const {
    Token t;
    length = 0;
    if (m_i >= m_p.size()) return t;
    const unsigned char c = static_cast<unsigned char>(m_p[m_i]);
    t.c = c;
    length = 1;
    t.type = Tok::Char;
    if (c == '\\') {
      if (m_i + 1 >= m_p.size()) {
        t.type = Tok::Backslash;
        return t;
      }
      const unsigned char e = static_cast<unsigned char>(m_p[m_i + 1]);
      t.c = e;
      length = 2;
      switch (e) {
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
          t.type = Tok::BackRef;
          t.backRef = e - '0';
          t.c = static_cast<unsigned char>(e - '1');  // the token's byte is overwritten by its index
          break;
        case '<': t.type = Tok::Assert, t.anchor = Anchor::WordStart; break;
        case '>': t.type = Tok::Assert, t.anchor = Anchor::WordEnd; break;
        case 'b': t.type = Tok::Assert, t.anchor = Anchor::WordBoundary; break;
        case 'B': t.type = Tok::Assert, t.anchor = Anchor::NotWordBoundary; break;
        case '`': t.type = Tok::Assert, t.anchor = Anchor::TextStart; break;
        case '\'': t.type = Tok::Assert, t.anchor = Anchor::TextEnd; break;
        case 'w': t.type = Tok::Word; break;
        case 'W': t.type = Tok::NotWord; break;
        case 's': t.type = Tok::Space; break;
        case 'S': t.type = Tok::NotSpace; break;
        default: break;
      }
      if (t.type == Tok::Assert) t.c = 0;  // nor is an assertion's a digit or a comma
      return t;
    }
    switch (c) {
      case '|': t.type = Tok::Alt; break;
      case '*': t.type = Tok::Star; break;
      case '+': t.type = Tok::Plus; break;
      case '?': t.type = Tok::Question; break;
      case '{': t.type = Tok::OpenBrace; break;
      case '}': t.type = Tok::CloseBrace; break;
      case '(': t.type = Tok::Open; break;
      case ')': t.type = Tok::Close; break;
      case '[': t.type = Tok::Bracket; break;
      case '.': t.type = Tok::Period; break;
      case '^': t.type = Tok::Assert, t.anchor = Anchor::LineStart, t.c = 0; break;
      case '$': t.type = Tok::Assert, t.anchor = Anchor::LineEnd, t.c = 0; break;
      default: break;
    }
    return t;
  }
  void fetch() {
    size_t length;
    m_t = peek(length);
    m_i += length;
  }

  // ---- nodes --------------------------------------------------------------------------
  int add(Node node, uint64_t cost) {
    m_nodes.push_back(std::move(node));
    m_cost.push_back(std::min(cost, kExpandedLimit + 1));
    return static_cast<int>(m_nodes.size() - 1);
  }
  int set(const ByteSet& bytes) {
    Node n;
    n.kind = Kind::Set;
    n.set = bytes;
    n.set.reset(0);  // no text holds a zero byte
    return add(std::move(n), 1);
  }
  int empty() { return add(Node{}, 1); }
  // Concatenation or Alternation of nodes, or the one node, or Empty for none.
  int join(Kind kind, std::vector<int>& parts) {
    if (parts.empty()) return empty();
    if (parts.size() == 1) {
      const int only = parts[0];
      parts.clear();
      return only;
    }
    Node n;
    n.kind = kind;
    uint64_t cost = 0;
    for (int c : parts) {
      n.captures = n.captures || m_nodes[c].captures;
      cost += m_cost[c] + 1;
    }
    n.children = std::move(parts);
    parts.clear();
    return add(std::move(n), cost);
  }

  int expression();
  int repetitions(int node);
  int interval(int& min, int& max);
  int number(int& value);
  int bracket(int& node);
  int element(bool acceptHyphen, char& type, std::string& name, unsigned char& byte);

  std::string_view m_p;
  size_t m_i = 0;
  Token m_t;
  int m_error = 0;
  unsigned m_groupsDone = 0;  // the groups \1 to \9 closed so far, as bits 0 to 8
  std::vector<uint64_t> m_cost;  // nodes the C library's copy of each node holds
};

int Reader::read() {
  std::vector<Frame> frames(1);
  fetch();
  for (;;) {
    Frame& f = frames.back();
    const bool nested = frames.size() > 1;
    if (m_t.type == Tok::Alt || m_t.type == Tok::End || (nested && m_t.type == Tok::Close)) {
      f.branches.push_back(join(Kind::Concatenation, f.items));
      if (m_t.type == Tok::Alt) {
        fetch();
        // A back-reference reaches only groups closed before its alternative began.
        f.branchGroupsDone |= m_groupsDone;
        m_groupsDone = f.initialGroupsDone;
        continue;
      }
      m_groupsDone |= f.branchGroupsDone;
      if (m_t.type == Tok::End && nested) return kBadParen;
      const int inner = join(Kind::Alternation, f.branches);
      if (!nested) {
        m_root = inner;
        return m_root != -1 && m_cost[m_root] > kExpandedLimit ? kNoSpace : 0;
      }
      const int group = f.group;
      frames.pop_back();
      Node g;
      g.kind = Kind::Group;
      g.group = group;
      g.captures = true;
      g.children = {inner};
      if (group <= 9) m_groupsDone |= 1u << (group - 1);
      const uint64_t cost = m_cost[inner] + 1;
      fetch();
      const int node = repetitions(add(std::move(g), cost));
      if (m_error) return m_error;
      if (node != -1) frames.back().items.push_back(node);
      continue;
    }
    if (m_t.type == Tok::Open) {
      const int group = ++m_groups;
      fetch();
      if (m_t.type == Tok::Close) {  // "()"
        Node g;
        g.kind = Kind::Group;
        g.group = group;
        g.captures = true;
        g.children = {empty()};
        if (group <= 9) m_groupsDone |= 1u << (group - 1);
        fetch();
        const int node = repetitions(add(std::move(g), 2));
        if (m_error) return m_error;
        if (node != -1) f.items.push_back(node);
        continue;
      }
      Frame inner;
      inner.group = group;
      inner.initialGroupsDone = m_groupsDone;
      frames.push_back(std::move(inner));
      continue;
    }
    const int node = expression();
    if (m_error) return m_error;
    if (node != -1) f.items.push_back(node);
  }
}

// One expression other than a group, at m_t, with its repetitions: its node, or -1 when it
// is dropped (repeated zero times).
int Reader::expression() {
  int node = -1;
  switch (m_t.type) {
    case Tok::Char:
    case Tok::Close:  // only outside every group: a ")" without "(" is itself
    case Tok::CloseBrace: {
      ByteSet s;
      s.set(m_t.c);
      node = set(s);
      break;
    }
    case Tok::Bracket:
      if ((m_error = bracket(node))) return -1;
      break;
    case Tok::BackRef:
      if (!(m_groupsDone & (1u << (m_t.backRef - 1)))) {
        m_error = kBadBackRef;
        return -1;
      }
      m_backReference = true;
      node = empty();  // stands in: the pattern is refused once read
      break;
    case Tok::Star:
    case Tok::Plus:
    case Tok::Question:
    case Tok::OpenBrace:
      m_error = kBadRepeat;
      return -1;
    case Tok::Assert: {
      Node n;
      n.kind = Kind::Assertion;
      n.anchor = m_t.anchor;
      const bool pair = m_t.anchor == Anchor::WordBoundary || m_t.anchor == Anchor::NotWordBoundary;
      node = add(std::move(n), pair ? 3 : 1);
      // Nothing repeats an assertion: a repetition after one has no operand.
      fetch();
      return node;
    }
    case Tok::Period: {
      ByteSet all;
      all.set();
      node = set(all);
      break;
    }
    case Tok::Word:
    case Tok::NotWord: {
      ByteSet s = classSet("alnum");
      s.set('_');
      if (m_t.type == Tok::NotWord) s.flip();
      node = set(s);
      break;
    }
    case Tok::Space:
    case Tok::NotSpace: {
      ByteSet s = classSet("space");
      if (m_t.type == Tok::NotSpace) s.flip();
      node = set(s);
      break;
    }
    case Tok::Backslash:
      m_error = kBadEscape;
      return -1;
    default:  // Alt, End and Open are the caller's
      return -1;
  }
  fetch();
  return repetitions(node);
}

// The repetition operators after an operand (-1 when already dropped).
int Reader::repetitions(int node) {
  for (;;) {
    int min, max;
    switch (m_t.type) {
      case Tok::Star: min = 0, max = -1; break;
      case Tok::Plus: min = 1, max = -1; break;
      case Tok::Question: min = 0, max = 1; break;
      case Tok::OpenBrace:
        if ((m_error = interval(min, max))) return -1;
        break;
      default:
        return node;
    }
    fetch();
    if (node == -1) continue;
    if (min == 0 && max == 0) {  // dropped, groups and all (they keep their numbers)
      node = -1;
      continue;
    }
    Node r;
    r.kind = Kind::Repetition;
    r.min = min;
    r.max = max;
    r.captures = m_nodes[node].captures;
    r.children = {node};
    const uint64_t copies = max == -1 ? uint64_t(min) + 1 : uint64_t(max);
    node = add(std::move(r), copies * (m_cost[node] + 1));
    if (m_cost[node] > kExpandedLimit) {
      m_error = kNoSpace;
      return -1;
    }
  }
}

// The tokens after "{" up to "}" or ",": the number they spell, -1 for none, -2 for
// anything else; 0, or kBadBrace when the pattern ends first.
int Reader::number(int& value) {
  value = -1;
  for (;;) {
    fetch();
    if (m_t.type == Tok::End) {
      value = -2;
      return 0;
    }
    if (m_t.type == Tok::CloseBrace || m_t.c == ',') return 0;
    const unsigned char c = m_t.c;
    if (m_t.type != Tok::Char || c < '0' || c > '9' || value == -2) value = -2;
    else if (value == -1) value = c - '0';
    else value = std::min(kDupMax + 1, value * 10 + (c - '0'));
  }
}

// An interval at m_t ("{"): its counts, and m_t at its last token.
int Reader::interval(int& min, int& max) {
  number(min);
  if (min == -1) {
    if (m_t.type == Tok::Char && m_t.c == ',') min = 0;  // "{,m}" is "{0,m}"
    else return kBadInterval;                            // "{}"
  }
  max = 0;
  if (min != -2) {
    if (m_t.type == Tok::CloseBrace) max = min;
    else if (m_t.type == Tok::Char && m_t.c == ',') number(max);
    else max = -2;
  }
  if (min == -2 || max == -2) return m_t.type == Tok::End ? kBadBrace : kBadInterval;
  if ((max != -1 && min > max) || m_t.type != Tok::CloseBrace) return kBadInterval;
  if ((max == -1 ? min : max) > kDupMax) return kTooBig;
  return 0;
}

// One element of a bracket expression, from m_i: a byte, or a name between "[." and ".]",
// "[=" and "=]" or "[:" and ":]" (type '.', '=' or ':'; 0 for a byte).
int Reader::element(bool acceptHyphen, char& type, std::string& name, unsigned char& byte) {
  type = 0;
  const unsigned char c = static_cast<unsigned char>(m_p[m_i]);
  if (c == '[' && m_i + 1 < m_p.size() && (m_p[m_i + 1] == '.' || m_p[m_i + 1] == '=' || m_p[m_i + 1] == ':')) {
    type = m_p[m_i + 1];
    m_i += 2;
    if (m_i >= m_p.size()) return kBadBracket;
    name.clear();
    for (;;) {
      if (name.size() > kNameMax) return kBadBracket;
      const char ch = m_p[m_i++];
      if (m_i >= m_p.size()) return kBadBracket;
      if (ch == type && m_p[m_i] == ']') break;
      name += ch;
    }
    ++m_i;
    return 0;
  }
  ++m_i;
  // A "-" that starts an element (not the first) must be the last byte before "]".
  if (c == '-' && !acceptHyphen && !(m_i < m_p.size() && m_p[m_i] == ']')) return kBadRange;
  byte = c;
  return 0;
}

int Reader::bracket(int& node) {
  ByteSet bytes;
  // m_i is past the "[".
  if (m_i >= m_p.size()) return kBadPattern;
  bool negated = false;
  if (m_p[m_i] == '^') {
    negated = true;
    if (++m_i >= m_p.size()) return kBadPattern;
  }
  bool first = true;  // a "]" first is itself
  std::string startName, endName;
  for (;;) {
    char startType, endType;
    unsigned char start = 0, end = 0;
    if (int e = element(first, startType, startName, start)) return e;
    first = false;
    bool range = false;
    if (startType != ':' && startType != '=') {
      if (m_i >= m_p.size()) return kBadBracket;
      if (m_p[m_i] == '-') {
        if (m_i + 1 >= m_p.size()) return kBadBracket;
        if (m_p[m_i + 1] != ']') {
          ++m_i;
          range = true;
        }
        // else a last "-": read as the next element
      }
    }
    if (range) {
      if (int e = element(true, endType, endName, end)) return e;
      if (startType == ':' || startType == '=' || endType == ':' || endType == '=') return kBadRange;
      if (startType == '.') {
        if (startName.size() != 1) return kBadCollate;
        start = static_cast<unsigned char>(startName[0]);
      }
      if (endType == '.') {
        if (endName.size() != 1) return kBadCollate;
        end = static_cast<unsigned char>(endName[0]);
      }
      if (start > end) return kBadRange;
      for (int c = start; c <= end; ++c) bytes.set(c);
    } else if (startType == 0) {
      bytes.set(start);
    } else if (startType == ':') {
      if (!knownClass(startName.c_str())) return kBadClass;
      bytes |= classSet(startName.c_str());
    } else {  // "[.x.]" and "[=x=]": one byte under the C locale
      if (startName.size() != 1) return kBadCollate;
      bytes.set(static_cast<unsigned char>(startName[0]));
    }
    if (m_i >= m_p.size()) return kBadBracket;
    if (m_p[m_i] == ']') break;
  }
  ++m_i;
  if (negated) bytes.flip();
  node = set(bytes);
  return 0;
}

}  // namespace

int parse(std::string_view pattern, Pattern& out) {
  Reader reader(pattern);
  const int code = reader.read();
  if (code != 0) return code;
  if (reader.m_backReference) return kRefusedBackReference;
  // Operands repeated zero times were read and dropped: keep what the root reaches.
  std::vector<Node>& nodes = reader.m_nodes;
  std::vector<int> index(nodes.size(), -1);
  index[reader.m_root] = 0;
  for (size_t i = nodes.size(); i-- > 0;)
    if (index[i] == 0)
      for (int c : nodes[i].children) index[c] = 0;
  out.nodes.clear();
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (index[i] != 0) continue;
    index[i] = static_cast<int>(out.nodes.size());
    for (int& c : nodes[i].children) c = index[c];
    out.nodes.push_back(std::move(nodes[i]));
  }
  out.root = index[reader.m_root];
  out.groups = reader.m_groups;
  return 0;
}

}  // namespace regex_syntax
