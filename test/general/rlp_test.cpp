// RLP: the examples of Ethereum's RLP description, the length boundaries, the lenient and
// strict decoders, refusals of short and overlong input, and the nesting bound.
#include "general/rlp.h"

#include <gtest/gtest.h>

#include <string>

#include "domains/binary.h"
#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/value_depth.h"
#include "general/run_budget.h"
#include "support/error_state.h"
#include "support/key_crypto_support.h"

namespace {

using namespace keytest;
using ItemHandle = tarvo::Handle<RLP_ItemI>;

ItemHandle str(const std::string& s) {
  return makeRLPString(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}
ItemHandle list(std::initializer_list<ItemHandle> children) {
  tarvo::Handle<RLP_ItemList> l = makeRLPList();
  for (const ItemHandle& c : children) l->push(c);
  return l;
}

// A compact text of a decoded tree: strings as hex, lists in brackets.
std::string show(const RLP_ItemI& item) {
  if (!item.isList()) return hex(static_cast<const RLP_ItemString&>(item).bytes());
  const auto& l = static_cast<const RLP_ItemList&>(item);
  std::string out = "[";
  for (unsigned long i = 0; i < l.size(); ++i) out += (i ? "," : "") + show(*l.children().at(tarvo::int_e<unsigned int>(i)));
  return out + "]";
}

// A value tree in the same notation: BINARY as hex, arrays in brackets read by INTEGER key
// 0, 1, 2, ...; anything else shows as its domain's name.
std::string showValue(const RTElement& v) {
  if (v.matchDomain(D_Binary::instance())) return hex(v.getBinary());
  if (!v.matchDomain(D_ImmutableDictionary::instance()) || !D_ImmutableDictionary::data(v).IsArray)
    return domainNameOf(v);
  std::string out = "[";
  const uint64_t n = D_ImmutableDictionary::size(v);
  for (uint64_t i = 0; i < n; ++i)
    out += (i ? "," : "") + showValue(D_ImmutableDictionary::lookup(v, Create::NewInteger(static_cast<long long>(i))));
  return out + "]";
}

class RlpTest : public ErrorStateTest {
 protected:
  std::string decodeShow(const std::string& hexInput, uint64_t expectedCount, bool strict = false) {
    uint64_t counter = 0;
    ItemHandle item = RLPdecode(unhex(hexInput), counter, strict);
    EXPECT_FALSE(ErrorStack::instance().hasError()) << hexInput << ": " << logText();
    EXPECT_EQ(counter, expectedCount) << hexInput;
    return item ? show(*item) : "<none>";
  }
  void expectRefused(const std::string& hexInput, const std::string& message, bool strict = false) {
    uint64_t counter = 0;
    ItemHandle item = RLPdecode(unhex(hexInput), counter, strict);
    EXPECT_FALSE(item) << hexInput;
    EXPECT_EQ(counter, 0u);
    EXPECT_NE(logText().find(message), std::string::npos) << hexInput << ": " << logText();
    clearErrorState();
  }
};

TEST_F(RlpTest, EncodesTheExamplesOfTheDescription) {
  const std::string lorem = "Lorem ipsum dolor sit amet, consectetur adipisicing elit";  // 56 bytes
  const std::pair<ItemHandle, std::string> cases[] = {
      {str("dog"), "83646F67"},
      {list({str("cat"), str("dog")}), "C88363617483646F67"},
      {str(""), "80"},
      {list({}), "C0"},
      {str(std::string("\x00", 1)), "00"},
      {str("\x0f"), "0F"},
      {str(std::string("\x04\x00", 2)), "820400"},  // 1024
      // The set-theoretic representation of three: [ [], [[]], [ [], [[]] ] ].
      {list({list({}), list({list({})}), list({list({}), list({list({})})})}), "C7C0C1C0C3C0C1C0"},
      {str(lorem), "B838" + hex(raw(lorem))},
      {str("\x7f"), "7F"},
      {str("\x80"), "8180"},
      {list({list({}), list({})}), "C2C0C0"},
  };
  for (const auto& [item, expected] : cases) EXPECT_EQ(hex(item->encode()), expected);
  EXPECT_FALSE(ErrorStack::instance().hasError()) << logText();
}

TEST_F(RlpTest, LengthBoundaries) {
  EXPECT_EQ(hex(str(std::string(55, 'a'))->encode()).substr(0, 2), "B7");
  EXPECT_EQ(hex(str(std::string(56, 'a'))->encode()).substr(0, 4), "B838");
  EXPECT_EQ(hex(str(std::string(256, 'a'))->encode()).substr(0, 6), "B90100");
  // A list whose payload is 56 bytes: 0xB6 and 54 bytes, then one single byte.
  ItemHandle l = list({str(std::string(54, 'a')), str("b")});
  EXPECT_EQ(hex(l->encode()).substr(0, 4), "F838");

  unsigned char out[9];
  EXPECT_EQ(RLP_ItemI::encodeNum(0, out), 0u);
  ASSERT_EQ(RLP_ItemI::encodeNum(1, out), 1u);
  EXPECT_EQ(hex(out, 1), "01");
  ASSERT_EQ(RLP_ItemI::encodeNum(256, out), 2u);
  EXPECT_EQ(hex(out, 2), "0100");
  ASSERT_EQ(RLP_ItemI::encodeLength(0xFFFFFFFFFFFFFFFFull, 0x80, out), 9u);
  EXPECT_EQ(hex(out, 9), "BFFFFFFFFFFFFFFFFF");
}

TEST_F(RlpTest, DecodesOneItemAndLeavesTheRest) {
  EXPECT_EQ(decodeShow("0506", 1), "05");
  EXPECT_EQ(decodeShow("80", 1), "");
  EXPECT_EQ(decodeShow("C0", 1), "[]");
  EXPECT_EQ(decodeShow("C20102", 3), "[01,02]");
  EXPECT_EQ(decodeShow("C1C0", 2), "[[]]");
  EXPECT_EQ(decodeShow("C7C0C1C0C3C0C1C0", 8), "[[],[[]],[[],[[]]]]");
  EXPECT_EQ(decodeShow("C88363617483646F67FFFF", 9), "[636174,646F67]");
  const std::string lorem(56, 'x');
  EXPECT_EQ(decodeShow("B838" + hex(raw(lorem)), 58, true), hex(raw(lorem)));
}

TEST_F(RlpTest, NonCanonicalFormsOnlyWhenLenient) {
  const std::pair<std::string, uint64_t> forms[] = {{"8105", 2}, {"B80105", 3}, {"B9000105", 4}, {"F800", 2}};
  for (const auto& [input, count] : forms) {
    decodeShow(input, count);
    uint64_t counter = 0;
    EXPECT_FALSE(RLPdecode(unhex(input), counter, true)) << input;
    EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
    clearErrorState();
  }
  EXPECT_EQ(decodeShow("8180", 2, true), "80");
}

TEST_F(RlpTest, RefusesInputThatEndsEarlyOrOverrunsItsList) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "RLPdecode: empty input"},
      {"830102", "RLPdecode: an item of 3 bytes runs past the end of its input (2 bytes left)"},
      {"B901", "RLPdecode: 2 length bytes run past the end of the input"},
      {"C201", "RLPdecode: an item of 2 bytes runs past the end of its input (1 bytes left)"},
      {"C1820102", "RLPdecode: an item of 2 bytes runs past the end of its input (0 bytes left)"},
      // 8-byte lengths are read whole and checked before anything is reserved.
      {"BFFFFFFFFFFFFFFFFF00", "RLPdecode: an item of 18446744073709551615 bytes runs past the end"},
      {"FF0000000100000000C0", "RLPdecode: an item of 4294967296 bytes runs past the end"},
      {"BF01", "RLPdecode: 8 length bytes run past the end of the input"},
  };
  for (const auto& [input, message] : cases) expectRefused(input, message);
}

