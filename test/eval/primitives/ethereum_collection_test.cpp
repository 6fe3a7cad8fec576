// Ethereum built-ins: keys and addresses, the EIP-155 example, sign-then-parse, RLP
// decoding with its bounds, and the BIP39/BIP32 published vectors through the built-ins.
#include <algorithm>
#include <string>

#include "crypto_call.h"
#include "domains/utf8.h"
#include "domains/value_depth.h"
#include "eval/random_generator.h"

namespace {

// Calls the built-ins of collection 6 and compares what they return with published vectors or with
// the answer of a related built-in. The enumerators are the functions' indexes in that collection,
// so their order is fixed; two tests also compare them with kDerivePrivate to choose the argument
// list. Results feed each other: a private key gives a public key, that gives an address, and a
// signed transaction must parse back to it. Errors stay set until cleared, so refusal cases clear
// them first. Signing and phrase generation draw on entropy that SetUp loads into the packet.
enum Index {
  kPublic, kAddress, kSeed, kSeedWith, kGenerate, kFromEntropy, kRoot, kExtractPrivate, kExtractPublic,
  kExtendedPublic, kDerivePrivate, kDerivePublic, kHardened, kSign, kParse, kValidate, kRlpDecode, kCompress,
  kDecompress
};

// The order n of the secp256k1 group. A private key must lie in 1 to n - 1, so n itself is the
// smallest value refused for being too large; n also turns a signature's s into its twin n - s.
const std::string kOrder = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
const std::string kEipKey(64, '4');  // 0x46 repeated, with the '6's below
// The signed transaction of the EIP-155 example. f8 6c opens a list of 0x6c = 108 bytes, 25 is v,
// and each a0 announces 32 bytes, first r and then s. The last 64 hex digits are therefore s,
// which the twin built further down relies on.
const std::string kEipRaw =
    "f86c098504a817c800825208943535353535353535353535353535353535353535880de0b6b3a76400008025a028ef61340bd939bc2195"
    "fe537567866003e1a15d3c71ff63e1590620aa636276a067cbe9d8997f761aecb703304b3800ccf555c9f3dc64214b297fb1966a3b6d83";

// A count of zero gives the empty string, which the zero padding of r and s needs when they
// already have all 64 digits.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class Ethereum : public CryptoCall {
 protected:
  // The entropy is a fixed pattern, so each run of a test draws the same bytes. Since 7 is odd, i
  // * 7 + 3 taken modulo 256 gives every byte value once: 3, 10, and so on up to 255 at i = 36,
  // then 6 at i = 37. The base set-up runs before the packet is touched.
  void SetUp() override {
    CryptoCall::SetUp();
    unsigned char bytes[256];
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    CarryEntropy carry(bytes, sizeof bytes);
    packet.initEntropyBuffer(carry);
  }
  RTElement eth(int index, std::initializer_list<RTElement> arguments) { return call(6, index, arguments); }
  std::string field(const RTElement& dict, const char* key) { return hexOfValue(dict.element(context, Str(key))); }
  // Numbers go in as big-endian bytes, not as integers; an integer nonce is refused in a later
  // test. The fixed fields are those of the EIP-155 example: nonce 9, a gas price of 0x04a817c800
  // = 20,000,000,000 wei, 0x5208 = 21000 gas and a value of 10^18 wei. An empty recipient is the
  // form that creates a contract.
  RTElement transaction(const std::string& to) {
    RTElement t = Create::NewImmutableDictionary(false);
    const std::pair<const char*, std::string> fields[] = {{"nonce", "09"}, {"gasPrice", "04a817c800"}, {"gasLimit", "5208"},
                                                         {"to", to}, {"value", "0de0b6b3a7640000"}, {"data", ""}};
    // Adding returns a new dictionary and leaves the old one as it was, so the result has to be
    // assigned back each time.
    for (const auto& [k, v] : fields) t = D_ImmutableDictionary::immutableAdd(t, Str(k), BinHex(v));
    return t;
  }
};

