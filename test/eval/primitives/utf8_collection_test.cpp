// UTF-8 built-ins: each function's cases as a table, invalid sequences (overlong forms,
// surrogates, above U+10FFFF, cut-off sequences) at every position of valid text, NFC
// against a sample of NormalizationTest.txt and the case maps against UnicodeData's simple
// mappings (test/fixtures), and surplus arguments applied to the result.
#include <utf8proc.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "text_call.h"

namespace {

// The enumerators are passed as the built-in's index within collection 15, so their order is part
// of the check: kFromStr is 0 and kSubstring 9. One inserted in the middle would shift those after
// it, and their rows would call other functions.
enum Index { kFromStr, kToStr, kFromBinary, kToBinary, kFind, kNormalize, kToLower, kToUpper, kLength, kSubstring };

// Outcome for a position or length that does not fit 32 unsigned bits: -1 and 4294967296 give it,
// while 4294967295 is still taken as a substring length.
constexpr const char* kNarrowing = "!int_e error(tarvo_integer_impl:";
constexpr const char* kInvalid = "!EVAL_ERROR: Invalid UTF-8 encoding.\n";

// UTF-8 of one code point, written here without the library.
std::string encode(unsigned long c) {
  // The leading byte takes the high bits and each further byte six more, marked with 0x80. c is
  // not checked, so callers must pass a code point of at most 0x10FFFF that is not a surrogate.
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC: the top four bits are 2, giving E2; the next six are 0x02, giving 82; the last six
    // are 0x2C, giving AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Code points written "0044 0307" as UTF-8, and how many there are.
std::string encodeList(const std::string& list, long long* count = nullptr) {
  std::istringstream in(list);
  std::string word, out;
  long long n = 0;
  // "0044 0307" gives the bytes 44 CC 87 and a count of 2; a blank list gives empty text and 0.
  // The count is of code points, which callers compare with kLength.
  while (in >> word) {
    out += encode(std::strtoul(word.c_str(), nullptr, 16));
    ++n;
  }
  if (count != nullptr) *count = n;
  return out;
}

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, separator)) fields.push_back(field);
  // getline reports no empty field after a final separator: "a;b;" would give two fields and not
  // three. Without this a line ending in an empty column would come out one field short of what
  // the size checks expect.
  if (!line.empty() && line.back() == separator) fields.emplace_back();
  return fields;
}

// The data lines of a committed sample: no comment, no "@" heading.
std::vector<std::string> fixtureLines(const char* name) {
  // A file that cannot be opened gives no lines and no error here, so callers assert a minimum
  // count before looping.
  std::ifstream in(std::string(TARVO_TEST_FIXTURES) + "/" + name);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#' && line[0] != '@') lines.push_back(line);
  return lines;
}

class Utf8Text : public TextCall {
 protected:
  std::string utf(int index, const std::vector<RTElement>& arguments) { return outcome(15, index, arguments); }
  void run(const std::vector<CallRow>& rows) { TextCall::run(15, rows); }
  // A UTF8 value made by the built-in from bytes; NIL on failure (error left pending).
  RTElement fromBytes(const std::string& bytes) { return call(15, kFromBinary, {Bin(bytes)}); }
};

