// The pattern reader against the C library's regcomp (REG_EXTENDED, C locale): the same
// acceptance and the same first error, the trees of accepted patterns, and random patterns
// compared with regcomp itself. TARVO_REGEX_SYNTAX_CASES=n compares n random patterns
// instead of the default 6000 (a larger run on demand).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "eval/primitives/regex_syntax.h"
#include "support/regex_reference.h"

namespace {

using regex_syntax::Anchor;
using regex_syntax::ByteSet;
using regex_syntax::Kind;
using regex_syntax::Node;
using regex_syntax::Pattern;

// Throws the tree away and keeps only the result: 0 when the pattern is accepted, otherwise the
// error number the tables below list.
int code(const std::string& pattern) {
  Pattern p;
  return regex_syntax::parse(pattern, p);
}

// The structure a tree must keep whatever the pattern: children before parents, each node
// used once, groups numbered 1 to groups at most once, no set with the zero byte, counts in
// range. Empty when it holds.
std::string flaw(const Pattern& p) {
  // An empty node list fails here too, since no root index is in range for it.
  if (p.root < 0 || p.root >= static_cast<int>(p.nodes.size())) return "root";
  // Groups count from 1, so the extra slot lets a group number index groupSeen directly.
  std::vector<int> parents(p.nodes.size()), groupSeen(p.groups + 1);
  for (size_t i = 0; i < p.nodes.size(); ++i) {
    const Node& n = p.nodes[i];
    for (int c : n.children) {
      // A child must have a smaller index than its parent. That rules out cycles, and it means
      // each child's captures flag has been checked by the time its parent reads it below.
      if (c < 0 || c >= static_cast<int>(i)) return "child after parent at " + std::to_string(i);
      // Counts references, so the same child listed twice under one parent is caught as well as a
      // child of two parents.
      if (++parents[c] > 1) return "shared child " + std::to_string(c);
    }
    const size_t want = n.kind == Kind::Group || n.kind == Kind::Repetition ? 1 : 0;
    // Lists need two or more children, groups and repetitions exactly one, and the other kinds
    // none. A list of one item must therefore have been replaced by the item itself.
    if ((n.kind == Kind::Concatenation || n.kind == Kind::Alternation) ? n.children.size() < 2
                                                                         : n.children.size() != want)
      return "children of " + std::to_string(i);
    if (n.kind == Kind::Set && n.set.test(0)) return "zero byte";
    // The range tests come first because they guard the index into groupSeen. The post-increment
    // reads 0 the first time a number turns up and non-zero after that. A number missing from the
    // tree is no flaw: "(a)(b){0}(c)" counts 3 groups but keeps only 1 and 3.
    if (n.kind == Kind::Group && (n.group < 1 || n.group > p.groups || groupSeen[n.group]++)) return "group number";
    // A max of -1 means no upper bound, so min is compared with max only when there is one. A max
    // of 0 is a flaw because the reader drops an operand repeated zero times instead of keeping a
    // repetition node for it.
    if (n.kind == Kind::Repetition && (n.min < 0 || n.max < -1 || n.max > 32767 || n.max == 0 ||
                                       (n.max != -1 && n.min > n.max)))
      return "counts";
    // The flag is worked out again from below: a node captures if it is a group or if one of its
    // children captures.
    bool captures = n.kind == Kind::Group;
    for (int c : n.children) captures = captures || p.nodes[c].captures;
    if (captures != n.captures) return "captures at " + std::to_string(i);
  }
  // The root must be the one node without a parent. As parents have higher indexes than their
  // children, climbing from any node has to end at a parentless one, so this also proves that
  // every node hangs below the root.
  for (size_t i = 0; i < p.nodes.size(); ++i)
    if ((parents[i] == 0) != (static_cast<int>(i) == p.root)) return "unreachable " + std::to_string(i);
  return "";
}

std::string showSet(const ByteSet& s) {
  // Sets of more than 128 bytes are shown by what they lack, which keeps them short: "." lacks
  // only the zero byte and prints as [^\x00]. Since no set may hold the zero byte, \x00 appears in
  // each negated rendering.
  const bool negated = s.count() > 128;
  const ByteSet shown = negated ? ~s : s;
  std::string out = negated ? "[^" : "[";
  auto byte = [&](int c) {
    char buf[8];
    // Printable bytes other than the space stand as they are, the rest as four characters of hex.
    // Brackets and dashes are not escaped, so a set running from "]" to "a" prints as []-a].
    if (c > 0x20 && c < 0x7f) std::snprintf(buf, sizeof buf, "%c", c);
    else std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
  };
  for (int c = 0; c < 256; ++c) {
    if (!shown[c]) continue;
    // Extends over neighbouring bytes, so a, b, c and d print as a-d, and even two neighbours
    // print as a-b. Setting c to end afterwards lets the loop go on past the run.
    int end = c;
    while (end + 1 < 256 && shown[end + 1]) ++end;
    byte(c);
    if (end > c) out += "-", byte(end);
    c = end;
  }
  return out + "]";
}

// A compact rendering: sets as bracket lists, (n:...) groups, cat/alt lists, {min,max}.
std::string show(const Pattern& p, int i) {
  // Children are rendered first, by recursion and without index checks, so the tree must have
  // passed flaw before it comes here.
  const Node& n = p.nodes[i];
  std::string kids;
  for (int c : n.children) kids += (kids.empty() ? "" : " ") + show(p, c);
  switch (n.kind) {
    // A single byte loses its brackets: "[a]" becomes "a". Cutting one character from each end is
    // enough because a set of one byte is not shown negated.
    case Kind::Set: return n.set.count() == 1 ? showSet(n.set).substr(1, showSet(n.set).size() - 2) : showSet(n.set);
    case Kind::Empty: return "()";
    case Kind::Assertion: {
      // Indexed by the numeric value of the anchor, so the order here has to match the order of
      // the Anchor enumerators.
      static const char* const kNames[] = {"^", "$", "\\`", "\\'", "\\b", "\\B", "\\<", "\\>"};
      return kNames[static_cast<int>(n.anchor)];
    }
    case Kind::Group: return "(" + std::to_string(n.group) + ":" + kids + ")";
    case Kind::Concatenation: return "cat(" + kids + ")";
    case Kind::Alternation: return "alt(" + kids + ")";
    case Kind::Repetition:
      // The operand is not bracketed, so stacked repetitions line up behind it: "a**" gives
      // a{0,}{0,}.
      return kids + "{" + std::to_string(n.min) + "," + (n.max == -1 ? "" : std::to_string(n.max)) + "}";
  }
  return "?";
}

// Refusal, a malformed tree and a good tree all come back as text, so one string comparison in the
// test tells them apart. flaw runs before show because show trusts the child indexes.
std::string tree(const std::string& pattern) {
  Pattern p;
  const int c = regex_syntax::parse(pattern, p);
  if (c != 0) return "code " + std::to_string(c);
  const std::string bad = flaw(p);
  if (!bad.empty()) return "malformed: " + bad;
  return show(p, p.root) + " groups " + std::to_string(p.groups);
}

// The code is what the reader must return, which differs from regcomp's for the refused
// back-references. Rows marked slow are still run through the reader and are left out only of the
// regcomp comparison.
struct Case {
  std::string pattern;
  int code;
  bool slow = false;  // seconds or gigabytes in the C library
};

// One pattern per corner of the C library's reading, with its code there. Back-references
// it accepts are refused (17).
const std::vector<Case> kCases = {
    // accepted shapes
    {"a", 0}, {"", 0}, {"a)", 0}, {")", 0}, {"(a))", 0}, {"}", 0}, {"a}", 0}, {"a**", 0}, {"a+?", 0},
    {"a{1}{2}", 0}, {"()", 0}, {"(|a)", 0}, {"a||b", 0}, {"|", 0}, {"(a|)", 0}, {"a{,}", 0}, {"a{,5}", 0},
    {"a{0}", 0}, {"(a){0}", 0}, {"a{0,0}*", 0}, {".{1\\,3}", 0}, {"a{32767}", 0}, {"a{0,32767}", 0, true},
    {"^", 0}, {"$", 0}, {"a^b$c", 0}, {"(^)*", 0}, {"(^a|$)+", 0}, {"\\`a\\'", 0}, {"\\<a\\>", 0},
    {"\\bx\\B", 0}, {"\\w\\W\\s\\S", 0}, {"\\n\\.\\(\\{\\}\\|\\,", 0}, {"\\\xff", 0}, {"\xfe+", 0},
    // bracket expressions
    {"[-^]", 0}, {"[[^]", 0}, {"[[.^.]-]", 0}, {"[]a]", 0}, {"[^]a]", 0}, {"[a-]", 0}, {"[-a]", 0},
    {"[--/]", 0}, {"[!--]", 0}, {"[[:alpha:]-]", 0}, {"[[=a=]b]", 0}, {"[[.-.]]", 0}, {"[[.a.]-[.c.]]", 0},
    {"[a-a]", 0}, {"[\x01-\xff]", 0}, {"[[]", 0}, {"[\\]", 0}, {"[a^]", 0}, {"[[:alpha:][:digit:]]", 0},
    {"[[:xdigit:][:punct:][:graph:][:print:][:cntrl:][:blank:][:space:][:upper:][:lower:][:alnum:]]", 0},
    {"[[.]", 7}, {"[[=", 7}, {"[[:alpha:", 7}, {"[[:" + std::string(32, 'a') + ":]]", 7},
    {"[[:" + std::string(31, 'a') + ":]]", 4}, {"[[." + std::string(32, 'a') + ".]]", 7},
    {"[", 2}, {"[^", 2}, {"[]", 7}, {"[a", 7}, {"[a-", 7}, {"[a-b", 7}, {"[[.a.]", 7}, {"[[.ab.]", 7},
    {"[z-a]", 11}, {"[a-z-0]", 11}, {"[a--]", 11}, {"[a-[:alpha:]]", 11}, {"[[:alpha:]-z]", 11},
    {"[[=a=]-z]", 11}, {"[a-[=b=]]", 11}, {"[[.space.]]", 3}, {"[[=ab=]]", 3}, {"[[..]]", 3},
    {"[[.ab.]-c]", 3}, {"[a-[.bc.]]", 3}, {"[[:foo:]]", 4}, {"[[:ALPHA:]]", 4}, {"[[:alpha:]-[:digit:]]", 11},
    // escapes and back-references
    {"\\", 5}, {"a\\", 5}, {"(\\", 5}, {"\\1", 6}, {"(a\\1)", 6}, {"(a)|\\1", 6}, {"(a)\\2", 6},
    {"(a)\\1", 17}, {"(a){0}\\1", 17}, {"((a)|b)\\2", 17}, {"(a)(b)|(c)\\3", 17}, {"(a)\\1[", 2}, {"(a)\\1[b", 7},
    // groups
    {"(", 8}, {"(a", 8}, {"((a)", 8}, {"(a|", 8}, {"a(", 8},
    // repetition without operand
    {"*", 13}, {"+a", 13}, {"?", 13}, {"{", 13}, {"{1}", 13}, {"a|*b", 13}, {"(*a)", 13}, {"(+)", 13},
    {"^*", 13}, {"$+", 13}, {"\\b*", 13}, {"\\`?", 13}, {"a^{2}", 13}, {"(a|{1})", 13},
    // intervals
    {"a{", 9}, {"a{1", 9}, {"a{,", 9}, {"a{1,", 9}, {"a{1,2", 9}, {"a{x", 9}, {"x{0}{", 9}, {"a{1\\", 9},
    {"a{}", 10}, {"a{1x}", 10}, {"a{x}", 10}, {"a{2,1}", 10}, {"a{1,2,3}", 10}, {"a{1{2}", 10},
    {"a{1\\}", 9}, {"a{1\\}}", 10}, {"a{40000,1}", 10}, {"a{,-1}", 10},
    {"a{32768}", 15}, {"a{40000}", 15}, {"a{1,40000}", 15}, {"a{99999999999999999999}", 15},
    {"a{32768,}", 15}, {"a{40000,40001}", 15},
    // the first error counts
    {"a{1,0}[", 10}, {"[z-a](", 11}, {"(*)\\", 13}, {"\\1(", 6}, {"a{99999}{", 15},
    // the C library's compile takes exponential time on these; the reader does not
    {"(\\b){30,}", 0, true}, {"((^)*){25}", 0, true}, {"(($)*){25}", 0, true}, {"((||a? ?){,53})*", 0, true},
    {"u((\\B){0,}){18}()", 0, true}, {"(){1022,}", 0, true},
    // copies past the C library's room
    {"((a{32767}){32767}){32767}", 12, true}, {"(a{1000}){2100}", 12, true}, {"(a{1000}){2000}", 0, true},
};

TEST(RegexSyntax, CodesAreTheCLibrarys) {
  for (const Case& c : kCases) EXPECT_EQ(code(c.pattern), c.code) << "pattern " << c.pattern;
}

// The table itself against regcomp, except the rows it would take seconds or gigabytes on.
TEST(RegexSyntax, TableAgreesWithTheCLibrary) {
  std::vector<std::string> patterns;
  std::vector<int> expected;
  for (const Case& c : kCases) {
    if (c.slow) continue;
    patterns.push_back(c.pattern);
    // regcomp accepts the back-references the reader refuses, so a row such as "(a)\1" with 17 is
    // expected to give 0 there.
    expected.push_back(c.code == regex_syntax::kRefusedBackReference ? 0 : c.code);
  }
  const std::vector<int> codes = regcompCodes(patterns);
  // Has to stop the test on a mismatch, because the loop below indexes codes by pattern.
  ASSERT_EQ(codes.size(), patterns.size());
  for (size_t i = 0; i < patterns.size(); ++i) EXPECT_EQ(codes[i], expected[i]) << "pattern " << patterns[i];
}

TEST(RegexSyntax, TreesMeanWhatTheCLibraryCompiled) {
  // The rows also pin what the reader simplifies. In "x(a){0}*{2}" the operand repeated zero times
  // goes, along with the repetitions stacked on it, leaving just x, yet the group count stays 1
  // because the parenthesis was read.
  const std::vector<std::pair<std::string, std::string>> trees = {
      {"[-^]", "[-^] groups 0"},
      {"[[^]", "[[^] groups 0"},
      {"[[.^.]-]", "[-^] groups 0"},
      {"[^]a]", "[^\\x00]a] groups 0"},
      {"[a-]", "[-a] groups 0"},
      {"[[=a=]b-d]", "[a-d] groups 0"},
      {"[]-a]", "[]-a] groups 0"},
      {"[^[:alnum:]]", "[^\\x000-9A-Za-z] groups 0"},
      {".", "[^\\x00] groups 0"},
      {"\\w", "[0-9A-Z_a-z] groups 0"},
      {"\\S", "[^\\x00\\x09-\\x0d\\x20] groups 0"},
      {".{1\\,3}", "[^\\x00]{1,3} groups 0"},
      {"a{,}", "a{0,} groups 0"},
      {"a{,2}b{3}c{4,}", "cat(a{0,2} b{3,3} c{4,}) groups 0"},
      {"a**", "a{0,}{0,} groups 0"},
      {"a+?", "a{1,}{0,1} groups 0"},
      {"(a)(b){0}(c)", "cat((1:a) (3:c)) groups 3"},
      {"x(a){0}*{2}", "x groups 1"},
      {"()", "(1:()) groups 1"},
      {"(|a)", "(1:alt(() a)) groups 1"},
      {"a||b", "alt(a () b) groups 0"},
      {"(a|)", "(1:alt(a ())) groups 1"},
      {"a)", "cat(a )) groups 0"},
      {"(a))", "cat((1:a) )) groups 1"},
      {"}{", "code 9"},
      {"a}", "cat(a }) groups 0"},
      {"^a$|\\`\\'", "alt(cat(^ a $) cat(\\` \\')) groups 0"},
      {"\\<\\b\\B\\>", "cat(\\< \\b \\B \\>) groups 0"},
      {"((a)|b)*", "(1:alt((2:a) b)){0,} groups 2"},
      {"\\(\\)\\n", "cat(( ) n) groups 0"},
  };
  for (const auto& [pattern, expected] : trees) EXPECT_EQ(tree(pattern), expected) << "pattern " << pattern;
}

// Bytes after a zero byte are not read; nesting as deep as the pattern allows is read
// without recursion.
TEST(RegexSyntax, ZeroByteEndsThePatternAndDepthIsBounded) {
  // The explicit length keeps the zero byte and what follows in the string. Read on, the "(" would
  // give 8; in the next line the ")" lies past the zero byte, so the group stays open and 8 is
  // right.
  EXPECT_EQ(code(std::string("a\0(", 3)), 0);
  EXPECT_EQ(code(std::string("(\0)", 3)), 8);
  EXPECT_EQ(code(std::string(512, '(') + std::string(512, ')')), 0);
  EXPECT_EQ(code(std::string(1024, '(')), 8);
  // With no group open, ")" is an ordinary character, so a run of them is accepted where the same
  // run of "(" is not.
  EXPECT_EQ(code(std::string(1024, ')')), 0);
  std::string deep;
  // Each round wraps the last in a starred group and adds three bytes, ending at 1020 bytes and
  // 340 groups. The result is checked with flaw, which loops over the nodes, and not with show,
  // which would recurse to that depth.
  for (int i = 0; i < 340; ++i) deep = "(" + deep + ")*";
  Pattern p;
  ASSERT_EQ(regex_syntax::parse(deep, p), 0);
  EXPECT_EQ(flaw(p), "");
  EXPECT_EQ(p.groups, 340);
}

// ---- random patterns against regcomp ------------------------------------------------

class PatternGenerator {
 public:
  // All draws come from this one generator in sequence, so adding, removing or reordering a pick
  // changes the patterns that follow.
  explicit PatternGenerator(uint32_t seed) : m_random(seed) {}