// Starts from private key 1, whose public key is the curve's generator point, so the address and
// the compressed form can be compared with well-known constants.
TEST_F(Ethereum, KeysAndAddresses) {
  const RTElement one = BinHex(std::string(63, '0') + "1");
  const RTElement pub = eth(kPublic, {one});
  EXPECT_EQ(hexOfValue(eth(kAddress, {pub})), "7e5f4552091a69125d5dfcb7b8c2659029395bdf");
  // The address is the tail of Keccak-256 of the key.
  EXPECT_EQ(hexOfValue(eth(kAddress, {pub})), hexOfValue(call(14, 0, {pub})).substr(24));
  // The compressed form is one prefix byte and the 32 bytes of x. The prefix is 02 because the
  // generator's y is even; an odd y would give 03. Decompressing has to recover y from x and that
  // parity alone.
  const RTElement compressed = eth(kCompress, {pub});
  EXPECT_EQ(hexOfValue(compressed), "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
  EXPECT_EQ(hexOfValue(eth(kDecompress, {compressed})), hexOfValue(pub));
  ASSERT_FALSE(failed()) << logText();

  // Lengths are counted in bytes, two hex digits each: 62 digits make the 31-byte key, 66 digits
  // the 33-byte one. Zero and n have the right length but lie just outside the range of private
  // keys. The prefix 02 with x = 5 is well formed, yet no curve point has that x.
  const struct {
    int index;
    std::string hex;
    const char* message;
  } bad[] = {
      {kPublic, std::string(64, '0'), "Failed to make a public key. Error code: -216"},
      {kPublic, kOrder, "Failed to make a public key. Error code: -216"},
      {kPublic, std::string(62, '1'), "Invalid length of private key. Expected: 32, actual: 31"},
      {kAddress, std::string(66, '1'), "Invalid length of public key. Expected: 64, actual: 33"},
      // 64 bytes that are no point have no address and no compressed form.
      {kAddress, std::string(128, '1'), "Invalid public key"},
      {kCompress, std::string(128, '1'), "Invalid public key"},
      {kDecompress, "05" + std::string(64, '1'), "the prefix must be 02 or 03"},
      {kDecompress, "02" + std::string(63, '0') + "5", "Failed to import X9.63 into a public key."},
      {kDecompress, std::string(128, '1'), "Invalid length of compressed public key. Expected: 33, actual: 64"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.message);
    clearErrorState();
    EXPECT_TRUE(eth(b.index, {BinHex(b.hex)}).isNil());
    EXPECT_TRUE(logged(b.message)) << logText();
  }
}

// Works in three steps: parse the published bytes, sign the same fields again and check the new
// signature against the published hash, then alter the published bytes into the second signature
// that plain ECDSA would accept.
TEST_F(Ethereum, PublishedEip155TransactionParsesToItsSenderAndItsHighSTwinIsRefused) {
  // The transaction carries no sender. The parser recovers the public key from r, s and v, and
  // signer is the address of that key.
  const RTElement parsed = eth(kParse, {BinHex(kEipRaw)});
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(field(parsed, "signer"), "9d8a62f656a8d1615c1294fd71e9cfb3e4855a4f");
  EXPECT_EQ(textOfValue(parsed.element(context, Str("chain"))), "MAINNET");
  EXPECT_EQ(field(parsed, "recipient"), repeat("35", 20));
  // v is chain * 2 + 35 plus a parity bit, so 0x25 = 37 means chain 1 with bit 0, which agrees
  // with the MAINNET name above.
  EXPECT_EQ(field(parsed, "v"), "25");
  // The private key of the example is the byte 0x46 repeated 32 times. Validation takes the
  // 64-byte public key and returns the same fields as parsing when that key is the signer.
  const RTElement pub = eth(kPublic, {BinHex(repeat("46", 32))});
  EXPECT_EQ(field(eth(kValidate, {BinHex(kEipRaw), pub}), "signer"), "9d8a62f656a8d1615c1294fd71e9cfb3e4855a4f");
  ASSERT_FALSE(failed()) << logText();

  // Signed again here, the example carries other r and s (the nonce takes the packet's
  // entropy) but signs the example's hash: r and s verify against it and nothing else.
  const RTElement resigned = eth(kParse, {eth(kSign, {BinHex(repeat("46", 32)), transaction(repeat("35", 20)), Create::NewInteger(1)})});
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(field(resigned, "signer"), "9d8a62f656a8d1615c1294fd71e9cfb3e4855a4f");
  // The parsed r and s have lost their leading zero bytes, while the verifier takes 32 bytes for
  // each. An r of 62 digits gets one "00" in front; without the padding s would start at the wrong
  // place.
  std::string rs = repeat("0", 64 - field(resigned, "r").size()) + field(resigned, "r");
  rs += repeat("0", 64 - field(resigned, "s").size()) + field(resigned, "s");
  const RTElement compressed = eth(kCompress, {pub});
  EXPECT_TRUE(call(17, 2, {BinHex("daf5a779ae972f972197303d7b574746c7ef83eadac0f2791ad23db92e4c8e53"), BinHex(rs), compressed}).isTrue());
  // A signature that doesn't match its hash is an answer, not an error: the call gives nil and the
  // next assertion finds the error state still unset.
  EXPECT_TRUE(call(17, 2, {BinHex(repeat("00", 32)), BinHex(rs), compressed}).isNil());
  ASSERT_FALSE(failed()) << logText();

  // n - s with v flipped verifies as ECDSA but is a second transaction: refused.
  std::string s = fromHexText("67cbe9d8997f761aecb703304b3800ccf555c9f3dc64214b297fb1966a3b6d83"), n = fromHexText(kOrder), high(32, '\0');
  // Subtracts s from n byte by byte, starting at the last one because the numbers are big-endian.
  // The last bytes give 0x41 - 0x83 = -66, stored as 190 (0xbe) with a borrow; the next pair gives
  // 0x41 - 0x6d - 1 = -45, stored as 211 (0xd3). As s is below n, no borrow is left at the end.
  for (int i = 31, borrow = 0; i >= 0; --i) {
    int d = static_cast<unsigned char>(n[i]) - static_cast<unsigned char>(s[i]) - borrow;
    borrow = d < 0;
    high[i] = static_cast<char>(d + (borrow ? 256 : 0));
  }
  // Both edits keep the length, so the list header stays valid and the refusal can't come from the
  // RLP layer.
  std::string twin = kEipRaw;
  twin.replace(twin.size() - 64, 64, toHexText(high));
  // The search text is the empty data field (80), v (25) and the prefix of r (a0); adding 2 skips
  // the 80. v goes from 37 to 38 because negating s flips the parity bit, and only the flipped bit
  // recovers the same sender.
  twin.replace(twin.find("8025a0") + 2, 2, "26");
  EXPECT_TRUE(eth(kParse, {BinHex(twin)}).isNil());
  EXPECT_TRUE(logged("Invalid s value: above half the curve order")) << logText();
}

// Signs with many derived keys over each supported chain and expects the parser to name the
// address computed separately from the key. It then looks for signatures with shortened integers,
// and ends with inputs the signer must refuse.
TEST_F(Ethereum, SignThenParseOverChainsAndKeys) {
  // v0 is the lower of the two v values a chain allows: 35 + 2 * chain, so 42 gives 119, or 27 for
  // the form without a chain. A nil chain asks for that older form, which parses back with no
  // chain name.
  const struct {
    RTElement chain;
    int v0;
    const char* name;
  } chains[] = {{RTElement(), 27, nullptr},
                {Create::NewInteger(1), 37, "MAINNET"},
                {Create::NewInteger(2), 39, "EXPANSE_MAINNET"},
                {Create::NewInteger(3), 41, "ROPSTEN"},
                {Create::NewInteger(4), 43, "RINKEBY"},
                {Create::NewInteger(5), 45, "GOERLI"},
                {Create::NewInteger(42), 119, "KOVAN"}};
  // The chain cycles with period 7 and the empty recipient with period 5. As these share no
  // factor, the first 35 rounds pair each chain with both kinds of recipient, and 42 rounds give
  // each chain six keys.
  for (int i = 0; i < 42; ++i) {
    // Hashing a numbered text gives a different 32-byte private key each round, and the same keys
    // on each run.
    const std::string key = hexOfValue(call(14, 1, {Bin("key " + std::to_string(i))}));
    const auto& c = chains[i % 7];
    const std::string to = i % 5 == 0 ? "" : repeat("35", 20);
    const RTElement raw = eth(kSign, {BinHex(key), transaction(to), c.chain});
    ASSERT_FALSE(failed()) << logText();
    const RTElement parsed = eth(kParse, {raw});
    ASSERT_FALSE(failed()) << logText();
    const RTElement address = eth(kAddress, {eth(kPublic, {BinHex(key)})});
    EXPECT_EQ(field(parsed, "signer"), hexOfValue(address));
    EXPECT_EQ(field(parsed, "recipient"), to);
    EXPECT_EQ(field(parsed, "nonce"), "09");
    // The largest v here is 120, from chain 42, so it fits one byte. The cast matters for such
    // comparisons because a plain char may be signed.
    const int v = static_cast<unsigned char>(bytesOfValue(parsed.element(context, Str("v")))[0]);
    // Which of the two values appears depends on the parity of the signature's random point, so
    // either is right.
    EXPECT_TRUE(v == c.v0 || v == c.v0 + 1) << v;
    if (c.name == nullptr) {
      EXPECT_TRUE(parsed.element(context, Str("chain")).isNil());
    } else {
      EXPECT_EQ(textOfValue(parsed.element(context, Str("chain"))), c.name);
    }
    // Validation with the signer's key agrees; another key fails.
    EXPECT_EQ(field(eth(kValidate, {raw, eth(kPublic, {BinHex(key)})}), "signer"), hexOfValue(address));
    // The key 0x46 repeated is not one of the hashed keys, so the signature is genuine but belongs
    // to somebody else.
    EXPECT_TRUE(eth(kValidate, {raw, eth(kPublic, {BinHex(repeat("46", 32))})}).isNil());
    EXPECT_TRUE(logged("Signature verification failed.")) << logText();
    // The refusal just provoked leaves the error state set, and the next round starts by asserting
    // that nothing has failed.
    clearErrorState();
  }
  // r and s are written as minimal integers: signings whose r or s begins with a zero byte
  // (about 1 in 85) parse too.
  int shortened = 0;
  // The rate follows from the ranges: r starts with a zero byte about once in 256 signings, and s,
  // which stays below half the order, about once in 128. Together that is 3 in 256. A thousand
  // tries would give about 12, so stopping at three leaves ample room.
  for (int i = 0; i < 1000 && shortened < 3; ++i) {
    const std::string key = hexOfValue(call(14, 1, {Bin("short " + std::to_string(i))}));
    const RTElement parsed = eth(kParse, {eth(kSign, {BinHex(key), transaction(""), Create::NewInteger(1)})});
    ASSERT_FALSE(failed()) << logText();
    EXPECT_EQ(field(parsed, "signer"), hexOfValue(eth(kAddress, {eth(kPublic, {BinHex(key)})})));
    const std::string r = field(parsed, "r"), s = field(parsed, "s");
    // A written leading zero would make the integer non-minimal; the zero byte has to be dropped,
    // not kept.
    EXPECT_NE(r.substr(0, 2), "00");
    EXPECT_NE(s.substr(0, 2), "00");
    // A signing counts once even when both integers are short. Fewer than 64 digits means that at
    // least one byte was dropped.
    shortened += r.size() < 64 || s.size() < 64;
  }
  // The loop stops at three, so any other count means that the tries ran out first.
  EXPECT_EQ(shortened, 3);

  // Chain 257 equals 1 modulo 256, so an id cut to one byte would pass for MAINNET; 6 and 43 lie
  // one past known ids. The empty dictionary lacks the fields, and a missing field reads as nil,
  // which is not binary.
  const struct {
    RTElement key, tx, chain;
    const char* message;
  } bad[] = {
      {BinHex(repeat("46", 31)), transaction(""), RTElement(), "Invalid length of private key. Expected: 32, actual: 31"},
      {BinHex(repeat("46", 32)), transaction(""), Create::NewInteger(6), "Unrecognized chain id: 6"},
      {BinHex(repeat("46", 32)), transaction(""), Create::NewInteger(0), "Unrecognized chain id: 0"},
      {BinHex(repeat("46", 32)), transaction(""), Create::NewInteger(257), "Unrecognized chain id: 257"},
      {BinHex(repeat("46", 32)), transaction(""), Create::NewInteger(43), "Unrecognized chain id: 43"},
      {BinHex(repeat("46", 32)), Create::NewImmutableDictionary(false), RTElement(),
       "Invalid value domain. Expected binary, but observed: %%NIL"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.message);
    clearErrorState();
    EXPECT_TRUE(eth(kSign, {b.key, b.tx, b.chain}).isNil());
    EXPECT_TRUE(logged(b.message)) << logText();
  }
}

// Holds everything but v constant at the smallest values, so that the parser reaches v and the
// message shows how v was read.
TEST_F(Ethereum, MalformedTransactionsAndVValuesAreRefused) {
  // v values over the nine-item form with r = s = 1.
  auto withV = [](const std::string& v) {
    const std::string items = "808080808080" + v + "0101";  // six empty fields before it
    // The size is in hex digits, hence the halving. For a one-byte v the payload is 6 + 1 + 2 = 9
    // bytes and the header c9. The short header form holds up to 55 bytes, and the longest v here
    // makes just 18.
    return toHexText(std::string(1, static_cast<char>(0xc0 + items.size() / 2))) + items;
  };
  // Without a chain v must be 27 or 28, and with one at least 35, so 26, 29 and 34 fit neither.
  // Otherwise the chain is (v - 35) / 2 rounded down: 0x2f = 47 gives 6, 0x0100 = 256 gives 110.
  // The widest value, 2^64 - 1, gives 9223372036854775790. An integer with a leading zero byte, an
  // empty one or one of nine bytes is refused before that sum.
  const struct {
    std::string raw;
    const char* message;
  } cases[] = {
      {withV("1a"), "Invalid v value: 26"},
      {withV("1d"), "Invalid v value: 29"},
      {withV("22"), "Invalid v value: 34"},
      {withV("2f"), "Unrecognized chain id: 6"},
      {withV("8200ff"), "Invalid v value: not a canonical integer"},
      {withV("820100"), "Unrecognized chain id: 110"},
      // v is read whole, up to 64 bits, and never wraps into a chain of the table.
      {withV("88ffffffffffffffff"), "Unrecognized chain id: 9223372036854775790"},
      {withV("880100000000000000"), "Unrecognized chain id: 36028797018963950"},
      {withV("89010000000000000000"), "Invalid v value: not a canonical integer of 1 to 8 bytes"},
      {withV("80"), "Invalid v value: not a canonical integer of 1 to 8 bytes"},
      {withV("00"), "Invalid v value: not a canonical integer of 1 to 8 bytes"},
      {"c0", "Invalid signed transaction: expected a list of nine byte strings"},
      {kEipRaw + "00", "bytes follow the transaction"},
      {"", "RLPdecode: empty input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    clearErrorState();
    EXPECT_TRUE(eth(kParse, {BinHex(c.raw)}).isNil());
    EXPECT_TRUE(logged(c.message)) << logText();
  }
}

// Decodes to a value and encodes it again, so that the decoder is checked against the encoder,
// then goes through cut-off input and the two limits on nesting.
TEST_F(Ethereum, RlpDecodeReadsBothWaysAndRefusesMalformedInput) {
  // The two columns differ where the decoder is lenient: 8105 spends a length byte on a value that
  // stands for itself and comes back as 05, and in 0506 the byte after the first item is ignored.
  // The transaction parser is stricter and refuses bytes that follow.
  const struct {
    const char* hex;
    const char* reencoded;
  } cases[] = {
      {"c0", "c0"}, {"c2c0c0", "c2c0c0"}, {"80", "80"}, {"00", "00"}, {"820102", "820102"}, {"8105", "05"},
      {"0506", "05"}, {"c88363617483646f67", "c88363617483646f67"}, {"c7c0c1c0c3c0c1c0", "c7c0c1c0c3c0c1c0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    const RTElement value = eth(kRlpDecode, {BinHex(c.hex)});
    ASSERT_FALSE(failed()) << logText();
    // Function 4 of collection 16 encodes the value, so equal hex shows that nesting, order and
    // empty items all survived.
    EXPECT_EQ(hexOfValue(call(16, 4, {value})), c.reencoded);
  }
  // Malformed input, each with the decoder's own text: cut off, a length past the end at
  // the top or inside a list, items overrunning their list, a length too wide for 64 bits.
  const struct {
    const char* hex;
    const char* message;
  } malformed[] = {
      {"", "RLPdecode: empty input"},
      {"830102", "RLPdecode: an item of 3 bytes runs past the end of its input (2 bytes left)"},
      {"c30182", "RLPdecode: an item of 3 bytes runs past the end of its input (2 bytes left)"},
      {"c3018202", "RLPdecode: an item of 2 bytes runs past the end of its input (1 bytes left)"},
      {"c1820102", "RLPdecode: an item of 2 bytes runs past the end of its input (0 bytes left)"},
      {"b90001", "RLPdecode: an item of 1 bytes runs past the end of its input (0 bytes left)"},
      {"f9", "RLPdecode: 2 length bytes run past the end of the input"},
      {"c1f9", "RLPdecode: 2 length bytes run past the end of the input"},
      {"bfffffffffffffffff", "RLPdecode: an item of 18446744073709551615 bytes runs past the end of its input (0 bytes left)"},
      {"ffffffffffffffffff00", "RLPdecode: an item of 18446744073709551615 bytes runs past the end of its input (1 bytes left)"},
  };
  // The numbers in the messages can be traced: c3018202 opens a list of 3 bytes, 01 is the first
  // item, and 82 asks for 2 bytes with 1 left. In b90001 two length bytes give 1, with nothing
  // after them. The lengths of 2^64 - 1 must be compared with the bytes left, as adding them to a
  // position would wrap round.
  for (const auto& m : malformed) {
    SCOPED_TRACE(m.hex);
    clearErrorState();
    EXPECT_TRUE(eth(kRlpDecode, {BinHex(m.hex)}).isNil());
    EXPECT_TRUE(failed());
    EXPECT_TRUE(logged(m.message)) << logText();
  }
  // One past the bound both ways, on this thread's stack.
  clearErrorState();
  {
    // Nesting: the values' bound, then the decoder's own 1024 levels.
    auto nested = [](int levels) {
      // Builds from the innermost list outwards, each pass putting a header before what exists.
      // One level is c0 and two are c1c0.
      std::string payload;
      for (int i = 0; i < levels; ++i) {
        const size_t n = payload.size();
        std::string prefix;
        // Up to 55 bytes the length sits in the header byte itself. Level 56 wraps 55 bytes and
        // gets f7; level 57 wraps 56 bytes and needs the long form, f8 38.
        if (n < 56) {
          prefix = std::string(1, static_cast<char>(0xc0 + n));
        } else {
          std::string len;
          // Takes the length's low byte first and inserts each at the front, so the result is
          // big-endian without leading zeros. 300 bytes give 01 2c, and the header byte becomes
          // f9.
          for (size_t m = n; m > 0; m >>= 8) len.insert(len.begin(), static_cast<char>(m & 0xff));
          prefix = std::string(1, static_cast<char>(0xf7 + len.size())) + len;
        }
        payload = prefix + payload;
      }
      return payload;
    };
    // The deepest value round-trips; 1024 lists decode but make no value that deep.
    const RTElement value = eth(kRlpDecode, {Bin(nested(tarvo::kMaxValueDepth))});
    ASSERT_FALSE(failed()) << logText();
    // Comparing the whole encoding, not just success, shows that no level was lost at the greatest
    // depth a value may have.
    EXPECT_EQ(bytesOfValue(call(16, 4, {value})), nested(tarvo::kMaxValueDepth));
    EXPECT_TRUE(eth(kRlpDecode, {Bin(nested(1024))}).isNil());
    EXPECT_TRUE(logged("Value nested deeper than 256 levels")) << logText();
    clearErrorState();
    // With one list more the decoder's own limit acts before a value is built, and the different
    // message tells the two limits apart.
    EXPECT_TRUE(eth(kRlpDecode, {Bin(nested(1025))}).isNil());
    EXPECT_TRUE(logged("RLPdecode: lists nested deeper than 1024 levels")) << logText();
  }
}

// Checks phrases and seeds against published vectors, then the counts and the input rules. Making
// a seed accepts almost any text, while making a phrase is strict about its sizes.
TEST_F(Ethereum, Bip39PublishedVectorsAndCounts) {
  // The phrase of 16 zero bytes. The 128 bits and a 4-bit checksum fill twelve words of 11 bits:
  // eleven times index 0, "abandon", then seven zero bits and the checksum 0011, which is index 3,
  // "about".
  const std::string mnemonic = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
  EXPECT_EQ(textOfValue(eth(kFromEntropy, {BinHex(std::string(32, '0'))})), mnemonic);
  // The published vectors all use this passphrase, so the seed can be compared with their text and
  // then fed on to make the root key.
  const RTElement seed = eth(kSeedWith, {Str(mnemonic), Str("TREZOR")});
  EXPECT_EQ(hexOfValue(seed),
            "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c92f2cf141630c7a3c4ab7c81b2f001698e7463b04");
  EXPECT_EQ(textOfValue(eth(kRoot, {seed, Create::NewInteger(1)})),
            "xprv9s21ZrQH143K3h3fDYiay8mocZ3afhfULfb5GX8kCBdno77K4HiA15Tg23wpbeF1pLfs1c5SPmYHrEpTuuRhxMwvKDwqdKiGJS9XFKzUsAF");
  EXPECT_EQ(textOfValue(eth(kFromEntropy, {BinHex("f585c11aec520db57dd353c69554b21a89b20fb0650966fa0a9d6f74fd989d8f")})),
            "void come effort suffer camp survey warrior heavy shoot primary clutch crush open amazing screen patrol group "
            "space point ten exist slush involve unfold");
  // The one-argument form is the other one with an empty passphrase.
  EXPECT_EQ(hexOfValue(eth(kSeed, {Str(mnemonic)})), hexOfValue(eth(kSeedWith, {Str(mnemonic), Str("")})));
  ASSERT_FALSE(failed()) << logText();

  // Japanese: the mnemonic and passphrase are NFKD-normalised first, so the decomposed and
  // composed spellings of one phrase give the seed of the published Japanese vectors.
  std::string japanese;
  // Each word brings its own separator, the ideographic space, so the last word can be appended
  // directly. Normalisation turns that separator into an ordinary space.
  for (int i = 0; i < 11; ++i) japanese += fromHexText("E38182E38184E38193E3818FE38197E38293E38080");  // あいこくしん + U+3000
  const RTElement passphrase = Str(fromHexText(
      "E38D8DE382ACE38390E383B4E382A1E381B1E381B0E38190E3829EE381A1E381A2E58D81E4BABAE58D81E889B2"));
  // The first spelling writes one letter as a base character and a combining voiced mark (E38299),
  // the second as a single character. Without normalisation the bytes differ, and so would the
  // seeds.
  for (const char* last : {"E38182E3818AE3819DE38299E38289", "E38182E3818AE3819EE38289"}) {  // あおぞら, あおぞら
    EXPECT_EQ(hexOfValue(eth(kSeedWith, {Str(japanese + fromHexText(last)), passphrase})),
              "a262d6fb6122ecf45be09c50492b31f92e9beb7d9a845987a02cefda57a15f9c"
              "467a17872029a9e92299b5cbdf306e3a0ee620245cbd508959b6cb7ca637bd55");
  }
  ASSERT_FALSE(failed()) << logText();

  // Entropy of 16 to 32 bytes gives 12 to 24 words, the same bytes the same phrase.
  for (int bytes : {16, 20, 24, 28, 32}) {
    const RTElement entropy = Bin(std::string(bytes, '\x5a'));
    const std::string phrase = textOfValue(eth(kFromEntropy, {entropy}));
    // Four bytes of entropy make three words, since 32 bits and one checksum bit fill three groups
    // of 11. 16 bytes give 12 words and so 11 spaces; 32 bytes give 24 words and 23 spaces.
    EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), bytes * 3 / 4 - 1);
    EXPECT_EQ(textOfValue(eth(kFromEntropy, {entropy})), phrase);
  }
  // Nothing checks the phrase: near misses give 64-byte seeds of their own, the passphrase
  // is part of the salt.
  const std::string valid = hexOfValue(seed);
  // The near misses are a trailing space, a last word that breaks the checksum, a capital letter
  // and no phrase at all. Each yields a usable but different seed, so a mistyped phrase leads to
  // other keys and not to an error.
  for (const std::string& nearMiss : {mnemonic + " ", mnemonic.substr(0, mnemonic.size() - 5) + "abandon",
                                      "Abandon" + mnemonic.substr(7), std::string()}) {
    const std::string other = hexOfValue(eth(kSeedWith, {Str(nearMiss), Str("TREZOR")}));
    EXPECT_EQ(other.size(), 128u);
    EXPECT_NE(other, valid);
  }
  EXPECT_NE(hexOfValue(eth(kSeedWith, {Str(mnemonic), Str("TREZOR2")})), valid);
  ASSERT_FALSE(failed()) << logText();

  // The valid counts are the multiples of 3 from 12 to 24, which match entropy of 16 to 32 bytes.
  for (int words : {12, 15, 18, 21, 24}) {
    const std::string phrase = textOfValue(eth(kGenerate, {Create::NewInteger(words)}));
    EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), words - 1);
  }
  // Each call draws fresh bytes from the packet's entropy, so the same request must not give the
  // same phrase twice.
  EXPECT_NE(textOfValue(eth(kGenerate, {Create::NewInteger(12)})), textOfValue(eth(kGenerate, {Create::NewInteger(12)})));
  ASSERT_FALSE(failed()) << logText();
  // The range is tested before divisibility: 11 and 25 fail both rules but report the interval,
  // while 13 and 23 lie inside it and report the divisor. The entropy is written in hex, so 24, 36
  // and 60 digits are 12, 18 and 30 bytes.
  const struct {
    int index;
    RTElement argument;
    const char* message;
  } bad[] = {
      {kGenerate, Create::NewInteger(11), "Invalid number of words. Required within the interval 12 to 24"},
      {kGenerate, Create::NewInteger(-1), "Invalid number of words. Required within the interval 12 to 24"},
      {kGenerate, Create::NewInteger(13), "Invalid number of words. Required to be divisible by 3."},
      {kFromEntropy, BinHex(std::string(24, '0')), "Invalid entropy length. Expected within the interval from 16 to 32 bytes."},
      {kFromEntropy, BinHex(std::string(36, '0')), "Invalid entropy length. Expected to be divisible by 4."},
      {kSeed, Str("\xff"), ""},  // not UTF-8: refused by the normaliser
      {kGenerate, Create::NewInteger(25), "Invalid number of words. Required within the interval 12 to 24"},
      {kGenerate, Create::NewInteger(0), "Invalid number of words. Required within the interval 12 to 24"},
      {kGenerate, Create::NewInteger(23), "Invalid number of words. Required to be divisible by 3."},
      {kFromEntropy, BinHex(std::string(60, '0')), "Invalid entropy length. Expected to be divisible by 4."},
      {kSeed, Create::NewUTF8(tarvo::utf8_string("abandon")), "Parameter domain mismatch, expected STRING but found UTF8"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.message);
    clearErrorState();
    EXPECT_TRUE(eth(b.index, {b.argument}).isNil());
    EXPECT_TRUE(logged(b.message)) << logText();
  }
}

