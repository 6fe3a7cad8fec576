#pragma once
// Test support: random JSON documents of the grammar the reader accepts, with whitespace
// and escapes wherever they are allowed, unique keys and integers across the whole range.

#include <cstdint>
#include <random>
#include <string>

// A random document of the accepted grammar, with whitespace and escapes where allowed.
class DocumentMaker {
 public:
  explicit DocumentMaker(uint32_t seed) : m_random(seed) {}

  std::string document() {
    std::string out;
    container(out, 0);
    return out;
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
  void space(std::string& out) {
    static const char kSpace[] = " \t\n\r";
    for (int n = pick(3) == 0 ? pick(3) : 0; n > 0; --n) out += kSpace[pick(4)];
  }
  std::string text(bool key) {
    static const char kEscapes[] = "\"/\\nrt";
    std::string s = "\"";
    for (int n = pick(6); n > 0; --n) {
      if (pick(5) == 0) {
        s += '\\';
        s += kEscapes[pick(key ? 3 : 6)];
      } else {
        s += static_cast<char>(0x20 + pick(0x5F));
        if (s.back() == '"' || s.back() == '\\') s.back() = 'q';
      }
    }
    return s + "\"";
  }
  void value(std::string& out, int depth) {
    switch (depth < 6 ? pick(6) : 2 + pick(4)) {
      case 0:
      case 1: container(out, depth + 1); break;
      case 2: out += text(false); break;
      case 3: out += std::to_string(static_cast<int64_t>(m_random()) - (int64_t(1) << 31) * pick(3)); break;
      case 4: out += pick(2) ? "true" : "false"; break;
      default: out += pick(2) ? "-0" : std::to_string(std::uniform_int_distribution<int64_t>(INT64_MIN, INT64_MAX)(m_random));
    }
  }
  void container(std::string& out, int depth) {
    const bool object = pick(2) == 0;
    out += object ? '{' : '[';
    const int n = pick(5);
    for (int i = 0; i < n; ++i) {
      space(out);
      if (i) out += ',', space(out);
      // Unique keys: an index prefix, then random text.
      if (object) out += "\"k" + std::to_string(i) + text(true).substr(1), space(out), out += ':', space(out);
      value(out, depth);
      space(out);
    }
    out += object ? '}' : ']';
  }
  std::mt19937 m_random;
};
