#pragma once
// Test support: the C library's answer for a whole-text match, the reference the pattern
// built-in is compared with.
//
//   std::map<long, std::string> g = regexReference("(a)b", "ab");   // {0: "ab", 1: "a"}

#include <regex.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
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
