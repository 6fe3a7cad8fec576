// References: resolving and mutating packet globals through nested dictionaries, their
// refusals with element numbers, equality, order, rendering and the stream form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "domains/creators.h"
#include "domains/domain_reference.h"
#include "domains/immutable_dictionary.h"
#include "domains/value_depth.h"
#include "domains/integers.h"
#include "eval/data_element_stream.h"
#include "eval/eval_context.h"
#include "eval/packet.h"
#include "support/hash_test_support.h"
#include "support/raw_stream.h"
#include "support/stream_trace.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;

// int64_t is a different type from long long on some platforms, so the cast fixes one argument
// type for the call whatever the platform's typedef is.
RTElement I(int64_t n) { return Create::NewInteger(static_cast<long long>(n)); }
tarvo::basic_string<char> S(const char* s) { return tarvo::basic_string<char>(s, tarvo::allocator()); }

// A null data pointer becomes an empty std::string, so a value that could not be rendered compares
// equal to "". The tests pair such a check with one on the error state, because the text alone
// does not tell a refusal from an empty rendering.
std::string text(const RTElement& v) {
  const tarvo::basic_string<char> t = v.Visualize(false);
  return t.raw_data() ? std::string(t.raw_data(), t.length().v()) : std::string();
}

// Every byte gets the same value, so two ids differ from their first byte on and their order
// follows the order of the fill values.
GlobalID idOf(unsigned char fill) {
  GlobalID id;
  std::memset(id.data(), fill, GlobalID::kSize);
  return id;
}

// {k: v, ...} with integer keys; values given.
RTElement dictOf(std::initializer_list<std::pair<int64_t, RTElement>> entries) {
  // set returns a new dictionary and does not change the one it is called on, so the result has to
  // be assigned back on each turn.
  RTElement d = Create::NewImmutableDictionary(false);
  for (const auto& [k, v] : entries) d = d.set(I(k), v);
  return d;
}

// Holds one packet with a known series id and a context over it. Tests store globals straight into
// the packet, build references with ref, run D_Reference through the context, and look at the
// packet again with global.
class ReferenceTest : public ErrorStateTest {
 protected:
  void SetUp() override {
    ErrorStateTest::SetUp();
    packet.SeriesID = idOf(0x11);
  }

  // Each expandOne returns a new reference with one more key at the end, so ref("g", {1, 2}) means
  // entry 2 of entry 1 of g. Without keys the reference names the variable itself.
  RTElement ref(const char* name, std::initializer_list<int64_t> keys = {}) {
    RTElement r = D_Reference::createGlobal(context, S(name));
    for (int64_t k : keys) r = D_Reference::expandOne(r, I(k));
    return r;
  }
  // Looks the variable up in the packet without going through D_Reference, so the effect of a
  // mutation is checked by a route other than the code under test.
  RTElement global(const char* name) { return packet.lookupGlobal(S(name)); }

  Packet packet;
  // Must stay declared after packet: members are built in declaration order and destroyed in
  // reverse, so the packet exists for as long as the context does. The series id is filled in only
  // later, in SetUp, and references made through this context still carry it.
  EvalContext context{packet, true};
};

// ---- resolving and mutating ---------------------------------------------------------------

