// UTF-8 strings: validation (RFC 3629 invalid forms), substrings, case mapping, NFC against
// Unicode's own test data, navigation, search and iteration with their messages.
#include "general/containers/tarvo_utf8string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_state.h"

namespace {

using tarvo::utf8_string;
using SizeT = utf8_string::SizeT;
// As a result it means that there is no such position. As a substring length it means up to the
// end of the text.
const SizeT npos = utf8_string::npos();

// An empty m_str is answered without touching raw_data(), so the helper also serves
// default-constructed and refused strings.
std::string str(const utf8_string& s) {
  return s.m_str.isEmpty() ? std::string() : std::string(s.m_str.raw_data(), s.m_str.length().v());
}
utf8_string u(const std::string& s) { return utf8_string(tarvo::basic_string<char>(s, tarvo::allocator())); }
// Takes the unsigned char constructor with an explicit size, so bytes behind an embedded NUL still
// reach the decoder.
utf8_string ubytes(const std::string& s) {
  return utf8_string(tarvo::basic_string<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()),
                                                        SizeT(unsigned(s.size())), tarvo::allocator()));
}
SizeT n(unsigned v) { return SizeT(v); }

class Utf8StringTest : public ErrorStateTest {};

// The state is cleared before each case, so the log can hold that case's message alone. Accepted
// bytes come back unchanged with their code point count, while a refusal leaves an empty string of
// length 0 and no partial text, as with "ab\xE2".
TEST_F(Utf8StringTest, ValidatesRfc3629) {
  struct Case {
    const char* name;
    std::string bytes;
    unsigned count;  // 0 with ok false: refused
    bool ok;
  };
  // The cases sit on both sides of each limit. F4 8F BF BF is U+10FFFF and F4 90 80 80 would be
  // the value after it; ED 9F BF is U+D7FF and EE 80 80 is U+E000, with the surrogates between
  // them. Overlong forms spell a small value in too many bytes: C0 AF would be the slash 2F, E0 9F
  // BF would be U+07FF, and F0 8F BF BF would be U+FFFF.
  const Case cases[] = {
      {"ascii", "ab", 2, true},
      {"two", "\xC3\xA9", 1, true},
      {"three", "\xE2\x82\xAC", 1, true},
      {"four", "\xF0\x9F\x98\x80", 1, true},
      {"max", "\xF4\x8F\xBF\xBF", 1, true},
      {"last before surrogates", "\xED\x9F\xBF", 1, true},
      {"first after surrogates", "\xEE\x80\x80", 1, true},
      {"noncharacter", "\xEF\xBF\xBF", 1, true},
      {"cut three", "ab\xE2", 0, false},
      {"cut three of three", "ab\xE2\x82", 0, false},
      {"cut four", "\xF0\x9F\x98", 0, false},
      {"lone continuation", "\x80", 0, false},
      {"overlong slash 2", "\xC0\xAF", 0, false},
      {"overlong C1", "\xC1\xBF", 0, false},
      {"overlong 3", "\xE0\x80\xAF", 0, false},
      {"overlong 3 max", "\xE0\x9F\xBF", 0, false},
      {"overlong 4", "\xF0\x80\x80\xAF", 0, false},
      {"overlong 4 max", "\xF0\x8F\xBF\xBF", 0, false},
      {"surrogate high", "\xED\xA0\x80", 0, false},
      {"surrogate low", "\xED\xBF\xBF", 0, false},
      {"above 10FFFF", "\xF4\x90\x80\x80", 0, false},
      {"F5", "\xF5\x80\x80\x80", 0, false},
      {"FE", "\xFE", 0, false},
      {"FF", "\xFF", 0, false},
      {"bad continuation", "\xC3\x28", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    utf8_string s = ubytes(c.bytes);
    if (c.ok) {
      EXPECT_EQ(logText(), "");
      EXPECT_EQ(str(s), c.bytes);
      EXPECT_EQ(s.m_length, n(c.count));
      EXPECT_FALSE(s.m_normalized);
    } else {
      EXPECT_EQ(logText(), "EVAL_ERROR: Invalid UTF-8 encoding.\n");
      EXPECT_TRUE(s.m_str.isEmpty());
      EXPECT_EQ(s.m_length, n(0));
    }
  }
}

TEST_F(Utf8StringTest, ConstructionBasics) {
  // A default string starts out marked as normalized, but an empty text passed through a
  // constructor does not. Code that reads the mark cannot treat the two as equal.
  EXPECT_TRUE(utf8_string().m_normalized);
  utf8_string empty = u("");
  EXPECT_FALSE(empty.m_normalized);
  EXPECT_EQ(empty.m_length, n(0));
  utf8_string c("a\xC3\xA9");
  EXPECT_EQ(c.m_length, n(2));
  EXPECT_EQ(logText(), "");
  // A NUL decodes but the text string refuses it.
  utf8_string nul = ubytes(std::string("a\0b", 3));
  EXPECT_TRUE(nul.m_str.isEmpty());
  EXPECT_NE(logText().find("contains a null character"), std::string::npos);
  clearErrorState();
  // The copy never keeps the source's buffer.
  tarvo::basic_string<char> source("xyz", tarvo::allocator());
  utf8_string v(source);
  EXPECT_NE(v.m_str.raw_data(), source.raw_data());
}

TEST_F(Utf8StringTest, Substrings) {
  utf8_string s = u("a\xC3\xA9");
  // A request for the whole range returns the same buffer, which the pointer comparison below
  // proves.
  utf8_string all = s.substring(n(0), npos, false);
  EXPECT_EQ(all.m_length, n(2));
  EXPECT_EQ(all.m_str.raw_data(), s.m_str.raw_data()) << "shares the buffer";
  // Position and length count code points, not bytes: position 1 with length 1 yields both bytes
  // of U+00E9.
  EXPECT_EQ(str(s.substring(n(1), n(1), false)), "\xC3\xA9");

  // A start equal to the length is out of bounds even when nothing is requested. With true as the
  // last argument, the same request quietly gives an empty, normalized string.
  utf8_string bad = s.substring(n(2), n(0), false);
  EXPECT_EQ(logText(), "EVAL_ERROR: Invalid substring boundaries: pos=2 len=0 for a UTF-8 string of total length=2\n");
  EXPECT_TRUE(bad.m_str.isEmpty());
  clearErrorState();
  utf8_string forgiven = s.substring(n(2), n(0), true);
  EXPECT_TRUE(forgiven.m_normalized);
  EXPECT_EQ(logText(), "");

  utf8_string three = u("x\xE2\x82\xACz");
  // Here the start is valid and the length runs over, since 1 + 5 exceeds 3, and that has a
  // message of its own. The forgiving form clips the request to the two code points that remain.
  three.substring(n(1), n(5), false);
  EXPECT_EQ(logText(),
            "EVAL_ERROR: (tarvo_utf8string:118): Invalid substring boundaries: pos=1len=5 for a UTF-8 string of "
            "total length=3\n");
  clearErrorState();
  utf8_string tail = three.substring(n(1), n(5), true);
  EXPECT_EQ(str(tail), "\xE2\x82\xACz");
  EXPECT_EQ(tail.m_length, n(2));

  // A trusted string whose count is wrong cannot make a walk leave the text.
  utf8_string lying(tarvo::basic_string<char>("ab", tarvo::allocator()), n(5));
  // The claimed count of 5 lets the range 1 to 4 pass a check against m_length, although the text
  // has two bytes. The search for the byte position then has to notice the end of the text itself.
  lying.substring(n(1), n(3), false);
  EXPECT_EQ(logText(), "EVAL_ERROR: Internal error: failed to find a byte with a given index in a UTF-8 string\n");
}

TEST_F(Utf8StringTest, ConcatAndCaseMapping) {
  utf8_string a = u("ab");
  // Both operands are marked first, so the missing mark on the sum comes from the concatenation.
  // Two normalized texts can join into one that is not, for example when the second begins with a
  // combining accent.
  a.normalize_inplace();
  utf8_string b = u("\xC3\xA9");
  b.normalize_inplace();
  utf8_string c = a + b;
  EXPECT_EQ(str(c), "ab\xC3\xA9");
  EXPECT_EQ(c.m_length, n(3));
  EXPECT_FALSE(c.m_normalized);
  a += b;
  EXPECT_EQ(str(a), "ab\xC3\xA9");

  struct Case {
    std::string in, lower, upper;
  };
  // The code point count stays the same while the byte length may change: U+0130 goes from two
  // bytes to the single byte of "i", and sharp s from two bytes to three. The literals are split
  // before "e" because a hex escape would otherwise swallow it as another digit.
  const Case cases[] = {{"abc", "abc", "ABC"},
                        // One code point for one: utf8proc 2.8 maps sharp s to capital sharp s, not "SS".
                        {"Stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRA\xE1\xBA\x9E" "E"},
                        {"\xCE\xA3\xCE\xB1", "\xCF\x83\xCE\xB1", "\xCE\xA3\xCE\x91"},
                        {"\xC4\xB0", "i", "\xC4\xB0"},
                        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"}};
  for (const Case& k : cases) {
    utf8_string s = u(k.in);
    utf8_string lower = s.to_lower();
    utf8_string upper = s.to_upper();
    EXPECT_EQ(str(lower), k.lower);
    EXPECT_EQ(str(upper), k.upper);
    EXPECT_EQ(upper.m_length, s.m_length);
    EXPECT_FALSE(upper.m_normalized);
  }
  EXPECT_EQ(logText(), "");
}

TEST_F(Utf8StringTest, TransformKeepsTheTextValid) {
  utf8_string s = u("abc");
  // Maps b to 0x110000, one past the last code point, and c to the surrogate 0xD800. Neither can
  // be encoded, so both are dropped and "abc" becomes "a".
  tarvo::function<unsigned int(unsigned int)> f([](unsigned int c) -> unsigned int {
    return c == 'b' ? 0x110000u : c == 'c' ? 0xD800u : c;
  });
  utf8_string t = s.transform(f);
  EXPECT_EQ(str(t), "a");
  EXPECT_EQ(t.m_length, n(1)) << "the count of the code points kept";
  // With an error already pending, to_upper() returns a default string, recognizable by its mark,
  // instead of mapped text.
  ErrorStack::instance().signalError<CEvalError>("t", 1, "earlier");
  utf8_string failed = s.to_upper();
  EXPECT_TRUE(failed.m_str.isEmpty());
  EXPECT_TRUE(failed.m_normalized);
}

TEST_F(Utf8StringTest, NormalizationFormC) {
  // The letter e followed by U+0301 composes to U+00E9, so three bytes and two code points become
  // two bytes and one.
  utf8_string e = u("e\xCC\x81");
  EXPECT_EQ(e.m_length, n(2));
  utf8_string nfc = e.normalize();
  EXPECT_EQ(str(nfc), "\xC3\xA9");
  EXPECT_EQ(nfc.m_length, n(1));
  EXPECT_TRUE(nfc.m_normalized);
  EXPECT_EQ(str(e), "e\xCC\x81") << "normalize leaves the source alone";

  utf8_string trusted(tarvo::basic_string<char>("e\xCC\x81", tarvo::allocator()), n(2));
  // Setting the mark by hand promises that the text is already in form C. normalize() then returns
  // the decomposed text as it stands, so a wrong mark hides the need for composition.
  trusted.m_normalized = true;
  EXPECT_EQ(str(trusted.normalize()), "e\xCC\x81") << "the mark is trusted";

  utf8_string empty = u("");
  empty.normalize_inplace();
  EXPECT_TRUE(empty.m_normalized);

  utf8_string composed = u("ab") + u("c");
  // The sum is already in form C but carries no mark, so normalizing keeps the characters and
  // still replaces the buffer. A raw pointer taken earlier must not be used afterwards.
  const char* before = composed.m_str.raw_data();
  composed.normalize_inplace();
  EXPECT_EQ(str(composed), "abc");
  EXPECT_NE(composed.m_str.raw_data(), before) << "a new buffer";
  EXPECT_EQ(logText(), "");
}

TEST_F(Utf8StringTest, NormalizationOfUnvalidatedBytesIsAnError) {
  // The constructor that takes a count lets the encoded surrogate U+D800 in, and the failure
  // surfaces only when normalizing. Text and mark must then stay as they were.
  utf8_string bad(tarvo::basic_string<char>("a\xED\xA0\x80", tarvo::allocator()), n(2));
  bad.normalize_inplace();
  EXPECT_EQ(logText(), "EVAL_ERROR: (tarvo_utf8string:214): Failed to normalize UTF-8 string: Invalid UTF-8 string\n");
  EXPECT_EQ(str(bad), "a\xED\xA0\x80") << "unchanged";
  EXPECT_FALSE(bad.m_normalized);
}

TEST_F(Utf8StringTest, NormalizationTestSample) {
  struct Line {
    const char* source;
    const char* nfc;
    const char* nfd;
  };
  static const Line lines[] = {
#include "normalization_sample.inc"
  };
  for (const Line& l : lines) {
    // Source, composed and decomposed form of a line all have to arrive at the composed column.
    // Feeding in that column itself also checks that normalizing twice changes nothing.
    for (const char* form : {l.source, l.nfc, l.nfd}) {
      utf8_string s(form);
      // The fatal assertions end the test at the first bad line, so one defect does not produce a
      // failure for each remaining line.
      ASSERT_EQ(logText(), "");
      utf8_string out = s.normalize();
      ASSERT_EQ(str(out), l.nfc) << "from " << form;
      ASSERT_EQ(out.m_length, utf8_string(l.nfc).m_length);
    }
  }
}

TEST_F(Utf8StringTest, NextPrevByteIndex) {
  // next() and prev() take and return byte offsets. Stepping off either end is a silent npos,
  // while starting from offset 2, the end of the text, is an error.
  utf8_string ab = u("ab");
  EXPECT_EQ(ab.next(n(0)), n(1));
  EXPECT_EQ(ab.next(n(1)), npos);
  EXPECT_EQ(ab.prev(n(1)), n(0));
  EXPECT_EQ(ab.prev(n(0)), npos);
  EXPECT_EQ(logText(), "");
  // The unary plus turns each lambda into a plain function pointer. The braced list needs one
  // common type, and every lambda has its own.
  for (auto call : {+[](const utf8_string& s) { return s.next(n(2)); }, +[](const utf8_string& s) { return s.prev(n(2)); },
                    +[](const utf8_string& s) { return s.next(npos); }}) {
    clearErrorState();
    EXPECT_EQ(call(ab), npos);
    EXPECT_EQ(logText(), "EVAL_ERROR: Position is out of bounds.\n");
  }
  clearErrorState();

  // U+1F600, a, U+00E9, U+20AC, b
  utf8_string mixed = u("\xF0\x9F\x98\x80" "a\xC3\xA9\xE2\x82\xAC" "b");
  // Running sums of the character widths 4, 1, 2, 3 and 1. byte_index() turns a code point index
  // into such an offset.
  const unsigned starts[] = {0, 4, 5, 7, 10};
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(mixed.byte_index(n(i)), n(starts[i]));
  for (unsigned i = 0; i + 1 < 5; ++i) {
    EXPECT_EQ(mixed.next(n(starts[i])), n(starts[i + 1]));
    EXPECT_EQ(mixed.prev(n(starts[i + 1])), n(starts[i]));
  }
  EXPECT_EQ(logText(), "") << "prev leaves a clean error state";
  LogAccumulator::current().stream() << "kept";
  // Offsets in the middle of a character: 1 to 3 in the four-byte one, 6 in the two-byte one, 8
  // and 9 in the three-byte one. Text logged before the call has to survive, followed by a single
  // error however many bytes prev() looked at.
  for (unsigned inside : {1u, 2u, 3u, 6u, 8u, 9u}) {
    clearErrorState();
    LogAccumulator::current().stream() << "kept\n";
    EXPECT_EQ(mixed.prev(n(inside)), npos) << inside;
    EXPECT_EQ(logText(), "kept\nEVAL_ERROR: Invalid UTF-8 encoding. Failed to find previous character.\n")
        << "one final error, the log kept";
  }
  clearErrorState();
  EXPECT_EQ(mixed.next(n(1)), npos);
  EXPECT_EQ(logText(), "EVAL_ERROR: Invalid UTF-8 encoding.\n");
  clearErrorState();
  // Valid indexes are 0 to 4. Index 5 is refused rather than answered with the end offset 11.
  EXPECT_EQ(mixed.byte_index(n(5)), npos);
  EXPECT_EQ(logText(), "EVAL_ERROR: UTF-8 character index exceeds string length.\n");
  clearErrorState();
  EXPECT_EQ(utf8_string().byte_index(n(0)), npos);
  EXPECT_EQ(logText(), "EVAL_ERROR: UTF-8 character index exceeds string length.\n");
}

TEST_F(Utf8StringTest, Find) {
  utf8_string abab = u("abab");
  utf8_string b = u("b");
  EXPECT_EQ(abab.find(b, n(0)), n(1));
  EXPECT_EQ(abab.find(b, n(2)), n(3));
  // From position 2 the two-character needle just fits in the four characters, so this is an
  // ordinary miss without a message.
  EXPECT_EQ(abab.find(u("ba"), n(2)), npos);
  EXPECT_EQ(abab.find(u("x"), n(0)), npos);

  utf8_string five = u("\xC3\xA9x\xE2\x82\xACx\xC3\xA9");
  // An empty needle matches at the start position itself, as long as that position lies inside the
  // text.
  EXPECT_EQ(five.find(u(""), n(2)), n(2));
  // Results count code points: the match begins at byte 6 but is reported as 3.
  EXPECT_EQ(five.find(u("x\xC3\xA9"), n(0)), n(3));
  EXPECT_EQ(five.find(u("\xE2\x82\xAC"), n(1)), n(2));
  EXPECT_EQ(logText(), "");

  EXPECT_EQ(five.find(u(""), n(5)), npos);
  EXPECT_EQ(logText(), "EVAL_ERROR: Invalid UTF-8 string boundaries: pos=5 for a UTF-8 string of total length=5\n");
  clearErrorState();
  // Since 3 + 3 exceeds 5, the needle cannot fit behind the start, and that is reported as an
  // error rather than as a plain miss.
  EXPECT_EQ(five.find(u("abc"), n(3)), npos);
  EXPECT_EQ(logText(),
            "EVAL_ERROR: Invalid UTF-8 string boundaries: pos=3, substring length=3 for a UTF-8 string of total "
            "length=5\n");
  clearErrorState();
  // Unvalidated bytes reached by the search are reported.
  utf8_string broken(tarvo::basic_string<char>("ab\xFF" "cd", tarvo::allocator()), n(5));
  // The only d stands behind the invalid byte, so the search has to decode that byte before it
  // could match.
  EXPECT_EQ(broken.find(u("d"), n(0)), npos);
  EXPECT_EQ(logText(), "EVAL_ERROR: Invalid UTF-8 encoding in main string\n");
  clearErrorState();
  utf8_string brokenNeedle(tarvo::basic_string<char>("\xFF", tarvo::allocator()), n(1));
  EXPECT_EQ(abab.find(brokenNeedle, n(0)), npos);
  EXPECT_EQ(logText(), "EVAL_ERROR: Invalid UTF-8 encoding in substring\n");
}

// Each of the 2^19 possible starts matches 2^19 letters before the final b fails, so comparing
// afresh at every start would take about 2^38 steps. No time limit is checked; a quadratic search
// shows up as a run that hardly ends.
TEST_F(Utf8StringTest, FindIsLinearOnRepetitiveText) {
  std::string hay(1 << 20, 'a');
  std::string needle(1 << 19, 'a');
  needle += 'b';
  EXPECT_EQ(u(hay).find(u(needle), n(0)), npos);
}

TEST_F(Utf8StringTest, Iteration) {
  utf8_string abc = u("a\xC3\xA9\xF0\x9F\x98\x80");
  std::vector<std::string> forward, backward;
  std::vector<unsigned> indexes;
  // The template argument selects the direction: false walks from the front, true from the back.
  for (tarvo::utf8_string_iterator<false> it(abc); !it.done(); it.advance()) forward.push_back(str(it.get()));
  tarvo::utf8_string_iterator<true> rit(abc);
  for (; !rit.done(); rit.advance()) {
    utf8_string one = rit.get();
    EXPECT_EQ(one.m_length, n(1));
    backward.push_back(str(one));
    // m_index is the code point index within the text, not the number of steps taken, so it falls
    // from 2 to 0 on the way back.
    indexes.push_back(rit.m_index.v());
  }
  EXPECT_EQ(forward, (std::vector<std::string>{"a", "\xC3\xA9", "\xF0\x9F\x98\x80"}));
  EXPECT_EQ(backward, (std::vector<std::string>{"\xF0\x9F\x98\x80", "\xC3\xA9", "a"}));
  EXPECT_EQ(indexes, (std::vector<unsigned>{2, 1, 0}));
  EXPECT_EQ(rit.m_pos, npos);
  EXPECT_EQ(logText(), "");

  // Reading a finished iterator gives an empty string and an error. A loop must test done() before
  // get().
  EXPECT_TRUE(rit.get().m_str.isEmpty());
  EXPECT_EQ(logText(), "EVAL_ERROR: Failed to obtain data from UTF-8 iterator. Iterator is done.\n");
  clearErrorState();
  EXPECT_TRUE(tarvo::utf8_string_iterator<false>(utf8_string()).done());
  utf8_string broken(tarvo::basic_string<char>("\xFF", tarvo::allocator()), n(1));
  tarvo::utf8_string_iterator<false> bit(broken);
  // The iterator is not done here, so the message blames the character instead of the end of the
  // walk.
  bit.get();
  EXPECT_EQ(logText(),
            "EVAL_ERROR: Failed to obtain data from UTF-8 iterator. The underlying UTF-8 character is invalid.\n");
}

}  // namespace
