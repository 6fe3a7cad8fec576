// Digest built-ins against published vectors: CAVP SHA-256 short messages, the RIPEMD-160
// reference vectors, RFC 4231 HMAC, and Keccak-256 (not SHA3-256) of the empty message.
#include <string>

#include "crypto_call.h"
#include "eval/primitives/crypto_hash_primitives.h"

namespace {

// The positions are the indexes within collection 14. The order is part of the test: a name moved
// here would call another digest.
enum Index { kKeccak, kSha256, kSha256d, kRipemd, kHash160, kHmac256, kHmac512 };

class CryptoHash : public CryptoCall {
 protected:
  // Uses EXPECT and not ASSERT because ASSERT returns without a value, which a function returning
  // a string does not allow. After a failure the result is therefore still converted, and the
  // caller's comparison runs as well.
  std::string digest(int index, std::initializer_list<RTElement> arguments) {
    const RTElement result = call(14, index, arguments);
    EXPECT_FALSE(failed()) << logText();
    return hexOfValue(result);
  }
};

TEST_F(CryptoHash, OneArgumentDigestsMatchPublishedVectors) {
  // Messages are kept as hex, so binary ones from the vectors and text passed through toHexText
  // share one form; BinHex turns them back into bytes before the call.
  struct Case {
    int index;
    std::string messageHex;
    const char* digest;
  };
  const std::string a = toHexText("a"), abc = toHexText("abc");
  // Two entries chain digests: kSha256d applies SHA-256 to its own 32-byte result, and kHash160
  // applies RIPEMD-160 to a SHA-256 result, which is why its digest has 20 bytes. The message of a
  // million letters runs over many blocks, unlike the short ones.
  const Case cases[] = {
      {kKeccak, "", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {kKeccak, abc, "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
      // CAVP SHA256ShortMsg.
      {kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {kSha256, "d3", "28969cdfa74a12c82f3bad960b0b000aca2ac329deea5c2328ebc6f2ba9802c1"},
      {kSha256, "11af", "5ca7133fa735326081558ac312c620eeca9970d1e70a4b95533d956f072d1f98"},
      {kSha256, "74ba2521", "b16aa56be3880d18cd41e68384cf1ec8c17680c45a02b1575dc1518923ae8b0e"},
      {kSha256, "06e076f5a442d5", "3fd877e27450e6bbd5d74bb82f9870c64c66e109418baa8e6bbcff355e287926"},
      {kSha256d, "", "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456"},
      // The RIPEMD-160 reference vectors.
      {kRipemd, "", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
      {kRipemd, a, "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
      {kRipemd, abc, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {kRipemd, toHexText("message digest"), "5d0689ef49d2fae572b881b123a85ffa21595f36"},
      {kRipemd, toHexText("abcdefghijklmnopqrstuvwxyz"), "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
      {kRipemd, toHexText("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
      {kRipemd, toHexText("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
       "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
      {kRipemd, toHexText(std::string(1000000, 'a')), "52783243c1697bdbe16d37f97f68f08325dc1528"},
      {kHash160, abc, "bb1be98c142444d7a56aa3981c3942a978e4dc33"},
  };
  for (const Case& c : cases) {
    // Cut to 40 digits because the longest message has two million.
    SCOPED_TRACE(std::to_string(c.index) + " " + c.messageHex.substr(0, 40));
    clearErrorState();
    EXPECT_EQ(digest(c.index, {BinHex(c.messageHex)}), c.digest);
  }
}

TEST_F(CryptoHash, HmacTakesTheKeyFirstAndAcceptsEmptyKeys) {
  // Key and message are raw bytes here, not hex. The key of 131 bytes is longer than the block of
  // either hash, 64 bytes for SHA-256 and 128 for SHA-512, so both have to hash it before use. The
  // empty key must be accepted, not taken for a missing one.
  struct Case {
    std::string key, message;
    const char* sha256;
    const char* sha512;
  };
  // RFC 4231 cases 1, 2 and 6; the empty key and message checked with Python's hmac.
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad",
       "b936cee86c9f87aa5d3c6f2e84cb5a4239a5fe50480a6ec66b70ab5b1f4ac6730c6c515421b327ec1d69402e53dfb49ad7381eb067b338fd7b0cb22247225d47"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    clearErrorState();
    EXPECT_EQ(digest(kHmac256, {Bin(c.key), Bin(c.message)}), c.sha256);
    EXPECT_EQ(digest(kHmac512, {Bin(c.key), Bin(c.message)}), c.sha512);
  }
  // The first case with key and message exchanged. A different digest shows that the arguments
  // have distinct roles and that the key comes first.
  EXPECT_NE(digest(kHmac256, {Bin("Hi There"), Bin(std::string(20, '\x0b'))}), cases[0].sha256);
}

TEST_F(CryptoHash, HmacFailuresNameTheLibraryCallThatFailed) {
  // The built-ins fix the hash type, so a refused one reaches the helper only directly.
  const unsigned char key[] = {1, 2, 3};
  // The same three bytes serve as key and as message; their content is irrelevant, since the type
  // 99 is refused when the key is set.
  const auto bytes = Primitives::HashPrimitiveHelpers::hmac(99, 32, key, sizeof key, key, sizeof key);
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(failed());
  // The text stops at the minus sign, so any negative code satisfies it and the library's exact
  // number is not fixed here.
  EXPECT_TRUE(logged("wc_HmacSetKey failed. Error code: -")) << logText();
  EXPECT_FALSE(logged("hmac key")) << logText();
}

TEST_F(CryptoHash, ArgumentsAreBinaryOnlyAndCounted) {
  // A surplus argument is left for the result to be applied to, as every call does.
  call(14, kSha256, {Bin(""), Bin("")});
  EXPECT_TRUE(failed());
  clearErrorState();

  // Text is not converted to its bytes: a caller has to pass a BINARY, even though "abc" has an
  // obvious byte form.
  call(14, kSha256, {Str("abc")});
  EXPECT_TRUE(logged("Parameter domain mismatch, expected BINARY but found STRING")) << logText();
  clearErrorState();
  // A missing message is an error, not an empty one; an empty message passed explicitly is valid,
  // as the last HMAC case shows.
  call(14, kHmac256, {Bin("key")});
  EXPECT_TRUE(logged("Not enough parameters, must be 2")) << logText();
}

}  // namespace
