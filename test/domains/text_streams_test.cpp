// Stream forms of STRING values: the inline and shared forms around the 63/64-byte
// cut-over, the same bytes from the data, code and external writers, round trips through
// every reader, hostile records, and the hashing form.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "domains/creators.h"
#include "domains/strings.h"
#include "eval/data_element.h"
#include "eval/data_element_stream.h"
#include "general/serialization/s_container_stream.h"
#include "support/hash_test_support.h"
#include "support/raw_stream.h"
#include "support/stream_trace.h"
#include "support/text_values.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;
using TextStreamTest = ErrorStateTest;

tarvo::basic_string<char> text(const std::string& s) { return tarvo::basic_string<char>(s, tarvo::allocator()); }
RTElement S(const std::string& s) { return Create::NewString(text(s)); }

// Writes v in W, reads it back in R; the value read (NIL after a failure).
template <typename W, typename R>
RTElement roundTrip(const RTElement& v) {
  // The value is first written to a byte buffer by W, then read by R. The integer 99 is a
  // placeholder: if the read stored nothing, the caller would see an integer and its comparison
  // with the text value would fail.
  const Bytes bytes = writeTop<W>(v);
  RTElement back = Create::NewInteger(99LL);
  readTop<R>(bytes, back);
  return back;
}

// The same bytes from every writer that admits v, and v again from every reader.
void expectEveryConfiguration(const RTElement& v, bool external) {
  // The data writer's bytes are the reference, and the other writers are compared with them byte
  // for byte. Equal bytes alone don't show that they can be read, so the value then makes a round
  // trip through each reader as well.
  const Bytes data = writeTop<DataWriter>(v);
  EXPECT_EQ(writeTop<CodeWriter>(v), data);
  for (const RTElement& back : {roundTrip<DataWriter, DataReader>(v), roundTrip<CodeWriter, CodeReader>(v)}) {
    // The domain is compared apart from the value, so that a failure tells a wrong type from wrong
    // contents.
    EXPECT_EQ(back.domainID(), v.domainID());
    EXPECT_TRUE(back == v);
  }
  // STRING and BINARY callers pass true. UTF8 callers pass false, because the external writer and
  // reader refuse that domain and would leave an error behind.
  if (external) {
    EXPECT_EQ(writeTop<ExternalWriter>(v), data);
    const RTElement back = roundTrip<ExternalWriter, ExternalReader>(v);
    EXPECT_TRUE(back == v);
  }
  // This also reports an error raised before the call, so callers must enter with a clear error
  // state.
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(TextStreamTest, StringsInlineUpTo63BytesAndSharedFrom64) {
  // An empty string still takes the inline form and writes its Data block, with zero bytes in it.
  EXPECT_EQ(topTrace(writeTop<DataWriter>(S(""))), "Top{Id=5 Value{IsLocal=1 Length=0 Data[0]}}");
  EXPECT_EQ(topTrace(writeTop<DataWriter>(S(std::string(63, 'a')))),
            "Top{Id=5 Value{IsLocal=1 Length=63 Data[63]}}");
  // One byte more switches to the shared form. Size is 65 for a length of 64 because the buffer's
  // NUL slot is stored with the text.
  EXPECT_EQ(topTrace(writeTop<DataWriter>(S(std::string(64, 'a')))),
            "Top{Id=5 Value{IsLocal=0 Length=64 Start=0 StringData{PtrState=1 PtrID=1 Size=65 Data[65]}}}");
  // The fill letter varies with the length: n = 63 gives 63 % 26 = 11, which is 'l', and n = 64
  // gives 'm'. The sizes cover empty, shortest, both sides of the cut-over and well past it.
  for (size_t n : {0, 1, 63, 64, 1000}) expectEveryConfiguration(S(std::string(n, char('a' + n % 26))), true);
}

TEST_F(TextStreamTest, LongStringsOnOneBufferShareItAgainAfterReading) {
  const tarvo::basic_string<char> whole = text(std::string(300, 'w'));
  RTElementVector values(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  // Both elements are made from the same string object, and at 300 bytes it is long enough for the
  // shared form. Strings below 64 bytes would be written inline twice and show no sharing.
  values.push_back(Create::NewString(whole));
  values.push_back(Create::NewString(whole));
  const Bytes bytes = writeTop<DataWriter>(values);
  const std::string shape = topTrace(bytes);
  // The first use introduces the buffer under PtrID 1 with its 300 bytes and the NUL slot. The
  // second names only that ID and carries no Size or Data.
  EXPECT_NE(shape.find("StringData{PtrState=1 PtrID=1 Size=301 Data[301]}"), std::string::npos) << shape;
  EXPECT_NE(shape.find("StringData{PtrState=2 PtrID=1}"), std::string::npos) << shape;
  RTElementVector back(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  readTop<DataReader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  // The size must be right before the two at() calls below may index the vector.
  ASSERT_EQ(back.size().v(), 2u);
  const tarvo::basic_string<char> a = back.at(tarvo::int_e<unsigned int>(0u)).getString();
  const tarvo::basic_string<char> b = back.at(tarvo::int_e<unsigned int>(1u)).getString();
  // The addresses are compared, not the bytes: equal text in two separate buffers would fail here.
  // The contents are checked on the next line.
  EXPECT_EQ(a.raw_data(), b.raw_data());
  EXPECT_TRUE(back.at(tarvo::int_e<unsigned int>(0u)) == values.at(tarvo::int_e<unsigned int>(0u)));
}

TEST_F(TextStreamTest, AWindowIsWrittenAsItsOwnBuffer) {
  // 100 bytes from 10 of a 1000-byte buffer: no byte outside the window reaches the stream.
  std::string all(1000, 'o');
  // The window gets capitals, starting with 'K' at i = 10, while the rest of the buffer stays
  // lower-case 'o'. A window shifted by one byte would therefore differ from the expected text.
  for (size_t i = 10; i < 110; ++i) all[i] = char('A' + i % 26);
  // The full string is a temporary that is gone after this statement, so the window has to keep
  // its bytes alive without it.
  const tarvo::basic_string<char> window =
      text(all).substring(tarvo::int_e<unsigned int>(10u), tarvo::int_e<unsigned int>(100u), false);
  const RTElement v = Create::NewString(window);
  const Bytes bytes = writeTop<DataWriter>(v);
  // Start is 0, not 10, and Size is 100 + 1, not 1001: the window is written as if it had been a
  // separate string from the beginning.
  EXPECT_NE(topTrace(bytes).find("Start=0 StringData{PtrState=1 PtrID=1 Size=101 Data[101]}"), std::string::npos)
      << topTrace(bytes);
  expectEveryConfiguration(v, true);
  EXPECT_EQ((roundTrip<DataWriter, DataReader>(v).getString().length().v()), 100u);
}

TEST_F(TextStreamTest, HostileRecordsAreRefusedAndTheDestinationKept) {
  using R = RawItem;
  struct Case {
    std::vector<R> fields;
    // A fragment to be found in the log, not the whole message.
    const char* error;
  };
  // In the first case a Size of 11 leaves 10 usable bytes beside the NUL slot, and 5 + 10 = 15
  // runs past them. In the last, 4000000000 still fits in 32 bits, so it is no integer overflow;
  // it has to be refused against the single byte present.
  const std::vector<Case> cases = {
      // A window past its buffer.
      {{num(kw::IsLocal, 0), num(kw::Length, 10), num(kw::Start, 5),
        obj(kw::StringData, {num(kw::PtrState, 1), num(kw::PtrID, 1), num(kw::Size, 11), blk(kw::Data, std::vector<uint8_t>(11, 'x'))})},
       "String window (start 5, length 10) lies outside its buffer of 10 usable bytes"},
      // A length without a buffer.
      {{num(kw::IsLocal, 0), num(kw::Length, 3), num(kw::Start, 0), obj(kw::StringData, {num(kw::PtrState, 0)})},
       "String of length 3 has no buffer"},
      // A repeat of a buffer never introduced.
      {{num(kw::IsLocal, 0), num(kw::Length, 3), num(kw::Start, 0),
        obj(kw::StringData, {num(kw::PtrState, 2), num(kw::PtrID, 7)})},
       "REPEAT pointer 7 not found in the internal map"},
      // A declared block far beyond the input.
      {{num(kw::IsLocal, 1), num(kw::Length, 4000000000u), blk(kw::Data, {'a'})}, "exceeds"},
  };
  for (const Case& c : cases) {
    // The case before ended in a failure on purpose. Without clearing it, the check after writing
    // would stop the test at the second case.
    clearErrorState();
    // The fields go through the real writer as raw items, so the framing is well formed and only
    // the field values are wrong.
    const Bytes bytes = write<DataWriter>([&](DataWriter& s) {
      const R top = obj(kw::Top, {num(kw::Id, 5), obj(kw::Value, c.fields)});
      s.process(top, kw::get(kw::Top), false);
    });
    // Writing must succeed, so that the failure expected below can come only from the read.
    ASSERT_FALSE(failed()) << logText();
    RTElement destination = S("kept");
    readTop<DataReader>(bytes, destination);
    EXPECT_TRUE(failed());
    EXPECT_NE(logText().find(c.error), std::string::npos) << logText();
    // Length 4 is that of "kept": a refused read must leave the earlier value in place.
    EXPECT_EQ(D_Strings::a_str(destination).length().v(), 4u);
  }
}

TEST_F(TextStreamTest, StringsHashTheirBytesWhateverTheirForm) {
  const std::string bytes(100, 'h');
  const tarvo::basic_string<char> big = text("xx" + bytes + "yy");
  // The window skips the two 'x' and stops before the two 'y'. If the hash took in the whole
  // 104-byte buffer or the offset, it would differ from that of a plain 100-byte string.
  const RTElement window = Create::NewString(big.substring(tarvo::int_e<unsigned int>(2u),
                                                           tarvo::int_e<unsigned int>(100u), false));
  EXPECT_EQ(hashTop(window), hashTop(S(bytes)));
  // Each string is a level of its own: the split between two strings is part of the hash.
  auto pair = [](const char* a, const char* b) {
    RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    v.push_back(Create::NewString(a));
    v.push_back(Create::NewString(b));
    return v;
  };
  // Both pairs join to "abc", so a hash fed with the bare bytes one after the other could not tell
  // them apart.
  EXPECT_NE(hashTop(pair("ab", "c")), hashTop(pair("a", "bc")));
  // One extra control byte at the end must change the hash too.
  EXPECT_NE(S("ab").getHash(HashCode::Metadata(HashType::BL2B)), S("ab\x01").getHash(HashCode::Metadata(HashType::BL2B)));
  EXPECT_FALSE(failed()) << logText();
}

}  // namespace

// ---- BINARY and UTF8 ---------------------------------------------------------------------------

#include "domains/binary.h"
#include "domains/immutable_dictionary.h"
#include "domains/utf8.h"
#include "general/containers/tarvo_read_region.h"

namespace {

RTElement B(size_t n, uint8_t fill) {
  // For n = 0 the vector's data() may be null, so the empty case also passes a possibly null
  // pointer with length zero.
  const std::vector<uint8_t> b(n, fill);
  return Create::NewBinary(tarvo::basic_string<unsigned char>(b.data(), tarvo::int_e<unsigned int>(unsigned(n)),
                                                              tarvo::allocator()));
}
RTElement U(const char* s, bool normalized = false) {
  tarvo::utf8_string text(s);
  // Normalising changes the text to NFC and sets its mark. U("e\xCC\x81", true) thus holds the
  // composed character, not the bytes passed in.
  if (normalized) text.normalize_inplace();
  return Create::NewUTF8(text);
}

TEST_F(TextStreamTest, BinaryInlineUpTo63BytesAndSharedFrom64) {
  EXPECT_EQ(topTrace(writeTop<DataWriter>(B(0, 0))), "Top{Id=13 Data{IsLocal=1 Length=0 Data[0]}}");
  EXPECT_EQ(topTrace(writeTop<DataWriter>(B(63, 1))), "Top{Id=13 Data{IsLocal=1 Length=63 Data[63]}}");
  // Size equals Length here, 64 and not 65 as for a STRING, since a BINARY buffer has no NUL slot.
  EXPECT_EQ(topTrace(writeTop<DataWriter>(B(64, 1))),
            "Top{Id=13 Data{IsLocal=0 Length=64 Start=0 StringData{PtrState=1 PtrID=1 Size=64 Data[64]}}}");
  // The fill byte is n cut to 8 bits, so 1000 fills with 1000 - 768 = 232, a value above the range
  // of ASCII.
  for (size_t n : {0, 1, 63, 64, 1000}) expectEveryConfiguration(B(n, uint8_t(n)), true);
  // The bytes, not their storage, are hashed; unlike a STRING's the hash marks them unsigned.
  EXPECT_EQ(hashTop(B(100, 9)), hashTop(roundTrip<DataWriter, DataReader>(B(100, 9))));
  EXPECT_NE(hashTop(B(1, 'a')), hashTop(S("a")));
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(TextStreamTest, Utf8TextWithItsCountAndMarkNotInExternalForms) {
  // The two Length fields count different things: the inner one the 3 bytes, the outer one the 2
  // code points.
  EXPECT_EQ(topTrace(writeTop<DataWriter>(U("a\xC3\xA9"))),
            "Top{Id=18 Data{IsLocal=1 Length=3 Data[3]} Length=2 Normalized=0}");
  std::string long_(30, 'x');
  // Each round adds one code point of two bytes, giving 30 + 20 * 2 = 70 bytes and 30 + 20 = 50
  // code points. It is the byte count that selects the shared form; 50 code points alone would
  // stay under the limit.
  for (int i = 0; i < 20; ++i) long_ += "\xC3\xA9";
  const RTElement big = U(long_.c_str());
  EXPECT_EQ(topTrace(writeTop<DataWriter>(big)),
            "Top{Id=18 Data{IsLocal=0 Length=70 Start=0 StringData{PtrState=1 PtrID=1 Size=71 Data[71]}} Length=50 "
            "Normalized=0}");
  for (const RTElement& v : {U(""), U("a\xC3\xA9"), U("e\xCC\x81", true), big}) {
    expectEveryConfiguration(v, false);
    // Read back with its mark as written.
    const RTElement back = roundTrip<DataWriter, DataReader>(v);
    // Equality ignores the mark, so a mark lost on the way would pass the comparisons above and
    // has to be checked by itself.
    EXPECT_EQ(back.getUTF8().isNormalized(), v.getUTF8().isNormalized());
    EXPECT_EQ(back.getUTF8().length(), v.getUTF8().length());
  }
  // The external configurations refuse UTF8 both ways.
  writeTop<ExternalWriter>(U("a"));
  EXPECT_NE(logText().find("Domain UTF8 is not allowed in externally streamed data"), std::string::npos);
  clearErrorState();
  RTElement destination = S("kept");
  // The record comes from the data writer because the external writer refuses to make one. This
  // way the reader's own refusal is tested.
  readTop<ExternalReader>(writeTop<DataWriter>(U("a")), destination);
  EXPECT_NE(logText().find("Domain UTF8 is not allowed in externally streamed data"), std::string::npos);
  EXPECT_EQ(D_Strings::a_str(destination).length().v(), 4u);
}

TEST_F(TextStreamTest, ExternalFormsRefuseUtf8NestedInADictionary) {
  const RTElement inner = Create::NewImmutableDictionary(false).set(S("text"), U("a"));
  // The UTF8 value sits two levels down, under key 1 and then "text", so looking at the domain of
  // the top value alone would not find it.
  const RTElement outer = Create::NewImmutableDictionary(true).set(0, S("x")).set(1, inner);
  ASSERT_FALSE(failed()) << logText();
  writeTop<ExternalWriter>(outer);
  EXPECT_NE(logText().find("Domain UTF8 is not allowed in externally streamed data"), std::string::npos);
  clearErrorState();
  RTElement destination;
  // As the external writer stops at this dictionary, the data writer supplies the bytes for the
  // reader.
  readTop<ExternalReader>(writeTop<DataWriter>(outer), destination);
  EXPECT_NE(logText().find("Domain UTF8 is not allowed in externally streamed data"), std::string::npos);
  clearErrorState();
  // The same dictionary without the text passes.
  const RTElement plain = Create::NewImmutableDictionary(true).set(0, S("x"));
  // This is the control: a dictionary passes both external forms, so the refusals above are due to
  // the text in it.
  readTop<ExternalReader>(writeTop<ExternalWriter>(plain), destination);
  EXPECT_FALSE(failed()) << logText();
  EXPECT_TRUE(destination == plain);
}

TEST_F(TextStreamTest, Utf8MarkIsHashedAndBadTextIsRefusedOnReading) {
  tarvo::utf8_string plainText("abc");
  tarvo::utf8_string marked("abc");
  // "abc" is already in NFC, so normalising leaves its bytes alone and the mark is the only
  // difference between the two hashes.
  marked.normalize_inplace();
  EXPECT_NE(hashTop(Create::NewUTF8(plainText)), hashTop(Create::NewUTF8(marked)));
  using R = RawItem;
  struct Case {
    std::vector<uint8_t> bytes;
    // The code point count claimed by the record, which may disagree with the bytes. It is 64 bits
    // wide so that it can hold a value too large for the reader.
    uint64_t count;
    const char* error;
  };
  // 0xC3 opens a two-byte sequence that is then cut off. The third text has 3 bytes but 2 code
  // points, so a count of 3 is wrong. 4294967296 is 2^32, one more than an unsigned 32-bit integer
  // holds.
  for (const Case& c : {Case{{0xC3}, 1, "Invalid UTF-8 encoding in stream"},
                        Case{{0xED, 0xA0, 0x80}, 1, "Invalid UTF-8 encoding in stream"},  // a surrogate
                        Case{{'a', 0xC3, 0xA9}, 3, "UTF-8 length 3 in stream does not match the 2 code points"},
                        Case{{'a'}, 4294967296, "Integer overflow in stream"}}) {
    clearErrorState();
    const Bytes bytes = write<DataWriter>([&](DataWriter& s) {
      const R top = obj(kw::Top, {num(kw::Id, 18),
                                  obj(kw::Data, {num(kw::IsLocal, 1), num(kw::Length, c.bytes.size()), blk(kw::Data, c.bytes)}),
                                  num(kw::Length, c.count), num(kw::Normalized, 1)});
      s.process(top, kw::get(kw::Top), false);
    });
    ASSERT_FALSE(failed()) << logText();
    RTElement destination = S("kept");
    readTop<DataReader>(bytes, destination);
    EXPECT_TRUE(failed());
    EXPECT_NE(logText().find(c.error), std::string::npos) << logText();
    // Domain 5 is STRING, so the destination was not replaced by a UTF8 value.
    EXPECT_EQ(destination.domainID(), 5);
  }
}

// A UTF8 record as stored: its bytes inline, its count and its mark.
Bytes utf8Record(const std::string& bytes, uint64_t count, bool marked) {
  // Neither the count nor the mark is checked against the bytes here, so a caller can build a
  // record that contradicts itself. The form is inline whatever the size, which matches the
  // writers only below 64 bytes.
  const std::vector<uint8_t> data(bytes.begin(), bytes.end());
  return write<DataWriter>([&](DataWriter& s) {
    const RawItem top = obj(kw::Top, {num(kw::Id, 18),
                                      obj(kw::Data, {num(kw::IsLocal, 1), num(kw::Length, data.size()), blk(kw::Data, data)}),
                                      num(kw::Length, count), num(kw::Normalized, marked ? 1 : 0)});
    s.process(top, kw::get(kw::Top), false);
  });
}

// Comparisons take a marked text as its own NFC form, so a mark on text that is not in NFC
// would make the two forms of one text unequal.
TEST_F(TextStreamTest, Utf8MarkedNormalisedMustBeInNfc) {
  // Two spellings of one character: composed is one code point in 2 bytes, decomposed is 'e' and a
  // combining accent, two code points in 3 bytes.
  const std::string composed = "\xC3\xA9", decomposed = "e\xCC\x81";
  struct Case {
    std::string bytes;
    uint64_t count;
    bool marked;
    bool read;
  };
  // The counts are all correct, so a refusal can only come from the mark. The last text has 1 + 2
  // + 40 = 43 code points and starts with a plain letter, so the check has to look beyond the
  // first character.
  for (const Case& c : {Case{composed, 1, true, true}, Case{composed, 1, false, true},
                        Case{decomposed, 2, false, true}, Case{decomposed, 2, true, false},
                        Case{"x" + decomposed + std::string(40, 'y'), 43, true, false}}) {
    clearErrorState();
    const Bytes bytes = utf8Record(c.bytes, c.count, c.marked);
    ASSERT_FALSE(failed()) << logText();
    RTElement back = S("kept");
    readTop<DataReader>(bytes, back);
    if (!c.read) {
      EXPECT_TRUE(failed()) << c.bytes;
      EXPECT_TRUE(logHas("ASSERT_FAILED: UTF8 text marked normalised is not in NFC\n")) << logText();
      EXPECT_EQ(back.domainID(), 5) << "the destination keeps its value";
      // The destination still holds a STRING here, so the getUTF8 checks below do not apply.
      continue;
    }
    ASSERT_FALSE(failed()) << c.bytes << logText();
    EXPECT_EQ(back.getUTF8().isNormalized(), c.marked);
    // Equal to both forms, marked or not.
    for (const RTElement& other : {U("\xC3\xA9"), U("\xC3\xA9", true), U("e\xCC\x81"), U("e\xCC\x81", true)})
      EXPECT_TRUE(back == other) << c.bytes;
  }
}

// The check normalises text past U+0300 on the heap: a read's region would keep the scratch
// of every value naming the text as long as the value read.
TEST_F(TextStreamTest, CheckingAMarkedTextTakesNothingFromTheReadsRegion) {
  std::string cyrillic;
  // 2000 letters of 2 bytes make 4000 bytes, far past the inline limit, so the 200 values below
  // refer to a shared buffer.
  for (int i = 0; i < 2000; ++i) cyrillic += "\xD0\xB4";  // U+0434, in NFC
  // Indexed by the mark: slot 0 for the unmarked run, slot 1 for the marked one.
  uint64_t regionBytes[2] = {};
  for (bool marked : {false, true}) {
    tarvo::utf8_string text(cyrillic.c_str());
    // The text is in NFC already, so both runs store the same bytes and differ only in the mark,
    // which is what sets off the check on reading.
    if (marked) text.normalize_inplace();
    ASSERT_EQ(text.isNormalized(), marked);
    RTElement d = Create::NewImmutableDictionary(false);
    // set returns the new dictionary, so the result has to be assigned back. With 200 values,
    // scratch space taken for each one would add up.
    for (int i = 0; i < 200; ++i) d = d.set(i, Create::NewUTF8(text));
    RTElement back;
    readTop<DataReader>(writeTop<DataWriter>(d), back);
    ASSERT_FALSE(failed()) << logText();
    EXPECT_TRUE(back == d);
    // The allocator of the dictionary's contents leads to the region the read allocated from. The
    // cast gives null if it is another kind of allocator, and the assertion stops the test before
    // it is used.
    tarvo::allocator held(D_ImmutableDictionary::data(back).Contents.getAllocator());
    auto* region = dynamic_cast<tarvo::ReadRegion*>(held.get());
    ASSERT_NE(region, nullptr);
    regionBytes[marked] = region->chunkBytes();
  }
  // Scratch taken from the region by the NFC check would make the marked run larger.
  EXPECT_EQ(regionBytes[true], regionBytes[false]);
}

TEST_F(TextStreamTest, ContentHashesOfTheThreeFormsMatchAnIndependentComputation) {
  // test/tools/value_hashes.py: the byte string's own level (signed flag, the constant 4,
  // the bytes), then for UTF8 the count and the mark.
  const unsigned char ab[] = {'a', 'b'};
  const RTElement binary = Create::NewBinary(tarvo::basic_string<unsigned char>(ab, tarvo::int_e<unsigned int>(2u), tarvo::allocator()));
  const tarvo::basic_string<char> framed = text("xx" + std::string(100, 'h') + "yy");
  // The digest expected for this window is that of the 100 'h' bytes alone, without the frame
  // around them.
  const RTElement window = Create::NewString(framed.substring(tarvo::int_e<unsigned int>(2u), tarvo::int_e<unsigned int>(100u), false));
  struct Case {
    RTElement value;
    HashType type;
    const char* digest;
  };
  // The other tests compare hashes only with each other, and would still pass if the fed bytes
  // changed in the same way for both sides. Fixed digests catch such a change. "ab" appears as
  // STRING and as BINARY, with different digests for the same two bytes.
  const Case cases[] = {
      {S("ab"), HashType::BL2B, "60488aeb023e82ae0625c3ed198e2426939644f50451d8493716d3ad355bd2a3"},
      {S("ab"), HashType::S256, "5e9bcb6440e63fb0af3d34f4ffbf06723bb1d09ff6e229a302b874f2f561de73"},
      {window, HashType::BL2B, "b1440020107a8625a9afdcfde211d3194001de6f505777ccd96bc0fff618c89e"},
      {binary, HashType::BL2B, "59e30c32658d855c35f6a9b2a1d26ad3955c270edc72ea13be1f41f24cdd7c0c"},
      {binary, HashType::S256, "702c4b9f477e6c9bf6f162b92c29e7d3a102c5f9a0959f7f4ff2b462a7b7ac00"},
      {U("\xC3\xA9"), HashType::BL2B, "3bebbab822bb65e5a197904496485978034cd4696cd0b6828f6ab635f48b6982"},
      {U("\xC3\xA9", true), HashType::S256, "3147a154cd7e5970762d451256f8f9b2399ca94e9aeb32c43c02c38094d0f646"},
  };
  for (const Case& c : cases) {
    const HashCode code = c.value.getHash(HashCode::Metadata(c.type));
    EXPECT_EQ(hash_test::toHex(code.data(), HashCode::kDigestSize), c.digest) << c.value.domainID() << " " << int(c.type);
  }
  EXPECT_FALSE(failed()) << logText();
}

// The worked examples of docs/text_byte_forms.md: the body after the header, the content hash
// under BL2B (recomputed with hashlib from the fed bytes the page lists) and the key code.
TEST_F(TextStreamTest, DocumentedBodiesAndHashes) {
  struct Case {
    RTElement value;
    const char* body;
    const char* hash;
    // A std::string, since the last case builds its key at run time; a plain pointer into that
    // temporary would dangle.
    std::string key;
    Bytes tail = {};  // a shared buffer's bytes, after body
  };
  // Only the last case sets a tail: the 64 letters and the NUL slot, 65 bytes. The inline values
  // leave it empty, and their body covers everything written after the header.
  const Case cases[] = {
      {S("abc"),
       "94 0B 8F 08 03 02 00 00 00 06 8F 05 05 05 8F 08 03 03 00 00 00 0E 8F 05 01 09 8F 05 03 07 8F 07 03 61 62 63",
       "4543f98ac63cbaf95a8448fa1cb7e968459d837cc188c99e3531e814e8da4455", "05 00 61 62 63 00"},
      {Create::NewBinary(tarvo::basic_string<unsigned char>(reinterpret_cast<const unsigned char*>("\xDE\xAD\xBE\xEF"),
                                                            tarvo::int_e<unsigned int>(4u), tarvo::allocator())),
       "94 0B 8F 08 03 02 00 00 00 06 8F 05 0D 07 8F 08 03 03 00 00 00 0E 8F 05 01 09 8F 05 04 07 8F 07 04 DE AD BE EF",
       "792f287ffe4ba97bf4ecfdfda771245c3ddb73ccb7bcfbaf17569cf7dab3e471", "0D 00 DE AD BE EF"},
      {U("a\xC3\xA9"),
       "94 0B 8F 08 03 04 00 00 00 06 8F 05 C0 12 07 8F 08 03 03 00 00 00 0E 8F 05 01 09 8F 05 03 07 8F 07 03 61 C3 A9 "
       "09 8F 05 02 C0 5A 8F 05 00",
       "a305432bf8781972687a5f4912a267d3881e63e93b36cb931dacf86ab3f24540", "12 00 61 C3 A9"},
      // Shared from 64 bytes: the buffer's record holds the text and its NUL slot.
      {S(std::string(64, 'a')),
       "94 0B 8F 08 03 02 00 00 00 06 8F 05 05 05 8F 08 03 04 00 00 00 0E 8F 05 00 09 8F 05 C0 40 08 8F 05 00 "
       "C0 54 8F 08 03 04 00 00 00 C0 43 8F 03 01 00 00 00 C0 44 8F 05 01 02 8F 05 C0 41 07 8F 07 C0 41",
       "fcf6252cee02480ebf652fe9d8303301f6754d81ec7f22a430b279eb3067e455", hex(cat({{5, 0}, Bytes(64, 'a'), {0}})),
       cat({Bytes(64, 'a'), Bytes{0}})},
  };
  for (const Case& c : cases) {
    const Bytes written = body(writeTop<DataWriter>(c.value));
    // The iterators below step back from the end by the tail's size, which would leave the buffer
    // if fewer bytes had been written.
    ASSERT_GE(written.size(), c.tail.size());
    // All but the last tail.size() bytes are compared as hex text with the body, and the remainder
    // is compared as raw bytes on the next line. Together the two checks cover the whole output,
    // so surplus bytes fail as well.
    EXPECT_EQ(hex(Bytes(written.begin(), written.end() - ptrdiff_t(c.tail.size()))), c.body);
    EXPECT_EQ(Bytes(written.end() - ptrdiff_t(c.tail.size()), written.end()), c.tail);
    EXPECT_EQ(hash_test::toHex(c.value.getHash(HashCode::Metadata(HashType::BL2B)).data(), 32), c.hash);
    EXPECT_EQ(hex(text_values::keyBytes(c.value)), c.key);
  }
  EXPECT_FALSE(failed()) << logText();
}

}  // namespace