TEST_F(Utf8Text, TextFromAndToBytes) {
  // A zero byte is well-formed UTF-8, yet it is refused, with its own message and not kInvalid.
  run({
      {kFromBinary, {BinHex("c3a9")}, "utf8:\xC3\xA9"},
      {kFromBinary, {Bin("")}, "utf8:"},
      {kFromStr, {Str("")}, "utf8:"},
      {kFromStr, {Str("a\xE2\x82\xAC\xF0\x9F\x98\x80")}, "utf8:a\xE2\x82\xAC\xF0\x9F\x98\x80"},
      // No byte-order mark handling and no normalisation.
      {kFromBinary, {BinHex("efbbbf65cc81")}, "utf8:\xEF\xBB\xBF" "e\xCC\x81"},
      {kFromBinary, {BinHex("610062")},
       "!String data invalid, contains a null character before the declare end of the string"},
      {kFromBinary, {BinHex("00")}, "!String data invalid, contains a null character"},
      {kFromBinary, {BinHex("c3")}, kInvalid},
      {kFromBinary, {BinHex("eda080")}, kInvalid},
      {kFromBinary, {BinHex("c080")}, kInvalid},
      {kFromBinary, {BinHex("f4908080")}, kInvalid},
      {kFromBinary, {BinHex("ff")}, kInvalid},
      {kFromStr, {Str("\xC3")}, kInvalid},
      {kFromStr, {Utf8("a")}, "!Parameter domain mismatch, expected STRING but found UTF8"},
      {kFromBinary, {Str("a")}, "!Parameter domain mismatch, expected BINARY but found STRING"},
      {kToStr, {Utf8("\xC3\xA9")}, "str:\xC3\xA9"},
      {kToStr, {Str("a")}, "!Parameter domain mismatch, expected UTF8 but found STRING"},
      {kToBinary, {Utf8("\xC3\xA9")}, "bin:c3a9"},
      {kToBinary, {Utf8("")}, "bin:"},
      {kToBinary, {Bin("a")}, "!Parameter domain mismatch, expected UTF8 but found BINARY"},
      {kLength, {Utf8("\xC3\xA9")}, "int:1"},
      {kLength, {Utf8("")}, "int:0"},
      {kLength, {Utf8("a\xE2\x82\xAC\xF0\x9F\x98\x80")}, "int:3"},
      {kLength, {Str("abc")}, "!Parameter domain mismatch, expected UTF8 but found STRING"},
      {kLength, {}, "!Not enough parameters, must be 1"},
      {kToStr, {}, "!Not enough parameters, must be 1"},
  });
  // The bytes come back unchanged both ways.
  const std::string text = "x\xC3\xA9\xE2\x82\xAC\xF0\x90\x80\x80" "e\xCC\x81";
  // The text ends in e and a combining acute, which composition would turn into C3 A9, so equal
  // bytes also show that nothing was normalised.
  const RTElement fromStr = call(15, kFromStr, {Str(text)});
  EXPECT_EQ(utf(kToStr, {fromStr}), "str:" + text);
  EXPECT_EQ(utf(kToBinary, {fromBytes(text)}), "bin:" + toHexText(text));
  EXPECT_FALSE(fromStr.getUTF8().isNormalized());
}

