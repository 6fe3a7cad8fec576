#pragma once
// Text the engine writes for its host to read later (what programs print), held until the
// host takes it. At most a bound of unread bytes is held: past it newer text is dropped, and
// the next take ends with one line saying how many bytes went, so a reader never fails for
// size and never misses text it was not told of. 16 MiB: far more than any log a run is
// meant to leave between two reads, and little for a host to hold for each stream.

#include <cstdint>
#include <streambuf>
#include <string>

class CapturedText final : public std::streambuf {
 public:
  static constexpr uint64_t kBound = uint64_t(16) << 20;

  explicit CapturedText(uint64_t bound = kBound) : m_bound(bound) {}

  // Everything held, then the marker line when text was dropped since the last take (after
  // a newline of its own when the kept text does not end with one); nothing is held
  // afterwards.
  std::string take();
  // Bytes dropped since the last take.
  uint64_t dropped() const { return m_dropped; }
  uint64_t held() const { return m_text.size(); }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  void append(const char* s, uint64_t n);

  std::string m_text;
  uint64_t m_dropped = 0;
  uint64_t m_bound;
};
