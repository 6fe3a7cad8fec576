#pragma once
// Shamir secret sharing over a prime field: a secret (a non-negative big integer) split into
// shares, any threshold of which give it back by Lagrange interpolation at zero.
//
// Field: the secret's size class, 128 bits doubled while smaller than the secret's bit
// length (0 and 1-bit secrets get 128), up to 4096; the prime is the smallest prime above
// 2^size, fixed per class. The polynomial's constant term is the secret; its other
// coefficients are read from the seed's deterministic stream under the label
// "shamir-coefficients-v1" (see crypto_seed_stream.h), so a sharing is a function of
// secret, threshold, count and seed alone. Shares have x = 1, 2, ..., count.
//
// Failures go to the error stack. The Part-level checks are assertion errors located at
// crypto_shamir:LINE; the bounds (secret, share count, prime, non-invertible x values)
// are evaluation errors. Inside a run, sharing and reconstruction pay for their arithmetic
// before doing it ("Evaluation step limit exceeded" when the run cannot). Entered with an
// error pending, each function returns its failure value at once.

#include <cstdint>

#include "general/containers/tarvo_bigint.h"
#include "general/containers/tarvo_integer_impl.h"
#include "general/containers/tarvo_pair.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/containers/tarvo_vector_impl.h"

namespace tarvo {

struct ShamirParams {
  bigint prime;
  uint32_t threshold = 0;
  uint32_t shares = 0;
};

// (x, y): the point of the polynomial at x, y reduced modulo the prime.
using ShamirShare = pair<int_e<int>, bigint>;
using ShamirShares = vector<ShamirShare>;

inline constexpr uint32_t kShamirMaxShares = 255;
inline constexpr size_t kShamirMaxSecretBits = 4096;
inline constexpr size_t kShamirMaxPrimeBits = 4097;

// The parameters of a sharing of secret: its size class's prime, threshold and shares.
// Refuses a threshold below 2 ("The minimum recovery threshold is 2"), then fewer shares
// than the threshold ("The number of shares must be greater than or equal to the recovery
// threshold"), then more than 255 shares, then a negative secret or one longer than 4096
// bits. Failure value: prime 0, threshold and shares 0. The seed takes no part in the
// parameters; it is accepted so the two steps of a sharing take the same inputs.
ShamirParams shamir_initialize(const bigint& secret, const int_e<unsigned int>& threshold,
                               const int_e<unsigned int>& shares, const basic_string<unsigned char>& seed);

// The shares of secret under params, x = 1 to params.shares. Refuses what shamir_initialize
// refuses of threshold and count, a prime below 2 or longer than 4097 bits, and a secret
// not below the prime. Failure value: the empty list.
ShamirShares shamir_generate_shares(const bigint& secret, const ShamirParams& params,
                                    const basic_string<unsigned char>& seed);

// shamir_initialize, then the shares with the same secret and seed. Failure value: the
// failure parameters and the empty list; nothing is shared when the parameters fail.
pair<ShamirParams, ShamirShares> shamir_generate_shares(const bigint& secret, int_e<unsigned int> threshold,
                                                        int_e<unsigned int> shares,
                                                        const basic_string<unsigned char>& seed);

// The value at 0, modulo params.prime, of the polynomial through every given share (also
// those beyond the threshold); reads only the prime and the threshold of params. Shares
// that do not belong together give some number below the prime, not an error. Refuses
// fewer shares than the threshold ("Not enough shares to reconstruct secret"), more than
// 255 shares, a prime below 2 or longer than 4097 bits, and x values whose differences
// have no inverse modulo the prime (two x values congruent modulo it, or a composite
// modulus that shares a factor with one). Failure value: 0.
bigint shamir_reconstruct_secret(const ShamirShares& shares, const ShamirParams& params);

}  // namespace tarvo