TEST_F(Utf8Text, InvalidSequencesFailAtEveryPosition) {
  // Valid text of one- to four-byte code points, and sequences that are not UTF-8.
  const std::string valid = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\xDF\xBF\xEF\xBF\xBD\xF4\x8F\xBF\xBF";
  // a, U+00E9, U+20AC, U+1F600, z, U+07FF, U+FFFD and U+10FFFF: 8 code points in 20 bytes.
  const long long validCount = 8;
  // C0 80 is an overlong zero, ED A0 80 would be U+D800 and F4 90 80 80 would be U+110000. These
  // are C strings, so a sequence holding a zero byte cannot be listed here; zero bytes have their
  // own loop below.
  const char* bad[] = {
      "\xC0\x80",          "\xC1\xBF",          "\xE0\x80\x80",     "\xE0\x9F\xBF",     "\xF0\x80\x80\x80",
      "\xF0\x8F\xBF\xBF",  "\xED\xA0\x80",      "\xED\xBF\xBF",     "\xED\xB0\x80",     "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80",  "\xF7\xBF\xBF\xBF",  "\xFF",             "\xFE",             "\x80",
      "\xBF",              "\xC3",              "\xE2\x82",         "\xF0\x9F\x98",     "\xC3\x41",
      "\xE2\x28\xA1",      "\xF0\x9F\x98\x41",
  };
  // Boundaries between code points of valid, where a sequence may be put.
  std::vector<size_t> cuts;
  // A byte of the form 10xxxxxx continues a code point; any other starts one. The end of the text
  // counts as a boundary too, so 8 code points give 9 cuts.
  for (size_t i = 0; i <= valid.size(); ++i)
    if (i == valid.size() || (static_cast<unsigned char>(valid[i]) & 0xC0) != 0x80) cuts.push_back(i);
  ASSERT_EQ(cuts.size(), static_cast<size_t>(validCount + 1));
  for (const char* b : bad) {
    for (size_t cut : cuts) {
      // Cutting at boundaries matters for the unfinished sequences: E2 82 is then followed by an
      // ASCII or leading byte, or by nothing. Put inside a code point, it could be completed by a
      // stray continuation byte and become valid.
      const std::string bytes = valid.substr(0, cut) + b + valid.substr(cut);
      SCOPED_TRACE(toHexText(bytes));
      expectOutcome(utf(kFromBinary, {Bin(bytes)}), kInvalid);
      expectOutcome(utf(kFromStr, {Str(bytes)}), kInvalid);
      // At the end of the data: the valid prefix and the bad sequence alone.
      expectOutcome(utf(kFromBinary, {Bin(valid.substr(0, cut) + b)}), kInvalid);
    }
  }
  // A multi-byte code point cut anywhere inside, at the end of the data.
  for (size_t end = 1; end < valid.size(); ++end) {
    // end = 2 leaves 61 C3, half of U+00E9, and must fail; end = 3 leaves 61 C3 A9 and must
    // succeed. end stays below the size, so valid[end] is a byte of the text.
    const bool boundary = (static_cast<unsigned char>(valid[end]) & 0xC0) != 0x80;
    SCOPED_TRACE(end);
    const std::string got = utf(kFromBinary, {Bin(valid.substr(0, end))});
    if (boundary)
      EXPECT_EQ(got, "utf8:" + valid.substr(0, end));
    else
      expectOutcome(got, kInvalid);
  }
  // A zero byte anywhere in valid text is refused, and the valid text counts its code points.
  for (size_t cut : cuts) {
    // The zero is built with a count, as the literal "\0" would be read as an empty C string and
    // add nothing.
    const std::string bytes = valid.substr(0, cut) + std::string(1, '\0') + valid.substr(cut);
    expectOutcome(utf(kFromBinary, {Bin(bytes)}), "!String data invalid, contains a null character");
  }
  EXPECT_EQ(utf(kLength, {fromBytes(valid)}), "int:" + std::to_string(validCount));
  // The edges of the ranges are valid.
  for (unsigned long c : {0x1UL, 0x7FUL, 0x80UL, 0x7FFUL, 0x800UL, 0xD7FFUL, 0xE000UL, 0xFFFFUL, 0x10000UL, 0x10FFFFUL})
    EXPECT_EQ(utf(kLength, {fromBytes(encode(c))}), "int:1") << c;
}

