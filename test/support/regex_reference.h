#pragma once
// Test support: the C library's answer for a whole-text match, the reference the pattern
// built-in is compared with, and the kinds of pattern whose groups the C library reports
// apart from POSIX's rule.
//
//   std::map<long, std::string> g = regexReference("(a)b", "ab");   // {0: "ab", 1: "a"}
//   RegexOracle oracle;  // the same in a child process, given up after a time limit
//   g = oracle.ask("(a)b", "ab");

#include <poll.h>
#include <regex.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "eval/primitives/regex_syntax.h"

// The groups of the leftmost-longest match of pattern in text when it covers the whole text,
// from regcomp/regexec: {-1: "NIL"} when none does, {-2: code} when the pattern does not
// compile.
inline std::map<long, std::string> regexReference(const std::string& pattern, const std::string& text) {
  regex_t compiled;
  const int code = regcomp(&compiled, pattern.c_str(), REG_EXTENDED);
  if (code != 0) return {{-2, std::to_string(code)}};
  std::vector<regmatch_t> m(compiled.re_nsub + 1);
  std::map<long, std::string> groups{{-1, "NIL"}};
  if (regexec(&compiled, text.c_str(), m.size(), m.data(), 0) == 0 && m[0].rm_so == 0 &&
      static_cast<size_t>(m[0].rm_eo) == text.size()) {
    groups.clear();
    for (size_t i = 0; i < m.size(); ++i)
      if (m[i].rm_so >= 0) groups[static_cast<long>(i)] = text.substr(m[i].rm_so, m[i].rm_eo - m[i].rm_so);
  }
  regfree(&compiled);
  return groups;
}

// regcomp's code (REG_EXTENDED, C locale) for each pattern, or -1 where it did not finish
// within `seconds`: some accepted shapes take it exponential time. It runs in a child
// process that an alarm ends; the next child goes on after the pattern it was on.
inline std::vector<int> regcompCodes(const std::vector<std::string>& patterns, unsigned seconds = 2) {
  std::vector<int> codes;
  codes.reserve(patterns.size());
  while (codes.size() < patterns.size()) {
    int fds[2];
    if (pipe(fds) != 0) return codes;
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      setlocale(LC_ALL, "C");
      for (size_t i = codes.size(); i < patterns.size(); ++i) {
        alarm(seconds);
        regex_t compiled;
        const int32_t code = regcomp(&compiled, patterns[i].c_str(), REG_EXTENDED);
        if (code == 0) regfree(&compiled);
        if (write(fds[1], &code, sizeof code) != sizeof code) _exit(1);
      }
      _exit(0);
    }
    close(fds[1]);
    int32_t code;
    size_t got = 0;
    for (;;) {
      const ssize_t n = read(fds[0], reinterpret_cast<char*>(&code) + got, sizeof code - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (got == sizeof code) {
        codes.push_back(code);
        got = 0;
      }
    }
    close(fds[0]);
    int status;
    waitpid(child, &status, 0);
    if (codes.size() < patterns.size()) codes.push_back(-1);  // the child stopped on this one
  }
  return codes;
}

// regexReference in a child process that serves one question at a time: the C library's
// compile and match can take exponential time, so an answer that does not come within the
// time limit is {-4: "timeout"} and the child is replaced.
class RegexOracle {
 public:
  explicit RegexOracle(int timeoutMs = 1000) : m_timeoutMs(timeoutMs) {}
  ~RegexOracle() { stop(); }
  RegexOracle(const RegexOracle&) = delete;
  RegexOracle& operator=(const RegexOracle&) = delete;

  std::map<long, std::string> ask(const std::string& pattern, const std::string& text) {
    if (m_pid <= 0 && !start()) return {{-4, "no child"}};
    std::string question;
    putString(question, pattern);
    putString(question, text);
    std::string answer;
    if (!writeAll(m_toChild, question) || !readAnswer(answer)) {
      stop();
      return {{-4, "timeout"}};
    }
    std::map<long, std::string> groups;
    size_t at = 0;
    while (at < answer.size()) {
      long key = 0;
      std::string value;
      if (!getLong(answer, at, key) || !getString(answer, at, value)) break;
      groups[key] = value;
    }
    return groups;
  }

