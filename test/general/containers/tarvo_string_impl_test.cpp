// The shared-buffer string: construction, sharing, access, search, concatenation, export.
#include "general/containers/tarvo_string_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/error_state.h"
#include "support/inspecting_allocator.h"

namespace {

using Text = tarvo::basic_string<char>;
using Bytes = tarvo::basic_string<unsigned char>;
using Text8 = tarvo::basic_string<char, tarvo::int_e<unsigned char>>;
using Bytes8 = tarvo::basic_string<unsigned char, tarvo::int_e<unsigned char>>;
using Size = tarvo::int_e<unsigned int>;
using Size8 = tarvo::int_e<unsigned char>;

// The length comes from strlen, so a NUL inside s would cut the text short. The buffer sits on the
// default allocator, which means strings made here never show up in the inspector's counts; tests
// that count or size blocks pass m_alloc instead.
Text text(const char* s) { return Text(s, Size(static_cast<unsigned>(std::strlen(s))), tarvo::allocator()); }
// An empty Text has a null raw_data(), so "" stands in for it. As a non-template this overload
// wins for Text over the generic one below.
std::string str(const Text& s) { return std::string(s.raw_data() ? s.raw_data() : "", s.length().v()); }
template <typename S>
std::string str(const S& s) {
  return std::string(reinterpret_cast<const char*>(s.raw_data()), s.length().v());
}

// Stops right where the line number of the check would follow. log() cuts that number out, so an
// expected entry reads kPrefix + "): " + message.
const std::string kPrefix = "EVAL_ERROR: (tarvo_string_impl:";

// Pairs the captured error log with an allocator that records live blocks, freed bytes and
// refusals. A test picks what it observes by picking the allocator: m_alloc is recorded,
// tarvo::allocator() is not.
class StringTest : public ErrorStateTest {
 protected:
  void SetUp() override {
    ErrorStateTest::SetUp();
    // GoogleTest builds a new fixture for each test, so the counts start from zero. The raw
    // pointer stays at hand for reading the records while m_alloc is what the strings receive.
    m_inspector = new InspectingAllocator();
    m_alloc = tarvo::allocator(m_inspector);
  }
  // The log without the line numbers of the string checks, which are not what is tested.
  static std::string log() {
    std::string t = logText();
    // Erasing leaves the prefix itself in place, so the search has to resume one past it or it
    // would find the same entry forever.
    for (size_t at = t.find(kPrefix); at != std::string::npos; at = t.find(kPrefix, at + 1)) {
      // Turns "(tarvo_string_impl:123): text" into "(tarvo_string_impl:): text". This relies on
      // "): " following each prefix; without it close would be npos and the erase would run to the
      // end of the log.
      size_t close = t.find("): ", at);
      t.erase(at + kPrefix.size(), close - (at + kPrefix.size()));
    }
    return t;
  }
  InspectingAllocator* m_inspector = nullptr;
  tarvo::allocator m_alloc;
};

// ---- construction ----------------------------------------------------------------------

TEST_F(StringTest, TextBuffersHoldANulSlotBinaryBuffersDoNot) {
  Text t("abc", Size(3u), m_alloc);
  Bytes b(reinterpret_cast<const unsigned char*>("abc"), Size(3u), m_alloc);
  // Three characters plus the NUL slot; the binary buffer below takes exactly its three bytes.
  EXPECT_EQ(m_inspector->sizeOf(t.raw_data()), 4u);
  EXPECT_EQ(t.raw_data()[3], '\0');
  EXPECT_EQ(m_inspector->sizeOf(b.raw_data()), 3u);
  EXPECT_EQ(m_inspector->liveCount(), 4) << "one buffer object and one storage block each";
  EXPECT_EQ(str(t), "abc");
  EXPECT_EQ(str(b), "abc");
  EXPECT_EQ(t.getAllocator().get(), m_inspector);
}

TEST_F(StringTest, ZeroLengthIsTheEmptyStringWithoutReadingThePointer) {
  Text t(nullptr, Size(0u), m_alloc);
  EXPECT_TRUE(t.isEmpty());
  EXPECT_EQ(t.length(), Size(0u));
  EXPECT_EQ(t.raw_data(), nullptr);
  // No buffer is made, so there is nothing to remember m_alloc with.
  EXPECT_EQ(t.getAllocator().get(), tarvo::allocator().get()) << "the current allocator";
  EXPECT_EQ(m_inspector->liveCount(), 0);
  EXPECT_EQ(logText(), "");
}

TEST_F(StringTest, NulIsRefusedInTextAndAcceptedInBinary) {
  const char kNul[] = "String data invalid, contains a null character before the declare end of the string";
  // Holds four characters with the NUL at index 2 and no terminator, so the length must be passed
  // along with it.
  static constexpr char abnc[] = {'a', 'b', '\0', 'c'};
  struct Case {
    const char* name;
    Text (*make)(const tarvo::allocator&);
  };
  // One entry per constructor that can meet a NUL. The single-character form takes no allocator
  // and therefore ignores the argument.
  const Case cases[] = {
      {"characters", [](const tarvo::allocator& a) { return Text(abnc, Size(4u), a); }},
      {"std::string", [](const tarvo::allocator& a) { return Text(std::string(abnc, 4), a); }},
      {"one character", [](const tarvo::allocator&) { return Text(tarvo::InitializeSize1Buffer{}, '\0'); }},
      {"repeated character", [](const tarvo::allocator& a) { return Text(Size(3u), '\0', a); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    Text t = c.make(m_alloc);
    EXPECT_TRUE(t.isEmpty());
    // Comparing the whole log also proves that a refused construction raises one error and no
    // follow-up.
    EXPECT_EQ(log(), kPrefix + "): " + kNul + "\n");
  }
  EXPECT_EQ(m_inspector->totalCount(), 0u) << "nothing is allocated before the checks pass";

  clearErrorState();
  // The same bytes go through the binary type, where NUL is ordinary data and must survive with
  // the full length.
  Bytes b(reinterpret_cast<const unsigned char*>(abnc), Size(4u), m_alloc);
  Bytes one(tarvo::InitializeSize1Buffer{}, static_cast<unsigned char>(0));
  Bytes zeros(Size(3u), static_cast<unsigned char>(0), m_alloc);
  EXPECT_EQ(str(b), std::string(abnc, 4));
  EXPECT_EQ(str(one), std::string(1, '\0'));
  EXPECT_EQ(str(zeros), std::string(3, '\0'));
  EXPECT_EQ(logText(), "");
}

TEST_F(StringTest, RepeatedCharacter) {
  Text t(Size(4u), 'x', m_alloc);
  EXPECT_EQ(str(t), "xxxx");
  EXPECT_STREQ(t.c_str(), "xxxx");
  EXPECT_TRUE(Text(Size(0u), 'x', m_alloc).isEmpty());
}

TEST_F(StringTest, CopiesAndSubstringsShareTheBuffer) {
  Text t = text("hello");
  EXPECT_EQ(t.__debug_get_ref_count(), 1);
  {
    Text copy(t);
    Text sub = t.substr(Size(1u), Text::npos());
    // Three holders: t, copy and sub. A substring counts like a full copy because it keeps the
    // whole buffer alive, not just its window.
    EXPECT_EQ(t.__debug_get_ref_count(), 3);
    EXPECT_EQ(str(sub), "ello");
    EXPECT_EQ(sub.raw_data(), t.raw_data() + 1) << "m_start 1 in the same buffer";
    EXPECT_EQ(copy.raw_data(), t.raw_data());
  }
  EXPECT_EQ(t.__debug_get_ref_count(), 1);

  Text moved(std::move(t));
  EXPECT_TRUE(t.isEmpty());
  EXPECT_EQ(moved.__debug_get_ref_count(), 1) << "a move leaves the count alone";
  Text& self = moved;
  // With a count of 1, an assignment that released its old buffer before taking the new one would
  // free the very text it is about to hold.
  moved = self;
  EXPECT_EQ(moved.__debug_get_ref_count(), 1);
  EXPECT_EQ(str(moved), "hello");
}

TEST_F(StringTest, ReleasingTheLastHolderFreesStorageThenObjectOnTheBuffersAllocator) {
  Text t("abc", Size(3u), m_alloc);
  Text other = t.substr(Size(1u), Size(1u));
  // Dropping t leaves the buffer to other, whose window is one character, yet both blocks stay:
  // the buffer object and its storage.
  t = Text();
  EXPECT_EQ(m_inspector->liveCount(), 2) << "a holder remains";
  other = Text();
  EXPECT_EQ(m_inspector->liveCount(), 0);
  ASSERT_EQ(m_inspector->m_freed.size(), 2u);
  // The literal's own terminator makes the four bytes, so this also covers the NUL slot. Index 0
  // is the first block freed, which pins the order.
  EXPECT_EQ(m_inspector->m_freed[0].bytes, std::string("abc", 4)) << "storage first; text is not wiped";
}

TEST_F(StringTest, BinaryBuffersAreWipedBeforeTheirMemoryGoesBack) {
  // Nonzero bytes at both ends and on both sides of a zero, so a wipe that stopped at a NUL or
  // missed the edges would show.
  const unsigned char key[] = {0x11, 0x22, 0x00, 0x33, 0x44};
  const void* storage;
  {
    Bytes b(key, Size(5u), m_alloc);
    // Declared after b and so destroyed first; b is the last holder. The wipe has to cover all
    // five bytes, whatever window the holders had.
    Bytes part = b.substr(Size(1u), Size(2u));
    storage = b.raw_data();
    EXPECT_EQ(m_inspector->sizeOf(storage), 5u);
  }
  // The address serves just as a key into the inspector's records here; the memory behind it has
  // already gone back.
  EXPECT_EQ(m_inspector->freedBytes(storage), std::string(5, '\0'));
  EXPECT_EQ(m_inspector->liveCount(), 0);
}

TEST_F(StringTest, CopyOntoAnAllocator) {
  Text t("abc", Size(3u), m_alloc);
  // The buffer already lives on the requested allocator, so the copy shares it and the count rises
  // to 2.
  Text same(t, m_alloc);
  EXPECT_EQ(same.raw_data(), t.raw_data());
  EXPECT_EQ(t.__debug_get_ref_count(), 2);

  // A different allocator forces a real copy of the characters into a new buffer there.
  Text other(t, tarvo::allocator());
  EXPECT_NE(other.raw_data(), t.raw_data());
  EXPECT_EQ(other.getAllocator().get(), tarvo::allocator().get());
  EXPECT_EQ(str(other), "abc");
  EXPECT_TRUE(Text(Text(), m_alloc).isEmpty());

  // A text whose window holds NUL (storage filled through reserve_for_length) cannot be
  // copied onto another allocator.
  Text nuls;
  // The constructors refuse NUL, so reserving is the way to get one into a text: the fresh storage
  // is zeroed and the length is set to 2 at once.
  ASSERT_NE(nuls.reserve_for_length(Size(2u), m_alloc), nullptr);
  EXPECT_EQ(nuls.length(), Size(2u));
  // Copying to another allocator goes through the same NUL check as construction, and the refusal
  // leaves an empty string with an error raised.
  Text refused(nuls, tarvo::allocator());
  EXPECT_TRUE(refused.isEmpty());
  EXPECT_NE(logText().find("contains a null character before the declare end"), std::string::npos);
}

TEST_F(StringTest, ReserveForLengthGivesOnlyThisStringAFreshBuffer) {
  Text a = text("abc");
  Text b = a;
  // b leaves the shared buffer and gets its own, so writing through p cannot reach a. The count of
  // a falls back to 1 below for the same reason.
  char* p = b.reserve_for_length(Size(2u), m_alloc);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], '\0');
  // Index 2 is the NUL slot just past the two reserved characters.
  EXPECT_EQ(p[2], '\0');
  p[0] = 'x';
  p[1] = 'y';
  EXPECT_EQ(str(b), "xy");
  EXPECT_EQ(str(a), "abc");
  EXPECT_EQ(a.__debug_get_ref_count(), 1);
  // A null result means nothing was reserved, so a caller must not write through it for length 0.
  EXPECT_EQ(b.reserve_for_length(Size(0u), m_alloc), nullptr);
  EXPECT_EQ(str(b), "xy") << "length 0 leaves the string as it was";
}

// A packed copy keeps the buffer's record and its storage (text: with the NUL slot) in one
// block, which goes back once the last holder is gone; binary storage is still wiped first.
TEST_F(StringTest, APackedCopyHoldsRecordAndStorageInOneBlock) {
  // slots is the number of storage bytes, 4 for the text "abc" with its NUL and 3 for binary.
  // freedTail is what those bytes must hold when the block is freed. A failing ASSERT in here
  // leaves the lambda, not the whole test.
  auto check = [&]<typename S>(S held, unsigned slots, const std::string& freedTail) {
    using C = typename S::value_type;
    m_inspector->m_freed.clear();  // a block of an earlier case may come back at the same address
    const void* block = nullptr;
    {
      held.assign_packed(reinterpret_cast<const C*>("abc"), Size(3u), m_alloc);
      ASSERT_EQ(m_inspector->liveCount(), 1);
      // With one live block, the first entry of the map is that block: its address and its size.
      block = m_inspector->m_live.begin()->first;
      const uint64_t size = m_inspector->m_live.begin()->second;
      // The record comes first and the storage fills the end, so the characters start slots bytes
      // before the block's end. That holds without knowing the record's size.
      EXPECT_EQ(reinterpret_cast<const char*>(held.raw_data()), static_cast<const char*>(block) + size - slots)
          << "the storage ends the block";
      EXPECT_EQ(str(held), "abc");
      EXPECT_EQ(held.getAllocator().get(), m_inspector);
      S part = held.substr(Size(1u), Size(1u));
      // Drops the string that made the block while part still looks at its middle character.
      // Record and storage share one block, so neither may go until part does.
      held = S();
      EXPECT_EQ(m_inspector->liveCount(), 1) << "a holder remains";
      EXPECT_EQ(str(part), "b");
    }
    EXPECT_EQ(m_inspector->liveCount(), 0);
    const std::string freed = m_inspector->freedBytes(block);
    ASSERT_GE(freed.size(), slots);
    // Compares just the storage; the bytes of the record ahead of it are not pinned down.
    EXPECT_EQ(freed.substr(freed.size() - slots), freedTail);
  };
  // Starts from a filled string, so the packed copy must also let go of an earlier buffer. That
  // one is on the default allocator and stays out of the live count.
  check(text("old"), 4, std::string("abc", 4));
  check(Bytes(), 3, std::string(3, '\0'));

  Text kept = text("kept");
  kept.assign_packed("x", Size(0u), m_alloc);
  EXPECT_EQ(str(kept), "kept") << "length 0 leaves the string as it was";
  // Refuses the very next request. A packed copy needs a single block, so one refusal is enough to
  // fail it, and the old value "kept" is given up too.
  m_inspector->m_allowed = 0;
  kept.assign_packed("abc", Size(3u), m_alloc);
  EXPECT_TRUE(kept.isEmpty());
  EXPECT_EQ(logText(), "EVAL_ERROR: Inspecting allocator refused\n");
  EXPECT_EQ(m_inspector->liveCount(), 0);
}

TEST_F(StringTest, AllocationFailureLeavesTheStringEmpty) {
  m_inspector->m_allowed = 1;  // the buffer object, not its storage
  Text t("abc", Size(3u), m_alloc);
  EXPECT_TRUE(t.isEmpty());
  EXPECT_EQ(logText(), "EVAL_ERROR: Inspecting allocator refused\n");
  EXPECT_EQ(m_inspector->liveCount(), 0) << "the half-built buffer went back";
}

// ---- substrings and the 8-bit limits ----------------------------------------------------

TEST_F(StringTest, SubstringBoundaries) {
  // Used when the position is at or past the end. The text says len=npos for a requested length of
  // 1 as well as for npos itself.
  const std::string pos5 = "Invalid substring boundaries: pos=5 len=npos for a string of total length=5";
  // The position is valid but the piece runs over: 3 + 4 = 7 against a length of 5.
  const std::string pos3 = "(2) Invalid substring boundaries: pos=3 len=4 for a string of total length=5";
  struct Case {
    unsigned pos;
    unsigned len;  // 0xFFFFFFFF for npos
    bool forgiving;
    const char* result;
    std::string message;
  };
  // The strict form reports an overrun; the forgiving one cuts the piece to what is there, so 3,4
  // gives 5 - 3 = 2 characters, "lo". A zero length inside the string is empty without an error in
  // the strict form too.
  const Case cases[] = {
      {1, 0xFFFFFFFF, false, "ello", ""},
      {1, 0xFFFFFFFF, true, "ello", ""},
      {5, 1, false, "", pos5},
      {5, 0xFFFFFFFF, false, "", pos5},
      {5, 1, true, "", ""},
      {3, 4, false, "", pos3},
      {3, 4, true, "lo", ""},
      {2, 0, false, "", ""},
      {0, 5, false, "hello", ""},
      {4, 1, false, "o", ""},
  };
  Text hello = text("hello");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pos << "," << c.len << "," << c.forgiving);
    clearErrorState();
    Text s = hello.substring(Size(c.pos), Size(c.len), c.forgiving);
    EXPECT_EQ(str(s), c.result);
    EXPECT_EQ(s.isEmpty(), std::string(c.result).empty()) << "an empty result holds no buffer";
    EXPECT_EQ(log(), c.message.empty() ? "" : kPrefix + "): " + c.message + "\n");
  }
  // Ten characters from position 1 are cut to the four that remain.
  EXPECT_EQ(str(hello.substr(Size(1u), Size(10u))), "ello");
  EXPECT_EQ(str(hello.substr(Size(5u), Size(1u))), "");
  EXPECT_EQ(logText(), "") << "substr forgives";
}

