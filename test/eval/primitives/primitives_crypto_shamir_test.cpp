// Shamir built-ins: every threshold-sized subset rebuilds the secret, the shares are the
// routines' own, one share gives nothing away, and every guard fails cleanly.
#include <gmp.h>

#include <random>
#include <string>
#include <vector>

#include "crypto_call.h"
#include "general/crypto_shamir.h"
#include "support/bigint_hex.h"

namespace {

using tarvo::bigint;

// Runs the share generator and the reconstructor of collection 10 against each other and against
// the C++ routine the generator should match. Generation gives a dictionary with K, N, Prime and
// Shares; pick turns chosen entries of Shares into the {i -> share} dictionary that reconstruction
// takes along with K and the prime. Numbers cross between BINARY values and bigint through
// numberOf and bytesOf, and minimal gives the form in which a secret comes back. A failed call
// leaves an error state behind in the fixture, so tests that provoke failures clear it before the
// next check.
enum Index { kGenerate = 25, kReconstruct = 26 };

tarvo::basic_string<char> text(const char* s) { return tarvo::basic_string<char>(std::string(s), tarvo::allocator()); }
RTElement Int(long long v) { return Create::NewInteger(v); }
std::string bytesOf(const bigint& value) {
  const tarvo::basic_string<unsigned char> b = value.toBinary();
  // The length is passed explicitly because a number's bytes may include zeros, which would end a
  // C string early.
  return std::string(reinterpret_cast<const char*>(b.raw_data()), b.length().v());
}
// Reads a BINARY as a big-endian number, so values that differ just in leading zero bytes compare
// equal.
bigint numberOf(const RTElement& value) { return bigint(value.getBinary()); }

// The minimal big-endian bytes of a byte string.
std::string minimal(const std::string& bytes) {
  const size_t first = bytes.find_first_not_of('\0');
  // A string of zeros, or an empty one, gives the empty string, the form in which zero comes back;
  // "\0\0\x05" gives "\x05".
  return first == std::string::npos ? std::string() : bytes.substr(first);
}

class Shamir : public CryptoCall {
 protected:
  // The seed is fixed, so a failure repeats on the next run. Each test has its own fixture object
  // and starts the sequence afresh.
  std::mt19937 random{2026};

