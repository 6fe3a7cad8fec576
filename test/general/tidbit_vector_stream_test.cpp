// Key codes in streams: the layout (a null buffer, one buffer under several windows written
// once), round trips in the six writer and reader configurations with the sharing rebuilt,
// the reader's refusals of hostile records, and the notes of a buffer cut short.
#include "general/tidbit_vector_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/raw_stream.h"
#include "support/stream_trace.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;

const Keyword& K(kw::Entry e) { return kw::get(e); }

// Key codes under Member[0], Member[1], ...
using Codes = Members<TidbitVector>;

// A key code owning bytes of its own.
TidbitVector keyCode(const std::vector<uint8_t>& bytes) { return TidbitVector(bytes.data(), bytes.size()).getOriginal(); }

std::string digits(const TidbitVector& code) {
  std::string text;
  for (uint64_t p = code.start(); p < code.end(); ++p) text += char('0' + code.getTidbit(p));
  return text;
}

// The hex column of the page's first code block (docs/merkle_set_streams.md): each line up
// to its first two blanks.
std::string pageExample() {
  std::string root = __FILE__;
  root = root.substr(0, root.rfind("test/general/"));
  std::ifstream in(root + "docs/merkle_set_streams.md");
  std::string line, hexColumn;
  bool inBlock = false;
  while (std::getline(in, line)) {
    if (line.rfind("```", 0) == 0) {
      if (inBlock) break;
      inBlock = true;
      continue;
    }
    if (!inBlock) continue;
    if (!hexColumn.empty()) hexColumn += ' ';
    hexColumn += line.substr(0, line.find("  "));
  }
  return hexColumn;
}

class TidbitVectorStreamTest : public ErrorStateTest {};

TEST_F(TidbitVectorStreamTest, NullBufferAndSharedBufferLayouts) {
  // A null buffer: Vector holds PtrState 0 only, the window follows.
  Codes none;
  none.items.push_back(TidbitVector());
  const Bytes nullBytes = writeTop<DataWriter>(none);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(topTrace(nullBytes), "Top{Member#0{Vector{PtrState=0} PrefixLen=0 Length=0}}");
  EXPECT_EQ(hex(body(nullBytes)),
            "94 0B 8F 08 03 01 00 00 00 01 00 08 03 03 00 00 00 C0 40 8F 08 03 01 00 00 00 C0 43 8F 03 00 "
            "00 00 00 C0 4B 8F 05 00 09 8F 05 00");

  // One buffer ("ab") under three windows: its bytes once, then its number.
  const TidbitVector whole = keyCode({0x61, 0x62});
  Codes shared;
  shared.items = {whole, whole.window(4, 4), whole.window(8, 0)};
  const Bytes bytes = writeTop<DataWriter>(shared);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(topTrace(bytes),
            "Top{Member#0{Vector{PtrState=1 PtrID=1 PtrType=0 PtrObject{Size=2 Data[2]}} PrefixLen=0 Length=8} "
            "Member#1{Vector{PtrState=2 PtrID=1} PrefixLen=4 Length=4} "
            "Member#2{Vector{PtrState=2 PtrID=1} PrefixLen=8 Length=0}}");

  // The page's worked example: the first two of these windows.
  Codes example;
  example.items = {whole, whole.window(4, 4)};
  EXPECT_EQ(hex(body(writeTop<DataWriter>(example))), pageExample());

  // Two buffers with equal bytes are two buffers.
  Codes twins;
  twins.items = {keyCode({0x61}), keyCode({0x61})};
  EXPECT_EQ(topTrace(writeTop<DataWriter>(twins)),
            "Top{Member#0{Vector{PtrState=1 PtrID=1 PtrType=0 PtrObject{Size=1 Data[1]}} PrefixLen=0 Length=4} "
            "Member#1{Vector{PtrState=1 PtrID=2 PtrType=0 PtrObject{Size=1 Data[1]}} PrefixLen=0 Length=4}}");
}

