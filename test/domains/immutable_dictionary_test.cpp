// Immutable dictionaries: updates and their edge cases, a randomised model against std::map
// keyed by key-code bytes, indexing, iteration, slicing and Map, rendering, stream forms
// (bytes, pointer sharing, hostile pointer records, round trips) and deep nesting.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "domains/blinded_dictionary.h"
#include "domains/creators.h"
#include "domains/dictionary_visualization.h"
#include "domains/hash_code.h"
#include "domains/immutable_dictionary.h"
#include "domains/integers.h"
#include "domains/value_depth.h"
#include "eval/call_context.h"
#include "eval/data_element.h"
#include "eval/data_element_stream.h"
#include "eval/eval_context.h"
#include "eval/packet.h"
#include "general/containers/tarvo_read_region.h"
#include "general/helpers.h"
#include "general/merkle_set_builder.h"
#include "general/sanitizer.h"
#include "support/allocator_scope.h"
#include "support/hash_test_support.h"
#include "support/inspecting_allocator.h"
#include "support/raw_stream.h"
#include "support/recording_allocator.h"
#include "support/stream_trace.h"
#include "support/streamer_support.h"
#include "support/thread_stack.h"

namespace {

using namespace stream_test;

RTElement I(int64_t n) { return Create::NewInteger(static_cast<long long>(n)); }
RTElement emptyDict() { return Create::NewImmutableDictionary(false); }
RTElement emptyArray() { return Create::NewImmutableDictionary(true); }

RTElement dictOf(std::initializer_list<std::pair<int64_t, int64_t>> entries, bool array = false) {
  RTElement d = Create::NewImmutableDictionary(array);
  for (const auto& [k, v] : entries) d = d.set(I(k), I(v));
  return d;
}

const ID_Data& rec(const RTElement& d) { return D_ImmutableDictionary::data(d); }
uint64_t sizeOf(const RTElement& d) { return D_ImmutableDictionary::size(d); }

std::string keyBytes(const RTElement& key) {
  const TidbitVector code = key.getDomain()->getKeyCode(key);
  return std::string(reinterpret_cast<const char*>(code.bufferData()), code.bufferBytes());
}

std::string text(const RTElement& v) {
  const tarvo::basic_string<char> t = v.Visualize(false);
  return t.raw_data() ? std::string(t.raw_data(), t.length().v()) : std::string();
}

class DictionaryTest : public ErrorStateTest {
 protected:
  Packet packet;
  EvalContext context{packet, true};

  // The entries an iterator over d gives, as (key, value) texts.
  std::vector<std::pair<std::string, std::string>> walk(const RTElement& d, bool reverse, const RTElement* start = nullptr) {
    CallContext call(context, d);
    Domain* domain = d.getDomain();
    void* it = domain->IBegin(call, reverse, start != nullptr, start ? *start : RTElement());
    std::vector<std::pair<std::string, std::string>> seen;
    while (domain->IMore(call, d, it)) {
      seen.emplace_back(text(domain->IReducer(call, d, it)), text(domain->IProduct(call, d, it)));
      domain->INext(call, d, it);
    }
    domain->IDestroy(call, it);
    return seen;
  }
};

// ---- updates ------------------------------------------------------------------------------

TEST_F(DictionaryTest, UpdatesLeaveTheirArgumentsAndCarryTheArrayFlag) {
  const RTElement d = dictOf({{1, 10}, {2, 20}});
  const RTElement replaced = d.set(I(1), I(11));
  EXPECT_EQ(sizeOf(replaced), 2u);
  EXPECT_FALSE(replaced == d);
  EXPECT_TRUE(d.set(I(1), I(10)) == d) << "the same content is equal";
  EXPECT_TRUE(d[I(1)] == I(10)) << "the original is unchanged";
  EXPECT_TRUE(replaced[I(1)] == I(11));

  // NIL removes; an absent key set to NIL leaves an equal dictionary with the same flag.
  const RTElement array = dictOf({{0, 5}}, true);
  const RTElement same = array.set(I(7), RTElement());
  EXPECT_TRUE(same == array);
  EXPECT_TRUE(rec(same).IsArray);
  const RTElement emptied = array.set(I(0), RTElement());
  EXPECT_EQ(sizeOf(emptied), 0u);
  EXPECT_TRUE(rec(emptied).IsArray) << "removing the last entry keeps IsArray";
  EXPECT_TRUE(emptied == emptyDict());
  EXPECT_TRUE(emptied == emptyArray());
  EXPECT_TRUE(emptyDict().set(I(3), RTElement()) == emptyDict());

  // An array and a dictionary with the same entries are equal, hash alike and order alike.
  const RTElement asArray = dictOf({{0, 1}, {1, 2}}, true);
  const RTElement asDict = dictOf({{0, 1}, {1, 2}}, false);
  EXPECT_TRUE(asArray == asDict);
  EXPECT_FALSE(asArray < asDict);
  EXPECT_FALSE(asDict < asArray);
  EXPECT_EQ(hashTop(asArray), hashTop(asDict));
  EXPECT_EQ(asArray.getDomain()->getJSONType(asArray), 1);
  EXPECT_EQ(asDict.getDomain()->getJSONType(asDict), 2);
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(DictionaryTest, KeysAreTheirKeyCodes) {
  RTElement d = emptyDict();
  d = d.set(I(1), I(1));
  d = d.set(I(1), I(2));
  EXPECT_EQ(sizeOf(d), 1u) << "two INTEGER keys with one number are one key";
  EXPECT_TRUE(d[I(1)] == I(2));
  // A dictionary key is filed under its content: an equal dictionary finds it.
  d = d.set(dictOf({{5, 6}}), I(3));
  EXPECT_TRUE(d[dictOf({{5, 6}}, true)] == I(3));
  EXPECT_TRUE(d[dictOf({{5, 7}})].isNil());
  EXPECT_TRUE(d[I(2)].isNil());
  EXPECT_TRUE(emptyDict()[I(0)].isNil());
  EXPECT_FALSE(failed()) << logText();
}

// A short key code lives in its entry's block: one block for both, given back only once the
// entry and every window over the code are gone, whichever goes last. Windows of trie units
// outlive the entry they were cut from when it is removed.
TEST_F(DictionaryTest, AnEntryAndItsKeyCodeShareOneBlockUntilBothAreGone) {
  auto S = [](size_t n) { return Create::NewString(std::string(n, 'k').c_str()); };
  const struct {
    RTElement key;
    size_t blocks;
  } cases[] = {{I(INT64_MIN), 1},         {I(INT64_MAX), 1}, {I(7), 1},      {I(-1), 1},
               {I(99999999), 1},          {I(-100000000), 1}, {I(9999999999999999), 1},
               {I(10000000000000000), 1}, {S(0), 1},         {S(16), 1},     {S(29), 1},
               {S(30), 2} /* one byte too long */};
  for (const auto& c : cases) {
    SCOPED_TRACE(text(c.key));
    RecordingAllocator* recording = new RecordingAllocator();
    tarvo::allocator keep(recording);
    TidbitVector code;
    {
      AllocatorScope scope(recording);
      const RTEPairHandle entry(recording->allocate_and_construct<RTEPair>(1, c.key, I(1)));
      code = entry->getCode();
      EXPECT_EQ(recording->liveCount(), static_cast<int32_t>(c.blocks));
      EXPECT_EQ(entry->getCode().impl(), code.impl()) << "computed once";
    }
    EXPECT_EQ(recording->m_returned.size(), c.blocks - 1);
    ASSERT_EQ(code.start(), 0u);
    ASSERT_EQ(code.length(), 4 * code.bufferBytes());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(code.bufferData()), code.bufferBytes()), keyBytes(c.key));
    code = TidbitVector();
    EXPECT_EQ(recording->liveCount(), 0);
  }

  // Keys sharing a prefix, each removed in turn: the node left keeps its window over the
  // removed entry's code.
  RecordingAllocator* recording = new RecordingAllocator();
  tarvo::allocator keep(recording);
  {
    AllocatorScope scope(recording);
    auto T = [](const char* t) { return Create::NewString(t); };
    const std::vector<RTElement> keys = {T("abc"), T("abd"), T("abe"), T("ab")};
    RTElement all = emptyDict();
    for (size_t i = 0; i < keys.size(); ++i) all = all.set(keys[i], I(int64_t(i)));
    for (size_t gone = 0; gone < keys.size(); ++gone) {
      RTElement rest = emptyDict(), fresh = emptyDict();
      for (size_t i = 0; i < keys.size(); ++i)
        if (i != gone) fresh = fresh.set(keys[i], I(int64_t(i)));
      rest = all.set(keys[gone], RTElement());
      all = RTElement();
      for (size_t i = 0; i < keys.size(); ++i) EXPECT_TRUE(rest[keys[i]] == (i == gone ? RTElement() : I(int64_t(i))));
      EXPECT_TRUE(rest == fresh);
      EXPECT_EQ(walk(rest, false), walk(fresh, false));
      all = fresh.set(keys[gone], I(int64_t(gone)));
    }
  }
  EXPECT_FALSE(failed()) << logText();
  EXPECT_EQ(recording->liveCount(), 0);
}

