// Conversion built-ins: each function's cases as one table (arguments, then the result or
// the message), the hex and Base58 vectors through the built-ins, the Base58 caps, and
// surplus arguments applied to the result.
#include <string>
#include <vector>

#include "general/base58.h"
#include "text_call.h"

namespace {

// Drives the conversion built-ins of collection 3 through tables that pair arguments with an
// expected outcome written as text. A value is spelled with its kind in front, such as "bin:" or
// "str:", and an expected failure starts with "!" followed by a message or a piece of one. The
// enumerators are passed as function indices, 0 to 12, so their order has to match the
// collection's. Beyond the tables, the tests cover round trips, the Base58 size caps, what
// messages and the log may hold, and arguments beyond those a function takes.
enum Index {
  kByteToHex, kHexToBinary, kHexFromBinary, kStringToBinary, kAsciiString, kHashToBinary, kBinaryToHash,
  kNumberToBinary, kBinaryToNumber, kToBase58, kFromBase58, kIsBase58, kSafeFromBase58
};

// Fixes the collection number so that rows and calls name just the function. Declaring run here
// hides the inherited overload, which is why the call inside is qualified with TextCall.
class Conversions : public TextCall {
 protected:
  std::string conv(int index, const std::vector<RTElement>& arguments) { return outcome(3, index, arguments); }
  void run(const std::vector<CallRow>& rows) { TextCall::run(3, rows); }
};

// Numbers become big-endian bytes without leading zeros: 256 gives 0100, and zero still gives one
// byte. Negative numbers take all eight bytes in two's complement, so -1 is ffffffffffffffff. The
// way back accepts at most seven bytes, with 72057594037927935 (2^56 - 1) as the largest result.
// Eight bytes are refused even when the value is 1, so numbers from 2^56 up and negative numbers
// do not make the round trip.
TEST_F(Conversions, BytesNumbersAndText) {
  // The hex reader drops one 0x or 0X prefix: "0x0x12" leaves "0x12", whose second digit x is then
  // refused. Text to binary appends a zero byte, and the way back demands it: "AB" is 414200,
  // while 4142 fails as not null-terminated and 41004200 fails because a zero comes before the
  // end.
  run({
      {kByteToHex, {Int(0)}, "bin:00"},
      {kByteToHex, {Int(255)}, "bin:ff"},
      {kByteToHex, {Int(256)}, "!EVAL_ERROR: Invalid value for _byte_to_hex. Expected [0-255], received 256\n"},
      {kByteToHex, {Int(-1)}, "!EVAL_ERROR: Invalid value for _byte_to_hex. Expected [0-255], received -1\n"},
      {kByteToHex, {Int(INT64_MIN)}, "!received -9223372036854775808\n"},

      {kHexToBinary, {Str("")}, "bin:"},
      {kHexToBinary, {Str("0x")}, "bin:"},
      {kHexToBinary, {Str("0X")}, "bin:"},
      {kHexToBinary, {Str("0")}, "!EVAL_ERROR: Invalid hex string -- odd number of digits\n"},
      {kHexToBinary, {Str("abc")}, "!EVAL_ERROR: Invalid hex string -- odd number of digits\n"},
      {kHexToBinary, {Str("0x123")}, "!odd number of digits"},
      {kHexToBinary, {Str("0XabCD")}, "bin:abcd"},
      {kHexToBinary, {Str("00fF7a")}, "bin:00ff7a"},
      {kHexToBinary, {Str("0x0x12")}, "!EVAL_ERROR: Invalid character in hex string (second half)\n"},
      {kHexToBinary, {Str("g0")}, "!EVAL_ERROR: Invalid character in hex string\n"},
      {kHexToBinary, {Str(" 12 ")}, "!EVAL_ERROR: Invalid character in hex string\n"},
      {kHexToBinary, {Str("x012")}, "!Invalid character in hex string"},
      {kHexToBinary, {Str("\xC3\xA9")}, "!EVAL_ERROR: Invalid character in hex string\n"},
      {kHexToBinary, {Str("a\xFF")}, "!EVAL_ERROR: Invalid character in hex string (second half)\n"},

      {kHexFromBinary, {BinHex("abcd")}, "str:ABCD"},
      {kHexFromBinary, {Bin("")}, "str:"},
      {kHexFromBinary, {BinHex("000102fe0aff")}, "str:000102FE0AFF"},

      {kStringToBinary, {Str("AB")}, "bin:414200"},
      {kStringToBinary, {Str("")}, "bin:00"},
      {kStringToBinary, {Str("\xFF\x01")}, "bin:ff0100"},

      {kAsciiString, {BinHex("414200")}, "str:AB"},
      {kAsciiString, {BinHex("00")}, "str:"},
      {kAsciiString, {BinHex("090a00")}, "str:\t\n"},
      {kAsciiString, {BinHex("017e00")}, "str:\x01~"},
      {kAsciiString, {Bin("")}, "!EVAL_ERROR: Failed to represent binary as string: binary object is empty\n"},
      {kAsciiString, {BinHex("4142")}, "!EVAL_ERROR: Failed to represent binary as string: not null-terminated\n"},
      {kAsciiString, {BinHex("4180")}, "!EVAL_ERROR: Failed to represent binary as string: Invalid character 128\n"},
      {kAsciiString, {BinHex("41004200")}, "!EVAL_ERROR: Failed to represent binary as string: null character encountered too early\n"},
      {kAsciiString, {BinHex("417f00")}, "!EVAL_ERROR: Failed to represent binary as string: Invalid character 127\n"},
      // The first offending byte decides.
      {kAsciiString, {BinHex("ff0000")}, "!Invalid character 255\n"},
      {kAsciiString, {BinHex("0000ff")}, "!null character encountered too early\n"},

      {kNumberToBinary, {Int(0)}, "bin:00"},
      {kNumberToBinary, {Int(255)}, "bin:ff"},
      {kNumberToBinary, {Int(256)}, "bin:0100"},
      {kNumberToBinary, {Int(1LL << 56)}, "bin:0100000000000000"},
      {kNumberToBinary, {Int(-1)}, "bin:ffffffffffffffff"},
      {kNumberToBinary, {Int(INT64_MIN)}, "bin:8000000000000000"},
      {kNumberToBinary, {Int(INT64_MAX)}, "bin:7fffffffffffffff"},

      {kBinaryToNumber, {Bin("")}, "int:0"},
      {kBinaryToNumber, {BinHex("ff")}, "int:255"},
      {kBinaryToNumber, {BinHex("0100")}, "int:256"},
      {kBinaryToNumber, {BinHex("80000000000000")}, "int:36028797018963968"},
      {kBinaryToNumber, {BinHex("ffffffffffffff")}, "int:72057594037927935"},
      {kBinaryToNumber, {BinHex("0000000000000001")}, "!EVAL_ERROR: Binary is too long.\n"},
      {kBinaryToNumber, {BinHex("ffffffffffffffff")}, "!EVAL_ERROR: Binary is too long.\n"},
  });
}

// Hex text is written in upper case but read in either case, and the outcome text spells bytes in
// lower case. For "foo" the built-in returns 666F6F, while the decoded bytes print as 666f6f.
TEST_F(Conversions, HexOfTheRfc4648VectorsBothWays) {
  const char* rfc[][2] = {{"", ""},           {"f", "66"},         {"fo", "666F"},        {"foo", "666F6F"},
                          {"foob", "666F6F62"}, {"fooba", "666F6F6261"}, {"foobar", "666F6F626172"}};
  for (const auto& [text, hex] : rfc) {
    SCOPED_TRACE(text);
    EXPECT_EQ(conv(kHexFromBinary, {Bin(text)}), std::string("str:") + hex);
    EXPECT_EQ(conv(kHexToBinary, {Str(hex)}), "bin:" + toHexText(text));
    // The prefix must not change the decoded bytes. With the empty vector the input is just "0x",
    // which decodes to no bytes.
    EXPECT_EQ(conv(kHexToBinary, {Str(std::string("0x") + hex)}), "bin:" + toHexText(text));
  }
  // Every byte value there and back.
  std::string all;
  // The counter is an int because a char could not reach 256 and end the loop. The string includes
  // the zero byte, so a conversion that stopped at a terminator would come back short.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  const RTElement text = call(3, kHexFromBinary, {Bin(all)});
  EXPECT_EQ(conv(kHexToBinary, {text}), "bin:" + toHexText(all));
}

TEST_F(Conversions, HashCodesCarryConstantMetadata) {
  const std::string digest = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  // The 64 hex digits are 32 bytes, the one length accepted. The bytes carry no hash type, so the
  // built-in has to supply the metadata itself.
  const RTElement hash = call(3, kBinaryToHash, {BinHex(digest)});
  ASSERT_FALSE(failed()) << logText();
  const HashCode code = hash.getHashCode();
  EXPECT_EQ(code.metadata(), HashCode::Metadata(HashType::CNST, VersionNumber{1, 0}));
  EXPECT_EQ(describe(hash), "hash:" + digest);
  EXPECT_EQ(conv(kHashToBinary, {hash}), "bin:" + digest);

  // Another type's code comes back as CNST.
  HashDigest bytes{};
  bytes[0] = 0xAB;
  const RTElement sha = Create::NewHashCode(HashCode(bytes, HashCode::Metadata(HashType::S256)));
  // Converting to binary keeps the 32 digest bytes and drops the S256 tag. Converting back
  // therefore yields equal digests under a different type.
  const RTElement back = call(3, kBinaryToHash, {call(3, kHashToBinary, {sha})});
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(back.getHashCode().metadata().m_hashType, HashType::CNST);
  EXPECT_EQ(back.getHashCode().digest(), bytes);

  // Lengths 31 and 33 sit on either side of the accepted 32, so neither padding nor cutting to
  // size would pass.
  run({
      {kBinaryToHash, {Bin(std::string(31, 'a'))}, "!EVAL_ERROR: Failed to convert binary to hash code. Invalid length.\n"},
      {kBinaryToHash, {Bin(std::string(33, 'a'))}, "!EVAL_ERROR: Failed to convert binary to hash code. Invalid length.\n"},
      {kBinaryToHash, {Bin("")}, "!Invalid length."},
      {kBinaryToHash, {Str("abc")}, "!getBinary()"},
      {kHashToBinary, {BinHex(digest)}, "!Parameter domain mismatch, expected HASH_CODE but found BINARY"},
  });
}

TEST_F(Conversions, Base58ThroughTheCodecWithItsCapsAndMessages) {
  // Leading zero bytes are kept as leading '1' characters: 000001 is two zeros and the value 1,
  // which gives "11" and then "2". The position in a decoding error counts from 0 and names the
  // offending character, so "22I" fails at position 2.
  run({
      {kToBase58, {Bin("")}, "str:"},
      {kToBase58, {BinHex("000001")}, "str:112"},
      {kToBase58, {Bin("Hello World!")}, "str:2NEpo7TZRRrLZSi2U"},
      {kToBase58, {Bin("The quick brown fox jumps over the lazy dog.")},
       "str:USm3fpXnKG5EUBx2ndxBDMPVciP5hGey2Jh4NDv6gmeo1LkMeiKrLJUUBk6Z"},
      {kToBase58, {BinHex("0000287fb4cd")}, "str:11233QC4"},
      {kToBase58, {BinHex("00eb15231dfceb60925886b67d065299925915aeb172c06647")}, "str:1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
      {kFromBase58, {Str("")}, "bin:"},
      {kFromBase58, {Str("112")}, "bin:000001"},
      {kFromBase58, {Str("2NEpo7TZRRrLZSi2U")}, "bin:" + toHexText("Hello World!")},
      {kFromBase58, {Str("111233QC4")}, "bin:000000287fb4cd"},
      {kFromBase58, {Str("1l")}, "!Base58Decode: Invalid character in base58 string"},
      {kFromBase58, {Str("0")}, "!at position 0"},
      {kFromBase58, {Str("2O")}, "!at position 1"},
      {kFromBase58, {Str("22I")}, "!at position 2"},
      {kFromBase58, {Str("2\x80")}, "!at position 1"},
      {kFromBase58, {Str("2\xFF")}, "!at position 1"},
      {kSafeFromBase58, {Str("112")}, "bin:000001"},
      {kSafeFromBase58, {Str("")}, "bin:"},
      {kIsBase58, {Str("")}, "%%TRUE"},
      {kIsBase58, {Str("112")}, "%%TRUE"},
      {kIsBase58, {Str(Base58Map)}, "%%TRUE"},
      {kIsBase58, {Str("1 2")}, "%%FALSE"},
      {kIsBase58, {Str("0")}, "%%FALSE"},
      {kIsBase58, {Str("abcl")}, "%%FALSE"},
      {kIsBase58, {Str("1\x80")}, "%%FALSE"},
      {kIsBase58, {Str("\xFF")}, "%%FALSE"},
      // The caps: 1024 bytes encode, 1025 do not; 1400 characters decode, 1401 do not.
      {kToBase58, {Bin(std::string(1025, '\x7f'))}, "!exceeds the limit of 1024 bytes"},
      {kFromBase58, {Str(std::string(1401, '2'))}, "!exceeds the limit of 1400 characters"},
  });
  // Exactly at the cap, encoding must still work. All-zero input makes the answer easy to state,
  // with one '1' for each of the 1024 bytes.
  EXPECT_EQ(conv(kToBase58, {Bin(std::string(1024, '\0'))}), "str:" + std::string(1024, '1'));
  // The longest text accepted: 1400 '1' characters decode to 1400 zero bytes, printed as 2800 hex
  // digits.
  EXPECT_EQ(conv(kFromBase58, {Str(std::string(1400, '1'))}), "bin:" + std::string(2800, '0'));

  // Each byte outside the alphabet, at the front and behind a valid prefix.
  for (int c = 1; c < 256; ++c) {
    // The range test comes first so that AlphaMap is indexed with values below 128 here. An entry
    // of 255 marks a character outside the alphabet.
    const bool member = c < 128 && AlphaMap[c] != 255;
    const std::string one(1, static_cast<char>(c));
    SCOPED_TRACE(c);
    EXPECT_EQ(conv(kIsBase58, {Str("z" + one)}), member ? "%%TRUE" : "%%FALSE");
    // The two valid characters in front put the bad byte at index 2, so the reported position
    // shows that decoding went past the prefix.
    if (!member) expectOutcome(conv(kFromBase58, {Str("zz" + one)}), "!at position 2");
  }
}

TEST_F(Conversions, TheMessagesNeverQuoteTheText) {
  const std::string secret = "5HqlKDQ3eQqjKJhwTyI0CJuo9PuYohUmb3qU2rmiKQumzUDbxHY";
  // The character 0 is not in the Base58 alphabet, so decoding fails at the very end, after the
  // whole text in front has been read.
  const std::string bad = secret + "0";
  const std::string got = conv(kFromBase58, {Str(bad)});
  // The outcome must be a failure first. A successful result would not contain the text either,
  // and the search below would then prove nothing.
  ASSERT_EQ(got[0], '!');
  // Searching for the first twelve characters also catches a message that quotes a shortened
  // beginning of the input.
  EXPECT_EQ(got.find(secret.substr(0, 12)), std::string::npos) << got;
  // The total of 66 characters is even, so the refusal comes from the invalid "zz" and not from
  // the digit count.
  const std::string hex = std::string(64, 'a') + "zz";
  const std::string got2 = conv(kHexToBinary, {Str(hex)});
  ASSERT_EQ(got2[0], '!');
  EXPECT_EQ(got2.find("aaaa"), std::string::npos) << got2;
}

TEST_F(Conversions, SafeDecodingAnswersNilAndEmptiesTheLog) {
  LogAccumulator::current().stream() << "an earlier line\n";
  for (const char* text : {"0", "1l", "zzO", "\xC3\xA9"}) {
    SCOPED_TRACE(text);
    // Written again on each pass because the call before it emptied the log. The empty log
    // expected below therefore covers both this earlier line and the decoder's own message.
    LogAccumulator::current().stream() << "an earlier line\n";
    const RTElement result = call(3, kSafeFromBase58, {Str(text)});
    EXPECT_TRUE(result.isNil());
    EXPECT_FALSE(failed());
    EXPECT_EQ(logText(), "");
  }
  // Over the cap it is no Base58 either.
  EXPECT_TRUE(call(3, kSafeFromBase58, {Str(std::string(1401, '2'))}).isNil());
  EXPECT_FALSE(failed());
  // Argument errors are not answers.
  expectOutcome(evaluated(3, kSafeFromBase58, {}), "!Not enough parameters, must be 1");
  // Nil is the answer for a string that cannot be decoded. An argument of another domain remains
  // an error that the caller sees.
  expectOutcome(conv(kSafeFromBase58, {Int(5)}), "!Parameter domain mismatch, expected STRING but found INTEGER");
}

TEST_F(Conversions, ArgumentsAreCheckedByTheirOwnOperations) {
  // The wording depends on how a function reads its argument: _byte_to_hex reports the parameter
  // number and value, most others a domain mismatch, and the Base58 encoder names getBinary().
  // Changing the way an argument is fetched changes these texts.
  run({
      {kByteToHex, {}, "!Not enough parameters, must be 1"},
      {kByteToHex, {Str("1")}, "!Parameter #1 must be of domain INTEGER but found STRING instead (argument value is "},
      {kHexToBinary, {BinHex("00")}, "!Parameter domain mismatch, expected STRING but found BINARY"},
      {kHexFromBinary, {Str("00")}, "!Parameter domain mismatch, expected BINARY but found STRING"},
      {kStringToBinary, {}, "!Not enough parameters, must be 1"},
      {kStringToBinary, {BinHex("00")}, "!expected STRING but found BINARY"},
      {kAsciiString, {Str("a")}, "!expected BINARY but found STRING"},
      {kNumberToBinary, {Str("1")}, "!expected INTEGER but found STRING"},
      {kBinaryToNumber, {Int(1)}, "!expected BINARY but found INTEGER"},
      {kToBase58, {Str("a")}, "!getBinary()"},
      {kFromBase58, {Bin("a")}, "!expected STRING but found BINARY"},
      {kIsBase58, {}, "!Not enough parameters, must be 1"},
  });
}

// Arguments left over after the function has taken its own are applied to the result, as if it
// were called with them. The number 258 becomes the bytes 01 02, and the surplus 0 then picks the
// first of them. With two surplus arguments, the second is applied to whatever the first one gave.
TEST_F(Conversions, SurplusArgumentsAreAppliedToTheResult) {
  const struct {
    int index;
    std::vector<RTElement> first;
    std::vector<RTElement> surplus;
  } cases[] = {
      {kNumberToBinary, {Int(1)}, {Int(2)}},
      {kNumberToBinary, {Int(258)}, {Int(0)}},
      {kByteToHex, {Int(7)}, {Int(0)}},
      {kHexFromBinary, {BinHex("abcd")}, {Int(1)}},
      {kStringToBinary, {Str("AB")}, {Int(1)}},
      {kIsBase58, {Str("112")}, {Int(0)}},
      {kFromBase58, {Str("112")}, {Int(2), Int(0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    expectSurplusApplied(3, c.index, c.first, c.surplus);
  }

  // A NIL answer is no function: the argument left finds no producer.
  expectOutcome(conv(kSafeFromBase58, {Str("0"), Int(1)}), "!(At argument 1) Encountered NIL as producer in reduction");
  // 1 then 2: the one byte 01, indexed by 2, which it does not have: NIL.
  EXPECT_EQ(conv(kNumberToBinary, {Int(1), Int(2)}), "%%NIL");
  // Indexing bytes starts at 0 and yields the byte as an integer, not as a one-byte binary.
  EXPECT_EQ(conv(kNumberToBinary, {Int(1), Int(0)}), "int:1");
}

}  // namespace
