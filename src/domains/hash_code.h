#pragma once
// HC_Data: the record of a HASH_CODE value, one HashCode.

#include "general/crypto_hash.h"
#include "general/crypto_hash_stream.h"

struct HC_Data {
  HashCode m_hash;

  // "0x" and the 64 upper-case hexadecimal digits of the digest, first byte first; the
  // metadata is not shown and the flag has no effect. The empty string after an allocation
  // failure.
  tarvo::basic_string<char> Visualize(bool) const;

  // In every configuration the hash code under HashCode, as an object of its own; the value
  // layer opens the flat Data level around it.
  template <typename S>
  void doStream(S& streamer) const {
    streamer.template process<HashCode>(m_hash, kw::get(kw::HashCode), false);
  }
  template <typename S>
  void doStream(S& streamer) {
    streamer.template process<HashCode>(m_hash, kw::get(kw::HashCode), false);
  }
};