TEST_F(ReferenceTest, ResolveAndMutateThroughNestedDictionaries) {
  const RTElement inner = dictOf({{2, I(20)}});
  const RTElement outer = dictOf({{1, inner}});
  packet.updateGlobal(S("g"), outer);

  EXPECT_TRUE(D_Reference::resolve(context, ref("g")) == outer);
  EXPECT_TRUE(D_Reference::resolve(context, ref("g", {1, 2})) == I(20));

  // The path is rebuilt; the dictionaries it was built from are unchanged.
  D_Reference::mutate(context, ref("g", {1, 2}), I(21));
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(global("g") == dictOf({{1, dictOf({{2, I(21)}})}}));
  EXPECT_TRUE(outer == dictOf({{1, dictOf({{2, I(20)}})}}));
  // An absent last key is added; NIL removes it.
  D_Reference::mutate(context, ref("g", {1, 3}), I(30));
  EXPECT_TRUE(D_Reference::resolve(context, ref("g", {1, 3})) == I(30));
  D_Reference::mutate(context, ref("g", {1, 2}), RTElement());
  ASSERT_FALSE(failed()) << logText();
  // After the two mutations above the inner dictionary was {2: 21, 3: 30}, so removing key 2
  // leaves {3: 30}.
  EXPECT_TRUE(global("g") == dictOf({{1, dictOf({{3, I(30)}})}}));
  // No keys: the variable itself.
  D_Reference::mutate(context, ref("g"), I(5));
  EXPECT_TRUE(global("g") == I(5));
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(ReferenceTest, RefusalsNameTheElementAndLeaveTheGlobalUnchanged) {
  // Key 1 leads to a dictionary and key 5 to an integer, so a path can fail below the top level in
  // both ways: by a missing key and by a value that cannot be indexed.
  const RTElement g = dictOf({{1, dictOf({{2, I(20)}})}, {5, I(50)}});
  packet.updateGlobal(S("g"), g);
  packet.updateGlobal(S("n"), I(7));
  struct Case {
    const char* name;
    std::vector<int64_t> keys;
    bool mutate;
    const char* message;
  };
  // Element 0 is the variable and element k is the value reached by the k-th key. "Not a
  // dictionary" numbers the value that would have to be indexed: {5, 1} reaches 50 as element 1
  // and stops there. "Failed at" numbers the key that is missing: {1, 9, 4} finds 1, misses 9 and
  // reports 2. A missing last key is an error only when resolving, so the mutating rows use {9, 4}
  // and not {9}.
  const Case cases[] = {
      {"absent", {}, false, "Error while resolving reference: name absent does not exist"},
      {"absent", {1}, true, "Error while resolving reference for mutation: name absent does not exist"},
      {"n", {1}, false, "Error while resolving reference: element 0 is not a dictionary"},
      {"n", {1}, true, "Error while resolving reference for mutation: element 0 is not a dictionary"},
      {"g", {5, 1}, false, "Error while resolving reference: element 1 is not a dictionary"},
      {"g", {5, 1, 2}, true, "Error while resolving reference for mutation: element 1 is not a dictionary"},
      {"g", {5, 1}, true, "Error while resolving reference for mutation: element 1 is not a dictionary"},
      {"g", {9}, false, "Error while resolving reference: failed at element 1"},
      {"g", {1, 9, 4}, false, "Error while resolving reference: failed at element 2"},
      {"g", {9, 4}, true, "Error while resolving reference for mutation: failed at element 1"},
      {"g", {1, 9, 4}, true, "Error while resolving reference for mutation: failed at element 2"},
  };
  for (const Case& c : cases) {
    clearErrorState();
    RTElement r = D_Reference::createGlobal(context, S(c.name));
    for (int64_t k : c.keys) r = D_Reference::expandOne(r, I(k));
    // Taken while no error is pending, so the expected note is independent of the failure that is
    // about to be raised.
    const std::string rendering = text(r);
    if (c.mutate) {
      D_Reference::mutate(context, r, I(99));
    } else {
      // A failed resolve returns NIL, which an absent value could also give; mutate returns
      // nothing that is looked at here. For both, the error stack and the log are what prove the
      // refusal.
      EXPECT_TRUE(D_Reference::resolve(context, r).isNil());
    }
    EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError)) << c.message;
    // The newline pins the end of the message, so an element number with further digits or any
    // added text would not match.
    EXPECT_TRUE(logHas(std::string("EVAL_ERROR: ") + c.message + "\n")) << logText();
    EXPECT_TRUE(logHas(std::string(c.mutate ? "(While trying to mutate reference: " : "(While trying to retrieve reference: ") +
                       rendering + ")"))
        << logText();
    clearErrorState();
    EXPECT_TRUE(global("g") == g);
    EXPECT_TRUE(global("n") == I(7));
    EXPECT_TRUE(global("absent").isNil()) << "mutation creates no global";
  }
}

