#pragma once
// Test support: regular expressions whose compile or match work hides in the pattern's
// automaton (a DFA state per byte, stacked copies, a tag per group), each in an open scan.
// Appended to hostile::programs().

#include <random>
#include <string>
#include <vector>

#include "support/hostile_basics.h"
#include "support/hostile_memory.h"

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

// n bytes of piece over and over, then tail.
inline RTElement repeatedText(const std::string& piece, size_t n, const std::string& tail = "") {
  std::string s;
  while (s.size() + piece.size() <= n) s += piece;
  return Create::NewString(tree::text(s + tail));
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
      // Every state active at every byte.
      {"_reg_match ([ab]*){255} over 64 KiB of a and b",
       [](Packet&) { return scanOfCall("_reg_match", {regexText("([ab]*){255}"), randomAB(64 << 10)}); }},
      // A group per item.
      {"_reg_match of 250 (a*)",
       [](Packet&) { return scanOfCall("_reg_match", {regexText(repeatedPiece("(a*)", 250)), regexText("a")}); }},
      {"_reg_match of 300 (a) over 300 a",
       [](Packet&) { return scanOfCall("_reg_match", {regexText(repeatedPiece("(a)", 300)), text(300)}); }},

      // ---- The pattern matcher's sweep: its hardest shapes, then ordinary patterns over the
      // largest texts (each should run at least 0.5 s before the budget ends it).
      // Nested repetitions of anchors and empty groups: the C library's compile is exponential.
      {"_reg_match ((^|$|\\b|())*)*x nested over 64 KiB of newlines",
       [](Packet&) {
         return scanOfCall("_reg_match", {regexText("(((^|$|\\<|())*)*\n)*x"), text(64 << 10, '\n')});
       }},
      // Open intervals of empty groups.
      {"_reg_match (){1022,} on the empty text",
       [](Packet&) { return scanOfCall("_reg_match", {regexText("(){1022,}"), regexText("")}); }},
      {"_reg_match (\\b){30,}a over 64 KiB of a",
       [](Packet&) { return scanOfCall("_reg_match", {regexText("(\\b){30,}a+"), text(64 << 10)}); }},
      // Class-heavy brackets, 1,020 bytes of them.
      {"_reg_match of 30 class-heavy brackets on z",
       [](Packet&) {
         return scanOfCall("_reg_match", {regexText(repeatedPiece("[[:alpha:][:digit:][:punct:]]", 30)), regexText("z")});
       }},
      // One position, many assertions, at every byte.
      {"_reg_match \\B^$x over 64 KiB of newlines",
       [](Packet&) { return scanOfCall("_reg_match", {regexText("(\\B^$\n|\n)*x"), text(64 << 10, '\n')}); }},
      {"_reg_match (^$\\n)* over 64 KiB of newlines",
       [](Packet&) { return scanOfCall("_reg_match", {regexText("(^$\n)*"), text(64 << 10, '\n')}); }},
      // Many groups over a long match.
      {"_reg_match (a)b x 250 on its 500-byte match",
       [](Packet&) { return scanOfCall("_reg_match", {regexText(repeatedPiece("(a)b", 250)), repeatedText("ab", 500)}); }},
      {"_reg_match ([ab]*){100} over 64 KiB of a and b",
       [](Packet&) { return scanOfCall("_reg_match", {regexText("([ab]*){100}"), randomAB(64 << 10)}); }},
      {"_reg_match (a|ab)*(b*) over 64 KiB of ab",
       [](Packet&) { return scanOfCall("_reg_match", {regexText("((a|ab)*)(b*)"), repeatedText("ab", 64 << 10)}); }},
      // Set-up in proportion to the automaton, each call: 98,000 and 131,000 states, 6 visited.
      {"_reg_match a{0,32767}b{0,32767}c{0,21000} on the empty text",
       [](Packet&) { return scanOfCall("_reg_match", {regexText("a{0,32767}b{0,32767}c{0,21000}"), regexText("")}); }},
      {"_reg_match b(a{0,255}){0,255} on the empty text",
       [](Packet&) { return scanOfCall("_reg_match", {regexText("b(a{0,255}){0,255}"), regexText("")}); }},
      // A group's text in the result, 501 of them over the whole text.
      {"_reg_match 500 groups around a* over 64 KiB of a",
       [](Packet&) {
         return scanOfCall("_reg_match", {regexText(std::string(500, '(') + "a*" + std::string(500, ')')), text(64 << 10)});
       }},
      // A repetition's iterations, one a byte, looked into by the group pass.
      {"_reg_match ([ab])* over 64 KiB of a and b",
       [](Packet&) { return scanOfCall("_reg_match", {regexText("([ab])*"), randomAB(64 << 10)}); }},
      // A pattern compiled for each call ("1", "2", ...): the cache's memory and the compile.
      {"_reg_match of a distinct small pattern each call on y",
       [](Packet&) {
         tarvo::vector<H> items(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
         items.push_back(c(builtin("_reg_match")));
         items.push_back(callOnKey("_str_from_number"));
         items.push_back(c(regexText("y")));
         tarvo::vector<H> defaults(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
         return openScan(tree::node<EN_Reduction>(std::move(items), std::move(defaults)));
       }},
      // An ordinary validation that fails at the first byte of a long text.
      {"_reg_match URL pattern failing at the first byte of 64 KiB",
       [](Packet&) {
         return scanOfCall("_reg_match", {regexText("(https?)://([a-z0-9.-]+)(:[0-9]+)?(/[^ ?#]*)?(\\?[^ #]*)?"),
                                          repeatedText("a/b", 64 << 10)});
       }},
      // Ordinary patterns.
      {"_reg_match [[:alnum:]_]{1,64} over 64 KiB",
       [](Packet&) { return scanOfCall("_reg_match", {regexText("[[:alnum:]_]{1,64}"), repeatedText("a1_", 64 << 10)}); }},
      {"_reg_match identifier over 64 KiB",
       [](Packet&) {
         return scanOfCall("_reg_match", {regexText("[A-Za-z_][A-Za-z0-9_]*"), repeatedText("id_3", 64 << 10)});
       }},
      {"_reg_match e-mail shape over 64 KiB",
       [](Packet&) {
         return scanOfCall("_reg_match", {regexText("([a-z0-9._%+-]+)@([a-z0-9.-]+)\\.([a-z]{2,})"),
                                          repeatedText("ab.c", (64 << 10) - 16, "@example.com")});
       }},
      {"_reg_match dates over 64 KiB",
       [](Packet&) {
         return scanOfCall("_reg_match", {regexText("([0-9]{4}-[0-9]{2}-[0-9]{2} )*"), repeatedText("2026-12-17 ", 64 << 10)});
       }},
  };
}

}  // namespace hostile