template <typename Writer, typename Reader>
void roundTrip(const Codes& original, const Bytes& expected) {
  const Bytes bytes = writeTop<Writer>(original);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(bytes, expected);
  Codes back;
  back.items.resize(original.items.size());
  back.items[0] = keyCode({0x99});  // replaced by the read
  readTop<Reader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  for (size_t i = 0; i < original.items.size(); ++i) {
    EXPECT_EQ(back.items[i], original.items[i]) << i;
    EXPECT_EQ(digits(back.items[i]), digits(original.items[i])) << i;
  }
  // The three windows over one buffer share one buffer again, held by them alone.
  ASSERT_TRUE(back.items[0].hasBuffer());
  EXPECT_EQ(back.items[1].impl(), back.items[0].impl());
  EXPECT_EQ(back.items[2].impl(), back.items[0].impl());
  EXPECT_EQ(back.items[0].impl()->m_refCount, 3);
  EXPECT_TRUE(back.items[0].impl()->m_owned);
  EXPECT_FALSE(back.items[3].hasBuffer());
  EXPECT_NE(back.items[4].impl(), back.items[0].impl());
}

TEST_F(TidbitVectorStreamTest, RoundTripsInEveryConfiguration) {
  const TidbitVector whole = keyCode({0xB4, 0x0F, 0x61});
  Codes original;
  original.items = {whole.window(0, 5), whole.window(5, 7), whole, TidbitVector(), keyCode({0xB4})};
  const Bytes data = writeTop<DataWriter>(original);
  ASSERT_FALSE(failed()) << logText();
  roundTrip<DataWriter, DataReader>(original, data);
  roundTrip<ExternalWriter, ExternalReader>(original, data);
  roundTrip<CodeWriter, CodeReader>(original, data);
  // Writing changed nothing: the original buffer is held by its three windows and `whole`.
  EXPECT_EQ(whole.impl()->m_refCount, 4);
}

// A record holding one key code under Mask, from raw items, then a block of `room` bytes
// that raises the stream's declared binary limit to room.
Bytes maskStream(RawItem vector, uint64_t start, uint64_t length, size_t room = 0) {
  return write<DataWriter>([&](DataWriter& s) {
    s.process(obj(kw::Top, {obj(kw::Mask, {std::move(vector), num(kw::PrefixLen, start), num(kw::Length, length)}),
                            blk(kw::Data, std::vector<uint8_t>(room, 0))}),
              K(kw::Top), false);
  });
}
// The same stream with its header declaring another binary limit.
Bytes withBinaryLimit(Bytes stream, uint64_t limit) {
  const uint8_t field[] = {0x94, 0x05, 0x8F, 0x04};
  auto at = std::search(stream.begin(), stream.begin() + kHeaderSize, std::begin(field), std::end(field));
  EXPECT_NE(at, stream.begin() + kHeaderSize);
  for (int b = 0; b < 8; ++b) at[4 + b] = uint8_t(limit >> (8 * b));
  return stream;
}
RawItem initBuffer(uint64_t id, uint64_t size, std::vector<uint8_t> data) {
  return obj(kw::Vector, {num(kw::PtrState, 1), num(kw::PtrID, id), num(kw::PtrType, 0),
                          obj(kw::PtrObject, {num(kw::Size, size), blk(kw::Data, std::move(data))})});
}

struct Masked {
  TidbitVector code;
  template <typename S>
  void doStream(S& s) {
    s.template process<TidbitVector>(code, K(kw::Mask), false);
  }
};

