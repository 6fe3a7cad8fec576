// String-keyed maps in streams: byte layouts, round trips in the six writer and reader
// configurations with roots and entries shared again, records out of order and repeated,
// hostile records, the hashing form against independently computed digests
// (test/tools/merkle_stream_hashes.py), and the notes a failure leaves on its way out.
#include "general/string_merkle_set_stream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/allocator_scope.h"
#include "support/hash_test_support.h"
#include "support/raw_stream.h"
#include "support/recording_allocator.h"
#include "support/stream_trace.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;
using hash_test::toHex;
using BoolMap = StringMerkleSet<bool>;
using Text = tarvo::basic_string<char>;

const Keyword& K(kw::Entry e) { return kw::get(e); }
Text text(const std::string& s) { return Text(s, tarvo::allocator()); }

BoolMap mapOf(const std::vector<std::pair<std::string, bool>>& entries) {
  BoolMap map;
  for (const auto& [key, value] : entries) map = map.Insert(text(key), value);
  return map;
}

// Maps under GrabbedPrimitives, then Member[1], Member[2], ...
using Maps = Members<BoolMap>;
Maps maps(std::vector<BoolMap> m) { return Maps{std::move(m), key(kw::GrabbedPrimitives)}; }

using Entries = std::vector<const BoolMap::Datum*>;
Entries entriesOf(const BoolMap& map) {
  Entries entries;
  map.set().Map(tarvo::function<void(const BoolMap::DatumHandle&)>(
      [&](const BoolMap::DatumHandle& d) { entries.push_back(d.get()); }));
  return entries;
}
std::string contents(const BoolMap& map) {
  std::string text;
  for (const BoolMap::Datum* d : entriesOf(map))
    text += std::string(d->key().raw_data(), d->key().length().v()) + (d->value() ? "+" : "-") + " ";
  return text;
}

std::string hexOf(const HashCode& code) { return toHex(code.digest()); }