TEST_F(StringTest, EightBitSizeLimits) {
  std::string chars(254, 'a');
  // npos is 255 in this instance and this constructor wants a length below npos - 1 = 254, which
  // makes 253 the longest it takes.
  Text8 ok(chars.data(), Size8(253), m_alloc);
  EXPECT_EQ(ok.length(), Size8(253));
  EXPECT_EQ(logText(), "");

  Text8 tooLong(chars.data(), Size8(254), m_alloc);
  EXPECT_TRUE(tooLong.isEmpty());
  EXPECT_EQ(log(), kPrefix + "): String size is invalid (must be less than npos-1)\n");

  clearErrorState();
  // The repeated-character constructor goes one further, to 254. With the NUL slot that makes 255
  // bytes, the largest number an 8-bit size can hold.
  Text8 full(Size8(254), 'a', m_alloc);
  ASSERT_EQ(full.length(), Size8(254));
  EXPECT_EQ(m_inspector->sizeOf(full.raw_data()), 255u);
  EXPECT_EQ(logText(), "");

  // Compared byte for byte, so the spelling has to match the message the string raises.
  const std::string lenght = kPrefix + "): Requested lenght of string is too long\n";
  for (bool forgiving : {false, true}) {
    // Both lengths ask for all 254 characters from position 0, 255 being npos. That is over the
    // limit for a piece, and the forgiving form refuses it as well instead of cutting it.
    for (unsigned len : {254u, 255u}) {
      SCOPED_TRACE(testing::Message() << forgiving << " " << len);
      clearErrorState();
      EXPECT_TRUE(full.substring(Size8(0), Size8(len), forgiving).isEmpty());
      EXPECT_EQ(log(), lenght);
    }
  }
  clearErrorState();
  // From position 1, npos comes to 254 - 1 = 253 characters, which passes.
  EXPECT_EQ(full.substr(Size8(1), Text8::npos()).length(), Size8(253));
  EXPECT_EQ(Text8::npos(), Size8(255));
  EXPECT_EQ(full.find('b', Size8(0)), Size8(255));

  // Numbers are written in decimal for the 8-bit instance too.
  clearErrorState();
  // 200 + 60 = 260 is past the end, but wrapped to eight bits it would be 4 and look valid. The
  // overrun must still be noticed.
  full.substring(Size8(200), Size8(60), false);
  EXPECT_EQ(log(), kPrefix + "): (2) Invalid substring boundaries: pos=200 len=60 for a string of total length=254\n");
  clearErrorState();
  full.at(Size8(254));
  EXPECT_EQ(log(), kPrefix + "): Invalid string subscript 254 for string with m_start=0 m_length=254\n");

  // Binary 8-bit: no terminator slot, up to 253 bytes.
  clearErrorState();
  Bytes8 b(Size8(253), static_cast<unsigned char>(7), m_alloc);
  EXPECT_EQ(m_inspector->sizeOf(b.raw_data()), 253u);
}

