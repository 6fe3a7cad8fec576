// Normalisation: NFKD and the NFC check against Unicode's own test data, the refusal of
// bytes that are not UTF-8, and long runs of combining marks put in order exactly as
// utf8proc's whole-text calls order them (those calls are quadratic in a run, so the runs
// here stay short enough for them).
#include "general/unicode_normalization.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdlib>
#include <random>
#include <string>

#include "support/error_state.h"
#include "support/normalization_sample.h"

namespace {

using tarvo::UnicodeForm;
using Text = tarvo::basic_string<char>;
using Bytes = tarvo::basic_string<unsigned char>;
using SizeT = tarvo::int_e<unsigned int>;

std::string str(const Text& s) { return s.isEmpty() ? std::string() : std::string(s.raw_data(), s.length().v()); }
Text text(const std::string& s) { return Text(s, tarvo::allocator()); }

std::string normalized(const std::string& s, UnicodeForm form) {
  tarvo::NormalizedText out = tarvo::normalizeUnicode(s.data(), static_cast<uint32_t>(s.size()), form);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.text.isEmpty() ? 0u : out.text.length().v(), 0u + str(out.text).size());
  return str(out.text);
}

// utf8proc's own whole-text result, the reference for the mark ordering.
std::string library(const std::string& s, UnicodeForm form) {
  utf8proc_uint8_t* out = form == UnicodeForm::C ? utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(s.c_str()))
                                                 : utf8proc_NFKD(reinterpret_cast<const utf8proc_uint8_t*>(s.c_str()));
  std::string result(reinterpret_cast<char*>(out));
  std::free(out);
  return result;
}

std::string utf8(char32_t cp) {
  std::string s;
  utf8proc_uint8_t b[4];
  s.append(reinterpret_cast<char*>(b), static_cast<size_t>(utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), b)));
  return s;
}

class UnicodeNormalizationTest : public ErrorStateTest {};

TEST_F(UnicodeNormalizationTest, NfkdMatchesTheNormalizationTestSample) {
  struct Line {
    const char* source;
    const char* nfkd;
  };
  static const Line lines[] = {
#include "containers/normalization_sample_nfkd.inc"
  };
  for (const Line& l : lines) {
    EXPECT_EQ(str(tarvo::toNFKD(text(l.source))), l.nfkd) << l.source;
    EXPECT_EQ(str(tarvo::toNFKD(text(l.nfkd))), l.nfkd) << "NFKD is stable: " << l.nfkd;
  }
  // The byte-string form gives the same bytes.
  Bytes ligature(reinterpret_cast<const unsigned char*>("\xEF\xAC\x81"), SizeT(3u), tarvo::allocator());
  Bytes fi = tarvo::toNFKD(ligature);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fi.raw_data()), fi.length().v()), "fi");
  EXPECT_EQ(logText(), "");
}

TEST_F(UnicodeNormalizationTest, NfkdRefusesBytesThatAreNotUtf8) {
  for (const char* bad : {"a\xED\xA0\x80", "\xC0\xAF", "ab\xE2\x82", "\xF4\x90\x80\x80", "\xFF"}) {
    clearErrorState();
    EXPECT_TRUE(tarvo::toNFKD(text(bad)).isEmpty()) << bad;
    EXPECT_EQ(logText(), "EVAL_ERROR: Invalid UTF-8 encoding.\n") << bad;
    Bytes raw(reinterpret_cast<const unsigned char*>(bad), SizeT(unsigned(std::string(bad).size())), tarvo::allocator());
    clearErrorState();
    EXPECT_TRUE(tarvo::toNFKD(raw).isEmpty()) << bad;
    EXPECT_EQ(logText(), "EVAL_ERROR: Invalid UTF-8 encoding.\n") << bad;
  }
  clearErrorState();
  EXPECT_TRUE(tarvo::toNFKD(Text()).isEmpty());
  EXPECT_EQ(str(tarvo::toNFKD(text("TREZOR abandon"))), "TREZOR abandon") << "ASCII unchanged";
  EXPECT_EQ(logText(), "");
}

