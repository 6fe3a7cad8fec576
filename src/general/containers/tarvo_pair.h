#pragma once
// tarvo::pair: the library's two-member record, a compound key and a compound result.

#include <utility>

#include "general/containers/red_black_tree_impl.h"
#include "general/error_stack.h"

namespace tarvo {

template <typename A, typename B>
struct pair {
  A first;
  B second;

  pair() : first(), second() {}
  pair(const A& a, const B& b) : first(a), second(b) {}
  pair(const pair&) = default;
  pair(pair&&) = default;
  pair& operator=(const pair&) = default;
  pair& operator=(pair&&) = default;

  // Lexicographic: first, then second, each by its own order.
  bool operator<(const pair& other) const {
    if (less<A>()(first, other.first)) return true;
    if (less<A>()(other.first, first)) return false;
    return less<B>()(second, other.second);
  }
  bool operator==(const pair& other) const { return first == other.first && second == other.second; }
};

// As a message part: "(", first, ",", second, ")" without blanks, each member in its own
// part form, so nested pairs nest: ((1,1),32).
template <typename A, typename B>
void writeMessagePart(LogStream& log, const pair<A, B>& p) {
  using ::writeMessagePart;  // the parts of built-in types; the others come by their namespace
  log.write_helper("(");
  writeMessagePart(log, p.first);
  log.write_helper(",");
  writeMessagePart(log, p.second);
  log.write_helper(")");
}

}  // namespace tarvo