// ---- access and search -------------------------------------------------------------------

TEST_F(StringTest, CheckedAccess) {
  Text abc = text("abc");
  EXPECT_EQ(abc.at(Size(2u)), 'c');
  EXPECT_EQ(abc[Size(0u)], 'a');
  EXPECT_EQ(abc.back(), 'c');
  EXPECT_EQ(logText(), "");

  struct Case {
    Text s;
    unsigned index;
    const char* message;
  };
  // Indexes count from the window, not the buffer. In the second case index 2 would be buffer
  // position 3, the NUL slot, which exists in memory but lies outside the window of length 2.
  const Case cases[] = {
      {abc, 3, "Invalid string subscript 3 for string with m_start=0 m_length=3"},
      {abc.substr(Size(1u), Text::npos()), 2, "Invalid string subscript 2 for string with m_start=1 m_length=2"},
      {Text(), 0, "Invalid string subscript 0 for string with m_start=0 m_length=0"},
  };
  for (const Case& c : cases) {
    clearErrorState();
    // The log alone tells a failed access from a real character; the value returned is just a NUL.
    EXPECT_EQ(c.s.at(Size(c.index)), '\0');
    EXPECT_EQ(log(), kPrefix + "): " + c.message + "\n");
  }
  EXPECT_EQ(abc.substr(Size(1u), Text::npos()).at(Size(0u)), 'b');

  clearErrorState();
  // back() takes length - 1 as its index. On an empty string that underflows and raises first,
  // then the access with index 0 raises again.
  EXPECT_EQ(Text().back(), '\0');
  std::string l = log();
  EXPECT_NE(l.find("int_e error("), std::string::npos) << "the underflow first";
  size_t replaced = l.find("Encountered a new error\n");
  ASSERT_NE(replaced, std::string::npos) << l;
  // Searching from the replacement marker on proves that the subscript error came second and took
  // the place of the underflow.
  EXPECT_NE(l.find(kPrefix + "): Invalid string subscript 0 for string with m_start=0 m_length=0\n", replaced),
            std::string::npos)
      << l;
}

