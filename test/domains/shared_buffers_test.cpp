// One buffer named from many places: hashing, checking and keying pay once per distinct
// window, and reading refuses streams whose windows would hold more than the budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "domains/binary.h"
#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/strings.h"
#include "domains/utf8.h"
#include "eval/data_element.h"
#include "eval/data_element_stream.h"
#include "general/serialization/s_container_stream.h"
#include "support/error_state.h"
#include "support/raw_stream.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;
using SharedBufferTest = ErrorStateTest;
using U = tarvo::int_e<unsigned int>;
using Text = tarvo::basic_string<char>;
using Bytes8 = tarvo::basic_string<unsigned char>;

Text text(const std::string& s) { return Text(s, tarvo::allocator()); }

// 1000 bytes that differ from place to place, so that every window has bytes of its own.
std::string varied(size_t n) {
  std::string s(n, 'a');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 26) % 26);
  return s;
}

RTElementVector emptyValues() { return RTElementVector(tarvo::AllocateNotInitialize{}, U(0u)); }

// The hasher remembers windows: one must never answer for another (start, length, or a
// byte string over the same bytes), and the digest of a shared window is that of a copy.
TEST_F(SharedBufferTest, SharedWindowsHashAsTheirOwnCopies) {
  const std::string all = varied(1000);
  const Text whole = text(all);
  const Bytes8 bytes(reinterpret_cast<const unsigned char*>(all.data()), U(1000u), tarvo::allocator());
  struct Window {
    unsigned start, length;
  };
  const std::vector<Window> windows = {{0, 1000}, {0, 100}, {1, 100}, {0, 101}, {1, 100}, {0, 100}, {500, 64}};
  RTElementVector shared = emptyValues(), copies = emptyValues();
  for (const Window& w : windows) {
    const Text t = whole.substring(U(w.start), U(w.length), false);
    const Bytes8 b = bytes.substring(U(w.start), U(w.length), false);
    shared.push_back(Create::NewString(t));
    shared.push_back(Create::NewBinary(b));
    copies.push_back(Create::NewString(text(all.substr(w.start, w.length))));
    copies.push_back(Create::NewBinary(
        Bytes8(reinterpret_cast<const unsigned char*>(all.data()) + w.start, U(w.length), tarvo::allocator())));
  }
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(hashTop(shared) == hashTop(copies));
  for (unsigned i = 0; i < shared.size().v(); ++i)
    EXPECT_TRUE(hashTop(shared.at(U(i))) == hashTop(copies.at(U(i)))) << i;
  EXPECT_FALSE(failed()) << logText();

  // One walk remembers each distinct window once, text and bytes apart.
  HasherCore core(Version1::V, HashType::BL2B);
  Hasher hasher(core);
  hasher.process(shared, kw::get(kw::Top), false);
  EXPECT_EQ(core.m_windows.size(), 2u * 5u);
}

// A sequence under Top: element 0 introduces a text buffer as a STRING showing all of it,
// every later element (of domain) names it again as (start, length), times times.
struct Use {
  unsigned start, length;
  uint64_t times;
};
Bytes windowsOfOneBuffer(const std::string& buffer, const std::vector<Use>& uses, DomainID domain = 5) {
  std::vector<uint8_t> data(buffer.begin(), buffer.end());
  data.push_back(0);  // the NUL slot
  auto element = [&](uint64_t index, unsigned start, unsigned length, RawItem record) {
    RawItem value = obj(kw::Value, {num(kw::IsLocal, 0), num(kw::Length, length), num(kw::Start, start), record});
    if (domain == 18)
      return obj(key(kw::Element, index), {num(kw::Id, 18), obj(kw::Data, value.m_items), num(kw::Length, length),
                                           num(kw::Normalized, 0)});
    return obj(key(kw::Element, index), {num(kw::Id, domain), value});
  };
  uint64_t count = 1;
  for (const Use& u : uses) count += u.times;
  std::vector<RawItem> items = {num(kw::Size, count)};
  const DomainID usesDomain = domain;
  domain = 5;  // the buffer comes in as a STRING, whatever names it later
  items.push_back(element(0, 0, unsigned(buffer.size()),
                          obj(kw::StringData, {num(kw::PtrState, 1), num(kw::PtrID, 1), num(kw::Size, data.size()),
                                               blk(kw::Data, data)})));
  domain = usesDomain;
  uint64_t index = 1;
  for (const Use& u : uses)
    for (uint64_t i = 0; i < u.times; ++i)
      items.push_back(element(index++, u.start, u.length, obj(kw::StringData, {num(kw::PtrState, 2), num(kw::PtrID, 1)})));
  const RawItem top = obj(kw::Top, items);
  return write<DataWriter>([&](DataWriter& s) { s.process(top, kw::get(kw::Top), false); });
}

