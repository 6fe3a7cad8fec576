// The value byte form in every configuration, its refusals, and the content hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "domains/creators.h"
#include "domains/integers.h"
#include "eval/data_element.h"
#include "eval/data_element_stream.h"
#include "general/containers/tarvo_vector_impl.h"
#include "general/helpers.h"
#include "general/serialization/s_container_stream.h"
#include "support/allocator_scope.h"
#include "support/recording_allocator.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;
using ValueStreamTest = ErrorStateTest;

// Writes values with writeTop, reads them back with readTop and compares bytes, results and log
// text in the data, external and code configurations. In the streams spelled out here a value is
// one object with its domain number under "Id" and, for an integer, the number under "Value"; the
// fixed offsets in the tests follow from that layout. The refusal tests alter a good stream, then
// look at the error state and often at what the destination still holds. Later tests cover content
// hashes, hash trees, key codes and the format page. Errors pile up in shared state, so cases that
// provoke several clear it in between.
constexpr int64_t kMin = INT64_MIN;

// The Top object of a stream (the bytes after its header).
template <typename S>
std::string topHex(const RTElement& v) {
  // writeTop gives the whole stream; body cuts the header off, so the expected strings start at
  // the Top object itself.
  return hex(body(writeTop<S>(v)));
}

// The four bytes after 03 are the item count, lowest byte first: 1 for values that are only a
// domain number, 2 once a "Value" follows. The byte after "06 8F 05" is the domain number.
TEST_F(ValueStreamTest, DataLessValuesAndIntegersAsTheyAreStored) {
  EXPECT_EQ(topHex<DataWriter>(RTElement()), "94 0B 8F 08 03 01 00 00 00 06 8F 05 01");
  EXPECT_EQ(topHex<DataWriter>(RTElement::True()), "94 0B 8F 08 03 01 00 00 00 06 8F 05 02");
  // 93 FF is a two-byte varnum: the low half of 93 gives 3, so 3 * 256 + 255 = 1023, the domain
  // number of MAX.
  EXPECT_EQ(topHex<DataWriter>(RTElement::Max()), "94 0B 8F 08 03 01 00 00 00 06 8F 05 93 FF");
  EXPECT_EQ(topHex<DataWriter>(Create::NewInteger(5LL)),
            "94 0B 8F 08 03 02 00 00 00 06 8F 05 04 05 8F 05 05");
  // "Value" alone, after the common prefix.
  const std::string prefix = "94 0B 8F 08 03 02 00 00 00 06 8F 05 04 05 8F 05 ";
  struct Case {
    int64_t value;
    const char* number;
  };
  // 7 fits in its own byte, while 91 00 is 1 * 256 + 0. Negative numbers take F0 and eight bytes
  // with the lowest first, so -1 is all FF and kMin ends in 80.
  for (const Case& c : {Case{7, "07"}, Case{256, "91 00"}, Case{-1, "F0 FF FF FF FF FF FF FF FF"},
                        Case{kMin, "F0 00 00 00 00 00 00 00 80"}}) {
    EXPECT_EQ(topHex<DataWriter>(Create::NewInteger(c.value)), prefix + c.number) << c.value;
  }
  EXPECT_FALSE(failed()) << logText();
}

template <typename W, typename R>
void roundTrip(const RTElement& v) {
  const Bytes bytes = writeTop<W>(v);
  // The destination starts as 99, which no caller passes in, so a read that silently leaves it
  // alone fails the comparison.
  RTElement back = Create::NewInteger(99LL);
  readTop<R>(bytes, back);
  // A fatal assertion ends only this helper, not the calling test; the loop there goes on with its
  // next value.
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(back.domainID(), v.domainID());
  EXPECT_TRUE(back == v);
}

