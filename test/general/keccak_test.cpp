// Keccak-256 as Ethereum uses it: known answers, the difference from SHA3-256, and an
// independent implementation as the judge.
#include "general/keccak.h"

#include <gtest/gtest.h>
#include <wolfssl/options.h>
#include <wolfssl/wolfcrypt/hash.h>
#include <wolfssl/wolfcrypt/sha3.h>

#include <array>
#include <string>

#include "general/hash_calculator.h"
#include "support/hash_test_support.h"

namespace {

using hash_test::Bytes;
using hash_test::bytesOf;
using hash_test::toHex;

std::string keccakHex(const Bytes& message) {
  Keccak256Calculator::CTX ctx;
  Keccak256Calculator::keccak_init(ctx);
  Keccak256Calculator::keccak_update(ctx, message.data(), message.size());
  std::array<uint8_t, 32> out;
  Keccak256Calculator::keccak_final(ctx, out.data());
  return toHex(out);
}

// wolfSSL's SHA-3 with its Keccak flag, or plain SHA3-256 without it.
std::string wolfSslHex(const Bytes& message, bool keccak) {
  wc_Sha3 sha3;
  EXPECT_EQ(wc_InitSha3_256(&sha3, nullptr, INVALID_DEVID), 0);
  if (keccak) wc_Sha3_SetFlags(&sha3, WC_HASH_SHA3_KECCAK256);
  wc_Sha3_256_Update(&sha3, message.data(), word32(message.size()));
  std::array<uint8_t, 32> out;
  wc_Sha3_256_Final(&sha3, out.data());
  wc_Sha3_256_Free(&sha3);
  return toHex(out);
}

// Every test of this fixture runs once per form of the absorption.
class Keccak256 : public ::testing::TestWithParam<tarvo::keccak::Implementation> {
 protected:
  void SetUp() override {
    m_previous = tarvo::keccak::active();
    if (!tarvo::keccak::use(GetParam())) GTEST_SKIP() << "the processor lacks this form";
  }
  void TearDown() override { tarvo::keccak::use(m_previous); }

 private:
  tarvo::keccak::Implementation m_previous = tarvo::keccak::Implementation::Portable;
};

TEST_P(Keccak256, KnownAnswers) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {"abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
      {"The quick brown fox jumps over the lazy dog",
       "4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15"},
  };
  for (const auto& [text, digest] : cases) {
    EXPECT_EQ(keccakHex(bytesOf(text)), digest) << '"' << text << '"';
    EXPECT_EQ(wolfSslHex(bytesOf(text), true), digest) << "judge, \"" << text << '"';
  }
}

// SHA3-256 differs only in its padding byte; a calculator with that padding would
// give these digests instead.
TEST_P(Keccak256, IsNotSha3) {
  const std::pair<std::string, const char*> sha3[] = {
      {"", "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
      {"abc", "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
  };
  for (const auto& [text, digest] : sha3) {
    EXPECT_EQ(wolfSslHex(bytesOf(text), false), digest);
    EXPECT_NE(keccakHex(bytesOf(text)), digest);
  }
}

// The permutation alone, on the all-zero state: the first lanes of the Keccak team's
// published intermediate values.
TEST(Keccak256Forms, PermutationOfZeroState) {
  uint64_t lanes[tarvo::keccak::kLanes] = {};
  tarvo::keccak::permute(lanes);
  EXPECT_EQ(lanes[0], 0xF1258F7940E1DDE7ULL);
  EXPECT_EQ(lanes[1], 0x84D5CCF933C0478AULL);
  EXPECT_EQ(lanes[2], 0xD598261EA65AA9EEULL);
  EXPECT_EQ(lanes[24], 0xEAF1FF7B5CECA249ULL);
}

// Every length up to four blocks, so that each padding case (the two padding bytes in
// one byte, in one block, and in a block of their own) is judged.
TEST_P(Keccak256, AgreesWithWolfSslAtEveryLength) {
  std::mt19937_64 random(1);
  const Bytes data = hash_test::randomBytes(random, 4 * tarvo::keccak::kRate + 1);
  for (size_t n = 0; n <= data.size(); ++n) {
    const Bytes message(data.begin(), data.begin() + n);
    ASSERT_EQ(keccakHex(message), wolfSslHex(message, true)) << "length " << n;
  }
}

// One call absorbs every byte it is given, well past 16-bit lengths.
TEST_P(Keccak256, SeventyThousandBytesInOneCall) {
  std::mt19937_64 random(70000);
  const Bytes message = hash_test::randomBytes(random, 70000);
  const std::string digest = keccakHex(message);
  EXPECT_EQ(digest, wolfSslHex(message, true));
  EXPECT_NE(digest, keccakHex(Bytes(message.begin(), message.begin() + 70000 - 65536)));
}

TEST_P(Keccak256, SplitFeedsEqualOneCall) {
  std::mt19937_64 random(3);
  for (int round = 0; round < 300; ++round) {
    const Bytes message = hash_test::randomBytes(random, random() % 900);
    Keccak256Calculator split;  // through the calculator's interface this time
    IHashCalculator& calculator = split;
    const std::vector<size_t> cuts = hash_test::randomSplit(random, message.size());
    for (size_t i = 1; i < cuts.size(); ++i) calculator.update(message.data() + cuts[i - 1], cuts[i] - cuts[i - 1]);
    std::array<uint8_t, 32> out;
    calculator.digest(out.data());
    ASSERT_EQ(toHex(out), keccakHex(message)) << "length " << message.size() << ", round " << round;
  }
}

TEST_P(Keccak256, ResetStartsANewMessage) {
  Keccak256Calculator calculator;
  const Bytes earlier(200, 'x');  // a whole block and a partial one
  calculator.update(earlier.data(), earlier.size());
  calculator.reset();
  calculator.update("abc", 3);
  std::array<uint8_t, 32> out;
  calculator.digest(out.data());
  EXPECT_EQ(toHex(out), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
}

INSTANTIATE_TEST_SUITE_P(BothForms, Keccak256,
                         ::testing::Values(tarvo::keccak::Implementation::Portable,
                                           tarvo::keccak::Implementation::Bmi),
                         [](const auto& info) {
                           return info.param == tarvo::keccak::Implementation::Portable ? "Portable" : "Bmi";
                         });

TEST(Keccak256Forms, AbsorptionsAgree) {
  if (!tarvo::keccak::cpuHasBmi()) GTEST_SKIP() << "the processor lacks BMI";
  std::mt19937_64 random(5);
  for (size_t blocks = 1; blocks <= 5; ++blocks) {
    const Bytes data = hash_test::randomBytes(random, tarvo::keccak::kRate * blocks);
    uint64_t a[tarvo::keccak::kLanes], b[tarvo::keccak::kLanes];
    for (size_t i = 0; i < tarvo::keccak::kLanes; ++i) a[i] = b[i] = random();
    tarvo::keccak::absorbPortable(a, data.data(), blocks);
    tarvo::keccak::absorbBmi(b, data.data(), blocks);
    EXPECT_TRUE(std::equal(a, a + tarvo::keccak::kLanes, b)) << blocks << " blocks";
  }
}

TEST(Keccak256Forms, ChoiceFollowsTheProcessor) {
  EXPECT_EQ(tarvo::keccak::active(), tarvo::keccak::cpuHasBmi() ? tarvo::keccak::Implementation::Bmi
                                                                : tarvo::keccak::Implementation::Portable);
}

}  // namespace
