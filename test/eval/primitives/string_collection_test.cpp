// Byte-string built-ins: each function's cases as a table (arguments, then the result or
// the message), the decimal reader against int64's bounds, A to Z lowering whatever the C
// locale, and surplus arguments applied to the result.
#include <clocale>
#include <string>
#include <vector>

#include "eval/primitives/string_collection.h"
#include "text_call.h"

namespace {

// Drives the built-ins of collection 5 by their numeric index and compares what comes back as
// text. Most rows go through run and outcome of TextCall, which turn a result into "kind:content"
// or a failure into "!" and its log, then clear the error state so that one row can't colour the
// next. Tests that need the value itself, or the log after the call, use call(5, ...) and inspect
// them directly. The enumerators are passed on as indices, so their order must stay that of the
// collection.
enum Index {
  kStr, kIsNumber, kToNumber, kFromNumber, kSubstr, kFind, kLeft, kRight, kTrimLeft, kTrimRight, kTrim, kToLower,
  kSplit, kCut, kStrlen
};

// The leading "!" makes expectOutcome search the log for the rest, so this prefix is enough. It is
// expected where a count or position doesn't fit 32 unsigned bits: 4294967295 is still accepted,
// 4294967296 is not.
constexpr const char* kNarrowing = "!int_e error(tarvo_integer_impl:";

// Fixes the collection number, so that rows carry only a function index. The one-argument run
// hides the base's two-argument one, hence the qualified call inside it.
class Strings : public TextCall {
 protected:
  // Performs a whole reduction, so arguments the function doesn't consume are applied to its
  // result. The error state is cleared before it returns: a test that wants to look at the log
  // must use call instead.
  std::string str(int index, const std::vector<RTElement>& arguments) { return outcome(5, index, arguments); }
  void run(const std::vector<CallRow>& rows) { TextCall::run(5, rows); }
  // The chunks of a dictionary under the keys 0, 1, ... as "k=v;" and its array mark.
  std::string chunks(const RTElement& dictionary) {
    std::string out = D_ImmutableDictionary::data(dictionary).IsArray ? "array:" : "dict:";
    // Keys are probed upwards from 0 and the first NIL ends the walk, so no count has to be known
    // beforehand.
    for (long long k = 0;; ++k) {
      const RTElement value = D_ImmutableDictionary::lookup(dictionary, Int(k));
      if (value.isNil()) break;
      out += std::to_string(k) + "=" + textOfValue(value) + ";";
    }
    // The size exposes what the walk can't reach: an entry under another key, or beyond a gap,
    // makes it differ from the number of chunks listed.
    out += "size " + std::to_string(D_ImmutableDictionary::size(dictionary));
    return out;
  }
};

// Expected texts with "!" match anywhere in the log, so a row may give a whole line or just the
// telling part. The two readers are given the same kinds of input: leading white space, one sign
// and leading zeros pass, while anything after the digits is refused.
TEST_F(Strings, RenderingAndDecimalNumbers) {
  // Twenty digits, beyond int64 and beyond 2^64 as well, so neither a signed nor an unsigned
  // 64-bit accumulator can hold it.
  const RTElement big = Str(std::string(20, '9'));
  run({
      {kStr, {Int(-42)}, "str:-42"},
      {kStr, {RTElement()}, "str:%%NIL"},
      {kStr, {RTElement::True()}, "str:%%TRUE"},
      {kStr, {RTElement::False()}, "str:%%FALSE"},
      {kStr, {Str("a\"b")}, "str:a\"b"},
      {kStr, {Str("")}, "str:"},

      {kIsNumber, {Str("42")}, "%%TRUE"},
      {kIsNumber, {Str("-7")}, "%%TRUE"},
      {kIsNumber, {Str("+7")}, "%%TRUE"},
      {kIsNumber, {Str(" 42")}, "%%TRUE"},
      {kIsNumber, {Str("\t\n\v\f\r 42")}, "%%TRUE"},
      {kIsNumber, {Str("007")}, "%%TRUE"},
      {kIsNumber, {Str("9223372036854775807")}, "%%TRUE"},
      {kIsNumber, {Str("-9223372036854775808")}, "%%TRUE"},
      {kIsNumber, {Str("0000000000000000000000000009223372036854775807")}, "%%TRUE"},
      {kIsNumber, {Str("")}, "%%NIL"},
      {kIsNumber, {Str(" ")}, "%%NIL"},
      {kIsNumber, {Str("-")}, "%%NIL"},
      {kIsNumber, {Str("+-1")}, "%%NIL"},
      {kIsNumber, {Str("42 ")}, "%%NIL"},
      {kIsNumber, {Str("4 2")}, "%%NIL"},
      {kIsNumber, {Str("1.5")}, "%%NIL"},
      {kIsNumber, {Str("0x10")}, "%%NIL"},
      {kIsNumber, {Str("12a")}, "%%NIL"},
      {kIsNumber, {Str("\xD9\xA3")}, "%%NIL"},  // an Arabic-Indic digit is no digit
      // Outside int64: no number, not a saturated one.
      {kIsNumber, {big}, "%%NIL"},
      {kIsNumber, {Str("9223372036854775808")}, "%%NIL"},
      {kIsNumber, {Str("-9223372036854775809")}, "%%NIL"},
      {kIsNumber, {Int(42)}, "!Parameter #1 must be of domain STRING but found INTEGER instead (argument value is 42)"},

      {kToNumber, {Str("  -0012")}, "int:-12"},
      {kToNumber, {Str("+7")}, "int:7"},
      {kToNumber, {Str("9223372036854775807")}, "int:9223372036854775807"},
      {kToNumber, {Str("-9223372036854775808")}, "int:-9223372036854775808"},
      {kToNumber, {Str("")}, "!EVAL_ERROR: Invalid input: empty string to convert to number\n"},
      {kToNumber, {Str("12a")}, "!EVAL_ERROR: Invalid string STRING of 3 bytes to convert to number\n"},
      {kToNumber, {big}, "!EVAL_ERROR: Invalid string STRING of 20 bytes to convert to number\n"},
      {kToNumber, {Str("-" + std::string(20, '9'))}, "!Invalid string STRING of 21 bytes to convert to number\n"},
      {kToNumber, {Str("9223372036854775808")}, "!Invalid string STRING of 19 bytes to convert to number\n"},
      {kToNumber, {Str(" ")}, "!Invalid string STRING of 1 byte to convert to number\n"},
      {kToNumber, {BinHex("31")}, "!Parameter #1 must be of domain STRING but found BINARY"},

      {kFromNumber, {Int(INT64_MIN)}, "str:-9223372036854775808"},
      {kFromNumber, {Int(INT64_MAX)}, "str:9223372036854775807"},
      {kFromNumber, {Int(0)}, "str:0"},
      {kFromNumber, {Int(-7)}, "str:-7"},
      {kFromNumber, {Str("7")}, "!Parameter #1 must be of domain INTEGER but found STRING"},
      {kFromNumber, {}, "!No argument at index 0"},
      {kIsNumber, {}, "!No argument at index 0"},
  });
}

TEST_F(Strings, ALongTextThatIsNoNumberIsRefusedWithinTheLog) {
  // Every byte but the last is a digit, so only the end of the text shows that it is no number.
  // With the "x" it has 200001 bytes, the count the message must give.
  const std::string text = std::string(200000, '7') + "x";
  EXPECT_EQ(str(kIsNumber, {Str(text)}), "%%NIL");
  // Made with call rather than str, because str would clear the log that the checks below read.
  const RTElement result = call(5, kToNumber, {Str(text)});
  EXPECT_TRUE(result.isNil());
  EXPECT_TRUE(failed());
  EXPECT_TRUE(logged("Invalid string STRING of 200001 bytes to convert to number")) << logText().substr(0, 200);
  // The refusal names the text by its length, and whatever is logged must stay within the log's
  // fixed capacity.
  EXPECT_LE(LogAccumulator::current().size(), LogAccumulator::kCapacity);
}

TEST_F(Strings, TheDecimalReaderAgreesWithStrtollInsideTheRange) {
  // Every digit count up to 19 with each sign, and the bounds themselves.
  for (const char* sign : {"", "-", "+"}) {
    // Kept across the lengths: each round appends one digit to the last number, giving 7, 74, 741,
    // 7418 and so on.
    std::string digits;
    for (int n = 1; n <= 19; ++n) {
      // The longest number is 7418529630741852963, below int64's maximum of 9223372036854775807.
      // It therefore fits with either sign, and strtoll never saturates in the comparison.
      digits += static_cast<char>('0' + (n * 7) % 10);
      const std::string text = sign + digits;
      int64_t value = 0;
      // The length is passed separately, so the reader is told where the digits end; strtoll below
      // relies on the terminating zero instead.
      ASSERT_TRUE(Primitives::parseDecimal(text.data(), static_cast<uint32_t>(text.size()), value)) << text;
      EXPECT_EQ(value, std::strtoll(text.c_str(), nullptr, 10)) << text;
    }
  }
  int64_t value = 0;
  EXPECT_FALSE(Primitives::parseDecimal("18446744073709551616", 20, value));  // 2^64 wraps to 0 unchecked
  // Ten times int64's maximum: the first 19 digits are still in range and only the last step
  // overflows. Wrapped to 64 bits it would come out as -10, a plausible number, so the refusal has
  // to come from a check before or during that step.
  EXPECT_FALSE(Primitives::parseDecimal("92233720368547758070", 20, value));
}

// Out-of-range positions are clamped. For a substring, a negative start counts as 0, a length of
// -1 means up to the end, and -2 gives nothing. An empty needle is found at the start position
// only while that lies inside the text: 1 in "abc" gives 1, but 3 gives -1. Left and right take
// any int64 count without a narrowing error. Trimming removes spaces alone, so a tab or newline
// stays and shields the spaces behind it. Lengths are in bytes.
TEST_F(Strings, SubstringsSearchesAndTrims) {
  const RTElement hello = Str("hello");
  run({
      {kSubstr, {hello, Int(1), Int(3)}, "str:ell"},
      {kSubstr, {hello, Int(3), Int(100)}, "str:lo"},
      {kSubstr, {hello, Int(2), Int(-1)}, "str:llo"},
      {kSubstr, {hello, Int(-5), Int(2)}, "str:he"},
      {kSubstr, {hello, Int(5), Int(1)}, "str:"},
      {kSubstr, {hello, Int(1), Int(-2)}, "str:"},
      {kSubstr, {hello, Int(0), Int(0)}, "str:"},
      {kSubstr, {hello, Int(0), Int(4294967294)}, "str:hello"},
      {kSubstr, {hello, Int(0), Int(4294967295)}, "str:hello"},
      {kSubstr, {hello, Int(4294967295), Int(1)}, "str:"},
      {kSubstr, {hello, Int(0), Int(4294967296)}, kNarrowing},
      {kSubstr, {hello, Int(4294967296), Int(1)}, kNarrowing},
      {kSubstr, {hello, Int(1)}, "!Not enough parameters, must be 3"},
      {kSubstr, {hello, Str("1"), Int(1)}, "!Parameter domain mismatch, expected INTEGER but found STRING"},

      {kFind, {Str("abcabc"), Str("bc"), Int(0)}, "int:1"},
      {kFind, {Str("abcabc"), Str("bc"), Int(2)}, "int:4"},
      {kFind, {Str("abcabc"), Str("bc"), Int(-9)}, "int:1"},
      {kFind, {Str("abcabc"), Str("bc"), Int(5)}, "int:-1"},
      {kFind, {Str("abc"), Str("cd"), Int(0)}, "int:-1"},
      {kFind, {Str("abc"), Str(""), Int(1)}, "int:1"},
      {kFind, {Str("abc"), Str(""), Int(3)}, "int:-1"},
      {kFind, {Str(""), Str(""), Int(0)}, "int:-1"},
      {kFind, {Str(""), Str("a"), Int(0)}, "int:-1"},
      {kFind, {Str("abc"), Str("abcd"), Int(0)}, "int:-1"},
      {kFind, {Str("abc"), Str("a"), Int(4294967296)}, kNarrowing},

      {kLeft, {hello, Int(2)}, "str:he"},
      {kLeft, {hello, Int(99)}, "str:hello"},
      {kLeft, {hello, Int(INT64_MAX)}, "str:hello"},
      {kLeft, {hello, Int(-1)}, "str:"},
      {kLeft, {hello, Int(INT64_MIN)}, "str:"},
      {kRight, {hello, Int(2)}, "str:lo"},
      {kRight, {hello, Int(99)}, "str:hello"},
      {kRight, {hello, Int(0)}, "str:"},
      {kRight, {hello, Int(-3)}, "str:"},
      {kRight, {Str(""), Int(3)}, "str:"},

      {kTrim, {Str("  a b  ")}, "str:a b"},
      {kTrimLeft, {Str("  a b  ")}, "str:a b  "},
      {kTrimRight, {Str("  a b  ")}, "str:  a b"},
      {kTrim, {Str("\ta ")}, "str:\ta"},
      {kTrim, {Str(" a\n")}, "str:a\n"},
      {kTrim, {Str("   ")}, "str:"},
      {kTrimLeft, {Str("   ")}, "str:"},
      {kTrimRight, {Str("   ")}, "str:"},
      {kTrim, {Str("")}, "str:"},
      {kTrim, {Str("x")}, "str:x"},
      {kTrim, {Int(1)}, "!Parameter domain mismatch, expected STRING but found INTEGER"},
      {kTrim, {}, "!Not enough parameters, must be 1"},

      {kStrlen, {Str("abc")}, "int:3"},
      {kStrlen, {Str("")}, "int:0"},
      {kStrlen, {Str("\xC3\xA9")}, "int:2"},
      {kStrlen, {Int(5)}, "!getString() - requires a string domain, but have INTEGER instead (5)"},
      {kStrlen, {}, "!Not enough parameters, must be 1"},
  });
}

TEST_F(Strings, SearchingForANearMissEverywhereIsNotQuadratic) {
  // A needle that matches all but its last byte at every position: comparing candidate by
  // candidate costs 800,000 x 800,000 byte steps, most of a minute.
  const std::string text(1600000, 'a');
  // 800001 bytes against a text of 1600000 leaves 800000 candidate positions, each failing only at
  // the needle's final "b".
  const std::string needle = std::string(800000, 'a') + "b";
  EXPECT_EQ(str(kFind, {Str(text), Str(needle), Int(0)}), "int:-1");
  // The added "b" allows exactly one match, ending at the last byte: 1600001 - 800001 = 800000.
  // The start of 7 lies before it, and the result is still counted from the beginning of the text.
  EXPECT_EQ(str(kFind, {Str(text + "b"), Str(needle), Int(7)}), "int:800000");
}

TEST_F(Strings, LoweringTouchesAToZOnlyWhateverTheLocale) {
  // The last two bytes are a capital A with diaeresis in UTF-8; they must come back unchanged
  // although the letter has a lower-case form.
  expectOutcome(str(kToLower, {Str("ABC-xyz-\xC3\x84")}), "str:abc-xyz-\xC3\x84");
  expectOutcome(str(kToLower, {Str("")}), "str:");
  expectOutcome(str(kToLower, {Int(1)}), "!Parameter #1 must be of domain STRING but found INTEGER");
  // Every byte, under a single-byte locale whose tolower maps more when the host has one.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  // The first locale the host has wins. A failed setlocale changes nothing, so on a host with none
  // of them the check still runs under the current locale.
  for (const char* name : {"de_DE.ISO-8859-1", "en_US.ISO-8859-1", "tr_TR.ISO-8859-9", "C.UTF-8"})
    if (std::setlocale(LC_ALL, name) != nullptr) break;
  std::string all, lowered;
  // Starts at 1, leaving out the zero byte, and covers the other 255 values.
  for (int c = 1; c < 256; ++c) {
    all += static_cast<char>(c);
    lowered += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  const std::string got = str(kToLower, {Str(all)});
  // The locale belongs to the whole process, so it is put back before the comparison. The earlier
  // name was copied into a string because later setlocale calls may overwrite the returned buffer.
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(got, "str:" + lowered);
}

TEST_F(Strings, SplitAndCutNumberTheirChunksFromZero) {
  // Only the first separator splits, and there are two chunks whatever the text: "a,b,c" gives "a"
  // and "b,c". Without a separator the second chunk is empty, so "abc" and "abc," give the same
  // result.
  const struct {
    const char* text;
    const char* split;
  } splits[] = {
      {"a,b,c", "dict:0=a;1=b,c;size 2"}, {"abc", "dict:0=abc;1=;size 2"},  {"abc,", "dict:0=abc;1=;size 2"},
      {",abc", "dict:0=;1=abc;size 2"},   {"", "dict:0=;1=;size 2"},        {",", "dict:0=;1=;size 2"},
  };
  for (const auto& s : splits) {
    SCOPED_TRACE(s.text);
    // The separator comes first and the text second, the reverse of the cut below, where the text
    // leads.
    const RTElement result = call(5, kSplit, {Str(","), Str(s.text)});
    // Stops here on failure, since chunks reads the result as a dictionary.
    ASSERT_FALSE(failed()) << logText();
    EXPECT_EQ(chunks(result), s.split);
  }
  // The last chunk holds the remainder: 7 bytes cut by 3 give 3, 3 and 1. An empty text still
  // gives one empty chunk, whereas a size of zero or less gives no chunks at all.
  const struct {
    const char* text;
    long long size;
    const char* cut;
  } cuts[] = {
      {"abcdefg", 3, "dict:0=abc;1=def;2=g;size 3"}, {"abcdef", 3, "dict:0=abc;1=def;size 2"},
      {"ab", 5, "dict:0=ab;size 1"},                 {"", 3, "dict:0=;size 1"},
      {"abc", 0, "dict:size 0"},                     {"abc", -2, "dict:size 0"},
      {"abc", 1, "dict:0=a;1=b;2=c;size 3"},         {"abc", 4294967295, "dict:0=abc;size 1"},
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.text);
    const RTElement result = call(5, kCut, {Str(c.text), Int(c.size)});
    ASSERT_FALSE(failed()) << logText();
    EXPECT_EQ(chunks(result), c.cut);
  }
  run({
      {kSplit, {Str(""), Str("abc")}, "!EVAL_ERROR: _str_split: first argument must be a single character\n"},
      {kSplit, {Str(",;"), Str("a,;b")}, "!EVAL_ERROR: _str_split: first argument must be a single character\n"},
      {kSplit, {Str(",")}, "!Not enough parameters, must be 2"},
      {kCut, {Str("abc"), Int(4294967296)}, kNarrowing},
      {kCut, {Str("abc"), Str("1")}, "!Parameter domain mismatch, expected INTEGER but found STRING"},
  });
}

// Each first list must succeed by itself, as expectSurplusApplied asserts before it compares
// anything.
TEST_F(Strings, SurplusArgumentsAreAppliedToTheResult) {
  const struct {
    int index;
    std::vector<RTElement> first;
    std::vector<RTElement> surplus;
  } cases[] = {
      {kStr, {Int(123)}, {Int(1)}},
      {kFromNumber, {Int(12)}, {Int(0)}},
      {kSubstr, {Str("hello"), Int(1), Int(3)}, {Int(2)}},
      {kLeft, {Str("hello"), Int(2)}, {Int(1)}},
      {kTrim, {Str(" ab ")}, {Int(0)}},
      {kToLower, {Str("AB")}, {Int(1)}},
      {kSplit, {Str(","), Str("a,b")}, {Int(1)}},
      {kCut, {Str("abcd"), Int(2)}, {Int(1), Int(0)}},
      {kStrlen, {Str("abc")}, {Int(0)}},
      {kToNumber, {Str("5")}, {Int(0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    // Compares one call holding both lists with the first call's result applied to the surplus. If
    // applying fails, both ways must leave the same log.
    expectSurplusApplied(5, c.index, c.first, c.surplus);
  }

  // The loop compares two outcomes without stating either, so these two are spelled out. "x" is no
  // number, so the result is NIL, and applying NIL to 1 is an error.
  expectOutcome(str(kIsNumber, {Str("x"), Int(1)}), "!(At argument 1) Encountered NIL as producer in reduction");
  // The split gives a dictionary, and applying that to 1 looks up its second chunk, "b".
  expectOutcome(str(kSplit, {Str(","), Str("a,b"), Int(1)}), "str:b");
}

}  // namespace