// A set built from entries in key order, as a read builds one, keeps each entry's leaf in
// the entry's block. Any other leaf of the same entry (a second set's, a path copy's) has a
// block of its own; the room serves again once its leaf is gone, whatever goes first: sets,
// entries, iterators, or node windows over a removed entry's code. A build refused at any
// allocation gives back everything it made, rooms included.
TEST_F(DictionaryTest, ABuiltSetKeepsEachLeafInItsEntrysBlock) {
  auto* inspecting = new InspectingAllocator();
  tarvo::allocator keep(inspecting);
  auto leafBlocks = [&] {
    size_t n = 0;
    for (const auto& [block, size] : inspecting->m_live) n += size == sizeof(ID_Set::Leaf) ? 1 : 0;
    return n;
  };
  {
    AllocatorScope scope(inspecting);
    auto T = [](const char* t) { return Create::NewString(t); };
    // Prefixes of one another (terminal slots), a shared run split twice, integer keys.
    std::vector<RTElement> keys = {T("ab"), T("abc"), T("abd"), T("abe"), T("b"), I(7), I(-12), I(1234567890123)};
    std::sort(keys.begin(), keys.end(), [](const RTElement& x, const RTElement& y) {
      const std::string a = keyBytes(x), b = keyBytes(y);
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                          [](char p, char q) { return uint8_t(p) < uint8_t(q); });
    });
    std::vector<RTEPairHandle> entries;
    RTElement inserted = emptyDict();
    for (size_t i = 0; i < keys.size(); ++i) {
      entries.emplace_back(tarvo::allocator()->allocate_and_construct<RTEPair>(1, keys[i], I(int64_t(i))));
      inserted = inserted.set(keys[i], I(int64_t(i)));
    }
    auto build = [&] {
      MerkleSetBuilder<ID_Set> builder{ID_Set(tarvo::allocator())};
      for (const RTEPairHandle& e : entries) EXPECT_TRUE(builder.add(e)) << logText();
      return D_ImmutableDictionary::create(builder.take(), false);
    };
    const size_t before = leafBlocks();
    RTElement built = build();
    EXPECT_EQ(leafBlocks(), before) << "every leaf in its entry";
    EXPECT_TRUE(built == inserted);
    EXPECT_EQ(walk(built, false), walk(inserted, false));
    EXPECT_EQ(walk(built, true), walk(inserted, true));
    EXPECT_EQ(hashTop(built, HashType::S256), hashTop(inserted, HashType::S256));
    EXPECT_TRUE(rec(built).Contents.ptr()->Validate(nullptr)) << logText();

    RTElement second = build();
    EXPECT_EQ(leafBlocks(), before + keys.size()) << "the rooms are taken";
    EXPECT_TRUE(second == built);
    // Versions sharing the built leaves, and an iterator holding the path to the first one.
    RTElement grown = built.set(T("abcd"), I(99)), shrunk = built.set(T("abc"), RTElement());
    std::optional<ID_Set::Iterator> it(rec(built).Contents.begin(&ID_Set::DefaultCondition::Instance()));
    built = second = RTElement();
    EXPECT_EQ(sizeOf(grown), keys.size() + 1);
    EXPECT_TRUE(shrunk[T("abd")] == grown[T("abd")]);
    EXPECT_EQ(text(it->datum()->Key), text(keys[0]));
    it.reset();
    grown = RTElement();
    // Only shrunk holds built leaves now; its windows may lie over the removed entry's code.
    for (size_t i = 0; i < keys.size(); ++i) {
      if (text(keys[i]) != text(T("abc"))) continue;
      entries.erase(entries.begin() + i);
      keys.erase(keys.begin() + i);
      break;
    }
    ASSERT_EQ(entries.size(), 7u);
    const RTElement without = inserted.set(T("abc"), RTElement());
    EXPECT_EQ(walk(shrunk, false), walk(without, false));
    shrunk = RTElement();
    EXPECT_EQ(leafBlocks(), before);

    // Every room came back: a build refused at each allocation in turn leaves the entries
    // alone, and the build that succeeds places every leaf again.
    const int32_t live = inspecting->liveCount();
    for (int allowed = 0;; ++allowed) {
      clearErrorState();
      ID_Set set;
      {
        inspecting->m_allowed = allowed;
        MerkleSetBuilder<ID_Set> builder{ID_Set(tarvo::allocator())};
        for (const RTEPairHandle& e : entries)
          if (!builder.add(e)) break;
        inspecting->m_allowed = -1;
        if (!failed()) set = builder.take();
      }
      if (!failed()) {
        EXPECT_EQ(leafBlocks(), before) << allowed;
        EXPECT_EQ(set.Size(), keys.size());
        EXPECT_TRUE(D_ImmutableDictionary::create(set, false) == without);
        break;
      }
      EXPECT_NE(logText().find("Inspecting allocator refused"), std::string::npos);
      EXPECT_EQ(inspecting->liveCount(), live) << allowed;
    }
    clearErrorState();
  }
  EXPECT_FALSE(failed()) << logText();
  EXPECT_EQ(inspecting->liveCount(), 0);
}

// A read builds its sets as above: no entry's leaf has a block of its own.
TEST_F(DictionaryTest, AReadDictionaryKeepsItsLeavesInItsEntries) {
  RTElement d = emptyDict();
  for (int64_t i = 0; i < 200; ++i) d = d.set(I(i * 7919 % 1000), I(i));
  const Bytes bytes = writeTop<DataWriter>(d);
  auto* inspecting = new InspectingAllocator();
  tarvo::allocator keep(inspecting);
  {
    AllocatorScope scope(inspecting);
    RTElement back;
    readTop<DataReader>(bytes, back);
    ASSERT_FALSE(failed()) << logText();
    EXPECT_TRUE(back == d);
    size_t leaves = 0, entries = 0;
    for (const auto& [block, size] : inspecting->m_live) {
      leaves += size == sizeof(ID_Set::Leaf) ? 1 : 0;
      entries += size == sizeof(RTEPair) ? 1 : 0;
    }
    EXPECT_EQ(leaves, 0u);
    EXPECT_EQ(entries, 200u);
  }
  EXPECT_EQ(inspecting->liveCount(), 0);
}

// A read from the process-wide allocator makes its objects in one region, sealed when the
// read ends. Versions made from the read one afterwards take heap blocks through it: 10^4
// insertions leave its chunks as they were, the chunks go back once no object of the read
// is left (here the read version dropped, a version without any of its keys kept), and the
// region ends with the last version.
TEST_F(DictionaryTest, AReadDictionaryComesFromOneRegionThatChangesDoNotGrow) {
  RTElement d = emptyDict();
  for (int64_t i = 0; i < 2000; ++i) d = d.set(I(i * 7919 % 100000), I(i));
  const Bytes bytes = writeTop<DataWriter>(d);
  const int32_t alive = tarvo::ReadRegion::alive();
  RTElement back;
  readTop<DataReader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  tarvo::allocator held(rec(back).Contents.getAllocator());
  auto* region = dynamic_cast<tarvo::ReadRegion*>(held.get());
  ASSERT_NE(region, nullptr);
  EXPECT_TRUE(region->isSealed());
  // The trie's units record it, and it lays them out in order: the drop of a whole trie
  // asks for lines ahead by address on that alone.
  EXPECT_EQ(rec(back).Contents.root()->getAllocator().get(), region);
  EXPECT_TRUE(region->laysOutInOrder());
  EXPECT_FALSE(tarvo::allocator()->laysOutInOrder());
  const uint64_t chunkBytes = region->chunkBytes();
  EXPECT_GT(chunkBytes, 2000 * sizeof(RTEPair));

  RTElement changed = back;
  for (int64_t i = 0; i < 10000; ++i) changed = changed.set(I(100000 + i), I(i));
  EXPECT_EQ(region->chunkBytes(), chunkBytes);
  EXPECT_EQ(sizeOf(changed), 12000u);
  for (int64_t i = 0; i < 2000; ++i) changed = changed.set(I(i * 7919 % 100000), RTElement());
  EXPECT_EQ(sizeOf(changed), 10000u);
  EXPECT_TRUE(back == d);
  back = RTElement();
  EXPECT_EQ(region->chunkCount(), 0);
  EXPECT_TRUE(region->isBusy()) << "the changed version's blocks are live";
  EXPECT_TRUE(D_ImmutableDictionary::lookup(changed, I(100007)) == I(7));
  changed = RTElement();
  EXPECT_FALSE(region->isBusy());
  held = nullptr;
  EXPECT_EQ(tarvo::ReadRegion::alive(), alive);
  ASSERT_FALSE(failed()) << logText();
}

