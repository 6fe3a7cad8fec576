#pragma once
// The deterministic byte stream of a seed under a label: libsodium's
// randombytes_buf_deterministic keyed by BLAKE2b-256(label || seed bytes). The seed is an
// unsigned big-endian number given by its bytes; leading zero bytes are dropped first, so
// equal numbers give equal streams (zero: no bytes at all). The label keeps the streams of
// different uses apart ("shamir-coefficients-v1", "rsa-exponent-v1").
//
// Prefix-stable: a longer read begins with every shorter one, so a caller that needs more
// bytes reads again with a larger length and skips what it already used.

#include <cstddef>

namespace tarvo::seed_stream {

// Writes the first length bytes of the stream of (label, seed) to out. seed may be null when
// seedLength is 0. Reports nothing; the key is wiped before returning.
void fill(const char* label, const unsigned char* seed, size_t seedLength, unsigned char* out, size_t length);

}  // namespace tarvo::seed_stream
