// STRING values: order against key-code order, key codes, indexing, iteration, slicing by
// sequences and by iterables, rendering, the accessor and the typed pop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "domains/creators.h"
#include "domains/integers.h"
#include "domains/strings.h"
#include "support/allocator_scope.h"
#include "support/recording_allocator.h"
#include "support/selector_domain.h"
#include "support/text_values.h"

namespace {

using namespace text_values;
using StringsTest = TextValueTest;

RTElement S(const std::string& s) { return Create::NewString(text(s)); }
RTElement I(int64_t i) { return Create::NewInteger(static_cast<long long>(i)); }

// STRING has two orders. Values compare bytes as signed, so 0xC3 counts as -61 and comes before
// 'A' (65); key codes compare them as unsigned, so 0xC3 (195) comes after it. Code that relies on
// one order must not assume the other.
TEST_F(StringsTest, OrderIsSignedBytesWhileKeysOrderUnsigned) {
  const std::string high = "\xC3\xA9";  // a byte above 0x7F
  EXPECT_TRUE(S("abc") < S("abd"));
  EXPECT_TRUE(S("ab") < S("abc"));
  EXPECT_FALSE(S("abc") < S("ab"));
  EXPECT_TRUE(S(high) < S("A"));
  EXPECT_TRUE(S("abc") == S("abc"));
  EXPECT_FALSE(S("abc") < S("abc"));
  EXPECT_FALSE(S("abc") == S("abd"));
  EXPECT_TRUE(S("") < S("a"));
  // Long strings take the word-wise path; the first differing byte still decides signed.
  const std::string base(40, 'x');
  EXPECT_TRUE(S(base + high) < S(base + "A"));
  // The same pairs as dictionary keys: unsigned, a proper prefix first.
  EXPECT_TRUE(keyBytes(S("A")) < keyBytes(S(high)));
  EXPECT_TRUE(keyBytes(S("ab")) < keyBytes(S("abc")));
  EXPECT_TRUE(keyBytes(S("abc")) < keyBytes(S("abd")));
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(StringsTest, KeyCodesAreNumberBytesAndATerminator) {
  EXPECT_EQ(keyBytes(S("ab")), (std::vector<uint8_t>{0x05, 0x00, 0x61, 0x62, 0x00}));
  EXPECT_EQ(keyBytes(S("")), (std::vector<uint8_t>{0x05, 0x00, 0x00}));
  const RTElement v = S(std::string(100, 'q'));
  const TidbitVector code = D_Strings::instance().getKeyCode(v);
  EXPECT_EQ(code.start(), 0u);
  // 2 bytes of domain number, 100 of text and 1 terminator are 103 bytes, and the length counts
  // four units to a byte.
  EXPECT_EQ(code.length(), 4u * 103u);
  // A window's key code holds only the window's bytes.
  const tarvo::basic_string<char> window = text("xxabcxx").substring(tarvo::int_e<unsigned int>(2u),
                                                                     tarvo::int_e<unsigned int>(3u), false);
  // The window starts at offset 2 of a longer buffer. A key code that took in the bytes around it
  // would make equal strings different keys.
  EXPECT_EQ(keyBytes(Create::NewString(window)), keyBytes(S("abc")));
  // The terminator keeps "a" + "b..." and "ab" + ... apart from any longer key's prefix.
  EXPECT_TRUE(keyBytes(S("a")) < keyBytes(S("a\x01")));
}

TEST_F(StringsTest, KeyCodesCarryEveryByteWhateverTheLength) {
  // Each length copies its own way up to 32 bytes; distinct bytes show a misplaced one.
  for (size_t n = 0; n <= 40; ++n) {
    // For n = 3 the text is ABC and the code 05 00 41 42 43 00. Going on to 40 takes in lengths on
    // both sides of 32, where the way of copying changes.
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i);
    std::vector<uint8_t> expected{0x05, 0x00};
    expected.insert(expected.end(), s.begin(), s.end());
    expected.push_back(0x00);
    EXPECT_EQ(keyBytes(S(s)), expected) << n;
  }
}

TEST_F(StringsTest, AKeyCodeIsOneAllocation) {
  // The value is made before the recording scope opens, so its own buffer is not counted and the
  // one request is that of the key code.
  const RTElement v = S(std::string(1000, 'k'));
  RecordingAllocator* recording = new RecordingAllocator();
  tarvo::allocator keep(recording);
  {
    AllocatorScope scope(recording);
    const TidbitVector code = D_Strings::instance().getKeyCode(v);
    EXPECT_EQ(code.bufferBytes(), 1003u);
  }
  EXPECT_EQ(recording->m_requests.size(), 1u);
}

TEST_F(StringsTest, IndexingGivesOneByteOrNil) {
  EXPECT_EQ(plain(index(S("abc"), I(1))), "b");
  // 4294967297 is 2^32 + 1: cut to 32 bits it would be 1 and give "b". The two 64-bit limits try
  // the range test at its far ends.
  for (int64_t outside : {int64_t(3), int64_t(-1), int64_t(4294967297), INT64_MIN, INT64_MAX}) {
    EXPECT_TRUE(index(S("abc"), I(outside)).isNil()) << outside;
  }
  EXPECT_FALSE(failed()) << logText();
  // An integer outside the string is a quiet NIL; an index that is no integer is an error.
  index(S("abc"), S("1"));
  EXPECT_EQ(failure(),
            "EVAL_ERROR: getInteger() - requires an integer domain, but have STRING instead (STRING of 1 byte)\n");
}

TEST_F(StringsTest, IterationBothWaysAndFromAStart) {
  const RTElement abc = S("abc");
  EXPECT_EQ(walk(abc, false), (Walk{{0, "a"}, {1, "b"}, {2, "c"}}));
  EXPECT_EQ(walk(abc, true), (Walk{{2, "c"}, {1, "b"}, {0, "a"}}));
  // A start is inclusive: from 1 a backward walk gives 1 and 0. One already past the end in the
  // walking direction, 5 going forward or -1 going backward, gives an empty walk and no error.
  const RTElement one = I(1), five = I(5), minusOne = I(-1);
  EXPECT_EQ(walk(abc, true, &one), (Walk{{1, "b"}, {0, "a"}}));
  EXPECT_EQ(walk(abc, false, &one), (Walk{{1, "b"}, {2, "c"}}));
  EXPECT_EQ(walk(abc, false, &five), Walk{});
  EXPECT_EQ(walk(abc, true, &minusOne), Walk{});
  EXPECT_EQ(walk(S(""), false), Walk{});
  EXPECT_EQ(walk(S(""), true), Walk{});
  EXPECT_FALSE(failed()) << logText();
  // A start outside the string in the walking direction fails when the byte is read.
  walk(abc, false, &minusOne);
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
  clearErrorState();
  walk(abc, true, &five);
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
  clearErrorState();
  const RTElement notInteger = S("1");
  CallContext call(context, abc);
  EXPECT_EQ(D_Strings::instance().IBegin(call, false, true, notInteger), nullptr);
  EXPECT_TRUE(failed());
}

// A selector gives pairs of key and position. The keys must run 0, 1, 2 and so on, and the
// positions pick the bytes in that order, so a slice can reorder the text. A hard slice refuses a
// position outside the string; a soft one ends there, and is refused if a position inside follows.
TEST_F(StringsTest, IterableSlices) {
  using Pairs = D_TestPairs::Pairs;
  // Numbers the positions from 0, the shape that a slice accepts: {4, 0} becomes key 0 at position
  // 4 and key 1 at position 0, which picks "o" and then "h".
  auto array = [](std::vector<int64_t> positions) {
    Pairs pairs;
    for (size_t i = 0; i < positions.size(); ++i) pairs.emplace_back(I(int64_t(i)), I(positions[i]));
    return pairs;
  };
  const RTElement hello = S("hello");
  struct Case {
    Pairs pairs;
    bool soft;
    const char* result;  // null: refused with error
    const char* error;
  };
  // Soft cases on "hello": positions 3, 4, 5, 6 give "lo", as 5 ends the result. Positions 5, 1
  // are refused, as 1 is inside after the end was met. With keys -2 and -1 both positions, 9 and
  // -5, are outside and skipped, then key 0 picks "e"; with key -1 at position 1, which is inside,
  // the slice is refused.
  const std::vector<Case> cases = {
      {array({4, 0}), false, "oh", nullptr},
      {array({4, 0}), true, "oh", nullptr},
      {array({}), false, "", nullptr},
      {array({3, 4, 5, 6}), true, "lo", nullptr},
      {array({5, 1}), true, nullptr, "Invalid string slice (string finished)"},
      {array({5}), false, nullptr, "Invalid string slice"},
      {array({-1}), false, nullptr, "Invalid string slice"},
      {Pairs{{I(1), I(0)}}, false,
       nullptr, "Slices for string must be continuously indexed by an integer value starting with zero, but got "
                "index 1 following previous index -1"},
      {Pairs{{I(0), I(0)}, {I(2), I(1)}}, false, nullptr,
       "Slices for string must be continuously indexed by an integer value starting with zero, but got index 2 "
       "following previous index 0"},
      // Keys are 64-bit: 2^32 is not 0.
      {Pairs{{I(4294967296), I(0)}}, true, nullptr,
       "Slices for string must be continuously indexed by an integer value starting with zero, but got index "
       "4294967296 following previous index -1"},
      // Leading negative keys: soft skips them while their position is outside.
      {Pairs{{I(-2), I(9)}, {I(-1), I(-5)}, {I(0), I(1)}}, true, "e", nullptr},
      {Pairs{{I(-1), I(1)}, {I(0), I(1)}}, true, nullptr, "Invalid string slice"},
      {Pairs{{I(-1), I(9)}, {I(0), I(1)}}, false, nullptr, "Invalid string slice"},
      // A negative key after the first byte breaks the run of keys.
      {Pairs{{I(0), I(1)}, {I(-1), I(9)}}, true, nullptr,
       "Slices for string must be continuously indexed by an integer value starting with zero, but got index -1 "
       "following previous index 0"},
      // A position 2^32 is outside, not 0.
      {array({4294967296}), true, "", nullptr},
      {Pairs{{I(0), S("x")}}, false, nullptr, "String slices must have integer values, but found STRING at index 0"},
      {Pairs{{S("k"), I(0)}}, false, nullptr, "String slices must have integer indices, but found STRING"},
  };
  for (const Case& c : cases) {
    const RTElement by = D_TestPairs::make(c.pairs);
    const RTElement r = slice(hello, by, c.soft);
    if (c.result != nullptr) {
      EXPECT_FALSE(failed()) << logText();
      EXPECT_EQ(r.domainID(), 5);
      EXPECT_EQ(plain(r), c.result);
    } else {
      EXPECT_TRUE(r.isNil());
      EXPECT_EQ(failure(), std::string("EVAL_ERROR: ") + c.error + "\n");
    }
    clearErrorState();
  }
}

TEST_F(StringsTest, SelectorsThatAreStringsOrDoNotIterate) {
  slice(S("hello"), I(3), false);
  EXPECT_EQ(failure(),
            "EVAL_ERROR: Domain INTEGER used as a slice (right) side of the slicing operator, is not iterable\n");
  // A STRING iterates to one-byte strings: not positions.
  slice(S("hello"), S("ab"), true);
  EXPECT_EQ(failure(), "EVAL_ERROR: String slices must have integer values, but found STRING at index 0\n");
}

TEST_F(StringsTest, ARefusedSliceReleasesItsSelectorIterator) {
  RecordingAllocator* recording = new RecordingAllocator();
  tarvo::allocator keep(recording);
  // Key 0 is accepted and key 5 breaks the run, so the refusal comes while the iterator is open,
  // after one position has been taken. The iterator must be given back on that path too.
  const D_TestPairs::Pairs pairs = {{I(0), I(1)}, {I(5), I(2)}};
  {
    AllocatorScope scope(recording);
    slice(S("hello"), D_TestPairs::make(pairs), false);
  }
  EXPECT_TRUE(failed());
  EXPECT_EQ(recording->liveCount(), 0);
}

TEST_F(StringsTest, RenderingBareAndAsCode) {
  const RTElement v = S("a\"b");
  // The bare form is the text itself. The code form adds the outer quotes and escapes quote, tab,
  // newline and backslash, so the empty string shows as two quotes and not as nothing.
  EXPECT_EQ(plain(v), "a\"b");
  EXPECT_EQ(quoted(v), "\"a\\\"b\"");
  EXPECT_EQ(quoted(S("t\tn\n\\")), "\"t\\tn\\n\\\\\"");
  EXPECT_EQ(plain(S("")), "");
  EXPECT_EQ(quoted(S("")), "\"\"");
}

TEST_F(StringsTest, CreationConcatenationAndSharing) {
  const tarvo::basic_string<char> source = text("shared");
  const RTElement v = Create::NewString(source);
  EXPECT_EQ(v.getString().raw_data(), source.raw_data());  // no copy
  const RTElement c = Create::NewString("from chars");
  EXPECT_EQ(plain(c), "from chars");
  const RTElement joined = D_Strings::Concat(S("ab"), S("cd"));
  EXPECT_EQ(plain(joined), "abcd");
  EXPECT_EQ(plain(D_Strings::Concat(S(""), S("cd"))), "cd");
  EXPECT_TRUE(D_Strings::Concat(S(""), S("")) == S(""));
  // Copies and assignment keep the buffer alive and shared.
  RTElement copy = v;
  RTElement assigned = I(1);
  assigned = copy;
  EXPECT_EQ(assigned.getString().raw_data(), source.raw_data());
  // The strings returned by getString are temporaries and are gone by now, so they do not add to
  // the count. A copy of the buffer in place of a shared one would leave it below 4.
  EXPECT_EQ(source.__debug_get_ref_count(), 4);  // source, v, copy and assigned
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(StringsTest, AccessorAndPopRefuseOtherDomains) {
  EXPECT_EQ(S("x").getString().length().v(), 1u);
  EXPECT_TRUE(RTElement().getString().isEmpty());
  EXPECT_EQ(failure(), "EVAL_ERROR: getString() - requires a string domain, but have NIL instead (%%NIL)\n");
  EXPECT_TRUE(I(12).getString().isEmpty());
  // The whole log is compared, so this holds only if the failure() above also cleared the first
  // error.
  EXPECT_EQ(failure(), "EVAL_ERROR: getString() - requires a string domain, but have INTEGER instead (12)\n");
  CallContext call(context, RTElement());
  call.pushArgument(S("first"));
  call.pushArgument(I(2));
  EXPECT_EQ(plain(call.popStringArgument()), "first");
  EXPECT_TRUE(call.popStringArgument().isEmpty());
  EXPECT_EQ(failure(), "<NO LOCATION> EVAL_ERROR: Parameter domain mismatch, expected STRING but found INTEGER\n");
}

// The expected notes hold source line numbers of the creators and strings code, so moving those
// lines changes the text looked for here. The assertion is signalled first, which makes even
// S("abc") NIL, and the later calls are refused at their own entry checks.
TEST_F(StringsTest, EnteredWithAnAssertionPendingEachStepNotesItsLine) {
  ErrorStack::instance().signalError<CAssertFailed>("test", 1, "pending");
  FlagStack::FlagStackGuard scope;
  const RTElement abc = S("abc");
  EXPECT_TRUE(abc.isNil());
  EXPECT_TRUE(D_Strings::create("x").isNil());
  EXPECT_TRUE(D_Strings::Concat(abc, abc).isNil());
  EXPECT_FALSE(D_Strings::instance().getKeyCode(abc).hasBuffer());
  EXPECT_TRUE(D_Strings::instance().slice(context, abc, abc, false).isNil());
  const std::string log = logText();
  for (const char* line : {"creators:71", "strings:143", "strings:78", "strings:170", "strings:200"})
    EXPECT_NE(log.find(std::string(line) + " note: Error barrier was hit\n"), std::string::npos) << line << log;
}

TEST_F(StringsTest, ElementAccessWithATextKeyMakesAStringKey) {
  // STRING values are reduced by integers only: a text key is refused by getInteger.
  S("abc")[text("1")];
  EXPECT_NE(failure().find("getInteger() - requires an integer domain, but have STRING instead (STRING of 1 byte)"),
            std::string::npos);
  EXPECT_EQ(plain(S("abc").element(context, 2)), "c");
}

}  // namespace

namespace {

using namespace text_values;
using StringSequenceTest = TextValueTest;

// With step 1 both ends are inclusive: 1 to 3 of "hello" is "ell". A soft slice cuts the end at
// the string, so 3 to 10 gives "lo" and 7 to 9 gives nothing, while a hard one refuses an end past
// the string. A start of -1 is refused even when soft. An end before the start is empty, yet a
// hard 0 to -1 is refused while a hard 3 to 1 is not.
TEST_F(StringSequenceTest, StepOneSequencesCutRangesOtherStepsIterate) {
  struct Case {
    // long must have 64 bits here, as the cases hold 4294967296. Cut to 32 bits that end would be
    // 0 and "llo" would come out empty; the range from 2^32 to 2^32 + 1 would become 0 to 1 and
    // give "he".
    long from, to;
    bool soft;
    const char* result;  // null: "Invalid int-sequence slice"
  };
  const RTElement hello = Create::NewString("hello");
  for (const Case& c : {Case{1, 3, false, "ell"}, Case{3, 10, true, "lo"}, Case{7, 9, true, ""},
                        Case{3, 10, false, nullptr}, Case{-1, 2, true, nullptr}, Case{3, 1, true, ""},
                        Case{3, 1, false, ""}, Case{0, -1, false, nullptr}, Case{0, -1, true, ""},
                        Case{2, 4294967296, true, "llo"}, Case{4294967296, 4294967297, true, ""}}) {
    const RTElement r = slice(hello, Create::NewIntSequence(c.from, c.to, 1), c.soft);
    if (c.result != nullptr) {
      EXPECT_FALSE(failed()) << logText();
      EXPECT_EQ(plain(r), c.result) << c.from << ".." << c.to;
    } else {
      EXPECT_TRUE(r.isNil());
      EXPECT_EQ(failure(), "EVAL_ERROR: Invalid int-sequence slice\n") << c.from << ".." << c.to;
    }
  }
  // An empty string: every soft step-1 slice is empty, every hard one refused.
  EXPECT_EQ(plain(slice(Create::NewString(""), Create::NewIntSequence(0, 0, 1), true)), "");
  slice(Create::NewString(""), Create::NewIntSequence(0, 0, 1), false);
  EXPECT_EQ(failure(), "EVAL_ERROR: Invalid int-sequence slice\n");
  // Step 2 iterates: keys 0, 1, 2, values its members.
  EXPECT_EQ(plain(slice(hello, Create::NewIntSequence(0, 4, 2), false)), "hlo");
}

}  // namespace

// ---- UTF8: the STRING operations in code points, equality on NFC ------------------------------

#include "domains/utf8.h"

namespace {

using namespace text_values;
using UTF8Test = TextValueTest;

RTElement U(const char* s) { return Create::NewUTF8(tarvo::utf8_string(s)); }
RTElement UI(int64_t i) { return Create::NewInteger(static_cast<long long>(i)); }

TEST_F(UTF8Test, EqualityOnNFCAgainstTheNormalizationSample) {
  struct Line {
    const char* source;
    const char* nfc;
    const char* nfd;
  };
  // The included text is the initialiser of this array, so its entries must give source, NFC and
  // NFD in the order of the fields; swapping them would compare the wrong forms.
  static const Line lines[] = {
#include "general/containers/normalization_sample.inc"
  };
  for (const Line& l : lines) {
    const RTElement source = U(l.source), nfc = U(l.nfc), nfd = U(l.nfd);
    EXPECT_TRUE(source == nfc) << l.source;
    EXPECT_TRUE(nfd == source) << l.source;
    // Order has to agree with equality: two spellings of one text must not come out as less either
    // way.
    EXPECT_FALSE(source < nfd);
    EXPECT_FALSE(nfd < source);
  }
  EXPECT_FALSE(failed()) << logText();
}

// Equality works on the NFC form, the key code on the bytes as given. Two equal values can thus be
// separate dictionary keys: e with an acute accent is C3 A9 composed and 65 CC 81 decomposed. 12
// hex is the domain number 18, and unlike STRING no terminator follows the text.
TEST_F(UTF8Test, ComposedAndDecomposedAreEqualButDifferentKeys) {
  const RTElement composed = U("\xC3\xA9"), decomposed = U("e\xCC\x81");
  EXPECT_TRUE(composed == decomposed);
  EXPECT_EQ(keyBytes(composed), (std::vector<uint8_t>{0x12, 0x00, 0xC3, 0xA9}));
  EXPECT_EQ(keyBytes(decomposed), (std::vector<uint8_t>{0x12, 0x00, 0x65, 0xCC, 0x81}));
  EXPECT_EQ(keyBytes(U("")), (std::vector<uint8_t>{0x12, 0x00}));
  EXPECT_EQ(keyBytes(U("a\xC3\xA9")), (std::vector<uint8_t>{0x12, 0x00, 0x61, 0xC3, 0xA9}));
  EXPECT_NE(keyBytes(U("\xC3\xA9")), keyBytes(U("\xC3\xA8")));
  EXPECT_TRUE(U("\xC3\xA9") < U("a"));  // signed bytes: multi-byte code points first
  EXPECT_FALSE(U("a") < U("\xC3\xA9"));
  EXPECT_FALSE(U("e\xCC\x81") == U("e"));
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(UTF8Test, IndexingAndIterationCountCodePoints) {
  // Three bytes but two code points. Index 2 is therefore outside although byte 2 exists, and
  // 4294967296 must not be cut to 0, which would give "a".
  const RTElement ae = U("a\xC3\xA9");
  EXPECT_EQ(plain(index(ae, UI(1))), "\xC3\xA9");
  EXPECT_EQ(index(ae, UI(1)).domainID(), 18);
  for (int64_t outside : {int64_t(2), int64_t(-1), int64_t(4294967296)}) EXPECT_TRUE(index(ae, UI(outside)).isNil());
  EXPECT_EQ(walk(ae, false), (Walk{{0, "a"}, {1, "\xC3\xA9"}}));
  EXPECT_EQ(walk(ae, true), (Walk{{1, "\xC3\xA9"}, {0, "a"}}));
  const RTElement one = UI(1);
  EXPECT_EQ(walk(ae, true, &one), (Walk{{1, "\xC3\xA9"}, {0, "a"}}));
  EXPECT_EQ(walk(U(""), false), Walk{});
  EXPECT_EQ(walk(U(""), true), Walk{});
  EXPECT_FALSE(failed()) << logText();
  const RTElement two = UI(2), minus = UI(-1);
  CallContext call(context, ae);
  // Start 2 is one past the last code point and is refused when the iterator is opened, with a
  // null iterator and an error.
  EXPECT_EQ(D_UTF8::instance().IBegin(call, false, true, two), nullptr);
  EXPECT_NE(failure().find("UTF-8 character index exceeds string length."), std::string::npos);
  EXPECT_EQ(D_UTF8::instance().IBegin(call, true, true, minus), nullptr);
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
}

TEST_F(UTF8Test, SlicesInCodePoints) {
  // The literal is split because b is a hex digit and would be read as part of the escape before
  // it. The text has four bytes and three code points, at positions 0 to 2.
  const RTElement aeb = U("a\xC3\xA9" "b");
  EXPECT_EQ(plain(slice(aeb, Create::NewIntSequence(1, 2, 1), false)), "\xC3\xA9" "b");
  EXPECT_EQ(plain(slice(aeb, Create::NewIntSequence(1, 9, 1), true)), "\xC3\xA9" "b");
  slice(aeb, Create::NewIntSequence(1, 9, 1), false);
  EXPECT_EQ(failure(), "EVAL_ERROR: Invalid int-sequence slice over UTF-8 string\n");
  using Pairs = D_TestPairs::Pairs;
  // Positions 2 and 1 pick "b" and then the two-byte character: three bytes, but the length
  // checked below is 2, in code points.
  const Pairs twoOne = {{UI(0), UI(2)}, {UI(1), UI(1)}};
  const RTElement be = slice(aeb, D_TestPairs::make(twoOne), false);
  EXPECT_EQ(plain(be), "b\xC3\xA9");
  EXPECT_EQ(D_UTF8::length(be).v(), 2u);
  const Pairs three = {{UI(0), UI(3)}};
  slice(aeb, D_TestPairs::make(three), false);
  EXPECT_EQ(failure(), "EVAL_ERROR: Invalid slice (UTF-8 finished)\n");
  const Pairs tail = {{UI(0), UI(2)}, {UI(1), UI(3)}, {UI(2), UI(4)}};
  EXPECT_EQ(plain(slice(aeb, D_TestPairs::make(tail), true)), "b");
  const Pairs gap = {{UI(1), UI(0)}};
  slice(aeb, D_TestPairs::make(gap), false);
  EXPECT_EQ(failure(),
            "EVAL_ERROR: Slices for UTF-8 must be continuously indexed by an integer value starting with zero, but "
            "got index 1 following previous index -1\n");
  const Pairs negative = {{UI(-1), UI(0)}};
  slice(aeb, D_TestPairs::make(negative), true);
  EXPECT_EQ(failure(), "EVAL_ERROR: Invalid UTF-8 slice\n");
  const Pairs text = {{UI(0), U("x")}};
  slice(aeb, D_TestPairs::make(text), true);
  EXPECT_EQ(failure(), "EVAL_ERROR: UTF-8 slices must have integer values, but found UTF8 at index 0\n");
  // The range slice does not cut at the end.
  EXPECT_EQ(plain(D_UTF8::slice(aeb, tarvo::int_e<unsigned int>(1u), tarvo::int_e<unsigned int>(2u))),
            "\xC3\xA9" "b");
  // This asks for one code point more than the text has left after position 1. A soft int-sequence
  // slice would cut there; this call gives NIL and an error.
  EXPECT_TRUE(D_UTF8::slice(aeb, tarvo::int_e<unsigned int>(1u), tarvo::int_e<unsigned int>(3u)).isNil());
  EXPECT_TRUE(failed());
  clearErrorState();
  EXPECT_TRUE(D_UTF8::slice(UI(1), tarvo::int_e<unsigned int>(0u), tarvo::int_e<unsigned int>(1u)).isNil());
  EXPECT_EQ(failure(), "EVAL_ERROR: Not a UTF-8 string\n");
}

TEST_F(UTF8Test, RenderingConcatenationAccessorAndPop) {
  const RTElement quote = U("a\"b");
  EXPECT_EQ(plain(quote), "a\"b");
  // UTF8 has the same text in both renderings, where STRING adds quotes and escapes.
  EXPECT_EQ(quoted(quote), "a\"b");
  const RTElement joined = D_UTF8::Concat(U("a"), U("\xC3\xA9"));
  EXPECT_EQ(plain(joined), "a\xC3\xA9");
  EXPECT_EQ(D_UTF8::length(joined).v(), 2u);
  EXPECT_EQ(joined.getUTF8().length().v(), 2u);
  EXPECT_FALSE(failed()) << logText();
  EXPECT_EQ(RTElement().getUTF8().length().v(), 0u);
  EXPECT_EQ(failure(), "EVAL_ERROR: getUTF8() - requires a UTF-8 domain, but have NIL instead (%%NIL)\n");
  EXPECT_EQ(D_UTF8::getUTF8(UI(3)).byte_length().v(), 0u);
  EXPECT_EQ(failure(), "EVAL_ERROR: getUTF8() - requires a UTF-8 domain, but have INTEGER instead (3)\n");
  EXPECT_EQ(D_UTF8::length(UI(3)).v(), 0u);
  EXPECT_EQ(failure(), "EVAL_ERROR: Not a UTF-8 string\n");
  CallContext call(context, RTElement());
  call.pushArgument(joined);
  call.pushArgument(UI(2));
  EXPECT_EQ(call.popUTF8Argument().length().v(), 2u);
  // The argument left is an INTEGER, so the pop gives an empty text and the error checked next.
  EXPECT_EQ(call.popUTF8Argument().length().v(), 0u);
  EXPECT_EQ(failure(), "<NO LOCATION> EVAL_ERROR: Parameter domain mismatch, expected UTF8 but found INTEGER\n");
}

}  // namespace