  std::string pattern() {
    std::string out;
    alternation(out, 0);
    // Now and then a stray or cut token at a random place.
    if (pick(6) == 0) {
      static const char* const kStray[] = {"(", ")", "{", "}", "\\", "[", "|", "*", "{1", "{1,", "[a", "[[:", "\\1"};
      const std::string s = kStray[pick(13)];
      // The extra place in the count lets the token land after the last byte too, and keeps the
      // argument of pick above zero for an empty pattern.
      out.insert(pick(static_cast<int>(out.size()) + 1), s);
    }
    // Cuts to a length from 0 to one less than the present one. The test for empty keeps pick from
    // dividing by zero.
    if (pick(10) == 0 && !out.empty()) out.resize(pick(static_cast<int>(out.size())));
    return out;
  }

 private:
  // Gives 0 to n - 1, so pick(3) == 0 holds about one time in three. n must be positive.
  int pick(int n) { return static_cast<int>(m_random() % static_cast<uint32_t>(n)); }

  void alternation(std::string& out, int depth) {
    const int branches = pick(8) == 0 ? 3 : pick(3) == 0 ? 2 : 1;
    for (int b = 0; b < branches; ++b) {
      if (b > 0) out += '|';
      // About one branch in five is left empty, which yields shapes such as "a|" and "(|b)".
      const int items = pick(5) == 0 ? 0 : 1 + pick(depth == 0 ? 4 : 3);
      for (int i = 0; i < items; ++i) item(out, depth);
    }
  }

