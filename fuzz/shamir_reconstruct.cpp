// Shamir reconstruction from hostile shares and primes, and the round trip of a sharing.
//
// Input: a mode byte, then
//   mode even: threshold (1 byte), prime length (2 bytes, big-endian) and bytes, then shares
//     until the input ends, each x (4 bytes, big-endian two's complement), y length (2 bytes)
//     and y bytes. Whatever is reconstructed lies below the prime.
//   mode odd: threshold and count (1 byte each), a seed length (1 byte) and seed, the rest
//     the secret. A sharing that succeeds gives its secret back from its last threshold shares.
#include <gmp.h>

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "general/crypto_shamir.h"

namespace {

void reconstructHostile(fuzz_support::InputReader in) {
  uint32_t threshold, primeLength;
  const uint8_t* primeBytes;
  if (!in.number(1, threshold) || !in.number(2, primeLength) || !in.take(primeLength, primeBytes)) return;
  tarvo::ShamirParams params;
  params.prime = tarvo::bigint(primeBytes, primeLength);
  params.threshold = threshold;
  tarvo::ShamirShares shares{};
  uint32_t x, yLength;
  const uint8_t* yBytes;
  while (in.number(4, x) && in.number(2, yLength) && in.take(yLength, yBytes))
    shares.push_back(tarvo::ShamirShare(tarvo::int_e<int>(static_cast<int>(x)), tarvo::bigint(yBytes, yLength)));
  tarvo::bigint secret = tarvo::shamir_reconstruct_secret(shares, params);
  if (!ErrorStack::instance().hasError() && mpz_cmp(secret.get(), params.prime.get()) >= 0) __builtin_trap();
}

void roundTrip(fuzz_support::InputReader in) {
  uint32_t threshold, count, seedLength;
  const uint8_t* seed;
  if (!in.number(1, threshold) || !in.number(1, count) || !in.number(1, seedLength) || !in.take(seedLength, seed))
    return;
  tarvo::bigint secret(in.data, in.size);
  tarvo::basic_string<unsigned char> seedBytes(seed, tarvo::int_e<unsigned int>(seedLength), tarvo::allocator());
  auto [params, shares] = tarvo::shamir_generate_shares(secret, tarvo::int_e<unsigned int>(threshold),
                                                        tarvo::int_e<unsigned int>(count), seedBytes);
  if (ErrorStack::instance().hasError()) return;
  tarvo::ShamirShares subset{};
  for (uint32_t i = count - threshold; i < count; ++i) subset.push_back(tarvo::ShamirShare(shares.at(tarvo::int_e<unsigned int>(i))));
  tarvo::bigint back = tarvo::shamir_reconstruct_secret(subset, params);
  if (ErrorStack::instance().hasError() || mpz_cmp(back.get(), secret.get()) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz_support::InputReader in{data + 1, size - 1};
  if (data[0] & 1)
    roundTrip(in);
  else
    reconstructHostile(in);
  ErrorStack::instance().reset();
  LogAccumulator::current().clear();
  return 0;
}