// Nested lists: n levels, the innermost empty.
std::string nestedBytes(int levels) {
  std::string bytes = "\xC0";
  for (int i = 1; i < levels; ++i) {
    unsigned char prefix[9];
    unsigned n = RLP_ItemI::encodeLength(bytes.size(), 0xC0, prefix);
    bytes = std::string(reinterpret_cast<char*>(prefix), n) + bytes;
  }
  return bytes;
}

TEST_F(RlpTest, NestingIsBoundedAt1024Levels) {
  // 1024 levels decode and encode again (native recursion on the test's main-thread stack).
  const std::string deepest = nestedBytes(kRLPMaxDepth);
  uint64_t counter = 0;
  ItemHandle item = RLPdecode(raw(deepest), counter, true);
  ASSERT_TRUE(item) << logText();
  EXPECT_EQ(counter, deepest.size());
  EXPECT_EQ(item->encode().compare(raw(deepest)), 0);

  expectRefused(hex(raw(nestedBytes(kRLPMaxDepth + 1))), "RLPdecode: lists nested deeper than 1024 levels");

  tarvo::Handle<RLP_ItemList> outer = makeRLPList();
  outer->push(item);
  EXPECT_EQ(outer->encode().length().v(), 0u);
  EXPECT_NE(logText().find("RLP encode: lists nested deeper than 1024 levels"), std::string::npos);
  clearErrorState();

  // A list holding itself is refused by the same bound, not walked forever.
  tarvo::Handle<RLP_ItemList> loop = makeRLPList();
  loop->push(loop);
  EXPECT_EQ(loop->encode().length().v(), 0u);
  EXPECT_NE(logText().find("nested deeper than 1024"), std::string::npos);
  (*loop)[0] = nullptr;  // break the cycle
  clearErrorState();
}