// Compares whole extended keys as text, which covers version, depth, parent fingerprint, index,
// chain code and key at once. The refusals then cover spoiled keys, paths and depths.
TEST_F(Ethereum, Bip32PublishedVectorsThroughTheBuiltIns) {
  // Indexes from 2^31 upwards are the hardened ones, so adding H to a number hardens it.
  constexpr long long H = 0x80000000LL;
  // Vector 2 from its seed, vector 1 from its master key.
  const RTElement root2 = eth(kRoot, {BinHex("fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a29f9c999693908d8a8784817e7b7875726f6c696663605d5a5754514e4b484542"), Create::NewInteger(1)});
  EXPECT_EQ(textOfValue(root2), "xprv9s21ZrQH143K31xYSDQpPDxsXRTUcvj2iNHm5NUtrGiGG5e2DtALGdso3pGz6ssrdK4PFmM8NSpSBHNqPqm55Qn3LqFtT2emdEXVYsCzC2U");
  EXPECT_EQ(textOfValue(eth(kExtendedPublic, {root2})),
            "xpub661MyMwAqRbcFW31YEwpkMuc5THy2PSt5bDMsktWQcFF8syAmRUapSCGu8ED9W6oDMSgv6Zz8idoc4a6mr8BDzTJY47LJhkJ8UB7WEGuduB");
  // The middle index is 2147483647 + 2^31 = 4294967295, the largest that fits 32 bits, so an index
  // held in a signed or narrower type would show here.
  const RTElement path2 = Array({Create::NewInteger(0), Create::NewInteger(2147483647 + H), Create::NewInteger(1)});
  // The last argument is the depth of the key given, not of the result. It is 0 for a root key,
  // and each index of the path adds one.
  EXPECT_EQ(textOfValue(eth(kDerivePrivate, {root2, path2, Create::NewInteger(0)})),
            "xprv9zFnWC6h2cLgpmSA46vutJzBcfJ8yaJGg8cX1e5StJh45BBciYTRXSd25UEPVuesF9yog62tGAQtHjXajPPdbRCHuWS6T8XA2ECKADdw4Ef");
  EXPECT_EQ(textOfValue(eth(kDerivePublic, {root2, path2, Create::NewInteger(0)})),
            "xpub6DF8uhdarytz3FWdA8TvFSvvAh8dP3283MY7p2V4SeE2wyWmG5mg5EwVvmdMVCQcoNJxGoWaU9DCWh89LojfZ537wTfunKau47EL2dhHKon");

  // Vector 1 has a seed of 16 bytes, while the root function takes exactly 64, so the vector is
  // entered at its master key.
  const RTElement master1 = Str("xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi");
  // Here the built-in does the hardening: 0 becomes 0x80000000. The result is a plain integer that
  // can be used as a path element.
  const RTElement path1 = Array({eth(kHardened, {Create::NewInteger(0)}), Create::NewInteger(1)});
  EXPECT_EQ(textOfValue(eth(kDerivePrivate, {master1, path1, Create::NewInteger(0)})),
            "xprv9wTYmMFdV23N2TdNG573QoEsfRrWKQgWeibmLntzniatZvR9BmLnvSxqu53Kw1UmYPxLgboyZQaXwTCg8MSY3H2EU4pWcQDnRnrVA1xe8fs");
  // Public derivation from the public key at m/0H.
  const RTElement pub0H = Str("xpub68Gmy5EdvgibQVfPdqkBBCHxA5htiqg55crXYuXoQRKfDBFA1WEjWgP6LHhwBZeNK1VTsfTFUHCdrfp1bgwQ9xv5ski8PX9rL2dZXvgGDnw");
  // The key given already lies one level down, so the depth passed is 1 and the result carries
  // depth 2. A 0 here would change the text even though the key material was right.
  EXPECT_EQ(textOfValue(eth(kDerivePublic, {pub0H, Array({Create::NewInteger(1)}), Create::NewInteger(1)})),
            "xpub6ASuArnXKPbfEwhqN6e3mwBcDTgzisQN1wXN9BJcM47sSikHjJf3UFHKkNAWbWMiGj7Wf5uMash7SyYq527Hqck2AxYysAA7xmALppuCkwQ");
  // Two routes to one public key: taken from the extended key directly, or computed from the
  // private key inside it.
  EXPECT_EQ(hexOfValue(eth(kExtractPublic, {master1})), hexOfValue(eth(kPublic, {eth(kExtractPrivate, {master1})})));
  ASSERT_FALSE(failed()) << logText();

  // Vectors 3 and 4 keep their leading zeros: 3 from its seed, 4 from its master key.
  const RTElement root3 = eth(kRoot, {BinHex("4b381541583be4423346c643850da4b320e46a87ae3d2a4e6da11eba819cd4acba45d239319ac14f863b8d5ab5a0d0c64d2e8a1e7d1457df2e5a3c51c73235be"), Create::NewInteger(1)});
  EXPECT_EQ(textOfValue(root3), "xprv9s21ZrQH143K25QhxbucbDDuQ4naNntJRi4KUfWT7xo4EKsHt2QJDu7KXp1A3u7Bi1j8ph3EGsZ9Xvz9dGuVrtHHs7pXeTzjuxBrCmmhgC6");
  EXPECT_EQ(textOfValue(eth(kDerivePrivate, {root3, Array({Create::NewInteger(H)}), Create::NewInteger(0)})),
            "xprv9uPDJpEQgRQfDcW7BkF7eTya6RPxXeJCqCJGHuCJ4GiRVLzkTXBAJMu2qaMWPrS7AANYqdq6vcBcBUdJCVVFceUvJFjaPdGZ2y9WACViL4L");
  EXPECT_EQ(textOfValue(eth(kDerivePublic, {root3, Array({Create::NewInteger(H)}), Create::NewInteger(0)})),
            "xpub68NZiKmJWnxxS6aaHmn81bvJeTESw724CRDs6HbuccFQN9Ku14VQrADWgqbhhTHBaohPX4CjNLf9fq9MYo6oDaPPLPxSb7gwQN3ih19Zm4Y");
  const RTElement master4 = Str("xprv9s21ZrQH143K48vGoLGRPxgo2JNkJ3J3fqkirQC2zVdk5Dgd5w14S7fRDyHH4dWNHUgkvsvNDCkvAwcSHNAQwhwgNMgZhLtQC63zxwhQmRv");
  EXPECT_EQ(textOfValue(eth(kExtendedPublic, {master4})),
            "xpub661MyMwAqRbcGczjuMoRm6dXaLDEhW1u34gKenbeYqAix21mdUKJyuyu5F1rzYGVxyL6tmgBUAEPrEz92mBXjByMRiJdba9wpnN37RLLAXa");
  EXPECT_EQ(textOfValue(eth(kDerivePrivate, {master4, Array({Create::NewInteger(H)}), Create::NewInteger(0)})),
            "xprv9vB7xEWwNp9kh1wQRfCCQMnZUEG21LpbR9NPCNN1dwhiZkjjeGRnaALmPXCX7SgjFTiCTT6bXes17boXtjq3xLpcDjzEuGLQBM5ohqkao9G");
  const RTElement path4 = Array({Create::NewInteger(H), Create::NewInteger(1 + H)});
  EXPECT_EQ(textOfValue(eth(kDerivePrivate, {master4, path4, Create::NewInteger(0)})),
            "xprv9xJocDuwtYCMNAo3Zw76WENQeAS6WGXQ55RCy7tDJ8oALr4FWkuVoHJeHVAcAqiZLE7Je3vZJHxspZdFHfnBEjHqU5hG1Jaj32dVoS6XLT1");
  EXPECT_EQ(textOfValue(eth(kDerivePublic, {master4, path4, Create::NewInteger(0)})),
            "xpub6BJA1jSqiukeaesWfxe6sNK9CCGaujFFSJLomWHprUL9DePQ4JDkM5d88n49sMGJxrhpjazuXYWdMf17C9T5XnxkopaeS7jGk1GyyVziaMt");
  ASSERT_FALSE(failed()) << logText();

  // The depth wraps: 255 with two indices gives depths 0 and 1.
  const std::string wrapped = textOfValue(eth(kDerivePrivate, {master1, Array({Create::NewInteger(1), Create::NewInteger(2)}), Create::NewInteger(255)}));
  // Function 3 of collection 16 undoes Base58Check and drops the checksum. What is left is 4 bytes
  // of version, 1 of depth, 4 of fingerprint, 4 of index, 32 of chain code and 33 of key, 78 in
  // all.
  const std::string decoded = bytesOfValue(call(16, 3, {Str(wrapped)}));
  ASSERT_EQ(decoded.size(), 78u);
  // Byte 4 is the depth, a single byte: 255 + 2 = 257, which is stored as 1.
  EXPECT_EQ(decoded[4], 1);

  // The messages separate the stages at which a key can fail: its length, the checksum, the
  // version bytes, the key material and the kind of key. The length of 82 counts the 78 bytes and
  // the 4 of the checksum.
  const struct {
    int index;
    std::string key;
    const char* message;
  } bad[] = {
      {kExtractPrivate, "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHL", "Base58Check checksum mismatch"},
      {kExtractPublic, "DMwo58pR1QLEFihHiXPVykYB6fJmsTeHvyTp7hRThAtCX8CvYzgPcn8XnmdfHGMQzT7ayAmfo4z3gY5KfbrZWZ6St24UVf2Qgo6oujFktLHdHY4", "Unrecognized version(first 4 bytes) of the extended key."},
      {kExtractPublic, "xpub661MyMwAqRbcEYS8w7XLSVeEsBXy79zSzH1J8vCdxAZningWLdN3zgtU6LBpB85b3D2yc8sfvZU521AAwdZafEz7mnzBBsz4wKY5fTtTQBm", "the prefix must be 02 or 03"},
      {kExtractPublic, "xpub661MyMwAqRbcEYS8w7XLSVeEsBXy79zSzH1J8vCdxAZningWLdN3zgtU6Q5JXayek4PRsn35jii4veMimro1xefsM58PgBMrvdYre8QyULY", "Error code"},
      {kExtractPrivate, "xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzF93Y5wvzdUayhgkkFoicQZcP3y52uPPxFnfoLZB21Teqt1VvEHx", "Invalid extended key"},
      {kExtractPrivate, "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8", "Expected to be a private extended key."},
      {kExtractPrivate, "2g", "FixedLengthBlob length validation failed. Expected length: 82, actual: 1"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.message);
    clearErrorState();
    EXPECT_TRUE(eth(b.index, {Str(b.key)}).isNil());
    EXPECT_TRUE(logged(b.message)) << logText();
  }
  // Every invalid key of BIP32's fifth vector but its four depth-0 ones is refused by each
  // of the five built-ins that take an extended key.
  const char* const vector5[] = {
      "xpub661MyMwAqRbcEYS8w7XLSVeEsBXy79zSzH1J8vCdxAZningWLdN3zgtU6LBpB85b3D2yc8sfvZU521AAwdZafEz7mnzBBsz4wKY5fTtTQBm",
      "xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzFGTQQD3dC4H2D5GBj7vWvSQaaBv5cxi9gafk7NF3pnBju6dwKvH",
      "xpub661MyMwAqRbcEYS8w7XLSVeEsBXy79zSzH1J8vCdxAZningWLdN3zgtU6Txnt3siSujt9RCVYsx4qHZGc62TG4McvMGcAUjeuwZdduYEvFn",
      "xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzFGpWnsj83BHtEy5Zt8CcDr1UiRXuWCmTQLxEK9vbz5gPstX92JQ",
      "xpub661MyMwAqRbcEYS8w7XLSVeEsBXy79zSzH1J8vCdxAZningWLdN3zgtU6N8ZMMXctdiCjxTNq964yKkwrkBJJwpzZS4HS2fxvyYUA4q2Xe4",
      "xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzFAzHGBP2UuGCqWLTAPLcMtD9y5gkZ6Eq3Rjuahrv17fEQ3Qen6J",
      "DMwo58pR1QLEFihHiXPVykYB6fJmsTeHvyTp7hRThAtCX8CvYzgPcn8XnmdfHGMQzT7ayAmfo4z3gY5KfbrZWZ6St24UVf2Qgo6oujFktLHdHY4",
      "DMwo58pR1QLEFihHiXPVykYB6fJmsTeHvyTp7hRThAtCX8CvYzgPcn8XnmdfHPmHJiEDXkTiJTVV9rHEBUem2mwVbbNfvT2MTcAqj3nesx8uBf9",
      "xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzF93Y5wvzdUayhgkkFoicQZcP3y52uPPxFnfoLZB21Teqt1VvEHx",
      "xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzFAzHGBP2UuGCqWLTAPLcMtD5SDKr24z3aiUvKr9bJpdrcLg1y3G",
      "xpub661MyMwAqRbcEYS8w7XLSVeEsBXy79zSzH1J8vCdxAZningWLdN3zgtU6Q5JXayek4PRsn35jii4veMimro1xefsM58PgBMrvdYre8QyULY",
      "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHL",
  };
  for (const char* key : vector5) {
    for (int index : {kExtractPrivate, kExtractPublic, kExtendedPublic, kDerivePrivate, kDerivePublic}) {
      SCOPED_TRACE(std::string(key) + " " + std::to_string(index));
      clearErrorState();
      // The derivation functions come last among the five and take a path and a depth as well. The
      // split rests on the order of the enumerators.
      const RTElement result = index < kDerivePrivate ? eth(index, {Str(key)})
                                                      : eth(index, {Str(key), Array({Create::NewInteger(1)}), Create::NewInteger(0)});
      // Each pair of key and function must give both nil and an error; the wording is compared in
      // the table above.
      EXPECT_TRUE(result.isNil());
      EXPECT_TRUE(failed());
    }
  }
  clearErrorState();
  // -1 and 2^32 lie just outside the 32-bit range of an index. A path must be an array, so a
  // dictionary is refused even though it holds an integer, and the last row shows that the depth's
  // type is checked with an empty path too.
  const struct {
    RTElement key, path, depth;
    const char* message;
  } badPaths[] = {
      {master1, Array({Create::NewInteger(-1)}), Create::NewInteger(0), "_eth_derive_private_key: array contains out of range integer"},
      {master1, Array({Create::NewInteger(0x100000000LL)}), Create::NewInteger(0), "_eth_derive_private_key: array contains out of range integer"},
      {master1, Array({Str("1")}), Create::NewInteger(0), "_eth_derive_private_key: array contains non-integer type"},
      {master1, D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false), Str("a"), Create::NewInteger(1)), Create::NewInteger(0),
       "_eth_derive_private_key: second argument is not array"},
      {master1, Array({}), Str("0"), "Parameter #3 must be of domain INTEGER but found STRING"},
  };
  for (const auto& b : badPaths) {
    SCOPED_TRACE(b.message);
    clearErrorState();
    EXPECT_TRUE(eth(kDerivePrivate, {b.key, b.path, b.depth}).isNil());
    EXPECT_TRUE(logged(b.message)) << logText();
  }
  clearErrorState();
  // The largest number that can be hardened is 2^31 - 1. Adding the hardened bit to 2^31 would
  // give 2^32, which no longer fits an index.
  EXPECT_TRUE(eth(kHardened, {Create::NewInteger(H)}).isNil());
  EXPECT_TRUE(logged("Number is to big. Expected to be less then 2^31")) << logText();
  clearErrorState();
  EXPECT_TRUE(eth(kRoot, {Bin("short"), Create::NewInteger(1)}).isNil());
  EXPECT_TRUE(logged("Invalid length of seed. Expected: 64, actual: 5")) << logText();
}

