#pragma once
// tarvo::cin_wrapper: the input-stream interface over the process's standard input. Reads
// block; the end and errors of the standard input are not reflected in the state bits.
// Standard input cannot move back: seekg to any other position than the current one is an
// evaluation error.
//
// Its size is unknown, so available() reads ahead into a buffer that grows only as bytes
// arrive; every read takes from that buffer before it reads on.

#include <cstring>
#include <iostream>

#include "general/containers/tarvo_growing_buffer.h"
#include "general/containers/tarvo_istream.h"

namespace tarvo {

class cin_wrapper final : public basic_istream<unsigned char, int_e<unsigned int>> {
  using SizeT = int_e<unsigned int>;
  using Base = basic_istream<unsigned char, SizeT>;

 public:
  cin_wrapper() = default;

  Base& read(unsigned char* destination, SizeT n) override {
    const uint64_t want = n.v();
    const uint64_t taken = takeAhead(destination, want);
    if (taken < want) {
      std::cin.read(reinterpret_cast<char*>(destination + taken), static_cast<std::streamsize>(want - taken));
      m_consumed += static_cast<uint64_t>(std::cin.gcount());
    }
    return *this;
  }
  Base& getline(unsigned char* destination, SizeT n, unsigned char delimiter) override {
    for (uint32_t i = 0; i < n.v(); ++i) {
      int c = get();
      if (c < 0) break;
      destination[i] = static_cast<unsigned char>(c);
      if (c == delimiter) break;
    }
    return *this;
  }
  int peek() override {
    if (m_aheadBegin < m_aheadEnd) return m_ahead.data()[m_aheadBegin];
    int c = std::cin.peek();
    return c == std::char_traits<char>::eof() ? -1 : c;
  }
  int get() override {
    unsigned char byte = 0;
    if (takeAhead(&byte, 1) == 1) return byte;
    int c = std::cin.get();
    if (c == std::char_traits<char>::eof()) return -1;
    ++m_consumed;
    return c;
  }
  // Bytes consumed through this wrapper, cut to 32 bits.
  SizeT tellg() const override { return SizeT(static_cast<unsigned int>(m_consumed)); }
  void seekg(SizeT p) override {
    if (p != tellg()) __istream::reportCinSeek();
  }

  uint64_t available(uint64_t wanted) override {
    while (m_aheadEnd - m_aheadBegin < wanted && !m_ended) {
      if (m_aheadBegin > 0) {
        // Keep the unread bytes at the front: the buffer holds only what is still to come.
        std::memmove(m_ahead.data(), m_ahead.data() + m_aheadBegin, m_aheadEnd - m_aheadBegin);
        m_aheadEnd -= m_aheadBegin;
        m_aheadBegin = 0;
      }
      if (m_aheadEnd == m_ahead.capacity() && !m_ahead.grow(m_aheadEnd, UINT64_MAX)) break;
      uint64_t room = m_ahead.capacity() - m_aheadEnd;
      if (room > wanted - m_aheadEnd) room = wanted - m_aheadEnd;
      std::cin.read(reinterpret_cast<char*>(m_ahead.data() + m_aheadEnd), static_cast<std::streamsize>(room));
      const uint64_t got = static_cast<uint64_t>(std::cin.gcount());
      m_aheadEnd += got;
      if (got < room) m_ended = true;
    }
    return m_aheadEnd - m_aheadBegin;
  }

 private:
  uint64_t takeAhead(unsigned char* destination, uint64_t n) {
    uint64_t take = m_aheadEnd - m_aheadBegin;
    if (take > n) take = n;
    if (take != 0) std::memcpy(destination, m_ahead.data() + m_aheadBegin, take);
    m_aheadBegin += take;
    m_consumed += take;
    return take;
  }

  uint64_t m_consumed = 0;
  GrowingBuffer m_ahead;  // bytes read from standard input and not yet consumed
  uint64_t m_aheadBegin = 0;
  uint64_t m_aheadEnd = 0;
  bool m_ended = false;  // a read ahead met the end
};

}  // namespace tarvo