TEST_F(ReferenceTest, ForeignPacketsLocalReferencesAndBodilessValuesAreRefused) {
  packet.updateGlobal(S("g"), I(1));
  Packet other;
  other.SeriesID = idOf(0x22);
  other.updateGlobal(S("g"), I(2));
  // The second packet has its own g with the value 2. Going by name alone would find it, so the
  // refusal shows that the series id in the reference is compared with that of the packet.
  EvalContext elsewhere(other, true);
  const RTElement r = ref("g");
  struct Case {
    const char* what;
    RTElement value;
    EvalContext* where;
    const char* message;
  };
  // The last row's value has the REFERENCE domain but no Contents, which is not the same as NIL:
  // it still reaches the reference code, and each operation there has to check for the missing
  // body.
  const Case cases[] = {
      {"other packet", r, &elsewhere, "Attempting to dereference a reference into a different packet"},
      {"local", D_Reference::createLocal(idOf(3), 2, S("x")), &context,
       "Error while resolving reference: reference to local variable x that does not belong to the current lambda "
       "context"},
      {"no body", RTElement(D_Reference::instance()), &context, "Operation on a REFERENCE value without a body"},
  };
  for (const Case& c : cases) {
    for (bool mutate : {false, true}) {
      clearErrorState();
      if (mutate)
        D_Reference::mutate(*c.where, c.value, I(9));
      else
        EXPECT_TRUE(D_Reference::resolve(*c.where, c.value).isNil());
      EXPECT_TRUE(logHas(std::string("EVAL_ERROR: ") + c.message)) << c.what << "\n" << logText();
      // The refusal comes before any lookup by name, so no message about a missing variable may be
      // added to it.
      EXPECT_FALSE(logHas("does not exist")) << c.what;
    }
  }
  clearErrorState();
  EXPECT_TRUE(global("g") == I(1));
  EXPECT_TRUE(other.lookupGlobal(S("g")) == I(2));
  // Every operation on a value without a body.
  const RTElement none(D_Reference::instance());
  EXPECT_TRUE(D_Reference::expandOne(none, I(1)).isNil());
  clearErrorState();
  // A value without a body is not equal even to itself, and the comparison raises an error as well
  // as returning false.
  EXPECT_FALSE(none == none);
  EXPECT_TRUE(logHas("Operation on a REFERENCE value without a body"));
  clearErrorState();
  EXPECT_EQ(text(none), "");
  EXPECT_TRUE(failed());
  clearErrorState();
  writeTop<DataWriter>(none);
  EXPECT_TRUE(logHas("REFERENCE value without a body in stream")) << logText();
  clearErrorState();
  // Hashing refuses the value with the same message as writing it to a stream.
  none.getHash(HashCode::Metadata(HashType::BL2B));
  EXPECT_TRUE(logHas("REFERENCE value without a body in stream")) << logText();
}

// ---- equality, order, rendering --------------------------------------------------------------

