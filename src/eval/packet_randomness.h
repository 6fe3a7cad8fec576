#pragma once
// What key generation, signing and encryption need of a packet: its deterministic random
// stream. Packet implements it; tests use a generator of their own. Keeping the dependency
// this narrow lets the crypto code sit below the packet layer.

#include <cstddef>

class PacketRandomness {
 public:
  // Writes the next n bytes of the packet's deterministic stream to out. Always available:
  // the stream is a function of the packet's state, so these bytes are not secret from
  // whoever holds the packet (the encryption nonce is drawn this way).
  virtual void nextBytes(unsigned char* out, size_t n) = 0;

  // Secure randomness for key material: the next n bytes of the same stream, but only when
  // entropy was loaded for the current operation. Otherwise signals the evaluation error
  // "Requesting secure entropy when none was supplied in this transaction" and writes
  // nothing. Callers test the error flag afterwards.
  virtual void useEntropy(unsigned char* out, unsigned long n) = 0;

 protected:
  ~PacketRandomness() = default;
};