TEST_F(Utf8Text, SearchAndSubstringCountCodePoints) {
  const RTElement t = Utf8("aXbXc");
  // 5 code points in 13 bytes. The euro sign is at positions 1 and 3 but at byte offsets 2 and 9,
  // so an answer counted in bytes would show.
  const RTElement wide = Utf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82\xAC!");
  // Both functions need a start below the total length, even for an empty pattern or a zero
  // length: with 5 code points, 4 is accepted and 5 refused. kFind also needs pos plus pattern
  // length to be at most the total: 2 + 4 is an error, while X at 4 is just not found and gives
  // NIL. For kSubstring, a length of 4294967295 takes the rest, and 3 + 3 is refused.
  run({
      {kFind, {t, Utf8("X"), Int(0)}, "int:1"},
      {kFind, {t, Utf8("X"), Int(2)}, "int:3"},
      {kFind, {t, Utf8("X"), Int(4)}, "%%NIL"},
      {kFind, {t, Utf8("Y"), Int(0)}, "%%NIL"},
      {kFind, {t, Utf8(""), Int(4)}, "int:4"},
      {kFind, {t, Utf8("aXbXc"), Int(0)}, "int:0"},
      {kFind, {t, Utf8("c"), Int(4)}, "int:4"},
      {kFind, {t, Utf8("X"), Int(5)}, "!EVAL_ERROR: Invalid UTF-8 string boundaries: pos=5 for a UTF-8 string of total length=5\n"},
      {kFind, {t, Utf8("bXcd"), Int(2)},
       "!EVAL_ERROR: Invalid UTF-8 string boundaries: pos=2, substring length=4 for a UTF-8 string of total length=5\n"},
      {kFind, {Utf8(""), Utf8(""), Int(0)}, "!Invalid UTF-8 string boundaries: pos=0 for a UTF-8 string of total length=0\n"},
      {kFind, {t, Utf8("X"), Int(-1)}, kNarrowing},
      {kFind, {t, Utf8("X"), Int(4294967296)}, kNarrowing},
      {kFind, {wide, Utf8("\xE2\x82\xAC"), Int(0)}, "int:1"},
      {kFind, {wide, Utf8("\xE2\x82\xAC"), Int(2)}, "int:3"},
      {kFind, {wide, Utf8("\xE2\x82\xAC!"), Int(0)}, "int:3"},
      {kFind, {t, Str("X"), Int(0)}, "!Parameter domain mismatch, expected UTF8 but found STRING"},
      {kFind, {t, Utf8("X")}, "!Not enough parameters, must be 3"},
      // Code points as stored: canonically equivalent forms do not match.
      {kFind, {Utf8("\xC3\xA9"), Utf8("e\xCC\x81"), Int(0)}, "!substring length=2 for a UTF-8 string of total length=1"},
      {kFind, {Utf8("e\xCC\x81"), Utf8("\xC3\xA9"), Int(0)}, "%%NIL"},

      {kSubstring, {t, Int(0), Int(4294967295)}, "utf8:aXbXc"},
      {kSubstring, {t, Int(4), Int(1)}, "utf8:c"},
      {kSubstring, {t, Int(2), Int(0)}, "utf8:"},
      {kSubstring, {t, Int(1), Int(4294967295)}, "utf8:XbXc"},
      {kSubstring, {wide, Int(1), Int(3)}, "utf8:\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82\xAC"},
      {kSubstring, {t, Int(5), Int(0)},
       "!EVAL_ERROR: Invalid substring boundaries: pos=5 len=0 for a UTF-8 string of total length=5\n"},
      {kSubstring, {Utf8(""), Int(0), Int(0)},
       "!Invalid substring boundaries: pos=0 len=0 for a UTF-8 string of total length=0\n"},
      {kSubstring, {t, Int(3), Int(3)}, "!): Invalid substring boundaries: pos=3len=3 for a UTF-8 string of total length=5\n"},
      {kSubstring, {t, Int(-1), Int(1)}, kNarrowing},
      {kSubstring, {t, Int(0), Int(-1)}, kNarrowing},
      {kSubstring, {t, Int(0), Int(4294967296)}, kNarrowing},
      {kSubstring, {t, Int(0)}, "!Not enough parameters, must be 3"},
  });
  // A chunk is no longer marked normalised.
  const RTElement chunk = call(15, kSubstring, {call(15, kNormalize, {t}), Int(0), Int(2)});
  ASSERT_FALSE(failed()) << logText();
  EXPECT_FALSE(chunk.getUTF8().isNormalized());
}

