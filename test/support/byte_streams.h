#pragma once
// Byte streams over a std::vector for tests of the stream codecs, with the good() rules of
// the engine's streams: reading past the end, or writing past failAfter, fails the stream.

#include <cstddef>
#include <cstdint>
#include <vector>

struct VectorOut {
  std::vector<uint8_t> bytes;
  size_t failAfter = SIZE_MAX;  // bytes accepted before the stream fails
  bool ok = true;
  void write(const uint8_t* p, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      if (bytes.size() == failAfter) {
        ok = false;
        return;
      }
      bytes.push_back(p[i]);
    }
  }
  bool good() const { return ok; }
};

struct VectorIn {
  std::vector<uint8_t> bytes;
  size_t position = 0;
  bool ok = true;
  void read(uint8_t* p, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      if (position == bytes.size()) {
        ok = false;
        return;
      }
      p[i] = bytes[position++];
    }
  }
  bool good() const { return ok; }
};