TEST_F(ReferenceTest, EqualityOrderAndRendering) {
  Packet other;
  other.SeriesID = idOf(0x22);
  EvalContext elsewhere(other, true);
  const RTElement here = ref("g", {1});
  const RTElement there = D_Reference::expandOne(D_Reference::createGlobal(elsewhere, S("g")), I(1));
  EXPECT_TRUE(here == there) << "the series takes no part";
  // Order has to agree with equality: as the two compare equal, neither may come before the other.
  EXPECT_FALSE(here < there || there < here);
  // Local: frame and slot, not the name.
  const RTElement localA = D_Reference::createLocal(idOf(5), 2, S("a"));
  const RTElement localB = D_Reference::createLocal(idOf(5), 2, S("b"));
  EXPECT_TRUE(localA == localB);
  EXPECT_FALSE(localA == D_Reference::createLocal(idOf(5), 3, S("a")));
  EXPECT_FALSE(localA == D_Reference::createLocal(idOf(6), 2, S("a")));
  EXPECT_FALSE(ref("g") == ref("h"));
  EXPECT_FALSE(ref("g", {1}) == ref("g", {2}));
  EXPECT_FALSE(ref("g") == ref("g", {1}));

  // In ascending order.
  const std::vector<RTElement> ascending = {
      ref("a"), ref("a", {0}), ref("a", {0, 5}), ref("a", {1}), ref("b"),
      D_Reference::createLocal(idOf(0x7F), 9, S("z")), D_Reference::createLocal(idOf(0x80), -1, S("z")),
      D_Reference::createLocal(idOf(0x80), 0, S("a")),
      D_Reference::expandOne(D_Reference::createLocal(idOf(0x80), 0, S("a")), I(0)),
  };
  // Checks each pair both ways and each value against itself. Globals come before locals. Globals
  // go by name and then by keys, a shorter path before its extensions: a, a 0, a 0 5, a 1. Locals
  // go by frame, with bytes taken as unsigned (0x7F before 0x80), then by slot as a signed number
  // (-1 before 0), then by keys. The slot -1 entry named z precedes the slot 0 entry named a, so
  // the name does not count.
  for (size_t i = 0; i < ascending.size(); ++i)
    for (size_t j = 0; j < ascending.size(); ++j)
      EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " " << j;

  // A global prints its name alone, a local prints name and slot joined by a colon, and keys
  // follow, each after one space.
  EXPECT_EQ(text(ref("counter")), "&(counter)");
  EXPECT_EQ(text(D_Reference::createLocal(idOf(1), 2, S("counter"))), "&(counter:2)");
  EXPECT_EQ(text(D_Reference::createLocal(idOf(1), -3, S("c"))), "&(c:-3)");
  EXPECT_EQ(text(ref("g", {1, -2})), "&(g 1 -2)");
  EXPECT_FALSE(D_Reference::isLocal(ref("g")));
  EXPECT_TRUE(D_Reference::isLocal(localA));
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(ReferenceTest, ExpandingMakesANewBodyAndLeavesTheOriginal) {
  const RTElement base = ref("g", {1, 2});
  const RTElement longer = D_Reference::expandOne(base, I(3));
  EXPECT_EQ(text(base), "&(g 1 2)");
  EXPECT_EQ(text(longer), "&(g 1 2 3)");
  // The number is room to reserve, not a size: the vector starts empty, and the two push_backs
  // give exactly the keys 3 and 4 seen in the rendering below.
  RTElementVector keys(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(2u));
  keys.push_back(I(3));
  keys.push_back(I(4));
  EXPECT_EQ(text(D_Reference::expand(base, std::move(keys))), "&(g 1 2 3 4)");
  // Compares the addresses of the bodies. Expanding must allocate a new one, since any copy of
  // base shares its body and would otherwise gain the key too.
  EXPECT_NE(longer.record<R_Data>().Contents.get(), base.record<R_Data>().Contents.get());
  const RTElement copy = base;
  EXPECT_EQ(copy.record<R_Data>().Contents.get(), base.record<R_Data>().Contents.get()) << "copies share the body";
}

TEST_F(ReferenceTest, KeyCodesFollowTheHashNotEquality) {
  Packet other;
  other.SeriesID = idOf(0x22);
  EvalContext elsewhere(other, true);
  const RTElement here = ref("g");
  const RTElement there = D_Reference::createGlobal(elsewhere, S("g"));
  Domain& d = D_Reference::instance();
  // Copies the key code into a std::string, which compares by content and still holds the bytes
  // after the TidbitVector is gone.
  auto bytes = [&](const RTElement& v) {
    const TidbitVector c = d.getKeyCode(v);
    return std::string(reinterpret_cast<const char*>(c.bufferData()), c.bufferBytes());
  };
  EXPECT_TRUE(here == there);
  EXPECT_NE(bytes(here), bytes(there)) << "equal, yet two keys";
  const RTElement slot1 = D_Reference::createLocal(idOf(5), 1, S("x"));
  const RTElement slot2 = D_Reference::createLocal(idOf(5), 2, S("x"));
  EXPECT_FALSE(slot1 == slot2);
  // The two locals differ only in slot. Equality looks at the slot and the key code does not, the
  // opposite of the globals above, whose series ids enter the key code but not equality.
  EXPECT_EQ(bytes(slot1), bytes(slot2)) << "different, yet one key";
  // The length is given explicitly because the literal contains a zero byte, at which a plain C
  // string would end.
  EXPECT_EQ(bytes(here).substr(0, 2), std::string("\x0C\x00", 2));
  // A dictionary keyed by them holds one entry for the two locals, two for the globals.
  const RTElement keyed = Create::NewImmutableDictionary(false).set(slot1, I(1)).set(slot2, I(2)).set(here, I(3)).set(there, I(4));
  EXPECT_EQ(D_ImmutableDictionary::size(keyed), 3u);
  EXPECT_FALSE(failed()) << logText();
}

// ---- stream form --------------------------------------------------------------------------------

TEST_F(ReferenceTest, ABodyIsWrittenOnceAndReadBackShared) {
  const RTElement r = ref("g", {7});
  const RTElement d = dictOf({{1, r}, {2, r}});
  const Bytes bytes = writeTop<DataWriter>(d);
  ASSERT_FALSE(failed()) << logText();
  const std::string t = topTrace(bytes);
  // The first occurrence carries the whole body under PtrState=1. Its PtrID is 3 because the
  // dictionary's root and first entry take 1 and 2. The first IsLocal=0 is the reference's own
  // flag; the one inside Base belongs to the string that holds the name.
  EXPECT_NE(t.find("Value{Id=12 Contents{PtrState=1 PtrID=3 PtrType=0 PtrObject{Id[32] Id[32] IsLocal=0 "
                   "Base{IsLocal=1 Length=1 Data[1]} Arguments{Size=1 Element#0{Id=4 Value=7}}}}}"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("Value{Id=12 Contents{PtrState=2 PtrID=3}}"), std::string::npos) << t;
  RTElement back;
  readTop<DataReader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_TRUE(back == d);
  const RTElement a = back[I(1)], b = back[I(2)];
  // Both entries must come back pointing at one body, not at two equal ones.
  EXPECT_EQ(a.record<R_Data>().Contents.get(), b.record<R_Data>().Contents.get());
  EXPECT_EQ(std::memcmp(a.record<R_Data>().Contents->SeriesID.data(), idOf(0x11).data(), 32), 0);
  EXPECT_TRUE(D_Reference::resolve(context, a).isNil());  // g does not exist
  // The resolve above was meant to fail, and its error would otherwise still be pending for the
  // writes and hashes that follow.
  clearErrorState();
  // Two bodies with equal fields: two records, one hash.
  const RTElement twin = ref("g", {7});
  const RTElement d2 = dictOf({{1, r}, {2, twin}});
  // Sharing goes by the identity of the body, not by its fields, so twin is written out in full
  // and no repeat record appears. The hash must not depend on this, so d and d2 hash alike.
  EXPECT_EQ(topTrace(writeTop<DataWriter>(d2)).find("PtrState=2"), std::string::npos);
  EXPECT_EQ(hashTop(d2), hashTop(d));
  EXPECT_EQ(hashTop(r), hashTop(twin));
  EXPECT_NE(hashTop(r), hashTop(ref("g", {8})));
  // The body's level against test/tools/value_hashes.py: both ids, the flag, the name's
  // level, the keys' level with their count.
  const RTElement mixed = D_Reference::expandOne(ref("g", {1}), Create::NewString("k"));
  const HashCode code = mixed.getHash(HashCode::Metadata(HashType::BL2B));
  // A fixed digest catches a change in what is hashed, or in which order, that the comparisons
  // above would miss because both of their sides would change together.
  EXPECT_EQ(hash_test::toHex(code.data(), HashCode::kDigestSize), "9a7b113af9c760d4f9922bea92bcaed2513d3fdadeacc96d05dbdacdf01a5d5d");
}

// A REFERENCE value under Top with the given Contents record.
Bytes topReference(std::vector<RawItem> contents) {
  // Builds the record by hand so that a test can feed the reader Contents that the writer refuses
  // to produce or would not produce.
  RawItem top;
  top.m_items = {num(kw::Id, 12), obj(kw::Contents, std::move(contents))};
  return writeTop<DataWriter>(top);
}

TEST_F(ReferenceTest, ReadersRefuseWhatTheyCannotKeepWhole) {
  // Writing a local reference succeeds; it is the reader that refuses it.
  Bytes local = writeTop<DataWriter>(D_Reference::createLocal(idOf(5), 2, S("x")));
  ASSERT_FALSE(failed()) << logText();
  // A dictionary whose second entry's reference names the first entry.
  RawItem outer;
  // The root has PtrID 1 and the entries have 2 and 3. The second entry's value is a reference
  // whose Contents repeats PtrID 2, an id the reader already knows, but for a dictionary entry and
  // not for a reference body.
  outer.m_items = {
      num(kw::Id, 11),
      obj(kw::Contents,
          {obj(kw::Root,
               {num(kw::PtrState, 1), num(kw::PtrID, 1), num(kw::Size, 2),
                obj(key(kw::Member, 0), {num(kw::PtrState, 1), num(kw::PtrID, 2), num(kw::PtrType, 0),
                                         obj(kw::PtrObject, {obj(kw::Key, {num(kw::Id, 4), num(kw::Value, 1)}),
                                                             obj(kw::Value, {num(kw::Id, 4), num(kw::Value, 1)})})}),
                obj(key(kw::Member, 1),
                    {num(kw::PtrState, 1), num(kw::PtrID, 3), num(kw::PtrType, 0),
                     obj(kw::PtrObject,
                         {obj(kw::Key, {num(kw::Id, 4), num(kw::Value, 2)}),
                          obj(kw::Value, {num(kw::Id, 12),
                                          obj(kw::Contents, {num(kw::PtrState, 2), num(kw::PtrID, 2)})})})})})}),
      num(kw::IsArray, 0)};
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  // PtrState 0 stands for no body, 1 for a body that follows, and 2 for a repeat of an earlier
  // PtrID, so 3 is out of range. PtrID 9 is a repeat of an id that never occurred.
  const Case cases[] = {
      {"local", local, "A local reference cannot be read from a stream"},
      {"no body", topReference({num(kw::PtrState, 0)}), "REFERENCE value without a body in stream"},
      {"state 3", topReference({num(kw::PtrState, 3)}), "falls outside of enum's limits"},
      {"unknown", topReference({num(kw::PtrState, 2), num(kw::PtrID, 9)}), "REPEAT pointer 9 not found in the internal map"},
      {"an entry", writeTop<DataWriter>(outer), "REPEAT pointer 2 refers to an object of another type"},
  };
  for (const Case& c : cases) {
    clearErrorState();
    // Starts with a recognisable value so that the check below can show that a failed read leaves
    // its target untouched and not half filled.
    RTElement back = I(7);
    readTop<DataReader>(c.bytes, back);
    EXPECT_TRUE(failed()) << c.name;
    EXPECT_TRUE(logHas(c.message)) << c.name << "\n" << logText();
    EXPECT_EQ(D_Integers::getInt(back), 7) << c.name;
  }
  clearErrorState();
  // This reference is well formed and DataWriter accepts its like; the external writer refuses the
  // domain as a whole.
  writeTop<ExternalWriter>(ref("g"));
  EXPECT_TRUE(logHas("blocked by filter with message: Domain REFERENCE is not allowed in externally streamed data"));
}

// The note names the reference whole although its failure is pending while it is written:
// every key prints (as error messages show values: texts by size, dictionaries by count,
// references by their own keys), and the failure noted is still the one pending.
TEST_F(ReferenceTest, TheContextNoteRendersEveryKeyWhileTheFailureIsPending) {
  // g has only the key 1, so every case fails at its first key, "zz". The second key is never
  // looked up, yet it has to appear in the note.
  packet.updateGlobal(S("g"), dictOf({{1, I(10)}}));
  const unsigned char nine = 0x09;
  const RTElement binary = Create::NewBinary(tarvo::basic_string<unsigned char>(&nine, tarvo::int_e<unsigned int>(1u), tarvo::allocator()));
  struct Case {
    RTElement key;
    const char* rendering;
    const char* noted;
  };
  // The second column is what Visualize gives and the third what the note gives. In the dictionary
  // row the entry 3, whose value is True, prints as its key alone, without an arrow.
  const Case cases[] = {
      {binary, "&(g zz 0x09)", "&(g STRING of 2 bytes BINARY of 1 byte)"},
      {dictOf({{1, I(2)}, {3, RTElement::True()}}), "&(g zz (1->2,3,))", "&(g STRING of 2 bytes IMMUTABLE_DICTIONARY of 2 entries)"},
      {ref("h", {4}), "&(g zz &(h 4))", "&(g STRING of 2 bytes &(h 4))"},
  };
  for (const Case& c : cases) {
    // Mutating fails as well: "zz" is missing but is not the last key, so it is not added.
    for (const bool mutate : {false, true}) {
      clearErrorState();
      RTElementVector keys(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(2u));
      keys.push_back(Create::NewString("zz"));
      // Puts a copy into the vector, because the vector is moved away below and the same case runs
      // a second time for the other operation.
      keys.push_back(RTElement(c.key));
      const RTElement r = D_Reference::expand(ref("g"), std::move(keys));
      ASSERT_EQ(text(r), c.rendering);
      if (mutate)
        D_Reference::mutate(context, r, I(1));
      else
        EXPECT_TRUE(D_Reference::resolve(context, r).isNil());
      EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
      EXPECT_TRUE(logHas(std::string(mutate ? "(While trying to mutate reference: " : "(While trying to retrieve reference: ") +
                         c.noted + ")\n"))
          << logText();
      EXPECT_FALSE(logHas("Encountered a new error")) << logText();
    }
  }
}

TEST_F(ReferenceTest, AChainOfReferencesInOneAnothersKeysStopsAtTheBoundAndIsDroppedWithoutRecursion) {
  RTElement chain = ref("g");
  int made = 0;
  // The limit of 30000 only ends the loop if no bound stops it; normally expandOne returns NIL
  // first. made counts the successful wraps, and chain keeps the last good value because it is
  // assigned after the NIL check.
  for (; made < 30000; ++made) {
    const RTElement next = D_Reference::expandOne(ref("g"), chain);
    if (next.isNil()) break;
    chain = next;
  }
  EXPECT_EQ(made, tarvo::kMaxValueDepth);
  EXPECT_TRUE(logHas("EVAL_ERROR: Value nested deeper than 256 levels")) << logText();
  clearErrorState();
  // Each inner body is held only by the key of the next one, so letting go of the outermost
  // releases all the nested bodies at once.
  chain = RTElement();
  EXPECT_FALSE(failed());
}

TEST_F(ReferenceTest, AChainOfReferencesInKeysIsOrderedOncePerLevelAndPrintedOnlyWithinTheLimit) {
  // The value last sits in the innermost reference, so two chains of equal depth differ only there
  // and a comparison has to descend through every level. chainOf(2, 1) is &(g &(g &(g 1))).
  auto chainOf = [&](int depth, int64_t last) {
    RTElement c = ref("g", {last});
    for (int i = 0; i < depth; ++i) c = D_Reference::expandOne(ref("g"), c);
    return c;
  };
  // Asking a < b and then b < a at every level would take some 2^250 steps here.
  const int deepest = tarvo::kMaxValueDepth - 1;
  // One wrap fewer than the bound, because the innermost reference already has a key and so counts
  // as a level itself. same is built separately from a and shares no body with it, so equal
  // addresses cannot cut the comparison short.
  const RTElement a = chainOf(deepest, 1), same = chainOf(deepest, 1), b = chainOf(deepest, 2);
  EXPECT_TRUE(a == same);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_FALSE(a < same);
  EXPECT_FALSE(failed()) << logText();

  EXPECT_EQ(text(chainOf(2, 1)), "&(g &(g &(g 1)))");
  // The deepest chain that can be made prints whole.
  const std::string deepText = text(a);
  // Each reference prints one ampersand: 255 wraps and the innermost reference make 256.
  EXPECT_EQ(std::count(deepText.begin(), deepText.end(), '&'), tarvo::kMaxValueDepth);
  EXPECT_FALSE(failed()) << logText();
}

// Each body named from both keys of the next: the stream holds each body once, a REPEAT for
// the second key. Comparing such values, one read back from those bytes, takes each pair of
// bodies once; once per path it would take some 2^64 steps.
TEST_F(ReferenceTest, ABodyNamedFromSeveralKeysIsComparedOncePerPair) {
  // Makes depth + 1 bodies, but the number of paths to the innermost doubles at each level: 64
  // levels give 65 bodies and 2^64 paths. As in the chains above, last shows up only at the very
  // bottom.
  auto doubled = [&](int depth, int64_t last) {
    RTElement c = ref("g", {last});
    for (int i = 0; i < depth; ++i) {
      RTElementVector keys(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(2u));
      keys.push_back(RTElement(c));
      keys.push_back(RTElement(c));
      c = D_Reference::expand(ref("g"), std::move(keys));
    }
    return c;
  };
  const RTElement a = doubled(64, 1), b = doubled(64, 2);
  const Bytes bytes = writeTop<DataWriter>(a);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_NE(topTrace(bytes).find("PtrState=2"), std::string::npos);
  RTElement back;
  readTop<DataReader>(bytes, back);
  ASSERT_FALSE(failed()) << logText();
  // back has bodies of its own, so equality with a cannot be settled by address and has to go
  // through the pairs of bodies.
  EXPECT_TRUE(back == a);
  EXPECT_TRUE(back == back);
  EXPECT_FALSE(back == b);
  EXPECT_FALSE(back < a);
  EXPECT_FALSE(a < back);
  EXPECT_TRUE(back < b);
  EXPECT_FALSE(b < back);
  EXPECT_FALSE(failed()) << logText();
}

// A body of many keys prints in one pass over them; one named from both keys of the next,
// level after level, would print the innermost 2^40 times and is refused.
TEST_F(ReferenceTest, PrintingIsLinearInTheKeysAndRefusesATextPastTheBound) {
  RTElementVector many(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(200000u));
  // i % 10 keeps every key to one digit, which makes the length of the text easy to predict.
  for (int64_t i = 0; i < 200000; ++i) many.push_back(I(i % 10));
  const RTElement wide = D_Reference::expand(ref("g"), std::move(many));
  ASSERT_FALSE(failed()) << logText();
  // "&(g" and ")" make 4 characters, and each key adds a space and a digit: 4 + 200000 * 2 =
  // 400004.
  EXPECT_EQ(wide.Visualize(false).length().v(), 4u + 200000u * 2u);
  EXPECT_FALSE(failed()) << logText();

  const std::string long_(4000, 'x');
  RTElement doubled = D_Reference::expandOne(ref("g"), Create::NewString(long_.c_str()));
  // Building stays cheap, since each turn adds one body with two keys that share the previous one.
  // Only printing would unfold it, to 2^40 copies of the 4000-character text.
  for (int i = 0; i < 40; ++i) {
    RTElementVector keys(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(2u));
    keys.push_back(RTElement(doubled));
    keys.push_back(RTElement(doubled));
    doubled = D_Reference::expand(ref("g"), std::move(keys));
  }
  ASSERT_FALSE(failed()) << logText();
  // The refusal gives an empty text, not a cut-off one, so a caller never gets part of a
  // rendering.
  EXPECT_EQ(doubled.Visualize(false).length().v(), 0u);
  EXPECT_TRUE(logHas("Value too large to print")) << logText();
}

}  // namespace