  void item(std::string& out, int depth) {
    atom(out, depth);
    // A third of the atoms get one or two repetitions, so stacked ones like "a*{2}" come up.
    const int repeats = pick(3) == 0 ? 1 + pick(2) : 0;
    for (int r = 0; r < repeats; ++r) repetition(out, depth);
  }

  void atom(std::string& out, int depth) {
    // Values 10 and 11 fall to the default case, which opens a group and recurses. From depth 3 on
    // they cannot be drawn, and that is what ends the recursion.
    switch (pick(depth < 3 ? 12 : 10)) {
      case 0: case 1: out += "ab,1-]})"[pick(8)]; break;
      case 2: out += ".^$"[pick(3)]; break;
      case 3: {
        static const char* const kEscapes[] = {"\\b", "\\B", "\\<", "\\>", "\\`", "\\'", "\\w",
                                               "\\W", "\\s", "\\S", "\\1", "\\2", "\\9"};
        out += kEscapes[pick(13)];
        break;
      }
      // Starts at 1 because a zero byte would end the pattern early and hide whatever was drawn
      // after it.
      case 4: out += '\\', out += static_cast<char>(1 + pick(255)); break;
      case 5: case 6: bracket(out); break;
      case 7: out += "*+?{|("[pick(6)]; break;  // an operator where an operand belongs
      case 8: out += static_cast<char>(1 + pick(255)); break;
      case 9: out += "()"; break;
      default:
        out += '(';
        alternation(out, depth + 1);
        // About one group in twelve is left open, so the missing parenthesis is met at varying
        // depths.
        if (pick(12) != 0) out += ')';
        break;
    }
  }