TEST_F(TidbitVectorStreamTest, HostileRecordsAreRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  const Case cases[] = {
      {"PtrState 3", maskStream(obj(kw::Vector, {num(kw::PtrState, 3), num(kw::PtrID, 1)}), 0, 0),
       "value 3 of field PtrState in stream falls outside of enum's limits [0,2)"},
      {"unknown REPEAT", maskStream(obj(kw::Vector, {num(kw::PtrState, 2), num(kw::PtrID, 9)}), 0, 0),
       "REPEAT pointer 9 not found in the internal map"},
      {"Data shorter than Size", maskStream(initBuffer(1, 2, {0x61}), 0, 4, 2),
       "While reading fixed sized memory for field name Data: encountered value of invalid length"},
      {"Data longer than Size", maskStream(initBuffer(1, 1, {0x61, 0x62}), 0, 4),
       "processMemory: binary in stream is too long for the buffer"},
      {"Size 0", maskStream(initBuffer(1, 0, {}), 0, 0), "Key-code buffer of 0 bytes in the stream"},
      {"Size beyond the input", withBinaryLimit(maskStream(initBuffer(1, 1u << 30, {0x61}), 0, 4), 1u << 31),
       "bytes left in the input"},
      {"Size beyond the declared limit", maskStream(initBuffer(1, uint64_t(1) << 40, {0x61}), 0, 4),
       "exceeds declared length limit"},
      {"window past its buffer", maskStream(initBuffer(1, 1, {0x61}), 2, 3),
       "Key-code window (start 2, length 3) lies outside its buffer of 4 digits"},
      {"window without a buffer", maskStream(obj(kw::Vector, {num(kw::PtrState, 0)}), 0, 1),
       "Key-code window (start 0, length 1) lies outside its buffer of 0 digits"},
      {"window wrapping around", maskStream(initBuffer(1, 1, {0x61}), 2, UINT64_MAX),
       "Key-code window (start 2, length 18446744073709551615) lies outside its buffer of 4 digits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    Masked target;
    target.code = keyCode({0x7E});
    const TidbitVector_IMPL* before = target.code.impl();
    readTop<DataReader>(c.bytes, target);
    EXPECT_TRUE(failed());
    EXPECT_TRUE(logHas(c.message)) << logText();
    EXPECT_EQ(target.code.impl(), before);  // a failed read keeps the old key code
  }
}

struct Other : tarvo::RefCountableDecorator<Other> {
  int value = 0;
  template <typename S>
  void doStream(S& s) {
    s.process(value, K(kw::Value), false);
  }
};

TEST_F(TidbitVectorStreamTest, ABufferNumberOfAnotherRowIsRefused) {
  // Member[0] introduces number 1 as an object of another type; Member[1]'s Vector repeats it.
  const Bytes bytes = write<DataWriter>([&](DataWriter& s) {
    s.process(obj(kw::Top, {obj(key(kw::Member, 0), {num(kw::PtrState, 1), num(kw::PtrID, 1), num(kw::PtrType, 0),
                                                     obj(kw::PtrObject, {num(kw::Value, 5)})}),
                            obj(key(kw::Member, 1), {obj(kw::Vector, {num(kw::PtrState, 2), num(kw::PtrID, 1)}),
                                                     num(kw::PrefixLen, 0), num(kw::Length, 0)})}),
              K(kw::Top), false);
  });
  tarvo::Handle<Other> other;
  TidbitVector code;
  read<DataReader>(bytes, [&](DataReader& s) {
    PushGuard<DataReader> top(s, K(kw::Top), false);
    s.process(other, indexed(kw::Member, 0), false);
    s.process(code, indexed(kw::Member, 1), false);
  });
  EXPECT_TRUE(logHas("REPEAT pointer 1 refers to an object of another type")) << logText();
}

TEST_F(TidbitVectorStreamTest, ABufferCutShortNamesEveryLevel) {
  Masked target;
  readTop<DataReader>(maskStream(initBuffer(1, 2, {0x61}), 0, 4, 2), target);
  ASSERT_TRUE(failed());
  const std::string log = logText();
  const size_t failure = log.find("encountered value of invalid length");
  ASSERT_NE(failure, std::string::npos) << log;
  // After the field's own failure, innermost first.
  const std::vector<std::string> expected = {
      "tidbit_vector:445 note: Error barrier was hit",
      "note: While processing object PtrObject",
      "note: Error barrier was hit",  // the pointer record, after its object
      "note: While processing object Vector",
      "tidbit_vector:413 note: Error barrier was hit",
      "note: While processing object Mask",
  };
  size_t at = failure;
  for (const std::string& note : expected) {
    const size_t next = log.find(note, at);
    ASSERT_NE(next, std::string::npos) << note << "\n" << log;
    at = next + note.size();
  }
}

}  // namespace
