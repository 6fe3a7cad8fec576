// Blinded dictionaries: lookups that never tell hidden from absent, equality by set hash,
// the root hash equal to the source's content hash for random dictionaries and reveal
// sets (nested, recursively blinded), rendering, and the stream form with its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "domains/blinded_dictionary.h"
#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/integers.h"
#include "domains/value_depth.h"
#include "eval/data_element_stream.h"
#include "support/allocator_scope.h"
#include "support/blinded_view.h"
#include "support/merkle_reveal.h"
#include "support/raw_stream.h"
#include "support/recording_allocator.h"
#include "support/stream_trace.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;

RTElement I(int64_t n) { return Create::NewInteger(static_cast<long long>(n)); }

std::string text(const RTElement& v) {
  const tarvo::basic_string<char> t = v.Visualize(false);
  return t.raw_data() ? std::string(t.raw_data(), t.length().v()) : std::string();
}

TidbitVector codeOf(const RTElement& key) { return key.getDomain()->getKeyCode(key); }

// What to show: each key maps to the reveal of its value (empty: the value whole).
struct Shown {
  std::map<int64_t, Shown> keys;
};

// Whether two reveals show the same keys at every level (a key with nothing to show below
// it shows its value whole either way).
bool sameReveal(const Shown& a, const Shown& b) {
  if (a.keys.size() != b.keys.size()) return false;
  for (auto i = a.keys.begin(), j = b.keys.begin(); i != a.keys.end(); ++i, ++j)
    if (i->first != j->first || !sameReveal(i->second, j->second)) return false;
  return true;
}

// D blinded under type, showing the keys of s; a shown dictionary value with keys of its
// own to show is blinded in turn and marked recursive.
RTElement blind(const RTElement& d, const Shown& s, HashType type) {
  std::vector<TidbitVector> codes;
  for (const auto& [k, unused] : s.keys) codes.push_back(codeOf(I(k)));
  auto hide = [](const HashCode& h) {
    return RTEHashPairHandle(tarvo::allocator()->allocate_and_construct<RTEHashPair>(1, h));
  };
  auto show = [&s, type](const RTEPairHandle& e) {
    const auto nested = s.keys.find(D_Integers::getInt(e->Key));
    const bool recurse = nested != s.keys.end() && !nested->second.keys.empty() &&
                         e->Value.matchDomain(D_ImmutableDictionary::instance());
    const RTElement value = recurse ? blind(e->Value, nested->second, type) : e->Value;
    return RTEHashPairHandle(tarvo::allocator()->allocate_and_construct<RTEHashPair>(1, e->Key, value, recurse));
  };
  const BD_Set set = revealCodes<ID_Set, BD_Set>(D_ImmutableDictionary::data(d).Contents, codes, type,
                                                 tarvo::function<RTEHashPairHandle(const HashCode&)>(hide),
                                                 tarvo::function<RTEHashPairHandle(const RTEPairHandle&)>(show));
  return D_BlindedDictionary::create(set);
}

class BlindedDictionaryTest : public ErrorStateTest {
 protected:
  void TearDown() override {
    DefaultHashType::instance() = HashType::BL2B;
    ErrorStateTest::TearDown();
  }
};

RTElement sample() {
  RTElement inner = Create::NewImmutableDictionary(false);
  for (int64_t k = 0; k < 6; ++k) inner = inner.set(I(k), I(100 + k));
  RTElement d = Create::NewImmutableDictionary(false);
  for (int64_t k = 0; k < 20; ++k) d = d.set(I(k), I(k * 10));
  return d.set(I(7), inner);
}