// Signing draws from the packet's entropy; with none (a direct call from the host) it is
// refused, while parsing, RLP and the key functions work there.
TEST_F(Ethereum, OnlySigningAndGeneratingNeedEntropy) {
  const RTElement key = BinHex(repeat("46", 32));
  const RTElement a = eth(kSign, {key, transaction(repeat("35", 20)), Create::NewInteger(1)});
  const RTElement b = eth(kSign, {key, transaction(repeat("35", 20)), Create::NewInteger(1)});
  ASSERT_FALSE(failed()) << logText();
  // Each signing takes new entropy for its nonce, so two signatures of the same transaction
  // differ.
  EXPECT_FALSE(a == b);
  const RTElement pa = eth(kParse, {a}), pb = eth(kParse, {b});
  // The list leaves out r, s and v: the first two change with the nonce, and v may change with
  // them through its parity bit.
  for (const char* k : {"nonce", "gasPrice", "gasLimit", "recipient", "value", "data", "signer", "chain"}) {
    EXPECT_TRUE(pa.element(context, Str(k)) == pb.element(context, Str(k))) << k;
  }
  ASSERT_FALSE(failed()) << logText();

  // This packet never gets an entropy buffer, unlike the fixture's, and the context made from it
  // serves the direct calls below.
  Packet bare;
  EvalContext direct(bare, true);
  // Does for the bare context what eth does for the fixture's: copies the arguments into the
  // evaluator's vector, forms a call to collection 6 and reduces it. The flag guard stays alive
  // until the reduction has returned.
  auto callDirect = [&](int index, std::initializer_list<RTElement> arguments) {
    RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    for (const RTElement& x : arguments) v.push_back(RTElement(x));
    CallContext c(direct, Create::Primitive(6, index), std::move(v), RTElement());
    FlagStack::FlagStackGuard scope;
    return c.solveReduction();
  };
  for (int index : {kSign, kGenerate}) {
    SCOPED_TRACE(index);
    const RTElement refused = index == kSign ? callDirect(kSign, {key, transaction(""), Create::NewInteger(1)})
                                             : callDirect(kGenerate, {Create::NewInteger(12)});
    EXPECT_TRUE(refused.isNil());
    EXPECT_TRUE(logged("Requesting secure entropy when none was supplied in this transaction")) << logText();
    // Needed after both refusals, because the successful calls that follow end in a check that no
    // error is set.
    clearErrorState();
  }
  // These calls depend on their input alone. Making a phrase from given bytes belongs here too,
  // since the caller supplies the entropy.
  EXPECT_FALSE(callDirect(kParse, {BinHex(kEipRaw)}).isNil());
  EXPECT_FALSE(callDirect(kRlpDecode, {BinHex(kEipRaw)}).isNil());
  EXPECT_FALSE(callDirect(kAddress, {callDirect(kPublic, {key})}).isNil());
  EXPECT_FALSE(callDirect(kFromEntropy, {BinHex(repeat("00", 16))}).isNil());
  EXPECT_FALSE(failed()) << logText();

  // Adding "nonce" a second time replaces the binary value with an integer. The compressed key has
  // 33 bytes, while validation wants the 64-byte form.
  const struct {
    int index;
    std::vector<RTElement> arguments;
    const char* message;
  } bad[] = {
      {kSign, {key, transaction(""), Str("1")}, "getInteger() - requires an integer domain, but have STRING instead (STRING of 1 byte)"},
      {kSign, {key, D_ImmutableDictionary::immutableAdd(transaction(""), Str("nonce"), Create::NewInteger(9)), RTElement()},
       "Invalid value domain. Expected binary, but observed: INTEGER"},
      {kValidate, {BinHex(kEipRaw), eth(kCompress, {eth(kPublic, {key})})},
       "Invalid length of public key. Expected: 64, actual: 33"},
  };
  for (const auto& x : bad) {
    SCOPED_TRACE(x.message);
    clearErrorState();
    // Uses the fixture's packet, which has entropy, so a refusal here comes from the arguments.
    // The arguments are a vector, which eth does not take.
    EXPECT_TRUE(call(6, x.index, x.arguments).isNil());
    EXPECT_TRUE(logged(x.message)) << logText();
  }
}

