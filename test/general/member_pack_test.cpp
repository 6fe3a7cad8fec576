// Member packs: fields Member 0..n-1 in the caller's level, round trips and hashes, nested
// packs, the decorator's flat Members level, the notes of failures and keyword checks.
#include "general/member_pack.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "general/global_id.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;

const Keyword& K(kw::Entry e) { return kw::get(e); }

Bytes blake(const Bytes& m) {
  Bytes out(32);
  crypto_generichash(out.data(), 32, m.data(), m.size(), nullptr, 0);
  return out;
}
Bytes digestBytes(const HashCode& c) { return Bytes(c.digest().begin(), c.digest().end()); }

// R of the worked example: (int, bool) through the decorator.
struct Small : MemberPackArchiveDecorator<Small> {
  MemberPack<int, bool> pack;
  MemberPack<int, bool>& members() { return pack; }
  const MemberPack<int, bool>& members() const { return pack; }
};

// A record with several members, one of them a nested decorated record.
struct Record : MemberPackArchiveDecorator<Record> {
  MemberPack<long, bool, Small, GlobalID, unsigned int> pack;
  auto& members() { return pack; }
  const auto& members() const { return pack; }
};

Record makeRecord() {
  Record r;
  r.pack.get<0>() = -3;
  r.pack.get<1>() = true;
  r.pack.get<2>().pack = MemberPack<int, bool>(7, false);
  std::array<unsigned char, 32> id{};
  id[0] = 0xEE;
  r.pack.get<3>() = GlobalID(id);
  r.pack.get<4>() = 300;
  return r;
}

class MemberPackTest : public ErrorStateTest {};

TEST_F(MemberPackTest, MembersAreIndexedFieldsOfTheCallersLevel) {
  const MemberPack<int, bool, long> three(5, true, 9);
  const Bytes bytes = write<DataWriter>([&](DataWriter& s) {
    PushGuard<DataWriter> top(s, K(kw::Top), false);
    three.stream(s, 0);
  });
  EXPECT_EQ(hex(body(bytes)), "94 0B 8F 08 03 03 00 00 00 01 00 05 05 01 01 05 01 01 02 05 09");

  // The decorator gives the same bytes and digest as the pack streamed in place.
  Small small;
  small.pack = MemberPack<int, bool>(5, true);
  const Bytes viaDecorator = write<DataWriter>([&](DataWriter& s) {
    PushGuard<DataWriter> top(s, K(kw::Top), false);
    small.doStream(s);
  });
  const Bytes direct = write<DataWriter>([&](DataWriter& s) {
    PushGuard<DataWriter> top(s, K(kw::Top), false);
    small.pack.stream(s, 0);
  });
  EXPECT_EQ(viaDecorator, direct);
  EXPECT_EQ(digestBytes(hashTop(small)), blake({5, 0, 0, 0, 1}));
}

