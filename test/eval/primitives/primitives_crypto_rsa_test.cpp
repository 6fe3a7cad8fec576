// RSA built-ins: the golden vectors through every size, the key properties through
// encrypt and decrypt, the guards, and the exponent that must not give a prime away.
#include <gmp.h>

#include <string>
#include <vector>

#include "crypto_call.h"
#include "general/crypto_rsa.h"
#include "general/crypto_rsa_vectors.h"
#include "support/bigint_hex.h"

namespace {

using tarvo::bigint;

// The first index of each size's five members: params, by params, encrypt, decrypt, key.
enum Operation { kParams, kByParams, kEncrypt, kDecrypt, kKey };
int firstIndex(unsigned bits) { return bits == 512 ? 5 : bits == 1024 ? 10 : bits == 2048 ? 15 : 20; }

std::string bytesOf(const bigint& value) {
  const tarvo::basic_string<unsigned char> b = value.toBinary();
  return std::string(reinterpret_cast<const char*>(b.raw_data()), b.length().v());
}
RTElement BinOf(const bigint& value) { return Bin(bytesOf(value)); }
RTElement BinOfHex(const char* hex) { return BinOf(bigintFromHex(hex)); }
bigint numberOf(const RTElement& value) { return bigint(value.getBinary()); }
tarvo::basic_string<char> text(const char* s) { return tarvo::basic_string<char>(std::string(s), tarvo::allocator()); }

class Rsa : public CryptoCall {
 protected:
  RTElement rsa(unsigned bits, Operation op, std::initializer_list<RTElement> arguments) {
    return call(10, firstIndex(bits) + op, arguments);
  }
  static std::string hexEntry(const RTElement& dict, const char* name) { return bigintHex(numberOf(dict[text(name)])); }
};

TEST_F(Rsa, GoldenVectorsThroughEverySizeEqualTheRoutines) {
  gmp_randstate_t state;
  gmp_randinit_default(state);
  gmp_randseed_ui(state, 7);
  for (const RsaVector& v : kRsaVectors) {
    SCOPED_TRACE(std::to_string(v.bits) + " bits, seed " + v.seed);
    const RTElement seed = BinOfHex(v.seed);
    const RTElement params = rsa(v.bits, kParams, {seed});
    ASSERT_FALSE(failed()) << logText();
    EXPECT_EQ(D_ImmutableDictionary::size(params), 2u);
    EXPECT_EQ(hexEntry(params, "N"), v.n);
    EXPECT_EQ(hexEntry(params, "Phi"), v.phi);
    EXPECT_EQ(bytesOfValue(params[text("N")]).size(), v.bits / 8);

    const RTElement key = rsa(v.bits, kKey, {seed});
    EXPECT_EQ(D_ImmutableDictionary::size(key), 3u);
    EXPECT_EQ(hexEntry(key, "N"), v.n);
    EXPECT_EQ(hexEntry(key, "E"), v.e);
    EXPECT_EQ(hexEntry(key, "D"), v.d);
    // Parameters given back as bytes make the same key in every member they fit; a smaller
    // member refuses them.
    for (unsigned bits : {512u, 1024u, 2048u, 4096u}) {
      const RTElement byParams = rsa(bits, kByParams, {params[text("N")], params[text("Phi")], seed});
      if (bits < v.bits) {
        EXPECT_TRUE(byParams.isNil()) << bits;
        EXPECT_TRUE(logged("RSA key: the modulus and the totient must fit the key size")) << logText();
        clearErrorState();
        continue;
      }
      EXPECT_EQ(hexEntry(byParams, "E"), v.e) << bits;
      EXPECT_EQ(hexEntry(byParams, "D"), v.d) << bits;
    }

    // E D = 1 mod Phi, and m^(E D) = m mod N through the built-ins, for random m.
    const bigint e = numberOf(key[text("E")]), d = numberOf(key[text("D")]), n = numberOf(key[text("N")]);
    const bigint phi = numberOf(params[text("Phi")]);
    bigint product;
    mpz_mul(product.get(), e.get(), d.get());
    mpz_mod(product.get(), product.get(), phi.get());
    EXPECT_EQ(mpz_cmp_ui(product.get(), 1), 0);
    for (int i = 0; i < 4; ++i) {
      bigint m, expected;
      mpz_urandomm(m.get(), state, n.get());
      mpz_powm(expected.get(), m.get(), e.get(), n.get());
      const unsigned other = 512u << i;  // any member: none depends on the size
      const RTElement cipher = rsa(other, kEncrypt, {BinOf(m), key[text("E")], key[text("N")]});
      EXPECT_EQ(bytesOfValue(cipher), bytesOf(expected));
      EXPECT_EQ(bytesOfValue(rsa(v.bits, kDecrypt, {cipher, key[text("D")], key[text("N")]})), bytesOf(m));
    }
    EXPECT_FALSE(failed()) << logText();
  }
  gmp_randclear(state);
}

TEST_F(Rsa, ResultsAreMinimalBytesAndZeroIsEmpty) {
  const RsaVector& v = kRsaVectors[0];
  const RTElement n = BinOfHex(v.n), e = BinOfHex(v.e), d = BinOfHex(v.d);
  // Leading zero bytes of a message do not come back.
  const RTElement cipher = rsa(512, kEncrypt, {Bin(std::string("\0\0\x05", 3)), e, n});
  EXPECT_EQ(bytesOfValue(rsa(512, kDecrypt, {cipher, d, n})), "\x05");
  // A message of N or more comes back modulo N.
  const bigint big = bigintFromHex((std::string(v.n) + "07").c_str());
  bigint reduced;
  mpz_mod(reduced.get(), big.get(), bigintFromHex(v.n).get());
  EXPECT_EQ(bytesOfValue(rsa(512, kDecrypt, {rsa(512, kEncrypt, {BinOf(big), e, n}), d, n})), bytesOf(reduced));
  // Zero results: the empty BINARY, read back as zero.
  const struct {
    RTElement base, exponent, modulus;
  } zeros[] = {{Bin(""), e, n}, {Bin(std::string(3, '\0')), e, n}, {n, e, n}, {Bin("\x09"), e, Bin("\x01")},
               {Bin("\x09"), Bin(""), Bin("\x01")}};
  for (const auto& z : zeros) {
    const RTElement r = rsa(512, kEncrypt, {z.base, z.exponent, z.modulus});
    ASSERT_TRUE(r.matchDomain(D_Binary::instance())) << logText();
    EXPECT_EQ(bytesOfValue(r), "");
  }
  // An empty exponent gives 1.
  EXPECT_EQ(bytesOfValue(rsa(4096, kDecrypt, {Bin("\x09"), Bin(""), n})), "\x01");
  // A seed's leading zero bytes do not count; the empty seed is the zero seed.
  EXPECT_EQ(hexEntry(rsa(512, kParams, {Bin(std::string("\0\0\x2a", 3))}), "N"), kRsaVectors[1].n);
  EXPECT_EQ(hexEntry(rsa(512, kParams, {Bin("")}), "N"), kRsaVectors[0].n);
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(Rsa, Guards) {
  const RsaVector& v = kRsaVectors[0];
  const RTElement n = BinOfHex(v.n), e = BinOfHex(v.e), phi = BinOfHex(v.phi);
  const std::string long1025(1025, '\x01');
  const std::string n4096 = "\x01" + std::string(512, '\0');  // 4097 bits
  struct Case {
    const char* what;
    int index;
    std::vector<RTElement> arguments;
    const char* message;
  };
  const Case cases[] = {
      {"empty modulus", 7, {Bin("\x02"), e, Bin("")}, "RSA modulus must not be zero"},
      {"zero modulus", 22, {Bin("\x02"), e, Bin(std::string(4, '\0'))}, "RSA modulus must not be zero"},
      {"long message", 8, {Bin(long1025), e, n}, "RSA operand too long"},
      {"long exponent", 12, {Bin("\x02"), Bin(long1025), n}, "RSA operand too long"},
      {"long modulus", 23, {Bin("\x02"), e, Bin(long1025)}, "RSA operand too long"},
      {"totient 2", 6, {n, Bin("\x02"), Bin("")}, "RSA key: the totient must be at least 3"},
      {"totient 0", 21, {n, Bin(""), Bin("")}, "RSA key: the totient must be at least 3"},
      {"modulus over the size", 6, {Bin(std::string(65, '\xff')), phi, Bin("")},
       "RSA key: the modulus and the totient must fit the key size"},
      {"totient over the size", 21, {n, Bin(n4096), Bin("")}, "RSA key: the modulus and the totient must fit the key size"},
      // Sizes are read from the numbers' digits before any is copied; the checks keep their order.
      {"modulus over the size behind zeros", 6, {Bin(std::string(1000, '\0') + std::string(65, '\xff')), phi, Bin("")},
       "RSA key: the modulus and the totient must fit the key size"},
      {"a long modulus and totient 2", 6, {Bin(std::string(100000, '\xff')), Bin("\x02"), Bin("")},
       "RSA key: the totient must be at least 3"},
      {"a long totient", 6, {n, Bin(std::string(100000, '\xff')), Bin(std::string(100000, '\x01'))},
       "RSA key: the modulus and the totient must fit the key size"},
      {"two arguments", 7, {Bin("\x02"), e}, "Not enough parameters, must be 3"},
      {"integer exponent", 7, {Bin("\x02"), Create::NewInteger(3), n},
       "Parameter domain mismatch, expected BINARY but found INTEGER"},
      {"text seed", 9, {Str("seed")}, "Parameter domain mismatch, expected BINARY but found STRING"},
      {"nil seed", 20, {RTElement()}, "Parameter domain mismatch, expected BINARY but found NIL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearErrorState();
    EXPECT_TRUE(call(10, c.index, c.arguments).isNil());
    EXPECT_TRUE(failed());
    EXPECT_TRUE(logged(c.message)) << logText();
  }
  // 1024-byte operands are taken; a 4096-bit totient fits the 4096-bit member only.
  clearErrorState();
  EXPECT_FALSE(rsa(512, kEncrypt, {Bin(std::string(1024, '\x03')), Bin(std::string(1024, '\x01')), Bin(std::string(1024, '\x07'))}).isNil());
  const RTElement phi4096 = Bin("\x01" + std::string(511, '\0'));
  EXPECT_FALSE(rsa(4096, kByParams, {phi4096, phi4096, Bin("")}).isNil()) << logText();
  EXPECT_FALSE(failed()) << logText();
  // Zero bytes before a number or a seed change nothing.
  const std::string zeros(1000, '\0');
  const RTElement seed = Bin("seed"), key = rsa(512, kByParams, {n, phi, seed});
  const RTElement padded = rsa(512, kByParams, {Bin(zeros + bytesOfValue(n)), Bin(zeros + bytesOfValue(phi)), Bin(zeros + "seed")});
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(key == padded);
}

// Drawn from the generator that made p and q, the exponent repeated the draw whose next
// prime is p: for some seeds the next prime above E mod 2^256 was p or q.
TEST_F(Rsa, CreateKeyNeverRevealsAPrime) {
  for (unsigned long s = 1; s <= 200; ++s) {
    bigint seed;
    mpz_set_ui(seed.get(), s);
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed(state, seed.get());
    bigint p, q, n;
    do {
      mpz_urandomb(p.get(), state, 256);
      mpz_nextprime(p.get(), p.get());
      mpz_urandomb(q.get(), state, 256);
      mpz_nextprime(q.get(), q.get());
      mpz_mul(n.get(), p.get(), q.get());
    } while (mpz_sizeinbase(n.get(), 16) != 128 || mpz_cmp(p.get(), q.get()) == 0);
    gmp_randclear(state);

    const RTElement key = rsa(512, kKey, {BinOf(seed)});
    ASSERT_EQ(mpz_cmp(numberOf(key[text("N")]).get(), n.get()), 0) << s;
    bigint low = numberOf(key[text("E")]);
    mpz_fdiv_r_2exp(low.get(), low.get(), 256);
    mpz_nextprime(low.get(), low.get());
    EXPECT_NE(mpz_cmp(low.get(), p.get()), 0) << s;
    EXPECT_NE(mpz_cmp(low.get(), q.get()), 0) << s;
  }
  EXPECT_FALSE(failed()) << logText();
}

}  // namespace