  void repetition(std::string& out, int depth) {
    switch (pick(8)) {
      case 0: out += '*'; return;
      case 1: out += '+'; return;
      case 2: out += '?'; return;
      default: break;
    }
    // Counts stay small inside groups: the C library copies the operand per count. A large
    // upper bound (32767 after a smaller lower one) takes it seconds, so it is never drawn.
    auto count = [&](bool upper) -> std::string {
      if (pick(depth > 0 ? 40 : 12) == 0) {
        static const char* const kBig[] = {"32768", "40000", "99999999999", "00", "007", "32767"};
        // 32767 has to stay last: an upper bound picks from the first five entries only, and so
        // cannot reach it.
        return kBig[pick(upper ? 5 : 6)];
      }
      // Both bounds are drawn from 0 to 3 independently, so a reversed pair such as {3,1} also
      // turns up.
      return std::to_string(pick(4));
    };
    switch (pick(12)) {
      case 0: out += "{" + count(false) + "}"; break;
      case 1: out += "{" + count(false) + ",}"; break;
      case 2: out += "{," + count(true) + "}"; break;
      case 3: out += "{,}"; break;
      case 4: out += "{}"; break;
      case 5: out += "{" + count(false) + "\\," + count(true) + "}"; break;
      case 6: out += "{" + count(false) + ",x}"; break;
      case 7: out += "{" + count(false); break;
      case 8: out += "{" + count(false) + "," + count(true) + "," + count(true) + "}"; break;
      default: out += "{" + count(false) + "," + count(true) + "}"; break;
    }
  }