TEST_F(ValueStreamTest, EveryConfigurationWritesTheSameBytesAndReadsThemBack) {
  const std::vector<RTElement> values = {RTElement(), RTElement::True(), RTElement::False(),
                                         Create::NewInteger(0LL), Create::NewInteger(-1LL),
                                         Create::NewInteger(kMin), Create::NewInteger(INT64_MAX)};
  for (const RTElement& v : values) {
    roundTrip<DataWriter, DataReader>(v);
    roundTrip<ExternalWriter, ExternalReader>(v);
    roundTrip<CodeWriter, CodeReader>(v);
    // These compare entire streams, header included, not just the Top object.
    EXPECT_EQ(writeTop<DataWriter>(v), writeTop<CodeWriter>(v));
    EXPECT_EQ(writeTop<DataWriter>(v), writeTop<ExternalWriter>(v));
  }
  // MAX goes only through the data and code pairs, because the external configurations refuse its
  // domain.
  roundTrip<DataWriter, DataReader>(RTElement::Max());
  roundTrip<CodeWriter, CodeReader>(RTElement::Max());
}

// INTEGER 5 with its "Id" replaced by the varnum given.
Bytes withId(const Bytes& id) {
  const Bytes stream = writeTop<DataWriter>(Create::NewInteger(5LL));
  // Counting from the end of the header, "Id"'s number is byte 12: nine bytes open the object and
  // "06 8F 05" precedes the number. The object declares items, not bytes, so a longer varnum needs
  // no other change.
  Bytes out(stream.begin(), stream.begin() + kHeaderSize + 12);  // up to "Id"'s type byte
  out.insert(out.end(), id.begin(), id.end());
  // Resumes at byte 13, since the replaced number 04 took exactly one byte; the "Value" record
  // follows unchanged.
  out.insert(out.end(), stream.begin() + kHeaderSize + 13, stream.end());
  return out;
}