TEST_F(StringTest, Search) {
  const unsigned npos = 0xFFFFFFFF;
  struct Case {
    const char* hay;
    const char* needle;  // one character: the character form
    unsigned pos;
    unsigned expected;
  };
  // An empty needle matches at the start position, but not when that equals the length: "abc"
  // gives 2 for 2 and npos for 3. "aaab" with "ab" needs a restart after partial matches at 0 and
  // 1.
  const Case finds[] = {
      {"abc", "c", 0, 2},    {"abc", "c", 3, npos},    {"abc", "x", 0, npos},  {"abc", "bc", 0, 1},
      {"abc", "cd", 0, npos}, {"abc", "abcd", 0, npos}, {"abc", "", 2, 2},     {"abc", "", 3, npos},
      {"abcabc", "bc", 2, 4}, {"", "a", 0, npos},       {"aaab", "ab", 0, 2},
  };
  for (const Case& c : finds) {
    SCOPED_TRACE(testing::Message() << c.hay << " / " << c.needle << " @" << c.pos);
    Text hay = text(c.hay);
    Text needle = text(c.needle);
    EXPECT_EQ(hay.find(needle, Size(c.pos)), Size(c.expected));
    // One-character needles run through both overloads, which must agree.
    if (std::strlen(c.needle) == 1) {
      EXPECT_EQ(hay.find(c.needle[0], Size(c.pos)), Size(c.expected));
    }
  }
  // The position is where the searched range begins, unlike std::string::find_last_of, where it is
  // the end. So "abb" from 1 does not see the 'a' at 0, while 'b' from 0 gives the last one, 2.
  const Case lasts[] = {
      {"abb", "b", 0, 2}, {"abb", "a", 1, npos}, {"bbb", "a", 0, npos}, {"abc", "a", 0, 0}, {"", "a", 0, npos},
      {"abc", "c", 3, npos},
  };
  for (const Case& c : lasts) {
    SCOPED_TRACE(testing::Message() << c.hay << " last " << c.needle << " @" << c.pos);
    EXPECT_EQ(text(c.hay).find_last_of(c.needle[0], Size(c.pos)), Size(c.expected));
  }
  EXPECT_EQ(logText(), "");
  EXPECT_EQ(Text::strlen(""), Size(0u));
  EXPECT_EQ(Text::strlen("abcd"), Size(4u));
}

