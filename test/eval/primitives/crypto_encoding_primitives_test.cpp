// Encoding built-ins: Base58 and Base58Check with the strings published with BIP32, RLP
// encoding with the RLP examples and its bounds, and the BIP173/BIP350 lists under the
// rules of these functions (any bytes, standard regrouping, no address rules).
#include <string>

#include "crypto_call.h"
#include "domains/value_depth.h"

namespace {

// The position of each name is the index passed to call() with collection 16, so the order must
// match that of the built-ins.
enum Index { kB58Enc, kB58Dec, kB58cEnc, kB58cDec, kRlpEnc, kB32Enc, kB32Dec, kB32mEnc, kB32mDec };

class Encoding : public CryptoCall {
 protected:
  RTElement enc(int index, std::initializer_list<RTElement> arguments) { return call(16, index, arguments); }
};

// Each leading zero byte becomes one '1', and the rest is a number in base 58. 000001 gives "11"
// for its two zero bytes and "2" for the value 1; 0x61 is 97 = 1 * 58 + 39, the digits '2' and
// 'g'.
TEST_F(Encoding, Base58RoundTripsAndRefusesCharactersOutsideTheAlphabet) {
  const struct {
    const char* hex;
    const char* text;
  } cases[] = {{"", ""}, {"00", "1"}, {"000001", "112"}, {"61", "2g"}, {"626262", "a3gV"}, {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(textOfValue(enc(kB58Enc, {BinHex(c.hex)})), c.text);
    EXPECT_EQ(hexOfValue(enc(kB58Dec, {Str(c.text)})), c.hex);
    ASSERT_FALSE(failed()) << logText();
  }
  for (const std::string& text : {std::string("10"), std::string("1O"), std::string("abI"), std::string("l"), std::string("2\xb2")}) {
    clearErrorState();
    EXPECT_TRUE(enc(kB58Dec, {Str(text)}).isNil());
    EXPECT_TRUE(logged("Base58Decode: Invalid character in base58 string")) << logText();
  }
}

TEST_F(Encoding, Base58CheckReadsThePublishedExtendedKeys) {
  // BIP32 test vector 1, chain m: its version bytes lead the payload.
  const struct {
    const char* text;
    const char* version;
  } keys[] = {
      {"xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8", "0488b21e"},
      {"xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi", "0488ade4"},
  };
  for (const auto& key : keys) {
    // Decoding strips the checksum after checking it, so what remains is the payload alone, ready
    // to be encoded again below.
    const std::string payload = hexOfValue(enc(kB58cDec, {Str(key.text)}));
    ASSERT_FALSE(failed()) << logText();
    // An extended key has 78 bytes, at two hex digits each; the first 8 digits are the 4 version
    // bytes compared next.
    EXPECT_EQ(payload.size(), 78u * 2);
    EXPECT_EQ(payload.substr(0, 8), key.version);
    EXPECT_EQ(textOfValue(enc(kB58cEnc, {BinHex(payload)})), key.text);
  }
  // Address of BIP13's era: version 0 and HASH160 payload.
  EXPECT_EQ(textOfValue(enc(kB58cEnc, {BinHex("00010966776006953d5567439e5e39f86a0d273bee")})), "16UwLL9Risc3QfPqBUvKofHmBQ7wMtjvM");
  // Payloads of zero bytes only, or of none, show that leading zeros survive the round trip with a
  // checksum behind them: the count of bytes must come back, not just the numeric value.
  for (const std::string& payload : {std::string(""), std::string("00"), std::string("000000")}) {
    const RTElement text = enc(kB58cEnc, {BinHex(payload)});
    EXPECT_EQ(hexOfValue(enc(kB58cDec, {text})), payload);
  }
  ASSERT_FALSE(failed()) << logText();

  // The empty BINARY holds no buffer at all: its checksum is appended without a copy from
  // the null pointer (the sanitizers' run of this case is the check).
  const RTElement empty = BinHex("");
  // Guards the premise of this case: if the empty value ever got a buffer, the encoding below
  // would still match but no longer cover the null pointer.
  ASSERT_EQ(empty.getBinary().raw_data(), nullptr);
  // With no payload the text is the checksum alone: the first four bytes of the double SHA-256 of
  // the empty message, 5df6e0e2, written in base 58.
  EXPECT_EQ(textOfValue(enc(kB58cEnc, {empty})), "3QJmnh");
  ASSERT_FALSE(failed()) << logText();

  // The length is judged on decoded bytes, not characters: "112" decodes to 000001, hence "got:
  // 3". The address differs from the valid one above in its last letter only, so it has the right
  // length and fails on the checksum. The last text is one character over the limit.
  const struct {
    std::string text;
    const char* message;
  } bad[] = {
      {"", "Base58Check payload too short (need >=4 bytes for checksum), got: 0"},
      {"112", "Base58Check payload too short (need >=4 bytes for checksum), got: 3"},
      {"16UwLL9Risc3QfPqBUvKofHmBQ7wMtjvN", "Base58Check checksum mismatch"},
      {std::string(1401, '2'), "exceeds the limit of 1400 characters"},
  };
  for (const auto& b : bad) {
    clearErrorState();
    EXPECT_TRUE(enc(kB58cDec, {Str(b.text)}).isNil());
    EXPECT_TRUE(logged(b.message)) << logText();
  }
  clearErrorState();
  // 1020 payload bytes and the checksum fill the codec's 1024.
  EXPECT_FALSE(enc(kB58cEnc, {Bin(std::string(1020, '\x7f'))}).isNil());
  // 1021 bytes and the 4 of the checksum make 1025, one more than the codec takes.
  EXPECT_TRUE(enc(kB58cEnc, {Bin(std::string(1021, '\x7f'))}).isNil());
  EXPECT_TRUE(logged("exceeds the limit of 1024 bytes")) << logText();
}

TEST_F(Encoding, RlpEncodesBinariesAndListsAsPublished) {
  const RTElement E = Array({});
  const std::string lorem = "Lorem ipsum dolor sit amet, consectetur adipisicing elit";
  // The prefix depends on size. A single byte below 0x80 stands for itself, while 0x80 needs the
  // prefix 81. Up to 55 bytes the prefix is 0x80 plus the length, so 55 gives b7; lorem has 56
  // bytes and is the first to need a separate length byte, b8 38. Lists work alike from c0: "cat"
  // and "dog" take 4 bytes each, which gives c8.
  const struct {
    RTElement value;
    std::string hex;
  } cases[] = {
      {Bin(""), "80"},
      {BinHex("00"), "00"},
      {BinHex("7f"), "7f"},
      {BinHex("80"), "8180"},
      {BinHex("0400"), "820400"},
      {Bin("dog"), "83646f67"},
      {Bin(std::string(55, 'a')), "b7" + toHexText(std::string(55, 'a'))},
      {Bin(lorem), "b838" + toHexText(lorem)},
      {E, "c0"},
      {Create::NewImmutableDictionary(false), "c0"},
      {Array({BinHex("01"), BinHex("02")}), "c20102"},
      {Array({Bin("cat"), Bin("dog")}), "c88363617483646f67"},
      {Array({E, Array({E}), Array({E, Array({E})})}), "c7c0c1c0c3c0c1c0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex.substr(0, 16));
    EXPECT_EQ(hexOfValue(enc(kRlpEnc, {c.value})), c.hex);
    // And back: _rlp_decode gives the binary, or a list that encodes to the same bytes.
    const RTElement decoded = call(6, 16, {BinHex(c.hex)});
    // Only binaries are compared as values. An empty array and an empty dictionary both encode to
    // c0, so the decoder cannot tell which one was given; lists are therefore compared by their
    // second encoding.
    if (c.value.matchDomain(D_Binary::instance())) {
      EXPECT_TRUE(decoded == c.value);
    }
    EXPECT_EQ(hexOfValue(enc(kRlpEnc, {decoded})), c.hex);
    ASSERT_FALSE(failed()) << logText();
  }
  // Text keys: the values only, in the dictionary's order.
  RTElement keyed = Create::NewImmutableDictionary(false);
  keyed = D_ImmutableDictionary::immutableAdd(keyed, Str("only"), Bin("dog"));
  // The payload is 83 and the three letters, 4 bytes, hence c4; the key "only" leaves no trace in
  // the output.
  EXPECT_EQ(hexOfValue(enc(kRlpEnc, {keyed})), "c483646f67");

  // The last value hides its integer two arrays down, next to a binary that is fine by itself: one
  // unsupported item at any depth refuses the whole value.
  for (const RTElement& bad : {Str("dog"), Create::NewInteger(1), RTElement(), Array({Array({Bin(""), Create::NewInteger(1)})})}) {
    clearErrorState();
    EXPECT_TRUE(enc(kRlpEnc, {bad}).isNil());
    // The three escapes are the UTF-8 bytes of the dash in the message.
    EXPECT_TRUE(logged("_rlp_encode: unsupported value type \xE2\x80\x94 only bin and array are supported")) << logText();
  }
}

TEST_F(Encoding, RlpNestingIsBoundedWithoutNativeRecursionAndSharedListsAreWalkedOnce) {
  // Counts the innermost empty array as the first level, which is why the loop starts at 1:
  // nested(1) is [] and nested(3) is [[[]]].
  auto nested = [](int levels) {
    RTElement value = Array({});
    for (int i = 1; i < levels; ++i) value = Array({value});
    return value;
  };
  // Values nest at most kMaxValueDepth levels, within the encoder's 1024: the deepest encodes.
  const RTElement atBound = enc(kRlpEnc, {nested(tarvo::kMaxValueDepth)});
  ASSERT_FALSE(failed()) << logText();
  // Every list writes its prefix before its payload, so the innermost empty list, c0, ends the
  // output however long the prefixes of the outer levels become.
  EXPECT_EQ(bytesOfValue(atBound).back(), '\xc0');

  // 40 levels of [x, x]: 2^40 leaves, refused by size after 40 conversions. That the call
  // returns at all shows it: a walk per leaf would not end.
  clearErrorState();
  RTElement doubled = Bin("x");
  // Both slots take the same value, so 40 steps build the whole structure, though written out in
  // full it would hold 2^40 leaves.
  for (int i = 0; i < 40; ++i) doubled = Array({doubled, doubled});
  EXPECT_TRUE(enc(kRlpEnc, {doubled}).isNil());
  EXPECT_TRUE(logged("RLP encode: the encoding exceeds")) << logText();

  // 10 levels stay small and give 2^10 copies of the leaf.
  clearErrorState();
  RTElement small = Bin("x");
  for (int i = 0; i < 10; ++i) small = Array({small, small});
  const std::string bytes = bytesOfValue(enc(kRlpEnc, {small}));
  ASSERT_FALSE(failed()) << logText();
  // Counting bytes is exact here. The leaf 0x78 is below 0x80 and encodes as itself, and no prefix
  // contains that byte: the payload sizes per level are 2, 6, 14, 30, 62, 128, 260, 526, 1058 and
  // 2122.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 'x'), 1024);
}

TEST_F(Encoding, Bech32VectorsFollowTheByteRegrouping) {
  // Outcome under each variant: part and data hex, or null for refused. Segwit addresses
  // carry their version as a 5-bit value, so most do not regroup into whole bytes.
  const struct {
    // The symbols after the last '1', less the six of the checksum, are joined as 5-bit values and
    // cut into bytes. Fewer than 5 bits may remain, and they must be zero. In BC1SW50QA3JX3S the
    // data is S, W, 5, 0, Q, or 16, 14, 20, 15, 0: 25 bits that give 83 a8 f0 and one zero bit. A
    // witness program of 20 bytes has 33 symbols, 165 bits, which leaves 5 over and is refused.
    const char* text;
    // The part comes back in lower case, also for a text in upper case: A12UEL5L gives "a".
    const char* part;
    const char* data;
    // The two variants differ in the constant of their checksum, and no row is accepted under
    // both. A text can also fail under both with a good checksum: the 82 'l' symbols after "11"
    // make 410 bits, 51 bytes and two remaining one bits, where the same number of 'q' leaves two
    // zero bits and passes.
    const char* partM;
    const char* dataM;
  } cases[] = {
      {"A12UEL5L", "a", "", nullptr, nullptr},
      {"a12uel5l", "a", "", nullptr, nullptr},
      {"an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs", "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio", "", nullptr, nullptr},
      {"abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", "abcdef", "00443214c74254b635cf84653a56d7c675be77df", nullptr, nullptr},
      {"11qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqc8247j", "1", "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000", nullptr, nullptr},
      {"split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w", "split", "c5f38b70305f519bf66d85fb6cf03058f3dde463ecd7918f2dc743918f2d", nullptr, nullptr},
      {"?1ezyfcl", "?", "", nullptr, nullptr},
      {" 1nwldj5", nullptr, nullptr, nullptr, nullptr},
      {"\x7f""1axkwrx", nullptr, nullptr, nullptr, nullptr},
      {"\x80""1eym55h", nullptr, nullptr, nullptr, nullptr},
      {"an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx", nullptr, nullptr, nullptr, nullptr},
      {"pzry9x0s0muk", nullptr, nullptr, nullptr, nullptr},
      {"1pzry9x0s0muk", nullptr, nullptr, nullptr, nullptr},
      {"x1b4n0q5v", nullptr, nullptr, nullptr, nullptr},
      {"li1dgmt3", nullptr, nullptr, nullptr, nullptr},
      {"de1lg7wt\xff""", nullptr, nullptr, nullptr, nullptr},
      {"A1G7SGD8", nullptr, nullptr, nullptr, nullptr},
      {"10a06t8", nullptr, nullptr, nullptr, nullptr},
      {"1qzzfhee", nullptr, nullptr, nullptr, nullptr},
      {"BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4", nullptr, nullptr, nullptr, nullptr},
      {"tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7", "tb", "00c318a1e0a628b34025e8c9019ab6d09b64c2b3c66a693d0dc63194b024819310", nullptr, nullptr},
      {"bc1pw508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7k7grplx", nullptr, nullptr, nullptr, nullptr},
      {"BC1SW50QA3JX3S", "bc", "83a8f0", nullptr, nullptr},
      {"bc1zw508d6qejxtdg4y5r3zarvaryvg6kdaj", nullptr, nullptr, nullptr, nullptr},
      {"tb1qqqqqp399et2xygdj5xreqhjjvcmzhxw4aywxecjdzew6hylgvsesrxh6hy", "tb", "00000006252e56a3110d950c3c82f29331b15cceaf48e3671268b2ed5c9f432198", nullptr, nullptr},
      {"tc1qw508d6qejxtdg4y5r3zarvary0c5xw7kg3g4ty", nullptr, nullptr, nullptr, nullptr},
      {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t5", nullptr, nullptr, nullptr, nullptr},
      {"BC13W508D6QEJXTDG4Y5R3ZARVARY0C5XW7KN40WF2", nullptr, nullptr, nullptr, nullptr},
      {"bc1rw5uspcuh", nullptr, nullptr, nullptr, nullptr},
      {"bc10w508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7kw5rljs90", nullptr, nullptr, nullptr, nullptr},
      {"BC1QR508D6QEJXTDG4Y5R3ZARVARYV98GJ9P", nullptr, nullptr, nullptr, nullptr},
      {"tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sL5k7", nullptr, nullptr, nullptr, nullptr},
      {"bc1zw508d6qejxtdg4y5r3zarvaryvqyzf3du", "bc", "13a8f3b740cc8cb6a2a4a0e22e8d9d1918", nullptr, nullptr},
      {"tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3pjxtptv", nullptr, nullptr, nullptr, nullptr},
      {"bc1gmk9yu", "bc", "", nullptr, nullptr},
      {"A1LQFN3A", nullptr, nullptr, "a", ""},
      {"a1lqfn3a", nullptr, nullptr, "a", ""},
      {"an83characterlonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11sg7hg6", nullptr, nullptr, "an83characterlonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber1", ""},
      {"abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx", nullptr, nullptr, "abcdef", "ffbbcdeb38bdab49ca307b9ac5a928398a418820"},
      {"11llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllludsr8", nullptr, nullptr, nullptr, nullptr},
      {"split1checkupstagehandshakeupstreamerranterredcaperredlc445v", nullptr, nullptr, "split", "c5f38b70305f519bf66d85fb6cf03058f3dde463ecd7918f2dc743918f2d"},
      {"?1v759aa", nullptr, nullptr, "?", ""},
      {" 1xj0phk", nullptr, nullptr, nullptr, nullptr},
      {"\x7f""1g6xzxy", nullptr, nullptr, nullptr, nullptr},
      {"\x80""1vctc34", nullptr, nullptr, nullptr, nullptr},
      {"an84characterslonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11d6pts4", nullptr, nullptr, nullptr, nullptr},
      {"qyrz8wqd2c9m", nullptr, nullptr, nullptr, nullptr},
      {"1qyrz8wqd2c9m", nullptr, nullptr, nullptr, nullptr},
      {"y1b0jsk6g", nullptr, nullptr, nullptr, nullptr},
      {"lt1igcx5c0", nullptr, nullptr, nullptr, nullptr},
      {"in1muywd", nullptr, nullptr, nullptr, nullptr},
      {"mm1crxm3i", nullptr, nullptr, nullptr, nullptr},
      {"au1s5cgom", nullptr, nullptr, nullptr, nullptr},
      {"M1VUXWEZ", nullptr, nullptr, nullptr, nullptr},
      {"16plkw9", nullptr, nullptr, nullptr, nullptr},
      {"1p2gdwpf", nullptr, nullptr, nullptr, nullptr},
      {"BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4", nullptr, nullptr, nullptr, nullptr},
      {"tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7", "tb", "00c318a1e0a628b34025e8c9019ab6d09b64c2b3c66a693d0dc63194b024819310", nullptr, nullptr},
      {"bc1pw508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7kt5nd6y", nullptr, nullptr, nullptr, nullptr},
      {"BC1SW50QGDZ25J", nullptr, nullptr, "bc", "83a8f0"},
      {"bc1zw508d6qejxtdg4y5r3zarvaryvaxxpcs", nullptr, nullptr, nullptr, nullptr},
      {"tb1qqqqqp399et2xygdj5xreqhjjvcmzhxw4aywxecjdzew6hylgvsesrxh6hy", "tb", "00000006252e56a3110d950c3c82f29331b15cceaf48e3671268b2ed5c9f432198", nullptr, nullptr},
      {"tb1pqqqqp399et2xygdj5xreqhjjvcmzhxw4aywxecjdzew6hylgvsesf3hn0c", nullptr, nullptr, "tb", "08000006252e56a3110d950c3c82f29331b15cceaf48e3671268b2ed5c9f432198"},
      {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0", nullptr, nullptr, "bc", "0bcdf333f7cee5dd62ad0314ae7438583814dfe6d96e7146cacf940ad8b7c0bcc0"},
      {"tc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vq5zuyut", nullptr, nullptr, "tc", "0bcdf333f7cee5dd62ad0314ae7438583814dfe6d96e7146cacf940ad8b7c0bcc0"},
      {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqh2y7hd", "bc", "0bcdf333f7cee5dd62ad0314ae7438583814dfe6d96e7146cacf940ad8b7c0bcc0", nullptr, nullptr},
      {"tb1z0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqglt7rf", "tb", "13cdf333f7cee5dd62ad0314ae7438583814dfe6d96e7146cacf940ad8b7c0bcc0", nullptr, nullptr},
      {"BC1S0XLXVLHEMJA6C4DQV22UAPCTQUPFHLXM9H8Z3K2E72Q4K9HCZ7VQ54WELL", "bc", "83cdf333f7cee5dd62ad0314ae7438583814dfe6d96e7146cacf940ad8b7c0bcc0", nullptr, nullptr},
      {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kemeawh", nullptr, nullptr, nullptr, nullptr},
      {"tb1q0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vq24jc47", nullptr, nullptr, "tb", "03cdf333f7cee5dd62ad0314ae7438583814dfe6d96e7146cacf940ad8b7c0bcc0"},
      {"bc1p38j9r5y49hruaue7wxjce0updqjuyyx0kh56v8s25huc6995vvpql3jow4", nullptr, nullptr, nullptr, nullptr},
      {"BC130XLXVLHEMJA6C4DQV22UAPCTQUPFHLXM9H8Z3K2E72Q4K9HCZ7VQ7ZWS8R", nullptr, nullptr, "bc", "8bcdf333f7cee5dd62ad0314ae7438583814dfe6d96e7146cacf940ad8b7c0bcc0"},
      {"bc1pw5dgrnzv", nullptr, nullptr, nullptr, nullptr},
      {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7v8n0nx0muaewav253zgeav", nullptr, nullptr, nullptr, nullptr},
      {"BC1QR508D6QEJXTDG4Y5R3ZARVARYV98GJ9P", nullptr, nullptr, nullptr, nullptr},
      {"tb1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vq47Zagq", nullptr, nullptr, nullptr, nullptr},
      {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7v07qwwzcrf", nullptr, nullptr, "bc", "0bcdf333f7cee5dd62ad0314ae7438583814dfe6d96e7146cacf940ad8b7c0bcc7f8"},
      {"tb1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vpggkg4j", nullptr, nullptr, nullptr, nullptr},
      {"bc1gmk9yu", "bc", "", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (bool m : {false, true}) {
      // A refused text leaves its error pending. Without this reset, failed() would stop the test
      // at the next text that decodes properly.
      clearErrorState();
      const RTElement decoded = enc(m ? kB32mDec : kB32Dec, {Str(c.text)});
      const char* part = m ? c.partM : c.part;
      if (part == nullptr) {
        EXPECT_TRUE(decoded.isNil());
        EXPECT_TRUE(logged(m ? "_bech32m_decode: invalid bech32m string" : "_bech32_decode: invalid bech32 string")) << logText();
        // A refused text has no part or data to compare, so the rest of the pass is skipped.
        continue;
      }
      ASSERT_FALSE(failed()) << logText();
      EXPECT_EQ(textOfValue(decoded.element(context, Str("hrp"))), part);
      const RTElement data = decoded.element(context, Str("data"));
      EXPECT_EQ(hexOfValue(data), m ? c.dataM : c.data);
      // Lower-case texts come back from their part and data.
      const std::string text = c.text;
      // A text in upper case cannot come back this way: the decoder has lowered its part, and
      // encoding from that gives lower case.
      if (text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos && text.size() <= 90) {
        EXPECT_EQ(textOfValue(enc(m ? kB32mEnc : kB32Enc, {Str(part), data})), text);
      }
    }
  }
}

TEST_F(Encoding, Bech32EncodingBounds) {
  EXPECT_EQ(textOfValue(enc(kB32Enc, {Str("a"), Bin("")})), "a12uel5l");
  EXPECT_EQ(textOfValue(enc(kB32mEnc, {Str("a"), Bin("")})), "a1lqfn3a");
  // The 16 bits of 0001 split into 0, 0, 0 and a last single 1 that is filled up with zeros to
  // 10000, or 16. That gives the symbols "qqqs", and "5dmfc0" is the checksum.
  EXPECT_EQ(textOfValue(enc(kB32Enc, {Str("bc"), BinHex("0001")})), "bc1qqqs5dmfc0");
  // The encoder takes the part as it stands. It does not lower the 'A', and the checksum is
  // computed over that letter, so it differs from the one for "a" above.
  EXPECT_EQ(textOfValue(enc(kB32Enc, {Str("A"), Bin("")})), "A1g7sgd8");
  ASSERT_FALSE(failed()) << logText();

  // The longest data a decoder takes back: 51 bytes under a 1-byte part, 50 under 2.
  for (const auto& [part, most] : {std::pair<std::string, size_t>{"a", 51}, {"ab", 50}}) {
    for (bool m : {false, true}) {
      const int e = m ? kB32mEnc : kB32Enc, d = m ? kB32mDec : kB32Dec;
      const RTElement fits = enc(e, {Str(part), Bin(std::string(most, '\xa5'))});
      // A text has the part, the '1', the data symbols and 6 checksum symbols. 51 bytes are 408
      // bits or 82 symbols, and 1 + 1 + 82 + 6 is 90. With two letters, 50 bytes take 80 symbols
      // and reach 89, while 51 would reach 91; hence a bound and not an equality.
      EXPECT_LE(textOfValue(fits).size(), 90u);
      EXPECT_EQ(bytesOfValue(enc(d, {fits}).element(context, Str("data"))), std::string(most, '\xa5'));
      ASSERT_FALSE(failed()) << logText();
      // One byte more still encodes, because the encoder has its own limit of 128 bytes; it is the
      // decoder that refuses the texts of 92 and 91 characters.
      EXPECT_TRUE(enc(d, {enc(e, {Str(part), Bin(std::string(most + 1, '\xa5'))})}).isNil());
      // The refusal just provoked is still pending and would fail the ASSERT_FALSE of the next
      // pass.
      clearErrorState();
    }
  }

  // The first row breaks both rules, an empty part and 129 bytes, and expects the message on size:
  // the data is checked before the part. The message on the part's length reads the same under
  // both variants.
  const struct {
    int index;
    std::string part;
    size_t bytes;
    const char* message;
  } bad[] = {
      {kB32Enc, "", 129, "_bech32_encode: data too large (max 128 bytes)"},
      {kB32mEnc, "a", 129, "_bech32m_encode: data too large (max 128 bytes)"},
      {kB32Enc, "", 0, "bech32_encode: HRP length must be 1..83, got: 0"},
      {kB32mEnc, std::string(84, 'a'), 0, "bech32_encode: HRP length must be 1..83, got: 84"},
  };
  for (const auto& b : bad) {
    clearErrorState();
    EXPECT_TRUE(enc(b.index, {Str(b.part), Bin(std::string(b.bytes, 'z'))}).isNil());
    EXPECT_TRUE(logged(b.message)) << logText();
  }
  clearErrorState();
  // 128 bytes are the most the encoder accepts: 1024 bits fill 205 symbols, the last one padded,
  // and 1 + 1 + 205 + 6 is 213. The 90 characters of the decoder do not bind the encoder.
  EXPECT_EQ(textOfValue(enc(kB32Enc, {Str("a"), Bin(std::string(128, 'z'))})).size(), 213u);
}

}  // namespace
