// The schema-less stream reader: events for every item type, the refusals of malformed
// items, a whole writer stream, and nesting at and beyond the depth bound on a small stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cctype>
#include <string>
#include <vector>

#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/serialization/s_core_safebinary.h"
#include "support/error_state.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Pos = tarvo::int_e<unsigned int>;

// Digits are taken in pairs and other characters skipped, so both digits of a byte must stand
// together: "8F 08" gives 0x8F, 0x08.
Bytes hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i < text.size();) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// A null name pointer is replaced by "", because std::string must not be built from null. The root
// keyword has an empty name, which is why its events read "push  1" with two spaces.
std::string name(const Keyword& k) {
  std::string s(k.m_name.raw_data() ? k.m_name.raw_data() : "", k.m_name.length().v());
  if (k.m_indexed) s += "[" + std::to_string(k.m_index) + "]";
  return s;
}

// Records every event as one short text.
struct Recorder final : GenericStreamReader::IGenericReaderCallback {
  std::vector<std::string> events;
  // depth follows push and pop; deepest keeps its peak, which survives the unwinding and also a
  // walk that stops halfway.
  size_t depth = 0, deepest = 0;
  void push(const Keyword& k, unsigned long count) override {
    events.push_back("push " + name(k) + " " + std::to_string(count));
    if (++depth > deepest) deepest = depth;
  }
  void pop() override {
    events.push_back("pop");
    --depth;
  }
  void string(const Keyword& k, unsigned long n, const char* text) override {
    // n includes the closing zero, so "ab" arrives with n = 3 and n - 1 characters are kept. An n
    // of 0 would wrap around; the reader refuses such a string before any callback.
    events.push_back("string " + name(k) + " " + std::to_string(n) + " " + std::string(text, n - 1));
  }
  void binary(const Keyword& k, unsigned long n, const unsigned char* data) override {
    std::string h;
    // High nibble first, two digits for each byte: 0xAB becomes "AB".
    for (unsigned long i = 0; i < n; ++i) h += "0123456789ABCDEF"[data[i] >> 4], h += "0123456789ABCDEF"[data[i] & 15];
    events.push_back("binary " + name(k) + " " + std::to_string(n) + " " + h);
  }
  void integer(const Keyword& k, unsigned long v) override { events.push_back("integer " + name(k) + " " + std::to_string(v)); }
};

// Events recorded before a failure are still returned. The error itself stays in the error state,
// so callers must take the log before the next walk, or that walk makes no callback.
std::vector<std::string> walk(const Bytes& b) {
  tarvo::allocator a;
  tarvo::istream_memory<unsigned char> in(b.data(), Pos(static_cast<unsigned>(b.size())), a);
  Recorder r;
  GenericStreamReader reader(in, r);
  reader.run();
  return r.events;
}

class GenericReaderTest : public ErrorStateTest {
 protected:
  static std::string takeLog() {
    std::string t = logText();
    clearErrorState();
    return t;
  }
  // Only the end of the first log line is compared, so the source position in front of the message
  // may change freely. The size check comes first because the subtraction below would wrap on a
  // shorter line.
  static void expectFirstLine(const std::string& tail) {
    const std::string log = takeLog();
    const std::string first = log.substr(0, log.find('\n') + 1);
    ASSERT_GE(first.size(), tail.size() + 1) << log;
    EXPECT_EQ(first.substr(first.size() - tail.size() - 1), tail + "\n") << log;
  }
};

// Root keyword 00, 8F for no index, 08 for an object, then its item count as a four-byte integer
// (03): 1. A test appends that one item.
const std::string kRoot1 = "00 8F 08 03 01 00 00 00 ";

