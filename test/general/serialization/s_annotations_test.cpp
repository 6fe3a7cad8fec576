// Stream annotations: the switch, the tree rendering, value renderings, the line cap and
// the failure behaviour of a holder.
#include "general/serialization/s_annotations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "general/hash_type.h"
#include "general/hex.h"
#include "support/error_state.h"

namespace {

using String = AnnotationHolder::String;

std::string str(const String& s) { return std::string(s.raw_data() ? s.raw_data() : "", s.length().v()); }
String text(const std::string& s) { return String(s, tarvo::allocator()); }

Keyword indexed(kw::Entry entry, uint64_t index) {
  Keyword k = kw::get(entry);
  k.m_indexed = true;
  k.m_index = index;
  return k;
}

enum class Signed32 : int32_t { Minus = -7 };

// Puts the switch back as it was, whatever a test did to it.
class AnnotationTest : public ErrorStateTest {
 protected:
  void SetUp() override {
    ErrorStateTest::SetUp();
    m_saved = AnnotationHolder::isEnabled();
  }
  void TearDown() override {
    AnnotationHolder::enableAnnotations(m_saved ? 1 : 0);
    ErrorStateTest::TearDown();
  }
  bool m_saved = false;
};

// A holder made with the switch on; the switch is put back off afterwards.
AnnotationHolder* makeOn() {
  AnnotationHolder::enableAnnotations(1);
  auto* holder = new AnnotationHolder();
  AnnotationHolder::enableAnnotations(0);
  return holder;
}

// The calls of the worked example, as a streamer makes them: levels by keyword text,
// values after the core handled them.
void feedWorkedExample(AnnotationHolder& h) {
  h.push(kw::get(kw::Top).toString(), false);
  h.annotateValue(5, indexed(kw::Member, 0));
  h.push(indexed(kw::Member, 1).toString(), false);
  h.annotateValue(true, kw::get(kw::IsLocal));
  h.annotateValue(3ul, kw::get(kw::Length));
  h.pop(false);
  const String root = kw::get(kw::Root).toString();
  h.annotateValue(2ul, root + ".fsz");
  h.annotateValue(text("AB01"), root + ".hex");
  h.push(kw::get(kw::Metadata).toString(), true);
  h.annotateValue(HashType::BL2B, kw::get(kw::HashType));
  h.pop(true);
  h.pop(false);
  h.annotateValue(-1l, kw::get(kw::Start));
}

constexpr const char* kWorkedExample =
    "|--Top\n"
    "|  |Member__0=5\n"
    "|  |--Member__1\n"
    "|  |  |IsLocal=1\n"
    "|  |  |Length=3\n"
    "|  |\n"
    "|  |Root.fsz=2\n"
    "|  |\n"
    "|  |Root.hex=AB01\n"
    "|  |\n"
    "|  |--{{Metadata\n"
    "|     |HashType=2\n"
    "|     |}}\n"
    "|Start=-1\n";

TEST_F(AnnotationTest, WorkedExampleToTheCharacter) {
  std::unique_ptr<AnnotationHolder> h(makeOn());
  feedWorkedExample(*h);
  EXPECT_EQ(str(h->get()), kWorkedExample);
  // Rendering consumed the tree; the root's lines give the same text again.
  EXPECT_EQ(str(h->get()), kWorkedExample);
  EXPECT_EQ(h->m_stack.size().v(), 1u);
  EXPECT_EQ(logText(), "");
}

TEST_F(AnnotationTest, Switch) {
  AnnotationHolder::enableAnnotations(0);
  EXPECT_FALSE(AnnotationHolder::enableAnnotations(2));
  EXPECT_FALSE(AnnotationHolder::enableAnnotations(-1));
  EXPECT_TRUE(AnnotationHolder::enableAnnotations(1));
  EXPECT_TRUE(AnnotationHolder::enableAnnotations(2));
  EXPECT_TRUE(AnnotationHolder::enableAnnotations(INT32_MIN));
  EXPECT_TRUE(AnnotationHolder::isEnabled());
  EXPECT_FALSE(AnnotationHolder::enableAnnotations(0));
  EXPECT_FALSE(AnnotationHolder::isEnabled());
}

TEST_F(AnnotationTest, TheSwitchIsReadOnlyWhenAHolderIsMade) {
  AnnotationHolder::enableAnnotations(0);
  AnnotationHolder off;
  AnnotationHolder::enableAnnotations(1);
  AnnotationHolder on;
  AnnotationHolder::enableAnnotations(0);
  for (AnnotationHolder* h : {&off, &on}) {
    h->push(text("A"), false);
    h->annotateValue(1, text("x"));
    h->pop(false);
  }
  EXPECT_FALSE(off.m_enabled);
  EXPECT_EQ(off.m_stack.size().v(), 0u);
  EXPECT_EQ(str(off.get()), "");
  EXPECT_EQ(str(on.get()), "|--A\n   |x=1\n");
}

TEST_F(AnnotationTest, EmptyHolderAndRootValues) {
  {
    std::unique_ptr<AnnotationHolder> h(makeOn());
    EXPECT_EQ(str(h->get()), "");
  }
  std::unique_ptr<AnnotationHolder> h(makeOn());
  h->annotateValue(1, text("a"));
  h->annotateValue(2, text("b"));
  h->push(text("L"), false);
  h->pop(false);
  h->annotateValue(3, text("c"));
  // The root has no header, no prefix and never separators.
  EXPECT_EQ(str(h->get()), "|a=1\n|b=2\n|--L\n|c=3\n");
}

TEST_F(AnnotationTest, HeadersPrefixesAndSeparators) {
  std::unique_ptr<AnnotationHolder> h(makeOn());
  h->push(text("Outer"), false);
  h->push(text("Empty"), false);  // a level with no entries: its header alone
  h->pop(false);
  h->annotateValue(1, text("v"));
  h->push(String(), false);  // an empty name: no header, entries keep their indentation
  h->annotateValue(2, text("w"));
  h->pop(false);
  h->push(text("Flat"), true);
  h->pop(true);
  h->pop(false);
  EXPECT_EQ(str(h->get()),
            "|--Outer\n"
            "   |--Empty\n"
            "   |\n"
            "   |v=1\n"
            "   |\n"
            "   |  |w=2\n"
            "   |\n"
            "   |--{{Flat\n"
            "      |}}\n");
}

TEST_F(AnnotationTest, AppendToNameExtendsTheLevelJustClosed) {
  std::unique_ptr<AnnotationHolder> h(makeOn());
  h->appendToName(text("ignored"));  // no entries: nothing
  h->push(text("L"), false);
  h->pop(false);
  h->appendToName(text("[BL2B]"));
  h->appendToName(text("00FF"));
  h->annotateValue(1, text("t"));
  h->appendToName(text("ignored"));  // the last entry is a text line: nothing
  EXPECT_EQ(str(h->get()), "|--L==[BL2B]==00FF\n|t=1\n");
  EXPECT_EQ(logText(), "");
}

TEST_F(AnnotationTest, ValueRenderings) {
  struct Case {
    void (*record)(AnnotationHolder&);
    const char* line;
  };
  const Case cases[] = {
      {[](AnnotationHolder& h) { h.annotateValue(true, text("v")); }, "|v=1"},
      {[](AnnotationHolder& h) { h.annotateValue(false, text("v")); }, "|v=0"},
      {[](AnnotationHolder& h) { h.annotateValue(INT_MIN, text("v")); }, "|v=-2147483648"},
      {[](AnnotationHolder& h) { h.annotateValue(4294967295u, text("v")); }, "|v=4294967295"},
      {[](AnnotationHolder& h) { h.annotateValue(tarvo::int_e<unsigned int>(7u), text("v")); }, "|v=7"},
      {[](AnnotationHolder& h) { h.annotateValue(static_cast<unsigned short>(65535), text("v")); }, "|v=65535"},
      {[](AnnotationHolder& h) { h.annotateValue(LONG_MIN, text("v")); }, "|v=-9223372036854775808"},
      {[](AnnotationHolder& h) { h.annotateValue(ULONG_MAX, text("v")); }, "|v=18446744073709551615"},
      {[](AnnotationHolder& h) { h.annotateValue(Signed32::Minus, text("v")); }, "|v=-7"},
      {[](AnnotationHolder& h) { h.annotateValue(static_cast<HashType>(200), text("v")); }, "|v=200"},
      {[](AnnotationHolder& h) { h.annotateValue(text("as it is"), text("v")); }, "|v=as it is"},
      {[](AnnotationHolder& h) { h.annotateValue(1, indexed(kw::Element, 12)); }, "|Element__12=1"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<AnnotationHolder> h(makeOn());
    c.record(*h);
    EXPECT_EQ(str(h->get()), std::string(c.line) + "\n");
  }
}

// What the 1000-character buffer keeps of a line: the first 900 characters, then the last
// chunk of at most 100 written from position 900, and never the 1000th character.
std::string capped(const std::string& line) {
  if (line.size() <= 999) return line;
  if (line.size() == 1000) return line.substr(0, 999);
  std::string kept = line.substr(0, 1000);
  size_t position = 1000;
  for (size_t next = 1000; next < line.size();) {
    position = 900;
    const size_t k = std::min<size_t>(100, line.size() - next);
    kept.replace(position, k, line, next, k);
    next += k;
    position += k;
  }
  return kept.substr(0, 999);
}

TEST_F(AnnotationTest, LineCapOf999Characters) {
  for (size_t length : {996u, 997u, 998u, 1100u, 1234u, 2000u}) {
    std::string value;
    for (size_t i = 0; i < length; ++i) value += char('a' + i % 26);
    std::unique_ptr<AnnotationHolder> h(makeOn());
    h->annotateValue(text(value), text("X"));  // the line is "|X=" and the value
    const std::string full = "|X=" + value;
    const std::string got = str(h->get());
    ASSERT_FALSE(got.empty());
    const std::string line = got.substr(0, got.size() - 1);
    EXPECT_LE(line.size(), 999u) << length;
    if (full.size() <= 999) {
      EXPECT_EQ(line, full);
    }
    EXPECT_EQ(line.substr(0, 900), full.substr(0, 900));
    EXPECT_EQ(line, capped(full)) << length;
  }
}

// The digits shown for a block make the same line as all its digits: every length around
// the point where digits start being left out and each alignment of the last write, under
// names that start the value at different places of the line (one past the point where the
// line starts rewriting its tail).
TEST_F(AnnotationTest, ShownHexMakesTheLineOfEveryDigit) {
  std::string block(4000, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 167 + (i >> 8) * 13);
  const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 1200; ++n) lengths.push_back(n);
  for (size_t n : {1499u, 1500u, 1501u, 2047u, 2048u, 3999u, 4000u}) lengths.push_back(n);
  for (const std::string& name : {std::string("Root.hex"), std::string(500, 'n'), std::string(960, 'n')}) {
    for (size_t n : lengths) {
      const String shown = AnnotationHolder::shownHex(bytes, n);
      EXPECT_LE(shown.length().v(), 1300u);
      std::unique_ptr<AnnotationHolder> all(makeOn()), cut(makeOn());
      all->annotateValue(HexPrint(bytes, n), text(name));
      cut->annotateValue(shown, text(name));
      ASSERT_EQ(str(cut->get()), str(all->get())) << n << " bytes, name of " << name.size();
    }
  }
  EXPECT_EQ(logText(), "");
}

TEST_F(AnnotationTest, PendingErrorsStopEveryOperation) {
  std::unique_ptr<AnnotationHolder> h(makeOn());
  h->push(text("A"), false);
  ErrorStack::instance().signalError<CAssertFailed>("test", 1, "boom");
  h->annotateValue(1, text("lost"));
  h->push(text("B"), false);
  h->pop(false);
  EXPECT_EQ(str(h->get()), "");
  EXPECT_EQ(h->m_stack.size().v(), 2u);  // the pop did nothing
  const std::string log = logText();
  EXPECT_NE(log.find("ASSERT_FAILED: boom"), std::string::npos);
  size_t notes = 0;
  for (size_t at = log.find("Error barrier was hit"); at != std::string::npos;
       at = log.find("Error barrier was hit", at + 1))
    ++notes;
  EXPECT_EQ(notes, 4u);
  clearErrorState();
  h->pop(false);
  EXPECT_EQ(str(h->get()), "|--A\n");
}

TEST_F(AnnotationTest, FlowControlPassesWithoutNote) {
  std::unique_ptr<AnnotationHolder> h(makeOn());
  ErrorStack::instance().signalError<FakeBreak>("test", 1);
  h->annotateValue(1, text("lost"));
  EXPECT_EQ(logText(), "Unexpected BREAK\n");
}

TEST_F(AnnotationTest, HolderMadeWhileAnErrorIsPendingHasNoRoot) {
  AnnotationHolder::enableAnnotations(1);
  ErrorStack::instance().signalError<CAssertFailed>("test", 1, "boom");
  AnnotationHolder h;
  AnnotationHolder::enableAnnotations(0);
  EXPECT_TRUE(h.m_enabled);
  EXPECT_EQ(h.m_stack.size().v(), 0u);
  EXPECT_NE(logText().find("note: Error barrier was hit"), std::string::npos);
  clearErrorState();
  h.push(text("A"), false);
  EXPECT_NE(logText().find("Attempting to get last() element of vector where it is empty"), std::string::npos);
}

}  // namespace
