#pragma once
// Test support: the C library's answer for a whole-text match, the reference the pattern
// built-in is compared with.
//
//   std::map<long, std::string> g = regexReference("(a)b", "ab");   // {0: "ab", 1: "a"}

#include <regex.h>

#include <map>
#include <string>
#include <vector>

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
