/*
 * Checks an ordered map, and briefly the set, for insertion, lookup, erasure, behaviour under
 * refused allocations and the iteration order for several key types. The fixture gives each test a
 * fresh inspecting allocator, so a test can count live blocks or cut off further allocations
 * through the raw pointer while the map works through the handle. Key order is read by walking the
 * map from begin() to end(). A random run against std::map covers the mix of operations.
 */
#include "general/containers/tarvo_map_impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "general/containers/tarvo_string_impl.h"
#include "support/error_state.h"
#include "support/inspecting_allocator.h"

namespace {

using ::testing::ElementsAre;

class MapTest : public ErrorStateTest {
 protected:
  // The base fixture is set up first. The handle then holds the new allocator, and `alloc` is a
  // plain view of the same object that must not be used once the handle is gone.
  void SetUp() override {
    ErrorStateTest::SetUp();
    alloc = new InspectingAllocator;
    handle = tarvo::allocator(alloc);
  }
  InspectingAllocator* alloc = nullptr;
  tarvo::allocator handle{nullptr};
};

template <typename Map>
auto keysOf(const Map& m) {
  // The key type is stripped of const and reference, because a vector cannot hold elements of such
  // a type.
  std::vector<std::remove_cvref_t<decltype(m.begin()->key)>> keys;
  for (const auto& entry : m) keys.push_back(entry.key);
  return keys;
}

TEST_F(MapTest, AtInsertsOnReadAndThenStoresInPlace) {
  tarvo::map<unsigned int, void*> m(handle);
  // Reading an absent key through at() creates its entry with a null value. The reference leads to
  // the stored value, so the assignment below is visible through find().
  void*& slot = m.at(7);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(m.size(), 1u);
  int object;
  slot = &object;
  auto it = m.find(7);
  ASSERT_FALSE(it == m.end());
  EXPECT_EQ(it->value, &object);

  int live = alloc->liveCount();
  EXPECT_EQ(&m.at(7), &slot);  // a present key allocates nothing
  EXPECT_EQ(alloc->liveCount(), live);
  EXPECT_EQ(m.size(), 1u);
  // Unlike at(), find() never inserts: the size is still 1 after looking for 8.
  EXPECT_TRUE(m.find(8) == m.end());
  EXPECT_EQ(m.size(), 1u);
}

TEST_F(MapTest, ThreeArgumentInsertKeepsTheFirstValue) {
  tarvo::map<int, int> m(handle);
  // Starts at the end position, so a usable value afterwards shows that insert() has set it.
  tarvo::map<int, int>::iterator it = m.end();
  EXPECT_TRUE(m.insert(4, 40, it));
  EXPECT_EQ(it->value, 40);
  EXPECT_EQ(m.size(), 1u);
  tarvo::map<int, int>::iterator again = m.end();
  // On a duplicate key the iterator is pointed at the existing entry and the new value, 99, is
  // dropped.
  EXPECT_FALSE(m.insert(4, 99, again));
  EXPECT_TRUE(again == it);
  EXPECT_EQ(again->value, 40);
  EXPECT_EQ(m.size(), 1u);
  m.insert(4, 77);  // the two-argument form keeps it too
  EXPECT_EQ(m.at(4), 40);
  EXPECT_FALSE(ErrorStack::instance().hasError());
}

TEST_F(MapTest, AllocationFailures) {
  tarvo::map<int, int> m(handle);
  m.at(1) = 10;
  // From here on each request is refused; the entry for key 1 already has its block.
  alloc->m_allowed = 0;
  {
    FlagStack::FlagStackGuard scope;
    int& failed = m.at(2);
    EXPECT_TRUE(FlagStack::instance().top());
    EXPECT_EQ(failed, 0);
    failed = 5;  // a caller ignoring the flag writes into the shared failure value
    // Both failures hand out the same element, and it is reset to 0 each time, which wipes the 5
    // written above.
    EXPECT_EQ(&m.at(3), &failed);
    EXPECT_EQ(failed, 0) << "a stale failure value reached a later caller";
  }
  clearErrorState();
  {
    FlagStack::FlagStackGuard scope;
    // Set to begin() rather than end(), so that an iterator left alone can be told from one reset
    // to the end.
    auto it = m.begin();
    EXPECT_FALSE(m.insert(9, 90, it));
    EXPECT_TRUE(FlagStack::instance().top());
    EXPECT_TRUE(it == m.begin()) << "the iterator is left as the caller set it";
  }
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.at(1), 10);
  EXPECT_EQ(logText(), "EVAL_ERROR: Inspecting allocator refused\n");
}