  void bracket(std::string& out) {
    out += '[';
    if (pick(3) == 0) out += '^';
    // These bytes read differently right after the opening: "]" there is a member of the set and
    // does not close it.
    if (pick(5) == 0) out += "]-^"[pick(3)];
    // Zero to four elements. With none, a following "]" may count as the first member, and the
    // bracket then runs on into the text after it.
    const int elements = pick(4) + (pick(6) == 0 ? 0 : 1);
    for (int e = 0; e < elements; ++e) {
      switch (pick(10)) {
        case 0: {
          static const char* const kClasses[] = {"alpha", "digit", "alnum", "upper", "lower", "space",
                                                 "punct", "xdigit", "cntrl", "print", "graph", "blank",
                                                 "foo", "", "ALPHA", "alphaa"};
          out += std::string("[:") + kClasses[pick(16)] + ":]";
          break;
        }
        case 1: {
          static const char* const kNames[] = {"a", "-", "^", "]", "ab", "", "space", "."};
          // The opening and closing marks are drawn separately, so about half the time they do not
          // match, as in "[.a=]".
          out += std::string("[") + ".="[pick(2)] + kNames[pick(8)] + ".="[pick(2)] + "]";
          break;
        }
        case 2: case 3: {
          static const char kEnds[] = "a-z09^[]\\.\x7f\x80\xff";
          // sizeof counts the terminating zero of the array, and the - 1 leaves it out. The two
          // ends are drawn independently, so reversed ranges occur.
          out += kEnds[pick(sizeof kEnds - 1)];
          out += '-';
          out += kEnds[pick(sizeof kEnds - 1)];
          break;
        }
        case 4: out += "[-^\\"[pick(4)]; break;
        case 5: out += static_cast<char>(1 + pick(255)); break;
        default: out += "abz,.*("[pick(7)]; break;
      }
    }
    if (pick(5) == 0) out += '-';
    if (pick(10) != 0) out += ']';
  }

