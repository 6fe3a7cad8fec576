#pragma once
// The process-wide error log: a fixed 8192-byte text buffer with a 100-byte tail reserve.
// Every error line and note goes here; whoever handles a failure reads it back with
// text(), resets the error stack and empties the log with clear(). Writing never allocates.

#include <cstdint>
#include <new>
#include <string_view>

#include "general/containers/tarvo_ostream_fixed.h"

namespace tarvo {
using LogStream = basic_ostream<char, fixed_stream_size>;
}

// Writers of log items that need more than the stream's formatted output.
template <typename Derived>
class output_processor_decorator {
 public:
  // A stream keyword as |name/code| or |name/code[index]|, without a newline.
  // K provides m_name (anything the stream can print), m_code, m_indexed and m_index.
  template <typename K>
  void SafeMsg_Ex(const K& keyword) {
    tarvo::LogStream& s = static_cast<Derived&>(*this).stream();
    s << "|" << keyword.m_name << "/" << static_cast<unsigned short>(keyword.m_code);
    if (keyword.m_indexed) s << "[" << static_cast<unsigned long>(keyword.m_index) << "]";
    s << "|";
  }
};

class LogAccumulator : public output_processor_decorator<LogAccumulator> {
 public:
  static constexpr unsigned kCapacity = 8192;
  static constexpr unsigned kReserve = 100;

  // The process-wide log, created empty on first use and never destroyed: exit-time code
  // (destructors of statics, exit handlers) may still raise errors and write notes, and a
  // destroyed stream would turn those writes into calls of a dead object.
  static LogAccumulator& current() {
    alignas(LogAccumulator) static unsigned char storage[sizeof(LogAccumulator)];
    static LogAccumulator* log = new (storage) LogAccumulator();
    return *log;
  }

  tarvo::ostream_memory_fixed<kCapacity>& stream() { return m_stream; }

  // The whole log text (at most 8191 bytes), NUL bytes inside messages included.
  std::string_view text() const {
    const char* p = m_stream.data();
    const unsigned n = m_stream.size();
    return {p, n < kCapacity ? n : kCapacity - 1};
  }
  unsigned size() const { return m_stream.size(); }
  bool empty() const { return m_stream.size() == 0; }
  void clear() { m_stream.truncate(0); }

  ~LogAccumulator() {}  // never run: the log lives until the very end of the process

 private:
  LogAccumulator() = default;
  tarvo::ostream_memory_fixed<kCapacity> m_stream;
};