TEST_F(StringTest, OrderAndEquality) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // The last case shows that text orders by signed char: "\x80" is -128 and sorts before "a".
  const Case cases[] = {{"abc", "abd", -1}, {"abc", "abc", 0}, {"ab", "abc", -1}, {"b", "abc", 1},
                        {"", "", 0},        {"", "a", -1},     {"\x80", "a", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    EXPECT_EQ(text(c.a).compare(text(c.b)), c.expected);
    EXPECT_EQ(text(c.a) == text(c.b), c.expected == 0);
    EXPECT_EQ(text(c.a) == c.b, c.expected == 0);
  }
  // Long strings: the difference at every kind of position, with and without the high bit.
  for (size_t length : {15u, 16u, 17u, 64u, 65u, 200u, 1030u}) {
    std::string base(length, 'k');
    for (size_t i = 0; i < length; ++i) base[i] = static_cast<char>('a' + i % 23);
    for (size_t at : {size_t(0), size_t(7), size_t(15), size_t(16), size_t(63), size_t(64), length - 1}) {
      // Short strings skip the positions they do not have.
      if (at >= length) continue;
      // The base holds only 'a' to 'w', so none of the replacements can equal the character they
      // replace and each pair really differs.
      for (char replacement : {'\x01', 'z', '\x90'}) {
        std::string other = base;
        other[at] = replacement;
        int expected = base[at] < replacement ? -1 : (base[at] > replacement ? 1 : 0);
        SCOPED_TRACE(testing::Message() << length << " @" << at << " " << int(replacement));
        EXPECT_EQ(text(base.c_str()).compare(text(other.c_str())), expected);
        EXPECT_EQ(text(other.c_str()).compare(text(base.c_str())), -expected);
      }
    }
    EXPECT_EQ(text(base.c_str()).compare(text(base.substr(0, length - 1).c_str())), 1);
  }
  std::string joined;
  for (char c : text("abc")) joined += c;  // read-only iteration from the mixin
  EXPECT_EQ(joined, "abc");

  const unsigned char high[] = {0x80};
  const unsigned char low[] = {0x61};
  EXPECT_EQ(Bytes(high, Size(1u), m_alloc).compare(Bytes(low, Size(1u), m_alloc)), 1) << "bytes order unsigned";
}

