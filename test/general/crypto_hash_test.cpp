// HashCode: the fixed codes, hash-type names, the hex constructor, operator+, ordering and
// the printed form of a hash-code value.
#include "general/crypto_hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "general/containers/tarvo_map_impl.h"

#include <string>

#include "domains/hash_code.h"
#include "general/hash_calculator.h"
#include "support/error_state.h"
#include "support/hash_test_support.h"

namespace {

using hash_test::toHex;

class HashCodeTest : public ErrorStateTest {
 protected:
  void TearDown() override {
    DefaultHashType::instance() = HashType::BL2B;
    ErrorStateTest::TearDown();
  }
  static std::string takeLog() {
    std::string text = logText();
    clearErrorState();
    return text;
  }
  static std::string hexOf(const HashCode& code) { return toHex(code.digest()); }
};

// The fixed codes enter stored hashes: these values are frozen. Each is the SHA-256 of its
// label, which the test recomputes so the documented derivation stays true.
TEST_F(HashCodeTest, FixedCodesAreFrozen) {
  struct Fixed {
    const HashCode& code;
    const char* label;
    const char* digest;
  };
  const Fixed fixed[] = {
      {HashCode::NullIndicator0, "tarvo fixed hash code NullIndicator0",
       "21f3fc33756046c3e3939df17d3f87081065916bae2afc1360bac2a127f194bf"},
      {HashCode::MissingHash0, "tarvo fixed hash code MissingHash0",
       "9fd7b6bfcf8bed3b62495320cd487d7027ebafaccb834aef470b300d9ab466f6"},
      {HashCode::DefaultSeed0, "tarvo fixed hash code DefaultSeed0",
       "1a5088329debf6fcd8c25030ec81da4e04d8acc1dd62fd2dfa177c8655616b17"},
  };
  for (const Fixed& f : fixed) {
    EXPECT_EQ(hexOf(f.code), f.digest) << f.label;
    EXPECT_EQ(f.code.metadata(), HashCode::Metadata(HashType::CNST, VersionNumber{1, 0})) << f.label;
    HashCalculator sha(HashType::S256);
    sha.addMessage(f.label, std::char_traits<char>::length(f.label));
    EXPECT_EQ(hexOf(sha.finalize()), f.digest) << f.label;
  }
  EXPECT_FALSE(HashCode::NullIndicator0 == HashCode::MissingHash0);
  EXPECT_FALSE(HashCode::NullIndicator0 == HashCode::DefaultSeed0);
  EXPECT_FALSE(HashCode::MissingHash0 == HashCode::DefaultSeed0);
  // A hash code not yet computed holds the missing hash.
  const HashCode fresh;
  EXPECT_EQ(hexOf(fresh), hexOf(HashCode::MissingHash0));
  EXPECT_EQ(fresh.metadata(), HashCode::MissingHash0.metadata());
  // Built before any start-up code runs.
  static_assert(HashCode::NullIndicator0.digest()[0] == 0x21 && HashCode::DefaultSeed0.digest()[31] == 0x17);
}

TEST_F(HashCodeTest, HashTypeNames) {
  const std::pair<HashType, const char*> names[] = {
      {HashType::CNST, "CNST"}, {HashType::S256, "S256"}, {HashType::BL2B, "BL2B"}};
  for (const auto& [type, name] : names) {
    EXPECT_STREQ(hashTypeToString(type), name);
    EXPECT_EQ(hashTypeFromString(std::string_view(name)), type);
  }
  EXPECT_FALSE(ErrorStack::instance().hasError());

  EXPECT_STREQ(hashTypeToString(HashType(3)), "");
  const std::string log = takeLog();
  EXPECT_NE(log.find("crypto_hash:"), std::string::npos) << log;
  EXPECT_NE(log.find(": ASSERT_FAILED: Internal error: HashType out of bounds.\n"), std::string::npos) << log;

  for (const char* text : {"s256", "BL2", "BL2BB", "", " CNST"}) {
    EXPECT_EQ(hashTypeFromString(std::string_view(text)), HashType(255)) << text;
    EXPECT_EQ(takeLog(), std::string("EVAL_ERROR: Unrecognized hash type: \"") + text + "\"\n");
  }
}

// A type name is an identifier: shown as sent, quoted, at most 64 bytes of it, every byte
// that could break the line or the quoting escaped.
TEST_F(HashCodeTest, UnrecognizedHashTypeIsShownQuotedAndEscaped) {
  const std::string seventy = std::string(60, 'A') + "0123456789";
  const std::pair<std::string, std::string> cases[] = {
      {"bl2b", "\"bl2b\""},
      {"", "\"\""},
      {std::string(64, 'Z'), "\"" + std::string(64, 'Z') + "\""},
      {seventy, "\"" + seventy.substr(0, 64) + "\"..."},
      {std::string("S2\0X\n\r\t\x7F", 8), "\"S2\\x00X\\x0A\\x0D\\x09\\x7F\""},
      {"caf\xC3\xA9 \xF8\x88", "\"caf\\xC3\\xA9 \\xF8\\x88\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      // Escapes count as the byte they stand for: 64 bytes shown, the escapes of all of them.
      {std::string(70, '\x01'), [] {
         std::string s = "\"";
         for (int i = 0; i < 64; ++i) s += "\\x01";
         return s + "\"...";
       }()},
      {std::string(31, 'A') + "\xFF" + std::string(10000, 'B'),
       "\"" + std::string(31, 'A') + "\\xFF" + std::string(32, 'B') + "\"..."},
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(hashTypeFromString(std::string_view(text)), HashType(255));
    EXPECT_EQ(takeLog(), std::string("EVAL_ERROR: Unrecognized hash type: ") + shown + "\n");
  }
}

TEST_F(HashCodeTest, HexConstructor) {
  const HashCode::Metadata s256(HashType::S256);
  struct Case {
    std::string text;
    bool allowShort;
    std::string digest;  // expected digest in lower-case hex
    std::string error;   // expected log, empty for none
  };
  const std::string full = "00112233445566778899AABBCCDDEEFFffeeddccbbaa99887766554433221100";
  const std::string zeros(64, '0');
  const Case cases[] = {
      {full, false, "00112233445566778899aabbccddeeffffeeddccbbaa99887766554433221100", ""},
      {full, true, "00112233445566778899aabbccddeeffffeeddccbbaa99887766554433221100", ""},
      {"", true, zeros, ""},
      // 33 digits: 16 bytes, the odd one ignored.
      {full.substr(0, 33), true, "00112233445566778899aabbccddeeff" + std::string(32, '0'), ""},
      {"aB", true, "ab" + std::string(62, '0'), ""},
      {"", false, zeros, "EVAL_ERROR: Hex string too short\n"},
      {"abcd", false, "abcd" + std::string(60, '0'), "EVAL_ERROR: Hex string too short\n"},
      {"abc", false, "ab" + std::string(62, '0'), "EVAL_ERROR: Hex string missing data\n"},
      {"12g4", true, "12" + std::string(62, '0'), "EVAL_ERROR: Invalid character in hex string\n"},
      {"124g", true, "12" + std::string(62, '0'), "EVAL_ERROR: Invalid character in hex string (second half)\n"},
      // A lone last digit is still judged: only a valid one is dropped.
      {"abg", true, "ab" + std::string(62, '0'), "EVAL_ERROR: Invalid character in hex string\n"},
      {"abg", false, "ab" + std::string(62, '0'), "EVAL_ERROR: Invalid character in hex string\n"},
      {"ab1", true, "ab" + std::string(62, '0'), ""},
      // The rest is never quoted; the message ends with a line break of its own, as the codec's.
      {full + "7e", true, "00112233445566778899aabbccddeeffffeeddccbbaa99887766554433221100",
       "EVAL_ERROR: hex string truncated during parsing, remaning 2 characters from position 64\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + (c.allowShort ? " short" : ""));
    const HashCode code(c.text, s256, c.allowShort);
    EXPECT_EQ(toHex(code.digest()), c.digest);
    EXPECT_EQ(code.metadata(), s256);
    EXPECT_EQ(takeLog(), c.error);
  }
}

// a + b hashes a's digest then b's with a's type; metadata is not fed.
TEST_F(HashCodeTest, CombinationIsOrderedAndTyped) {
  const HashCode a("0102", HashCode::Metadata(HashType::S256), true);
  const HashCode b("a0b0", HashCode::Metadata(HashType::BL2B, VersionNumber{7, 3}), true);

  HashCalculator expected(HashType::S256);
  expected.addMessage(a);
  expected.addMessage(b);
  const HashCode ab = a + b;
  EXPECT_EQ(hexOf(ab), hexOf(expected.finalize()));
  EXPECT_EQ(ab.metadata(), HashCode::Metadata(HashType::S256));

  const HashCode ba = b + a;
  EXPECT_FALSE(ab == ba);
  EXPECT_EQ(ba.metadata(), HashCode::Metadata(HashType::BL2B));

  // The same digests under other metadata give the same combination.
  HashCode a2 = a;
  a2.metadata().m_hashShapeVersion = VersionNumber{2, 0};
  EXPECT_EQ(hexOf(a2 + b), hexOf(ab));
  EXPECT_FALSE(ErrorStack::instance().hasError());
}

TEST_F(HashCodeTest, ConstantLeftOperandUsesTheDefaultType) {
  const HashCode& n = HashCode::NullIndicator0;
  const HashCode& d = HashCode::DefaultSeed0;
  for (HashType type : {HashType::BL2B, HashType::S256}) {
    DefaultHashType::instance() = type;
    HashCalculator expected(type);
    expected.addMessage(n);
    expected.addMessage(d);
    const HashCode sum = n + d;
    EXPECT_EQ(hexOf(sum), hexOf(expected.finalize()));
    EXPECT_EQ(sum.metadata(), HashCode::Metadata(type));
  }
  DefaultHashType::instance() = HashType::CNST;
  const HashCode failed = n + d;
  EXPECT_EQ(hexOf(failed), hexOf(HashCode::MissingHash0));
  const std::string log = takeLog();
  EXPECT_NE(log.find(": ASSERT_FAILED: Invalid hash type.\n"), std::string::npos) << log;

  // Entered while an error is pending: the missing hash, and the barrier's note.
  DefaultHashType::instance() = HashType::S256;
  ErrorStack::instance().signalError<CAssertFailed>("test", 1, "earlier");
  EXPECT_EQ(hexOf(n + d), hexOf(HashCode::MissingHash0));
  EXPECT_NE(takeLog().find(" note: Error barrier was hit\n"), std::string::npos);
}

// Order and equality by the digest bytes alone, as unsigned bytes from the first.
TEST_F(HashCodeTest, OrderedByDigestOnly) {
  const HashCode low("7f", HashCode::Metadata(HashType::S256), true);
  const HashCode high("80", HashCode::Metadata(HashType::CNST), true);
  const HashCode highOther("80", HashCode::Metadata(HashType::BL2B, VersionNumber{2, 1}), true);
  EXPECT_TRUE(low < high);
  EXPECT_FALSE(high < low);
  EXPECT_TRUE(high == highOther);
  EXPECT_FALSE(high < highOther || highOther < high);
  const HashCode lastByte(std::string(62, '0') + "01", HashCode::Metadata(HashType::S256), false);
  const HashCode zero("", HashCode::Metadata(HashType::S256), true);
  EXPECT_TRUE(zero < lastByte);
}

TEST_F(HashCodeTest, SetKeyOrderIsUnsignedDigestOrder) {
  tarvo::set<HashCode> codes;
  const char* digits[] = {"ff", "00", "80", "7f"};
  for (const char* d : digits) codes.insert(HashCode(d, HashCode::Metadata(HashType::S256), true));
  // Same digest with other metadata is the same key: the first entry stays.
  EXPECT_FALSE(codes.insert(HashCode("80", HashCode::Metadata(HashType::BL2B), true)));
  std::vector<std::string> order;
  for (auto it = codes.begin(); it != codes.end(); ++it) {
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02x", (*it).data()[0]);
    order.push_back(byte);
    if (order.back() == "80") {
      EXPECT_EQ((*it).metadata().m_hashType, HashType::S256);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"00", "7f", "80", "ff"}));
}

TEST_F(HashCodeTest, VersionAsMessagePart) {
  ErrorStack::instance().signalError<CEvalError>("test", 1, "version ", VersionNumber{2, 0}, " and ",
                                                 VersionNumber{1, 65535});
  EXPECT_EQ(takeLog(), "EVAL_ERROR: version {0, 2} and {65535, 1}\n");
}

TEST_F(HashCodeTest, VisualizedValue) {
  const HC_Data value{HashCode(std::string(62, 'a') + "0F", HashCode::Metadata(HashType::BL2B), false)};
  const tarvo::basic_string<char> text = value.Visualize(false);
  EXPECT_EQ(text.length().v(), 66u);
  EXPECT_STREQ(text.c_str(), ("0x" + std::string(62, 'A') + "0F").c_str());
  EXPECT_STREQ(value.Visualize(true).c_str(), text.c_str());
}

}  // namespace