TEST_F(MemberPackTest, RoundTripAndHashOfNestedPacks) {
  const Record r = makeRecord();
  for (int config = 0; config < 3; ++config) {
    clearErrorState();
    Record back;
    if (config == 0) readTop<DataReader>(writeTop<DataWriter>(r), back);
    if (config == 1) readTop<ExternalReader>(writeTop<ExternalWriter>(r), back);
    if (config == 2) readTop<CodeReader>(writeTop<CodeWriter>(r), back);
    ASSERT_FALSE(failed()) << logText();
    EXPECT_EQ(back.pack.get<0>(), -3);
    EXPECT_TRUE(back.pack.get<1>());
    EXPECT_EQ(back.pack.get<2>().pack.get<0>(), 7);
    EXPECT_FALSE(back.pack.get<2>().pack.get<1>());
    EXPECT_TRUE(back.pack.get<3>() == r.pack.get<3>());
    EXPECT_EQ(back.pack.get<4>(), 300u);
  }
  // The nested record is a level of its own (Member 2, two items) after Top's header and
  // Members 0 (-3: 12 bytes) and 1 (4 bytes); the rest go in place.
  const Bytes content = body(writeTop<DataWriter>(r));
  EXPECT_EQ(hex(Bytes(content.begin() + 25, content.begin() + 41)),
            "01 02 08 03 02 00 00 00 01 00 05 07 01 01 05 00");
  // Hashed: the values, the nested level's digest, no keyword or index.
  Bytes id(32, 0);
  id[0] = 0xEE;
  const Bytes fed = cat({{0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {1}, blake({7, 0, 0, 0, 0}), id,
                         {0x2C, 0x01, 0, 0}});
  EXPECT_EQ(digestBytes(hashTop(r)), blake(fed));
}

TEST_F(MemberPackTest, AnnotationsShowTheFlatMembersLevel) {
  const bool before = AnnotationHolder::isEnabled();
  AnnotationHolder::enableAnnotations(1);
  HasherCore core(Version1::V, HashType::BL2B);
  AnnotationHolder::enableAnnotations(before ? 1 : 0);
  Small small;
  small.pack = MemberPack<int, bool>(1, true);
  {
    Hasher s(core);
    s.process(small, indexed(kw::Member, 2), false);
  }
  const tarvo::basic_string<char> text = core.m_annotations.get();
  const std::string t(text.raw_data() ? text.raw_data() : "", text.length().v());
  EXPECT_NE(t.find("|--Member__2=="), std::string::npos) << t;
  EXPECT_NE(t.find("|--{{Members"), std::string::npos) << t;
  EXPECT_NE(t.find("|Member__0=1"), std::string::npos) << t;
  EXPECT_NE(t.find("|Member__1=1"), std::string::npos) << t;
  EXPECT_NE(t.find("|}}"), std::string::npos) << t;
}

// A member that always fails.
struct Failing {
  template <typename S>
  void doStream(S&) const {
    ErrorStack::instance().signalError<CAssertFailed>("test", 1, "member failed");
  }
};

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(MemberPackTest, FailureNotes) {
  // The second of three fails: the third is not streamed, one note at line 45.
  const MemberPack<int, Failing, long> middle(1, Failing{}, 2);
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  WriterCore core(out);
  core.init();
  DataWriter s(core);
  {
    PushGuard<DataWriter> top(s, K(kw::Top), false);
    middle.stream(s, 0);
  }
  EXPECT_EQ(countOf(logText(), "member_pack:45 note: Error barrier was hit"), 1) << logText();
  EXPECT_EQ(countOf(logText(), "member_pack:"), 1) << logText();
  clearErrorState();

  // The last one fails: no note from the pack.
  const MemberPack<int, Failing> last(1, Failing{});
  tarvo::ostream_memory<unsigned char> out2{tarvo::allocator()};
  WriterCore core2(out2);
  core2.init();
  DataWriter s2(core2);
  last.stream(s2, 0);
  EXPECT_TRUE(logHas("member failed"));
  EXPECT_EQ(countOf(logText(), "member_pack:"), 0) << logText();
  clearErrorState();

  // Entered with an error pending: nothing streamed, the entry note only (42, or 175 for a
  // one-member pack); none for flow control.
  ErrorStack::instance().signalError<CAssertFailed>("test", 1, "earlier");
  MemberPack<int, int>(1, 2).stream(s2, 0);
  MemberPack<int>(1).stream(s2, 0);
  Small().doStream(s2);
  EXPECT_TRUE(logHas("member_pack:42 note: Error barrier was hit"));
  EXPECT_TRUE(logHas("member_pack:175 note: Error barrier was hit"));
  EXPECT_TRUE(logHas("member_pack:336 note: Error barrier was hit"));
  EXPECT_EQ(countOf(logText(), "member_pack:"), 3) << logText();
  clearErrorState();
  ErrorStack::instance().signalError<FakeBreak>("test", 1);
  MemberPack<int, int>(1, 2).stream(s2, 0);
  EXPECT_EQ(countOf(logText(), "member_pack:"), 0) << logText();
}

TEST_F(MemberPackTest, ReaderConfirmsMemberIndexes) {
  // Member 1 where Member 0 is expected: refused, nothing of the pack filled.
  const Bytes bytes = write<DataWriter>([&](DataWriter& s) {
    PushGuard<DataWriter> top(s, K(kw::Top), false);
    MemberPack<int, int>(4, 5).stream(s, 1);
  });
  MemberPack<int, int> back(0, 0);
  read<DataReader>(bytes, [&](DataReader& s) {
    PushGuard<DataReader> top(s, K(kw::Top), false);
    back.stream(s, 0);
  });
  EXPECT_TRUE(failed());
  EXPECT_TRUE(logHas("Keyword confirmation failed")) << logText();
  EXPECT_EQ(back.get<0>(), 0);
  EXPECT_EQ(back.get<1>(), 0);
}

}  // namespace
