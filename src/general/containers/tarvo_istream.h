#pragma once
// tarvo::basic_istream: the input-stream interface through which byte forms and JSON text
// are read (memory, file and standard-input streams).
//
// Rules that differ from std::istream: reading past the end is no failure, it stops at the
// end and sets the eof bit; getline stores the delimiter and writes no terminator; no
// operation clears a state bit once set. get and peek return an element as 0 to 255 (for
// char streams too, so a 0xFF byte never looks like the end) and -1 at the end. There is no
// count of elements read: compare tellg before and after, or test eof.

#include <cstdint>

#include "general/containers/tarvo_integer_impl.h"

namespace tarvo {

template <typename CharT, typename SizeT>
class basic_istream {
 public:
  static constexpr uint32_t kBad = 1;
  static constexpr uint32_t kEof = 2;
  static constexpr uint32_t kFail = 4;

  // Up to n elements into destination; fewer only at the end (eof set) or after a failure.
  virtual basic_istream& read(CharT* destination, SizeT n) = 0;
  // Up to n elements into destination, stopping after the first delimiter, which is stored.
  // Reaching the end before the delimiter and before n elements sets eof; n = 0 does nothing.
  virtual basic_istream& getline(CharT* destination, SizeT n, CharT delimiter) = 0;
  // The next element as 0 to 255, or -1 at the end (eof set).
  virtual int peek() = 0;
  // As peek, and consumes the element.
  virtual int get() = 0;
  virtual SizeT tellg() const = 0;
  // Moves the read position to p, at most the end. Beyond the end: the evaluation error
  // "(tarvo_istream_impl:LINE): Seek out of range", position unchanged. Never changes a bit.
  virtual void seekg(SizeT p) = 0;
  // Elements the stream still holds from the read position, so that a reader can test a
  // length the input declares before it takes memory for it. A stream of known size (memory;
  // a file knows its size when it opens) answers at once. One that cannot tell (standard
  // input, a pipe) reads ahead and keeps what it read for the reads that follow, until it
  // holds wanted elements or meets the end: its memory grows only as elements arrive, and
  // an answer below wanted is exact.
  virtual uint64_t available(uint64_t wanted) = 0;

  bool good() const { return m_state == 0; }
  bool eof() const { return (m_state & kEof) != 0; }
  bool fail() const { return (m_state & kFail) != 0; }
  bool bad() const { return (m_state & kBad) != 0; }
  uint32_t state() const { return m_state; }

 protected:
  basic_istream() = default;
  // Streams are always destroyed through their own type.
  ~basic_istream() = default;
  basic_istream(const basic_istream&) = delete;
  basic_istream& operator=(const basic_istream&) = delete;

  uint32_t m_state = 0;
};

// Elements per page of the paged input streams.
inline constexpr int kIstreamPageSize = 1024;

namespace __istream {
// The evaluation errors of the input streams, out of line.
[[gnu::cold, gnu::noinline]] void reportSeekOutOfRange();
[[gnu::cold, gnu::noinline]] void reportWriteInitialized();
[[gnu::cold, gnu::noinline]] void reportOpenFailed(const char* path);
[[gnu::cold, gnu::noinline]] void reportReadFailed();
[[gnu::cold, gnu::noinline]] void reportCinSeek();
}  // namespace __istream

}  // namespace tarvo
