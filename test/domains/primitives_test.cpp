// PRIMITIVE values in every stream configuration: round trips, the hash input, refusals.
#include <gtest/gtest.h>

#include <string>

#include "domains/creators.h"
#include "domains/primitives.h"
#include "eval/data_element.h"
#include "eval/data_element_stream.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;
using PrimitiveStream = ErrorStateTest;

// The Top object of _print: Id 6, then Member[0] = 0 and Member[1] = 27 as varnums.
const char* const kPrintTop = "94 0B 8F 08 03 03 00 00 00 06 8F 05 06 01 00 05 00 01 01 05 C0 1B";

// Steps three characters at a time, so the text must be two-digit bytes split by exactly one
// character; the last byte needs no separator after it. For "94 0B" i takes 0 and 3 and gives two
// bytes, and an empty text gives none.
Bytes fromHex(const std::string& text) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 3)
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

// A stream of _print's value whose body is replaced by the given hex.
Bytes craft(const std::string& topHex) {
  // The header comes from a real write, so a refusal in the tests below is about the body alone.
  // The first kHeaderSize bytes are kept and everything after them is dropped for the given hex.
  const Bytes written = writeTop<DataWriter>(Create::Primitive(0, 27));
  return cat({Bytes(written.begin(), written.begin() + kHeaderSize), fromHex(topHex)});
}

TEST_F(PrimitiveStream, DataAndCodeRoundTripsKeepThePair) {
  EXPECT_EQ(hex(body(writeTop<DataWriter>(Create::Primitive(0, 27)))), kPrintTop);
  const std::pair<int, int> pairs[] = {{0, 27}, {17, 2}, {8, 0}, {-1, 5}, {0, -1}, {INT32_MIN, INT32_MAX}};
  for (auto [c, i] : pairs) {
    SCOPED_TRACE(c);
    const RTElement value = Create::Primitive(c, i);
    for (int code = 0; code < 2; ++code) {
      // The target starts as an INTEGER: a read that left it untouched would fail the domain check
      // below instead of passing by chance.
      RTElement back = Create::NewInteger(9LL);
      if (code == 0)
        readTop<DataReader>(writeTop<DataWriter>(value), back);
      else
        readTop<CodeReader>(writeTop<CodeWriter>(value), back);
      ASSERT_FALSE(failed()) << logText();
      ASSERT_EQ(back.domainID(), 6);
      int bc = 0, bi = 0;
      D_Primitives::getInternals(back, bc, bi);
      EXPECT_EQ(bc, c);
      EXPECT_EQ(bi, i);
    }
  }
}

TEST_F(PrimitiveStream, TheHashInputIsTheTwoNumbersLittleEndian) {
  // blake2b-256 of 06 00 00 00 | 00 00 00 00 1B 00 00 00 (domain number, collection, index).
  const HashCode code = Create::Primitive(0, 27).getHash(HashCode::Metadata(HashType::BL2B));
  std::string text;
  for (uint8_t b : code.digest()) {
    // Two digits and the terminating NUL; %02x pads, so that a byte of 5 is written as 05 and the
    // text keeps 64 digits.
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  EXPECT_EQ(text, "9a9dd26800c4fd4b6b569b737c715f0247f564cf21f2ca3292c8923cbccde92e");
  // Only the index differs, so equal hashes here would mean that it is left out of the input.
  EXPECT_FALSE(Create::Primitive(0, 27).getHash(HashCode::Metadata(HashType::BL2B)) ==
               Create::Primitive(0, 28).getHash(HashCode::Metadata(HashType::BL2B)));
}

// A varnum is taken as 64 bits and fits when it equals its own low 32 bits sign-extended. 2^31 has
// the low half 80000000, which extends to -2^31, so it is refused. The last case is -2^31 - 1: its
// low half 7FFFFFFF would extend to 2^31 - 1.
TEST_F(PrimitiveStream, NumbersMustFitSigned32BitsAfterSignExtension) {
  struct Case {
    const char* index;  // Member[1]'s varnum
    bool fits;
    int value;
  };
  const Case cases[] = {
      {"E0 FF FF FF 7F", true, INT32_MAX},
      {"F0 FF FF FF FF FF FF FF FF", true, -1},  // the 64-bit form of -1
      {"F0 00 00 00 80 FF FF FF FF", true, INT32_MIN},
      {"E0 00 00 00 80", false, 0},  // 2^31
      {"F0 FF FF FF 7F FF FF FF FF", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    clearErrorState();
    RTElement back = Create::NewInteger(9LL);
    // The fixed part is kPrintTop up to the number of Member[1], so a case changes that varnum and
    // nothing else.
    readTop<DataReader>(craft(std::string("94 0B 8F 08 03 03 00 00 00 06 8F 05 06 01 00 05 00 01 01 05 ") + c.index),
                        back);
    if (c.fits) {
      ASSERT_FALSE(failed()) << logText();
      int bc = 0, bi = 0;
      D_Primitives::getInternals(back, bc, bi);
      EXPECT_EQ(bi, c.value);
    } else {
      EXPECT_NE(logText().find("Integer overflow in stream"), std::string::npos) << logText();
    }
  }
}

TEST_F(PrimitiveStream, FieldsOutOfOrderOrMissingAreRefused) {
  const char* const bodies[] = {
      // Member[0] twice
      "94 0B 8F 08 03 03 00 00 00 06 8F 05 06 01 00 05 00 01 00 05 C0 1B",
      // Member[1] first
      "94 0B 8F 08 03 03 00 00 00 06 8F 05 06 01 01 05 00 01 01 05 C0 1B",
      // Member[0] missing
      "94 0B 8F 08 03 02 00 00 00 06 8F 05 06 01 01 05 C0 1B",
  };
  for (const char* b : bodies) {
    SCOPED_TRACE(b);
    clearErrorState();
    RTElement back = Create::NewInteger(9LL);
    readTop<DataReader>(craft(b), back);
    EXPECT_TRUE(failed());
  }
}

// Writing and reading are filtered separately. The second half gets its bytes from DataWriter,
// since ExternalWriter would not produce a PRIMITIVE to read.
TEST_F(PrimitiveStream, ExternalStreamsRefuseBuiltInFunctions) {
  writeTop<ExternalWriter>(Create::Primitive(0, 27));
  EXPECT_NE(logText().find("Serialization failure - blocked by filter with message: Domain PRIMITIVE is not "
                           "allowed in externally streamed data"),
            std::string::npos)
      << logText();
  clearErrorState();
  RTElement back = Create::NewInteger(9LL);
  readTop<ExternalReader>(writeTop<DataWriter>(Create::Primitive(0, 27)), back);
  EXPECT_NE(logText().find("Domain PRIMITIVE is not allowed in externally streamed data"), std::string::npos)
      << logText();
  EXPECT_NE(back.domainID(), 6);
}

}  // namespace