TEST_F(BlindedDictionaryTest, HiddenAndAbsentKeysBothGiveNil) {
  const RTElement d = sample();
  Shown s;
  s.keys[3];
  s.keys[7].keys[2];
  const RTElement b = blind(d, s, HashType::BL2B);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(b.domainID(), 16);
  EXPECT_TRUE(b[I(3)] == I(30));
  EXPECT_TRUE(b[I(4)].isNil()) << "hidden";
  EXPECT_TRUE(b[I(99)].isNil()) << "absent";
  EXPECT_TRUE(b[Create::NewImmutableDictionary(false)].isNil());
  // A shown dictionary value is blinded in turn: a second key looks into it.
  EXPECT_EQ(b[I(7)].domainID(), 16);
  EXPECT_TRUE(b[I(7)][I(2)] == I(102));
  EXPECT_TRUE(b[I(7)][I(3)].isNil());
  const RTElement empty = D_BlindedDictionary::create(BD_Set(HashCode::Metadata(HashType::BL2B)));
  EXPECT_TRUE(empty[I(1)].isNil());
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(BlindedDictionaryTest, RootHashIsTheSourcesContentHashForRandomDictionariesAndReveals) {
  std::mt19937_64 random(2026);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // Up to 30 keys; some values are dictionaries of their own, some of those nested again.
    auto make = [&](auto& self, int depth) -> RTElement {
      RTElement d = Create::NewImmutableDictionary(random() % 4 == 0);
      const int n = int(random() % (depth == 0 ? 30 : 8));
      for (int i = 0; i < n; ++i) {
        const int64_t k = int64_t(random() % 40) - 5;
        d = d.set(I(k), depth < 2 && random() % 4 == 0 ? self(self, depth + 1) : I(int64_t(random() % 1000)));
      }
      return d;
    };
    const RTElement d = make(make, 0);
    auto pick = [&](auto& self, const RTElement& from, Shown& into, int depth) -> void {
      const auto& set = D_ImmutableDictionary::data(from).Contents;
      set.Map([&](const RTEPairHandle& e) {
        if (random() % 3 != 0) return;
        Shown& nested = into.keys[D_Integers::getInt(e->Key)];
        if (depth < 2 && e->Value.matchDomain(D_ImmutableDictionary::instance()) && random() % 2)
          self(self, e->Value, nested, depth + 1);
      });
    };
    Shown one, two;
    pick(pick, d, one, 0);
    pick(pick, d, two, 0);
    for (HashType type : {HashType::S256, HashType::BL2B}) {
      DefaultHashType::instance() = random() % 2 ? HashType::S256 : HashType::BL2B;
      const RTElement a = blind(d, one, type), b = blind(d, two, type);
      ASSERT_FALSE(failed()) << logText();
      const HashCode expected = d.getHash(HashCode::Metadata(type));
      EXPECT_EQ(a.getRootHash(), expected);
      EXPECT_EQ(b.getRootHash(), expected);
      EXPECT_EQ(a.getRootHash().getHashType(), type);
      // In the ordinary generation the views differ from the source and, with different
      // reveals, from each other.
      const HashCode ha = a.getHash(HashCode::Metadata(type)), hb = b.getHash(HashCode::Metadata(type));
      EXPECT_FALSE(ha == expected);
      EXPECT_EQ(ha == hb, sameReveal(one, two));
      EXPECT_EQ(a == b, sameReveal(one, two));
      // A written and read view is equal and keeps its root hash.
      RTElement back;
      readTop<DataReader>(writeTop<DataWriter>(a), back);
      ASSERT_FALSE(failed()) << logText();
      EXPECT_TRUE(back == a);
      EXPECT_EQ(back.getRootHash(), expected);
    }
  }
}

TEST_F(BlindedDictionaryTest, EqualityAndOrderFollowTheSetHash) {
  const RTElement d = sample();
  Shown s3, s4;
  s3.keys[3];
  s4.keys[4];
  const RTElement a = blind(d, s3, HashType::BL2B), again = blind(d, s3, HashType::BL2B), b = blind(d, s4, HashType::BL2B);
  EXPECT_TRUE(a == again);
  EXPECT_FALSE(a == b);
  EXPECT_NE(a < b, b < a);
  EXPECT_FALSE(a < again);
  EXPECT_EQ(a.getRootHash(), b.getRootHash());
  // The same trie under other metadata: equal.
  const BD_Set& set = D_BlindedDictionary::data(a).Contents;
  const RTElement relabelled = D_BlindedDictionary::create(BD_Set(set.root(), HashType::S256, VersionNumber{1, 0}));
  EXPECT_TRUE(relabelled == a);
  EXPECT_NE(relabelled.getRootHash(), a.getRootHash());
  // Never equal to a dictionary; different keys in a dictionary.
  EXPECT_FALSE(a == d);
  const RTElement keyed = Create::NewImmutableDictionary(false).set(a, I(1)).set(b, I(2)).set(again, I(3));
  EXPECT_EQ(D_ImmutableDictionary::size(keyed), 2u);
  // The root hash of another domain.
  EXPECT_EQ(d.getRootHash(), HashCode::MissingHash0);
  EXPECT_TRUE(logHas("EVAL_ERROR: Domain mismatch, expected BLINDED_DICTIONARY but found IMMUTABLE_DICTIONARY"));
  clearErrorState();
  // A shape version other than 1.0.
  const RTElement v2 = D_BlindedDictionary::create(BD_Set(set.root(), HashType::BL2B, VersionNumber{2, 0}));
  EXPECT_EQ(v2.getRootHash(), HashCode::MissingHash0);
  EXPECT_TRUE(logHas("HasherCore: wrong version")) << logText();
  EXPECT_TRUE(logHas("While calculating root HASH value")) << logText();
}