// Reference orders: text by signed char, binary by unsigned char, a proper prefix first.
template <typename C>
int referenceOrder(const std::string& a, const std::string& b) {
  // Goes byte by byte, independent of the wide steps under test. C sets the order of high bytes:
  // 0x80 is -128 as signed char, below 'a', and 128 as unsigned char, above it. If the common part
  // is equal, the shorter string comes first.
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    C x = static_cast<C>(a[i]), y = static_cast<C>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

TEST_F(StringTest, OrderIsRightForEveryLengthDifferencePositionAndWindowStart) {
  // Compare works a word and a vector at a time: every length up to past the long-window
  // step, a difference at every position, bytes on both sides of the sign bit, and windows
  // that do not start at the buffer's start.
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 160; ++n) lengths.push_back(n);
  for (size_t n : {191u, 192u, 193u, 255u, 256u, 257u, 1030u}) lengths.push_back(n);
  for (size_t length : lengths) {
    // Five spare characters let the window start at offsets up to 5 and still have the full
    // length.
    std::string base(length + 5, 'x');
    // Since 7 and 23 share no factor, any 23 neighbouring characters differ, so a compare that
    // read from a shifted address would not pass by luck.
    for (size_t i = 0; i < base.size(); ++i) base[i] = static_cast<char>('a' + (i * 7) % 23);
    for (size_t offset : {size_t(0), size_t(1), size_t(5)}) {
      // The text window is a substring, so it begins offset characters into its buffer. The binary
      // one is built from just those bytes and begins at the start of its own.
      Text baseText = Text(base.data(), Size(static_cast<unsigned>(base.size())), m_alloc)
                          .substring(Size(static_cast<unsigned>(offset)), Size(static_cast<unsigned>(length)), true);
      Bytes baseBytes(reinterpret_cast<const unsigned char*>(base.data()) + offset,
                      Size(static_cast<unsigned>(length)), m_alloc);
      std::string window = base.substr(offset, length);
      // Above 300, that is for 1030, positions go in steps of 97 from 0 to 970 to keep the run
      // short; shorter strings get every position. Length 0 skips the loop and tests just
      // equality.
      for (size_t at = 0; at < length; at += (length > 300 ? 97 : 1)) {
        for (char replacement : {'\x01', 'z', '\x7f', '\x80', '\xff'}) {
          std::string changed = window;
          changed[at] = replacement;
          Text otherText(changed.data(), Size(static_cast<unsigned>(length)), m_alloc);
          Bytes otherBytes(reinterpret_cast<const unsigned char*>(changed.data()), Size(static_cast<unsigned>(length)),
                           m_alloc);
          int textOrder = referenceOrder<signed char>(window, changed);
          int bytesOrder = referenceOrder<unsigned char>(window, changed);
          SCOPED_TRACE(testing::Message() << length << "+" << offset << " @" << at << " " << int(replacement));
          ASSERT_EQ(baseText.compare(otherText), textOrder);
          // Swapping the sides must flip the sign, which catches a compare that treats its two
          // windows differently.
          ASSERT_EQ(otherText.compare(baseText), -textOrder);
          ASSERT_EQ(baseBytes.compare(otherBytes), bytesOrder);
          ASSERT_EQ(otherBytes.compare(baseBytes), -bytesOrder);
        }
      }
      // Equal windows, and one a proper prefix of the other.
      SCOPED_TRACE(testing::Message() << length << "+" << offset);
      Text same(window.data(), Size(static_cast<unsigned>(length)), m_alloc);
      ASSERT_EQ(baseText.compare(same), 0);
      if (length > 0) {
        // Shares the buffer with baseText and starts at the same address, so the length alone
        // decides. A shortcut for equal pointers must still look at it.
        Text shorter = baseText.substr(Size(0u), Size(static_cast<unsigned>(length - 1)));
        ASSERT_EQ(shorter.compare(baseText), -1);
        ASSERT_EQ(baseText.compare(shorter), 1);
        Bytes shorterBytes = baseBytes.substr(Size(0u), Size(static_cast<unsigned>(length - 1)));
        ASSERT_EQ(shorterBytes.compare(baseBytes), -1);
        ASSERT_EQ(baseBytes.compare(shorterBytes), 1);
      }
    }
  }
  EXPECT_EQ(logText(), "");
}