// Runs of marks of mixed classes around the insertion/counting boundary, after bases that
// compose with some of them, compared with utf8proc's bubble-sorted result.
TEST_F(UnicodeNormalizationTest, MarkRunsOrderedAsTheLibraryOrdersThem) {
  // Classes 230, 220, 230, 1, 202, 216, 240, 230 (U+0344 decomposes into two marks), 0.
  const char32_t marks[] = {0x0301, 0x0316, 0x0300, 0x0334, 0x0327, 0x031B, 0x0345, 0x0344, 0x0308, 0x05B0};
  const char32_t bases[] = {'a', 'e', 'o', 0x03B1, 0x1100, 0xAC00, 0xFB01, 0x1161};
  std::mt19937 random(14);
  for (size_t runLength : {0u, 1u, 2u, 7u, 63u, 64u, 65u, 200u, 700u}) {
    std::string s;
    for (int piece = 0; piece < 4; ++piece) {
      s += utf8(bases[random() % std::size(bases)]);
      for (size_t k = 0; k < runLength; ++k) s += utf8(marks[random() % std::size(marks)]);
    }
    for (UnicodeForm form : {UnicodeForm::C, UnicodeForm::KD})
      ASSERT_EQ(normalized(s, form), library(s, form)) << "run " << runLength << " form " << int(form);
  }
  // The case that was quadratic: one base, k acute accents, then k grave accents below.
  std::string a = "a";
  for (int k = 0; k < 300; ++k) a += "\xCC\x81";
  for (int k = 0; k < 300; ++k) a += "\xCC\x96";
  EXPECT_EQ(normalized(a, UnicodeForm::C), library(a, UnicodeForm::C));
  EXPECT_EQ(logText(), "");
}

bool inNFC(const std::string& s) { return tarvo::inNFC(s.data(), static_cast<uint32_t>(s.size())); }

// The check says yes exactly where the text is its own NFC, on both sides of the cut below
// which it answers without normalising (U+0300, lead byte 0xCC).
TEST_F(UnicodeNormalizationTest, InNfcAnswersWhetherTheTextIsItsOwnNfc) {
  for (const NormalizationSampleLine& l : kNormalizationSample) {
    EXPECT_TRUE(inNFC(l.nfc)) << l.nfc;
    EXPECT_EQ(inNFC(l.source), std::string(l.source) == l.nfc) << l.source;
    EXPECT_EQ(inNFC(l.nfd), std::string(l.nfd) == l.nfc) << l.nfd;
  }
  struct Case {
    std::string text;
    bool nfc;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"\xC3\xA9", true},                // U+00E9, composed
      {"e\xCC\x81", false},              // e, U+0301: composes to U+00E9
      {utf8(0x02FF) + "a", true},         // the last code point below the cut
      {utf8(0x0300), true},               // a mark with nothing to combine with
      {"a" + utf8(0x0300), false},        // composes to U+00E0
      {utf8(0x0340), false},              // a singleton: U+0300
      {utf8(0x212B), false},              // ANGSTROM SIGN: U+00C5
      {utf8(0x1100) + utf8(0x1161), false},  // Hangul L V: U+AC00
      {utf8(0xAC00), true},
      {"a" + utf8(0x0316) + utf8(0x0301), false},  // the acute composes past the mark below
      {"a\xCC\x81\xCC\x96", false},    // marks out of canonical order
  };
  for (const Case& c : cases) EXPECT_EQ(inNFC(c.text), c.nfc) << c.text;
  EXPECT_EQ(logText(), "");
}

TEST_F(UnicodeNormalizationTest, UndecodableInputIsReportedNotSignalled) {
  tarvo::NormalizedText out = tarvo::normalizeUnicode("a\xC3", 2, UnicodeForm::C);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.reason, UTF8PROC_ERROR_INVALIDUTF8);
  EXPECT_TRUE(out.text.isEmpty());
  EXPECT_EQ(logText(), "");
}

}  // namespace
