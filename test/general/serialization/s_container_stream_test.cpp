// Pairs, block vectors and maps through the real cores: layouts, round trips, hashes,
// key order, duplicate keys and hostile counts.
#include "general/serialization/s_container_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "general/serialization/s_string_stream.h"
#include "support/error_state.h"
#include "support/stream_trace.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;
using Text = tarvo::basic_string<char>;
using SizeT = tarvo::int_e<unsigned int>;
using IntVector = tarvo::vector<int>;
using TextMap = tarvo::map<Text, int>;
using Key = tarvo::pair<tarvo::pair<int, unsigned short>, unsigned int>;

Text text(const std::string& s) { return Text(s, tarvo::allocator()); }
std::string str(const Text& t) { return t.raw_data() == nullptr ? "" : std::string(t.raw_data(), t.length().v()); }

IntVector ints(std::initializer_list<int> values) {
  IntVector v{};
  for (int x : values) v.push_back(x);
  return v;
}
std::vector<int> plain(const IntVector& v) {
  std::vector<int> out;
  for (unsigned i = 0; i < v.size().v(); ++i) out.push_back(v.at(SizeT(i)));
  return out;
}

// The content hash of a level fed exactly these bytes.
HashCode levelOf(const std::vector<uint8_t>& fed) {
  HasherCore core(Version1::V, HashType::BL2B);
  Hasher s(core);
  s.push(kw::get(kw::Top), false);
  s.processFixedSizeMemory(fed.data(), fed.size(), kw::get(kw::Data));
  s.pop(false);
  return core.result();
}

class ContainerStreamTest : public ErrorStateTest {};

TEST_F(ContainerStreamTest, PairNestsAsMembers) {
  const Key key{{6, 1}, 500};
  const Bytes stream = writeTop<DataWriter>(key);
  EXPECT_EQ(topTrace(stream), "Top{Member#0{Member#0=6 Member#1=1} Member#1=500}");
  Key back;
  readTop<DataReader>(stream, back);
  EXPECT_TRUE(back == key);
  // The code configurations give the same items.
  EXPECT_EQ(topTrace(writeTop<CodeWriter>(key)), topTrace(stream));
  // Hash: the inner pair's digest, then the size.
  const HashCode inner = hashTop(key.first);
  std::vector<uint8_t> fed(inner.digest().begin(), inner.digest().end());
  for (uint8_t b : {0xF4, 0x01, 0, 0}) fed.push_back(b);
  EXPECT_TRUE(hashTop(key) == levelOf(fed));
  EXPECT_TRUE(inner == levelOf({6, 0, 0, 0, 1, 0}));
  EXPECT_FALSE(failed()) << logText();
}

// A third item in the inner pair fails the reader's item count.
TEST_F(ContainerStreamTest, PairWithAnExtraItemIsRefused) {
  const Bytes stream = write<DataWriter>([](DataWriter& s) {
    PushGuard<DataWriter> top(s, kw::get(kw::Top), false);
    {
      PushGuard<DataWriter> inner(s, indexed(kw::Member, 0), false);
      s.process(6, indexed(kw::Member, 0), false);
      s.process(static_cast<unsigned short>(1), indexed(kw::Member, 1), false);
      s.process(7, indexed(kw::Member, 2), false);
    }
    s.process(32u, indexed(kw::Member, 1), false);
  });
  Key back;
  readTop<DataReader>(stream, back);
  EXPECT_TRUE(logHas("Item count mismatch")) << logText();
}