// A shared list is sized once, yet counts its full depth wherever it sits: 1000 levels
// first at level 2, then again under 30 more lists, is 1032 levels.
TEST_F(RlpTest, EncodingCountsASharedListsDepthWhereverItSits) {
  uint64_t counter = 0;
  ItemHandle thousand = RLPdecode(raw(nestedBytes(1000)), counter, true);
  ASSERT_TRUE(thousand) << logText();
  ItemHandle deep = list({thousand});
  for (int i = 0; i < 30; ++i) deep = list({deep});
  EXPECT_EQ(list({thousand, deep})->encode().length().v(), 0u);
  EXPECT_NE(logText().find("RLP encode: lists nested deeper than 1024 levels"), std::string::npos) << logText();
  clearErrorState();
  // 1024 levels through the shared list still encode; 1025 do not.
  ItemHandle fits = thousand;
  for (int i = 0; i < 23; ++i) fits = list({fits});
  EXPECT_NE(list({thousand, fits})->encode().length().v(), 0u) << logText();
  EXPECT_EQ(list({thousand, list({fits})})->encode().length().v(), 0u);
  EXPECT_NE(logText().find("RLP encode: lists nested deeper than 1024 levels"), std::string::npos) << logText();
}

TEST_F(RlpTest, SharedChildrenAreSizedOnceAndHugeEncodingsRefused) {
  // 40 levels of [x, x]: 2^40 leaves from 41 items. Sized in linear time, then refused.
  ItemHandle x = str("leaf");
  for (int i = 0; i < 40; ++i) x = list({x, x});
  EXPECT_EQ(x->encode().length().v(), 0u);
  EXPECT_NE(logText().find("RLP encode: the encoding exceeds 4294967293 bytes"), std::string::npos) << logText();
  clearErrorState();
  // A small shared tree encodes in full.
  ItemHandle y = str("ab");
  for (int i = 0; i < 3; ++i) y = list({y, y});
  EXPECT_EQ(hex(y->encode()), "DECEC6826162826162C6826162826162CEC6826162826162C6826162826162");
}

TEST_F(RlpTest, ChildrenCanBeReplacedAndIndexIsChecked) {
  tarvo::Handle<RLP_ItemList> l = makeRLPList();
  l->push(str("a"));
  (*l)[0] = str("b");
  EXPECT_EQ(hex(l->encode()), "C162");
  (*l)[1];
  EXPECT_NE(logText().find("Bounds check failed for vector::at()"), std::string::npos) << logText();
}

TEST_F(RlpTest, ConvertsToValues) {
  const std::string lorem = "Lorem ipsum dolor sit amet, consectetur adipisicing elit";
  const std::pair<std::string, std::string> cases[] = {
      {"83646F67", "646F67"},
      {"C88363617483646F67", "[636174,646F67]"},
      {"80", ""},
      {"C0", "[]"},
      {"00", "00"},
      {"820400", "0400"},
      {"C7C0C1C0C3C0C1C0", "[[],[[]],[[],[[]]]]"},
      {"B838" + hex(raw(lorem)), hex(raw(lorem))},
      {"C2C0C0", "[[],[]]"},
      {"C3800102", "[,01,02]"},
  };
  for (const auto& [encoding, expected] : cases) {
    uint64_t counter = 0;
    ItemHandle item = RLPdecode(unhex(encoding), counter, true);
    ASSERT_TRUE(item) << encoding << ": " << logText();
    const RTElement value = item->toRTElement();
    ASSERT_FALSE(ErrorStack::instance().hasError()) << encoding << ": " << logText();
    EXPECT_EQ(showValue(value), expected) << encoding;
  }
  // A string is BINARY, never an array; a list is an array even when empty.
  uint64_t counter = 0;
  EXPECT_TRUE(D_ImmutableDictionary::data(RLPdecode(unhex("C0"), counter)->toRTElement()).IsArray);
  EXPECT_TRUE(RLPdecode(unhex("80"), counter)->toRTElement().matchDomain(D_Binary::instance()));
}