TEST_F(MapTest, RandomOperationsMatchStdMap) {
  std::mt19937 random(42);
  tarvo::map<unsigned int, unsigned int> m(handle);
  std::map<unsigned int, unsigned int> model;
  for (int step = 0; step < 20000; ++step) {
    // Only 500 keys over 20000 steps, so each operation meets present as well as absent keys.
    unsigned key = random() % 500;
    switch (random() % 4) {
      case 0:
        m.at(key) = step;
        model[key] = step;
        break;
      case 1: {
        auto it = m.end();
        EXPECT_EQ(m.insert(key, step, it), model.emplace(key, step).second);
        // The key is certain to be in the model after emplace(), so this lookup adds nothing to
        // it.
        EXPECT_EQ(it->value, model[key]);
        break;
      }
      case 2:
        m.erase(key);
        model.erase(key);
        break;
      default: {
        auto it = m.find(key);
        auto expected = model.find(key);
        // An assertion rather than an expectation: continuing after a mismatch could dereference
        // the end iterator.
        ASSERT_EQ(it == m.end(), expected == model.end());
        if (expected != model.end()) {
          EXPECT_EQ(it->value, expected->second);
        }
      }
    }
  }
  std::vector<std::pair<unsigned, unsigned>> seen;
  for (const auto& entry : m) seen.emplace_back(entry.key, entry.value);
  EXPECT_EQ(seen, (std::vector<std::pair<unsigned, unsigned>>(model.begin(), model.end())));
  // One live block per entry, so erased entries have given theirs back.
  EXPECT_EQ(alloc->liveCount(), static_cast<int>(model.size()));
}

// ---- key orders: part of every stored format ---------------------------------------------

TEST_F(MapTest, NumberKeyOrders) {
  tarvo::map<int, int> signedKeys(handle);
  for (int k : {3, -1, 0, -7}) signedKeys.at(k);
  EXPECT_THAT(keysOf(signedKeys), ElementsAre(-7, -1, 0, 3));
  tarvo::map<unsigned int, int> unsignedKeys(handle);
  // The largest value must come last; compared as signed it would be -1 and come first.
  for (unsigned k : {4294967295u, 0u, 17u}) unsignedKeys.at(k);
  EXPECT_THAT(keysOf(unsignedKeys), ElementsAre(0u, 17u, 4294967295u));
}

enum SignedKind : int { KindNegative = -2, KindOne = 1, KindTwo = 2 };

TEST_F(MapTest, PairKeysCompareFirstAsSignedThenSecond) {
  using Key = tarvo::pair<SignedKind, unsigned short>;
  tarvo::map<Key, int> m(handle);
  // The negative kind leads although its second part is the largest, 65535. The second part
  // decides only between equal kinds: (2, 0) before (2, 1).
  for (Key k : {Key(KindTwo, 1), Key(KindOne, 7), Key(KindTwo, 0), Key(KindNegative, 65535)}) m.at(k);
  std::vector<std::pair<int, int>> seen;
  for (const auto& entry : m) seen.emplace_back(entry.key.first, entry.key.second);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{-2, 65535}, {1, 7}, {2, 0}, {2, 1}}));
}

// Counts destructions through a pointer, so the counter must outlive every object that refers to
// it.
struct Tracked : tarvo::RefCountableDecorator<Tracked> {
  explicit Tracked(int* gone) : m_gone(gone) {}
  ~Tracked() override { ++*m_gone; }
  int* m_gone;
};