// Windows are paid at every use, whole buffers once: a stream over the budget is refused
// with one error, one within it reads and writes back within it too.
TEST_F(SharedBufferTest, ReadingHoldsAtMostEightWindowBytesPerByte) {
  const std::string buffer = varied(1000);
  struct Case {
    std::vector<Use> uses;
    bool refused;
  };
  const std::vector<Case> cases = {
      {{{0, 1000, 2000}}, false},         // the whole buffer again and again: free
      {{{1, 999, 5}}, false},             // a few windows
      {{{1, 999, 60}}, true},             // 60 windows of 999 bytes from about 2.6 KB
      {{{0, 999, 30}, {2, 10, 30}}, true},
      {{{0, 1000, 500}, {1, 999, 60}}, false},  // whole uses add bytes to the stream, not to the charge
  };
  for (const Case& c : cases) {
    clearErrorState();
    const Bytes bytes = windowsOfOneBuffer(buffer, c.uses);
    ASSERT_FALSE(failed()) << logText();
    RTElementVector back = emptyValues();
    readTop<DataReader>(bytes, back);
    EXPECT_EQ(failed(), c.refused) << logText();
    if (c.refused) {
      EXPECT_EQ(logText().find("Stream holds more string and binary bytes than 8 times its length: "),
                logText().rfind("Stream holds more"))
          << logText();
      EXPECT_NE(logText().find("Stream holds more string and binary bytes than 8 times its length: "),
                std::string::npos)
          << logText();
      continue;
    }
    // What the engine writes of it (each window as its own record) reads back.
    const Bytes again = writeTop<DataWriter>(back);
    RTElementVector twice = emptyValues();
    readTop<DataReader>(again, twice);
    ASSERT_FALSE(failed()) << logText();
    EXPECT_TRUE(hashTop(twice) == hashTop(back));
  }
}

// One long key in many dictionaries: written once and named again, read back within the
// budget, and the entries share one key code instead of a copy each.
TEST_F(SharedBufferTest, OneLongKeyInManyDictionariesReadsBackWithOneKeyCode) {
  const RTElement key = Create::NewString(text(varied(20000)));
  RTElementVector dictionaries = emptyValues();
  for (int i = 0; i < 300; ++i)
    dictionaries.push_back(Create::NewImmutableDictionary(false).set(key, Create::NewInteger(int64_t(i))));
  ASSERT_FALSE(failed()) << logText();
  const Bytes bytes = writeTop<DataWriter>(dictionaries);
  ASSERT_FALSE(failed()) << logText();
  // 300 uses of 20,000 bytes are 6 MB; the stream names the buffer once.
  EXPECT_LT(bytes.size(), 100000u);
  RTElementVector back = emptyValues();
  readTop<DataReader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  ASSERT_EQ(back.size().v(), 300u);
  const TidbitVector_IMPL* first = nullptr;
  for (unsigned i = 0; i < 300; ++i) {
    const ID_Data& d = back.at(U(i)).record<ID_Data>();
    auto it = d.Contents.begin(&ID_Set::DefaultCondition::Instance());
    ASSERT_TRUE(it.more());
    const TidbitVector code = it.datum()->getCode();
    ASSERT_TRUE(code.hasBuffer());
    if (first == nullptr) first = code.impl();
    EXPECT_EQ(code.impl(), first) << i;
  }
  EXPECT_TRUE(hashTop(back) == hashTop(dictionaries));
  EXPECT_FALSE(failed()) << logText();
}

// A text checked once per window must still be held to each use's own count, and bytes
// that are not UTF-8 are refused however often they are named.
TEST_F(SharedBufferTest, SharedUtf8IsCheckedOncePerWindowAndEachCountStillHolds) {
  std::string ascii = varied(200);
  std::string bad = ascii;
  bad[150] = char(0xC3);  // a lead byte followed by ASCII
  struct Case {
    std::string buffer;
    std::vector<Use> uses;
    unsigned values;  // 0: refused
  };
  const std::vector<Case> cases = {
      {ascii, {{0, 200, 50}, {10, 100, 3}}, 54},
      {bad, {{0, 100, 5}}, 6},  // windows before the bad byte
      {bad, {{0, 100, 3}, {100, 100, 2}}, 0},
  };
  for (const Case& c : cases) {
    clearErrorState();
    const Bytes bytes = windowsOfOneBuffer(c.buffer, c.uses, 18);
    ASSERT_FALSE(failed()) << logText();
    RTElementVector back = emptyValues();
    readTop<DataReader>(bytes, back);
    if (c.values == 0) {
      EXPECT_TRUE(failed());
      EXPECT_NE(logText().find("Invalid UTF-8 encoding in stream"), std::string::npos) << logText();
      continue;
    }
    ASSERT_FALSE(failed()) << logText();
    EXPECT_EQ(back.size().v(), c.values);
  }

  // A later use of a checked window that declares another count is refused.
  clearErrorState();
  const Bytes base = windowsOfOneBuffer(ascii, {{0, 100, 2}}, 18);
  const std::vector<uint8_t> lengthOf100 = {0x09, 0x8F, 0x05, 0xC0, 0x64};  // Length = 100
  std::vector<uint8_t> damaged = base;
  auto last = std::find_end(damaged.begin(), damaged.end(), lengthOf100.begin(), lengthOf100.end());
  ASSERT_NE(last, damaged.end());
  last[4] = 0x63;  // the last use claims 99 code points
  RTElementVector back = emptyValues();
  readTop<DataReader>(damaged, back);
  EXPECT_TRUE(failed());
  EXPECT_NE(logText().find("UTF-8 length 99 in stream does not match the 100 code points of its text"),
            std::string::npos)
      << logText();
}

}  // namespace