// A read refused anywhere in its bytes leaves no region behind.
TEST_F(DictionaryTest, AFailedReadLeavesNoRegion) {
  RTElement d = emptyDict();
  for (int64_t i = 0; i < 300; ++i) d = d.set(I(i * 31), I(i));
  const Bytes bytes = writeTop<DataWriter>(d);
  const int32_t alive = tarvo::ReadRegion::alive();
  for (size_t cut : {bytes.size() / 4, bytes.size() / 2, bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    {
      RTElement back;
      readTop<DataReader>(Bytes(bytes.begin(), bytes.begin() + ptrdiff_t(cut)), back);
      EXPECT_TRUE(failed());
    }
    EXPECT_EQ(tarvo::ReadRegion::alive(), alive);
    clearErrorState();
  }
}

TEST_F(DictionaryTest, CombineReplacesAndIsAnArrayOnlyWhenBothAre) {
  const RTElement a = dictOf({{0, 1}, {1, 2}, {2, 3}}, true);
  const RTElement b = dictOf({{1, 20}, {3, 40}}, true);
  const RTElement ab = D_ImmutableDictionary::combineSets(a, b);
  EXPECT_TRUE(rec(ab).IsArray);
  EXPECT_TRUE(ab == dictOf({{0, 1}, {1, 20}, {2, 3}, {3, 40}})) << "not an append";
  const RTElement d = dictOf({{9, 9}});
  EXPECT_FALSE(rec(D_ImmutableDictionary::combineSets(a, d)).IsArray);
  EXPECT_FALSE(rec(D_ImmutableDictionary::combineSets(d, a)).IsArray);
  const RTElement withEmptyDict = D_ImmutableDictionary::combineSets(a, emptyDict());
  EXPECT_TRUE(withEmptyDict == a);
  EXPECT_FALSE(rec(withEmptyDict).IsArray);
  EXPECT_TRUE(rec(D_ImmutableDictionary::combineSets(a, emptyArray())).IsArray);
  // The same entry objects are re-used.
  const TidbitVector three = I(3).getDomain()->getKeyCode(I(3));
  const RTEPairHandle* fromB = rec(ab).Contents.Find(three);
  const RTEPairHandle* inB = rec(b).Contents.Find(three);
  ASSERT_TRUE(fromB && inB);
  EXPECT_EQ(fromB->get(), inB->get());
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(DictionaryTest, SetRefusesOtherDomainsAndTheFactoryHonoursPendingErrors) {
  // Every other domain, the dictionary-like blinded view included, through each overload.
  const tarvo::basic_string<char> name("k", tarvo::int_e<unsigned int>(1u), tarvo::allocator());
  for (const RTElement& target : {I(4), RTElement(), RTElement::True(), Create::NewString("ab"),
                                  D_BlindedDictionary::create(BD_Set(HashCode::Metadata(HashType::BL2B)))}) {
    for (int overload = 0; overload < 3; ++overload) {
      clearErrorState();
      const RTElement got = overload == 0 ? target.set(I(1), I(1)) : overload == 1 ? target.set(1, I(1)) : target.set(name, I(1));
      EXPECT_TRUE(got.isNil()) << text(target) << " " << overload;
      EXPECT_NE(logText().find("EVAL_ERROR: Trying to add element to a value which is not a dictionary or array"),
                std::string::npos)
          << text(target) << " " << overload << "\n" << logText();
    }
  }
  clearErrorState();
  EXPECT_TRUE(emptyDict().set(2, I(3))[2] == I(3));
  EXPECT_EQ(text(Create::NewImmutableDictionary(true)), "[]");
  const tarvo::basic_string<char> id = rec(dictOf({{1, 1}})).Visualize();
  const std::string imm(id.raw_data(), id.length().v());
  EXPECT_EQ(imm.size(), 6u + 64u);
  EXPECT_EQ(imm.substr(0, 6), "IMM_D:");
  EXPECT_EQ(imm.find_first_not_of("0123456789ABCDEF", 6), std::string::npos);

  ErrorStack::instance().signalError<CAssertFailed>("test", 1, "pending");
  EXPECT_TRUE(Create::NewImmutableDictionary(false).isNil());
  EXPECT_NE(logText().find("creators:39 note: Error barrier was hit"), std::string::npos) << logText();
}

TEST_F(DictionaryTest, AssigningAValueFromInsideItselfIsSafe) {
  // The inner dictionary is held only through the outer one's entry.
  RTElement d = emptyDict().set(I(1), dictOf({{2, 3}}));
  const RTEPairHandle* entry = rec(d).Contents.Find(I(1).getDomain()->getKeyCode(I(1)));
  ASSERT_NE(entry, nullptr);
  d = (*entry)->Value;
  EXPECT_TRUE(d == dictOf({{2, 3}}));
  RTElement chain = emptyDict();
  for (int i = 0; i < 5; ++i) chain = emptyDict().set(I(0), chain);
  for (int i = 0; i < 5; ++i) chain = chain[I(0)];
  EXPECT_TRUE(chain == emptyDict());
  EXPECT_FALSE(failed()) << logText();
}

// ---- the model ----------------------------------------------------------------------------

TEST_F(DictionaryTest, RandomUpdatesAgreeWithAnOrderedMapOfKeyCodes) {
  std::mt19937_64 rng(20);
  std::vector<RTElement> pool;
  for (int k = -120; k <= 120; ++k) pool.push_back(I(k));
  for (int k : {1000, -1000, 123456789, INT32_MIN}) pool.push_back(I(k));
  // Every digit-count stretch an integer's code is written in, at its ends.
  for (int64_t k : {int64_t(99999999), int64_t(100000000), int64_t(-9999999999999999), int64_t(10000000000000000),
                    INT64_MIN, INT64_MAX})
    pool.push_back(I(k));
  // Texts about the room a code is written in, in an entry's block and for a lookup.
  for (size_t n : {29, 30, 125, 126, 300}) pool.push_back(Create::NewString(std::string(n, 't').c_str()));
  for (int k = 0; k < 6; ++k) pool.push_back(dictOf({{k, k}}));  // keys filed by content hash
  // Byte and text keys whose key codes are proper prefixes of one another (BINARY and UTF8
  // codes have no terminator), with bytes above 0x7F.
  for (const std::string& s : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                               std::string("abd"), std::string("b"), std::string("\x80"), std::string("\x80\x01"),
                               std::string("\xFF\xFF"), std::string(1, '\0'), std::string(2, '\0'), std::string("a\0", 2)}) {
    pool.push_back(Create::NewBinary(tarvo::basic_string<unsigned char>(
        reinterpret_cast<const unsigned char*>(s.data()), tarvo::int_e<unsigned int>(unsigned(s.size())), tarvo::allocator())));
    if (s.find('\0') != std::string::npos) continue;
    pool.push_back(Create::NewString(s.c_str()));
    if (static_cast<unsigned char>(s[0]) < 0x80) pool.push_back(Create::NewUTF8(tarvo::utf8_string(s.c_str())));
  }
  pool.push_back(Create::NewUTF8(tarvo::utf8_string("\xC3\xA9")));
  pool.push_back(Create::NewUTF8(tarvo::utf8_string("e\xCC\x81")));  // NFC-equal, another key

  struct Version {
    RTElement dict;
    std::map<std::string, std::pair<RTElement, int64_t>> model;
  };
  std::vector<Version> versions{{emptyDict(), {}}};
  for (int step = 0; step < 1500; ++step) {
    Version next = versions[rng() % versions.size()];
    const RTElement& key = pool[rng() % pool.size()];
    if (rng() % 4 == 0) {
      next.dict = next.dict.set(key, RTElement());
      next.model.erase(keyBytes(key));
    } else {
      const int64_t value = static_cast<int64_t>(rng() % 1000);
      next.dict = next.dict.set(key, I(value));
      next.model[keyBytes(key)] = {key, value};
    }
    if (step % 5 == 0) versions.push_back(next);
    else versions.back() = next;
  }
  ASSERT_FALSE(failed()) << logText();

  for (const Version& v : versions) {  // every version still holds its own contents
    ASSERT_EQ(sizeOf(v.dict), v.model.size());
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& [bytes, kv] : v.model) expected.emplace_back(text(kv.first), std::to_string(kv.second));
    EXPECT_EQ(walk(v.dict, false), expected);
    std::vector<std::pair<std::string, std::string>> reversed(expected.rbegin(), expected.rend());
    EXPECT_EQ(walk(v.dict, true), reversed);
    for (const auto& [bytes, kv] : v.model) EXPECT_TRUE(v.dict[kv.first] == I(kv.second));

    for (int probe = 0; probe < 8; ++probe) {
      const RTElement& start = pool[rng() % pool.size()];
      const std::string s = keyBytes(start);
      std::vector<std::pair<std::string, std::string>> forward, backward;
      for (auto it = v.model.lower_bound(s); it != v.model.end(); ++it)
        forward.emplace_back(text(it->second.first), std::to_string(it->second.second));
      for (auto it = std::make_reverse_iterator(v.model.upper_bound(s)); it != v.model.rend(); ++it)
        backward.emplace_back(text(it->second.first), std::to_string(it->second.second));
      EXPECT_EQ(walk(v.dict, false, &start), forward) << text(start);
      EXPECT_EQ(walk(v.dict, true, &start), backward) << text(start);
    }
  }
  // Equal contents reached by different paths are equal and hash alike.
  RTElement rebuilt = emptyDict();
  for (const auto& [bytes, kv] : versions.back().model) rebuilt = rebuilt.set(kv.first, I(kv.second));
  EXPECT_TRUE(rebuilt == versions.back().dict);
  EXPECT_EQ(hashTop(rebuilt), hashTop(versions.back().dict));
  EXPECT_FALSE(failed()) << logText();
}

// ---- indexing, iteration, slicing, Map ----------------------------------------------------

TEST_F(DictionaryTest, IntegerKeysRunInKeyCodeOrder) {
  const RTElement a = dictOf({{10, 1}, {2, 1}, {1, 1}}, true);
  using P = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(walk(a, false), (P{{"1", "1"}, {"2", "1"}, {"10", "1"}}));
  EXPECT_EQ(walk(a, true), (P{{"10", "1"}, {"2", "1"}, {"1", "1"}}));
  const RTElement mixed = dictOf({{100, 0}, {-10, 0}, {10, 0}, {-1, 0}, {9, 0}, {0, 0}});
  std::string order;
  for (const auto& [k, v] : walk(mixed, false)) order += k + " ";
  EXPECT_EQ(order, "0 9 -1 10 -10 100 ");
  // Start keys between, before and beyond the present ones.
  const RTElement five = I(5), big = I(500);
  EXPECT_EQ(walk(a, false, &five), (P{{"10", "1"}}));
  EXPECT_EQ(walk(a, true, &five), (P{{"2", "1"}, {"1", "1"}}));
  EXPECT_EQ(walk(a, false, &big), P{});
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(DictionaryTest, SlicesReKeyTheValuesFound) {
  const RTElement array = dictOf({{0, 10}, {1, 11}, {2, 12}, {3, 13}}, true);
  const RTElement by = dictOf({{0, 3}, {1, 1}}, true);
  const RTElement got = array.getDomain()->slice(context, array, by, false);
  EXPECT_EQ(text(got), "[13,11]");
  EXPECT_TRUE(rec(got).IsArray);

  // A dictionary as the right side maps its keys to the values found at its values.
  const RTElement byDict = dictOf({{7, 2}, {8, 0}});
  EXPECT_EQ(text(array.getDomain()->slice(context, array, byDict, false)), "[7->12,10]");
  EXPECT_FALSE(rec(array.getDomain()->slice(context, dictOf({{0, 1}}), byDict, true)).IsArray);

  // Hard refuses a missing key; soft leaves it out and keeps the positions of the others.
  const RTElement past = dictOf({{0, 9}, {1, 3}, {2, 2}}, true);
  EXPECT_TRUE(array.getDomain()->slice(context, array, past, false).isNil());
  EXPECT_NE(logText().find("Encountered a NIL value when processing a slice, which is not allowed for hard (strict) slices"),
            std::string::npos);
  clearErrorState();
  EXPECT_EQ(text(array.getDomain()->slice(context, array, past, true)), "[1->13,12]");
  EXPECT_EQ(text(array.getDomain()->slice(context, array, emptyDict(), false)), "[]");

  // An entry under the NIL key is indexed like any other.
  EXPECT_TRUE(emptyDict().set(RTElement(), I(1))[RTElement()] == I(1));

  EXPECT_TRUE(array.getDomain()->slice(context, array, I(3), false).isNil());
  EXPECT_NE(logText().find("Domain INTEGER used as a slice (right) side of the slicing operator, is not iterable"),
            std::string::npos)
      << logText();
}

TEST_F(DictionaryTest, MapVisitsKeysAndValuesInKeyCodeOrderAndStopsAtAnError) {
  const RTElement d = dictOf({{10, 100}, {2, 20}, {1, 10}});
  std::vector<std::string> seen;
  d.getDomain()->Map(tarvo::function<void(const RTElement&)>([&](const RTElement& v) { seen.push_back(text(v)); }), d);
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "10", "2", "20", "10", "100"}));
  seen.clear();
  d.getDomain()->Map(tarvo::function<void(const RTElement&)>([&](const RTElement& v) {
                       seen.push_back(text(v));
                       if (seen.size() == 3) ErrorStack::instance().signalError<CEvalError>("test", 1, "stop");
                     }),
                     d);
  EXPECT_EQ(seen.size(), 3u) << "the value of the failing key and every later visit are skipped";
}

// ---- rendering ----------------------------------------------------------------------------

TEST_F(DictionaryTest, RenderingExamples) {
  struct Case {
    RTElement value;
    const char* text;
  };
  const Case cases[] = {
      {dictOf({{1, 10}, {2, 20}}), "(1->10,2->20,)"},
      {emptyDict().set(I(1), RTElement::True()).set(I(2), RTElement::True()), "(1,2,)"},
      {emptyDict(), "(,)"},
      {dictOf({{0, 10}, {1, 20}, {2, 30}}, true), "[10,20,30]"},
      {emptyArray(), "[]"},
      {dictOf({{0, 10}, {2, 30}}, true), "[10,2->30]"},
      {dictOf({{0, 10}, {-1, 5}}, true), "(0->10,-1->5,)"},
      {emptyDict().set(I(1), dictOf({{0, 1}, {1, 2}}, true)), "(1->[1,2],)"},
      {dictOf({{1, 7}, {2, 8}}, true), "[1->7,8]"},
      {emptyArray().set(I(0), RTElement::True()), "[%%TRUE]"},
      {emptyArray().set(I(0), I(1)).set(emptyDict(), I(2)), "(0->1,(,)->2,)"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.value), c.text);
  EXPECT_EQ(std::string(replicate('x', 3).raw_data()), "xxx");
  EXPECT_EQ(replicate('x', 0).length().v(), 0u);
  EXPECT_FALSE(failed()) << logText();
  replicate('x', -1);
  EXPECT_TRUE(failed());
}