// ---- concatenation, reversal, export --------------------------------------------------------

TEST_F(StringTest, ConcatenationMakesAFreshExactBufferOrSharesAnEmptySide) {
  Text ab("ab", Size(2u), m_alloc);
  Text cd = text("cd");
  Text abcd = ab + cd;
  EXPECT_EQ(str(abcd), "abcd");
  // 2 + 2 characters and the NUL slot, with no spare room: the added piece is as long as the left
  // side, not shorter.
  EXPECT_EQ(m_inspector->sizeOf(abcd.raw_data()), 5u);
  EXPECT_EQ(abcd.raw_data()[4], '\0');
  EXPECT_EQ(abcd.c_str(), abcd.raw_data()) << "terminated in place";

  // Nothing is added, so the left buffer is shared even though another allocator is asked for.
  Text shared = ab.concat(Text(), tarvo::allocator());
  EXPECT_EQ(shared.raw_data(), ab.raw_data());
  Text other = Text().concat(cd, m_alloc);
  EXPECT_EQ(other.raw_data(), cd.raw_data()) << "even on another allocator";

  EXPECT_EQ((ab + "").raw_data(), ab.raw_data());
  // A C string has no buffer to share, so here the allocator argument does decide where the copy
  // goes.
  Text xy = Text().concat("xy", m_alloc);
  EXPECT_EQ(str(xy), "xy");
  EXPECT_EQ(xy.getAllocator().get(), m_inspector);
  EXPECT_EQ(str(ab + "ef"), "abef");
  EXPECT_EQ(logText(), "");
}

TEST_F(StringTest, AppendingLeavesOtherHoldersOfTheOldBufferUnchanged) {
  Text a = text("ab");
  Text alias = a;
  Text prefix = a.substr(Size(0u), Size(1u));
  Text returned = (a += text("cd"));
  EXPECT_EQ(str(a), "abcd");
  EXPECT_EQ(str(returned), "abcd");
  EXPECT_EQ(str(alias), "ab");
  EXPECT_EQ(str(prefix), "a");
  // alias and prefix remain on the old buffer; a has moved to the new one.
  EXPECT_EQ(alias.__debug_get_ref_count(), 2);

  const char* before = a.raw_data();
  a += Text();
  EXPECT_EQ(a.raw_data(), before);
  Text empty;
  // An empty left side takes over the right side's buffer instead of copying it.
  empty += alias;
  EXPECT_EQ(empty.raw_data(), alias.raw_data());
}

// An append of a shorter piece makes a buffer with room; the next append to the window that
// ends at the buffer's content fills the room, and no other holder sees a byte of it. An
// append to any other window, past the room or onto another allocator copies.
TEST_F(StringTest, AppendsFillTheRoomOnlyAtTheContentsEnd) {
  const Text base("abcdefgh", Size(8u), m_alloc);
  const Text one = base + text("x");
  EXPECT_NE(one.raw_data(), base.raw_data());
  // 9 characters, 9 / 2 = 4 spare slots and the NUL give 14 bytes.
  EXPECT_EQ(m_inspector->sizeOf(one.raw_data()), 9u + 4u + 1u) << "half again as room, and the NUL slot";
  // one ends at 9, exactly where the content ends, so 'y' goes into slot 9 of the same buffer. one
  // keeps its length of 9 and does not see it.
  const Text two = one + text("y");
  EXPECT_EQ(two.raw_data(), one.raw_data()) << "in place";
  EXPECT_EQ(two.c_str(), two.raw_data()) << "terminated in place";
  // The content now ends at 10 while one still ends at 9. Writing in place would overwrite the 'y'
  // that two holds.
  const Text other = one + text("z");
  EXPECT_NE(other.raw_data(), one.raw_data()) << "one no longer ends at the content";
  // References, not copies, so the c_str() calls in the loop act on the original strings and may
  // change which buffer they hold.
  const struct {
    const Text& value;
    const char* expected;
  } holders[] = {{base, "abcdefgh"}, {one, "abcdefghx"}, {two, "abcdefghxy"}, {other, "abcdefghxz"}};
  for (const auto& h : holders) {
    EXPECT_EQ(str(h.value), h.expected);
    EXPECT_STREQ(h.value.c_str(), h.expected);
  }
  // 10 + 3 = 13 fills the room to the last slot before the NUL.
  const Text three = two + text("123");
  // (one now holds a private terminated copy: its c_str above could not end in place.)
  EXPECT_EQ(three.raw_data(), two.raw_data()) << "the last slots of the room";
  const Text past = three + text("4");
  EXPECT_NE(past.raw_data(), three.raw_data()) << "no room left";
  EXPECT_EQ(str(past), "abcdefghxy1234");
  EXPECT_EQ(str(three), "abcdefghxy123");
  // past was itself made by a short append and has room left, so it is the other allocator that
  // forces the copy.
  const Text elsewhere = past.concat(text("5"), tarvo::allocator());
  EXPECT_NE(elsewhere.raw_data(), past.raw_data()) << "another allocator";
  EXPECT_EQ(str(past), "abcdefghxy1234");

  const Bytes bytes(reinterpret_cast<const unsigned char*>("abcdefgh"), Size(8u), m_alloc);
  const Bytes b1 = bytes + Bytes(reinterpret_cast<const unsigned char*>("x"), Size(1u), m_alloc);
  EXPECT_EQ(m_inspector->sizeOf(b1.raw_data()), 9u + 4u);
  // Source and target lie in the same buffer: the first two bytes of b1 are added behind its end,
  // 9 + 2 = 11 of 13 bytes.
  const Bytes b2 = b1 + b1.substr(Size(0u), Size(2u));
  EXPECT_EQ(b2.raw_data(), b1.raw_data()) << "bytes from the same buffer";
  EXPECT_EQ(str(b2), "abcdefghxab");
  EXPECT_EQ(str(b1), "abcdefghx");
  EXPECT_EQ(logText(), "");
}

