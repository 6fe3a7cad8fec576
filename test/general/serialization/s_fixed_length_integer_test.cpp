// FixedLengthIntegerAdaptor: fixed-width items both ways, type confirmation and failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "general/hash_type.h"
#include "general/serialization/s_binary_data.h"
#include "support/byte_streams.h"
#include "support/error_state.h"

namespace {

using Out = VectorOut;
using In = VectorIn;

// With int32_t beneath it, this enum goes through the adaptor as a four-byte item, type byte 3.
// Negative is there for its bits: -2 is stored as FE FF FF FF.
enum class FourByteKind : int32_t { Six = 6, Negative = -2 };

using FixedLengthTest = ErrorStateTest;

// The text is copied before the state is cleared, so one test can provoke several failures and
// start each without a pending error.
std::string takeLog() {
  std::string text = logText();
  clearErrorState();
  return text;
}

// Each call uses a fresh stream, so the result is exactly one item: the type byte, then sizeof(T)
// bytes.
template <typename T>
std::vector<uint8_t> written(T value) {
  Out out;
  FixedLengthIntegerAdaptor<T>::write(out, value);
  return out.bytes;
}

TEST_F(FixedLengthTest, WritesTypeByteThenLittleEndianBytes) {
  using B = std::vector<uint8_t>;
  // 258 is 0x0102, so the low byte 02 comes first, then 01 and two zeros.
  EXPECT_EQ(written<uint32_t>(258), (B{0x03, 0x02, 0x01, 0x00, 0x00}));
  EXPECT_EQ(written<uint64_t>(1), (B{0x04, 0x01, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(written<uint64_t>(0x0102030405060708), (B{0x04, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(written<uint16_t>(0xBEEF), (B{0x02, 0xEF, 0xBE}));
  EXPECT_EQ(written<uint8_t>(0xFF), (B{0x01, 0xFF}));
  EXPECT_EQ(written<HashType>(HashType::BL2B), (B{0x01, 0x02}));
  EXPECT_EQ(written<FourByteKind>(FourByteKind::Six), (B{0x03, 0x06, 0x00, 0x00, 0x00}));
  // Nothing is sign-extended or narrowed.
  EXPECT_EQ(written<FourByteKind>(FourByteKind::Negative), (B{0x03, 0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_FALSE(ErrorStack::instance().hasError());
}

TEST_F(FixedLengthTest, ReadsBackEveryWidth) {
  In in{{0x03, 0x02, 0x01, 0x00, 0x00}};
  uint32_t v32 = 7;
  // The last argument asks for the type byte to be read and confirmed, hence five bytes consumed:
  // one for the type and four for the value. v32 starts at 7 so that a read that stores nothing
  // shows up.
  FixedLengthIntegerAdaptor<uint32_t>::read(in, v32, true);
  EXPECT_EQ(v32, 258u);
  EXPECT_EQ(in.position, 5u);

  In noType{{0x2A, 0x00}};
  uint16_t v16 = 0;
  // With false the stream must start at the value itself; a type byte here would be taken as its
  // low byte.
  FixedLengthIntegerAdaptor<uint16_t>::read(noType, v16, false);
  EXPECT_EQ(v16, 42u);
  EXPECT_EQ(noType.position, 2u);

  In wide{{8, 7, 6, 5, 4, 3, 2, 1}};
  uint64_t v64 = 0;
  FixedLengthIntegerAdaptor<uint64_t>::read(wide, v64, false);
  EXPECT_EQ(v64, 0x0102030405060708u);

  In narrow{{0xC8}};
  uint8_t v8 = 0;
  FixedLengthIntegerAdaptor<uint8_t>::read(narrow, v8, false);
  EXPECT_EQ(v8, 200u);
  EXPECT_FALSE(ErrorStack::instance().hasError());
}

TEST_F(FixedLengthTest, FailedReadLeavesZero) {
  // 04 is the type byte of an eight-byte item, while uint32_t expects 03.
  In wrongType{{0x04, 0x02, 0x01, 0x00, 0x00}};
  uint32_t value = 99;
  FixedLengthIntegerAdaptor<uint32_t>::read(wrongType, value, true);
  EXPECT_EQ(value, 0u);
  std::string log = takeLog();
  EXPECT_NE(log.find(": ASSERT_FAILED: Confirmation failed for field type: 4!=3\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" note: Error barrier was hit\n"), std::string::npos) << log;

  // Five bytes cannot fill a uint64_t. The variable must end as 0, holding neither the old 99 nor
  // the part that was read.
  In shortStream{{1, 2, 3, 4, 5}};
  uint64_t wide = 99;
  FixedLengthIntegerAdaptor<uint64_t>::read(shortStream, wide, false);
  EXPECT_EQ(wide, 0u);
  log = takeLog();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(log.rfind("s_binary_data:", 0), 0u) << log;
  EXPECT_NE(log.find(": ASSERT_FAILED: Stream failure\n"), std::string::npos) << log;

  // Entered while an error is pending: nothing read, the value as it was.
  ErrorStack::instance().signalError<CAssertFailed>("test", 1, "earlier");
  In untouched{{0x03, 1, 0, 0, 0}};
  uint32_t kept = 77;
  FixedLengthIntegerAdaptor<uint32_t>::read(untouched, kept, true);
  EXPECT_EQ(kept, 77u);
  EXPECT_EQ(untouched.position, 0u);
  EXPECT_NE(takeLog().find(" note: Error barrier was hit\n"), std::string::npos);
}

TEST_F(FixedLengthTest, FailedWriteKeepsWhatWasWritten) {
  Out out;
  // Three bytes are accepted: the type byte, 44 and 33. The fourth write fails, and what was
  // already written is not rolled back.
  out.failAfter = 3;
  FixedLengthIntegerAdaptor<uint32_t>::write(out, 0x11223344);
  EXPECT_EQ(out.bytes, (std::vector<uint8_t>{0x03, 0x44, 0x33}));
  const std::string log = takeLog();
  EXPECT_NE(log.find(": ASSERT_FAILED: Stream failure\n"), std::string::npos) << log;

  ErrorStack::instance().signalError<CAssertFailed>("test", 1, "earlier");
  Out none;
  FixedLengthIntegerAdaptor<uint32_t>::write(none, 1);
  EXPECT_TRUE(none.bytes.empty());
  EXPECT_NE(takeLog().find(" note: Error barrier was hit\n"), std::string::npos);
}

}  // namespace