TEST_F(DictionaryTest, LayoutBreaksPastOneHundredTwentyColumns) {
  // An array of n one-digit elements is 2n + 1 characters wide: 59 fit in 120 (119 wide).
  auto digits = [](int n) {
    RTElement a = emptyArray();
    for (int i = 0; i < n; ++i) a = a.set(I(i), I(i % 10));
    return a;
  };
  const std::string fits = text(digits(59));
  EXPECT_EQ(fits.size(), 119u);
  EXPECT_EQ(fits.find('\n'), std::string::npos);
  // Printed values at the bound, as arrays and as dictionaries: 120 wide stay on one line,
  // 121 break.
  auto quoted = [](size_t n) { return emptyDict().set(I(1), Create::NewString(std::string(n, 'q').c_str())); };
  for (const auto& [value, width] : {std::pair{digits(58).set(I(58), I(10)), size_t(120)}, std::pair{digits(60), size_t(121)},
                                     std::pair{quoted(112), size_t(120)}, std::pair{quoted(113), size_t(121)}}) {
    const std::string printed = text(value);
    EXPECT_EQ(printed.find('\n') == std::string::npos, width == 120) << printed;
    if (width == 120) {
      EXPECT_EQ(printed.size(), 120u) << printed;
    }
  }

  // Pieces given directly: one group of width 120 stays on a line, 121 breaks.
  auto group = [](size_t width) {
    VisualizeData list;
    const std::string body(width - 2, 'a');
    list.Begin(tarvo::basic_string<char>("(", tarvo::int_e<unsigned int>(1u), tarvo::allocator()));
    list.Substance(tarvo::basic_string<char>(body.data(), tarvo::int_e<unsigned int>(unsigned(body.size())), tarvo::allocator()));
    list.End(tarvo::basic_string<char>(")", tarvo::int_e<unsigned int>(1u), tarvo::allocator()));
    VisualizeData outer;
    outer.Combine(list);
    const tarvo::basic_string<char> t = layoutVisualization(outer);
    return std::string(t.raw_data(), t.length().v());
  };
  EXPECT_EQ(group(120), "(" + std::string(118, 'a') + ")");
  EXPECT_EQ(group(121), "( " + std::string(119, 'a') + "\n)");

  // A value of 130 characters: "( 1->", then the value indented with its comma, then ")".
  VisualizeData list;
  {
    auto t = [](const std::string& s) {
      return tarvo::basic_string<char>(s.data(), tarvo::int_e<unsigned int>(unsigned(s.size())), tarvo::allocator());
    };
    VisualizeData l;
    l.Begin(t("("));
    l.Substance(t("1"));
    l.Arrow();
    l.Substance(t(std::string(130, 'v')));
    l.Comma();
    l.End(t(")"));
    list.Combine(l);
    const tarvo::basic_string<char> out = layoutVisualization(list);
    EXPECT_EQ(std::string(out.raw_data(), out.length().v()), "( 1->\n  " + std::string(130, 'v') + ",\n)");
  }

  // An array of many short numbers breaks before an element: lines end with commas.
  const std::string broken = text(digits(200));
  EXPECT_EQ(broken.substr(0, 2), "[ ");
  size_t lines = 0;
  for (size_t at = 0, nl; (nl = broken.find('\n', at)) != std::string::npos; at = nl + 1) {
    ++lines;
    if (nl + 1 < broken.size() && broken[nl + 1] != ']') {
      EXPECT_EQ(broken[nl - 1], ',') << broken;
    }
  }
  EXPECT_GE(lines, 3u);
  EXPECT_EQ(broken.substr(broken.size() - 2), "\n]");
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(DictionaryTest, ThePieceListOfANestedBlindedFormLaysOutAsWritten) {
  // The empty blinded dictionary's pieces: a group around the empty group "(,)".
  auto t = [](const char* s) { return tarvo::basic_string<char>(s, tarvo::int_e<unsigned int>(unsigned(strlen(s))), tarvo::allocator()); };
  VisualizeData inner;
  inner.Begin(t("("));
  inner.Comma();
  inner.End(t(")"));
  VisualizeData outer;
  outer.Begin(t("("));
  outer.Combine(inner);
  outer.End(t(")"));
  VisualizeData all;
  all.Combine(outer);
  const tarvo::basic_string<char> out = layoutVisualization(all);
  EXPECT_EQ(std::string(out.raw_data(), out.length().v()), "((,))");
  EXPECT_EQ(all.items().at(0u).width, 5u);
  EXPECT_EQ(all.items().at(1u).width, 3u);
}

// ---- stream forms -------------------------------------------------------------------------

TEST_F(DictionaryTest, TheEmptyDictionaryAsStored) {
  // As the field "Value": the value's object, "Id" 11, "Contents" with a null "Root", "IsArray".
  const Bytes bytes = write<DataWriter>([&](DataWriter& s) { s.process(emptyDict(), kw::get(kw::Value), false); });
  EXPECT_EQ(hex(body(bytes)),
            "05 8F 08 03 03 00 00 00 06 8F 05 0B 0B 8F 08 03 01 00 00 00 C0 1E 8F 08 03 01 00 00 00 "
            "C0 43 8F 03 00 00 00 00 C0 11 8F 05 00");
  // The dictionary mapping 1 to 10 under Top (docs/dictionary_byte_form.md).
  EXPECT_EQ(hex(body(writeTop<DataWriter>(dictOf({{1, 10}})))),
            "94 0B 8F 08 03 03 00 00 00 06 8F 05 0B 0B 8F 08 03 01 00 00 00 C0 1E 8F 08 03 04 00 00 00 "
            "C0 43 8F 03 01 00 00 00 C0 44 8F 05 01 02 8F 05 01 01 00 08 03 04 00 00 00 "
            "C0 43 8F 03 01 00 00 00 C0 44 8F 05 02 C0 42 8F 05 00 C0 45 8F 08 03 02 00 00 00 "
            "04 8F 08 03 02 00 00 00 06 8F 05 04 05 8F 05 01 05 8F 08 03 02 00 00 00 06 8F 05 04 05 8F 05 0A "
            "C0 11 8F 05 00");
  RTElement back = I(1);
  readTop<DataReader>(writeTop<DataWriter>(emptyArray()), back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(back == emptyDict());
  EXPECT_TRUE(rec(back).IsArray);
  // The hash: "Id" 11 and the digest of an empty Top level.
  EXPECT_EQ(hashTop(emptyDict()), hashTop(emptyArray()));
}

TEST_F(DictionaryTest, ContentHashesMatchAnIndependentComputation) {
  // test/tools/dictionary_hashes.py: keys whose codes prefix one another, a node over
  // several digits, a nested dictionary and the empty text as a key.
  auto S = [](const char* s) { return Create::NewString(s); };
  const RTElement a = emptyDict().set(S("a"), I(1));
  const RTElement inner = emptyDict().set(S("x"), I(5)).set(S(""), I(-1));
  const RTElement mixed = emptyArray().set(S("abc"), I(1)).set(S("abd"), I(2)).set(S("ax"), I(3)).set(S("b"), inner);
  struct Case {
    RTElement value;
    HashType type;
    const char* digest;
  };
  const Case cases[] = {
      {emptyDict(), HashType::BL2B, "71f5469b2a463668488b4e30cb430a696f023dcade282ee96666f3fa7ec4edb1"},
      {emptyDict(), HashType::S256, "bb9b64a56c03def60d48827e2ab08630176cbfc0e74515bfcf87b05ace082597"},
      {a, HashType::BL2B, "be3d3d60d90ca9ba85bf5a91ea670bc0a35ee33e93a31aa2ef4d44f0740f08ad"},
      {a, HashType::S256, "dd2f09604fc17a2ee5ca61c9afcf046ac73852e2309510c8b903bcfeb9e91fef"},
      {a.set(S("ab"), I(2)), HashType::BL2B, "be7429b83ba162bbe9b53ef04a71ac322f260c728d7f80edc6d1a5230a9bde30"},
      {a.set(S("ab"), I(2)), HashType::S256, "13877c90fcc0e04624c4a01ea751c8d98bc494517d728a657752fa826031d62d"},
      {mixed, HashType::BL2B, "d7acad2f95c55b1c2bcc0887f25982131c2420220aad0fba05c37f70206b8b19"},
      {mixed, HashType::S256, "85f111a487045271a79a9628fc087246dcb53ef3e17d08d4c999ccae530cb688"},
  };
  for (const Case& c : cases) {
    const HashCode code = c.value.getHash(HashCode::Metadata(c.type));
    EXPECT_EQ(hash_test::toHex(code.data(), HashCode::kDigestSize), c.digest) << text(c.value);
  }
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(DictionaryTest, RootsComeBeforeTheirEntriesAndSharedObjectsAreWrittenOnce) {
  const RTElement d = dictOf({{1, 10}, {2, 20}, {3, 30}});
  const std::string t = topTrace(writeTop<DataWriter>(d));
  EXPECT_EQ(t,
            "Top{Id=11 Contents{Root{PtrState=1 PtrID=1 Size=3 "
            "Member#0{PtrState=1 PtrID=2 PtrType=0 PtrObject{Key{Id=4 Value=1} Value{Id=4 Value=10}}} "
            "Member#1{PtrState=1 PtrID=3 PtrType=0 PtrObject{Key{Id=4 Value=2} Value{Id=4 Value=20}}} "
            "Member#2{PtrState=1 PtrID=4 PtrType=0 PtrObject{Key{Id=4 Value=3} Value{Id=4 Value=30}}}}} IsArray=0}");

  // The same dictionary twice, and a version of it with one key more: one root INIT and a
  // REPEAT; the grown version's own root is INIT but its shared entries are REPEATs.
  const RTElement grown = d.set(I(4), I(40));
  const RTElement outer = emptyArray().set(I(0), d).set(I(1), d).set(I(2), grown);
  const Bytes bytes = writeTop<DataWriter>(outer);
  const std::string all = topTrace(bytes);
  EXPECT_NE(all.find("Value{Id=11 Contents{Root{PtrState=2 PtrID=3}} IsArray=0}"), std::string::npos) << all;
  size_t repeats = 0;
  for (size_t at = 0; (at = all.find("PtrState=2", at)) != std::string::npos; ++at) ++repeats;
  EXPECT_EQ(repeats, 1u + 3u);

  RTElement back;
  readTop<DataReader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(back == outer);
  EXPECT_TRUE(rec(back).IsArray);
  const RTElement first = back[I(0)], second = back[I(1)], third = back[I(2)];
  EXPECT_EQ(rec(first).Contents.ptr(), rec(second).Contents.ptr()) << "one root unit, shared";
  const TidbitVector two = I(2).getDomain()->getKeyCode(I(2));
  EXPECT_EQ(rec(first).Contents.Find(two)->get(), rec(third).Contents.Find(two)->get()) << "one entry, shared";
  EXPECT_EQ(hashTop(back), hashTop(outer));
}

// ---- hostile pointer records --------------------------------------------------------------

RawItem intField(kw::Entry entry, uint64_t n) { return obj(entry, {num(kw::Id, 4), num(kw::Value, n)}); }
RawItem entryInit(uint64_t index, uint64_t id, uint64_t k, RawItem value) {
  return obj(key(kw::Member, index), {num(kw::PtrState, 1), num(kw::PtrID, id), num(kw::PtrType, 0),
                                      obj(kw::PtrObject, {intField(kw::Key, k), std::move(value)})});
}
RawItem entryInit(uint64_t index, uint64_t id, uint64_t k, uint64_t v) { return entryInit(index, id, k, intField(kw::Value, v)); }
RawItem memberRecord(uint64_t index, std::vector<RawItem> items) { return obj(key(kw::Member, index), std::move(items)); }
RawItem rootInit(uint64_t id, std::vector<RawItem> members) {
  std::vector<RawItem> items{num(kw::PtrState, 1), num(kw::PtrID, id), num(kw::Size, members.size())};
  for (RawItem& m : members) items.push_back(std::move(m));
  return obj(kw::Root, std::move(items));
}
RawItem rootRecord(std::vector<RawItem> items) { return obj(kw::Root, std::move(items)); }
std::vector<RawItem> dictFields(RawItem root) {
  return {num(kw::Id, 11), obj(kw::Contents, {std::move(root)}), num(kw::IsArray, 0)};
}
RawItem dictField(kw::Entry entry, RawItem root) { return obj(entry, dictFields(std::move(root))); }
// A dictionary value under Top with the given root record.
Bytes topDict(RawItem root) {
  RawItem top;
  top.m_items = dictFields(std::move(root));
  return writeTop<DataWriter>(top);
}
// An outer dictionary whose entries 1 and 2 hold the two inner dictionaries given.
Bytes twoDicts(RawItem firstRoot, RawItem secondRoot, uint64_t firstEntryId = 2, uint64_t secondEntryId = 50) {
  return topDict(rootInit(1, {entryInit(0, firstEntryId, 1, dictField(kw::Value, std::move(firstRoot))),
                              entryInit(1, secondEntryId, 2, dictField(kw::Value, std::move(secondRoot)))}));
}

TEST_F(DictionaryTest, HostilePointerRecordsAreRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  const Case cases[] = {
      {"unknown root", topDict(rootRecord({num(kw::PtrState, 2), num(kw::PtrID, 5)})),
       "REPEAT pointer 5 not found in the internal map"},
      {"root's own id inside it", topDict(rootInit(1, {memberRecord(0, {num(kw::PtrState, 2), num(kw::PtrID, 1)})})),
       "REPEAT pointer 1 not found in the internal map"},
      {"entry id used twice", topDict(rootInit(1, {entryInit(0, 2, 1, 1), entryInit(1, 2, 2, 2)})),
       "Duplicate pointer id 2 for INIT pointer"},
      {"root id reusing an entry's", twoDicts(rootInit(3, {entryInit(0, 4, 1, 1)}), rootInit(4, {})),
       "Duplicate pointer id 4 for INIT pointer"},
      {"null member", topDict(rootInit(1, {memberRecord(0, {num(kw::PtrState, 0)})})), "Null entry in a Merkle set stream"},
      {"state 3", topDict(rootRecord({num(kw::PtrState, 3)})), "falls outside of enum's limits"},
      {"entry inside itself",
       topDict(rootInit(1, {entryInit(0, 2, 1, dictField(kw::Value, rootInit(3, {memberRecord(0, {num(kw::PtrState, 2), num(kw::PtrID, 2)})})))})),
       "Recursive protection triggered on pointer 2"},
      {"root naming an entry", twoDicts(rootInit(3, {entryInit(0, 4, 1, 1)}), rootRecord({num(kw::PtrState, 2), num(kw::PtrID, 4)})),
       "REPEAT pointer 4 refers to an object of another type"},
      {"entry naming a root", twoDicts(rootInit(3, {entryInit(0, 4, 1, 1)}), rootInit(5, {memberRecord(0, {num(kw::PtrState, 2), num(kw::PtrID, 3)})})),
       "REPEAT pointer 3 refers to an object of another type"},
      {"an entry dropped as a duplicate key, named again",
       twoDicts(rootInit(3, {entryInit(0, 4, 1, 10), entryInit(1, 5, 1, 11)}),
                rootInit(6, {memberRecord(0, {num(kw::PtrState, 2), num(kw::PtrID, 4)})})),
       "REPEAT pointer 4 refers to an object that was dropped"},
  };
  for (const Case& c : cases) {
    clearErrorState();
    ASSERT_FALSE(c.bytes.empty()) << c.name << logText();
    RTElement back = I(7);
    readTop<DataReader>(c.bytes, back);
    EXPECT_TRUE(failed()) << c.name;
    EXPECT_TRUE(logHas(c.message)) << c.name << "\n" << logText();
    EXPECT_TRUE(back.domainID() == 4 && D_Integers::getInt(back) == 7) << c.name << ": the target keeps its value";
  }
}

// No writer makes a root record of no elements; a reader takes it as the empty set, and a
// REPEAT of its number as the same empty set.
TEST_F(DictionaryTest, ARootRecordOfNoElementsIsTheEmptySet) {
  const Bytes emptyForm = writeTop<DataWriter>(emptyDict());
  RTElement back = I(7);
  readTop<DataReader>(topDict(rootInit(1, {})), back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(back == emptyDict());
  EXPECT_EQ(hashTop(back), hashTop(emptyDict()));
  EXPECT_EQ(writeTop<DataWriter>(back), emptyForm);

  readTop<DataReader>(twoDicts(rootInit(3, {}), rootRecord({num(kw::PtrState, 2), num(kw::PtrID, 3)})), back);
  ASSERT_FALSE(failed()) << logText();
  const RTElement twoEmpty = emptyDict().set(I(1), emptyDict()).set(I(2), emptyDict());
  EXPECT_TRUE(back == twoEmpty) << text(back);
  EXPECT_EQ(hashTop(back), hashTop(twoEmpty));

  // Its number names no entry.
  back = I(7);
  readTop<DataReader>(twoDicts(rootInit(3, {}), rootInit(5, {memberRecord(0, {num(kw::PtrState, 2), num(kw::PtrID, 3)})})),
                      back);
  EXPECT_TRUE(logHas("REPEAT pointer 3 refers to an object of another type")) << logText();
  EXPECT_EQ(D_Integers::getInt(back), 7);
}

TEST_F(DictionaryTest, EntriesOutOfOrderOrRepeatedReadAsTheirInsertions) {
  RTElement back;
  readTop<DataReader>(topDict(rootInit(1, {entryInit(0, 2, 5, 50), entryInit(1, 3, 1, 10), entryInit(2, 4, 5, 51)})), back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(back == dictOf({{1, 10}, {5, 51}})) << text(back);
  EXPECT_EQ(hashTop(back), hashTop(dictOf({{1, 10}, {5, 51}})));
  // The surviving entries are usable after the table that made them is gone.
  EXPECT_EQ(text(back), "(1->10,5->51,)");
  // A duplicate whose dropped entry is named again only by a live holder stays fine: the
  // first entry is kept alive by the value that holds it.
  readTop<DataReader>(twoDicts(rootInit(3, {entryInit(0, 4, 1, 10)}), rootInit(5, {memberRecord(0, {num(kw::PtrState, 2), num(kw::PtrID, 4)}), entryInit(1, 6, 1, 12)})), back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(back[I(1)] == dictOf({{1, 10}}));
  EXPECT_TRUE(back[I(2)] == dictOf({{1, 12}}));
}

// A set read in order holds the table's references to its entries until its root is in
// the table; each case names entries again after something let go of what held them.
TEST_F(DictionaryTest, EntriesReadInOrderStayNamedWhateverLetsGoOfTheirSet) {
  auto repeat = [](uint64_t index, uint64_t id) { return memberRecord(index, {num(kw::PtrState, 2), num(kw::PtrID, id)}); };
  struct Case {
    const char* name;
    Bytes bytes;
    RTElement expected;
  };
  const RTElement inner = dictOf({{1, 10}, {2, 20}});
  const Case cases[] = {
      // The outer key 1 comes again: the first outer entry, and with it the inner set, is let
      // go by the outer set; the table still holds the inner root, and so its entries.
      {"the set's holder replaced",
       topDict(rootInit(1, {entryInit(0, 2, 1, dictField(kw::Value, rootInit(3, {entryInit(0, 4, 1, 10), entryInit(1, 5, 2, 20)}))),
                            entryInit(1, 6, 1, 7),
                            entryInit(2, 7, 2, dictField(kw::Value, rootInit(8, {repeat(0, 4), repeat(1, 5)})))})),
       emptyDict().set(I(1), I(7)).set(I(2), inner)},
      // An entry named again inside its own set, while the set is still built in order.
      {"named again in its own set", topDict(rootInit(1, {entryInit(0, 2, 1, 10), entryInit(1, 3, 2, 20), repeat(2, 2)})),
       inner},
      // The order breaks after entries were taken: the earlier ones are named by a later set.
      {"order broken, earlier entries named later",
       twoDicts(rootInit(3, {entryInit(0, 4, 2, 20), entryInit(1, 5, 3, 30), entryInit(2, 9, 1, 10)}),
                rootInit(6, {repeat(0, 4), repeat(1, 5)})),
       emptyDict().set(I(1), dictOf({{1, 10}, {2, 20}, {3, 30}})).set(I(2), dictOf({{2, 20}, {3, 30}}))},
  };
  for (const Case& c : cases) {
    clearErrorState();
    RTElement back;
    readTop<DataReader>(c.bytes, back);
    ASSERT_FALSE(failed()) << c.name << "\n" << logText();
    EXPECT_TRUE(back == c.expected) << c.name << ": " << text(back);
    EXPECT_EQ(hashTop(back), hashTop(c.expected)) << c.name;
  }
  // An entry let go as its key comes again, named again later: refused, and never read
  // after its block is gone. The 40-character keys keep their codes apart from the entries'
  // blocks, so nothing else holds the block; the writer's bytes get the repeated key by
  // writing the second key's text over with the first's.
  {
    clearErrorState();
    const std::string a(40, 'a');
    std::string b = a;
    b.back() = 'b';
    auto S = [](const std::string& t) { return Create::NewString(t.c_str()); };
    const RTElement first = emptyDict().set(S(a), I(1)).set(S(b), I(2));
    const RTElement second = first.set(S(b), RTElement()).set(S("c"), I(3));
    Bytes bytes = writeTop<DataWriter>(emptyDict().set(I(1), first).set(I(2), second));
    const auto at = std::search(bytes.begin(), bytes.end(), b.begin(), b.end());
    ASSERT_NE(at, bytes.end());
    *(at + ptrdiff_t(b.size()) - 1) = 'a';
    RTElement back;
    readTop<DataReader>(bytes, back);
    EXPECT_TRUE(failed());
    EXPECT_TRUE(logHas("refers to an object that was dropped")) << logText();
  }
  // A far number goes to the table's map; the array can grow past it while the entry's
  // body is read. Such an entry stays the table's, and a failure after it gives back only
  // what was lent.
  {
    std::vector<RawItem> many;
    for (uint64_t i = 0; i < 4200; ++i) many.push_back(entryInit(i, 3 + i, i, i));
    const RawItem far = entryInit(0, 5000, 1, dictField(kw::Value, rootInit(2, std::move(many))));
    for (const bool failing : {false, true}) {
      clearErrorState();
      std::vector<RawItem> members{far};
      if (failing) members.push_back(memberRecord(1, {num(kw::PtrState, 3)}));
      RTElement back = I(7);
      readTop<DataReader>(topDict(rootInit(1, std::move(members))), back);
      EXPECT_EQ(failed(), failing) << logText();
      if (!failing) {
        EXPECT_EQ(sizeOf(back[I(1)]), 4200u);
      }
    }
  }
  // A reading that fails after entries were taken gives each back once: the sanitizer
  // builds see a double release or a leak.
  clearErrorState();
  RTElement back = I(7);
  readTop<DataReader>(topDict(rootInit(1, {entryInit(0, 2, 1, 10), entryInit(1, 3, 2, 20),
                                          memberRecord(2, {num(kw::PtrState, 3)})})),
                      back);
  EXPECT_TRUE(failed());
  EXPECT_TRUE(back.domainID() == 4 && D_Integers::getInt(back) == 7);
}

// Random nested values: integers, booleans, NIL keys, dictionaries and arrays, with shared
// sub-values.
RTElement randomValue(std::mt19937_64& rng, int depth, std::vector<RTElement>& made) {
  const int pick = static_cast<int>(rng() % (depth > 0 ? 7 : 4));
  if (pick == 0) return I(static_cast<int64_t>(rng() % 2000) - 1000);
  if (pick == 1) return rng() % 2 ? RTElement::True() : RTElement::False();
  if (pick == 2 && !made.empty()) return made[rng() % made.size()];
  if (pick <= 3) return I(static_cast<int64_t>(rng()));
  RTElement d = Create::NewImmutableDictionary(pick == 4);
  const int n = static_cast<int>(rng() % 6);
  for (int i = 0; i < n; ++i) {
    RTElement key = pick == 4 ? I(i) : (rng() % 5 == 0 ? randomValue(rng, depth - 1, made) : I(static_cast<int64_t>(rng() % 50)));
    if (rng() % 17 == 0) key = RTElement();
    d = d.set(key, randomValue(rng, depth - 1, made));
  }
  made.push_back(d);
  return d;
}

TEST_F(DictionaryTest, RandomNestedValuesReadBackEqualWithTheSameHash) {
  std::mt19937_64 rng(17);
  for (int round = 0; round < 60; ++round) {
    std::vector<RTElement> made;
    const RTElement v = randomValue(rng, 4, made);
    ASSERT_FALSE(failed()) << logText();
    RTElement back, external, code;
    readTop<DataReader>(writeTop<DataWriter>(v), back);
    readTop<ExternalReader>(writeTop<ExternalWriter>(v), external);
    readTop<CodeReader>(writeTop<CodeWriter>(v), code);
    ASSERT_FALSE(failed()) << logText();
    EXPECT_TRUE(back == v && external == v && code == v) << text(v);
    EXPECT_EQ(hashTop(back), hashTop(v));
    EXPECT_EQ(hashTop(back, HashType::S256), hashTop(v, HashType::S256));
    EXPECT_EQ(text(back), text(v));
    EXPECT_EQ(writeTop<DataWriter>(back), writeTop<DataWriter>(v)) << "written again, the same bytes";
  }
}

// The writer walks the trie several units ahead of what it writes; entries must still come
// in key-code order. Keys whose codes are prefixes of others fill nodes' terminal slots,
// and each entry's value is its rank in that order.
TEST_F(DictionaryTest, EntriesAreWrittenInKeyCodeOrderWhateverTheTrieShape) {
  std::mt19937_64 rng(5);
  for (const int n : {1, 2, 7, 60, 3000}) {
    SCOPED_TRACE(n);
    std::map<std::string, RTElement> byCode;
    while (byCode.size() < size_t(n)) {
      RTElement key;
      if (rng() % 3 == 0) {
        key = I(static_cast<int64_t>(rng() % 4000) - 2000);
      } else {
        std::string text(rng() % 7, 'a');
        for (char& c : text) c = static_cast<char>('a' + rng() % 2);
        key = Create::NewString(text.c_str());
      }
      byCode.emplace(keyBytes(key), key);
    }
    std::vector<RTElement> keys;
    for (const auto& [code, key] : byCode) keys.push_back(key);
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    RTElement d = emptyDict();
    for (const size_t i : order) d = d.set(keys[i], I(static_cast<int64_t>(i)));
    ASSERT_FALSE(failed()) << logText();
    const std::string t = topTrace(writeTop<DataWriter>(d));
    std::vector<size_t> ranks;
    const std::string mark = "Value{Id=4 Value=";
    for (size_t at = 0; (at = t.find(mark, at)) != std::string::npos;) {
      at += mark.size();
      ranks.push_back(std::stoul(t.substr(at)));
    }
    ASSERT_EQ(ranks.size(), keys.size());
    for (size_t i = 0; i < ranks.size(); ++i) ASSERT_EQ(ranks[i], i);
  }
}

// An entry held once, under units held once, below a root held once, is written without a
// place in the writer's pointer table. Holding a second reference to every entry sends each
// through the table instead; each sharing shape, written in one stream, must give the same
// bytes either way and read back with its sharing.
void holdEntries(const RTElement& v, std::vector<RTEPairHandle>& held) {
  if (v.domainID() != emptyDict().domainID()) return;
  for (auto it = rec(v).Contents.begin(&ID_Set::DefaultCondition::Instance()); it.more(); it.next()) {
    held.push_back(it.datum());
    holdEntries(it.datum()->Key, held);
    holdEntries(it.datum()->Value, held);
  }
}

TEST_F(DictionaryTest, SharingShapesGiveTheBytesOfTheTablePath) {
  // A copy of a dictionary value holds its root once more, so each shape is built from
  // temporaries and written by reference: roots held once wherever the shape allows.
  auto makeBig = [] {
    RTElement d = emptyDict();
    for (int64_t i = 0; i < 300; ++i) d = d.set(I(i * 7919 % 1000), I(i));
    return d;
  };
  const RTElement big = makeBig();
  const RTElement grown = big.set(I(5000), I(1)).set(I(17), I(-17));
  const RTElement shrunk = big.set(I(7919 % 1000), RTElement());
  // Inner versions sharing units, each root held by one entry's value.
  RTElement inner = makeBig(), innerGrown = inner.set(I(-3), I(3));
  const RTElement versions = emptyArray().set(I(0), inner).set(I(1), innerGrown).set(I(2), dictOf({{1, 1}}));
  inner = innerGrown = RTElement();
  // An outer entry shared by two versions of the outer dictionary: the inner one below it
  // is walked once.
  const RTElement outer = emptyArray().set(I(0), makeBig()).set(I(1), makeBig().set(I(1), I(1)));
  const RTElement outerGrown = outer.set(I(2), I(2));
  const RTElement keyed = emptyDict().set(makeBig(), I(1)).set(I(2), makeBig());
  const RTElement twiceInside = emptyArray().set(I(0), big).set(I(1), big);
  // A one-entry set's root unit may sit inside the set grown from it, held twice.
  const RTElement one = dictOf({{1, 1}}), two = one.set(I(2), I(2));
  std::mt19937_64 rng(41);
  std::vector<RTElement> randoms;
  {
    std::vector<RTElement> made;
    for (int i = 0; i < 8; ++i) randoms.push_back(randomValue(rng, 4, made));
  }
  struct Case {
    const char* name;
    std::vector<const RTElement*> values;  // written one after another in one stream
  };
  std::vector<const RTElement*> allRandoms;
  for (const RTElement& v : randoms) allRandoms.push_back(&v);
  const std::vector<Case> cases = {
      {"alone", {&big}},
      {"twice", {&big, &big}},
      {"a version after the one it grew from", {&big, &grown}},
      {"a version before the one it came from", {&grown, &big}},
      {"two versions and a smaller one", {&shrunk, &grown, &big}},
      {"inner versions", {&versions, &versions}},
      {"a shared outer entry", {&outer, &outerGrown}},
      {"a shared outer entry, the later version first", {&outerGrown, &outer}},
      {"as a key and as a value", {&keyed}},
      {"twice inside one", {&twiceInside, &big}},
      {"a root inside a version grown from it", {&one, &two}},
      {"random nested values with shared parts", allRandoms},
  };
  auto writeAll = [](const std::vector<const RTElement*>& values) {
    return write<DataWriter>([&](DataWriter& s) {
      PushGuard<DataWriter> top(s, kw::get(kw::Top), false);
      for (const RTElement* v : values) s.process(*v, kw::get(kw::Value), false);
    });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes sole = writeAll(c.values);
    ASSERT_FALSE(failed()) << logText();
    std::vector<RTEPairHandle> held;
    for (const RTElement* v : c.values) holdEntries(*v, held);
    EXPECT_EQ(sole, writeAll(c.values));
    held.clear();
    std::vector<RTElement> back(c.values.size());
    read<DataReader>(sole, [&](DataReader& s) {
      PushGuard<DataReader> top(s, kw::get(kw::Top), false);
      for (RTElement& v : back) s.process(v, kw::get(kw::Value), false);
    });
    ASSERT_FALSE(failed()) << logText();
    for (size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(back[i] == *c.values[i]) << i;
    std::vector<const RTElement*> again;
    for (const RTElement& v : back) again.push_back(&v);
    EXPECT_EQ(writeAll(again), sole) << "read back with its sharing";
  }
}

// Plain entries of every integer width, meeting page ends at every offset in a stream,
// beside string keys, a NIL key, and nested and shared values.
RTElement mixedEntries(uint64_t seed, int count) {
  std::mt19937_64 rng(seed);
  const int64_t edges[] = {0, 15, 16, -1, -16, INT64_MIN, INT64_MAX, int64_t(1) << 40};
  std::vector<RTElement> made;
  RTElement d = emptyDict();
  for (int i = 0; i < count; ++i) {
    const int64_t n = edges[i % 8] + i * (i % 2 ? 1 : -1);
    RTElement key = i % 7 == 0 ? Create::NewString(std::to_string(n).c_str()) : I(n);
    if (i == 99) key = RTElement();
    RTElement value = i % 11 == 0 ? randomValue(rng, 2, made) : i % 5 == 0 ? RTElement::True() : I(~n);
    if (i % 13 == 0) value = RTElement::False();
    d = d.set(key, value);
  }
  return d;
}

// A dictionary of texts of every length class as keys and values: empty, one-byte varnum
// lengths, the last inline length, and shared buffers; n of them, so that their blocks
// meet page ends at every offset.
RTElement textEntries(int n) {
  RTElement texts = emptyDict();
  const unsigned lengths[] = {0, 1, 15, 16, 17, 62, 63, 64, 100};
  for (int i = 0; i < n; ++i) {
    std::string t = std::to_string(i) + "-" + std::string(lengths[i % 9], char(0x80 + i % 64));
    t.resize(std::max<size_t>(lengths[i % 9], 1), 'x');
    const RTElement key = Create::NewString(i % 9 == 0 ? "" : t.c_str());
    texts = texts.set(key, i % 4 == 0 ? key : I(i));
  }
  return texts;
}

// Runs of text keys of one length, so that the writer replays their shape with the bytes
// changed: empty, short, the 16 of a typical key and the last inline length, each with
// integer values and with text values of its own length, then keys of two lengths in turn.
RTElement sameLengthTexts(int perLength) {
  RTElement texts = emptyDict();
  int made = 0;
  auto text = [&](unsigned length) {
    std::string t(length, 'a');
    for (unsigned i = 0, n = made++; i < length; ++i, n /= 26) t[length - 1 - i] = char('a' + n % 26);
    return Create::NewString(t.c_str());
  };
  for (unsigned length : {0u, 1u, 16u, 63u})
    for (int i = 0; i < perLength; ++i) {
      const RTElement key = text(length);
      texts = texts.set(key, i % 2 == 0 ? I(i) : text(length));
    }
  for (int i = 0; i < perLength; ++i) texts = texts.set(text(i % 2 == 0 ? 5 : 40), I(-i));
  return texts;
}

// Entries whose keys and values are plain (integers, TRUE, FALSE, NIL, texts in their
// inline form) go to the output page in one step; with the annotation trail on, every
// value goes through its description instead. The bytes are the same in each writing
// configuration, for entries of every integer width and texts of every length class
// meeting page ends at every offset, beside shared texts and nested and shared values,
// and for texts of one length, whose records replay one pattern with their bytes changed.
TEST_F(DictionaryTest, PlainEntriesAreWrittenAsTheirDescriptionsWriteThem) {
  RTElement d = mixedEntries(23, 3000);
  d = d.set(I(-7), d[I(0)]);
  ASSERT_FALSE(failed()) << logText();
  // Integers, the data-less values and texts of up to 63 bytes (a window of a longer one
  // included) take the one step, and give the bytes of their descriptions; a longer text,
  // whose buffer is a pointer record, does not.
  // The writer's look-ahead knows texts by their stored number.
  EXPECT_EQ(Create::NewString("x").domainID(), kStringsID);
  const tarvo::basic_string<char> long64(std::string(64, 'y'), tarvo::allocator());
  const RTElement longText = Create::NewString(long64);
  const RTElement window = Create::NewString(long64.substr(tarvo::int_e<unsigned int>(1u), tarvo::int_e<unsigned int>(63u)));
  ASSERT_FALSE(failed()) << logText();
  auto inTop = [&](bool plain) {
    return write<DataWriter>([&](DataWriter& s) {
      PushGuard<DataWriter> top(s, kw::get(kw::Top), false);
      for (const RTElement& v : {I(INT64_MIN), RTElement(), RTElement::True(), Create::NewString("x"),
                                 Create::NewString(""), window, longText}) {
        const bool taken = plain && writePlainValue(s, v, kw::get(kw::Value));
        EXPECT_EQ(taken, plain && !(v == longText));
        if (!taken) s.process(v, kw::get(kw::Value), false);
      }
    });
  };
  EXPECT_EQ(inTop(true), inTop(false));
  for (const RTElement& dict : {d, textEntries(900), sameLengthTexts(300)}) {
    RTElement back;
    readTop<DataReader>(writeTopBothWays<DataWriter>(dict), back);
    ASSERT_FALSE(failed()) << logText();
    EXPECT_TRUE(back == dict);
    writeTopBothWays<ExternalWriter>(dict);
    writeTopBothWays<CodeWriter>(dict);
  }
}

// Binary readers take a new entry whose key and value are plain, pointer record and all, in
// one step; with the annotation trail on every entry goes through its description. Both
// read the same bytes to the same dictionary, for entries of every integer width meeting
// page ends at every offset beside strings, nested and shared values, and any change to
// any byte of a small stream is read, or refused with the same errors and notes, alike.
TEST_F(DictionaryTest, PlainEntriesAreReadAsTheirDescriptionsReadThem) {
  auto readBoth = [&]<typename S>(const Bytes& bytes, RTElement& viaRun, std::string& runLog, RTElement& viaSteps,
                                  std::string& stepLog) {
    readTop<S>(bytes, viaRun);
    runLog = failed() ? logText() : std::string();
    clearErrorState();
    {
      AnnotationsOn on;
      readTop<S>(bytes, viaSteps);
    }
    stepLog = failed() ? logText() : std::string();
    clearErrorState();
  };

  RTElement d = mixedEntries(29, 800);
  // An entry met twice: the second meeting is a REPEAT of the first.
  d = d.set(emptyDict(), emptyDict().set(I(1), I(2)));
  d = d.set(I(-7), d[I(0)]);
  d = d.set(I(-8), d[emptyDict()]);
  // Texts of every length class as keys and values, their blocks meeting page ends at every
  // offset (shared buffers go by steps).
  RTElement texts = textEntries(900);
  ASSERT_FALSE(failed()) << logText();
  auto whole = [&]<typename W, typename R>(const RTElement& dict) {
    RTElement viaRun, viaSteps;
    std::string runLog, stepLog;
    readBoth.operator()<R>(writeTop<W>(dict), viaRun, runLog, viaSteps, stepLog);
    EXPECT_EQ(runLog, "");
    EXPECT_EQ(stepLog, "");
    EXPECT_TRUE(viaRun == dict && viaSteps == dict);
    EXPECT_EQ(hashTop(viaRun), hashTop(dict));
    EXPECT_EQ(text(viaRun), text(dict));
    EXPECT_EQ(writeTop<W>(viaRun), writeTop<W>(viaSteps));
  };
  // Long runs of records of one shape, their list indices and ids crossing every varnum
  // width up to two bytes, integers of every width as keys and values, and 16-byte texts.
  RTElement oneShape = emptyDict(), oneShapeTexts = emptyDict();
  for (int i = 0; i < 300; ++i) {
    const int64_t n = int64_t(0x9E3779B97F4A7C15ull * uint64_t(i + 1)) >> (i % 64);
    oneShape = oneShape.set(I(n), I(~n ^ i));
    oneShapeTexts = oneShapeTexts.set(Create::NewString(std::to_string(1000000000000000 + i * 7919).c_str()), I(n));
  }
  for (const RTElement* dict : {&d, &texts, &oneShape, &oneShapeTexts}) {
    whole.operator()<DataWriter, DataReader>(*dict);
    whole.operator()<ExternalWriter, ExternalReader>(*dict);
  }

  // Every byte after the header of small streams changed in turn: item counts, keywords,
  // types, numbers, domains, ids, text lengths and forms all go wrong somewhere.
  const RTElement small = emptyDict().set(I(1), I(-300)).set(I(70000), RTElement()).set(I(2), RTElement::True());
  const RTElement smallTexts = emptyDict()
                                   .set(Create::NewString("abc"), Create::NewString(""))
                                   .set(Create::NewString(""), I(5))
                                   .set(I(3), Create::NewString("0123456789abcdefg"));
  // And the records about the end of the first input page, matched across it.
  RTElement pageEnd = emptyDict();
  for (int i = 0; i < 24; ++i) pageEnd = pageEnd.set(Create::NewString(std::string(20 + i, 'p').c_str()), I(i));
  // Records of the shape of the one before them, matched by the pattern taken from it: any
  // byte of theirs changed, constant or variable, is read or refused as the steps do.
  const RTElement sameShape = emptyDict().set(I(1), I(-300)).set(I(70000), I(2)).set(I(INT64_MIN), I(15)).set(I(16), I(INT64_MAX));
  RTElement sameShapeTexts = emptyDict();
  for (int i = 0; i < 4; ++i) sameShapeTexts = sameShapeTexts.set(Create::NewString(std::string(16, char('a' + i)).c_str()), I(i * 999));
  struct Stream {
    const RTElement* value;
    size_t from, to;  // the bytes changed
  };
  int refused = 0;
  for (const Stream& stream : {Stream{&small, kHeaderSize, SIZE_MAX}, Stream{&smallTexts, kHeaderSize, SIZE_MAX},
                               Stream{&pageEnd, 1024 - 96, 1024 + 32}, Stream{&sameShape, kHeaderSize, SIZE_MAX},
                               Stream{&sameShapeTexts, kHeaderSize, SIZE_MAX}}) {
    const Bytes bytes = writeTop<DataWriter>(*stream.value);
    ASSERT_TRUE(stream.to == SIZE_MAX || bytes.size() > stream.to);
    for (size_t at = stream.from; at < std::min(stream.to, bytes.size()); ++at) {
      // A bit, the none byte, and a varnum head's form and width.
      for (const unsigned char to : {uint8_t(bytes[at] ^ 1), uint8_t(0xFF), uint8_t(bytes[at] ^ 0x40), uint8_t(bytes[at] ^ 0x10)}) {
        if (to == bytes[at]) continue;
        Bytes changed = bytes;
        changed[at] = to;
        RTElement viaRun, viaSteps;
        std::string runLog, stepLog;
        readBoth.operator()<ExternalReader>(changed, viaRun, runLog, viaSteps, stepLog);
        ASSERT_EQ(runLog, stepLog) << "byte " << at << " set to " << int(to);
        if (runLog.empty()) {
          ASSERT_TRUE(viaRun == viaSteps) << "byte " << at << " set to " << int(to);
          ASSERT_EQ(hashTop(viaRun), hashTop(viaSteps));
        } else {
          ++refused;
        }
      }
    }
  }
  EXPECT_GT(refused, 0);

  // The declared binary limit at a text's length, just under it, nothing, and the global
  // maximum.
  {
    const Bytes bytes = writeTop<DataWriter>(emptyDict().set(Create::NewString("0123456789abcdefg"), I(1)));
    const uint8_t limitField[] = {0x94, 0x05, 0x8F, 0x04};
    const auto at = std::search(bytes.begin(), bytes.begin() + kHeaderSize, std::begin(limitField), std::end(limitField));
    ASSERT_NE(at, bytes.begin() + kHeaderSize);
    const size_t limitAt = static_cast<size_t>(at - bytes.begin()) + sizeof limitField;
    for (const uint64_t limit : {uint64_t(17), uint64_t(16), uint64_t(0), uint64_t(1) << 32}) {
      SCOPED_TRACE(limit);
      Bytes changed = bytes;
      for (int i = 0; i < 8; ++i) changed[limitAt + i] = static_cast<uint8_t>(limit >> (8 * i));
      RTElement viaRun, viaSteps;
      std::string runLog, stepLog;
      readBoth.operator()<DataReader>(changed, viaRun, runLog, viaSteps, stepLog);
      EXPECT_EQ(runLog, stepLog);
      EXPECT_EQ(runLog.empty(), limit >= 17) << runLog;
      if (limit < 17) {
        EXPECT_NE(runLog.find("exceeds declared length limit of " + std::to_string(limit)), std::string::npos);
      }
      EXPECT_TRUE(viaRun == viaSteps);
    }
  }

  // A plain value the external filter refuses, as a key and as a value.
  for (const RTElement& withMax : {emptyDict().set(I(1), RTElement::Max()), emptyDict().set(RTElement::Max(), I(1))}) {
    RTElement viaRun, viaSteps;
    std::string runLog, stepLog;
    readBoth.operator()<ExternalReader>(writeTop<DataWriter>(withMax), viaRun, runLog, viaSteps, stepLog);
    EXPECT_NE(runLog.find("is not allowed in externally streamed data"), std::string::npos) << runLog;
    EXPECT_EQ(runLog, stepLog);
  }
}

// ---- nesting --------------------------------------------------------------------------------

TEST_F(DictionaryTest, ADictionaryNestedVeryDeeplyIsWalkedOrRefusedWithoutRecursion) {
  // Nesting stops at the bound, whatever the stack or the machine's load; what was made is
  // walked whole by every walk.
  RTElement deep = emptyDict();
  int made = 1;
  for (int i = 0; i < 100000; ++i) {
    const RTElement next = emptyDict().set(I(1), deep);
    if (next.isNil()) break;
    deep = next;
    ++made;
  }
  EXPECT_EQ(made, tarvo::kMaxValueDepth);
  EXPECT_TRUE(logHas("EVAL_ERROR: Value nested deeper than 256 levels")) << logText();
  clearErrorState();

  EXPECT_GT(deep.Visualize(false).length().v(), 0u);
  const Bytes bytes = writeTop<DataWriter>(deep);
  RTElement back;
  readTop<DataReader>(bytes, back);
  EXPECT_NE(hashTop(deep), HashCode::MissingHash0);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(hashTop(back), hashTop(deep));

  // Equal in content, both ways and in order, against a twin sharing nothing with it.
  RTElement twin = emptyDict();
  for (int i = 1; i < made; ++i) twin = emptyDict().set(I(1), twin);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(deep == twin);
  EXPECT_TRUE(twin == deep);
  EXPECT_TRUE(back == twin);
  EXPECT_FALSE(deep < twin || twin < deep);
  EXPECT_TRUE(deep == emptyDict().set(I(1), deep[I(1)]));
  EXPECT_FALSE(failed()) << logText();
  twin = RTElement();
  back = RTElement();
  deep = RTElement();  // dropped through the trie's release queue
  EXPECT_FALSE(failed());
}

// Each level holds the one below twice: the trie holds every level once, the text would
// hold the innermost 2^40 times, past the bound on pieces. A long text held by a value read
// back once passes the bound on characters printed 1024 times. Both are refused; a wide value
// within the bounds prints whole.
TEST_F(DictionaryTest, AValueWhoseTextWouldPassTheBoundsIsRefusedByThePrinter) {
  RTElement doubled = emptyDict().set(I(7), I(8));
  for (int i = 0; i < 40; ++i) doubled = emptyDict().set(I(1), doubled).set(I(2), doubled);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(doubled.Visualize(false).length().v(), 0u);
  EXPECT_TRUE(logHas("Value too large to print")) << logText();
  clearErrorState();

  const std::string longText(100000, 'x');
  RTElement held = emptyDict().set(I(1), Create::NewString(longText.c_str()));
  for (int i = 0; i < 10; ++i) held = emptyDict().set(I(1), held).set(I(2), held);
  const Bytes bytes = writeTop<DataWriter>(held);
  ASSERT_FALSE(failed()) << logText();
  ASSERT_LT(bytes.size(), 2 * longText.size());
  RTElement back;
  readTop<DataReader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(back.Visualize(false).length().v(), 0u);
  EXPECT_TRUE(logHas("Value too large to print")) << logText();
  clearErrorState();

  RTElement wide = emptyDict();
  for (int64_t i = 0; i < 20000; ++i) wide = wide.set(I(i), I(i));
  const tarvo::basic_string<char> text = wide.Visualize(false);
  EXPECT_FALSE(failed()) << logText();
  EXPECT_GT(text.length().v(), 200000u);
}

TEST_F(DictionaryTest, OnASmallStackEveryWalkStopsWithAnErrorBeforeTheStackRunsOut) {
  // At the bound on nesting, yet needing far more than a quarter of a megabyte of frames to
  // write, read or hash: the guard on the native stack stops each walk first.
  RTElement deep = emptyDict();
  for (int i = 1; i < tarvo::kMaxValueDepth; ++i) deep = emptyDict().set(I(1), deep);
  const Bytes bytes = writeTop<DataWriter>(deep);
  ASSERT_FALSE(failed()) << logText();

  std::vector<std::pair<const char*, std::string>> logs;
  // Above the guard's reserve, which the sanitizer build makes larger.
#ifdef TARVO_ADDRESS_SANITIZER
  constexpr size_t kSmallStack = 512 * 1024;
#else
  constexpr size_t kSmallStack = 256 * 1024;
#endif
  runOnStack(kSmallStack, [&] {
    auto step = [&](const char* name, auto&& walk) {
      walk();
      logs.emplace_back(name, failed() ? logText() : std::string("no error"));
      clearErrorState();
    };
    step("write", [&] { writeTop<DataWriter>(deep); });
    step("read", [&] { RTElement back; readTop<DataReader>(bytes, back); });
    step("hash", [&] { hashTop(deep); });
    step("compare", [&] { (void)(deep == emptyDict().set(I(1), deep[I(1)])); });
    step("key code", [&] { emptyDict().set(deep[I(1)], I(1)); });
    // A shallow value still goes through on this stack; dropping never recursed.
    step("shallow", [&] { writeTop<DataWriter>(emptyDict().set(I(1), dictOf({{2, 3}}))); });
    step("drop", [&] { deep = RTElement(); });
  });
  ASSERT_EQ(logs.size(), 7u);
  for (size_t i = 0; i < 5; ++i)
    EXPECT_NE(logs[i].second.find("Object nesting too deep for the native stack"), std::string::npos)
        << logs[i].first << "\n" << logs[i].second;
  EXPECT_EQ(logs[5].second, "no error");
  EXPECT_EQ(logs[6].second, "no error");
}

// An INTEGER or short STRING key is looked up over its code on the stack: nothing is
// allocated, found or not.
TEST_F(DictionaryTest, LookingUpACommonKeyAllocatesNothing) {
  const RTElement d = dictOf({{1, 10}, {123456789012, 20}}).set(Create::NewString("name"), I(30));
  const struct {
    RTElement key;
    std::optional<int64_t> value;
  } cases[] = {{I(1), 10}, {I(123456789012), 20}, {I(2), std::nullopt}, {Create::NewString("name"), 30},
               {Create::NewString("other"), std::nullopt}};
  RecordingAllocator* recording = new RecordingAllocator();
  tarvo::allocator keep(recording);
  for (const auto& c : cases) {
    SCOPED_TRACE(text(c.key));
    RTElement found;
    {
      AllocatorScope scope(recording);
      found = D_ImmutableDictionary::lookup(d, c.key);
    }
    EXPECT_TRUE(c.value ? found == I(*c.value) : found.isNil());
  }
  EXPECT_EQ(recording->m_requests.size(), 0u);
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(DictionaryTest, StringAndIntegerKeysAreDifferentKeys) {
  const RTElement one = Create::NewString("1");
  RTElement d = emptyDict().set(I(1), I(10)).set(one, I(11));
  EXPECT_EQ(sizeOf(d), 2u);
  EXPECT_TRUE(d[I(1)] == I(10));
  EXPECT_TRUE(d[one] == I(11));
  const RTElement array = dictOf({{0, 5}, {1, 6}}, true);
  EXPECT_TRUE(array[one].isNil()) << "the text \"1\" is not the index 1";
  const tarvo::basic_string<char> name("name", tarvo::int_e<unsigned int>(4u), tarvo::allocator());
  EXPECT_TRUE(emptyDict().set(name, I(3))[Create::NewString("name")] == I(3));
  // INTEGER key codes (domain 4) sort before STRING ones (domain 5); a text key turns an
  // array's printed form into a dictionary's.
  EXPECT_EQ(text(array.set(Create::NewString("x"), I(7))), "(0->5,1->6,\"x\"->7,)");
  EXPECT_EQ(text(emptyDict().set(Create::NewString("a"), RTElement::True())), "(\"a\",)");
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(DictionaryTest, HashMetadataAsADictionaryReadsBack) {
  HashCode code = HashCode::MissingHash0;
  code.metadata() = HashCode::Metadata(HashType::BL2B, VersionNumber{1, 0});
  const RTElement meta = D_HashCode::instance().getMetaData(D_HashCode::create(code));
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(meta[Create::NewString("hash_type")] == Create::NewString("BL2B"));
  EXPECT_TRUE(meta[Create::NewString("hash_shape_version")][Create::NewString("maj")] == I(1));
  EXPECT_TRUE(meta[Create::NewString("hash_shape_version")][Create::NewString("min")] == I(0));
  CallContext call(context, RTElement());
  const HashCode::Metadata back = HashCode::Metadata::constuctFromRTElement(call, meta);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(back == HashCode::Metadata(HashType::BL2B, VersionNumber{1, 0}));

  // An INTEGER major; absent keys give the default type and 1.0.
  const RTElement s256 = emptyDict().set(Create::NewString("hash_type"), Create::NewString("S256"))
                             .set(Create::NewString("hash_shape_version"), I(3));
  EXPECT_TRUE(HashCode::Metadata::constuctFromRTElement(call, s256) == HashCode::Metadata(HashType::S256, VersionNumber{3, 0}));
  EXPECT_TRUE(HashCode::Metadata::constuctFromRTElement(call, emptyDict()) ==
              HashCode::Metadata(DefaultHashType::instance(), VersionNumber{1, 0}));
  ASSERT_FALSE(failed()) << logText();

  struct Case {
    RTElement version;
    const char* message;
  };
  const RTElement maj = Create::NewString("maj"), min = Create::NewString("min");
  const Case cases[] = {
      {I(65536), "Hash shape version number out of range (0 to 65535): 65536"},
      {I(-1), "Hash shape version number out of range (0 to 65535): -1"},
      {emptyDict().set(maj, I(1)).set(min, I(70000)), "out of range (0 to 65535): 70000"},
      {emptyDict().set(min, I(1)), "Major version not provided."},
      {emptyDict().set(maj, Create::NewString("1")), "Invalid value domain. Expected INTEGER, but observed STRING"},
      {RTElement::True(), "Invalid domain for 'hash_shape_version'. Expected either INTEGER or IMMUTABLE_DICTIONARY, but observed TRUE"},
  };
  for (const Case& c : cases) {
    clearErrorState();
    HashCode::Metadata::constuctFromRTElement(call, emptyDict().set(Create::NewString("hash_shape_version"), c.version));
    EXPECT_TRUE(logHas(c.message)) << c.message << "\n" << logText();
  }
  clearErrorState();
  HashCode::Metadata::constuctFromRTElement(call, emptyDict().set(Create::NewString("hash_type"), I(1)));
  EXPECT_TRUE(logHas("Invalid domain for 'hash_type'. Expected string, but observed INTEGER")) << logText();
  clearErrorState();
  EXPECT_TRUE(D_HashCode::instance().getMetaData(I(1)).isNil());
  EXPECT_TRUE(logHas("Invalid value domain. Expected HASH_CODE, but observed INTEGER")) << logText();
}

}  // namespace
