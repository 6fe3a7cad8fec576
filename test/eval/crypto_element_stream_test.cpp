// Crypto elements in the binary stream and in content hashes. A stand-in for the crypto
// value streams the domain number under Id and the element's record under Data, as the
// value's record will.
#include "eval/crypto_element_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "eval/crypto_scheme_sodium.h"
#include "support/allocator_scope.h"
#include "support/hash_test_support.h"
#include "support/inspecting_allocator.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;
using Handle = tarvo::Handle<CryptoElement>;

// Writes crypto elements to the binary stream, reads them back and hashes them, and compares the
// bytes, log messages and digests with fixed expectations. patterned makes elements with
// reproducible data, Value and Values carry them through writers, readers and hashers, and
// recordOf cuts one element's record out of the stream. RawRecord writes the same fields by hand,
// so that a test can give a reader values no real element would produce. The order of the process
// calls in each doStream is the order of the fields in the stream, so the writing and the reading
// side have to change together.
const Keyword& K(kw::Entry e) { return kw::get(e); }
CryptoSchemeBase& scheme() { return *CryptoSchemeBase::Default(); }

// Data bytes (i * 13 + kind * 29) mod 256, as test/tools/crypto_element_vectors.py makes them.
Handle patterned(CE_Kind kind, uint32_t size = 100) {
  // Only encrypted data has a free length; the other kinds are built without the size argument,
  // which is then ignored. That is why the loop below runs to dataSize() and not to size.
  CryptoElement* e = kind == CE_Kind::ENCRYPTED_DATA ? scheme().ConstructVariable(kind, size)
                                                     : scheme().Construct(kind, 0);
  // For kind 1, the signing public key, the bytes start 29, 42, 55; at i = 18 the sum is 263,
  // which the cast cuts to 7.
  for (uint32_t i = 0; i < e->dataSize(); ++i) e->data()[i] = uint8_t(i * 13 + int(kind) * 29);
  return Handle(e);
}

// A crypto value's object: the domain number, then the element's record.
struct Value {
  Handle element;
  template <typename S>
  void doStream(S& s) const {
    FlagStack::FlagStackGuard scope;
    // Appears in the stream as 05 0E, the end of the four bytes recordOf checks, and in the value
    // hash as the four bytes 0E 00 00 00.
    const int id = 14;
    s.template process<int>(id, K(kw::Id), false);
    TARVO_BARRIER(44);
    s.template process<Handle>(element, K(kw::Data), false);
  }
  // The overload for a non-const Value, which a reader needs in order to fill in element. It asks
  // for Id and Data in the order the const one writes them; the number read is not compared with
  // 14.
  template <typename S>
  void doStream(S& s) {
    FlagStack::FlagStackGuard scope;
    int id = 0;
    s.template process<int>(id, K(kw::Id), false);
    TARVO_BARRIER(52);
    s.template process<Handle>(element, K(kw::Data), false);
  }
};

// Several values in one stream, under Member[i].
struct Values {
  std::vector<Value> items;
  // One body serves both directions: Self is const Values in the const doStream and plain Values
  // in the other, so the two can't drift apart.
  template <typename Self, typename S>
  static void describe(Self& self, S& s) {
    FlagStack::FlagStackGuard scope;
    // The number of items is not in the stream. Whoever reads must first give items as many
    // entries as were written.
    for (size_t i = 0; i < self.items.size(); ++i) {
      s.template process<Value>(self.items[i], indexed(kw::Member, i), false);
      TARVO_BARRIER(65);
    }
  }
  template <typename S>
  void doStream(S& s) const {
    describe(*this, s);
  }
  template <typename S>
  void doStream(S& s) {
    describe(*this, s);
  }
};

