#pragma once
// POSIX extended regular expressions as the C library reads them (its REG_EXTENDED syntax
// under the C locale): the syntax tree of an accepted pattern, or the C library's error code
// for a pattern it refuses. Reading is linear in the pattern; nothing is expanded here.

#include <bitset>
#include <cstdint>
#include <string_view>
#include <vector>

namespace regex_syntax {

using ByteSet = std::bitset<256>;

enum class Kind : uint8_t { Set, Empty, Assertion, Group, Concatenation, Alternation, Repetition };

// Zero-width assertions, as the C library decides them at a position of the text.
enum class Anchor : uint8_t {
  LineStart,        // ^
  LineEnd,          // $
  TextStart,        // \`
  TextEnd,          // \'
  WordBoundary,     // \b
  NotWordBoundary,  // \B
  WordStart,        // \<
  WordEnd,          // \>
};

struct Node {
  Kind kind = Kind::Empty;
  ByteSet set;                       // Set: the bytes it matches (never the zero byte)
  Anchor anchor = Anchor::LineStart;  // Assertion
  int group = 0;                     // Group: the pattern's number, from 1
  int min = 0, max = 0;              // Repetition: max -1 when unbounded
  bool captures = false;             // holds a group
  std::vector<int> children;         // Group and Repetition: one; Concatenation, Alternation: two or more
};

struct Pattern {
  std::vector<Node> nodes;  // children before their parents
  int root = -1;
  int groups = 0;  // groups numbered 1 to groups, in the order of their "("
};

// Codes beside the C library's REG_* codes (which end at 16): constructs the engine refuses
// rather than answer differently.
inline constexpr int kRefusedBackReference = 17;

// Reads pattern (up to its first zero byte, as the C library does): 0 and the tree when the
// C library accepts it; else the C library's error code, or one of the refusal codes above.
// The C library copies each counted operand while it reads and fails for room (REG_ESPACE,
// 12) at a size that depends on the machine; here a pattern fails so, at the same point,
// once its copies would pass 4M units (a unit per atom, group, operator and copy). Time and
// memory are linear in the pattern, whatever it holds; no recursion.
int parse(std::string_view pattern, Pattern& out);

}  // namespace regex_syntax