// Each line holds one text in five forms, numbered from c1 in the standard and from 0 here:
// source, NFC, NFD, NFKC, NFKD.
TEST_F(Utf8Text, NormalisationFormCAgreesWithTheSample) {
  const std::vector<std::string> lines = fixtureLines("normalization_sample.txt");
  ASSERT_GE(lines.size(), 200u);
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const std::vector<std::string> c = split(line, ';');
    ASSERT_GE(c.size(), 5u);
    long long nfcCount = 0, nfkcCount = 0;
    const std::string nfc = encodeList(c[1], &nfcCount);
    const std::string nfkc = encodeList(c[3], &nfkcCount);
    // c2 == NFC(c1) == NFC(c2) == NFC(c3); c4 == NFC(c4) == NFC(c5).
    const std::pair<int, const std::string*> checks[] = {{0, &nfc}, {1, &nfc}, {2, &nfc}, {3, &nfkc}, {4, &nfkc}};
    for (const auto& [column, expected] : checks) {
      const RTElement normalized = call(15, kNormalize, {fromBytes(encodeList(c[column]))});
      ASSERT_FALSE(failed()) << logText();
      EXPECT_EQ(utf8Bytes(normalized), *expected) << "column " << column + 1;
      EXPECT_TRUE(normalized.getUTF8().isNormalized());
      // The pointers are compared, not the texts, so the count belongs to the list the expected
      // text was built from.
      EXPECT_EQ(utf(kLength, {normalized}), "int:" + std::to_string(expected == &nfc ? nfcCount : nfkcCount));
      // Again: nothing changes.
      EXPECT_EQ(utf(kNormalize, {normalized}), "utf8:" + *expected);
    }
  }
  // The Part's example, and search after normalising both sides.
  const RTElement composed = Utf8("\xC3\xA9");
  // Only the source is decomposed: the value kept here is the normalised one, C3 A9, hence a
  // length of 1 against the source's 2.
  const RTElement decomposed = call(15, kNormalize, {Utf8("e\xCC\x81")});
  EXPECT_EQ(utf(kLength, {Utf8("e\xCC\x81")}), "int:2");
  EXPECT_EQ(utf(kLength, {decomposed}), "int:1");
  EXPECT_EQ(utf(kFind, {call(15, kNormalize, {composed}), decomposed, Int(0)}), "int:0");
}

TEST_F(Utf8Text, CaseMapsAreUnicodesSimpleMappings) {
  // The library's data: Unicode 15.0 (Debian) or 15.1, whose additions map no case.
  const std::string unicode = utf8proc_unicode_version();
  EXPECT_TRUE(unicode == "15.0.0" || unicode == "15.1.0") << unicode;

  const std::vector<std::string> lines = fixtureLines("case_mapping_sample.txt");
  ASSERT_GE(lines.size(), 250u);
  std::string all, upper, lower;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const std::vector<std::string> f = split(line, ';');
    // Columns are counted from 0: 0 is the code point, 12 its simple upper case, 13 its simple
    // lower case. The last is read below, so 14 fields are needed.
    ASSERT_GE(f.size(), 14u);
    const std::string c = encodeList(f[0]);
    // The library's one departure from the file over all code points: it raises the sharp
    // s to the capital sharp s, which the file leaves without a simple mapping.
    const std::string up = f[0] == "00DF" ? encode(0x1E9E) : f[12].empty() ? c : encodeList(f[12]);
    // An empty column means that the code point maps to itself.
    const std::string low = f[13].empty() ? c : encodeList(f[13]);
    EXPECT_EQ(utf(kToUpper, {Utf8(c)}), "utf8:" + up);
    EXPECT_EQ(utf(kToLower, {Utf8(c)}), "utf8:" + low);
    all += c;
    upper += up;
    lower += low;
  }
  // All at once: one code point for one, whatever the byte lengths.
  const RTElement text = fromBytes(all);
  // Byte lengths can change: U+00DF is C3 9F and its capital U+1E9E is E1 BA 9E. A result written
  // over its input, or sized by it, would go wrong here.
  const RTElement raised = call(15, kToUpper, {text});
  const RTElement lowered = call(15, kToLower, {text});
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(utf8Bytes(raised), upper);
  EXPECT_EQ(utf8Bytes(lowered), lower);
  EXPECT_EQ(utf(kLength, {raised}), utf(kLength, {text}));
  EXPECT_EQ(utf(kLength, {lowered}), utf(kLength, {text}));
  EXPECT_FALSE(raised.getUTF8().isNormalized());
  run({
      {kToUpper, {Utf8("")}, "utf8:"},
      {kToLower, {Utf8("")}, "utf8:"},
      {kToUpper, {Str("a")}, "!Parameter domain mismatch, expected UTF8 but found STRING"},
      {kToLower, {Bin("A")}, "!Parameter domain mismatch, expected UTF8 but found BINARY"},
      {kNormalize, {Str("a")}, "!Parameter domain mismatch, expected UTF8 but found STRING"},
  });
}