TEST_F(GenericReaderTest, EventsByItemType) {
  // Each row adds one item: keyword code, index or 8F, item type, payload. For example 01 8F 02 34
  // 12 is Member without index, a two-byte integer, 0x1234 = 4660. The single byte 8F as a varnum
  // payload stands for all ones, 18446744073709551615.
  struct Case {
    std::string bytes;
    std::vector<std::string> events;
  } cases[] = {
      {kRoot1 + "01 8F 05 05", {"push  1", "integer Member 5", "pop"}},
      {kRoot1 + "01 03 08 03 00 00 00 00", {"push  1", "push Member[3] 0", "pop", "pop"}},
      {kRoot1 + "01 8F 06 03 61 62 00", {"push  1", "string Member 3 ab", "pop"}},
      {kRoot1 + "01 8F 07 00", {"push  1", "binary Member 0 ", "pop"}},
      {kRoot1 + "01 8F 07 02 AA BB", {"push  1", "binary Member 2 AABB", "pop"}},
      {kRoot1 + "01 8F 05 8F", {"push  1", "integer Member 18446744073709551615", "pop"}},
      {kRoot1 + "01 8F 01 FE", {"push  1", "integer Member 254", "pop"}},
      {kRoot1 + "01 8F 02 34 12", {"push  1", "integer Member 4660", "pop"}},
      {kRoot1 + "01 8F 03 78 56 34 12", {"push  1", "integer Member 305419896", "pop"}},
      {kRoot1 + "01 8F 04 FF FF FF FF FF FF FF FF", {"push  1", "integer Member 18446744073709551615", "pop"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(walk(hex(c.bytes)), c.events) << c.bytes;
    // Besides proving that nothing was logged, this clears the state for the next row.
    EXPECT_EQ(takeLog(), "") << c.bytes;
  }
}

TEST_F(GenericReaderTest, MalformedItemsStopTheWalk) {
  // The rows break one thing each: a string without its closing zero or with a zero inside, a
  // missing payload, an unknown item type, an undeclared keyword (5D is 93), a wrong root, an
  // excessive length or count. The length check refuses 4294967296, one above its limit.
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {kRoot1 + "01 8F 06 02 61 62", "String not properly terminated in the stream"},
      {kRoot1 + "01 8F 06 03 61 00 62", "Invalid character read as part of a string from a stream: '\\'"},
      {kRoot1 + "01 8F 06 00", "String length is 0 in stream"},
      {kRoot1 + "01 8F 07 02 AA", "Stream failure"},
      {kRoot1 + "01 8F 00", "Invalid Stream Type read from stream: 0"},
      {kRoot1 + "01 8F 09", "Invalid type-id retrieved from stream: 9"},
      {kRoot1 + "5D 8F 05 00", "Keyword ID 93 is within range but was not declared"},
      {"01 8F 08 03 01 00 00 00", "Keyword confirmation failed in stream, for keyword  but found ID 1 instead"},
      // Declared lengths far beyond the input: refused without taking that much memory.
      {kRoot1 + "01 8F 07 E0 FF FF FF FF 00", "Stream failure"},
      {kRoot1 + "01 8F 07 8F", "GenericStreamReader: item length 18446744073709551615 in stream exceeds 4294967295"},
      {kRoot1 + "01 8F 06 F0 00 00 00 00 01 00 00 00", "GenericStreamReader: item length 4294967296 in stream exceeds 4294967295"},
      // A count larger than the items present.
      {"00 8F 08 03 FF FF FF FF 01 8F 05 05", "Stream failure"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> events = walk(hex(c.bytes));
    // A push for the root may already have been recorded when the item fails, so the list need not
    // be empty; what must not appear is the pop that would mark an object as complete.
    for (const std::string& e : events) EXPECT_NE(e, "pop") << c.bytes;  // no pop after a failure
    expectFirstLine(c.message);
  }
}

TEST_F(GenericReaderTest, WalksAWriterStream) {
  tarvo::allocator a;
  tarvo::ostream_memory<unsigned char> out(a);
  {
    BinaryWriterCore w(out);
    w.init();
    w.push(kw::get(kw::Top));
    // The stream does not tell the reader that this was signed, so -1 comes back as the unsigned
    // 18446744073709551615.
    w.process(-1, kw::get(kw::Value));
    const unsigned char d[] = {0xAB, 0x01};
    w.processMemory(d, 2ul, kw::get(kw::Data));
    w.pop();
  }
  // dump copies into memory the caller provides, so the vector gets its full size first. By now
  // the writer's scope has ended and the stream is complete.
  Bytes b(out.size().v());
  out.dump(b.data());
  // LimitItemsMax 13 counts the containers too: the root, Version with two items, Limits with
  // five, Top, Value and Data. LimitObjectMax 5 comes from Limits itself, the object with the most
  // items, and LimitBinaryMax 2 from Data.
  std::vector<std::string> expected = {
      "push  3",
      "push Version 2", "integer VersionMajor 1", "integer VersionMinor 0", "pop",
      "push Limits 5", "integer LimitStringMax 0", "integer LimitBinaryMax 2", "integer LimitDepthMax 3",
      "integer LimitItemsMax 13", "integer LimitObjectMax 5", "pop",
      "push Top 2", "integer Value 18446744073709551615", "binary Data 2 AB01", "pop",
      "pop"};
  EXPECT_EQ(walk(b), expected);
  EXPECT_EQ(takeLog(), "");
}

// The root, then `levels` nested objects of one item each, the innermost empty.
Bytes nested(uint32_t levels) {
  Bytes b = hex(kRoot1);
  const Bytes member = hex("01 8F 08 03 01 00 00 00");
  for (uint32_t i = 0; i < levels; ++i) b.insert(b.end(), member.begin(), member.end());
  // The last four bytes are the innermost object's count, changed from 1 to 0 so that it needs no
  // item. With levels at 0 this would empty the root instead.
  for (int i = 1; i <= 4; ++i) b[b.size() - i] = 0;
  return b;
}

TEST_F(GenericReaderTest, NestingBoundOnASmallStack) {
  // Root plus 4094 objects: with the level outside the root, the 4096 the reader core allows.
  struct Run {
    uint32_t levels;
    size_t deepest = 0;
    size_t events = 0;
    std::string log;
  } runs[] = {{4094, 0, 0, {}}, {4095, 0, 0, {}}};
  for (Run& run : runs) {
    const Bytes b = nested(run.levels);
    // Reader, log and cleanup all run on the small thread; the main thread sees only what is
    // stored in run.
    auto body = [&] {
      tarvo::allocator a;
      tarvo::istream_memory<unsigned char> in(b.data(), Pos(static_cast<unsigned>(b.size())), a);
      Recorder r;
      GenericStreamReader reader(in, r);
      reader.run();
      run.deepest = r.deepest;
      run.events = r.events.size();
      run.log = logText();
      clearErrorState();
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 256 KiB shared by 4095 open objects is about 64 bytes each, so a reader that used a sizeable
    // stack frame for every level would overflow here.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    // pthread_create takes a plain function pointer. A lambda without captures converts to one,
    // and the capturing body travels through the void pointer.
    auto trampoline = [](void* p) -> void* {
      (*static_cast<decltype(body)*>(p))();
      return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &body), 0);
    // The join must come before the iteration ends: the thread uses body and b, which are locals
    // of this loop, and its results are read below.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
  }
  EXPECT_EQ(runs[0].log, "");
  EXPECT_EQ(runs[0].deepest, 4095u);
  // One push and one pop for each of the 4095 objects, 8190 events in all.
  EXPECT_EQ(runs[0].events, 2u * 4095);
  EXPECT_NE(runs[1].log.find("ASSERT_FAILED: GenericStreamReader: object nesting too deep in the stream\n"),
            std::string::npos)
      << runs[1].log;
  // The extra level is refused before its push, so the peak equals that of the accepted run.
  EXPECT_EQ(runs[1].deepest, 4095u);
}

TEST_F(GenericReaderTest, PendingErrorMakesNoCallback) {
  const Bytes b = hex(kRoot1 + "01 8F 05 05");
  // The bytes are a valid stream that yields three events elsewhere, so the empty result can only
  // come from the pending error.
  ErrorStack::instance().signalError<CAssertFailed>("x.cpp", 1, "earlier");
  EXPECT_TRUE(walk(b).empty());
  EXPECT_NE(takeLog().find("note: Error barrier was hit"), std::string::npos);
}

}  // namespace
