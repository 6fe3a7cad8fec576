// Varnums and item-type bytes: the encodings both ways and every failure.
#include "general/serialization/s_binary_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/byte_streams.h"
#include "support/error_state.h"

namespace {

using Out = VectorOut;
using In = VectorIn;

using VarnumTest = ErrorStateTest;

struct Encoding {
  uint64_t value;
  std::vector<uint8_t> bytes;
};

// The high nibble of the first byte picks the form. Under 0xC, 0xD, 0xE and 0xF the low nibble is
// zero and 1, 2, 4 or 8 little-endian bytes follow. Under 0x9, 0xA and 0xB the low nibble holds
// the top four bits of the value: 300 is 0x12C, so it becomes 0x91 0x2C. The rows sit on both
// sides of each change of width.
const Encoding kEncodings[] = {
    {0, {0x00}},
    {5, {0x05}},
    {15, {0x0F}},
    {16, {0xC0, 0x10}},
    {127, {0xC0, 0x7F}},
    {255, {0xC0, 0xFF}},
    {256, {0x91, 0x00}},
    {300, {0x91, 0x2C}},
    {1025, {0x94, 0x01}},
    {4095, {0x9F, 0xFF}},
    {4096, {0xD0, 0x00, 0x10}},
    {65535, {0xD0, 0xFF, 0xFF}},
    {65536, {0xA0, 0x00, 0x00, 0x01}},
    {0x0FFFFFFF, {0xAF, 0xFF, 0xFF, 0xFF}},
    {0x10000000, {0xE0, 0x00, 0x00, 0x00, 0x10}},
    {0xFFFFFFFF, {0xE0, 0xFF, 0xFF, 0xFF, 0xFF}},
    {0x100000000, {0xB0, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}},
    {0x0FFFFFFFFFFFFFFF, {0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {0x1000000000000000, {0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10}},
    {0xFFFFFFFFFFFFFFFF, {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

TEST_F(VarnumTest, EncodingsBothWaysInEveryWidth) {
  for (const Encoding& e : kEncodings) {
    SCOPED_TRACE(e.value);
    Out out;
    ASSERT_TRUE(save_varnum<uint64_t>(out, e.value));
    EXPECT_EQ(out.bytes, e.bytes);
    // The bytes depend on the value, not on the type, so a value that fits a narrower type must
    // encode the same through it.
    if (e.value <= 0xFFFFFFFF) {
      Out out32;
      ASSERT_TRUE(save_varnum<uint32_t>(out32, uint32_t(e.value)));
      EXPECT_EQ(out32.bytes, e.bytes);
    }
    if (e.value <= 0xFFFF) {
      Out out16;
      ASSERT_TRUE(save_varnum<uint16_t>(out16, uint16_t(e.value)));
      EXPECT_EQ(out16.bytes, e.bytes);
      In in16{e.bytes};
      // 7 is not in the table, so a load that returned true without storing a result would show.
      uint16_t v16 = 7;
      ASSERT_TRUE(load_varnum<uint16_t>(in16, v16, 0));
      EXPECT_EQ(v16, e.value);
    }
    In in{e.bytes};
    uint64_t v = 7;
    ASSERT_TRUE(load_varnum<uint64_t>(in, v, 0));
    EXPECT_EQ(v, e.value);
    // The reader must stop right after the encoding, or the next item in a stream would be
    // misread.
    EXPECT_EQ(in.position, e.bytes.size());
  }
}

TEST_F(VarnumTest, NegativeNumbersTakeNineBytes) {
  Out out;
  // The cast turns -2 into 0xFFFFFFFFFFFFFFFE, which is above the 60 bits of the 0xB form, so it
  // takes 0xF0 and eight bytes.
  ASSERT_TRUE(save_varnum<uint64_t>(out, uint64_t(int64_t(-2))));
  EXPECT_EQ(out.bytes.size(), 9u);
  EXPECT_EQ(out.bytes[0], 0xF0);
}

TEST_F(VarnumTest, ReaderAcceptsFormsTheWriterNeverMakes) {
  // Longer forms than needed are still read: the writer gives 5 as 0x05, yet 0xC0 0x05 and 0x90
  // 0x05 load as 5 too. 0x80 to 0x8E carry their value in the low nibble.
  const std::pair<std::vector<uint8_t>, uint64_t> cases[] = {
      {{0x7F}, 127}, {{0x80}, 0}, {{0x8E}, 14}, {{0xC0, 0x05}, 5}, {{0x90, 0x05}, 5}, {{0xD0, 0x01, 0x00}, 1},
      {{0x8F}, 99},  // the none byte gives the caller's none value
  };
  for (const auto& [bytes, expected] : cases) {
    In in{bytes};
    uint64_t v = 0;
    ASSERT_TRUE(load_varnum<uint64_t>(in, v, 99));
    EXPECT_EQ(v, expected);
  }
  Out out;
  ASSERT_TRUE(save_varnum_none(out));
  EXPECT_EQ(out.bytes, std::vector<uint8_t>{0x8F});
}

struct Failure {
  const char* name;
  std::vector<uint8_t> bytes;
  bool sixteen;
  const char* line;
  // Bytes read before the refusal. An unfit header is refused once it is read, so its payload
  // stays unread and the count is 1.
  size_t consumed;
};

TEST_F(VarnumTest, ReadFailuresLeaveTheResultAlone) {
  const Failure cases[] = {
      {"non-zero nibble", {0xC1, 0x00}, false, "ASSERT_FAILED: Non-zero bits not allowed here\n", 1},
      {"4 bytes into 16", {0xA0, 0x00, 0x00, 0x01}, true, "ASSERT_FAILED: Value too long for this type\n", 1},
      {"full 4 into 16", {0xE0, 0x00, 0x00, 0x00, 0x10}, true, "ASSERT_FAILED: Value too long for this type\n",
       1},
      {"short", {0x91}, false, "ASSERT_FAILED: Stream failure\n", 1},
      {"empty", {}, false, "ASSERT_FAILED: Stream failure\n", 0},
  };
  for (const Failure& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left its error pending, and a load refuses to start while one is, so this
    // case would fail for the wrong reason.
    clearErrorState();
    In in{c.bytes};
    bool ok;
    // Only the variable of the chosen width is passed to the reader; 42 must survive in it.
    uint64_t v64 = 42;
    uint16_t v16 = 42;
    if (c.sixteen)
      ok = load_varnum<uint16_t>(in, v16, 0);
    else
      ok = load_varnum<uint64_t>(in, v64, 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(v64, 42u);
    EXPECT_EQ(v16, 42u);
    EXPECT_EQ(in.position, c.consumed);
    EXPECT_EQ(ErrorStack::instance().errorKind(), CError::AssertFailed);
    EXPECT_NE(logText().find(c.line), std::string::npos) << logText();
  }
}

TEST_F(VarnumTest, NothingHappensWhileAnErrorIsPending) {
  // With an error already pending, the writer must add no byte and the reader must not move, even
  // though 5 is valid both ways.
  ErrorStack::instance().signalError<CEvalError>("x", 1, "pending");
  Out out;
  EXPECT_FALSE(save_varnum<uint64_t>(out, 5));
  EXPECT_TRUE(out.bytes.empty());
  In in{{0x05}};
  uint64_t v = 0;
  EXPECT_FALSE(load_varnum<uint64_t>(in, v, 0));
  EXPECT_EQ(in.position, 0u);
}

TEST_F(VarnumTest, ItemTypes) {
  Out out;
  EXPECT_TRUE(StreamType::write(out, StreamType::OBJECT));
  EXPECT_TRUE(StreamType::write(out, StreamType::Kind(0)));
  EXPECT_EQ(out.bytes, (std::vector<uint8_t>{8, 0}));
  // 9 is just past OBJECT, which is 8; the refusal comes before anything is written, so the size
  // stays 2.
  EXPECT_FALSE(StreamType::write(out, StreamType::Kind(9)));
  EXPECT_EQ(out.bytes.size(), 2u);
  EXPECT_NE(logText().find("ASSERT_FAILED: Invalid type-id being written into the stream: 9\n"), std::string::npos);

  // The refused write left an error pending that would block the reads below.
  clearErrorState();
  In in{{7, 200}};
  StreamType::Kind kind{};
  EXPECT_TRUE(StreamType::read(in, kind));
  EXPECT_EQ(kind, StreamType::BINARY);
  // 200 is no valid type, and the failed read must keep the BINARY stored by the read before.
  EXPECT_FALSE(StreamType::read(in, kind));
  EXPECT_EQ(kind, StreamType::BINARY);
  EXPECT_NE(logText().find("ASSERT_FAILED: Invalid type-id retrieved from stream: 200\n"), std::string::npos);

  clearErrorState();
  In confirm{{3, 5}};
  EXPECT_TRUE(StreamType::confirm(confirm, StreamType::FIXED4));
  // The message gives the byte found first, then the expected type: 5!=8.
  EXPECT_FALSE(StreamType::confirm(confirm, StreamType::OBJECT));
  EXPECT_NE(logText().find("ASSERT_FAILED: Confirmation failed for field type: 5!=8\n"), std::string::npos);
}

}  // namespace