// Bytes of the record alone: the stream's body after Top's header and the value's Id.
Bytes recordOf(const Bytes& stream) {
  // Nine bytes of Top's header and four of the Id field come before the record, hence the offsets
  // 9 and 13. Checking the Id bytes makes a changed header show up here and not as a puzzling
  // shift in every record.
  const Bytes all = body(stream);
  EXPECT_EQ(hex(Bytes(all.begin() + 9, all.begin() + 13)), "06 8F 05 0E");
  return Bytes(all.begin() + 13, all.end());
}

Bytes dataBytes(const CryptoElement& e) { return Bytes(e.data(), e.data() + e.dataSize()); }

class CryptoStreamTest : public ErrorStateTest {};

TEST_F(CryptoStreamTest, FirstRecordOfASigningPublicKey) {
  Handle key = patterned(CE_Kind::PUBKEY_SIGN);
  const Bytes record = recordOf(writeTop<DataWriter>(Value{key}));
  ASSERT_FALSE(failed()) << logText();
  // 113 is 81 bytes of framing and 32 of key data. The framing is 21 bytes of pointer state and
  // number, 33 of type key (kind, scheme, size) and 27 of body up to the data.
  ASSERT_EQ(record.size(), 113u);
  EXPECT_EQ(hex(Bytes(record.begin(), record.end() - 32)),
            "07 8F 08 03 04 00 00 00 C0 43 8F 03 01 00 00 00 C0 44 8F 05 01 "
            "C0 42 8F 08 03 02 00 00 00 01 00 08 03 02 00 00 00 01 00 03 01 00 00 00 01 01 05 01 01 01 05 C0 20 "
            "C0 45 8F 08 03 03 00 00 00 C0 1A 8F 03 01 00 00 00 C0 1B 8F 05 01 07 8F 07 C0 20");
  EXPECT_EQ(Bytes(record.end() - 32, record.end()), dataBytes(*key));
}

