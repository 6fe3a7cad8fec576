#pragma once
// tarvo::cin_wrapper: the input-stream interface over the process's standard input. Reads
// block; the end and errors of the standard input are not reflected in the state bits.
// Standard input cannot move back: seekg to any other position than the current one is an
// evaluation error.

#include <iostream>

#include "general/containers/tarvo_istream.h"

namespace tarvo {

class cin_wrapper final : public basic_istream<unsigned char, int_e<unsigned int>> {
  using SizeT = int_e<unsigned int>;
  using Base = basic_istream<unsigned char, SizeT>;

 public:
  cin_wrapper() = default;

  Base& read(unsigned char* destination, SizeT n) override {
    std::cin.read(reinterpret_cast<char*>(destination), static_cast<std::streamsize>(n.v()));
    m_consumed += static_cast<uint64_t>(std::cin.gcount());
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
    int c = std::cin.peek();
    return c == std::char_traits<char>::eof() ? -1 : c;
  }
  int get() override {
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

 private:
  uint64_t m_consumed = 0;
};

}  // namespace tarvo
