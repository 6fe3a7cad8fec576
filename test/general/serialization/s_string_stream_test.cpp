// Byte strings through the real cores: the local and shared forms, buffer sharing, the
// window rule, the hashing form, and the reader's refusals of bytes the writer never makes.
#include "general/serialization/s_string_stream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "general/containers/tarvo_istream_cin.h"
#include "general/containers/tarvo_istream_file.h"
#include "support/allocator_scope.h"
#include "support/counting_allocator.h"
#include "support/error_state.h"
#include "support/stream_trace.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;
using Text = tarvo::basic_string<char>;
using Binary = tarvo::basic_string<unsigned char>;
using SizeT = tarvo::int_e<unsigned int>;

Text text(const std::string& s) { return Text(s, tarvo::allocator()); }
Binary binary(const std::string& s) { return Binary(s, tarvo::allocator()); }
std::string str(const Text& t) { return t.raw_data() == nullptr ? "" : std::string(t.raw_data(), t.length().v()); }
std::string pattern(size_t n, char first = 'a') {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = char(first + i % 26);
  return s;
}

// Two strings in one stream, as Member 0 and Member 1 of the top object.
template <typename T>
Bytes writePair(const T& a, const T& b) {
  return write<DataWriter>([&](DataWriter& s) {
    PushGuard<DataWriter> top(s, kw::get(kw::Top), false);
    s.process(a, indexed(kw::Member, 0), false);
    s.process(b, indexed(kw::Member, 1), false);
  });
}
template <typename T>
void readPair(const Bytes& bytes, T& a, T& b) {
  read<DataReader>(bytes, [&](DataReader& s) {
    PushGuard<DataReader> top(s, kw::get(kw::Top), false);
    s.process(a, indexed(kw::Member, 0), false);
    s.process(b, indexed(kw::Member, 1), false);
  });
}

class StringStreamTest : public ErrorStateTest {};