TEST_F(StringTest, Reverse) {
  EXPECT_EQ(str(text("abc").reverse()), "cba");
  EXPECT_TRUE(Text().reverse().isEmpty());
  Text x = text("x");
  Text rx = x.reverse();
  EXPECT_EQ(str(rx), "x");
  // One character reads the same both ways, yet the result still gets a buffer of its own.
  EXPECT_NE(rx.raw_data(), x.raw_data());
  // Only the window "ell" is reversed, and the result is terminated on its own, without the 'h' or
  // 'o' around it.
  EXPECT_STREQ(text("hello").substr(Size(1u), Size(3u)).reverse().c_str(), "lle");
}

TEST_F(StringTest, CStrInPlaceOrPrivateCopy) {
  Text abc = text("abc");
  Text bc = abc.substr(Size(1u), Text::npos());
  // The window reaches the end of the buffer, so the NUL slot already terminates it.
  EXPECT_EQ(bc.c_str(), abc.raw_data() + 1);

  Text ab = abc.substr(Size(0u), Size(2u));
  // After "ab" comes 'c', and writing a NUL there would damage abc. So ab moves to a private
  // terminated copy.
  const char* p = ab.c_str();
  EXPECT_STREQ(p, "ab");
  EXPECT_NE(p, abc.raw_data());
  EXPECT_EQ(ab.c_str(), p) << "the copy is kept";
  EXPECT_STREQ(abc.c_str(), "abc");
  // The two holders left are abc and bc.
  EXPECT_EQ(abc.__debug_get_ref_count(), 2) << "ab let go of the old buffer";

  // The temporary is gone after this statement, so the terminator it returns must not live inside
  // the string object.
  const char* empty = Text().c_str();
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
}

TEST_F(StringTest, ExportAndSizes) {
  char out[4] = {'?', '?', '?', '?'};
  text("ab").emplace_data_into(out);
  // Two characters and a NUL are written; the fourth byte must stay as it was.
  EXPECT_EQ(std::string(out, 4), std::string("ab\0?", 4));
  Text().emplace_data_into(out);
  EXPECT_EQ(out[0], '\0');
  unsigned char bytes[2] = {9, 9};
  Bytes().emplace_data_into(bytes);
  // Binary data gets no terminator, so an empty one writes nothing at all.
  EXPECT_EQ(bytes[0], 9);

  // Nothing is written while an error is pending.
  out[0] = '?';
  ErrorStack::instance().signalError<CEvalError>("t", 1, "pending");
  text("ab").emplace_data_into(out);
  EXPECT_EQ(out[0], '?');
  clearErrorState();

  Text abc = text("abc");
  EXPECT_EQ(abc.material_bytes(), Size(3u));
  // The NUL slot counts here but not in material_bytes(), which is why an empty text reports 0 and
  // 1.
  EXPECT_EQ(abc.total_bytes(), Size(4u));
  EXPECT_EQ(abc.memory_size(), Size(4u));
  EXPECT_EQ(Text().material_bytes(), Size(0u));
  EXPECT_EQ(Text().total_bytes(), Size(1u));
  EXPECT_EQ(Text().memory_size(), Size(1u));
  EXPECT_EQ(Text().raw_data(), nullptr);
}

TEST_F(StringTest, AsAMessagePartAllBytesAreWritten) {
  const char withNul[] = {'a', 'b', '\0', 'c', 'd'};
  Text nuls;
  // Reserved storage is filled by hand because the constructors would refuse the NUL.
  char* p = nuls.reserve_for_length(Size(5u), m_alloc);
  std::memcpy(p, withNul, 5);
  ErrorStack::instance().signalError<CEvalError>("t", 1, "[", nuls, "][", Text(), "]");
  // "EVAL_ERROR: " is 12 bytes and the rest 10, counting the NUL and the newline. The explicit 22
  // keeps std::string from stopping at the NUL.
  EXPECT_EQ(logText(), std::string("EVAL_ERROR: [ab\0cd][]\n", 22));
  EXPECT_EQ(nuls.__debug_get_ref_count(), 1) << "the raise kept no reference";
}

}  // namespace