TEST_F(ContainerStreamTest, VectorLayoutRoundTripAndHash) {
  const IntVector v = ints({5, -1, 7});
  const Bytes stream = writeTop<DataWriter>(v);
  EXPECT_EQ(topTrace(stream), "Top{Size=3 Element#0=5 Element#1=18446744073709551615 Element#2=7}");
  // Reading appends to what the vector holds.
  IntVector back = ints({9});
  readTop<DataReader>(stream, back);
  EXPECT_EQ(plain(back), (std::vector<int>{9, 5, -1, 7}));
  // Count, then each element, little-endian; swapping elements changes the hash.
  EXPECT_TRUE(hashTop(v) == levelOf({3, 0, 0, 0, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0}));
  EXPECT_FALSE(hashTop(v) == hashTop(ints({-1, 5, 7})));
  // Empty: one item, the count; its hash level holds only 4 zero bytes.
  EXPECT_EQ(topTrace(writeTop<DataWriter>(IntVector{})), "Top{Size=0}");
  EXPECT_TRUE(hashTop(IntVector{}) == levelOf({0, 0, 0, 0}));
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(ContainerStreamTest, VectorOfStringsInCodeConfigurations) {
  tarvo::vector<Text> names{};
  names.push_back(text("alpha"));
  names.push_back(text(std::string(80, 'z')));
  names.push_back(names.at(SizeT(1u)));  // shares the second's buffer
  const Bytes stream = writeTop<CodeWriter>(names);
  tarvo::vector<Text> back{};
  readTop<CodeReader>(stream, back);
  ASSERT_EQ(back.size().v(), 3u);
  EXPECT_EQ(str(back.at(SizeT(0u))), "alpha");
  EXPECT_EQ(back.at(SizeT(1u)).raw_data(), back.at(SizeT(2u)).raw_data());
  EXPECT_FALSE(failed()) << logText();
}

// Element keywords carry their position; a count beyond the object's items stops at its end.
TEST_F(ContainerStreamTest, VectorReaderRefusals) {
  const Bytes misnumbered = write<DataWriter>([](DataWriter& s) {
    PushGuard<DataWriter> top(s, kw::get(kw::Top), false);
    s.process(2u, kw::get(kw::Size), false);
    s.process(1, indexed(kw::Element, 0), false);
    s.process(2, indexed(kw::Element, 3), false);
  });
  IntVector back{};
  readTop<DataReader>(misnumbered, back);
  EXPECT_TRUE(failed());
  EXPECT_EQ(plain(back).front(), 1);  // what was read before the failure stays
  clearErrorState();

  const Bytes huge = write<DataWriter>([](DataWriter& s) {
    PushGuard<DataWriter> top(s, kw::get(kw::Top), false);
    s.process(0xFFFFFFFFu, kw::get(kw::Size), false);
    s.process(1, indexed(kw::Element, 0), false);
  });
  IntVector big{};
  readTop<DataReader>(huge, big);
  EXPECT_TRUE(failed());
  // The object declares one element after the count: room for one block, not for the count.
  EXPECT_LE(big.allocated_size().v(), 32u);
}

TEST_F(ContainerStreamTest, MapInAscendingSignedKeyOrder) {
  TextMap m;
  m.insert(text("b"), 2);
  m.insert(text("a"), 1);
  m.insert(text("\xC3\xA9"), 3);  // starts with a byte above 0x7F: sorts first
  m.insert(text("ab"), 4);        // a proper prefix sorts before
  const Bytes stream = writeTop<CodeWriter>(m);
  const std::string key = "Key{IsLocal=1 Length=";
  EXPECT_EQ(topTrace(stream), "Top{Size=4 " + key + "2 Data[2]} Value=3 " + key + "1 Data[1]} Value=1 " + key +
                                  "2 Data[2]} Value=4 " + key + "1 Data[1]} Value=2}");
  TextMap back;
  readTop<CodeReader>(stream, back);
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back.at(text("\xC3\xA9")), 3);
  EXPECT_EQ(back.at(text("ab")), 4);
  // Same entries inserted in another order: the same bytes and the same hash.
  TextMap other;
  for (const char* k : {"ab", "\xC3\xA9", "a", "b"}) other.insert(text(k), m.at(text(k)));
  EXPECT_EQ(writeTop<CodeWriter>(other), stream);
  EXPECT_TRUE(hashTop(other) == hashTop(m));
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(ContainerStreamTest, DuplicateMapKeysKeepTheFirst) {
  const Bytes stream = write<CodeWriter>([](CodeWriter& s) {
    PushGuard<CodeWriter> top(s, kw::get(kw::Top), false);
    s.process(3u, kw::get(kw::Size), false);
    for (auto [k, v] : {std::pair{"k", 1}, std::pair{"j", 2}, std::pair{"k", 3}}) {
      s.process(text(k), kw::get(kw::Key), false);
      s.process(v, kw::get(kw::Value), false);
    }
  });
  TextMap back;
  readTop<CodeReader>(stream, back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(back.size(), 2u);
  EXPECT_EQ(back.at(text("k")), 1);
}

}  // namespace
