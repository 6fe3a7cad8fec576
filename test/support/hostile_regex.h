#pragma once
// Test support: regular expressions whose compile or match work hides in the pattern's
// automaton (a DFA state per byte, stacked copies, a tag per group), each in an open scan.
// Appended to hostile::programs().

#include <random>
#include <string>
#include <vector>

#include "support/hostile_basics.h"

namespace hostile {

// n bytes of a and b, the same in every run.
inline RTElement randomAB(size_t n) {
  std::mt19937 random(72);
  std::string s(n, 'a');
  for (char& ch : s) ch = "ab"[random() & 1];
  return Create::NewString(tree::text(s));
}

inline RTElement regexText(const std::string& p) { return Create::NewString(tree::text(p)); }

inline std::string repeatedPiece(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

inline std::vector<Program> regexPrograms() {
  return {
      // A new DFA state per byte in the C library's matcher.
      {"_reg_match [ab]*a[ab]{16} over 64 KiB of a and b",
       [](Packet&) { return scanOfCall("_reg_match", {regexText("[ab]*a[ab]{16}"), randomAB(64 << 10)}); }},
      {"_reg_match [ab]*a[ab]{20} over 64 KiB of a and b",
       [](Packet&) { return scanOfCall("_reg_match", {regexText("[ab]*a[ab]{20}"), randomAB(64 << 10)}); }},
      // Compiled once per run, then cheap.
      {"_reg_match of 93 [[:alpha:]] on z",
       [](Packet&) { return scanOfCall("_reg_match", {regexText(repeatedPiece("[[:alpha:]]", 93)), regexText("z")}); }},
      {"_reg_match of an e-mail pattern",
       [](Packet&) {
         return scanOfCall("_reg_match", {regexText("[a-z]+@[a-z]+\\.com"), regexText("someone@example.com")});
       }},
      // Quadratic transitions: a costly compile, then a match over a short text.
      {"_reg_match (a|b?){300} on a", [](Packet&) { return scanOfCall("_reg_match", {regexText("(a|b?){300}"), regexText("a")}); }},
      // Every state active at every byte: the match is refused before it starts.
      {"_reg_match ([ab]*){255} over 64 KiB of a and b",
       [](Packet&) { return scanOfCall("_reg_match", {regexText("([ab]*){255}"), randomAB(64 << 10)}); }, true},
      // A tag per group on every transition: the compile's memory is refused up front.
      {"_reg_match of 250 (a*)",
       [](Packet&) { return scanOfCall("_reg_match", {regexText(repeatedPiece("(a*)", 250)), regexText("a")}); }},
      // A group per item, the matcher's tables on the stack.
      {"_reg_match of 300 (a) over 300 a",
       [](Packet&) { return scanOfCall("_reg_match", {regexText(repeatedPiece("(a)", 300)), text(300)}); }},
  };
}

}  // namespace hostile