TEST_F(CryptoStreamTest, RecordSizesAndConfigurationsAgree) {
  struct Row {
    CE_Kind kind;
    size_t size;
  };
  // The framing is the same 81 bytes for these kinds, so the data length alone sets the size: a
  // signing secret key has 76 bytes, and 81 + 76 = 157.
  for (const Row& r : {Row{CE_Kind::PUBKEY_SIGN, 113}, Row{CE_Kind::PUBKEY_ENCRYPT, 113},
                       Row{CE_Kind::SECKEY_SIGN, 157}, Row{CE_Kind::SIGNATURE, 157},
                       Row{CE_Kind::SECKEY_ENCRYPT, 125}}) {
    const Value v{patterned(r.kind)};
    const Bytes data = writeTop<DataWriter>(v);
    const Bytes record = recordOf(data);
    EXPECT_EQ(record.size(), r.size) << int(r.kind);
    // A secret key is written whole.
    EXPECT_EQ(Bytes(record.end() - v.element->dataSize(), record.end()), dataBytes(*v.element));
    // The three writers must agree byte for byte, so the layout checked for one holds for the
    // others.
    EXPECT_EQ(writeTop<ExternalWriter>(v), data);
    EXPECT_EQ(writeTop<CodeWriter>(v), data);
  }
  // Encrypted data of 300 bytes: the size is 91 2C in the key, in DerivedSize and in Data.
  const Value encrypted{patterned(CE_Kind::ENCRYPTED_DATA, 300)};
  // The framing grows from 81 to 87 bytes: DerivedSize adds the six bytes C0 1C 8F 05 91 2C, and
  // the body's field count goes from 03 to 04. The type key keeps its length, because 91 2C takes
  // two bytes just as C0 20 does.
  const Bytes record = recordOf(writeTop<DataWriter>(encrypted));
  EXPECT_EQ(hex(Bytes(record.begin() + 49, record.begin() + 54)), "01 01 05 91 2C");
  EXPECT_EQ(hex(Bytes(record.begin() + 54, record.begin() + 63)), "C0 45 8F 08 03 04 00 00 00");
  EXPECT_EQ(hex(Bytes(record.begin() + 76, record.begin() + 87)), "C0 1C 8F 05 91 2C 07 8F 07 91 2C");
  EXPECT_EQ(record.size(), 87u + 300u);
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(CryptoStreamTest, SharingSurvivesAWriteAndARead) {
  Handle shared = patterned(CE_Kind::SIGNATURE);
  Handle equal = patterned(CE_Kind::SIGNATURE);
  // The first two values hold one element, the third an equal but separate one, so the test can
  // tell sharing by identity from sharing by content.
  Values values{{Value{shared}, Value{shared}, Value{equal}}};
  const Bytes stream = writeTop<DataWriter>(values);
  ASSERT_FALSE(failed()) << logText();
  // The second record is a REPEAT of identifier 1: 21 bytes.
  const Bytes all = body(stream);
  // Against a first record, the field count is 02 and not 04, as type key and body are left out,
  // and PtrState is 2 and not 1.
  const std::string repeat = "07 8F 08 03 02 00 00 00 C0 43 8F 03 02 00 00 00 C0 44 8F 05 01";
  EXPECT_NE(hex(all).find(repeat), std::string::npos);

  // Three empty values, because the stream doesn't say how many it holds.
  Values back{{Value{}, Value{}, Value{}}};
  readTop<DataReader>(stream, back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(back.items[0].element.get(), back.items[1].element.get());
  // Exactly the two items refer to the element: once readTop has returned, the reader's own table
  // holds no reference any more.
  EXPECT_EQ(back.items[0].element->refCount(), 2);
  EXPECT_NE(back.items[2].element.get(), back.items[0].element.get());
  EXPECT_TRUE(CryptoElement::equals(*back.items[2].element, *equal));
  EXPECT_EQ(back.items[0].element->scheme(), shared->scheme());
  for (CE_Kind kind : {CE_Kind::PUBKEY_SIGN, CE_Kind::SECKEY_SIGN, CE_Kind::PUBKEY_ENCRYPT, CE_Kind::SECKEY_ENCRYPT,
                       CE_Kind::SIGNATURE, CE_Kind::ENCRYPTED_DATA}) {
    Value one{patterned(kind)}, read;
    readTop<ExternalReader>(writeTop<ExternalWriter>(one), read);
    ASSERT_TRUE(read.element) << logText();
    EXPECT_TRUE(CryptoElement::equals(*read.element, *one.element));
    const CryptoElement& readBack = *read.element;
    const CryptoElement& written = *one.element;
    EXPECT_EQ(typeid(readBack), typeid(written));
  }
  // Length zero is valid for encrypted data, and must come back as an element without bytes, not
  // as a null handle.
  Value empty{patterned(CE_Kind::ENCRYPTED_DATA, 0)}, read;
  readTop<CodeReader>(writeTop<CodeWriter>(empty), read);
  ASSERT_TRUE(read.element) << logText();
  EXPECT_EQ(read.element->dataSize(), 0u);
}

// A hand-made record with every field chosen.
struct RawRecord {
  // The defaults hold the values of a genuine first record of a 32-byte signing public key. A row
  // that changes one field is therefore refused because of that field.
  unsigned state = 1, id = 1;
  unsigned kind = 1, schemeId = 1, size = 32;
  unsigned bodyKind = 1, bodySchema = 1;
  // Kept signed so that -1 can mean "leave the field out": 0 is a value some rows need to write.
  int derived = -1;  // DerivedSize when not negative
  unsigned dataLength = 32;
  template <typename S>
  void doStream(S& s) const {
    s.process(state, K(kw::PtrState), false);
    // The state decides how much follows: 0 ends the record here, 2 ends it after the number, and
    // everything else, a bad state such as 3 included, writes the full record.
    if (state == 0) return;
    s.process(id, K(kw::PtrID), false);
    if (state == 2) return;
    {
      // The type key nests as ((kind, scheme), size), the form the error messages print, such as
      // ((1,1),32). The guards close with their blocks, so the key is finished before PtrObject
      // opens.
      PushGuard<S> type(s, K(kw::PtrType), false);
      {
        PushGuard<S> inner(s, indexed(kw::Member, 0), false);
        s.process(kind, indexed(kw::Member, 0), false);
        s.process(schemeId, indexed(kw::Member, 1), false);
      }
      s.process(size, indexed(kw::Member, 1), false);
    }
    PushGuard<S> object(s, K(kw::PtrObject), false);
    // The body states kind and scheme a second time. Separate fields let a row make the body
    // contradict the type key.
    s.process(bodyKind, K(kw::Kind), false);
    s.process(bodySchema, K(kw::Schema), false);
    if (derived >= 0) s.process(unsigned(derived), K(kw::DerivedSize), false);
    // The length is independent of the size in the type key, so the data can be a byte short or a
    // byte long for the element made from that key.
    const std::vector<unsigned char> data(dataLength, 0x5A);
    s.processFixedSizeMemory(data.data(), dataLength, K(kw::Data));
  }
};
// Has the same fields as Value, with a hand-made record where the handle would be, so a stream
// written from it can be read into a Value.
struct RawValue {
  RawRecord record;
  template <typename S>
  void doStream(S& s) const {
    s.process(14, K(kw::Id), false);
    s.process(record, K(kw::Data), false);
  }
};

TEST_F(CryptoStreamTest, HostileRecordsAreRefused) {
  auto with = [](auto change) {
    RawRecord r;
    change(r);
    return r;
  };
  struct Row {
    RawRecord record;
    std::string message;
  };
  // The rows cover enum values out of range, type keys and schemes that are not valid, bodies and
  // lengths that contradict the key, and bad pointer states. The message is looked up within the
  // log, so it may be just the telling part of a longer line.
  const Row rows[] = {
      {with([](RawRecord& r) { r.state = 3; }),
       "value 3 of field PtrState in stream falls outside of enum's limits [0,2)"},
      {with([](RawRecord& r) { r.kind = 7; }),
       "value 7 of field Member__0 in stream falls outside of enum's limits [0,6)"},
      {with([](RawRecord& r) { r.kind = 0; }), "Dynamic object type ((0,1),32) is not valid"},
      {with([](RawRecord& r) { r.schemeId = 2; }), "Dynamic object type ((1,2),32) is not valid"},
      {with([](RawRecord& r) { r.bodySchema = 0; }), "CryptoScheme ID 0 is not valid"},
      {with([](RawRecord& r) { r.bodySchema = 2; }), "CryptoScheme ID 2 is not valid"},
      {with([](RawRecord& r) { r.bodyKind = 7; }),
       "value 7 of field Kind in stream falls outside of enum's limits [0,6)"},
      {with([](RawRecord& r) { r.dataLength = 31; }),
       "While reading fixed sized memory for field name Data: encountered value of invalid length"},
      {with([](RawRecord& r) { r.dataLength = 33; }),
       "processMemory: binary in stream is too long for the buffer (length 32) provided. Seen length 33"},
      {with([](RawRecord& r) { r.bodyKind = 3; }), "Crypto element body does not match its type key ((1,1),32)"},
      {with([](RawRecord& r) { r.bodyKind = 0; }), "Crypto element body does not match its type key ((1,1),32)"},
      {with([](RawRecord& r) { r.size = 33; }), "Crypto element body does not match its type key ((1,1),33)"},
      {with([](RawRecord& r) { r.size = 0; }), "Crypto element body does not match its type key ((1,1),0)"},
      {with([](RawRecord& r) { r.kind = r.bodyKind = 6, r.size = 100, r.derived = 101, r.dataLength = 100; }),
       "Crypto element body does not match its type key ((6,1),100)"},
      {with([](RawRecord& r) { r.kind = r.bodyKind = 6, r.size = 1000000, r.derived = 0, r.dataLength = 0; }),
       "BinaryReaderCore: binary Data exceeds declared length limit of 0. Observed length: 1000000"},
      {with([](RawRecord& r) { r.kind = r.bodyKind = 6, r.size = 4294967295u, r.derived = 0, r.dataLength = 0; }),
       "BinaryReaderCore: binary Data exceeds declared length limit of 0"},
      {with([](RawRecord& r) { r.state = 0; }), "Internal error: Detected NULL crypto element"},
      {with([](RawRecord& r) { r.state = 2, r.id = 5; }), "REPEAT pointer 5 not found in the internal map"},
  };
  for (const Row& r : rows) {
    clearErrorState();
    const Bytes stream = writeTop<DataWriter>(RawValue{r.record});
    // Writing the bad record has to succeed; otherwise the error found below could come from the
    // writer and not from the reader under test.
    ASSERT_FALSE(failed()) << logText();
    Value back;
    readTop<DataReader>(stream, back);
    EXPECT_TRUE(logHas(r.message)) << r.message << "\n" << logText();
    EXPECT_FALSE(back.element);
  }
}

// A long string (its buffer is a tracked record, number 1), then a value whose record is a
// REPEAT of number 1.
struct CrossRow {
  tarvo::basic_string<char> text;
  RawValue raw;
  template <typename S>
  void doStream(S& s) const {
    s.process(text, indexed(kw::Member, 0), false);
    s.process(raw, indexed(kw::Member, 1), false);
  }
};
// The reading counterpart: it asks for a crypto element where CrossRow wrote the REPEAT.
struct CrossRowBack {
  tarvo::basic_string<char> text;
  Value value;
  template <typename S>
  void doStream(S& s) {
    FlagStack::FlagStackGuard scope;
    s.process(text, indexed(kw::Member, 0), false);
    TARVO_BARRIER(269);
    s.process(value, indexed(kw::Member, 1), false);
  }
};

TEST_F(CryptoStreamTest, ARepeatOfAnotherTypesNumberIsRefused) {
  CrossRow cross{tarvo::basic_string<char>(std::string(100, 'q'), tarvo::allocator()), RawValue{}};
  // Number 1 is in the reader's table, but stands for the string's buffer. The lookup succeeds and
  // the type check has to refuse it, unlike number 5 in the table of hostile records, which isn't
  // found at all.
  cross.raw.record.state = 2;
  cross.raw.record.id = 1;
  const Bytes stream = writeTop<DataWriter>(cross);
  ASSERT_FALSE(failed()) << logText();
  CrossRowBack back;
  readTop<DataReader>(stream, back);
  EXPECT_TRUE(logHas("REPEAT pointer 1 refers to an object of another type")) << logText();
  EXPECT_FALSE(back.value.element);
}

// A 2000-byte block first, so that the declared binary limit admits a large key size.
struct AfterBlock {
  tarvo::basic_string<unsigned char> block;
  RawValue raw;
  template <typename S>
  void doStream(S& s) const {
    s.process(block, indexed(kw::Member, 0), false);
    s.process(raw, indexed(kw::Member, 1), false);
  }
};
struct AfterBlockBack {
  tarvo::basic_string<unsigned char> block;
  Value value;
  template <typename S>
  void doStream(S& s) {
    FlagStack::FlagStackGuard scope;
    s.process(block, indexed(kw::Member, 0), false);
    TARVO_BARRIER(303);
    s.process(value, indexed(kw::Member, 1), false);
  }
};

TEST_F(CryptoStreamTest, AnEncryptedSizeBeyondTheInputIsRefusedBeforeItsBlockIsTaken) {
  AfterBlock after{tarvo::basic_string<unsigned char>(tarvo::int_e<unsigned int>(2000u), 7, tarvo::allocator()),
                   RawValue{}};
  after.raw.record.kind = after.raw.record.bodyKind = 6;
  // Below the 2000 bytes of the block, so the declared limit lets it pass, but more than the
  // stream still holds after the block. Only the comparison with the remaining input can refuse
  // it.
  after.raw.record.size = 1900;
  after.raw.record.id = 2;  // the block's buffer is number 1
  after.raw.record.derived = 0;
  after.raw.record.dataLength = 0;
  const Bytes stream = writeTop<DataWriter>(after);
  ASSERT_FALSE(failed()) << logText();
  auto* inspector = new InspectingAllocator();
  // Made before the scope opens and still alive after it closes, so that m_live can be read at the
  // end.
  tarvo::allocator hold(inspector);
  AfterBlockBack back;
  {
    // The stream was written before this point, so the inspector sees what the reader takes and
    // not what the writer took.
    AllocatorScope scope(inspector);
    readTop<DataReader>(stream, back);
  }
  EXPECT_TRUE(logHas("BinaryReaderCore: binary Data of length 1900 exceeds the")) << logText();
  // Nothing of the element's size was taken; the 2000-byte block is the one read before.
  for (const auto& [block, size] : inspector->m_live) EXPECT_TRUE(size < 1900u || size >= 2000u) << size;
  EXPECT_FALSE(back.value.element);
}

TEST_F(CryptoStreamTest, AFailedInitReleasesItsElement) {
  // The element made for the record is dropped with the reader's table, wiped.
  RawRecord r;
  // One byte short of a 32-byte key: the element is made from the type key first, and only then
  // does reading its data fail.
  r.dataLength = 31;
  const Bytes stream = writeTop<DataWriter>(RawValue{r});
  auto* inspector = new InspectingAllocator();
  tarvo::allocator hold(inspector);
  {
    AllocatorScope scope(inspector);
    // Lives inside the inner block, so that its own memory is gone before the list of live blocks
    // is checked.
    Value back;
    readTop<DataReader>(stream, back);
  }
  EXPECT_TRUE(failed());
  EXPECT_TRUE(inspector->m_live.empty());
}

TEST_F(CryptoStreamTest, SecretKeyAnnotationsHoldNoKeyBytes) {
  const Value secret{patterned(CE_Kind::SECKEY_SIGN)};
  // Written while annotations are off, as the reference for the check that turning them on leaves
  // the stream's bytes unchanged.
  const Bytes plain = writeTop<DataWriter>(secret);
  const std::string keyHex = hex(dataBytes(*secret.element));
  std::string keyDigits;
  // hex puts a space between bytes. The digits are joined so that the search below looks for an
  // unbroken run of key digits.
  for (char c : keyHex)
    if (c != ' ') keyDigits += c;

  AnnotationHolder::enableAnnotations(1);
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  std::string writerTrail, hasherTrail;
  {
    WriterCore core(out);
    core.init();
    {
      // The writer sits in its own block so that it is closed before the core is flushed and the
      // trail is read.
      DataWriter s(core);
      s.process(secret, K(kw::Top), false);
    }
    core.flush();
    const auto trail = core.m_annotations.get();
    writerTrail.assign(trail.raw_data(), trail.length().v());
  }
  {
    HasherCore core(Version1::V, HashType::BL2B);
    Hasher s(core);
    s.process(secret, K(kw::Top), false);
    const auto trail = core.m_annotations.get();
    hasherTrail.assign(trail.raw_data(), trail.length().v());
  }
  // Switched off before the assertions: a fatal one leaves the test at once, and annotations would
  // stay on for the tests that follow.
  AnnotationHolder::enableAnnotations(0);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(contents(out), plain);
  for (const std::string& trail : {writerTrail, hasherTrail}) {
    EXPECT_NE(trail.find("Data.hex=##signing_PRIVATE_KEY_HIDDEN##"), std::string::npos) << trail;
    EXPECT_NE(trail.find("Data.fsz=76"), std::string::npos) << trail;
    // Sixteen digits are the first eight bytes of the key data, enough to notice a key printed in
    // full or cut short.
    EXPECT_EQ(trail.find(keyDigits.substr(0, 16)), std::string::npos) << trail;
  }
}

// E and the value hash H(0E000000 || E), from test/tools/crypto_element_vectors.py.
struct HashRow {
  CE_Kind kind;
  const char *e, *value;
};
const HashRow kBlake[] = {
    {CE_Kind::PUBKEY_SIGN, "bf6753caa4606476c00724bd0636657481331bc57c7227a595e90f70b604ea64",
     "7685da63d517810a26cb6e848516651e476ec04667abe0f633224983764b0f4c"},
    {CE_Kind::SECKEY_SIGN, "c78c6a270e995f2fd22dd04c74457d673a37186a16360be2ef812cfaec03281c",
     "ca33daf348521aaba11558106a4d1d1594d8d6ff0d28d6501525f8d3c6920ef8"},
    {CE_Kind::PUBKEY_ENCRYPT, "ffb1c24845a58dc0201482fa5a225bea71697df4e729c825ea6ea082024b0f70",
     "c4f0e2a4bdf5aa9ba92b8c9de0f6511caf9cecc2e705c9f471a3e303ce9a8664"},
    {CE_Kind::SECKEY_ENCRYPT, "7eb89f1ca725b9393e98fa0481f88a6db4c2197988b421141d61f18c0d4ae958",
     "9eac9a502cd0c9967fb79a0a2e30732ac2c55b47bd8878f01132907ef35211a1"},
    {CE_Kind::SIGNATURE, "a0bd4ac52715f3c87a77f9641e2bd15f5af34cccece5768ea1b7eff4de5827d6",
     "3465a6b06e7bddbd065ac9e4b0af9fa17485256053c928213d790cdade2346a6"},
    {CE_Kind::ENCRYPTED_DATA, "57c061097d0872be48e0606ce3144e39f401e288780aacd59324f345e8dd8b82",
     "bcc4c5268ecd89e2622c0bfa997ff5e7424f6e65b844922264ea8da5876b27a9"},
};
const HashRow kSha256[] = {
    {CE_Kind::PUBKEY_SIGN, "441e1cf471306f4c786aa5a1c0e23a56400e5b842e92caad09ff5358711a66e3",
     "0771e78390c52b372e7fbdc10a277547bb6b0e434a53dfaa02b738c7e195d777"},
    {CE_Kind::SECKEY_SIGN, "af737c6801760494414d9230e6444eba30884c30b7ffa586dcf2f30632cad6a0",
     "3fd49fa01561dfd7f17bbb1189d52ef336e1a22b60153f86001cef326cc51c10"},
    {CE_Kind::PUBKEY_ENCRYPT, "1234cd079ad3f7285fd1dd454d26fa5e494bfb9dbd22bfbb9db49664411b43ba",
     "4de77e30ec2f67938306ed43852ef835141a2fd499af6a177e79f550b3fa86ac"},
    {CE_Kind::SECKEY_ENCRYPT, "cfe181eef3a797b213cc07fd1f18dce6d9fd4b8d4379b793bcb610542a04009e",
     "0970ccb8940ba17570de61b11118e4fc614f9818c31dfc0b3693e797b1f319fc"},
    {CE_Kind::SIGNATURE, "ebc509f4f7c6e9975579451ccc7b363f6b1ed42710a3007f639114817a2b67f4",
     "66494f22c9319282bc8c8e8b368f1fa6745180ba5ea8ba8dea6e4af06c9fdaf7"},
    {CE_Kind::ENCRYPTED_DATA, "ab8f29b32b2b42cc0b430286413da9dc114e29619bdd9062c8016d7e718f7a5a",
     "730bfd2dfa0749a58c5bc0390aa536877047c0ae57259e8cd5e705681536b944"},
};

TEST_F(CryptoStreamTest, HashingFormsUnderBothHashTypes) {
  for (auto [type, rows] : {std::pair{HashType::BL2B, kBlake}, std::pair{HashType::S256, kSha256}}) {
    // The pairs above hold the two tables as pointers, which carry no length. The six is therefore
    // written out and has to match both tables.
    for (size_t i = 0; i < 6; ++i) {
      const HashRow& r = rows[i];
      // patterned is called with its default size, so the digests for encrypted data are those of
      // 100 bytes.
      const Value v{patterned(r.kind)};
      HasherCore core(Version1::V, type);
      {
        Hasher s(core);
        s.process(v, K(kw::Top), false);
      }
      ASSERT_FALSE(failed()) << logText();
      EXPECT_EQ(hash_test::toHex(core.result().digest()), r.value) << int(r.kind);
      // The core keeps the hash of each element under its address. This gives access to E, the
      // inner of the two hashes, so a mismatch can be traced to the element or to the value around
      // it.
      const HashCode* known = core.remembered(v.element.get());
      ASSERT_NE(known, nullptr);
      EXPECT_EQ(hash_test::toHex(known->digest()), r.e) << int(r.kind);
    }
  }
}

TEST_F(CryptoStreamTest, TheFormatPageExamplesAreTheEnginesOwn) {
  std::string root = __FILE__;
  // Cuts the path of this source file down to the project root: /src/test/eval/x.cpp gives /src/.
  // If the page can't be opened from there, the assertion below ends the test.
  root = root.substr(0, root.rfind("test/eval/"));
  std::ifstream in(root + "docs/crypto_element.md");
  ASSERT_TRUE(in.good());
  std::stringstream all;
  all << in.rdbuf();
  // The page is searched as plain text, so each expected string must stand in it exactly, spacing
  // included. A change to the rendering, the key id, the record or the hashes needs the page
  // changed too.
  const std::string page = all.str();

  const std::vector<uint8_t> pub =
      hash_test::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  Handle key(scheme().Construct(CE_Kind::PUBKEY_SIGN, 0));
  std::memcpy(key->data(), pub.data(), 32);
  const auto rendering = key->VisualizePermissive();
  EXPECT_NE(page.find(std::string(rendering.raw_data(), rendering.length().v())), std::string::npos);
  const auto id = scheme().keyID(key, 0);
  EXPECT_NE(page.find("key id  " + hash_test::toHex(id.raw_data(), 12)), std::string::npos);
  const Bytes record = recordOf(writeTop<DataWriter>(Value{key}));
  // Only the first eight bytes of the record are looked for, so this doesn't check the rest of the
  // record on the page.
  EXPECT_NE(page.find(hex(Bytes(record.begin(), record.begin() + 8))), std::string::npos);
  HasherCore core(Version1::V, HashType::BL2B);
  {
    Hasher s(core);
    s.process(Value{key}, K(kw::Top), false);
  }
  EXPECT_NE(page.find("= " + hash_test::toHex(core.result().digest())), std::string::npos);
  EXPECT_NE(page.find("= " + hash_test::toHex(core.remembered(key.get())->digest())),
            std::string::npos);
}

TEST_F(CryptoStreamTest, SharedAndCopiedElementsHashAlike) {
  Handle a = patterned(CE_Kind::PUBKEY_ENCRYPT);
  Handle copy = patterned(CE_Kind::PUBKEY_ENCRYPT);
  const HashCode shared = hashTop(Values{{Value{a}, Value{a}}});
  const HashCode copied = hashTop(Values{{Value{a}, Value{copy}}});
  // In the stream a shared element becomes a short REPEAT, but the hash must not depend on
  // sharing: equal contents give equal hashes whether there is one object or two.
  EXPECT_EQ(shared, copied);
  // Two secret keys that render alike but differ in their key bytes hash apart.
  Handle s1 = patterned(CE_Kind::SECKEY_ENCRYPT), s2 = patterned(CE_Kind::SECKEY_ENCRYPT);
  s2->data()[0] ^= 1;
  EXPECT_FALSE(hashTop(Value{s1}) == hashTop(Value{s2}));
  EXPECT_FALSE(failed()) << logText();
}

}  // namespace
