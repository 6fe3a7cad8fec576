// The stream forms of frames and function values: layout, identifiers and sharing, loops,
// the configurations that refuse them, the hashing form, and crafted pointer records.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>

#include "domains/all.h"
#include "domains/code.h"
#include "domains/creators.h"
#include "eval/data_element_stream.h"
#include "eval/lambda_stream.h"
#include "eval/packet.h"
#include "general/serialization/s_container_stream.h"
#include "support/raw_stream.h"
#include "support/stream_trace.h"
#include "support/streamer_support.h"
#include "support/tree_builder.h"

namespace {

using namespace stream_test;

// Fixture for the stream tests. Its helper builds function values in memory, while the free
// functions below build the same records field by field, so a test can compare what the writer
// makes with a known layout or feed the reader a record that no function value would produce.
class LambdaStreamTest : public ErrorStateTest {
 protected:
  Packet packet;
  SourceLocation at = tree::location("s.vorn", 1, 1, 1, 4);

  // A function value of a registered body over a frame with the given slots.
  RTElement function(std::initializer_list<RTElement> slots, unsigned char seed = 0x21) {
    // The seed byte repeated 32 times becomes the body's hash. The default matches that of
    // wrapperBody, and the digest test relies on it when it hashes 32 bytes of 0x21 as the body's
    // part.
    auto body = tree::registered(tree::function({}, tree::constant(RTElement()), tree::frame({}), at), seed);
    // The frame starts with no slots because the loop appends them. Starting it with a count would
    // leave extra slots ahead of the given ones and change both Size and the digest.
    tarvo::Handle<LambdaContext> frame = tree::make<LambdaContext>(0u, missingFrameID());
    for (const RTElement& s : slots) frame->slots.push_back(s);
    return Create::NewCode(tree::make<LambdaWrapper>(tarvo::ConstHandle<EvalNode>(body), frame));
  }
};

// Raw records for crafted inputs.
std::vector<RawItem> init(uint64_t id, std::vector<RawItem> object) {
  // The first record of a pointer has state 1 and carries the object itself. Its id is what later
  // repeat records refer to.
  return {num(kw::PtrState, 1), num(kw::PtrID, id), num(kw::PtrType, 0), obj(kw::PtrObject, std::move(object))};
}
// A later mention of a pointer has state 2 and only the id, so it can be resolved only after an
// init with that id.
std::vector<RawItem> repeat(uint64_t id) { return {num(kw::PtrState, 2), num(kw::PtrID, id)}; }
// A null pointer is state 0 alone, with neither id nor object.
std::vector<RawItem> none() { return {num(kw::PtrState, 0)}; }
// The fields must follow the order in kLayout: Size, then the elements, and the 32-byte Id after
// the whole vector.
std::vector<RawItem> frameBody(std::vector<RawItem> slots) {
  std::vector<RawItem> vector = {num(kw::Size, slots.size())};
  for (size_t i = 0; i < slots.size(); ++i) {
    // Slots arrive under whatever key they were built with, Top for nil(), and are rekeyed to
    // their index. The vector was taken by value, so the caller's items stay as they were.
    slots[i].m_keyword = key(kw::Element, i);
    vector.push_back(slots[i]);
  }
  return {obj(key(kw::Member, 0), vector), blk(kw::Id, std::vector<uint8_t>(32, 0x11))};
}
// Member#0 is the pointer record of the frame and may be an init, a repeat or null. Member#1 names
// the body by its hash alone, so the seed decides whether a registered body can be found for it.
std::vector<RawItem> wrapperBody(std::vector<RawItem> frameRecord, unsigned char seed = 0x21) {
  return {obj(key(kw::Member, 0), std::move(frameRecord)),
          obj(key(kw::Member, 1), {obj(kw::Metadata, {num(kw::HashShapeVmin, 0), num(kw::HashShapeVmaj, 1),
                                                      num(kw::HashType, 2)}),
                                   blk(kw::Hash, std::vector<uint8_t>(32, seed))})};
}
// A LAMBDA value (under the key of the caller) whose record is wrapperRecord.
RawItem lambda(std::vector<RawItem> wrapperRecord) {
  // Id 7 marks the value as a function and is followed by the pointer record of its wrapper, as in
  // kLayout.
  return obj(kw::Top, {num(kw::Id, 7), obj(key(kw::Member, 0), std::move(wrapperRecord))});
}
RawItem nil() { return obj(kw::Top, {num(kw::Id, 1)}); }

// Writes the items as they stand, with no function value behind them, so inconsistent ids and
// states reach the reader unchanged.
Bytes rawStream(const RawItem& top) {
  return write<DataWriter>([&](DataWriter& s) { s.process(top, top.m_keyword, false); });
}

// The outer pointer takes its id before its object is written, so the value is 1 and its frame 2.
// The two slots are NIL, which has only an Id, and the integer 5. Block fields such as Id[32] show
// their length, not their bytes.
const char* kLayout =
    "Top{Id=7 Member#0{PtrState=1 PtrID=1 PtrType=0 PtrObject{Member#0{PtrState=1 PtrID=2 PtrType=0 "
    "PtrObject{Member#0{Size=2 Element#0{Id=1} Element#1{Id=4 Value=5}} Id[32]}} Member#1{Metadata{"
    "HashShapeVmin=0 HashShapeVmaj=1 HashType=2} Hash[32]}}}}";

// Pins the exact layout, then reads it back and compares the value, its digest and its slots. The
// last part covers the two kinds of emptiness, a frame without slots and no frame at all.
TEST_F(LambdaStreamTest, LayoutNumbersTheValueThenItsFrame) {
  const RTElement f = function({RTElement(), Create::NewInteger(5LL)});
  const Bytes bytes = writeTopBothWays<DataWriter>(f);
  EXPECT_EQ(topTrace(bytes), kLayout);
  // The raw form of the same record reads back to an equal value.
  RTElement back;
  readTop<DataReader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(back == f);
  EXPECT_TRUE(back.getHash(HashCode::Metadata(HashType::BL2B)) == f.getHash(HashCode::Metadata(HashType::BL2B)));
  const tarvo::Handle<LambdaWrapper> read = D_Code::getLambda(back);
  EXPECT_EQ(read->m_frame->size(), 2u);
  EXPECT_EQ(read->m_frame->slots.at(tarvo::int_e<unsigned int>(1u)).getInteger(), 5);
  // An empty frame has Size 0 and no elements; an empty frame handle is state 0.
  const RTElement bare = function({});
  EXPECT_NE(topTrace(writeTop<DataWriter>(bare)).find("PtrObject{Member#0{Size=0} Id[32]}"), std::string::npos);
  // getLambda gives access to the wrapper that bare itself holds, so clearing the frame here
  // changes what the next write of bare produces.
  D_Code::getLambda(bare)->m_frame = nullptr;
  const Bytes frameless = writeTop<DataWriter>(bare);
  EXPECT_NE(topTrace(frameless).find("PtrObject{Member#0{PtrState=0} Member#1{"), std::string::npos);
  readTop<DataReader>(frameless, back);
  EXPECT_FALSE(D_Code::getLambda(back)->m_frame);
}

// Ids run in writing order. f takes 1 and its frame 2; g has a wrapper of its own and takes 3, but
// its frame repeats 2; the second f is just a repeat of 1. Reading must restore the same sharing,
// which is checked by comparing addresses and not values.
TEST_F(LambdaStreamTest, SharedFramesAndValuesAreWrittenOnceAndSharedAfterReading) {
  const RTElement f = function({Create::NewInteger(1LL)});
  const tarvo::Handle<LambdaWrapper> w = D_Code::getLambda(f);
  // A second value over the same frame, and f itself twice.
  const RTElement g = Create::NewCode(
      tree::make<LambdaWrapper>(tarvo::ConstHandle<EvalNode>(w->Function()), w->m_frame));
  RTElementVector values(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  for (const RTElement& v : {f, g, f}) values.push_back(v);
  const Bytes bytes = writeTop<DataWriter>(values);
  const std::string trace = topTrace(bytes);
  EXPECT_NE(trace.find("Element#1{Id=7 Member#0{PtrState=1 PtrID=3 PtrType=0 PtrObject{Member#0{PtrState=2 PtrID=2}"),
            std::string::npos) << trace;
  EXPECT_NE(trace.find("Element#2{Id=7 Member#0{PtrState=2 PtrID=1}}"), std::string::npos) << trace;
  RTElementVector back(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  readTop<DataReader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  auto wrapperAt = [&](unsigned i) { return D_Code::getLambda(back.at(tarvo::int_e<unsigned int>(i))); };
  EXPECT_EQ(wrapperAt(0).get(), wrapperAt(2).get());
  EXPECT_NE(wrapperAt(0).get(), wrapperAt(1).get());
  EXPECT_EQ(wrapperAt(0)->m_frame.get(), wrapperAt(1)->m_frame.get());
}

TEST_F(LambdaStreamTest, AFrameReachedFromItselfIsALoop) {
  const RTElement f = function({RTElement()});
  // This handle is kept so that the slot can be reset at the end, after the cycle through value,
  // wrapper, frame and slot has been closed.
  tarvo::Handle<LambdaContext> frame = D_Code::getLambda(f)->m_frame;
  frame->slots.at(tarvo::int_e<unsigned int>(0u)) = f;  // the value now holds its own frame
  {
    FlagStack::FlagStackGuard scope;
    writeTop<DataWriter>(f);
    EXPECT_TRUE(logHas("Detected pointer loop while writing a stream")) << logText();
  }
  clearErrorState();
  {
    FlagStack::FlagStackGuard scope;
    hashTop(f);
    EXPECT_TRUE(logHas("Detected pointer loop while calculating a hash")) << logText();
  }
  frame->slots.at(tarvo::int_e<unsigned int>(0u)) = RTElement();  // breaks the cycle for the leak check
}

// Each block runs under its own guard and starts from a cleared error state. That matters because
// the reader's expected message is also contained in the writer's, and the last block checks only
// that something failed.
TEST_F(LambdaStreamTest, ConfigurationsThatRefuseFunctionValues) {
  const RTElement f = function({});
  // Written by a configuration that accepts function values. The refusing readers need such input,
  // since the writers of their own kind refuse to produce it.
  const Bytes data = writeTop<DataWriter>(f);
  {
    FlagStack::FlagStackGuard scope;
    writeTop<CodeWriter>(f);
    EXPECT_TRUE(logHas("functional:170: ASSERT_FAILED: Found a lambda value in a stream in which it is not allowed"))
        << logText();
  }
  clearErrorState();
  {
    FlagStack::FlagStackGuard scope;
    RTElement back;
    readTop<CodeReader>(data, back);
    EXPECT_TRUE(logHas("Found a lambda value in a stream in which it is not allowed")) << logText();
  }
  clearErrorState();
  {
    FlagStack::FlagStackGuard scope;
    const Bytes external = writeTop<ExternalWriter>(f);
    EXPECT_TRUE(logHas("Serialization failure - blocked by filter with message: Domain LAMBDA is not allowed in "
                       "externally streamed data"))
        << logText();
  }
  clearErrorState();
  {
    FlagStack::FlagStackGuard scope;
    RTElement back;
    readTop<ExternalReader>(data, back);
    EXPECT_TRUE(failed());
  }
}

// H over the concatenated parts, BLAKE2b with a 32-byte digest.
Bytes blake(std::initializer_list<Bytes> parts) {
  // The parts are joined without separators or lengths, so only the order and size of the parts
  // shape the digest.
  const Bytes all = cat(parts);
  Bytes out(32);
  // The null key with length 0 selects the unkeyed hash.
  crypto_generichash(out.data(), 32, all.data(), all.size(), nullptr, 0);
  return out;
}

// Rebuilds the digest from plain BLAKE2b calls, independently of the hashing stream. The slot
// vector hashes its count and then each slot's digest; the frame hashes that result with its id;
// the value hashes the frame digest with the body's hash.
TEST_F(LambdaStreamTest, DigestFollowsTheFrameAndBodyFormula) {
  const Bytes id(missingFrameID().data(), missingFrameID().data() + 32);
  const Bytes body(32, 0x21);
  // A NIL slot hashes its domain id 1 as four little-endian bytes.
  const Bytes nilSlot = blake({{1, 0, 0, 0}});
  struct Case {
    const char* name;
    std::initializer_list<RTElement> slots;
    Bytes vector;
  };
  // Counts are four little-endian bytes too, so two NIL slots hash 4 + 32 + 32 = 68 bytes. Each
  // slots member only views an array, which lives as long as cases because its braces stand
  // directly in this initializer; a Case assigned later from a braced list would be left dangling.
  const Case cases[] = {
      {"empty frame", {}, blake({{0, 0, 0, 0}})},
      {"two NIL slots", {RTElement(), RTElement()}, blake({{2, 0, 0, 0}, nilSlot, nilSlot})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RTElement f = function(c.slots);
    const Bytes frameDigest = blake({c.vector, id});
    const Bytes valueDigest = blake({frameDigest, body});
    const tarvo::Handle<LambdaWrapper> w = D_Code::getLambda(f);
    const HashCode ofFrame = hashTop(w->m_frame);
    const HashCode ofValue = hashTop(w);
    EXPECT_EQ(hex(Bytes(ofFrame.digest().begin(), ofFrame.digest().end())), hex(frameDigest));
    EXPECT_EQ(hex(Bytes(ofValue.digest().begin(), ofValue.digest().end())), hex(valueDigest));
  }
}

// A value hashed inside a record keeps its digest when nothing its frame holds can change,
// and the kept digest is exactly the one a fresh walk computes.
TEST_F(LambdaStreamTest, KeptDigestStandsForTheFrameWalk) {
  const RTElement plain = function({RTElement(), Create::NewInteger(7LL), Create::NewString("s")}, 0x31);
  // The slot shares the wrapper of plain, which has already kept its digest by the time this case
  // is hashed.
  const RTElement outer = function({plain}, 0x32);
  // Although its maker is called immutable, a dictionary in a slot prevents the digest from being
  // kept.
  const RTElement holdsDictionary = function({Create::NewImmutableDictionary(false)}, 0x33);
  const struct {
    const char* name;
    RTElement value;
    bool kept;
  } cases[] = {{"plain slots", plain, true}, {"a kept function value", outer, true},
               {"a dictionary", holdsDictionary, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tarvo::Handle<LambdaWrapper> w = D_Code::getLambda(c.value);
    // The wrapper alone at the top has no enclosing level: nothing is kept.
    const HashCode alone = hashTop(w);
    EXPECT_EQ(w->keptDigest(HashType::BL2B), nullptr);
    // Here the wrapper lies inside the function value, one level down, which is what allows its
    // digest to be kept. The kept digest must equal the wrapper's own, taken above, and not that
    // of the enclosing value.
    const HashCode first = hashTop(c.value);
    ASSERT_FALSE(failed()) << logText();
    const HashCode* kept = w->keptDigest(HashType::BL2B);
    EXPECT_EQ(kept != nullptr, c.kept);
    if (kept != nullptr) {
      EXPECT_TRUE(*kept == alone);
    }
    EXPECT_EQ(w->keptDigest(HashType::S256), nullptr);
    const HashCode again = hashTop(c.value);
    EXPECT_TRUE(again == first);
    // Another type than the default is one run's choice: never kept, nor in the default's place.
    const HashCode bySha = hashTop(c.value, HashType::S256);
    EXPECT_EQ(w->keptDigest(HashType::S256), nullptr);
    EXPECT_EQ(w->keptDigest(HashType::BL2B) != nullptr, c.kept);
    EXPECT_TRUE(hashTop(c.value, HashType::S256) == bySha);
  }
}

// In the second case wrapper and frame both claim id 1. In the third, id 1 is known but its object
// is still being read, so the repeat is reported as recursion and not as an unknown pointer. A
// null wrapper is refused, whereas a null frame is accepted, as the layout test shows.
TEST_F(LambdaStreamTest, CraftedPointerRecordsAreRefused) {
  struct Case {
    const char* name;
    RawItem top;
    std::string message;
  };
  const Case cases[] = {
      {"repeat before init", lambda(repeat(5)), "REPEAT pointer 5 not found in the internal map"},
      {"second init of one id", lambda(init(1, wrapperBody(init(1, frameBody({}))))),
       "Duplicate pointer id 1 for INIT pointer"},
      {"frame repeating its value", lambda(init(1, wrapperBody(repeat(1)))),
       "Recursive protection triggered on pointer 1"},
      {"null wrapper", lambda(none()), "Function value is empty"},
      {"state 3", lambda({num(kw::PtrState, 3)}), "value 3 of field PtrState in stream falls outside of enum's limits [0,2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    const Bytes bytes = rawStream(c.top);
    // Building the raw bytes must succeed, so that the expected message can come only from the
    // reading.
    ASSERT_FALSE(failed()) << logText();
    FlagStack::FlagStackGuard scope;
    RTElement back;
    readTop<DataReader>(bytes, back);
    EXPECT_TRUE(logHas(c.message)) << logText();
  }
  // A well-formed raw record reads, and its body is looked up only when used.
  clearErrorState();
  RTElement back;
  // No body is registered here under 32 bytes of 0x99, so the value reads without error but stays
  // unbound.
  readTop<DataReader>(rawStream(lambda(init(1, wrapperBody(init(2, frameBody({nil()})), 0x99)))), back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_FALSE(D_Code::getLambda(back)->isBound());
}

}  // namespace