// The rules of the derivations themselves: the network value, depth from the argument, empty
// paths, private against public derivation.
TEST_F(Ethereum, Bip32DerivationRulesThroughTheBuiltIns) {
  constexpr long long H = 0x80000000LL;
  // 16 counting bytes and 48 zero bytes make up the 64 that the root function demands.
  const RTElement seed = BinHex("000102030405060708090a0b0c0d0e0f" + repeat("00", 48));
  // 1 and 2 select the main network's prefix; the other integers tried, and nil and false as well,
  // select the test network's. True and text are refused by the integer accessor, so the two truth
  // values are not treated alike.
  const struct {
    RTElement network;
    const char* prefix;  // nullptr: refused with the integer accessor's message
  } networks[] = {
      {Create::NewInteger(1), "xprv"}, {Create::NewInteger(2), "xprv"}, {RTElement::False(), "tprv"},
      {RTElement(), "tprv"}, {Create::NewInteger(0), "tprv"}, {Create::NewInteger(3), "tprv"},
      {Create::NewInteger(42), "tprv"}, {RTElement::True(), nullptr}, {Str("1"), nullptr},
  };
  for (const auto& n : networks) {
    SCOPED_TRACE(n.prefix ? n.prefix : "refused");
    clearErrorState();
    const RTElement root = eth(kRoot, {seed, n.network});
    if (n.prefix == nullptr) {
      EXPECT_TRUE(root.isNil());
      EXPECT_TRUE(logged("getInteger() - requires an integer domain, but have ")) << logText();
    } else {
      ASSERT_FALSE(failed()) << logText();
      EXPECT_EQ(textOfValue(root).substr(0, 4), n.prefix);
    }
  }
  clearErrorState();
  // One byte short of the required length, to pin the limit itself.
  EXPECT_TRUE(eth(kRoot, {Bin(std::string(63, '\1')), Create::NewInteger(1)}).isNil());
  EXPECT_TRUE(logged("Invalid length of seed. Expected: 64, actual: 63")) << logText();
  clearErrorState();

  const RTElement master = eth(kRoot, {seed, Create::NewInteger(1)});
  const RTElement masterPublic = eth(kExtendedPublic, {master});
  // Gives the 78 raw bytes of an extended key, so that single fields can be compared by position.
  auto decoded = [&](const RTElement& key) { return bytesOfValue(call(16, 3, {key})); };
  auto derive = [&](int index, const RTElement& key, const RTElement& path, long long depth) {
    return eth(index, {key, path, Create::NewInteger(depth)});
  };
  // The usual Ethereum path, m/44'/60'/0'/0/0: three hardened indexes and two plain ones, five
  // levels in all.
  const RTElement bip44 = Array({eth(kHardened, {Create::NewInteger(44)}), eth(kHardened, {Create::NewInteger(60)}),
                                 eth(kHardened, {Create::NewInteger(0)}), Create::NewInteger(0), Create::NewInteger(0)});
  const std::string at0 = decoded(derive(kDerivePrivate, master, bip44, 0));
  const std::string at3 = decoded(derive(kDerivePrivate, master, bip44, 3));
  ASSERT_EQ(at0.size(), 78u);
  ASSERT_EQ(at3.size(), 78u);
  // The depth field follows the argument; every other field is the same key's.
  EXPECT_EQ(at0[4], 5);
  // The built-in doesn't read the depth from the key: it adds the path's length to the argument, 0
  // + 5 = 5 and 3 + 5 = 8, even though the key given is the same root.
  EXPECT_EQ(at3[4], 8);
  // Cuts out byte 4, the depth, and compares what lies before and after it.
  EXPECT_EQ(at0.substr(0, 4) + at0.substr(5), at3.substr(0, 4) + at3.substr(5));
  // 256 + 5 = 261 is stored as 5, the same as from depth 0, so the whole texts are equal.
  EXPECT_TRUE(derive(kDerivePrivate, master, bip44, 256) == derive(kDerivePrivate, master, bip44, 0));
  // Public derivation of a private key may harden: it is the private one made public.
  EXPECT_TRUE(derive(kDerivePublic, master, bip44, 0) == eth(kExtendedPublic, {derive(kDerivePrivate, master, bip44, 0)}));
  ASSERT_FALSE(failed()) << logText();

  // Empty paths: the key as given, or for public derivation of a private key its public key.
  // Private derivation never hands back a public key, not even along an empty path.
  EXPECT_TRUE(derive(kDerivePrivate, master, Array({}), 0) == master);
  EXPECT_TRUE(derive(kDerivePrivate, masterPublic, Array({}), 0).isNil());
  EXPECT_TRUE(logged("Required parent private key to derive a child private key.")) << logText();
  // Clears the refusal of the public key, as a later assertion requires that nothing has failed.
  clearErrorState();
  EXPECT_TRUE(derive(kDerivePublic, masterPublic, Array({}), 0) == masterPublic);
  EXPECT_TRUE(derive(kDerivePublic, master, Array({}), 0) == masterPublic);
  // A public key derives along plain indices as its private key does.
  const RTElement plain = Array({Create::NewInteger(7), Create::NewInteger(H - 1)});
  // The second index, 2^31 - 1, is the largest plain one and so the last a public key can follow.
  // From the private key the same path goes through private steps first, and both must meet in one
  // public key.
  EXPECT_TRUE(derive(kDerivePublic, masterPublic, plain, 0) == derive(kDerivePublic, master, plain, 0));
  // The raw public key is the same through either extended key.
  EXPECT_EQ(hexOfValue(eth(kExtractPublic, {masterPublic})), hexOfValue(eth(kExtractPublic, {master})));
  ASSERT_FALSE(failed()) << logText();

  // In the first row the plain index 1 comes before the hardened one, so an allowed first step
  // must not let the whole path through. An extended public key can't be asked for its public form
  // either, since that function expects a private key.
  const struct {
    int index;
    RTElement key, path;
    const char* message;
  } bad[] = {
      {kDerivePublic, masterPublic, Array({Create::NewInteger(1), Create::NewInteger(H)}),
       "Invalid extended key provided. Hardened key derivation is only possible with private keys."},
      {kDerivePrivate, masterPublic, Array({Create::NewInteger(1)}),
       "Invalid extended key provided. Required parent private key to derive a child private key."},
      {kExtendedPublic, masterPublic, RTElement(), "Invalid extended key provided. Expected to be a private extended key."},
      // A Base58Check text of another length: a 25-byte address.
      {kExtractPublic, Str("16UwLL9Risc3QfPqBUvKofHmBQ7wMtjvM"), RTElement(),
       "FixedLengthBlob length validation failed. Expected length: 82, actual: 25"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.message);
    clearErrorState();
    // The nil paths belong to functions that take the key alone, and they are not passed on. The
    // choice again rests on the derivation functions' place in the enumeration.
    const RTElement result = b.index >= kDerivePrivate ? derive(b.index, b.key, b.path, 0) : eth(b.index, {b.key});
    EXPECT_TRUE(result.isNil());
    EXPECT_TRUE(logged(b.message)) << logText();
  }
}

}  // namespace