TEST_F(StringStreamTest, LocalUpTo63SharedFrom64) {
  EXPECT_EQ(topTrace(writeTop<DataWriter>(text(pattern(63)))), "Top{IsLocal=1 Length=63 Data[63]}");
  EXPECT_EQ(topTrace(writeTop<DataWriter>(text(pattern(64)))),
            "Top{IsLocal=0 Length=64 Start=0 StringData{PtrState=1 PtrID=1 Size=65 Data[65]}}");
  // Binary strings have no NUL slot: the buffer is exactly the bytes.
  EXPECT_EQ(topTrace(writeTop<DataWriter>(binary(pattern(64)))),
            "Top{IsLocal=0 Length=64 Start=0 StringData{PtrState=1 PtrID=1 Size=64 Data[64]}}");
  // No buffer: the local form with an empty block.
  EXPECT_EQ(topTrace(writeTop<DataWriter>(Text())), "Top{IsLocal=1 Length=0 Data[0]}");
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(StringStreamTest, RoundTripsAcrossTheCutOver) {
  for (size_t n : {0, 1, 62, 63, 64, 65, 100, 5000}) {
    const Text t = text(pattern(n));
    Text back = text("old");
    readTop<DataReader>(writeTop<DataWriter>(t), back);
    EXPECT_EQ(str(back), pattern(n)) << n;
    if (n > 0) {
      EXPECT_EQ(back.c_str()[n], 0) << n;  // text keeps its NUL slot
    }
    Binary b = binary(pattern(n)), bb;
    readTop<CodeReader>(writeTop<CodeWriter>(b), bb);
    EXPECT_TRUE(bb == b) << n;
  }
  EXPECT_FALSE(failed()) << logText();
}

// A 100-byte string owning its buffer writes all 101 bytes, the NUL slot last.
TEST_F(StringStreamTest, WholeBufferIncludesTheNulSlot) {
  const Bytes stream = body(writeTop<DataWriter>(text(pattern(100))));
  ASSERT_GE(stream.size(), 101u);
  EXPECT_EQ(stream.back(), 0);
  EXPECT_EQ(std::string(stream.end() - 101, stream.end() - 1), pattern(100));
}

TEST_F(StringStreamTest, SharedBuffersStaySharedAfterReading) {
  const Text a = text(pattern(70));
  const Text b = a;  // one buffer, both covering it
  const Bytes stream = writePair(a, b);
  EXPECT_NE(topTrace(stream).find("Member#1{IsLocal=0 Length=70 Start=0 StringData{PtrState=2 PtrID=1}}"),
            std::string::npos)
      << topTrace(stream);
  Text x, y;
  readPair(stream, x, y);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(str(x), pattern(70));
  EXPECT_EQ(x.raw_data(), y.raw_data());  // one buffer again
  EXPECT_EQ(x.__debug_get_ref_count(), 2);
}

// A window shows part of a larger buffer: only its own bytes are written, as a buffer of
// its own, and it reads back equal with the same hash.
TEST_F(StringStreamTest, WindowIsWrittenAsItsOwnBuffer) {
  const Text parent = text(pattern(10000));
  const Text window = parent.substr(SizeT(5000u), SizeT(100u));
  const HashCode before = hashTop(window);
  const Bytes stream = writeTop<DataWriter>(window);
  EXPECT_LT(body(stream).size(), 200u);
  EXPECT_EQ(topTrace(stream), "Top{IsLocal=0 Length=100 Start=0 StringData{PtrState=1 PtrID=1 Size=101 Data[101]}}");
  Text back;
  readTop<DataReader>(stream, back);
  EXPECT_EQ(str(back), pattern(10000).substr(5000, 100));
  EXPECT_TRUE(hashTop(back) == before);
  EXPECT_TRUE(hashTop(window) == before);
  // A 10-byte window of the same buffer goes inline.
  EXPECT_EQ(topTrace(writeTop<DataWriter>(parent.substr(SizeT(900u), SizeT(10u)))),
            "Top{IsLocal=1 Length=10 Data[10]}");
  // Binary windows likewise, without the NUL slot.
  const Binary bin = binary(pattern(1000)).substr(SizeT(900u), SizeT(64u));
  EXPECT_EQ(topTrace(writeTop<DataWriter>(bin)),
            "Top{IsLocal=0 Length=64 Start=0 StringData{PtrState=1 PtrID=1 Size=64 Data[64]}}");
  EXPECT_FALSE(failed()) << logText();
}

// The same window written twice is one buffer; a whole string of its parent is another.
TEST_F(StringStreamTest, WindowsNeverShareTheParentsRecord) {
  const Text parent = text(pattern(300));
  const Text window = parent.substr(SizeT(10u), SizeT(80u));
  Text x, y;
  readPair(writePair(window, parent), x, y);
  EXPECT_EQ(str(x), pattern(300).substr(10, 80));
  EXPECT_EQ(str(y), pattern(300));
  EXPECT_FALSE(failed()) << logText();
}

// A text grown by appends shares one buffer with room to spare among its values; each
// writes as the exact text it stands for, the same value met twice as one buffer, so the
// byte form is that of the texts made whole.
TEST_F(StringStreamTest, GrownTextsWriteAsTheExactTextsTheyStandFor) {
  const auto check = [&](const auto& make) {
    const auto base = make(pattern(70));
    const auto grown = base + make("xy");    // fresh, with room
    const auto longer = grown + make("z");   // in the room of the same buffer
    ASSERT_EQ(grown.raw_data(), longer.raw_data());
    const auto exact = make(pattern(70) + "xy");
    const auto exactLonger = make(pattern(70) + "xyz");
    EXPECT_EQ(writePair(grown, grown), writePair(exact, exact));
    EXPECT_EQ(writePair(grown, longer), writePair(exact, exactLonger));
    EXPECT_EQ(writePair(longer, grown), writePair(exactLonger, exact));
    auto x = make("old"), y = make("old");
    readPair(writePair(grown, longer), x, y);
    EXPECT_TRUE(x == exact);
    EXPECT_TRUE(y == exactLonger);
    EXPECT_TRUE(hashTop(longer) == hashTop(exactLonger));
    EXPECT_FALSE(failed()) << logText();
  };
  check([](const std::string& s) { return text(s); });
  check([](const std::string& s) { return binary(s); });
}

TEST_F(StringStreamTest, HashingForm) {
  // Signed, the constant 4, the bytes: each level digest is over exactly these bytes.
  auto levelOf = [](const std::vector<uint8_t>& fed) {
    HasherCore core(Version1::V, HashType::BL2B);
    Hasher s(core);
    s.push(kw::get(kw::Top), false);
    s.processFixedSizeMemory(fed.data(), fed.size(), kw::get(kw::Data));
    s.pop(false);
    return core.result();
  };
  const std::string abc = "abc";
  std::vector<uint8_t> textFed = {1, 4, 0, 0, 0, 'a', 'b', 'c'};
  std::vector<uint8_t> binFed = {0, 4, 0, 0, 0, 'a', 'b', 'c'};
  EXPECT_TRUE(hashTop(text(abc)) == levelOf(textFed));
  EXPECT_TRUE(hashTop(binary(abc)) == levelOf(binFed));
  EXPECT_FALSE(hashTop(text(abc)) == hashTop(binary(abc)));
  // No buffer: the five bytes alone.
  EXPECT_TRUE(hashTop(Text()) == levelOf({1, 4, 0, 0, 0}));
  // Owning its buffer or a window of a larger one hashes alike.
  const Text big = text("xx" + pattern(100) + "yy");
  EXPECT_TRUE(hashTop(big.substr(SizeT(2u), SizeT(100u))) == hashTop(text(pattern(100))));
  EXPECT_FALSE(failed()) << logText();
}

// Streams the writer never makes, each refused with a clear error.
TEST_F(StringStreamTest, ReaderRefusals) {
  struct Case {
    const char* name;
    std::function<void(DataWriter&)> write;
    std::string message;
  };
  auto field = [](DataWriter& s, kw::Entry e, unsigned v) { s.process(v, kw::get(e), false); };
  auto flag = [](DataWriter& s, bool v) { s.process(v, kw::get(kw::IsLocal), false); };
  auto block = [](DataWriter& s, unsigned n) {
    std::vector<unsigned char> bytes(n, 'x');
    s.processFixedSizeMemory(bytes.data(), n, kw::get(kw::Data));
  };
  auto record = [&](DataWriter& s, int state, unsigned id, unsigned size, unsigned blockSize) {
    PushGuard<DataWriter> g(s, kw::get(kw::StringData), false);
    s.process(static_cast<PointerManager::PtrState>(state), kw::get(kw::PtrState), false);
    if (state == 0) return;
    field(s, kw::PtrID, id);
    if (state == 2) return;
    field(s, kw::Size, size);
    block(s, blockSize);
  };
  auto shared = [&](unsigned length, unsigned start, int state, unsigned size) {
    return [=](DataWriter& s) {
      PushGuard<DataWriter> top(s, kw::get(kw::Top), false);
      flag(s, false);
      field(s, kw::Length, length);
      field(s, kw::Start, start);
      record(s, state, 1, size, size);
    };
  };
  const Case cases[] = {
      {"window past the end", shared(64, 1, 1, 65), "String window (start 1, length 64) lies outside its buffer of 64 usable bytes"},
      {"window into the NUL slot", shared(65, 0, 1, 65), "String window (start 0, length 65) lies outside its buffer of 64 usable bytes"},
      {"start overflowing 32 bits", shared(64, 0xFFFFFFF0u, 1, 65), "String window (start 4294967280, length 64)"},
      {"length without a buffer", shared(64, 0, 0, 0), "String of length 64 has no buffer"},
      {"size 0", shared(0, 0, 1, 0), "int_e error"},
      {"repeat never introduced", shared(64, 0, 2, 0), "REPEAT pointer 1 not found in the internal map"},
      {"short local block",
       [&](DataWriter& s) {
         PushGuard<DataWriter> top(s, kw::get(kw::Top), false);
         flag(s, true);
         field(s, kw::Length, 10);
         block(s, 9);
         block(s, 20);  // raises the declared block limit above 10
       },
       "While reading fixed sized memory for field name Data: encountered value of invalid length"},
      {"local length at the 32-bit limit",
       [&](DataWriter& s) {
         PushGuard<DataWriter> top(s, kw::get(kw::Top), false);
         flag(s, true);
         field(s, kw::Length, 0xFFFFFFFFu);
         block(s, 1);
       },
       "int_e error"},
      {"local length above the declared limit",
       [&](DataWriter& s) {
         PushGuard<DataWriter> top(s, kw::get(kw::Top), false);
         flag(s, true);
         field(s, kw::Length, 4000000000u);
         block(s, 1);
       },
       "exceeds declared length limit"},
  };
  for (const Case& c : cases) {
    const Bytes stream = write<DataWriter>(c.write);
    ASSERT_FALSE(failed()) << c.name << ": " << logText();
    Text target = text("kept");
    readTop<DataReader>(stream, target);
    EXPECT_TRUE(failed()) << c.name;
    EXPECT_TRUE(logHas(c.message)) << c.name << ": " << logText();
    EXPECT_EQ(str(target), "kept") << c.name;
    clearErrorState();
  }
}

// A length the declared limit allows but the input cannot hold is refused before the
// buffer is taken: a cut stream cannot make the reader allocate what it declares.
TEST_F(StringStreamTest, LengthBeyondTheRemainingInputIsRefusedFirst) {
  const std::string payload = pattern(4000);
  Bytes stream = writeTop<DataWriter>(text(payload));
  ASSERT_FALSE(failed()) << logText();
  stream.resize(stream.size() - 3990);  // the header still declares blocks of 4001 bytes
  Text target = text("kept");
  readTop<DataReader>(stream, target);
  EXPECT_TRUE(failed());
  EXPECT_TRUE(logHas("bytes left in the input")) << logText();
  EXPECT_EQ(str(target), "kept");
}

// A top string whose Length claims 256 MiB over 4 bytes of data, under a header that
// allows blocks that long: 125 bytes that ask for far more than they hold.
Bytes claimsMoreThanItHolds() {
  static constexpr unsigned kClaimed = 256u << 20;
  Bytes stream = write<DataWriter>([](DataWriter& s) {
    PushGuard<DataWriter> top(s, kw::get(kw::Top), false);
    s.process(true, kw::get(kw::IsLocal), false);
    s.process(kClaimed, kw::get(kw::Length), false);
    const unsigned char bytes[4] = {'x', 'x', 'x', 'x'};
    s.processFixedSizeMemory(bytes, 4, kw::get(kw::Data));
  });
  // The header's LimitBinaryMax field (94 05 8F 04, then 8 bytes) raised to the claim.
  const Bytes field = {0x94, 0x05, 0x8F, 0x04};
  auto at = std::search(stream.begin(), stream.begin() + kHeaderSize, field.begin(), field.end());
  EXPECT_NE(at, stream.begin() + kHeaderSize);
  for (int i = 0; i < 8; ++i) at[4 + i] = uint8_t(uint64_t(kClaimed) >> (8 * i));
  return stream;
}

struct Refusal {
  std::string log;
  uint64_t peak = 0;  // the most the reading of Top held at once
};

Refusal readTopFrom(tarvo::basic_istream<unsigned char, SizeT>& in) {
  Refusal r;
  auto* counting = new CountingAllocator;
  const tarvo::Handle<tarvo::IAllocatorBase> held(counting);
  {
    ReaderCore core(in);
    DataReader s(core);
    AllocatorScope scope(counting);
    Text target;
    s.process(target, kw::get(kw::Top), false);
  }
  r.log = logText();
  r.peak = counting->m_peak;
  clearErrorState();
  return r;
}

// Every input stream the readers take knows what is left before a block's memory is
// taken: the same bytes from a file or standard input are refused as from memory, without
// holding more than the input supplied.
TEST_F(StringStreamTest, DeclaredLengthBeyondTheInputIsRefusedFromEveryStream) {
  const Bytes stream = claimsMoreThanItHolds();
  ASSERT_FALSE(failed()) << logText();
  ASSERT_EQ(stream.size(), 125u);

  tarvo::istream_memory<unsigned char> memory(stream.data(), SizeT(unsigned(stream.size())), tarvo::allocator());
  const Refusal fromMemory = readTopFrom(memory);
  EXPECT_NE(fromMemory.log.find("ASSERT_FAILED: BinaryReaderCore: binary Data of length 268435456 exceeds the 8 "
                                "bytes left in the input\n"),
            std::string::npos)
      << fromMemory.log;

  char name[] = "/tmp/tarvo_claim_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, stream.data(), stream.size()), ssize_t(stream.size()));
  ::close(fd);
  Refusal fromFile;
  {
    tarvo::istream_file<> file(name, tarvo::allocator());
    fromFile = readTopFrom(file);
  }
  std::remove(name);
  EXPECT_EQ(fromFile.log, fromMemory.log);
  EXPECT_LE(fromFile.peak, stream.size());

  // Standard input reads ahead as bytes arrive.
  std::istringstream bytes(std::string(stream.begin(), stream.end()));
  std::streambuf* saved = std::cin.rdbuf(bytes.rdbuf());
  Refusal fromStdin;
  {
    tarvo::cin_wrapper in;
    fromStdin = readTopFrom(in);
  }
  std::cin.rdbuf(saved);
  std::cin.clear();
  EXPECT_EQ(fromStdin.log, fromMemory.log);
  EXPECT_LE(fromStdin.peak, 8192u);
}

// What the reader accepts although the writer would not produce it.
TEST_F(StringStreamTest, ReaderAcceptsAnyFormOfAnyLength) {
  // A 100-byte local form.
  const Bytes local = write<DataWriter>([](DataWriter& s) {
    PushGuard<DataWriter> top(s, kw::get(kw::Top), false);
    s.process(true, kw::get(kw::IsLocal), false);
    s.process(100u, kw::get(kw::Length), false);
    const std::string p = pattern(100);
    s.processFixedSizeMemory(reinterpret_cast<const unsigned char*>(p.data()), 100, kw::get(kw::Data));
  });
  Text a;
  readTop<DataReader>(local, a);
  EXPECT_EQ(str(a), pattern(100));
  // A 5-byte window of a shared record; the buffer's last byte becomes the NUL slot.
  const Bytes shared = write<DataWriter>([](DataWriter& s) {
    PushGuard<DataWriter> top(s, kw::get(kw::Top), false);
    s.process(false, kw::get(kw::IsLocal), false);
    s.process(5u, kw::get(kw::Length), false);
    s.process(3u, kw::get(kw::Start), false);
    PushGuard<DataWriter> rec(s, kw::get(kw::StringData), false);
    s.process(PointerManager::INIT, kw::get(kw::PtrState), false);
    s.process(7u, kw::get(kw::PtrID), false);
    s.process(9u, kw::get(kw::Size), false);
    const std::string p = "012345678";
    s.processFixedSizeMemory(reinterpret_cast<const unsigned char*>(p.data()), 9, kw::get(kw::Data));
  });
  Text b;
  readTop<DataReader>(shared, b);
  EXPECT_EQ(str(b), "34567");
  EXPECT_STREQ(b.c_str(), "34567");
  EXPECT_FALSE(failed()) << logText();
}

// Buffers of text and binary strings are different types to the reader's table.
TEST_F(StringStreamTest, RepeatAcrossStringTypesIsRefused) {
  const Text t = text(pattern(64));
  const Bytes stream = writePair(t, t);
  Binary y;
  read<DataReader>(stream, [&](DataReader& s) {
    PushGuard<DataReader> top(s, kw::get(kw::Top), false);
    Text first;
    s.process(first, indexed(kw::Member, 0), false);
    s.process(y, indexed(kw::Member, 1), false);
  });
  EXPECT_TRUE(logHas("REPEAT pointer 1 refers to an object of another type")) << logText();
}

}  // namespace

// The private buffer a window is written from lives only as long as the string holding it.
// Windows written from short-lived copies (a pack's members) must not be taken for one
// another when a later private buffer lands at a freed one's address.
TEST_F(StringStreamTest, WindowsOfShortLivedCopiesKeepTheirOwnBytes) {
  const Text parent = text(pattern(1000));
  constexpr unsigned kCount = 6;
  const Bytes stream = write<DataWriter>([&](DataWriter& s) {
    PushGuard<DataWriter> top(s, kw::get(kw::Top), false);
    for (unsigned i = 0; i < kCount; ++i) {
      const Text copy = parent.substr(SizeT(100u * i), SizeT(80u));  // dies after this field
      s.process(copy, indexed(kw::Member, i), false);
    }
  });
  Text back[kCount];
  read<DataReader>(stream, [&](DataReader& s) {
    PushGuard<DataReader> top(s, kw::get(kw::Top), false);
    for (unsigned i = 0; i < kCount; ++i) s.process(back[i], indexed(kw::Member, i), false);
  });
  for (unsigned i = 0; i < kCount; ++i) EXPECT_EQ(str(back[i]), pattern(1000).substr(100 * i, 80)) << i;
  EXPECT_FALSE(failed()) << logText();
}