TEST_F(MapTest, HandleKeysOrderByAddressWithNullFirstAndReleaseOnce) {
  int gone = 0;
  {
    Tracked* a = new Tracked(&gone);
    Tracked* b = new Tracked(&gone);
    // std::less gives a total order over pointers even to unrelated objects, which the built-in
    // comparison does not promise. After the swap `a` is the lower address.
    if (std::less<Tracked*>()(b, a)) std::swap(a, b);
    tarvo::ConstHandle<Tracked> ha(a), hb(b), none;
    tarvo::map<tarvo::ConstHandle<Tracked>, tarvo::Handle<Tracked>> m(handle);
    m.at(hb) = tarvo::Handle<Tracked>(new Tracked(&gone));
    m.at(none);
    m.at(ha);
    EXPECT_THAT(keysOf(m), ElementsAre(none, ha, hb));
    // One reference is held by `ha` and one by the key in the map; erasing the entry leaves just
    // the first.
    EXPECT_EQ(a->refCount(), 2);
    m.erase(ha);
    EXPECT_EQ(a->refCount(), 1);
    EXPECT_EQ(gone, 0);
  }
  // Three objects were made: `a`, `b` and the value stored under `hb`. A count above 3 would mean
  // a double release.
  EXPECT_EQ(gone, 3);
  EXPECT_EQ(alloc->liveCount(), 0);
}

// A 32-byte digest with metadata that takes no part in the order.
struct Digest {
  unsigned char bytes[32];
  unsigned char hashType;
  unsigned char shapeVersion;
  // memcmp compares bytes as unsigned, whatever the signedness of char. Digests that differ only
  // in metadata are neither less nor greater, so the map treats them as one key.
  bool operator<(const Digest& other) const { return std::memcmp(bytes, other.bytes, 32) < 0; }
};

TEST_F(MapTest, DigestKeysCompareUnsignedBytesAndIgnoreMetadata) {
  Digest low{}, high{}, sameAsLow{};
  low.bytes[0] = 0x7f;
  high.bytes[0] = 0x80;  // above 0x7f as an unsigned byte
  sameAsLow = low;
  sameAsLow.hashType = 3;
  sameAsLow.shapeVersion = 9;
  tarvo::map<Digest, int> m(handle);
  m.at(high) = 2;
  m.at(low) = 1;
  // Finds the entry stored under `low`, so the value is 1 and no third entry appears.
  EXPECT_EQ(m.at(sameAsLow), 1);
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.begin()->key.bytes[0], 0x7f);
}

TEST_F(MapTest, TextKeysCompareSignedBytesWithPrefixFirst) {
  using String = tarvo::basic_string<char>;
  auto text = [&](const std::string& s) { return String(s, handle); };
  tarvo::map<String, int> m(handle);
  // The hex escape ends before the z, which is no hex digit. As a signed char 0x80 is -128, so
  // that key sorts before "A" (65), while the empty text precedes everything.
  for (const char* k : {"ab", "a", "B", "\x80z", "A", "abc", ""}) m.at(text(k));
  std::vector<std::string> seen;
  for (const auto& entry : m) {
    std::string key;
    for (unsigned i = 0; i < entry.key.length().v(); ++i) key += entry.key.at(tarvo::int_e<unsigned int>(i));
    seen.push_back(key);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"", "\x80z", "A", "B", "a", "ab", "abc"}));

  tarvo::set<String> keys(handle);
  EXPECT_TRUE(keys.insert(text("name")));
  // A second string object with the same characters is a duplicate: keys compare by content.
  EXPECT_FALSE(keys.insert(text("name")));
  EXPECT_EQ(keys.size(), 1u);
}

TEST_F(MapTest, DestroyingAnEmptyMapFreesNothing) {
  { tarvo::map<int, int> m(handle); }
  // Counts every request made, so an empty map must not allocate when constructed either.
  EXPECT_EQ(alloc->totalCount(), 0u);
}

}  // namespace
