#pragma once
// GlobalID: a 32-byte identifier (packet series identifiers, safe references, reference
// contexts, function frames). Its stream form is one fixed-size block of exactly 32 bytes
// under Id, always in a flat level: no object of its own, the caller's keyword names the
// annotation level only, and the hasher feeds the 32 bytes into the enclosing level. In the
// binary stream it is the 37 bytes 06 8F 07 C0 20 and the identifier.

#include <array>
#include <cstddef>
#include <cstring>

#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

class GlobalID {
 public:
  static constexpr std::size_t kSize = 32;

  // All zeros.
  constexpr GlobalID() : m_bytes{} {}
  explicit constexpr GlobalID(const std::array<unsigned char, kSize>& bytes) : m_bytes(bytes) {}

  const unsigned char* data() const { return m_bytes.data(); }
  unsigned char* data() { return m_bytes.data(); }
  const std::array<unsigned char, kSize>& bytes() const { return m_bytes; }

  friend bool operator==(const GlobalID& a, const GlobalID& b) { return a.m_bytes == b.m_bytes; }
  friend bool operator<(const GlobalID& a, const GlobalID& b) {
    return std::memcmp(a.m_bytes.data(), b.m_bytes.data(), kSize) < 0;
  }

  // The members of the stream form; the level around them is always flat (StreamerTraits).
  // Reading fails unless the stored block has exactly 32 bytes.
  template <typename S>
  void doStream(S& streamer) const {
    static_assert(!S::kReading, "a reader fills the identifier");
    streamer.processFixedSizeMemory(m_bytes.data(), static_cast<unsigned long>(kSize), kw::get(kw::Id));
  }
  template <typename S>
  void doStream(S& streamer) {
    streamer.processFixedSizeMemory(m_bytes.data(), static_cast<unsigned long>(kSize), kw::get(kw::Id));
  }

 private:
  std::array<unsigned char, kSize> m_bytes;
};

// Whatever flat flag the caller passes, the level is flat.
template <typename S>
struct StreamerTraits<GlobalID, S, void> {
  template <typename V>
  static void ProcessStream(S& streamer, V& id, const Keyword& keyword, bool /*flat*/) {
    StreamerTraits<GlobalID, S, int>::ProcessStream(streamer, id, keyword, true);
  }
};
