/*
 * Checks iteration, three-way comparison and equality as the decorators add them to a container
 * that supplies size() and a checked at(). A small text class over std::basic_string plays the
 * container, with char and with unsigned char elements, because the signedness of the element
 * changes the sort order. Misuse shows up as text in the shared error log, so a test that provokes
 * two errors clears the state between them.
 */
#include "general/containers/array_like_mixins.h"

#include <gtest/gtest.h>

#include <string>

#include "support/error_state.h"

namespace {

using Size = tarvo::int_e<unsigned int>;

// A text container of the test's own: a std::basic_string behind a checked at().
template <typename C>
class Text : public tarvo::ArrayLikeIterableDecorator<Text<C>, C, Size, true>,
             public tarvo::ArrayLikeComparisonDecorator<Text<C>, C, Size> {
 public:
  explicit Text(std::basic_string<C> s) : m_s(std::move(s)) {}
  Size size() const { return Size(static_cast<unsigned>(m_s.size())); }
  const C& at(Size i) const {
    if (i < size()) return m_s[i.v()];
    ErrorStack::instance().signalError<CEvalError>("test", 0, "text index");
    // at() returns a reference, so the failing branch needs an object that outlives the call; it
    // is set to zero each time that branch runs.
    static C zero;
    zero = 0;
    return zero;
  }
  std::basic_string<C> m_s;
};
using CharText = Text<char>;
using ByteText = Text<unsigned char>;

ByteText bytes(const char* s) {
  // Stops at the first zero byte; the cast makes 0xC3 the value 195 instead of a negative one.
  std::basic_string<unsigned char> b;
  for (; *s; ++s) b.push_back(static_cast<unsigned char>(*s));
  return ByteText(b);
}

using MixinTest = ErrorStateTest;

TEST_F(MixinTest, ForwardWalkFinishesOnTheLastElement) {
  CharText t("abc");
  std::string seen;
  for (auto it = t.begin(); !(it == t.end()); ++it) seen += *it;
  EXPECT_EQ(seen, "abc");

  auto it = t.begin();
  ++it;
  ++it;
  EXPECT_FALSE(it.finished());
  ++it;
  EXPECT_TRUE(it.finished());
  EXPECT_EQ(it.position(), Size(2u));  // stays on the last index
  EXPECT_TRUE(it == t.end());
  EXPECT_TRUE(logText().empty());

  ++it;
  EXPECT_EQ(logText(), "EVAL_ERROR: Cannot move finished iterator\n");
  EXPECT_EQ(it.position(), Size(2u));
  clearErrorState();
  EXPECT_EQ(*it, '\0');
  EXPECT_EQ(logText(), "EVAL_ERROR: Cannot read finished iterator\n");
}

TEST_F(MixinTest, FinishedStatesAndIdentity) {
  CharText empty("");
  CharText t("xyz");
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(empty.begin().finished());
  EXPECT_TRUE(empty.begin() == empty.end());
  // Started at or beyond the size: finished; positions of finished iterators do not matter.
  CharText::const_iterator atSize(&t, Size(3u));
  CharText::const_iterator beyond(&t, Size(70u));
  EXPECT_TRUE(atSize.finished());
  EXPECT_TRUE(atSize == beyond);
  EXPECT_FALSE(atSize == t.begin());
  EXPECT_FALSE(t.begin() == atSize);
  EXPECT_TRUE(logText().empty());

  // Both are finished, which is enough for equality within one container, as with positions 3 and
  // 70 above; across containers the answer is false plus an error.
  EXPECT_FALSE(empty.end() == t.end());
  EXPECT_EQ(logText(), "EVAL_ERROR: Cannot compare iterators of different containers\n");
}

TEST_F(MixinTest, ReverseWalkStopsAtZero) {
  ByteText t = bytes("abc");
  std::string seen;
  auto it = t.rbegin();
  for (; !it.finished(); ++it) seen += static_cast<char>(*it);
  EXPECT_EQ(seen, "cba");
  EXPECT_EQ(it.position(), Size(0u));  // never wraps below 0
  EXPECT_TRUE(it == t.rend());
  EXPECT_TRUE(bytes("").rbegin().finished());
  EXPECT_TRUE(logText().empty());
}

TEST_F(MixinTest, ContainerEmptiedUnderAnIteratorEndsTheWalk) {
  CharText t("ab");
  auto it = t.begin();
  t.m_s.clear();
  ++it;  // size() - 1 underflows: reported, and the iterator finishes
  EXPECT_TRUE(it.finished());
  EXPECT_NE(logText().find("int_e error(tarvo_integer_impl:207)"), std::string::npos);
}

struct CompareCase {
  const char* a;
  const char* b;
  int expected;
};

TEST_F(MixinTest, CompareTable) {
  // The first differing element decides; if there is none, the shorter text sorts first. As a
  // signed char 0xC3 is -61, below 'A' at 65.
  const CompareCase cases[] = {
      {"ab", "abc", -1}, {"abc", "ab", 1}, {"abc", "abc", 0}, {"", "", 0}, {"", "a", -1},
      {"b", "abc", 1},   {"\xC3", "A", -1},  // signed: 0xC3 sorts below the text A
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    CharText a(c.a), b(c.b);
    EXPECT_EQ(a.compare(b), c.expected);
    EXPECT_EQ(a == b, c.expected == 0);
  }
  EXPECT_EQ(bytes("\xC3").compare(bytes("A")), 1);  // unsigned bytes sort 0xC3 after A
  EXPECT_EQ(bytes("ab").compare(bytes("abc")), -1);
  EXPECT_TRUE(logText().empty());
}

TEST_F(MixinTest, CompareWithCharacterArrayIncludesItsTerminatingZero) {
  static const char kAbcd[5] = {'a', 'b', 'c', 'd', '\0'};
  // Through a const char* the array length 5 is lost, so the text ends before its zero and
  // "abcd\xC3" is greater simply by being longer.
  const char* pointer = kAbcd;
  // The array's zero is compared at index 4: 'e' (101) lies above it, 0xC3 as a signed char (-61)
  // below. A text ending there counts as equal. The second text stays null because kAbcd is the
  // other side.
  const CompareCase cases[] = {{"abcd", nullptr, 0}, {"abc", nullptr, -1}, {"abcde", nullptr, 1},
                               {"abcd\xC3", nullptr, -1}};
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(CharText(c.a).compare(kAbcd), c.expected);
  }
  // The same text against a C string or another container: the zero takes no part.
  EXPECT_EQ(CharText("abcd\xC3").compare(pointer), 1);
  EXPECT_EQ(CharText("abcd\xC3").compare(CharText("abcd")), 1);
  EXPECT_EQ(CharText("abc").compare(pointer), -1);
  EXPECT_EQ(CharText("abcd").compare(pointer), 0);
}

TEST_F(MixinTest, EqualityWithLiteralsAndPointers) {
  EXPECT_TRUE(CharText("") == "");
  EXPECT_FALSE(CharText("a") == "");
  EXPECT_TRUE(CharText("..") == "..");
  EXPECT_FALSE(CharText(".") == "..");
  EXPECT_FALSE(CharText("...") == "..");
  const char* dot = ".";
  EXPECT_TRUE(CharText(".") == dot);
  EXPECT_FALSE(CharText("./") == dot);
  EXPECT_TRUE(bytes("ok") == "ok");
  EXPECT_TRUE(logText().empty());
}

}  // namespace