 private:
  static void putString(std::string& out, const std::string& s) {
    const uint32_t n = static_cast<uint32_t>(s.size());
    out.append(reinterpret_cast<const char*>(&n), 4);
    out += s;
  }
  static bool getString(const std::string& in, size_t& at, std::string& s) {
    uint32_t n = 0;
    if (at + 4 > in.size()) return false;
    std::copy_n(in.data() + at, 4, reinterpret_cast<char*>(&n));
    at += 4;
    if (at + n > in.size()) return false;
    s = in.substr(at, n);
    at += n;
    return true;
  }
  static bool getLong(const std::string& in, size_t& at, long& v) {
    if (at + sizeof v > in.size()) return false;
    std::copy_n(in.data() + at, sizeof v, reinterpret_cast<char*>(&v));
    at += sizeof v;
    return true;
  }
  static bool writeAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      const ssize_t n = write(fd, s.data() + done, s.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads exactly n bytes from fd, or fails (in the parent: after the time limit).
  bool readExactly(int fd, char* out, size_t n, bool timed) {
    size_t done = 0;
    while (done < n) {
      if (timed) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, m_timeoutMs) <= 0) return false;
      }
      const ssize_t got = read(fd, out + done, n - done);
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }
  bool readAnswer(std::string& answer) {
    uint32_t n = 0;
    if (!readExactly(m_fromChild, reinterpret_cast<char*>(&n), 4, true)) return false;
    answer.resize(n);
    return n == 0 || readExactly(m_fromChild, answer.data(), n, true);
  }

  bool start() {
    int down[2], up[2];
    if (pipe(down) != 0) return false;
    if (pipe(up) != 0) {
      close(down[0]);
      close(down[1]);
      return false;
    }
    m_pid = fork();
    if (m_pid == 0) {
      close(down[1]);
      close(up[0]);
      serve(down[0], up[1]);
      _exit(0);
    }
    close(down[0]);
    close(up[1]);
    m_toChild = down[1];
    m_fromChild = up[0];
    return m_pid > 0;
  }
  void serve(int in, int out) {
    for (;;) {
      std::string pattern, text;
      uint32_t n = 0;
      if (!readExactly(in, reinterpret_cast<char*>(&n), 4, false)) return;
      pattern.resize(n);
      if (n != 0 && !readExactly(in, pattern.data(), n, false)) return;
      if (!readExactly(in, reinterpret_cast<char*>(&n), 4, false)) return;
      text.resize(n);
      if (n != 0 && !readExactly(in, text.data(), n, false)) return;
      std::string body;
      for (const auto& [key, value] : regexReference(pattern, text)) {
        body.append(reinterpret_cast<const char*>(&key), sizeof key);
        putString(body, value);
      }
      std::string message;
      putString(message, body);
      if (!writeAll(out, message)) return;
    }
  }
  void stop() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
      close(m_toChild);
      close(m_fromChild);
    }
    m_pid = -1;
  }

  int m_timeoutMs;
  pid_t m_pid = -1;
  int m_toChild = -1, m_fromChild = -1;
};

// The kinds of pattern whose groups the C library reports by its own rule, not POSIX's (it
// walks the first path in the pattern's order that reaches the match's end, alternatives
// first to last and one more iteration first, and keeps a group's offsets from an earlier
// iteration); empty when the pattern is none of them, or does not read. Recognised on the
// tree:
// - "repeated group": a group inside a repeated subexpression ("((a)|b)+" on "ab": the C
//   library keeps group 2 "a" from the first iteration; "(a|b|ab)*" on "abab": it iterates
//   a, b, a, b where POSIX takes ab, ab);
// - "alternatives of different lengths": an alternation whose alternatives can match texts
//   of different lengths ("(a|ab)(c|bcd)(d*)" on "abcd": the C library takes "a", "bcd", "",
//   POSIX the longest first, "ab", "c", "d");
// - "repeated operand of different lengths": a repetition of a repetition ("(a|ab)*" without
//   a group cannot be written; "a**" and the like can), iterated as above;
// - "empty alternatives": an alternation where more than one alternative matches the empty
//   text ("(|(|))" on "": the C library reports group 2, from an alternative not taken).
inline std::string regexGroupsApartKind(const std::string& pattern) {
  using regex_syntax::Kind;
  regex_syntax::Pattern p;
  if (regex_syntax::parse(pattern, p) != 0) return "";
  const size_t n = p.nodes.size();
  // Shortest and longest texts each node matches (longest capped: unbounded).
  constexpr long kUnbounded = 1L << 40;
  std::vector<long> shortest(n, 0), longest(n, 0);
  std::vector<bool> grouped(n, false);
  std::string kind;
  for (size_t i = 0; i < n; ++i) {
    const regex_syntax::Node& node = p.nodes[i];
    long lo = 0, hi = 0;
    bool g = node.kind == Kind::Group;
    for (int c : node.children) g = g || grouped[c];
    switch (node.kind) {
      case Kind::Set:
        lo = hi = 1;
        break;
      case Kind::Empty:
      case Kind::Assertion:
        break;
      case Kind::Group:
        lo = shortest[node.children[0]], hi = longest[node.children[0]];
        break;
      case Kind::Concatenation:
        for (int c : node.children) lo += shortest[c], hi = std::min(hi + longest[c], kUnbounded);
        break;
      case Kind::Alternation: {
        lo = kUnbounded;
        int empties = 0;
        for (int c : node.children) {
          lo = std::min(lo, shortest[c]);
          hi = std::max(hi, longest[c]);
          if (shortest[c] == 0) ++empties;
        }
        for (int c : node.children)
          if (shortest[c] != lo || longest[c] != hi) kind = "alternatives of different lengths";
        if (empties > 1 && kind.empty()) kind = "empty alternatives";
        break;
      }
      case Kind::Repetition: {
        const int c = node.children[0];
        if (grouped[c]) kind = "repeated group";
        else if (shortest[c] != longest[c] && kind.empty()) kind = "repeated operand of different lengths";
        lo = std::min(shortest[c] * node.min, kUnbounded);
        hi = node.max == -1 ? (longest[c] == 0 ? 0 : kUnbounded) : std::min(longest[c] * node.max, kUnbounded);
        break;
      }
    }
    shortest[i] = lo;
    longest[i] = hi;
    grouped[i] = g;
  }
  return kind;
}