// Reveals that differ only below a shown key, or only in whether a shown dictionary is
// blinded in turn, still give views of different content hashes, all of one root hash.
TEST_F(BlindedDictionaryTest, EachRevealHasItsOwnContentHash) {
  const RTElement d = sample();
  auto reveal = [](std::initializer_list<int64_t> keys, std::initializer_list<int64_t> below7 = {}) {
    Shown s;
    for (int64_t k : keys) s.keys[k];
    for (int64_t k : below7) s.keys[7].keys[k];
    return s;
  };
  const Shown reveals[] = {
      reveal({}),           reveal({3}),          reveal({4}),        reveal({3, 4}),
      reveal({7}),          reveal({}, {2}),      reveal({}, {3}),    reveal({}, {2, 3}),
      reveal({}, {0, 1, 2, 3, 4, 5}), reveal({3}, {2}),
  };
  for (HashType type : {HashType::BL2B, HashType::S256}) {
    std::vector<RTElement> views;
    for (const Shown& s : reveals) views.push_back(blind(d, s, type));
    ASSERT_FALSE(failed()) << logText();
    for (size_t i = 0; i < views.size(); ++i) {
      EXPECT_EQ(views[i].getRootHash(), d.getHash(HashCode::Metadata(type))) << i;
      for (size_t j = i + 1; j < views.size(); ++j) {
        EXPECT_NE(views[i].getHash(HashCode::Metadata(type)), views[j].getHash(HashCode::Metadata(type))) << i << " " << j;
        EXPECT_FALSE(views[i] == views[j]) << i << " " << j;
      }
    }
  }
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(BlindedDictionaryTest, Rendering) {
  const RTElement empty = D_BlindedDictionary::create(BD_Set(HashCode::Metadata(HashType::BL2B)));
  EXPECT_EQ(text(empty), "($hash_type->$BL2B)\n((,))");
  const RTElement one = Create::NewImmutableDictionary(false).set(I(1), I(2));
  Shown s1;
  s1.keys[1];
  EXPECT_EQ(text(blind(one, s1, HashType::S256)), "($hash_type->$S256)\n(1->2)");
  const std::string hidden = text(blind(one, Shown(), HashType::BL2B));
  EXPECT_EQ(hidden.size(), std::string("($hash_type->$BL2B)\n({#").size() + 64 + 2) << hidden;
  EXPECT_EQ(hidden.substr(0, 23), "($hash_type->$BL2B)\n({#") << hidden;
  // A node: five slots, each followed by a comma.
  const RTElement two = one.set(I(3), RTElement::True());
  Shown both;
  both.keys[1];
  both.keys[3];
  const std::string t = text(blind(two, both, HashType::BL2B));
  EXPECT_NE(t.find("1->2,"), std::string::npos) << t;
  EXPECT_NE(t.find("3,"), std::string::npos) << t;
  EXPECT_EQ(std::count(t.begin(), t.end(), ','), 5) << t;
  // Views nested in shown values print by recursion: a chain stops at the bound on nesting
  // where it is made, and what was made prints whole.
  Shown first;
  first.keys[1];
  RTElement chain = I(5);
  int views = 0;
  for (; views < 5000; ++views) {
    const RTElement held = one.set(I(1), chain);
    if (failed()) break;
    const RTElement next = blind(held, first, HashType::BL2B);
    if (failed()) break;
    chain = next;
  }
  EXPECT_TRUE(logHas("EVAL_ERROR: Value nested deeper than 256 levels")) << logText();
  clearErrorState();
  EXPECT_EQ(views, tarvo::kMaxValueDepth / 2);
  const std::string chained = text(chain);
  EXPECT_NE(chained.find("(1->5)"), std::string::npos);
  EXPECT_FALSE(failed()) << logText();
  // The entry trace of a bare-hash entry: 66 characters.
  const RTEHashPair bare(HashCode::NullIndicator0);
  const tarvo::basic_string<char> trace = bare.Trace();
  EXPECT_EQ(trace.length().v(), 66u);
  EXPECT_FALSE(failed()) << logText();
}

// Every node and every leaf is a group of its own whose first piece carries the group's
// width: a node wider than a line opens with "( ", starts on a line of its own and closes on
// one, and a shown entry wider than a line breaks around its arrow.
TEST_F(BlindedDictionaryTest, NodesAndLeavesAreLaidOutAsGroupsOfTheirOwn) {
  const std::string empty = "{#21F3FC33756046C3E3939DF17D3F87081065916BAE2AFC1360BAC2A127F194BF}";
  const RTElement two = Create::NewImmutableDictionary(false).set(I(1), I(2)).set(I(3), RTElement::True());
  Shown one;
  one.keys[1];
  EXPECT_EQ(text(blind(two, one, HashType::BL2B)),
            "($hash_type->$BL2B)\n"
            "( \n"
            "  ( " + empty + ",\n"
            "    " + empty + ",1->2,\n"
            "    " + empty + ",\n"
            "    {#5AF3F3B8069CA297A084767D3D1FD99BD7BB141782370C9E3D590D97FD2CE88D},\n"
            "  )\n"
            ")");

  RTElement wide = Create::NewImmutableDictionary(false);
  for (int i = 0; i < 8; ++i) wide = wide.set(I(i), I(i * 10));
  const std::string a130(130, 'a');
  wide = wide.set(I(5), Create::NewString(a130.c_str()));
  Shown some;
  some.keys[3];
  some.keys[5];
  some.keys[6];
  EXPECT_EQ(text(blind(wide, some, HashType::BL2B)),
            "($hash_type->$BL2B)\n"
            "( \n"
            "  ( " + empty + ",\n"
            "    ( " + empty + ",\n"
            "      {#B8260422DB5CFDEEE3F942C5AF5E9A072B5E2943D21F7694613A3FB059A1B915},\n"
            "      {#59DF31507D5C507175AC6CB97F7B863198DC742D5E41EC529EED3019B7978D69},\n"
            "      {#CF18CC8A0CB20BA22F58B71C85F7D0835A66987F509CEE0978D88BD80E23B981},3->30,\n"
            "    ),\n"
            "    ( " + empty + ",\n"
            "      {#52908D994F2B0D133D8A2F73C9949AA0A1C066CD0E9EE22F1C61C943418DA49F},\n"
            "      5\n"
            "      ->\n"
            "      \"" + a130 + "\",\n"
            "      6->60,{#7B38ED5794BFBE3835497BF29CDB20BB6196EFF27973C9D432BBDED9CB11DA75},\n"
            "    )," + empty + ",\n"
            "    " + empty + ",\n"
            "  )\n"
            ")");
  EXPECT_FALSE(failed()) << logText();
}

// A view whose root is one leaf at the key 1, from raw items: the key window (buffer id 2,
// first digit `start`), then the entry record given.
Bytes blindedLeafView(uint64_t start, RawItem entry, uint64_t hashType = 2) {
  const TidbitVector code = codeOf(I(1));
  const std::vector<uint8_t> bytes(code.bufferData(), code.bufferData() + code.bufferBytes());
  const uint64_t digits = 4 * bytes.size();
  const RawItem window =
      obj(kw::Mask, {obj(kw::Vector, {num(kw::PtrState, 1), num(kw::PtrID, 2), num(kw::PtrType, 0),
                                      obj(kw::PtrObject, {num(kw::Size, bytes.size()), blk(kw::Data, bytes)})}),
                     num(kw::PrefixLen, start), num(kw::Length, digits - start)});
  const RawItem leaf = obj(kw::Top, {num(kw::PtrState, 1), num(kw::PtrID, 1), num(kw::PtrType, 1),
                                     obj(kw::PtrObject, {window, std::move(entry)})});
  const RawItem metadata =
      obj(kw::Metadata, {num(kw::HashShapeVmin, 0), num(kw::HashShapeVmaj, 1), num(kw::HashType, hashType)});
  RawItem top;
  top.m_items = {num(kw::Id, 16), obj(kw::Contents, {metadata, leaf})};
  return writeTop<DataWriter>(top);
}
RawItem blindedShownEntry(uint64_t key) {
  return obj(kw::Leaf, {num(kw::PtrState, 1), num(kw::PtrID, 3), num(kw::PtrType, 0),
                        obj(kw::PtrObject, {obj(kw::Value, {num(kw::IsBlinded, 0), num(kw::IsRecursivelyBlinded, 0),
                                                            obj(kw::Key, {obj(kw::Key, {num(kw::Id, 4), num(kw::Value, key)}),
                                                                          obj(kw::Value, {num(kw::Id, 4), num(kw::Value, 2)})})})})});
}

TEST_F(BlindedDictionaryTest, CraftedStreamsAreRefused) {
  // The raw leaf the cases below spoil reads as written.
  RTElement shown;
  readTop<DataReader>(blindedLeafView(0, blindedShownEntry(1)), shown);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(shown[I(1)] == I(2));
  EXPECT_EQ(shown.getRootHash(), Create::NewImmutableDictionary(false).set(I(1), I(2)).getHash(HashCode::Metadata(HashType::BL2B)));

  const RTElement one = Create::NewImmutableDictionary(false).set(I(1), I(2));
  Shown s1;
  s1.keys[1];
  const Bytes good = writeTop<DataWriter>(blind(one, s1, HashType::BL2B));
  ASSERT_FALSE(failed()) << logText();
  auto replaced = [&](const Bytes& from, const Bytes& to) {
    Bytes out = good;
    auto at = std::search(out.begin(), out.end(), from.begin(), from.end());
    EXPECT_NE(at, out.end());
    if (at != out.end()) std::copy(to.begin(), to.end(), at);
    return out;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  const Case cases[] = {
      // The shown key 1 read as 3: its key code is not the leaf's.
      {"key moved", replaced({0x04, 0x8F, 0x08, 0x03, 0x02, 0, 0, 0, 0x06, 0x8F, 0x05, 0x04, 0x05, 0x8F, 0x05, 0x01},
                             {0x04, 0x8F, 0x08, 0x03, 0x02, 0, 0, 0, 0x06, 0x8F, 0x05, 0x04, 0x05, 0x8F, 0x05, 0x03}),
       "Dictionary validation failed -- condition leaf 5"},
      {"version 2.0", replaced({0x50, 0x8F, 0x05, 0x01}, {0x50, 0x8F, 0x05, 0x02}),
       "Invalid hash read from stream, shape version"},
      {"leaf without an entry", blindedLeafView(0, obj(kw::Leaf, {num(kw::PtrState, 0)})), "Trie leaf holds no entry"},
      {"entry naming the key window's buffer", blindedLeafView(0, obj(kw::Leaf, {num(kw::PtrState, 2), num(kw::PtrID, 2)})),
       "REPEAT pointer 2 refers to an object of another type"},
      {"entry naming its own leaf", blindedLeafView(0, obj(kw::Leaf, {num(kw::PtrState, 2), num(kw::PtrID, 1)})),
       "Recursive protection triggered on pointer 1"},
      {"entry naming nothing", blindedLeafView(0, obj(kw::Leaf, {num(kw::PtrState, 2), num(kw::PtrID, 9)})),
       "REPEAT pointer 9 not found in the internal map"},
      {"root leaf not at digit 0", blindedLeafView(1, blindedShownEntry(1)), "Dictionary validation failed -- condition leaf 1"},
      {"shown key elsewhere than its leaf", blindedLeafView(0, blindedShownEntry(3)),
       "Dictionary validation failed -- condition leaf 5"},
      {"hash type 3", blindedLeafView(0, blindedShownEntry(1), 3), "falls outside of enum's limits"},
      // No function computes CNST: the root hash of such a view could not be had.
      {"hash type CNST", blindedLeafView(0, blindedShownEntry(1), 0),
       "EVAL_ERROR: Blinded dictionary metadata names hash type CNST, which no hash function computes\n"},
      {"empty, hash type CNST", writeTop<DataWriter>(D_BlindedDictionary::create(BD_Set(HashCode::Metadata(HashType::CNST)))),
       "EVAL_ERROR: Blinded dictionary metadata names hash type CNST, which no hash function computes\n"},
  };
  for (const Case& c : cases) {
    clearErrorState();
    RTElement back = I(7);
    readTop<DataReader>(c.bytes, back);
    EXPECT_TRUE(failed()) << c.name;
    EXPECT_TRUE(logHas(c.message)) << c.name << "\n" << logText();
    EXPECT_EQ(D_Integers::getInt(back), 7) << c.name;
  }
  clearErrorState();
  // The empty view and one whose only leaf is hidden round-trip.
  for (const RTElement& v : {D_BlindedDictionary::create(BD_Set(HashCode::Metadata(HashType::S256))),
                             blind(one, Shown(), HashType::BL2B)}) {
    RTElement back;
    readTop<DataReader>(writeTop<DataWriter>(v), back);
    ASSERT_FALSE(failed()) << logText();
    EXPECT_TRUE(back == v);
    EXPECT_EQ(back.getRootHash(), v.getRootHash());
    EXPECT_EQ(D_BlindedDictionary::data(back).Contents.getHashMetadata(), D_BlindedDictionary::data(v).Contents.getHashMetadata());
  }
  EXPECT_EQ(blind(one, Shown(), HashType::BL2B).getRootHash(), one.getHash(HashCode::Metadata(HashType::BL2B)));
  EXPECT_EQ(D_BlindedDictionary::create(BD_Set(HashCode::Metadata(HashType::S256))).getRootHash(),
            Create::NewImmutableDictionary(false).getHash(HashCode::Metadata(HashType::S256)));
}

// Views with nodes, unit by unit, each pointer record numbered in turn. The keys are
// INTEGERs: 1, 2 and 3 part at digit 19 of their codes (digits 1, 2, 3), 1 and 5 at digit
// 18 (0 and 1); 100 differs from them in its third byte.
class CraftedView {
 public:
  // The key window over k's code from digit start, length digits long; a buffer of its own.
  RawItem window(int64_t k, uint64_t start, uint64_t length) {
    const TidbitVector code = codeOf(I(k));
    const std::vector<uint8_t> bytes(code.bufferData(), code.bufferData() + code.bufferBytes());
    return obj(kw::Mask, {obj(kw::Vector, {num(kw::PtrState, 1), num(kw::PtrID, ++m_id), num(kw::PtrType, 0),
                                           obj(kw::PtrObject, {num(kw::Size, bytes.size()), blk(kw::Data, bytes)})}),
                          num(kw::PrefixLen, start), num(kw::Length, length)});
  }
  // A leaf over k's code from digit start showing k -> shownKey * 10.
  RawItem leaf(const Keyword& slot, int64_t k, uint64_t start, int64_t shownKey) {
    const uint64_t unit = ++m_id;
    RawItem mask = window(k, start, 0);
    const RawItem entry =
        obj(kw::Leaf, {num(kw::PtrState, 1), num(kw::PtrID, ++m_id), num(kw::PtrType, 0),
                       obj(kw::PtrObject, {obj(kw::Value, {num(kw::IsBlinded, 0), num(kw::IsRecursivelyBlinded, 0),
                                                           obj(kw::Key, {intField(kw::Key, shownKey),
                                                                         intField(kw::Value, shownKey * 10)})})})});
    return obj(slot, {num(kw::PtrState, 1), num(kw::PtrID, unit), num(kw::PtrType, 1),
                      obj(kw::PtrObject, {std::move(mask), entry})});
  }
  RawItem leaf(const Keyword& slot, int64_t k, uint64_t start) { return leaf(slot, k, start, k); }
  // A node over k's code, digits start to start + length; slots: terminal, branches 0 to 3,
  // each made for its keyword (empty when not given).
  RawItem node(const Keyword& slot, int64_t k, uint64_t start, uint64_t length,
               std::vector<std::pair<int, std::function<RawItem(const Keyword&)>>> filled) {
    const uint64_t unit = ++m_id;
    std::vector<RawItem> object{window(k, start, length)};
    for (int s = 0; s < 5; ++s) {
      const Keyword keyword = s == 0 ? key(kw::TerminalLeaf) : key(kw::Branch, uint64_t(s - 1));
      RawItem item = obj(keyword, {num(kw::PtrState, 0)});
      for (auto& [at, make] : filled)
        if (at == s - 1 || (at == 4 && s == 0)) item = make(keyword);
      object.push_back(std::move(item));
    }
    return obj(slot, {num(kw::PtrState, 1), num(kw::PtrID, unit), num(kw::PtrType, 0), obj(kw::PtrObject, std::move(object))});
  }
  static Bytes bytes(RawItem root) {
    const RawItem metadata =
        obj(kw::Metadata, {num(kw::HashShapeVmin, 0), num(kw::HashShapeVmaj, 1), num(kw::HashType, 2)});
    RawItem top;
    top.m_items = {num(kw::Id, 16), obj(kw::Contents, {metadata, std::move(root)})};
    return writeTop<DataWriter>(top);
  }

 private:
  static RawItem intField(kw::Entry e, int64_t n) { return obj(e, {num(kw::Id, 4), num(kw::Value, uint64_t(n))}); }
  uint64_t m_id = 0;
};

TEST_F(BlindedDictionaryTest, CraftedTriesFailEachValidationCondition) {
  const Keyword top = key(kw::Top);
  constexpr int kTerminal = 4;
  using Slot = std::function<RawItem(const Keyword&)>;
  struct Case {
    const char* condition;  // null: reads
    std::function<RawItem(CraftedView&)> root;
  };
  const Case cases[] = {
      {nullptr, [&](CraftedView& v) {
         return v.node(top, 1, 0, 19, {{1, [&](const Keyword& s) { return v.leaf(s, 1, 19); }},
                                       {2, [&](const Keyword& s) { return v.leaf(s, 2, 19); }}});
       }},
      {"1", [&](CraftedView& v) {
         return v.node(top, 1, 1, 18, {{1, [&](const Keyword& s) { return v.leaf(s, 1, 19); }},
                                       {2, [&](const Keyword& s) { return v.leaf(s, 2, 19); }}});
       }},
      {"leaf 2", [&](CraftedView& v) {
         return v.node(top, 1, 0, 19, {{1, [&](const Keyword& s) { return v.leaf(s, 1, 19); }},
                                       {2, [&](const Keyword& s) { return v.leaf(s, 2, 18); }}});
       }},
      // Key 5 leaves the node's path at digit 18, before the node's end.
      {"leaf 3", [&](CraftedView& v) {
         return v.node(top, 1, 0, 19, {{1, [&](const Keyword& s) { return v.leaf(s, 5, 19); }},
                                       {2, [&](const Keyword& s) { return v.leaf(s, 2, 19); }}});
       }},
      // The shown entry is not the leaf's key.
      {"leaf 5", [&](CraftedView& v) {
         return v.node(top, 1, 0, 19, {{1, [&](const Keyword& s) { return v.leaf(s, 1, 19, 3); }},
                                       {2, [&](const Keyword& s) { return v.leaf(s, 2, 19); }}});
       }},
      // A terminal whose key runs past the node's end.
      {"6", [&](CraftedView& v) {
         return v.node(top, 1, 0, 19, {{kTerminal, [&](const Keyword& s) { return v.leaf(s, 1, 19); }},
                                       {2, [&](const Keyword& s) { return v.leaf(s, 2, 19); }}});
       }},
      // Keys 1 and 2 under each other's branch.
      {"7", [&](CraftedView& v) {
         return v.node(top, 1, 0, 19, {{2, [&](const Keyword& s) { return v.leaf(s, 1, 19); }},
                                       {1, [&](const Keyword& s) { return v.leaf(s, 2, 19); }}});
       }},
      {"8", [&](CraftedView& v) { return v.node(top, 1, 0, 19, {{1, [&](const Keyword& s) { return v.leaf(s, 1, 19); }}}); }},
      // A node below the root: it must start at its parent's end and follow its path.
      {"2", [&](CraftedView& v) {
         const Slot inner = [&](const Keyword& s) {
           return v.node(s, 1, 17, 2, {{1, [&](const Keyword& t) { return v.leaf(t, 1, 19); }},
                                       {2, [&](const Keyword& t) { return v.leaf(t, 2, 19); }}});
         };
         return v.node(top, 1, 0, 18, {{0, inner}, {1, [&](const Keyword& s) { return v.leaf(s, 5, 18); }}});
       }},
      {"3", [&](CraftedView& v) {
         const Slot inner = [&](const Keyword& s) {
           return v.node(s, 100, 18, 1, {{1, [&](const Keyword& t) { return v.leaf(t, 1, 19); }},
                                         {2, [&](const Keyword& t) { return v.leaf(t, 2, 19); }}});
         };
         return v.node(top, 1, 0, 18, {{0, inner}, {1, [&](const Keyword& s) { return v.leaf(s, 5, 18); }}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition ? c.condition : "well formed");
    clearErrorState();
    CraftedView view;
    const Bytes bytes = CraftedView::bytes(c.root(view));
    ASSERT_FALSE(failed()) << logText();
    RTElement back = I(7);
    readTop<DataReader>(bytes, back);
    if (c.condition == nullptr) {
      ASSERT_FALSE(failed()) << logText();
      EXPECT_TRUE(back[I(2)] == I(20));
      EXPECT_EQ(back.getRootHash(), Create::NewImmutableDictionary(false).set(I(1), I(10)).set(I(2), I(20)).getHash(
                                        HashCode::Metadata(HashType::BL2B)));
      continue;
    }
    EXPECT_TRUE(failed());
    EXPECT_TRUE(logHas(std::string("Dictionary validation failed -- condition ") + c.condition + "\n")) << logText();
    EXPECT_EQ(D_Integers::getInt(back), 7) << "the target keeps its value";
  }
}

TEST_F(BlindedDictionaryTest, ABlindedViewHoldsNoByteOfAHiddenKeyBeyondItsPath) {
  // Two long string-like keys are not available here; integer keys with long decimal
  // texts stand in: the hidden one's digits must not reach the byte form.
  const RTElement d = Create::NewImmutableDictionary(false).set(I(123456789012345678), I(1)).set(I(987654321098765432), I(2));
  Shown s;
  s.keys[987654321098765432];
  const Bytes bytes = writeTop<DataWriter>(blind(d, s, HashType::BL2B));
  const std::string hiddenText = "123456789012345678";
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), hiddenText.begin(), hiddenText.end()), bytes.end());

  // Text keys: hidden ones share prefixes with shown ones, so nodes on the paths to shown
  // keys sit over hidden keys' bytes. No four bytes of a hidden key past the byte where
  // its path leaves every other key reach the byte form.
  const std::vector<std::string> shownKeys = {"alpha-shown-1", "alpha-shown-2", "beta"};
  const std::vector<std::string> hiddenKeys = {"alpha-hidden-QWERTY1234", "alphaZZZZ-hidden-XCVB", "gamma-hidden-PLMOKN",
                                               "beta-hidden-UYTR"};
  RTElement texts = Create::NewImmutableDictionary(false);
  for (const auto* keys : {&shownKeys, &hiddenKeys})
    for (const std::string& k : *keys) texts = texts.set(Create::NewString(k.c_str()), I(1));
  std::vector<TidbitVector> codes;
  for (const std::string& k : shownKeys) codes.push_back(codeOf(Create::NewString(k.c_str())));
  const RTElement view = viewShowing(texts, codes, HashType::BL2B);
  const Bytes viewBytes = writeTop<DataWriter>(view);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(view[Create::NewString("alpha-shown-2")] == I(1));
  EXPECT_EQ(view.getRootHash(), texts.getHash(HashCode::Metadata(HashType::BL2B)));
  for (const std::string& hidden : hiddenKeys) {
    size_t path = 0;  // bytes shared with the nearest other key, then the byte that parts them
    for (const auto* keys : {&shownKeys, &hiddenKeys})
      for (const std::string& other : *keys) {
        if (other == hidden) continue;
        const size_t common = std::mismatch(hidden.begin(), hidden.end(), other.begin(), other.end()).first - hidden.begin();
        path = std::max(path, common + 1);
      }
    for (size_t at = path; at + 4 <= hidden.size(); ++at)
      EXPECT_EQ(std::search(viewBytes.begin(), viewBytes.end(), hidden.begin() + at, hidden.begin() + at + 4), viewBytes.end())
          << hidden << " leaks from byte " << at;
  }
}

// One wide view shown, recursively blinded, as the value of every entry of a wide view (the
// dictionary it reveals in outer): the stream holds its trie once, a REPEAT for each further
// entry.
RTElement viewSharedByEveryEntry(int64_t wide, RTElement& outer) {
  RTElement inner = Create::NewImmutableDictionary(false);
  outer = Create::NewImmutableDictionary(false);
  Shown all;
  for (int64_t k = 0; k < wide; ++k) inner = inner.set(I(k), I(k * 3));
  for (int64_t k = 0; k < wide; ++k) {
    outer = outer.set(I(k), inner);
    all.keys[k];
  }
  const RTElement view = blind(inner, all, HashType::BL2B);
  std::vector<TidbitVector> codes;
  for (int64_t k = 0; k < wide; ++k) codes.push_back(codeOf(I(k)));
  auto hide = [](const HashCode& h) {
    return RTEHashPairHandle(tarvo::allocator()->allocate_and_construct<RTEHashPair>(1, h));
  };
  auto show = [&view](const RTEPairHandle& e) {
    return RTEHashPairHandle(tarvo::allocator()->allocate_and_construct<RTEHashPair>(1, e->Key, view, true));
  };
  return D_BlindedDictionary::create(revealCodes<ID_Set, BD_Set>(
      D_ImmutableDictionary::data(outer).Contents, codes, HashType::BL2B,
      tarvo::function<RTEHashPairHandle(const HashCode&)>(hide),
      tarvo::function<RTEHashPairHandle(const RTEPairHandle&)>(show)));
}

// Its root hash walks the shared trie once; walking it again per entry, each time opening a
// hashing level per node, would cost the product of the two widths in levels.
TEST_F(BlindedDictionaryTest, AViewSharedByManyEntriesIsWalkedOnceForTheRootHash) {
  constexpr int64_t kWide = 300;
  RTElement outer;
  const RTElement shared = viewSharedByEveryEntry(kWide, outer);
  ASSERT_FALSE(failed()) << logText();
  const HashCode expected = outer.getHash(HashCode::Metadata(HashType::BL2B));
  RTElement back;
  readTop<DataReader>(writeTop<DataWriter>(shared), back);
  ASSERT_FALSE(failed()) << logText();
  for (const RTElement* v : {&shared, static_cast<const RTElement*>(&back)}) {
    RecordingAllocator* counted = new RecordingAllocator();
    tarvo::allocator keep(counted);
    HashCode root;
    {
      AllocatorScope scope(counted);
      root = v->getRootHash();
    }
    EXPECT_EQ(root, expected);
    // A level per unit of each trie and per entry, a few more for the core.
    EXPECT_LT(counted->m_requests.size(), size_t(20 * kWide));
  }
  EXPECT_FALSE(failed()) << logText();
}

// Reading it checks the shared trie once, where it is first met; each REPEAT of its root
// checks only the root's place.
TEST_F(BlindedDictionaryTest, AViewSharedByManyEntriesIsValidatedOnceOnReading) {
  constexpr int64_t kWide = 300;
  RTElement outer;
  const RTElement shared = viewSharedByEveryEntry(kWide, outer);
  const Bytes bytes = writeTop<DataWriter>(shared);
  ASSERT_FALSE(failed()) << logText();
  const uint64_t before = merkle_detail::t_unitsValidated;
  RTElement back;
  readTop<DataReader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_LT(merkle_detail::t_unitsValidated - before, uint64_t(6 * kWide));
  EXPECT_TRUE(back == shared);
  EXPECT_EQ(back.getRootHash(), outer.getHash(HashCode::Metadata(HashType::BL2B)));
  EXPECT_FALSE(failed()) << logText();
}

}  // namespace