  std::mt19937 m_random;
};

TEST(RegexSyntax, RandomPatternsAgreeWithTheCLibrary) {
  const char* requested = std::getenv("TARVO_REGEX_SYNTAX_CASES");
  // Text that is not a number reads as 0; then nothing is compared and the share check at the end
  // fails.
  const long total = requested != nullptr ? std::atol(requested) : 6000;
  PatternGenerator generator(76);
  long compared = 0, accepted = 0, timedOut = 0, sizeRefused = 0, backReferences = 0;
  std::vector<std::string> differences;
  for (long done = 0; done < total;) {
    std::vector<std::string> patterns;
    // The inner loop advances done, so patterns go to regcomp in batches of at most 2000: three
    // batches for the default 6000.
    for (; done < total && patterns.size() < 2000; ++done) patterns.push_back(generator.pattern());
    const std::vector<int> codes = regcompCodes(patterns);
    ASSERT_EQ(codes.size(), patterns.size());
    for (size_t i = 0; i < patterns.size(); ++i) {
      Pattern p;
      const int ours = regex_syntax::parse(patterns[i], p);
      // The tree is checked before any of the skips below, so a pattern regcomp gives no answer
      // for still has its structure tested.
      if (ours == 0) {
        const std::string bad = flaw(p);
        EXPECT_EQ(bad, "") << "pattern " << patterns[i];
      }
      if (codes[i] == -1) {
        if (requested != nullptr) std::printf("timed out in the C library: %s\n", patterns[i].c_str());
        ++timedOut;
        continue;
      }
      // The reader may refuse for size what the C library still compiles. Such cases are counted
      // apart and are not differences; a 12 against any other library code is compared as usual.
      if (ours == 12 && codes[i] == 0) {
        ++sizeRefused;
        continue;
      }
      ++compared;
      accepted += codes[i] == 0;
      backReferences += ours == regex_syntax::kRefusedBackReference;
      // The reader's own refusal is excused only where regcomp accepts. If regcomp reports 6 and
      // the reader 17, that is a difference.
      const int expected = codes[i] == 0 && ours == regex_syntax::kRefusedBackReference ? ours : codes[i];
      if (ours != expected)
        differences.push_back(patterns[i] + "  ours " + std::to_string(ours) + " C library " + std::to_string(codes[i]));

    }
  }
  if (requested != nullptr)
    std::printf("%ld compared (%ld accepted, %ld back-references), %ld timed out in the C library, %ld refused for "
                "size, %zu differences\n",
                compared, accepted, backReferences, timedOut, sizeRefused, differences.size());
  std::string listed;
  // Only the first 40 are listed, while the message gives the full count.
  for (size_t i = 0; i < differences.size() && i < 40; ++i) listed += "\n  " + differences[i];
  EXPECT_TRUE(differences.empty()) << differences.size() << " differences:" << listed;
  // The generator reaches both sides of the line.
  EXPECT_GT(accepted, compared / 5);
  // Guards the test's worth: of 6000 compared, between 1201 and 4799 must be accepted, so a change
  // to the generator that makes nearly all patterns good or nearly all bad shows up here.
  EXPECT_LT(accepted, compared * 4 / 5);
}

}  // namespace
