// The one bound on how deeply values nest: every walk gets through a value at the bound,
// whatever its shape, on a stack of the documented size; one level more is refused where
// the value would be made, by insertion, by making a dictionary or a blinded view from a
// set, by extending a reference and by reading, with the inputs unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "domains/blinded_dictionary.h"
#include "domains/creators.h"
#include "domains/domain_reference.h"
#include "domains/hash_code.h"
#include "domains/immutable_dictionary.h"
#include "domains/integers.h"
#include "domains/value_depth.h"
#include "eval/data_element_stream.h"
#include "eval/eval_context.h"
#include "eval/packet.h"
#include "general/sanitizer.h"
#include "support/blinded_view.h"
#include "support/merkle_reveal.h"
#include "support/raw_stream.h"
#include "support/streamer_support.h"
#include "support/thread_stack.h"

namespace {

using namespace stream_test;

constexpr int kBound = tarvo::kMaxValueDepth;
// What the walks at the bound may take of a thread's stack (value_depth.h), the guard's
// reserve included: half an 8 MB main thread in the sanitizer build.
#ifdef TARVO_ADDRESS_SANITIZER
constexpr size_t kWalkStack = 4u << 20;
#else
constexpr size_t kWalkStack = 2u << 20;
#endif

RTElement I(int64_t n) { return Create::NewInteger(static_cast<long long>(n)); }
RTElement emptyDict() { return Create::NewImmutableDictionary(false); }
RTElement str(const std::string& s) { return Create::NewString(s.c_str()); }

RTEPairHandle entryOf(const RTElement& key, const RTElement& value) {
  return RTEPairHandle(tarvo::AllocatorStack::instance().current()->construct_counted<RTEPair>(key, value));
}

std::string text(const RTElement& v) {
  const tarvo::basic_string<char> t = v.Visualize(false);
  return t.raw_data() ? std::string(t.raw_data(), t.length().v()) : std::string();
}

bool refusedForDepth() { return failed() && logHas("EVAL_ERROR: Value nested deeper than 256 levels"); }

// levels dictionaries around inner, each holding the one below under the key 1 (or as its
// key, mapped to 1).
RTElement nest(RTElement inner, int levels, bool asKey = false) {
  for (int i = 0; i < levels; ++i) inner = asKey ? emptyDict().set(inner, I(1)) : emptyDict().set(I(1), inner);
  return inner;
}

// A view of d showing the entries of the given keys, every other subtree hidden.
RTElement blind(const RTElement& d, const std::vector<RTElement>& shown) {
  std::vector<TidbitVector> codes;
  for (const RTElement& k : shown) codes.push_back(k.getDomain()->getKeyCode(k));
  return viewShowing(d, codes, HashType::BL2B);
}

// Nodes on the way from d's root to key's leaf.
int nodesAbove(const RTElement& d, const RTElement& key) {
  ID_Set::Path path(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  const ID_Set& set = D_ImmutableDictionary::data(d).Contents;
  if (!set.FindSpecial(key.getDomain()->getKeyCode(key), path)) return -1;
  return int(path.size().v()) - 1;
}

// Keys "a", "ab", "abc", ... each with a sibling that ends in "#", until the longest chain
// key, in last, hangs under trieDepth nodes.
RTElement prefixChain(int trieDepth, RTElement& last) {
  RTElement d = emptyDict();
  std::string key;
  do {
    const std::string sibling = key + "#";
    key += char('a' + key.size() % 26);
    last = str(key);
    d = d.set(last, I(int64_t(key.size()))).set(str(sibling), I(0));
  } while (nodesAbove(d, last) < trieDepth);
  return d;
}

class ValueDepthTest : public ErrorStateTest {
 protected:
  RTElement ref(std::initializer_list<RTElement> keys = {}) {
    RTElement r = D_Reference::createGlobal(context, tarvo::basic_string<char>("g", tarvo::allocator()));
    for (const RTElement& k : keys) r = D_Reference::expandOne(r, k);
    return r;
  }

  Packet packet;
  EvalContext context{packet, true};
};

// ---- at the bound ---------------------------------------------------------------------------

TEST_F(ValueDepthTest, EveryWalkGetsThroughAValueAtTheBoundOnTheDocumentedStack) {
  // Each built twice, sharing nothing, so that one is walked with no digest cached.
  struct Case {
    const char* name;
    std::function<RTElement()> make;
  };
  RTElement chainKey;
  const Case cases[] = {
      {"dictionaries around an integer", [] { return nest(I(7), kBound); }},
      {"dictionaries around an empty one", [] { return nest(emptyDict(), kBound - 1); }},
      {"dictionaries around a hash code", [] { return nest(Create::NewHashCode(HashCode::NullIndicator0), kBound); }},
      {"dictionaries held as keys", [] { return nest(str("k"), kBound, true); }},
      {"a wide dictionary, one entry at the bound",
       [] {
         RTElement d = emptyDict();
         for (int i = 0; i < 50; ++i) d = d.set(I(i), nest(I(i), i));
         return d.set(I(99), nest(I(0), kBound - 1));
       }},
      {"views of dictionaries, nested",
       [] {
         RTElement v = I(5);
         while (value_depth::of(v) + 2 <= kBound) v = blind(emptyDict().set(I(1), v).set(I(2), I(2)), {I(1)});
         return nest(v, kBound - value_depth::of(v));
       }},
      {"a view of the deepest trie",
       [] {
         RTElement last;
         const RTElement d = prefixChain(tarvo::kMaxBlindedTrieDepth, last);
         return blind(d, {last});
       }},
      {"references in one another's keys",
       [this] {
         RTElement r = ref({I(1)});
         for (int i = 1; i < kBound; ++i) r = D_Reference::expandOne(ref(), r);
         return r;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RTElement value = c.make(), twin = c.make();
    ASSERT_FALSE(failed()) << logText();
    ASSERT_EQ(value_depth::of(value), kBound);
    const bool external = value.domainID() != D_Reference::instance().id();
    std::vector<std::string> logs;
    runOnStack(kWalkStack, [&] {
      auto step = [&](const char* walk, auto&& body) {
        body();
        if (failed()) logs.push_back(std::string(walk) + ": " + logText());
        clearErrorState();
      };
      HashCode hash, twinHash;
      Bytes bytes, again, outside;
      RTElement back, outsideBack;
      step("hash", [&] { hash = hashTop(value); });
      step("hash the twin", [&] { twinHash = hashTop(twin); });
      step("compare", [&] {
        if (!(value == twin) || !(twin == value) || value < twin || twin < value) logs.push_back("compare: unequal");
      });
      step("print", [&] {
        if (text(value).empty()) logs.push_back("print: empty");
      });
      step("write", [&] { bytes = writeTop<DataWriter>(value); });
      step("read", [&] { readTop<DataReader>(bytes, back); });
      step("write back", [&] { again = writeTop<DataWriter>(back); });
      if (external) {
        step("write outside", [&] { outside = writeTop<ExternalWriter>(value); });
        step("read outside", [&] { readTop<ExternalReader>(outside, outsideBack); });
      }
      EXPECT_EQ(hash, twinHash);
      EXPECT_NE(hash, HashCode::MissingHash0);
      EXPECT_TRUE(back == value);
      EXPECT_EQ(hashTop(back), hash);
      EXPECT_EQ(again, bytes);
      if (external) {
        EXPECT_EQ(hashTop(outsideBack), hash);
      }
    });
    EXPECT_TRUE(logs.empty()) << logs.front();
    clearErrorState();
  }
}

// ---- one past it ----------------------------------------------------------------------------

TEST_F(ValueDepthTest, OnePastTheBoundTheOperationThatWouldMakeItFailsAndItsInputsAreUnchanged) {
  const RTElement deep = nest(I(7), kBound);
  const RTElement holder = emptyDict().set(I(1), I(2)).set(I(3), I(4));
  const HashCode deepHash = hashTop(deep), holderHash = hashTop(holder);
  const std::string holderText = text(holder);
  ASSERT_FALSE(failed()) << logText();

  RTElement last;
  const RTElement chain = prefixChain(tarvo::kMaxBlindedTrieDepth + 1, last);
  ASSERT_FALSE(failed()) << logText();
  ID_Set deepSet = D_ImmutableDictionary::data(holder).Contents;
  deepSet = deepSet.Insert(entryOf(I(5), deep));
  const RTElement deepRef = [&] {
    RTElement r = ref({I(1)});
    for (int i = 1; i < kBound; ++i) r = D_Reference::expandOne(ref(), r);
    return r;
  }();
  ASSERT_FALSE(failed()) << logText();

  struct Case {
    const char* name;
    std::function<RTElement()> make;
  };
  const Case cases[] = {
      {"as a value", [&] { return holder.set(I(5), deep); }},
      {"as a key", [&] { return holder.set(deep, I(5)); }},
      {"by name", [&] { return holder.set(tarvo::basic_string<char>("k", tarvo::allocator()), deep); }},
      {"from a set", [&] { return D_ImmutableDictionary::create(deepSet, false); }},
      {"a view of the dictionary", [&] { return blind(emptyDict().set(I(1), deep[I(1)]), {I(1)}); }},
      {"a view of a trie one node too deep", [&] { return blind(chain, {last}); }},
      {"a reference", [&] { return D_Reference::expandOne(ref(), deepRef); }},
      {"a reference keyed by it", [&] { return D_Reference::expandOne(ref(), deep); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RTElement made = c.make();
    EXPECT_TRUE(made.isNil());
    EXPECT_TRUE(refusedForDepth()) << logText();
    clearErrorState();
  }
  EXPECT_EQ(hashTop(deep), deepHash);
  EXPECT_EQ(hashTop(holder), holderHash);
  EXPECT_EQ(text(holder), holderText);
  EXPECT_EQ(value_depth::of(deep), kBound);
  // The view of the chain's shallower entries is made: the bound is on the trie shown.
  EXPECT_FALSE(blind(chain, {str("a"), str("ab")}).isNil());
  EXPECT_FALSE(failed()) << logText();
}

// A chain of 3,000 prefix keys: the dictionary is written and read back; its view showing
// the longest key is refused where it is made, the view of a shallower key is written.
TEST_F(ValueDepthTest, APrefixChainIsWrittenAndItsDeepViewRefusedWhenMade) {
  RTElement d = emptyDict(), last;
  std::string key;
  for (int i = 0; i < 1500; ++i) {
    const std::string sibling = key + "#";
    key += char('a' + i % 26);
    last = str(key);
    d = d.set(last, I(i)).set(str(sibling), I(-i));
  }
  ASSERT_EQ(D_ImmutableDictionary::size(d), 3000u);
  const Bytes bytes = writeTop<DataWriter>(d);
  RTElement back;
  readTop<DataReader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(back == d);
  EXPECT_GT(nodesAbove(d, last), tarvo::kMaxBlindedTrieDepth);

  EXPECT_TRUE(blind(d, {last}).isNil());
  EXPECT_TRUE(refusedForDepth()) << logText();
  clearErrorState();

  const RTElement view = blind(d, {str("abcdefghij")});
  ASSERT_FALSE(view.isNil()) << logText();
  RTElement viewBack;
  readTop<DataReader>(writeTop<DataWriter>(view), viewBack);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(viewBack == view);
  EXPECT_EQ(viewBack.getRootHash(), hashTop(d));
}

// ---- reading --------------------------------------------------------------------------------

// A dictionary of n entries under Top, entry i mapping i to a dictionary whose only entry
// is a REPEAT of entry i - 1 (entry 0 maps to the empty dictionary): the stream nests a few
// objects deep, the value n + 1.
template <typename Writer = DataWriter>
Bytes repeatingChain(int n) {
  uint64_t id = 1, previous = 0;
  std::vector<RawItem> members;
  for (int i = 0; i < n; ++i) {
    const uint64_t entryID = ++id;
    std::vector<RawItem> root = {num(kw::PtrState, 0)};
    if (i > 0)
      root = {num(kw::PtrState, 1), num(kw::PtrID, ++id), num(kw::Size, 1),
              obj(key(kw::Member, 0), {num(kw::PtrState, 2), num(kw::PtrID, previous)})};
    const RawItem value =
        obj(kw::Value, {num(kw::Id, 11), obj(kw::Contents, {obj(kw::Root, std::move(root))}), num(kw::IsArray, 0)});
    members.push_back(obj(key(kw::Member, uint64_t(i)),
                          {num(kw::PtrState, 1), num(kw::PtrID, entryID), num(kw::PtrType, 0),
                           obj(kw::PtrObject, {obj(kw::Key, {num(kw::Id, 4), num(kw::Value, uint64_t(i))}), value})}));
    previous = entryID;
  }
  std::vector<RawItem> root = {num(kw::PtrState, 1), num(kw::PtrID, 1), num(kw::Size, uint64_t(n))};
  for (RawItem& m : members) root.push_back(std::move(m));
  RawItem top;
  top.m_items = {num(kw::Id, 11), obj(kw::Contents, {obj(kw::Root, std::move(root))}), num(kw::IsArray, 0)};
  return writeTop<Writer>(top);
}

TEST_F(ValueDepthTest, AStreamWhoseEntriesRepeatTheOneBeforeIsReadUpToTheBound) {
  {
    const Bytes bytes = repeatingChain(kBound - 1);
    RTElement back;
    readTop<DataReader>(bytes, back);
    ASSERT_FALSE(failed()) << logText();
    EXPECT_EQ(value_depth::of(back), kBound);
    EXPECT_EQ(D_ImmutableDictionary::size(back), uint64_t(kBound - 1));
    // Written out in full, nested as deep as the value: within the stream's limits.
    RTElement again;
    readTop<DataReader>(writeTop<DataWriter>(back), again);
    ASSERT_FALSE(failed()) << logText();
    EXPECT_TRUE(again == back);
  }
  for (const int n : {kBound, 4 * kBound}) {
    SCOPED_TRACE(n);
    RTElement back = I(7), outside = I(7);
    readTop<DataReader>(repeatingChain(n), back);
    EXPECT_TRUE(refusedForDepth()) << logText();
    clearErrorState();
    readTop<ExternalReader>(repeatingChain<ExternalWriter>(n), outside);
    EXPECT_TRUE(refusedForDepth()) << logText();
    clearErrorState();
    EXPECT_TRUE(back == I(7));
    EXPECT_TRUE(outside == I(7));
  }
}

// Values one past the bound, put together record by record as no operation of the engine
// would, written as a hostile writer could: each reader refuses them.
TEST_F(ValueDepthTest, AValuePastTheBoundWrittenByHandIsRefusedOnReading) {
  RTElement chainKey;
  const RTElement chain = prefixChain(tarvo::kMaxBlindedTrieDepth + 1, chainKey);
  const RTElement deep = nest(I(7), kBound);
  ASSERT_FALSE(failed()) << logText();

  RTElement dict(D_ImmutableDictionary::instance());
  D_ImmutableDictionary::data(dict).Contents =
      D_ImmutableDictionary::data(emptyDict()).Contents.Insert(entryOf(I(1), deep));
  // The view of the chain's longest key, whose trie is one node too deep.
  std::vector<TidbitVector> codes{chainKey.getDomain()->getKeyCode(chainKey)};
  RTElement view(D_BlindedDictionary::instance());
  D_BlindedDictionary::data(view).Contents = setShowing(chain, codes, HashType::BL2B);
  ASSERT_FALSE(failed()) << logText();

  for (const RTElement* value : {&dict, &view}) {
    ASSERT_EQ(value_depth::of(*value), kBound + 1);
    const Bytes bytes = writeTop<DataWriter>(*value);
    ASSERT_FALSE(failed()) << logText();
    RTElement back = I(7);
    readTop<DataReader>(bytes, back);
    EXPECT_TRUE(refusedForDepth()) << logText();
    clearErrorState();
    EXPECT_TRUE(back == I(7));
  }
}

}  // namespace