TEST_F(ValueStreamTest, UnknownDomainNumbersAreRefusedAndTheDestinationKept) {
  struct Case {
    Bytes id;
    const char* registry;  // the registry's assertion, when the number is outside 1..1023
    const char* number;
  };
  // 0x14 is 20 in a single byte; C0 announces one more byte, here decimal 19; 97 D0 is 7 * 256 +
  // 208 = 2000. 19 and 20 lie within 1..1023 but have no domain, so there the registry raises no
  // assertion of its own and only the stream's message is expected.
  for (const Case& c : {Case{{0x00}, "domain id 0 is not valid", "0"}, Case{{0x14}, nullptr, "20"},
                        Case{{0xC0, 19}, nullptr, "19"}, Case{{0x97, 0xD0}, "domain id 2000 is not valid", "2000"}}) {
    clearErrorState();
    RTElement destination = Create::NewInteger(42LL);
    // The read must fail on "Id", before the intact "Value" 5 behind it could replace the 42.
    readTop<DataReader>(withId(c.id), destination);
    EXPECT_TRUE(ErrorStack::instance().hasError(CError::AssertFailed));
    const std::string log = logText();
    // With no registry message expected, the search text is "domain id" in lower case. The
    // stream's own message spells it "domain ID", so it does not count as a match.
    EXPECT_EQ(c.registry != nullptr, log.find(c.registry ? c.registry : "domain id") != std::string::npos) << log;
    // The newline after the number pins its end; without it, 20 would also match a message about
    // 200.
    EXPECT_NE(log.find(std::string("ASSERT_FAILED: Invalid domain ID read from stream ") + c.number + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("note: While processing object Top"), std::string::npos) << log;
    EXPECT_EQ(D_Integers::getInt(destination), 42);
  }
}

TEST_F(ValueStreamTest, ExternalConfigurationsRefuseOtherDomainsBeforeTheirRecord) {
  // The reader refuses "Id" 1023 however junk the rest: nothing after it is read.
  Bytes junk = withId({0x93, 0xFF});
  // The altered stream now claims domain 1023 but still carries an integer's "Value" record. The
  // refusal comes from the filter as an EvalError, not as an invalid domain number.
  RTElement destination = Create::NewInteger(42LL);
  readTop<ExternalReader>(junk, destination);
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
  EXPECT_NE(logText().find("EVAL_ERROR: Serialization failure - blocked by filter with message: Domain MAX is "
                           "not allowed in externally streamed data\n"),
            std::string::npos)
      << logText();
  EXPECT_EQ(D_Integers::getInt(destination), 42);
  // Both halves look for the same filter message, so the reader's log has to go before the writer
  // is tried; otherwise the last check would pass on old text.
  clearErrorState();
  writeTop<ExternalWriter>(RTElement::Max());
  EXPECT_NE(logText().find("blocked by filter with message: Domain MAX is not allowed"), std::string::npos);
}

TEST_F(ValueStreamTest, SequencesOfValues) {
  RTElementVector values(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  for (int64_t i = 0; i < 5; ++i) values.push_back(Create::NewInteger(i * 1000));
  // MAX after five integers makes the sequence mix domains and record shapes: two items for each
  // integer, one for MAX.
  values.push_back(RTElement::Max());
  const Bytes bytes = writeTop<DataWriter>(values);
  RTElementVector back(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  readTop<DataReader>(bytes, back);
  // Fatal, as is the size check after it, so that the element loop does not index a vector that
  // came back short.
  ASSERT_FALSE(failed()) << logText();
  ASSERT_EQ(back.size().v(), 6u);
  for (unsigned i = 0; i < 6; ++i) EXPECT_TRUE(back.at(tarvo::int_e<unsigned int>(i)) == values.at(tarvo::int_e<unsigned int>(i)));
}

TEST_F(ValueStreamTest, AFailingElementIsNamedInTheNotes) {
  RTElementVector values(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  for (int64_t i = 0; i < 5; ++i) values.push_back(Create::NewInteger(i));
  Bytes bytes = writeTop<DataWriter>(values);
  // Element 3's "Id" (04) becomes 19: find its record "06 8F 05 04 05 8F 05 03".
  const Bytes needle = {0x06, 0x8F, 0x05, 0x04, 0x05, 0x8F, 0x05, 0x03};
  // The pattern ends in the value 03, and the elements hold 0 to 4, so it picks out the record of
  // element 3 and not a neighbour with the same "Id".
  auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
  ASSERT_NE(at, bytes.end());
  at[3] = 0x14;  // 20: no domain holds it
  RTElementVector back(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  readTop<DataReader>(bytes, back);
  const std::string log = logText();
  EXPECT_NE(log.find("Invalid domain ID read from stream 20"), std::string::npos) << log;
  // The notes run from the inside out: the failing element is named first, then the Top object
  // that contains it.
  const size_t element = log.find("While processing object Element__3");
  const size_t top = log.find("While processing object Top");
  EXPECT_NE(element, std::string::npos) << log;
  EXPECT_LT(element, top) << log;
  // Four and not five: elements 0 to 2 were read, slot 3 was added before its record failed, and
  // element 4 was never reached.
  ASSERT_EQ(back.size().v(), 4u);  // elements before the failure stay, the failed one NIL
  EXPECT_TRUE(back.at(tarvo::int_e<unsigned int>(3)).isNil());
}

// The value object's item count is checked when it closes, after its record was read: the
// value must not reach the destination before that.
TEST_F(ValueStreamTest, AValueObjectDeclaringAnItemMoreLeavesTheDestinationAsItWas) {
  RTElement utf8 = Create::NewUTF8(tarvo::utf8_string("a\xC3\xA9"));
  // The values cover different record shapes: plain integers, text, a dictionary, an integer
  // sequence and a value without data. The late count check has to protect the destination for
  // each of them.
  const RTElement values[] = {Create::NewInteger(5LL), Create::NewString("abc"), utf8,
                              Create::NewImmutableDictionary(true).set(0, Create::NewInteger(1LL)).set(1, Create::NewInteger(2LL)),
                              Create::NewIntSequence(1, 2, 1), RTElement::True()};
  for (const RTElement& v : values) {
    clearErrorState();
    Bytes bytes = writeTop<DataWriter>(v);
    ASSERT_FALSE(failed()) << logText();
    // Only the lowest byte of the count changes. For INTEGER 5 it goes from 2 to 3 while "Id" and
    // "Value" are still the only items, so the record itself reads well and the mismatch shows up
    // at the close.
    ++bytes[kHeaderSize + 5];  // Top's item count
    RTElement destination = Create::NewInteger(42LL);
    readTop<DataReader>(bytes, destination);
    EXPECT_TRUE(failed()) << v;
    EXPECT_TRUE(logHas("Item count mismatch")) << logText();
    EXPECT_EQ(D_Integers::getInt(destination), 42) << v;
  }
  // In a sequence the element whose object fails stays NIL; those before it stay read.
  clearErrorState();
  RTElementVector sequence(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  sequence.push_back(Create::NewInteger(1LL));
  sequence.push_back(Create::NewInteger(2LL));
  Bytes bytes = writeTop<DataWriter>(sequence);
  const Bytes element1 = {0x2E, 0x01, 0x08, 0x03, 0x02, 0x00, 0x00, 0x00};  // Element[1], 2 items
  auto at = std::search(bytes.begin(), bytes.end(), element1.begin(), element1.end());
  ASSERT_NE(at, bytes.end());
  // Byte 4 of the pattern is the lowest byte of the element's own item count: 2 becomes 3, and the
  // sequence around it stays as written.
  at[4] = 0x03;
  RTElementVector back(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  readTop<DataReader>(bytes, back);
  EXPECT_TRUE(logHas("Item count mismatch")) << logText();
  ASSERT_EQ(back.size().v(), 2u);
  EXPECT_EQ(D_Integers::getInt(back.at(tarvo::int_e<unsigned int>(0))), 1);
  EXPECT_TRUE(back.at(tarvo::int_e<unsigned int>(1)).isNil());
}

TEST_F(ValueStreamTest, AHugeDeclaredCountTakesNoMemoryForIt) {
  // Size 4294967295 with no element behind it.
  RTElementVector empty(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  Bytes bytes = writeTop<DataWriter>(empty);
  const Bytes size0 = {0x02, 0x8F, 0x05, 0x00};
  auto at = std::search(bytes.begin(), bytes.end(), size0.begin(), size0.end());
  ASSERT_NE(at, bytes.end());
  // Kept as an index because erase and insert invalidate the iterator. The size is the last of the
  // four pattern bytes, hence + 3.
  const size_t offset = at - bytes.begin() + 3;
  bytes.erase(bytes.begin() + offset);
  // C2 announces four bytes, all FF, so a one-byte size of 0 becomes a five-byte size of
  // 4294967295.
  const Bytes huge = {0xC2, 0xFF, 0xFF, 0xFF, 0xFF};
  bytes.insert(bytes.begin() + offset, huge.begin(), huge.end());
  // Created outside the inner block because m_requests is read after that block has ended.
  RecordingAllocator* recording = new RecordingAllocator();
  tarvo::allocator keep(recording);
  {
    // The stream is built before this point, so only the read and its destination are recorded.
    // The vector is declared after the scope and is therefore destroyed while the scope still
    // stands.
    AllocatorScope scope(recording);
    RTElementVector back(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    readTop<DataReader>(bytes, back);
  }
  EXPECT_TRUE(failed());
  uint64_t total = 0;
  for (uint64_t size : recording->m_requests) total += size;
  // Reserving for the declared size would need about 4 GiB even at one byte per element, far above
  // this 64 KiB bound.
  EXPECT_LT(total, 64u * 1024u);  // the reservation is bounded by what the object still holds
}

TEST_F(ValueStreamTest, InvalidProxiesReportTheirSlot) {
  // The first slot, one inside the range and the one just below MAX: none of them has a domain.
  for (int slot : {0, 19, 1022}) {
    clearErrorState();
    // The proxy is called directly with a slot that does not belong to the NIL value passed in, so
    // the number in the message has to come from the slot argument.
    write<DataWriter>([&](DataWriter& s) { domainProxyTable<DataWriter>()[slot]->process(slot, s, RTElement()); });
    EXPECT_NE(logText().find("ASSERT_FAILED: Invalid domain ID " + std::to_string(slot) + "\n"), std::string::npos)
        << logText();
    clearErrorState();
    HasherCore core(Version1::V, HashType::BL2B);
    {
      Hasher hasher(core);
      domainProxyTable<Hasher>()[slot]->process(slot, hasher, RTElement());
    }
    EXPECT_TRUE(ErrorStack::instance().hasError(CError::ExceptionError));
    EXPECT_NE(logText().find("EXCEPTION_ERROR: Invalid domain ID " + std::to_string(slot) + "\n"), std::string::npos);
    // The hasher's refusal differs from the writer's: an exception error instead of an assertion,
    // and no notes attached.
    EXPECT_EQ(logText().find("note:"), std::string::npos) << logText();
  }
  clearErrorState();
  const RTElement max = RTElement::Max();
  EXPECT_EQ(topHex<DataWriter>(max), "94 0B 8F 08 03 01 00 00 00 06 8F 05 93 FF");  // slot 1023: MAX's proxy
  EXPECT_NE(domainProxyTable<DataWriter>()[1023], domainProxyTable<DataWriter>()[1022]);
}

// ---- content hash ----------------------------------------------------------------------------

std::string digestHex(const HashCode& code) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : code.digest()) {
    // High half first, so the byte C3 becomes "c3", the usual way digests are printed.
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

TEST_F(ValueStreamTest, ContentHashesMatchAnIndependentComputation) {
  // test/tools/value_hashes.py
  struct Case {
    RTElement value;
    HashType type;
    const char* digest;
  };
  // INTEGER 5 appears under both hash types and integers appear with both signs, so a mix-up of
  // algorithm or of number form changes some digest.
  const std::vector<Case> cases = {
      {RTElement(), HashType::S256, "67abdd721024f0ff4e0b3f4c2fc13bc5bad42d0b7851d456d88d203d15aaa450"},
      {RTElement::True(), HashType::S256, "26b25d457597a7b0463f9620f666dd10aa2c4373a505967c7c8d70922a2d6ece"},
      {RTElement::Max(), HashType::BL2B, "c374683e08e8203330b832581472db7c99c3837e3903f8615ec46831a3a58151"},
      {Create::NewInteger(5LL), HashType::BL2B, "100a67853f228427278ad8b9b4074d1a080e75c65bde08904437c02cecb7c58f"},
      {Create::NewInteger(5LL), HashType::S256, "344b7b2c5d9e8262e9b97aeed11c4d4138e830be5d06ee4d3ebac60ed63a9cec"},
      {Create::NewInteger(-1LL), HashType::BL2B, "bf8cfa7e310f1a83d4e453b88dbb3bbfc812e66619af6550bdc87daa6c52329e"},
  };
  for (const Case& c : cases) {
    const HashCode code = c.value.getHash(HashCode::Metadata(c.type));
    EXPECT_EQ(digestHex(code), c.digest);
    // The code must carry the hash type and version it was asked for, not only the right digest.
    EXPECT_EQ(code.metadata(), HashCode::Metadata(c.type));
  }
  EXPECT_FALSE(failed());
}

TEST_F(ValueStreamTest, HashRefusalsCarryTheirNote) {
  struct Case {
    HashCode::Metadata metadata;
    const char* error;
  };
  const std::vector<Case> cases = {
      {HashCode::Metadata(HashType::BL2B, VersionNumber{1, 1}), "ASSERT_FAILED: HasherCore: wrong version"},
      {HashCode::Metadata(HashType::BL2B, VersionNumber{2, 0}), "ASSERT_FAILED: HasherCore: wrong version"},
      {HashCode::Metadata(HashType::CNST), "ASSERT_FAILED: Invalid hash type."},
      {HashCode::Metadata(HashType(3)), "ASSERT_FAILED: Internal error: Hash type out of bounds."},
  };
  for (const Case& c : cases) {
    clearErrorState();
    // Declared outside the guarded block so that the returned code can be examined once the guard
    // has closed.
    HashCode code;
    {
      FlagStack::FlagStackGuard scope;
      code = Create::NewInteger(5LL).getHash(c.metadata);
    }
    // A refused hash still returns a code; its digest is that of MissingHash0, which callers can
    // compare against.
    EXPECT_EQ(code.digest(), HashCode::MissingHash0.digest());
    EXPECT_NE(logText().find(c.error), std::string::npos) << logText();
    // The position is part of the expected text, so the test also fails if general/helpers:64
    // changes in the log.
    EXPECT_NE(logText().find("general/helpers:64 note: While calculating HASH value\n"), std::string::npos)
        << logText();
  }
}

TEST_F(ValueStreamTest, HashTreeRestoresTheAnnotationSwitch) {
  for (bool before : {false, true}) {
    // BL2B builds a tree and CNST is refused, so the switch is checked after both success and
    // failure, each starting from off and from on.
    for (HashType type : {HashType::BL2B, HashType::CNST}) {
      clearErrorState();
      AnnotationHolder::enableAnnotations(before ? 1 : 0);
      tarvo::basic_string<char> tree;
      {
        FlagStack::FlagStackGuard scope;
        tree = Create::NewInteger(5LL).getHashTree(HashCode::Metadata(type));
      }
      EXPECT_EQ(AnnotationHolder::isEnabled(), before);
      if (type == HashType::BL2B) {
        const std::string text(tree.raw_data(), tree.length().v());
        // The tree shows the same items as the byte form of INTEGER 5: domain number 4 under "Id"
        // and the number 5 under "Value".
        EXPECT_NE(text.find("|Id=4"), std::string::npos) << text;
        EXPECT_NE(text.find("|Value=5"), std::string::npos) << text;
      } else {
        EXPECT_EQ(tree.length().v(), 0u);
      }
    }
  }
  // The last passes ran with the switch on, and the restore they check leaves it on, so it is
  // turned off by hand here.
  AnnotationHolder::enableAnnotations(0);
}

}  // namespace

namespace {

TEST_F(ValueStreamTest, DefaultKeyCodesAreTheNumberAndTheContentHash) {
  const HashType saved = DefaultHashType::instance();
  struct Case {
    RTElement value;
    uint8_t lead[2];
  };
  // The lead bytes are the domain number, lowest byte first: NIL is 1, TRUE is 2, and MAX is 1023
  // = 3 * 256 + 255, hence FF 03.
  for (const Case& c : {Case{RTElement(), {0x01, 0x00}}, Case{RTElement::Max(), {0xFF, 0x03}},
                        Case{RTElement::True(), {0x02, 0x00}}}) {
    for (HashType type : {HashType::BL2B, HashType::S256}) {
      // getKeyCode takes no hash type, so the default is switched here and the same type is passed
      // to getHash below for the comparison.
      DefaultHashType::instance() = type;
      const TidbitVector code = c.value.getDomain()->getKeyCode(c.value);
      // 2 bytes of domain number plus 32 of digest. The length of 136 counts four units to each of
      // the 34 bytes.
      ASSERT_EQ(code.bufferBytes(), 34u);
      EXPECT_EQ(code.length(), 136u);
      EXPECT_EQ(code.bufferData()[0], c.lead[0]);
      EXPECT_EQ(code.bufferData()[1], c.lead[1]);
      const HashCode hash = c.value.getHash(HashCode::Metadata(type));
      EXPECT_EQ(std::memcmp(code.bufferData() + 2, hash.data(), 32), 0);
    }
  }
  DefaultHashType::instance() = saved;
  EXPECT_FALSE(failed()) << logText();
}

}  // namespace

namespace {

// docs/value_byte_form.md shows what the engine writes.
TEST_F(ValueStreamTest, TheFormatPageShowsTheBytesTheEngineWrites) {
  std::string root = __FILE__;
  // Keeps what precedes the last "test/eval/" in the compiled path, so "/src/test/eval/x.cpp"
  // gives "/src/". If the path lacks that part, the file does not open and the check below stops
  // the test.
  root = root.substr(0, root.rfind("test/eval/"));
  std::ifstream in(root + "docs/value_byte_form.md");
  ASSERT_TRUE(in.good());
  std::stringstream all;
  all << in.rdbuf();
  std::string page = all.str();
  std::replace(page.begin(), page.end(), '\n', ' ');
  auto shown = [&](const std::string& spaced) {
    // The page's hex blocks, their comment columns left out.
    std::string compact;
    std::istringstream words(page);
    for (std::string w; words >> w;)
      if (w.size() == 2 && std::isxdigit(static_cast<unsigned char>(w[0])) && std::isxdigit(static_cast<unsigned char>(w[1])))
        compact += w + " ";
    return compact.find(spaced + " ") != std::string::npos;
  };
  EXPECT_TRUE(shown(topHex<DataWriter>(RTElement())));
  EXPECT_TRUE(shown(topHex<DataWriter>(Create::NewInteger(5LL))));
  // The digest is checked in the page and, below, against the engine, so neither can change
  // without the other.
  EXPECT_NE(page.find("100a67853f228427278ad8b9b4074d1a080e75c65bde08904437c02cecb7c58f"), std::string::npos);
  EXPECT_EQ(digestHex(Create::NewInteger(5LL).getHash(HashCode::Metadata(HashType::BL2B))),
            "100a67853f228427278ad8b9b4074d1a080e75c65bde08904437c02cecb7c58f");
}

}  // namespace
