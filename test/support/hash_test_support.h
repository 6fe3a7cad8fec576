#pragma once
// Helpers shared by the digest tests: hex text, reproducible random bytes and split feeds.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace hash_test {

using Bytes = std::vector<uint8_t>;

inline std::string toHex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += kDigits[p[i] >> 4];
    text += kDigits[p[i] & 15];
  }
  return text;
}
template <typename C>
std::string toHex(const C& bytes) {
  return toHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

inline Bytes fromHex(const std::string& text) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes randomBytes(std::mt19937_64& random, size_t n) {
  Bytes bytes(n);
  for (auto& b : bytes) b = uint8_t(random());
  return bytes;
}

// Cuts [0, n) into pieces at random points; some pieces are empty, some span blocks.
inline std::vector<size_t> randomSplit(std::mt19937_64& random, size_t n) {
  std::vector<size_t> cuts{0};
  while (cuts.back() < n) {
    const size_t step = (random() % 4 == 0) ? random() % 300 : random() % 9;
    cuts.push_back(std::min(n, cuts.back() + step));
  }
  return cuts;
}

}  // namespace hash_test