TEST_F(Utf8Text, OnlyNormalizeMarksItsResult) {
  // The mark travels in the value's byte form, so every maker's choice is pinned.
  const RTElement marked = call(15, kNormalize, {Utf8("abc")});
  // Empty results and the full-length substring (0, 3) are included: though their text is the same
  // as a normalised value's, they stay unmarked unless kNormalize made them.
  const struct {
    int index;
    std::vector<RTElement> arguments;
    bool normalized;
  } cases[] = {
      {kFromStr, {Str("abc")}, false},          {kFromStr, {Str("")}, false},
      {kFromBinary, {Bin("abc")}, false},       {kFromBinary, {Bin("")}, false},
      {kToLower, {marked}, false},              {kToUpper, {marked}, false},
      {kToLower, {call(15, kNormalize, {Utf8("")})}, false},
      {kSubstring, {marked, Int(0), Int(3)}, false}, {kSubstring, {marked, Int(1), Int(0)}, false},
      {kNormalize, {Utf8("abc")}, true},        {kNormalize, {Utf8("")}, true},
      {kNormalize, {marked}, true},
  };
  ASSERT_FALSE(failed()) << logText();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    const std::vector<RTElement>& a = c.arguments;
    // Rows must have one argument or three: two would read a[2] past the end of the vector.
    const RTElement result = a.size() == 1 ? call(15, c.index, {a[0]}) : call(15, c.index, {a[0], a[1], a[2]});
    ASSERT_FALSE(failed()) << logText();
    ASSERT_TRUE(result.matchDomain(D_UTF8::instance()));
    EXPECT_EQ(result.getUTF8().isNormalized(), c.normalized);
  }
}

TEST_F(Utf8Text, SurplusArgumentsAreAppliedToTheResult) {
  // first holds as many arguments as the function takes, one, or three for kSubstring and kFind;
  // surplus is what is left over for the result.
  const struct {
    int index;
    std::vector<RTElement> first;
    std::vector<RTElement> surplus;
  } cases[] = {
      {kFromStr, {Str("abc")}, {Int(1)}},
      {kToStr, {Utf8("abc")}, {Int(2)}},
      {kToBinary, {Utf8("abc")}, {Int(0)}},
      {kLength, {Utf8("abc")}, {Int(0)}},
      {kNormalize, {Utf8("e\xCC\x81x")}, {Int(1)}},
      {kSubstring, {Utf8("abcd"), Int(1), Int(2)}, {Int(0)}},
      {kFind, {Utf8("abcd"), Utf8("c"), Int(0)}, {Int(0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    expectSurplusApplied(15, c.index, c.first, c.surplus);
  }

  // x is not in ab, so kFind gives NIL, and NIL cannot be applied to the fourth argument; the
  // message numbers it 3, counting from 0.
  expectOutcome(utf(kFind, {Utf8("ab"), Utf8("x"), Int(0), Int(0)}), "!(At argument 3) Encountered NIL as producer in reduction");
}

}  // namespace