// What a pattern holds where the C library's construction departs from the matcher's stated
// rules for assertions, found on the tree.
struct RegexShape {
  // An assertion under a repetition, and under one the C library writes out as copies ("+"
  // and intervals but "{0,1}", "{1}" and "{0,}").
  bool assertionInRepetition = false, assertionInCopies = false;
  // "^" or "$" in a pattern with groups that also has an atom matching a newline.
  bool lineAnchorBesideNewline = false;
  // An alternative that ends in an assertion ("x$|(x)", "((a)$|.)").
  bool alternativeEndsInAssertion = false;
};

inline RegexShape regexShape(const std::string& pattern) {
  using regex_syntax::Anchor;
  using regex_syntax::Kind;
  RegexShape shape;
  regex_syntax::Pattern p;
  if (regex_syntax::parse(pattern, p) != 0) return shape;
  const size_t n = p.nodes.size();
  std::vector<bool> hasAssertion(n, false), endsInAssertion(n, false);
  bool lineAnchor = false, newlineAtom = false;
  for (size_t i = 0; i < n; ++i) {
    const regex_syntax::Node& node = p.nodes[i];
    bool has = node.kind == Kind::Assertion;
    for (int c : node.children) has = has || hasAssertion[c];
    hasAssertion[i] = has;
    switch (node.kind) {
      case Kind::Assertion:
        endsInAssertion[i] = true;
        lineAnchor = lineAnchor || node.anchor == Anchor::LineStart || node.anchor == Anchor::LineEnd;
        break;
      case Kind::Set:
        newlineAtom = newlineAtom || node.set.test('\n');
        break;
      case Kind::Group:
      case Kind::Repetition:
      case Kind::Concatenation:
        endsInAssertion[i] = endsInAssertion[node.children.back()];
        break;
      case Kind::Alternation:
        for (int c : node.children) {
          endsInAssertion[i] = endsInAssertion[i] || endsInAssertion[c];
          shape.alternativeEndsInAssertion = shape.alternativeEndsInAssertion || endsInAssertion[c];
        }
        break;
      case Kind::Empty:
        break;
    }
    if (node.kind == Kind::Repetition && hasAssertion[node.children[0]]) {
      shape.assertionInRepetition = true;
      const bool written = (node.min == 0 && (node.max == 1 || node.max == -1)) || (node.min == 1 && node.max == 1);
      shape.assertionInCopies = shape.assertionInCopies || !written;
    }
  }
  shape.lineAnchorBesideNewline = p.groups > 0 && lineAnchor && newlineAtom;
  return shape;
}

// The kind of departure of the C library from the matcher's stated rules where its answer and
// theirs differ, on the whole-text decision (decisionDiffers) or the groups: the first of the
// pattern's shapes that can cause it, in this order, or "other" for none of them. Decisions:
// an assertion the C library copies, "$" or "^" beside a newline with groups, an alternative
// ending in an assertion. Groups: the C library's own rule (regexGroupsApartKind), an
// alternative ending in an assertion, an assertion it copies, "$" or "^" beside a newline.
inline std::string regexDepartureKind(const std::string& pattern, const std::string& text, bool decisionDiffers) {
  const RegexShape shape = regexShape(pattern);
  const bool newline = shape.lineAnchorBesideNewline && text.find('\n') != std::string::npos;
  const char* const copies = "an assertion inside \"+\" or an interval";
  const char* const lineAnchor = "\"$\" or \"^\" beside a newline, with groups";
  const char* const alternative = "an alternative ending in an assertion";
  if (decisionDiffers) {
    if (shape.assertionInCopies) return std::string("decision: ") + copies;
    if (newline) return std::string("decision: ") + lineAnchor;
    if (shape.alternativeEndsInAssertion) return std::string("decision: ") + alternative;
    return "decision: other";
  }
  if (const std::string kind = regexGroupsApartKind(pattern); !kind.empty()) return "groups: " + kind;
  if (shape.alternativeEndsInAssertion) return std::string("groups: ") + alternative;
  if (shape.assertionInCopies) return std::string("groups: ") + copies;
  if (newline) return std::string("groups: ") + lineAnchor;
  return "groups: other";
}