  std::string randomBytes(size_t n) {
    std::string out(n, '\0');
    // Each draw has 32 bits, of which the cast keeps the low eight.
    for (char& c : out) c = static_cast<char>(random());
    return out;
  }
  // K and N are wide integers so that the guards can be given negative values and 2^32.
  RTElement generate(const std::string& secret, long long k, long long n, const std::string& seed) {
    return call(10, kGenerate, {Bin(secret), Int(k), Int(n), Bin(seed)});
  }
  // {i -> share} of the generated shares at the positions given.
  static RTElement pick(const RTElement& sharing, const std::vector<int>& positions) {
    RTElement shares = Create::NewImmutableDictionary(false);
    for (int w : positions) {
      // Shares is keyed by position from 0, while the share's own "i" is its x value, one higher.
      // Reconstruction needs the x value as key: position 0 becomes key 1.
      const RTElement share = sharing[text("Shares")][Int(w)];
      // The dictionary is immutable: the add returns a new one, and dropping that result would
      // lose the share.
      shares = D_ImmutableDictionary::immutableAdd(shares, share[text("i")], share[text("share")]);
    }
    return shares;
  }
  RTElement reconstruct(long long k, const RTElement& prime, const RTElement& shares) {
    return call(10, kReconstruct, {Int(k), prime, shares});
  }
};

// Calls f with every k-subset of 0..n-1.
template <typename F>
void forEachSubset(int n, int k, F&& f) {
  // Each bit of the mask stands for one position. With n = 5 and k = 3, ten of the 32 masks pass
  // the bit count, and mask 22 (binary 10110) gives {1, 2, 4}. The shift needs n below the width
  // of unsigned.
  for (unsigned mask = 0; mask < (1u << n); ++mask) {
    if (__builtin_popcount(mask) != k) continue;
    std::vector<int> subset;
    for (int i = 0; i < n; ++i)
      if (mask >> i & 1) subset.push_back(i);
    f(subset);
  }
}

TEST_F(Shamir, EverySubsetOfRandomSharingsReconstructs) {
  // The rows include K equal to N, the longest secret accepted (512 bytes) and the empty secret,
  // which stands for zero.
  const struct {
    int k, n;
    size_t secretBytes;
  } cases[] = {{2, 2, 1}, {2, 5, 16}, {3, 5, 17}, {4, 7, 40}, {5, 6, 100}, {3, 4, 512}, {2, 3, 0}};
  for (const auto& c : cases) {
    for (int round = 0; round < 2; ++round) {
      std::string secret = randomBytes(c.secretBytes);
      if (round == 1 && !secret.empty()) secret[0] = '\0';  // leading zero bytes do not come back
      SCOPED_TRACE(std::to_string(c.k) + " of " + std::to_string(c.n) + ", " + std::to_string(c.secretBytes) + " bytes");
      const RTElement sharing = generate(secret, c.k, c.n, randomBytes(8));
      ASSERT_FALSE(failed()) << logText();
      EXPECT_EQ(sharing[text("K")].getInteger(), c.k);
      EXPECT_EQ(sharing[text("N")].getInteger(), c.n);
      const RTElement prime = sharing[text("Prime")];
      // Shares are computed modulo the prime, so a secret equal to it or above would come back
      // reduced.
      EXPECT_GT(mpz_cmp(numberOf(prime).get(), numberOf(Bin(secret)).get()), 0);
      ASSERT_EQ(D_ImmutableDictionary::size(sharing[text("Shares")]), static_cast<uint64_t>(c.n));
      // The x values start at 1 because the sharing polynomial's value at 0 is the secret itself.
      for (int w = 0; w < c.n; ++w) EXPECT_EQ(sharing[text("Shares")][Int(w)][text("i")].getInteger(), w + 1);
      forEachSubset(c.n, c.k, [&](const std::vector<int>& subset) {
        EXPECT_EQ(bytesOfValue(reconstruct(c.k, prime, pick(sharing, subset))), minimal(secret));
      });
      std::vector<int> all;
      for (int w = 0; w < c.n; ++w) all.push_back(w);
      // Giving more shares than the threshold must not change the result.
      EXPECT_EQ(bytesOfValue(reconstruct(c.k, prime, pick(sharing, all))), minimal(secret));
      ASSERT_FALSE(failed()) << logText();
      // One share short fails.
      all.pop_back();
      // K is at most N, so after the pop at least K - 1 positions remain and the resize cuts
      // without padding. For 2 of 5, four positions are cut to one.
      all.resize(static_cast<size_t>(c.k - 1));
      EXPECT_TRUE(reconstruct(c.k, prime, pick(sharing, all)).isNil());
      EXPECT_TRUE(logged("Not enough shares to reconstruct secret")) << logText();
      // The failure was wanted; left in place, it would trip the next round's check that
      // generation succeeded.
      clearErrorState();
    }
  }
}

TEST_F(Shamir, SharesAreTheRoutinesOwnAndFollowTheirInputs) {
  for (int i = 0; i < 6; ++i) {
    // Secrets grow from 1 to 151 bytes in steps of 30, and seeds from 0 to 5 bytes, so the first
    // pass also covers the empty seed.
    const std::string secret = randomBytes(static_cast<size_t>(1 + 30 * i)), seed = randomBytes(static_cast<size_t>(i));
    const unsigned k = 2 + static_cast<unsigned>(i % 3), n = 6;
    const RTElement sharing = generate(secret, k, n, seed);
    // The routine gets the same numbers and seed bytes as the built-in, so its prime, x values and
    // share values must match exactly. Its shares are pairs of x and value.
    auto [params, shares] = tarvo::shamir_generate_shares(
        numberOf(Bin(secret)), tarvo::int_e<unsigned int>(k), tarvo::int_e<unsigned int>(n),
        tarvo::basic_string<unsigned char>(seed, tarvo::allocator()));
    ASSERT_FALSE(failed()) << logText();
    EXPECT_EQ(bytesOfValue(sharing[text("Prime")]), bytesOf(params.prime));
    for (unsigned w = 0; w < n; ++w) {
      const RTElement share = sharing[text("Shares")][Int(w)];
      EXPECT_EQ(share[text("i")].getInteger(), shares.at(tarvo::int_e<unsigned int>(w)).first.v());
      EXPECT_EQ(bytesOfValue(share[text("share")]), bytesOf(shares.at(tarvo::int_e<unsigned int>(w)).second));
    }
    // The same inputs, the same dictionary; another seed, other shares.
    EXPECT_TRUE(generate(secret, k, n, seed) == sharing);
    // The comparison covers the whole dictionary, so one differing member is enough for this to
    // hold.
    EXPECT_FALSE(generate(secret, k, n, seed + "x") == sharing);
  }
  // The empty seed is the zero seed.
  EXPECT_TRUE(generate("s", 2, 3, "") == generate("s", 2, 3, std::string(4, '\0')));
}

// With K = 2 the first coefficient is the secret's only cover. Were it the prime's
// candidate, one share and any number in the gap below the prime would give the secret.
TEST_F(Shamir, OneShareAndAPrimeGapCandidateGiveNothing) {
  // A share of a 2-threshold sharing is y = s + a x mod p. Whoever knows a gets s from one share:
  // with p = 17, s = 5 and a = 3, the share at x = 2 is 11, and 11 - 3 * 2 = 5. The loop tries
  // every c in the gap as a.
  for (int i = 0; i < 8; ++i) {
    const std::string secret = randomBytes(16);
    const RTElement sharing = generate(secret, 2, 2, randomBytes(4));
    ASSERT_FALSE(failed()) << logText();
    const bigint p = numberOf(sharing[text("Prime")]), s = numberOf(Bin(secret));
    // The candidates: every c from the prime before p up to p - 1 has p as its next prime.
    bigint c = p;
    mpz_sub_ui(c.get(), c.get(), 1);
    int candidates = 0;
    // The break skips the step expression, so candidates counts the composites passed before the
    // previous prime, which is itself tried before the loop ends.
    for (;; mpz_sub_ui(c.get(), c.get(), 1), ++candidates) {
      for (int w = 0; w < 2; ++w) {
        const RTElement share = sharing[text("Shares")][Int(w)];
        bigint guess = numberOf(share[text("share")]), step;
        mpz_mul_si(step.get(), c.get(), share[text("i")].getInteger());
        mpz_sub(guess.get(), guess.get(), step.get());
        // The difference is usually negative. mpz_mod brings it into 0 to p - 1, the range in
        // which the secret lies, so the comparison is meaningful.
        mpz_mod(guess.get(), guess.get(), p.get());
        ASSERT_NE(mpz_cmp(guess.get(), s.get()), 0) << bigintHex(c);
      }
      // The test returns 0 for a composite; 1 (probably prime) and 2 (certainly prime) both end
      // the gap.
      if (mpz_probab_prime_p(c.get(), 30) != 0) break;
    }
    EXPECT_GT(candidates, 0);
  }
}

TEST_F(Shamir, GenerationGuards) {
  // Rows that break two rules pin the order of the checks: threshold before share count, and both
  // before the secret's size. N of 2^32 would become 0 in 32 bits, so the conversion itself has to
  // refuse it.
  const struct {
    const char* what;
    std::string secret;
    long long k, n;
    const char* message;
  } cases[] = {
      {"K 1", "s", 1, 5, "The minimum recovery threshold is 2"},
      {"K over N", "s", 3, 2, "The number of shares must be greater than or equal to the recovery threshold"},
      {"K 1, N 0", "s", 1, 0, "The minimum recovery threshold is 2"},  // the sharing stops at its first check
      {"256 shares", "s", 2, 256, "Shamir secret sharing: at most 255 shares"},
      {"513-byte secret", std::string(513, '\x01'), 2, 3,
       "Shamir secret sharing: the secret must be a non-negative integer of at most 4096 bits"},
      // Its size is read from its digits, before any copy, and refused in its turn.
      {"2^4096 behind zero bytes", std::string(1000, '\0') + "\x01" + std::string(512, '\0'), 2, 3,
       "Shamir secret sharing: the secret must be a non-negative integer of at most 4096 bits"},
      {"K 1 and a 513-byte secret", std::string(513, '\x01'), 1, 3, "The minimum recovery threshold is 2"},
      {"257 shares and a 513-byte secret", std::string(513, '\x01'), 2, 257, "Shamir secret sharing: at most 255 shares"},
      {"negative K", "s", -1, 3, "val >= 0 && m_value >= 0 && (Int)m_value == val"},
      {"N of 2^32", "s", 2, 1LL << 32, "val >= 0 && m_value >= 0 && (Int)m_value == val"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the error of the row before would satisfy failed() and say nothing about this
    // row.
    clearErrorState();
    EXPECT_TRUE(generate(c.secret, c.k, c.n, "seed").isNil());
    EXPECT_TRUE(failed());
    EXPECT_TRUE(logged(c.message)) << logText();
  }
  // The largest secret and count are taken.
  clearErrorState();
  // 512 bytes of 0xff are 2^4096 - 1, the largest number of 4096 bits.
  const std::string largest(512, '\xff');
  const RTElement sharing = generate(largest, 2, 255, "seed");
  ASSERT_FALSE(failed()) << logText();
  // Positions 254 and 3 carry the x values 255 and 4, so the last share possible takes part.
  EXPECT_EQ(bytesOfValue(reconstruct(2, sharing[text("Prime")], pick(sharing, {254, 3}))), largest);
  // Zero bytes before it change nothing.
  const RTElement behindZeros = generate(std::string(1000, '\0') + largest, 2, 255, "seed");
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(behindZeros == sharing);
  // Domains, in argument order.
  clearErrorState();
  // K is the one argument of a wrong domain here, so the message must come from its check.
  EXPECT_TRUE(call(10, kGenerate, {Bin("s"), Str("2"), Int(3), Bin("")}).isNil());
  EXPECT_TRUE(logged("Parameter domain mismatch, expected INTEGER but found STRING")) << logText();
  clearErrorState();
  EXPECT_TRUE(call(10, kGenerate, {Bin("s"), Int(2), Int(3)}).isNil());
  EXPECT_TRUE(logged("Not enough parameters, must be 4")) << logText();
}

TEST_F(Shamir, ReconstructionGuards) {
  const RTElement sharing = generate("secret", 2, 3, "seed");
  const RTElement prime = sharing[text("Prime")];
  // These shares have x values 1 and 2, which leaves 3 free for the entry that a row adds to spoil
  // the dictionary.
  const RTElement good = pick(sharing, {0, 1});
  const RTElement share = sharing[text("Shares")][Int(0)][text("share")];
  std::string power4097(514, '\0');
  power4097[0] = '\x02';  // 2^4097, 4098 bits
  RTElement many = Create::NewImmutableDictionary(false);
  // The keys must differ for the dictionary to reach 256 entries, one over the limit; the values
  // may repeat because the count is refused first.
  for (int x = 1; x <= 256; ++x) many = D_ImmutableDictionary::immutableAdd(many, Int(x), share);
  // The row without an inverse uses modulus 15 and x values 1 and 4: their difference 3 shares a
  // factor with 15, so division by it is impossible.
  const struct {
    const char* what;
    long long k;
    RTElement prime, shares;
    const char* message;
  } cases[] = {
      {"prime 0", 2, Bin(""), good, "the prime must be at least 2 and at most 4097 bits long"},
      {"prime 0 in bytes", 2, Bin(std::string(8, '\0')), good, "the prime must be at least 2 and at most 4097 bits long"},
      {"prime 1", 2, Bin("\x01"), good, "the prime must be at least 2 and at most 4097 bits long"},
      {"prime 2^4097", 2, Bin(power4097), good, "the prime must be at least 2 and at most 4097 bits long"},
      // A prime too long is known from its digits; the shares' checks still come first.
      {"a 600-byte prime", 2, Bin(std::string(600, '\x07')), good, "the prime must be at least 2 and at most 4097 bits long"},
      {"a 600-byte prime, fewer than K", 3, Bin(std::string(600, '\x07')), good, "Not enough shares to reconstruct secret"},
      {"a 600-byte prime, a text index", 2, Bin(std::string(600, '\x07')), good.set(text("3"), share),
       "Shamir share index must be an integer"},
      {"256 shares", 2, prime, many, "Shamir secret sharing: at most 255 shares"},
      {"no inverse", 2, Bin("\x0f"), Create::NewImmutableDictionary(false).set(Int(1), share).set(Int(4), share),
       "the x values of the shares have no inverse modulo the prime"},
      {"text index", 2, prime, good.set(text("3"), share), "Shamir share index must be an integer"},
      {"integer value", 2, prime, good.set(Int(3), Int(7)), "Shamir share value must be binary value"},
      {"index beyond 32 bits", 2, prime, good.set(Int(1LL << 40), share), "val == (Int)m_value"},
      {"negative K", -2, prime, good, "val >= 0 && m_value >= 0 && (Int)m_value == val"},
      {"fewer than K", 3, prime, good, "Not enough shares to reconstruct secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clearErrorState();
    EXPECT_TRUE(reconstruct(c.k, c.prime, c.shares).isNil());
    EXPECT_TRUE(failed());
    EXPECT_TRUE(logged(c.message)) << logText();
  }
  clearErrorState();
  // The prime and shares that the rows started from do work, so each refusal above comes from what
  // its row changed.
  EXPECT_EQ(bytesOfValue(reconstruct(2, prime, good)), "secret");
  // The padded prime has over 1000 bytes and is still taken: the limit applies to the number, not
  // to the length of its bytes.
  EXPECT_EQ(bytesOfValue(reconstruct(2, Bin(std::string(1000, '\0') + bytesOfValue(prime)), good)), "secret") << logText();
  // No shares and K = 0: zero, the empty BINARY.
  const RTElement zero = reconstruct(0, prime, Create::NewImmutableDictionary(false));
  // The domain is checked first to tell an empty BINARY, a valid zero, from the nil of a failed
  // call.
  ASSERT_TRUE(zero.matchDomain(D_Binary::instance())) << logText();
  EXPECT_EQ(bytesOfValue(zero), "");
  clearErrorState();
  EXPECT_TRUE(call(10, kReconstruct, {Int(2), prime, Str("shares")}).isNil());
  EXPECT_TRUE(logged("Parameter domain mismatch, expected IMMUTABLE_DICTIONARY but found STRING")) << logText();
}

}  // namespace
