// The pattern reader over arbitrary bytes: a well-formed tree or a code, in time linear in
// the pattern; and on small patterns that the C library compiles quickly, its very answer.
#include <regex.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "eval/primitives/regex_syntax.h"

namespace {

// Children before parents and each used once, the root reaching all, groups numbered 1 to
// groups at most once each, no zero byte in a set, counts in range.
bool wellFormed(const regex_syntax::Pattern& p) {
  using regex_syntax::Kind;
  const int size = static_cast<int>(p.nodes.size());
  if (p.root != size - 1) return false;
  std::vector<int> parents(size), groups(p.groups + 1);
  for (int i = 0; i < size; ++i) {
    const regex_syntax::Node& n = p.nodes[i];
    for (int c : n.children)
      if (c < 0 || c >= i || ++parents[c] > 1) return false;
    const size_t kids = n.children.size();
    switch (n.kind) {
      case Kind::Set:
        if (n.set.test(0) || kids != 0) return false;
        break;
      case Kind::Group:
        if (kids != 1 || n.group < 1 || n.group > p.groups || groups[n.group]++ || !n.captures) return false;
        break;
      case Kind::Repetition:
        if (kids != 1 || n.min < 0 || n.min > 32767 || n.max < -1 || n.max == 0 || n.max > 32767 ||
            (n.max != -1 && n.min > n.max))
          return false;
        break;
      case Kind::Concatenation:
      case Kind::Alternation:
        if (kids < 2) return false;
        break;
      default:
        if (kids != 0) return false;
    }
  }
  for (int i = 0; i < size; ++i)
    if ((parents[i] == 0) != (i == p.root)) return false;
  return true;
}

// Whether the C library surely compiles this quickly: it copies an operand per count, and
// its closure over nested repetitions of empty-matching operands grows exponentially; so
// few repetitions, of small counts.
bool quickInTheCLibrary(const std::string& pattern) {
  if (pattern.size() > 48) return false;
  int repeats = 0, number = 0;
  for (char c : pattern) {
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
      if (number > 3) return false;
    } else {
      number = 0;
    }
    repeats += c == '*' || c == '+' || c == '?' || c == '{';
  }
  return repeats <= 3;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  regex_syntax::Pattern parsed;
  const int code = regex_syntax::parse(bytes, parsed);
  if (code == 0 && !wellFormed(parsed)) __builtin_trap();
  if (code < 0 || code > regex_syntax::kRefusedBackReference || code == 1) __builtin_trap();
  const std::string pattern = bytes.substr(0, bytes.find('\0'));
  if (!quickInTheCLibrary(pattern)) return 0;
  regex_t compiled;
  const int reference = regcomp(&compiled, pattern.c_str(), REG_EXTENDED);
  if (reference == 0) regfree(&compiled);
  const int expected = reference == 0 && code == regex_syntax::kRefusedBackReference ? code : reference;
  if (code != expected) __builtin_trap();
  return 0;
}