TEST_F(RlpTest, ConversionIsBoundedAt1024LevelsWithoutNativeRecursion) {
  uint64_t counter = 0;
  // Values nest less deeply than lists may: the deepest lists decode, and their value is
  // refused where it would be made.
  ItemHandle deepest = RLPdecode(raw(nestedBytes(kRLPMaxDepth)), counter, true);
  ASSERT_TRUE(deepest) << logText();
  EXPECT_TRUE(deepest->toRTElement().isNil());
  EXPECT_NE(logText().find("Value nested deeper than 256 levels"), std::string::npos) << logText();
  clearErrorState();
  ItemHandle deepestValue = RLPdecode(raw(nestedBytes(tarvo::kMaxValueDepth)), counter, true);
  ASSERT_TRUE(deepestValue) << logText();
  const RTElement value = deepestValue->toRTElement();
  ASSERT_FALSE(ErrorStack::instance().hasError()) << logText();
  // Walk down by key 0 to the innermost empty array.
  RTElement at = value;
  for (int level = 1; level < tarvo::kMaxValueDepth; ++level) {
    ASSERT_EQ(D_ImmutableDictionary::size(at), 1u) << level;
    at = D_ImmutableDictionary::lookup(at, Create::NewInteger(0));
  }
  EXPECT_EQ(showValue(at), "[]");

  // One level more, and a list holding itself: NIL with the refusal.
  tarvo::Handle<RLP_ItemList> outer = makeRLPList();
  outer->push(deepest);
  EXPECT_TRUE(outer->toRTElement().isNil());
  EXPECT_NE(logText().find("RLP conversion: lists nested deeper than 1024 levels"), std::string::npos) << logText();
  clearErrorState();
  tarvo::Handle<RLP_ItemList> loop = makeRLPList();
  loop->push(str("a"));
  loop->push(loop);
  EXPECT_TRUE(loop->toRTElement().isNil());
  EXPECT_NE(logText().find("RLP conversion: lists nested deeper than 1024 levels"), std::string::npos);
  (*loop)[1] = nullptr;  // break the cycle
  clearErrorState();

  // A shared list is converted once, yet counts its full depth wherever it sits: 240
  // levels first at level 2, then again under 30 more lists.
  ItemHandle shared = RLPdecode(raw(nestedBytes(240)), counter, true);
  ItemHandle deep = list({shared});
  for (int i = 0; i < 30; ++i) deep = list({deep});
  EXPECT_TRUE(list({shared, deep})->toRTElement().isNil());
  EXPECT_NE(logText().find("Value nested deeper than 256 levels"), std::string::npos) << logText();
  clearErrorState();
  EXPECT_FALSE(list({shared, list({shared})})->toRTElement().isNil()) << logText();
}

TEST_F(RlpTest, SharedListsAreConvertedOnce) {
  // 40 levels of [x, x]: 2^40 leaves from 41 items, converted in linear time.
  ItemHandle x = str("ab");
  for (int i = 0; i < 40; ++i) x = list({x, x});
  RTElement at = x->toRTElement();
  ASSERT_FALSE(ErrorStack::instance().hasError()) << logText();
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(D_ImmutableDictionary::size(at), 2u);
    at = D_ImmutableDictionary::lookup(at, Create::NewInteger(1));
  }
  EXPECT_EQ(showValue(at), "6162");
}

}  // namespace

// Items made inside a run count against its memory while they live: a list of one-byte
// items is a small object per byte of input.
TEST(RlpMemoryTest, ItemsCountAgainstTheRunWhileTheyLive) {
  clearErrorState();
  EvaluationLimits& limits = EvaluationLimits::instance();
  const unsigned long n = 100000;
  // 0xFA: a list whose payload length (100,000) follows in three bytes.
  const std::string input = std::string("\xFA\x01\x86\xA0", 4) + std::string(n, '\x01');
  const tarvo::basic_string<unsigned char> bytes(reinterpret_cast<const unsigned char*>(input.data()),
                                                 tarvo::int_e<unsigned int>(static_cast<unsigned>(input.size())),
                                                 tarvo::allocator());
  EvaluationRun run;
  const uint64_t before = limits.memoryHeld();
  {
    uint64_t used = 0;
    const ItemHandle item = RLPdecode(bytes, used);
    ASSERT_TRUE(item) << logText();
    EXPECT_EQ(static_cast<const RLP_ItemList&>(*item).size(), n);
    EXPECT_GE(limits.memoryHeld() - before, 64 * n);
  }
  EXPECT_EQ(limits.memoryHeld(), before);
  clearErrorState();
}