// docs/merkle_set_streams.md, found from this file's own path.
std::string page() {
  std::string root = __FILE__;
  root = root.substr(0, root.rfind("test/general/"));
  std::ifstream in(root + "docs/merkle_set_streams.md");
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class StringMerkleSetStreamTest : public ErrorStateTest {};

TEST_F(StringMerkleSetStreamTest, ByteLayouts) {
  // An empty map: Root holding PtrState 0 only.
  const Bytes empty = writeTop<DataWriter>(maps({BoolMap()}));
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(topTrace(empty), "Top{GrabbedPrimitives{Root{PtrState=0}}}");
  EXPECT_EQ(hex(body(empty)),
            "94 0B 8F 08 03 01 00 00 00 C0 58 8F 08 03 01 00 00 00 C0 1E 8F 08 03 01 00 00 00 "
            "C0 43 8F 03 00 00 00 00");

  // One entry: the root's record, Size 1, the entry's record.
  const Bytes one = writeTop<DataWriter>(maps({mapOf({{"x", true}})}));
  EXPECT_EQ(topTrace(one),
            "Top{GrabbedPrimitives{Root{PtrState=1 PtrID=1 Size=1 Member#0{PtrState=1 PtrID=2 PtrType=0 "
            "PtrObject{Key{IsLocal=1 Length=1 Data[1]} Value=1}}}}}");
  EXPECT_EQ(hex(body(one)),
            "94 0B 8F 08 03 01 00 00 00 C0 58 8F 08 03 01 00 00 00 "
            "C0 1E 8F 08 03 04 00 00 00 C0 43 8F 03 01 00 00 00 C0 44 8F 05 01 "  // Root: INIT 1
            "02 8F 05 01 "                                                       // Size 1
            "01 00 08 03 04 00 00 00 C0 43 8F 03 01 00 00 00 C0 44 8F 05 02 C0 42 8F 05 00 "
            "C0 45 8F 08 03 02 00 00 00 04 8F 08 03 03 00 00 00 0E 8F 05 01 09 8F 05 01 "
            "07 8F 07 01 78 05 8F 05 01");                                      // Key "x", Value true

  // The page shows both as they are written.
  const std::string doc = page();
  EXPECT_NE(doc.find("C0 1E 8F 08 03 01 00 00 00     Root, object of 1 item\nC0 43 8F 03 00 00 00 00"),
            std::string::npos);
  EXPECT_NE(doc.find(topTrace(one)), std::string::npos);

  // Inserted as b, a, ab: written in key order a, ab, b.
  const std::string ordered = hex(writeTop<DataWriter>(maps({mapOf({{"b", true}, {"a", true}, {"ab", false}})})));
  const size_t a = ordered.find("07 8F 07 01 61 ");
  const size_t ab = ordered.find("07 8F 07 02 61 62 ");
  const size_t b = ordered.find("07 8F 07 01 62 ");
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(a, ab);
  EXPECT_LT(ab, b);
}

template <typename Writer, typename Reader>
void roundTrip(const Maps& original, const Bytes& expected) {
  const Bytes bytes = writeTop<Writer>(original);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(bytes, expected);
  Maps back = maps({});
  back.items.resize(original.items.size());
  readTop<Reader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  for (size_t i = 0; i < original.items.size(); ++i) {
    EXPECT_EQ(contents(back.items[i]), contents(original.items[i])) << i;
    EXPECT_EQ(back.items[i].Hash(), original.items[i].Hash()) << i;
  }
  // maps[1] is a copy of maps[0]: one root unit. maps[2] adds a key: its entries other than
  // the new one are maps[0]'s entry objects.
  EXPECT_EQ(back.items[1].set().ptr(), back.items[0].set().ptr());
  EXPECT_EQ(back.items[0].set().ptr()->refCount(), 2);
  int sharedEntries = 0;
  for (const BoolMap::Datum* e : entriesOf(back.items[2]))
    for (const BoolMap::Datum* f : entriesOf(back.items[0])) sharedEntries += e == f;
  EXPECT_EQ(sharedEntries, 4);
  // Once the stream is gone, each entry is held by the leaves of the tries that hold it.
  for (const BoolMap::Datum* e : entriesOf(back.items[2])) {
    const std::string k(e->key().raw_data(), e->key().length().v());
    EXPECT_EQ(e->refCount(), k == "b" ? 1 : 2) << k;
  }
}

TEST_F(StringMerkleSetStreamTest, RoundTripsInEveryConfiguration) {
  const BoolMap first = mapOf({{"grab", true}, {"a", true}, {"ab", false}, {std::string(70, 'k'), true}});
  const BoolMap second = first.Insert(text("b"), false);
  const Maps original = maps({first, first, second});
  const Bytes data = writeTop<DataWriter>(original);
  ASSERT_FALSE(failed()) << logText();
  const std::string trace = topTrace(data);
  EXPECT_NE(trace.find("Member#1{Root{PtrState=2 PtrID=1}}"), std::string::npos) << trace;
  roundTrip<DataWriter, DataReader>(original, data);
  roundTrip<ExternalWriter, ExternalReader>(original, data);
  roundTrip<CodeWriter, CodeReader>(original, data);
}

// Binary writers build an entry with an inline key as one page run. Keys of every inline
// length and past it, entries shifted across every page offset: the bytes are those of the
// description, which the annotation trail forces, under each writer.
TEST_F(StringMerkleSetStreamTest, EntriesWrittenInOneStepGiveTheBytesOfTheirDescription) {
  std::vector<BoolMap> items;
  BoolMap map;
  for (int i = 0; i < 1500; ++i) {
    const std::string key = std::string(i % 67, char('a' + i % 26)) + std::to_string(i);
    map = map.Insert(text(key), i % 3 == 0);
  }
  // The longest inline key, the shortest shared one and a key with the top bit set.
  map = map.Insert(text(std::string(63, 'q')), true).Insert(text(std::string(64, 'q')), false);
  map = map.Insert(text("\xff\x80"), true);
  const Maps original = maps({map, map.Insert(text("zz"), false)});
  ASSERT_FALSE(failed()) << logText();
  Maps back = maps({BoolMap(), BoolMap()});
  readTop<DataReader>(writeTopBothWays<DataWriter>(original), back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(back.items[0].Hash(), original.items[0].Hash());
  EXPECT_EQ(back.items[1].Hash(), original.items[1].Hash());
  writeTopBothWays<ExternalWriter>(original);
  writeTopBothWays<CodeWriter>(original);

  // Inline keys, the empty one included, take the run; a shared key and the annotation
  // trail do not, and then the description writes the same bytes.
  const BoolMap::Datum inline63(text(std::string(63, 'q')), true), empty(Text(), false),
      shared(text(std::string(64, 'q')), true);
  auto inTop = [&](bool runs) {
    return write<DataWriter>([&](DataWriter& s) {
      PushGuard<DataWriter> top(s, kw::get(kw::Top), false);
      for (const BoolMap::Datum* d : {&inline63, &empty, &shared}) {
        const bool taken = runs && string_merkle_set_stream_detail::writeEntryInPage(s, *d, K(kw::PtrObject));
        EXPECT_EQ(taken, runs && d != &shared);
        if (!taken) s.process(*d, K(kw::PtrObject), false);
      }
    });
  };
  EXPECT_EQ(inTop(true), inTop(false));
  const bool before = AnnotationHolder::isEnabled();
  AnnotationHolder::enableAnnotations(1);
  write<DataWriter>([&](DataWriter& s) {
    PushGuard<DataWriter> top(s, kw::get(kw::Top), false);
    EXPECT_FALSE(string_merkle_set_stream_detail::writeEntryInPage(s, inline63, K(kw::PtrObject)));
  });
  AnnotationHolder::enableAnnotations(before ? 1 : 0);
  EXPECT_FALSE(failed()) << logText();
}

// A map's stream from raw entry records (key, value), in the order given, with Size.
RawItem entryRecord(const Keyword& k, uint64_t id, const std::string& key, uint64_t value) {
  return obj(k, {num(kw::PtrState, 1), num(kw::PtrID, id), num(kw::PtrType, 0),
                 obj(kw::PtrObject, {obj(kw::Key, {num(kw::IsLocal, 1), num(kw::Length, key.size()),
                                                   blk(kw::Data, std::vector<uint8_t>(key.begin(), key.end()))}),
                                     num(kw::Value, value)})});
}
// With a trailing item after the map, so that reading past Root's end meets more input.
Bytes mapStream(std::vector<RawItem> root, bool trailing = false) {
  std::vector<RawItem> top = {obj(kw::GrabbedPrimitives, {obj(kw::Root, std::move(root))})};
  if (trailing) top.push_back(num(kw::Value, 0));
  return write<DataWriter>([&](DataWriter& s) { s.process(obj(kw::Top, std::move(top)), K(kw::Top), false); });
}
std::vector<RawItem> rootWith(uint64_t size, std::vector<RawItem> members, uint64_t id = 1) {
  std::vector<RawItem> items = {num(kw::PtrState, 1), num(kw::PtrID, id), num(kw::Size, size)};
  for (RawItem& m : members) items.push_back(std::move(m));
  return items;
}

TEST_F(StringMerkleSetStreamTest, OutOfOrderAndRepeatedRecords) {
  const BoolMap expected = mapOf({{"a", true}, {"ab", false}, {"b", true}});
  // Out of key order.
  Maps back = maps({BoolMap()});
  readTop<DataReader>(mapStream(rootWith(3, {entryRecord(key(kw::Member, 0), 2, "b", 1),
                                             entryRecord(key(kw::Member, 1), 3, "ab", 0),
                                             entryRecord(key(kw::Member, 2), 4, "a", 1)})),
                      back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(contents(back.items[0]), contents(expected));
  EXPECT_EQ(back.items[0].Hash(), expected.Hash());
  // A repeated key: the later record wins; Size counts records, not keys.
  Maps again = maps({BoolMap()});
  readTop<DataReader>(mapStream(rootWith(4, {entryRecord(key(kw::Member, 0), 2, "a", 0),
                                             entryRecord(key(kw::Member, 1), 3, "ab", 0),
                                             entryRecord(key(kw::Member, 2), 4, "b", 1),
                                             entryRecord(key(kw::Member, 3), 5, "a", 1)})),
                      again);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(contents(again.items[0]), contents(expected));
  EXPECT_EQ(again.items[0].Size(), 3u);
  EXPECT_EQ(again.items[0].Hash(), expected.Hash());
}

TEST_F(StringMerkleSetStreamTest, HostileRecordsAreRefused) {
  const RawItem a = entryRecord(key(kw::Member, 0), 2, "a", 1);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  const Case cases[] = {
      {"PtrState 3 in Root", mapStream({num(kw::PtrState, 3), num(kw::PtrID, 1)}),
       "value 3 of field PtrState in stream falls outside of enum's limits [0,2)"},
      {"PtrState 3 in Member", mapStream(rootWith(1, {obj(key(kw::Member, 0), {num(kw::PtrState, 3), num(kw::PtrID, 2)})})),
       "value 3 of field PtrState in stream falls outside of enum's limits [0,2)"},
      {"Member with PtrState 0", mapStream(rootWith(1, {obj(key(kw::Member, 0), {num(kw::PtrState, 0)})})),
       "Null entry in a Merkle set stream"},
      {"duplicate INIT", mapStream(rootWith(2, {a, entryRecord(key(kw::Member, 1), 2, "b", 1)})),
       "Duplicate pointer id 2 for INIT pointer"},
      {"unknown REPEAT", mapStream(rootWith(1, {obj(key(kw::Member, 0), {num(kw::PtrState, 2), num(kw::PtrID, 9)})})),
       "REPEAT pointer 9 not found in the internal map"},
      {"REPEAT of the root's own number", mapStream(rootWith(1, {obj(key(kw::Member, 0), {num(kw::PtrState, 2), num(kw::PtrID, 1)})})),
       "REPEAT pointer 1 not found in the internal map"},
      {"REPEAT of the entry's own number",
       mapStream(rootWith(1, {obj(key(kw::Member, 0),
                                  {num(kw::PtrState, 1), num(kw::PtrID, 2), num(kw::PtrType, 0),
                                   obj(kw::PtrObject, {obj(kw::Key, {num(kw::IsLocal, 0), num(kw::Length, 64),
                                                                     num(kw::Start, 0),
                                                                     obj(kw::StringData, {num(kw::PtrState, 2),
                                                                                          num(kw::PtrID, 2)})}),
                                                       num(kw::Value, 1)})})})),
       "Recursive protection triggered on pointer 2"},
      {"Size one above the records", mapStream(rootWith(2, {a}), true),
       "Keyword confirmation failed in stream, for keyword Member__1"},
      {"Size one below the records", mapStream(rootWith(1, {a, entryRecord(key(kw::Member, 1), 3, "b", 1)})),
       "Item count mismatch in reader and in stream: expected 5 items, but found 4 items"},
      {"a key with a zero byte", mapStream(rootWith(1, {entryRecord(key(kw::Member, 0), 2, std::string("a\0b", 3), 1)})),
       "Key of a string-keyed set contains a zero byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    Maps back = maps({mapOf({{"kept", true}})});
    readTop<DataReader>(c.bytes, back);
    EXPECT_TRUE(failed());
    EXPECT_TRUE(logHas(c.message)) << logText();
    clearErrorState();
    EXPECT_EQ(contents(back.items[0]), "kept+ ");  // a failed read leaves the map as it was
  }
  // A root number repeated as an entry: a REPEAT of another row.
  clearErrorState();
  const Bytes crossRow = write<DataWriter>([&](DataWriter& s) {
    s.process(obj(kw::Top, {obj(kw::GrabbedPrimitives, {obj(kw::Root, rootWith(1, {a}))}),
                            obj(key(kw::Member, 1),
                                {obj(kw::Root, rootWith(1, {obj(key(kw::Member, 0),
                                                                {num(kw::PtrState, 2), num(kw::PtrID, 1)})},
                                                        10))})}),
              K(kw::Top), false);
  });
  Maps two = maps({BoolMap(), BoolMap()});
  readTop<DataReader>(crossRow, two);
  EXPECT_TRUE(logHas("REPEAT pointer 1 refers to an object of another type")) << logText();
}

// Frozen outputs of test/tools/merkle_stream_hashes.py: a map's contribution to its owner's
// level (H(H(root)), H(H()) when empty) and the root unit's digest.
struct HashCase {
  const char* name;
  std::vector<std::pair<std::string, bool>> entries;
  const char* bl2bRoot;
  const char* bl2bMap;
  const char* s256Root;
  const char* s256Map;
};
const HashCase kHashCases[] = {
    {"empty", {}, nullptr, "7c09f7c4d76ace86e1a7e1c7dc0a0c7edcaa8b284949320081131976a87760c3", nullptr,
     "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456"},
    {"x true", {{"x", true}}, "81d8e6d85a782a46cc71ada0f896dd502a43a6b2cdc8b64f0eb74707495ecb8c",
     "3357fe959883cf0afc8a5fd4112c55aea229015befd7362a4c945fa9cfe27635",
     "52ee3086fe9e9859afe2cd6ebfa48b5a947328996d40bb34cc586cbc5815f0cf",
     "2f011b02356fc46898cb3eaacc5ed5d497aeb17893997f50ec699ec87eb4c3fe"},
    {"x false", {{"x", false}}, "08b720e9f08c2a5593119b3e92a212aad523d265f38d200894f8326ef451bd4c",
     "2ddb1eea41356bc3172dcaba4d49518a0f449d357f4f8dd72403a6073a984957",
     "1b7ca87db29350d7f203b0469b76da66fecb735992a6be7c714d25b4756a76b1",
     "45d4e2bad5fd0ca433c0aae1729635f062d3a67708d1789ba8b0e76265651233"},
    {"a ab b", {{"a", true}, {"ab", false}, {"b", true}},
     "8f36e2711e61918d20bee3f3d0cbdd1e0c9b47f9460bc09dd54ef0cbeb788ef4",
     "508be53e4b267213fd31bb1afa806308e8b693314bae53e12cbcb4cc8bfa2d36",
     "b79524160f2589436fb462e14476ef34caa34381f9bd0c10e4c6de723345fc19",
     "955bed5c45339d1e0ad7605230f845013ad30a846f0baeef4abb11586f39c1ec"},
    {"a ab abc b", {{"a", true}, {"ab", false}, {"abc", true}, {"b", true}},
     "38696415212290f417d5b6b0a6cb875fe3e472cce01c1303576364ca443f2bb2",
     "9309a7e03c1928852d636d26e9c97df132c54c58ae972b2fbce35966cd33a4ce",
     "6b9fdae1acbf65aede22ceafe2da45cd08d8bab28cd9da3c7f2c1220e7e8400d",
     "7017c9f11520a810bc3283a6a0678509586facfc2113e6d82808e0da5a141f88"},
};

// The map's contribution to the level it stands in, as a packet's hash takes it.
HashCode contribution(const BoolMap& map, HashType type) {
  HasherCore core(Version1::V, type);
  Hasher s(core);
  s.push(K(kw::Top), false);
  s.process(map, K(kw::GrabbedPrimitives), false);
  return core.result();
}

TEST_F(StringMerkleSetStreamTest, HashFormsMatchTheIndependentScript) {
  for (const HashCase& c : kHashCases) {
    SCOPED_TRACE(c.name);
    BoolMap map = mapOf(c.entries);
    EXPECT_EQ(hexOf(contribution(map, HashType::BL2B)), c.bl2bMap);
    EXPECT_EQ(hexOf(contribution(map, HashType::S256)), c.s256Map);
    // The S256 walk found BL2B digests cached and walked past them, keeping none of its own.
    EXPECT_EQ(hexOf(contribution(map, HashType::BL2B)), c.bl2bMap);
    if (c.bl2bRoot != nullptr) {
      EXPECT_EQ(hexOf(map.set().ptr()->template mem<HashMem>().m_hash), c.bl2bRoot);
      // Units keep no digest of a type other than the default: the S256 root is walked for.
      const BoolMap fresh = mapOf(c.entries);
      EXPECT_EQ(hexOf(contribution(fresh, HashType::S256)), c.s256Map);
      EXPECT_TRUE(fresh.set().ptr()->template mem<HashMem>().m_dirty);
      HashVis s256(HashType::S256);
      EXPECT_EQ(hexOf(fresh.set().ptr()->Visit(s256)), c.s256Root);
    }
    ASSERT_FALSE(failed()) << logText();
  }
}

TEST_F(StringMerkleSetStreamTest, OneInsertionRehashesOnlyItsPath) {
  BoolMap map;
  for (int i = 0; i < 1000; ++i) map = map.Insert(text("key" + std::to_string(i * 7919)), i % 2 == 0);
  // The core is made outside the recording scope, so it keeps no level it opens there for
  // the next: every level hashed is an allocation counted.
  auto allocationsToHash = [](const BoolMap& m) {
    RecordingAllocator recording;
    recording.keepAlive();
    HasherCore core(Version1::V, HashType::BL2B);
    AllocatorScope scope(&recording);
    Hasher s(core);
    s.push(K(kw::Top), false);
    s.process(m, K(kw::GrabbedPrimitives), false);
    return recording.m_requests.size();
  };
  const size_t first = allocationsToHash(map);
  const size_t cached = allocationsToHash(map);
  map = map.Insert(text("key-new"), true);
  const size_t afterInsert = allocationsToHash(map);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_LE(cached, 8u);                  // the root's cached digest: no unit walked
  EXPECT_LT(afterInsert, first / 20);     // the new path, not the 1000 entries
  EXPECT_GT(afterInsert, cached);
}

// An element record whose Value is an object where a bool stands: a reading failure of the
// core inside Member[2].
TEST_F(StringMerkleSetStreamTest, AFailingElementNamesEveryLevel) {
  const Bytes bytes = mapStream(rootWith(4, {entryRecord(key(kw::Member, 0), 2, "a", 1),
                                             entryRecord(key(kw::Member, 1), 3, "b", 1),
                                             obj(key(kw::Member, 2), {num(kw::PtrState, 1), num(kw::PtrID, 4),
                                                                      num(kw::PtrType, 0),
                                                                      obj(kw::PtrObject, {num(kw::Key, 5)})}),
                                             entryRecord(key(kw::Member, 3), 5, "d", 1)}));
  Maps back = maps({BoolMap()});
  readTop<DataReader>(bytes, back);
  ASSERT_TRUE(failed());
  const std::string log = logText();
  const std::vector<std::string> expected = {
      "ASSERT_FAILED",
      "note: While processing object Member__2",
      "general/merkle_set_standard:31 note: Error barrier was hit",
      "note: Error barrier was hit",  // the root's record, after its contents
      "note: While processing object Set",
      "note: While processing object GrabbedPrimitives",
  };
  size_t at = 0;
  for (const std::string& note : expected) {
    const size_t next = log.find(note, at);
    ASSERT_NE(next, std::string::npos) << note << "\n" << log;
    at = next + note.size();
  }
  EXPECT_EQ(log.find("Member/1[3]"), std::string::npos) << log;  // element 3 was not read
  clearErrorState();
  EXPECT_EQ(contents(back.items[0]), "");
}

}  // namespace
