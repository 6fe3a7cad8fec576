// SHA-256 against the published vectors, through both forms of the compression function.
#include "general/sha256.h"

#include <gtest/gtest.h>
#include <wolfssl/options.h>
#include <wolfssl/wolfcrypt/sha256.h>

#include <array>
#include <string>

#include "general/hash_calculator.h"
#include "support/hash_test_support.h"

namespace {

using hash_test::Bytes;
using hash_test::bytesOf;
using hash_test::fromHex;
using hash_test::toHex;
using tarvo::sha256::Implementation;

// Hashes the whole message with a single update and returns the digest as hex text. The calculator
// runs on whichever compression form is active at that moment, so a call inside a parameterised
// test exercises that test's form. An empty message reaches update with size 0 and a data pointer
// that may be null.
std::string sha256Hex(const Bytes& message) {
  SHA256Calculator calculator;
  calculator.update(message.data(), message.size());
  std::array<uint8_t, 32> out;
  calculator.digest(out.data());
  return toHex(out);
}

// One known answer: source only labels a failure, and digest is compared as text, so it has to be
// spelled exactly as toHex prints it, in lower case.
struct Vector {
  const char* source;
  Bytes message;
  const char* digest;
};

// Builds the table anew on each call, the two messages of a million bytes included, so call it
// once per test and not inside a loop.
std::vector<Vector> publishedVectors() {
  // The zero-filled rows around 55 bytes matter because padding adds one marker byte and an 8-byte
  // length: 55 + 1 + 8 = 64 still fits one block, while 56 bytes need a second one. A message of
  // 64 bytes fills its block, which leaves the padding a block of its own.
  return {
      // The examples of the standard itself.
      {"FIPS 180-4 one block", bytesOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"FIPS 180-4 two blocks", bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"FIPS 180-4 896 bits",
       bytesOf("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopq"
               "rstnopqrstu"),
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"FIPS 180-4 one million a", Bytes(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // CAVP short messages (SHA256ShortMsg).
      {"CAVP short 0", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"CAVP short 8", fromHex("d3"), "28969cdfa74a12c82f3bad960b0b000aca2ac329deea5c2328ebc6f2ba9802c1"},
      {"CAVP short 16", fromHex("11af"), "5ca7133fa735326081558ac312c620eeca9970d1e70a4b95533d956f072d1f98"},
      {"CAVP short 24", fromHex("b4190e"), "dff2e73091f6c05e528896c4c831b9448653dc2ff043528f6769437bc7b975c2"},
      {"CAVP short 32", fromHex("74ba2521"), "b16aa56be3880d18cd41e68384cf1ec8c17680c45a02b1575dc1518923ae8b0e"},
      {"CAVP short 40", fromHex("c299209682"), "f0887fe961c9cd3beab957e8222494abb969b1ce4c6557976df8b0f6d20e9166"},
      {"CAVP short 48", fromHex("e1dc724d5621"), "eca0a060b489636225b4fa64d267dabbe44273067ac679f20820bddc6b6a90ac"},
      {"CAVP short 56", fromHex("06e076f5a442d5"), "3fd877e27450e6bbd5d74bb82f9870c64c66e109418baa8e6bbcff355e287926"},
      {"CAVP short 64", fromHex("5738c929c4f4ccb6"), "963bb88f27f512777aab6c8b1a02c70ec0ad651d428f870036e1917120fb48bf"},
      {"CAVP short 72", fromHex("3334c58075d3f4139e"), "078da3d77ed43bd3037a433fd0341855023793f9afd08b4b08ea1e5597ceef20"},
      // CAVP long messages (SHA256LongMsg).
      {"CAVP long 1304",
       fromHex("451101250ec6f26652249d59dc974b7361d571a8101cdfd36aba3b5854d3ae086b5fdd4597721b66e3c0dc5d8c606d9657d0e3"
               "23283a5217d1f53f2f284f57b85c8a61ac8924711f895c5ed90ef17745ed2d728abd22a5f7a13479a462d71b56c19a74a40b65"
               "5c58edfe0a188ad2cf46cbf30524f65d423c837dd1ff2bf462ac4198007345bb44dbb7b1c861298cdf61982a833afc728fae1e"
               "da2f87aa2c9480858bec"),
       "3c593aa539fdcdae516cdf2f15000f6634185c88f505b39775fb9ab137a10aa2"},
      {"CAVP long 2096",
       fromHex("6b918fb1a5ad1f9c5e5dbdf10a93a9c8f6bca89f37e79c9fe12a57227941b173ac79d8d440cde8c64c4ebc84a4c803d198a296"
               "f3de060900cc427f58ca6ec373084f95dd6c7c427ecfbf781f68be572a88dbcbb188581ab200bfb99a3a816407e7dd6dd21003"
               "554d4f7a99c93ebfce5c302ff0e11f26f83fe669acefb0c1bbb8b1e909bd14aa48ba3445c88b0e1190eef765ad898ab8ca2fe5"
               "07015f1578f10dce3c11a55fb9434ee6e9ad6cc0fdc4684447a9b3b156b908646360f24fec2d8fa69e2c93db78708fcd2eef74"
               "3dcb9353819b8d667c48ed54cd436fb1476598c4a1d7028e6f2ff50751db36ab6bc32435152a00abd3d58d9a8770d9a3e52d5a"
               "3628ae3c9e0325"),
       "46500b6ae1ab40bde097ef168b0f3199049b55545a1588792d39d594f493dca7"},
      // NIST's additional SHA-256 examples: the padding boundaries at 55, 56, 57 and 64 bytes.
      {"NIST additional 1 byte", fromHex("bd"), "68325720aabd7c82f30f554b313d0570c95accbb7dc4b5aae11204c08ffe732b"},
      {"NIST additional 4 bytes", fromHex("c98c8e55"), "7abc22c0ae5af26ce93dbb94433a0e0b2e119d014f8e7f65bd56c61ccccd9504"},
      {"NIST additional 55 zeros", Bytes(55, 0), "02779466cdec163811d078815c633f21901413081449002f24aa3e80f0b88ef7"},
      {"NIST additional 56 zeros", Bytes(56, 0), "d4817aa5497628e7c77e6b606107042bbba3130888c5f47a375e6179be789fbb"},
      {"NIST additional 57 zeros", Bytes(57, 0), "65a16cb7861335d5ace3c60718b5052e44660726da4cd13bb745381b235a1785"},
      {"NIST additional 64 zeros", Bytes(64, 0), "f5a5fd42d16a20302798ef6ed309979b43003d2320d9f0e8ea9831a92759fb4b"},
      {"NIST additional 1000 zeros", Bytes(1000, 0), "541b3e9daa09b20bf85fa273e5cbd3e80185aa4ec298e765db87742b70138a53"},
      {"NIST additional 1000 A", Bytes(1000, 0x41), "c2e686823489ced2017f6059b8b239318b6364f6dcd835d0a519105a1eadd6e4"},
      {"NIST additional 1005 U", Bytes(1005, 0x55), "f4d62ddec0f3dd90ea1380fa16a5ff8dc4c54b21740650f24afc4120903552b0"},
      {"NIST additional 1000000 zeros", Bytes(1000000, 0),
       "d29751f2649b32ff572b5e0a9f541ea660a50f94ff0beedfb0b692b924cc8025"},
  };
}

// Every test of this fixture runs once per form of the compression function.
class Sha256Test : public ::testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override {
    // Read before use() switches the form. GoogleTest runs TearDown even when SetUp skips, so the
    // saved value must be in place by then.
    m_previous = tarvo::sha256::active();
    if (!tarvo::sha256::use(GetParam())) GTEST_SKIP() << "the processor lacks this form";
  }
  // The chosen form outlives the test object, so it is put back here. Otherwise a Portable run
  // would leave its choice behind for later tests, and ChoiceFollowsTheProcessor would fail on a
  // processor with the extensions.
  void TearDown() override { tarvo::sha256::use(m_previous); }

 private:
  // The initial value is only a placeholder, since SetUp overwrites it before TearDown reads it.
  Implementation m_previous = Implementation::Portable;
};

TEST_P(Sha256Test, PublishedVectors) {
  for (const Vector& v : publishedVectors()) EXPECT_EQ(sha256Hex(v.message), v.digest) << v.source;
}

// CAVP Monte Carlo test (SHA256Monte): each checkpoint is the last of 1000 chained digests
// of the three digests before it.
TEST_P(Sha256Test, CavpMonteCarlo) {
  // Entries must stay in ascending order of round, because the loop below only ever looks at the
  // next one.
  const std::pair<int, const char*> checkpoints[] = {
      {0, "e93c330ae5447738c8aa85d71a6c80f2a58381d05872d26bdd39f1fcd4f2b788"},
      {1, "2e78f8c8772ea7c9331d41ed3f9cdf27d8f514a99342ee766ee3b8b0d0b121c0"},
      {99, "6a912ba4188391a78e6f13d88ed2d14e13afce9db6f7dcbf4a48c24f3db02778"},
  };
  Bytes seed = fromHex("6d1e72ad03ddeb5de891e572e2396f8da015d899ef0e79503152d6010a3fe691");
  size_t next = 0;
  for (int j = 0; j < 100; ++j) {
    // Each round starts with three copies of the seed, so its first message is the same 32 bytes
    // three times over.
    Bytes md[3] = {seed, seed, seed};
    // Counting from 3 to 1002 gives the 1000 digests of a round.
    for (int i = 3; i < 1003; ++i) {
      SHA256Calculator calculator;
      // The three parts make one message of 96 bytes, so the third update completes the first
      // 64-byte block and leaves 32 bytes over.
      for (const Bytes& part : md) calculator.update(part.data(), part.size());
      // The window slides only after all three parts have been fed: the oldest digest drops out
      // and the new one is written over md[2], which already has the 32 bytes of room it needs.
      md[0] = md[1];
      md[1] = md[2];
      calculator.digest(md[2].data());
    }
    seed = md[2];
    // The bounds test comes first, so that nothing past the last checkpoint is read once all have
    // been met.
    if (next < std::size(checkpoints) && checkpoints[next].first == j) {
      EXPECT_EQ(toHex(seed), checkpoints[next].second) << "checkpoint " << j;
      ++next;
    }
  }
  // Catches a checkpoint that was never compared, which would otherwise pass unnoticed.
  EXPECT_EQ(next, std::size(checkpoints));
}

TEST_P(Sha256Test, SplitFeedsEqualOneCall) {
  // A fixed seed makes the rounds repeat, so a reported round and length can be reproduced.
  std::mt19937_64 random(20261214);
  for (int round = 0; round < 300; ++round) {
    const Bytes message = hash_test::randomBytes(random, random() % 700);
    SHA256Calculator split;
    const std::vector<size_t> cuts = hash_test::randomSplit(random, message.size());
    // Neighbouring cuts bound one piece: cuts of 0, 10 and 64 would feed bytes 0 to 9, then 10 to
    // 63. Two equal cuts give an empty update.
    for (size_t i = 1; i < cuts.size(); ++i) split.update(message.data() + cuts[i - 1], cuts[i] - cuts[i - 1]);
    std::array<uint8_t, 32> out;
    split.digest(out.data());
    ASSERT_EQ(toHex(out), sha256Hex(message)) << "length " << message.size() << ", round " << round;
  }
}

// An independent implementation as the judge, at every length around the block boundaries.
TEST_P(Sha256Test, AgreesWithWolfSslAtEveryLength) {
  std::mt19937_64 random(7);
  // One buffer serves all lengths: each n hashes its first n bytes, from the empty message up to
  // 400 bytes, which is six full blocks and 16 bytes more.
  const Bytes data = hash_test::randomBytes(random, 400);
  for (size_t n = 0; n <= data.size(); ++n) {
    wc_Sha256 reference;
    ASSERT_EQ(wc_InitSha256(&reference), 0);
    wc_Sha256Update(&reference, data.data(), word32(n));
    std::array<uint8_t, 32> expected;
    wc_Sha256Final(&reference, expected.data());
    wc_Sha256Free(&reference);
    ASSERT_EQ(sha256Hex(Bytes(data.begin(), data.begin() + n)), toHex(expected)) << "length " << n;
  }
}

// A reset forgets the earlier message, a partial block included.
TEST_P(Sha256Test, ResetStartsANewMessage) {
  SHA256Calculator calculator;
  // 73 bytes are one full block and 9 left over, so reset has to clear both the chaining state and
  // the buffered tail for the digest below to be that of "abc" alone.
  const std::string earlier(73, 'x');  // more than one block
  calculator.update(earlier.data(), earlier.size());
  calculator.reset();
  calculator.update("abc", 3);
  std::array<uint8_t, 32> out;
  calculator.digest(out.data());
  EXPECT_EQ(toHex(out), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

INSTANTIATE_TEST_SUITE_P(BothForms, Sha256Test,
                         ::testing::Values(Implementation::Portable, Implementation::ShaExtensions),
                         [](const auto& info) {
                           // These become the test name suffixes, which GoogleTest requires to be
                           // unique and free of spaces and punctuation.
                           return info.param == Implementation::Portable ? "Portable" : "ShaExtensions";
                         });

// The two forms compress the same multi-block runs to the same state.
TEST(Sha256Forms, CompressFunctionsAgree) {
  // The extension form is called directly below, without use() to turn it down, so this check must
  // come before it: a processor without those instructions would fault.
  if (!tarvo::sha256::cpuHasShaExtensions()) GTEST_SKIP() << "the processor lacks the SHA extensions";
  std::mt19937_64 random(99);
  for (size_t blocks = 1; blocks <= 9; ++blocks) {
    const Bytes data = hash_test::randomBytes(random, 64 * blocks);
    uint32_t a[8], b[8];
    // Both forms start from the same random state instead of the standard's initial one, so
    // agreement does not hang on one starting value.
    for (int i = 0; i < 8; ++i) a[i] = b[i] = uint32_t(random());
    // Each function updates its state array in place, hence the two copies.
    tarvo::sha256::compressPortable(a, data.data(), blocks);
    tarvo::sha256::compressShaExtensions(b, data.data(), blocks);
    EXPECT_TRUE(std::equal(a, a + 8, b)) << blocks << " blocks";
  }
}

// The run-time choice takes the SHA extensions where the processor has them.
TEST(Sha256Forms, ChoiceFollowsTheProcessor) {
  // Holds only while no earlier test leaves another form selected, which is why the fixture
  // restores it.
  EXPECT_EQ(tarvo::sha256::active(), tarvo::sha256::cpuHasShaExtensions() ? Implementation::ShaExtensions
                                                                          : Implementation::Portable);
}

}  // namespace
