// JSON import and export of values: the mapping both ways, which dictionaries can be
// written, the limits dictionary, bounded nesting, and the round trip's fixed point.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/value_depth.h"
#include "eval/vorn_json.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "support/error_state.h"
#include "support/json_documents.h"

namespace {

// An empty library string may hold a null pointer, and building a std::string from null is
// undefined, so null becomes "" here. Copying by length keeps NUL bytes that a C-string copy would
// stop at.
std::string plain(const tarvo::basic_string<char>& s) {
  return s.raw_data() == nullptr ? std::string() : std::string(s.raw_data(), s.length().v());
}

// The length is passed beside the pointer, so a NUL inside the text reaches the reader as a byte
// of the document and does not end it. A null limits pointer is handed on as it is, and a null
// failed pointer means the caller judges by the returned value or by last_json_error().
RTElement fromJson(const std::string& text, const JsonLimits* limits = nullptr, bool* failed = nullptr) {
  return construct_from_json(text.data(), text.size(), failed, limits);
}

// The JSON text, or "!" and the writer's message when the value cannot be written.
std::string toJson(const RTElement& value, const JsonLimits* limits = nullptr) {
  // A written document starts with "{" or "[", so the "!" prefix cannot be mistaken for output.
  // The message is fetched straight after the conversion because last_json_error() reports on the
  // latest one, and another import or export in between would replace it.
  tarvo::ostream_memory<char> out{tarvo::allocator()};
  const bool ok = convert_to_json(out, value, limits);
  return ok ? plain(out.str(tarvo::allocator())) : "!" + plain(last_json_error());
}

RTElement str(const char* s) { return Create::NewString(s); }
RTElement num(long long v) { return Create::NewInteger(v); }

// A dictionary from key/value pairs, marked as array or not.
RTElement dict(bool array, std::initializer_list<std::pair<RTElement, RTElement>> entries) {
  // The array flag is a mark set at creation and is not checked against the keys, which lets cases
  // below build marked dictionaries with string keys or gaps.
  RTElement d = Create::NewImmutableDictionary(array);
  // immutableAdd returns the extended dictionary, so d must be reassigned on each turn. An entry
  // whose value is NIL ends up absent: the export case with "f" and "n" writes just "f".
  for (const auto& [k, v] : entries) d = D_ImmutableDictionary::immutableAdd(d, k, v);
  return d;
}

// Reads dictionary data directly, so the caller must already know that v is an immutable
// dictionary.
bool isArray(const RTElement& v) { return D_ImmutableDictionary::data(v).IsArray; }

// Same contents and the same array marks all the way down.
void expectSameValue(const RTElement& got, const RTElement& want, const std::string& where) {
  // ASSERT_EQ returns from this helper on a mismatch, which keeps the dictionary reads below from
  // being applied to a got of another domain. It does not stop the calling test, which goes on to
  // its next case.
  ASSERT_EQ(got.domainID(), want.domainID()) << where;
  EXPECT_TRUE(got == want) << where << ": " << plain(got.Visualize(true)) << " vs " << plain(want.Visualize(true));
  if (!want.matchDomain(D_ImmutableDictionary::instance())) return;
  // The mark is compared on its own, so the check does not depend on whether == takes it into
  // account, and a difference is reported with the path of the dictionary it was found in.
  EXPECT_EQ(isArray(got), isArray(want)) << where;
  // The walk follows want's entries and looks each key up in got. The path grows by one key per
  // level, so a mismatch at the first element under "a" is reported as the case text followed by
  // /a/0.
  for (auto it = D_ImmutableDictionary::data(want).Contents.begin(&ID_Set::DefaultCondition::Instance()); it.more();
       it.next())
    expectSameValue(D_ImmutableDictionary::lookup(got, it.datum()->Key), it.datum()->Value,
                    where + "/" + plain(it.datum()->Key.Visualize(false)));
}

using VornJsonTest = ErrorStateTest;

// Arrays become marked dictionaries with integer keys from 0, and objects become unmarked ones
// with string keys. Both sides of each case are compared as values, so the order in which the
// expected entries are listed does not matter.
TEST_F(VornJsonTest, ImportMapping) {
  struct Case {
    const char* text;
    RTElement value;
  };
  // Several cases differ in one point: "5" stays a string while 5 becomes an integer, and the
  // object key "0" stays a string key and is not turned into index 0. Empty containers differ in
  // nothing but their mark.
  const Case cases[] = {
      {"[]", Create::NewImmutableDictionary(true)},
      {"{}", Create::NewImmutableDictionary(false)},
      {"{\"a\":{\"b\":[true,false]}}",
       dict(false, {{str("a"), dict(false, {{str("b"), dict(true, {{num(0), RTElement::True()},
                                                                    {num(1), RTElement::False()}})}})}})},
      {"[\"5\"]", dict(true, {{num(0), str("5")}})},
      {"[5]", dict(true, {{num(0), num(5)}})},
      {"{\"0\":1}", dict(false, {{str("0"), num(1)}})},
      {"[\"a\\nb\"]", dict(true, {{num(0), str("a\nb")}})},
      {"{\"b\":[1,\"x\"],\"a\":true}",
       dict(false, {{str("a"), RTElement::True()}, {str("b"), dict(true, {{num(0), num(1)}, {num(1), str("x")}})}})},
      {"[[],{},[[]]]", dict(true, {{num(0), Create::NewImmutableDictionary(true)},
                                   {num(1), Create::NewImmutableDictionary(false)},
                                   {num(2), dict(true, {{num(0), Create::NewImmutableDictionary(true)}})}})},
  };
  for (const Case& c : cases) {
    // Starts as true, so the check below also proves that a successful import writes the flag.
    bool failed = true;
    const RTElement got = fromJson(c.text, nullptr, &failed);
    EXPECT_FALSE(failed) << c.text;
    expectSameValue(got, c.value, c.text);
    EXPECT_EQ(plain(last_json_error()), "") << c.text;
  }
  // Twelve elements: the keys 10 and 11 come after 0 to 9 in key order, as in the text.
  std::string twelve = "[";
  RTElement expected = Create::NewImmutableDictionary(true);
  // The values fall from 100 to 89 while the keys rise, so an order taken from the values would
  // show. Keys compared as text would put 10 and 11 before 2.
  for (int i = 0; i < 12; ++i) {
    twelve += (i ? "," : "") + std::to_string(100 - i);
    expected = D_ImmutableDictionary::immutableAdd(expected, num(i), num(100 - i));
  }
  expectSameValue(fromJson(twelve + "]"), expected, "twelve");
  // Comparing values says nothing about output order, so the text is compared as well.
  EXPECT_EQ(toJson(fromJson(twelve + "]")), twelve + "]");
}

// The three calls run in sequence on purpose: a refusal sets failed and the message, the success
// after it clears both, and the last call meets an error that is already pending.
TEST_F(VornJsonTest, RefusedTextGivesNilAndTheReadersMessage) {
  bool failed = false;
  EXPECT_TRUE(fromJson("[1,", nullptr, &failed).isNil());
  EXPECT_TRUE(failed);
  EXPECT_EQ(plain(last_json_error()), "Json path: \"/\"; Error: \"Unexpected end of stream\"");
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
  EXPECT_FALSE(fromJson("[1]", nullptr, &failed).isNil());
  EXPECT_FALSE(failed);
  EXPECT_EQ(plain(last_json_error()), "");

  // An error pending on entry: nothing read, failed left as it was.
  ErrorStack::instance().signalError<CAssertFailed>("vorn_json_test", 1, "pending");
  // With an error pending the result is NIL although failed stays false, so failed alone does not
  // tell a caller that a value was read.
  failed = false;
  EXPECT_TRUE(fromJson("[1]", nullptr, &failed).isNil());
  EXPECT_FALSE(failed);
  EXPECT_NE(logText().find("vorn_json:200 note: Error barrier was hit"), std::string::npos) << logText();
}

// Each text must be refused with its exact message and path, and without signalling an error: the
// refusal is reported through failed and last_json_error() alone.
TEST_F(VornJsonTest, MalformedDocuments) {
  // The path names the containers open at the failure, not the failing element. It is empty before
  // the root opens, "/" inside the root, and "/0/" for [[1,2,],3], where the inner array is
  // element 0.
  auto at = [](const std::string& path, const std::string& text) {
    return "Json path: \"" + path + "\"; Error: \"" + text + "\"";
  };
  const std::string after = "Json error: \"unexpected symbols after json block\"";
  // The texts are std::string because two of them contain a NUL. Those are built with an explicit
  // length of 3; from a bare literal they would end at the NUL and test a different document.
  const std::pair<std::string, std::string> cases[] = {
      {"[1,]", at("/", "Expected symbol not found")},
      {"{\"a\":1,}", at("/", "Expected symbol not found")},
      {"[[1,2,],3]", at("/0/", "Expected symbol not found")},
      {"[00]", at("/", "Invalid integer")},
      {"[-01]", at("/", "Invalid integer")},
      {"{\"a\":[012]}", at("/a/", "Invalid integer")},
      {"[1.]", at("/", "Expected symbol not found")},
      {"[.5]", at("/", "Expected symbol not found")},
      {"[-]", at("/", "Invalid integer")},
      {"[-", at("/", "Unexpected end of stream")},
      {"[+1]", at("/", "Expected symbol not found")},
      {"[\"a\x01\"]", at("/", "Invalid string")},
      {"[\"a\x1F\"]", at("/", "Invalid string")},
      {"[\"a\x7F\"]", at("/", "Invalid string")},
      {"{\"a\nb\":1}", at("/", "Invalid key")},
      {"[\"\\ud800\"]", at("/", "Invalid escape sequence")},
      {"[\"\\udc00\"]", at("/", "Invalid escape sequence")},
      {"[\"\\udc00\\ud800\"]", at("/", "Invalid escape sequence")},
      {"[\"\\b\\f\"]", at("/", "Invalid escape sequence")},
      {"[\"\xFF\"]", at("/", "Invalid string")},
      {"[\"\xC0\xAF\"]", at("/", "Invalid string")},
      {"[\"\xED\xA0\x80\"]", at("/", "Invalid string")},
      {"{\"\xE2\x82\xAC\":1}", at("/", "Invalid key")},
      {"[", at("/", "Unexpected end of stream")},
      {"{", at("/", "Unexpected end of stream")},
      {"{\"a\":", at("/", "Unexpected end of stream")},
      {"{\"a\":[1", at("/a/", "Unexpected end of stream")},
      {"[{\"a\":{}", at("/0/", "Unexpected end of stream")},
      {"[\"abc", at("/", "Unexpected end of stream")},
      {"[]x", after},
      {"{}{}", after},
      {"[] ]", after},
      {std::string("[]\0", 3), after},
      {std::string("[\0]", 3), at("/", "Invalid character")},
      {"\xEF\xBB\xBF", at("", "Invalid character")},
      {"\xEF\xBB\xBF[]", at("", "Invalid character")},
      {"", at("", "Unexpected end of stream")},
      {"   ", at("", "Unexpected end of stream")},
  };
  for (const auto& [text, message] : cases) {
    bool failed = false;
    EXPECT_TRUE(fromJson(text, nullptr, &failed).isNil()) << text;
    EXPECT_TRUE(failed) << text;
    EXPECT_EQ(plain(last_json_error()), message) << text;
    EXPECT_FALSE(FlagStack::instance().m_errorPending) << text;
  }
}

// The keys decide the form. Integers running from 0 without a gap give an array and strings give
// an object, whatever the mark says; the mark decides just for an empty dictionary. Other key
// sets, other roots and values of unsupported domains are refused.
TEST_F(VornJsonTest, ExportClassification) {
  const RTElement binary = Create::NewBinary(tarvo::basic_string<unsigned char>(
      reinterpret_cast<const unsigned char*>("\x01\x02"), tarvo::int_e<unsigned int>(2u), tarvo::allocator()));
  struct Case {
    const char* name;
    RTElement value;
    std::string expected;  // the text, or "!" and the writer's message
  };
  // A bare "!" means refused with an empty message, since the comparison is exact; text that
  // cannot be written does carry a message. The case "0 and -1" has two entries and a key 0, yet
  // key 1 is missing, so neither the count nor the presence of 0 is enough to make an array.
  const Case cases[] = {
      {"empty", Create::NewImmutableDictionary(false), "{}"},
      {"empty array", Create::NewImmutableDictionary(true), "[]"},
      {"members in key order", fromJson("{\"b\":2,\"a\":[1,\"x\"]}"), "{\"a\":[1,\"x\"],\"b\":2}"},
      {"0 1 2 unmarked", dict(false, {{num(0), str("a")}, {num(1), num(-3)}, {num(2), RTElement::True()}}),
       "[\"a\",-3,true]"},
      {"0 1 2 marked", dict(true, {{num(0), str("a")}, {num(1), num(-3)}, {num(2), RTElement::True()}}),
       "[\"a\",-3,true]"},
      {"string keys marked as array", dict(true, {{str("k"), num(1)}}), "{\"k\":1}"},
      {"NIL and FALSE as false", dict(false, {{str("f"), RTElement::False()}, {str("n"), RTElement::NilObject()}}),
       "{\"f\":false}"},
      {"escapes", dict(true, {{num(0), str("x/y\t\"\\")}}), "[\"x\\/y\\t\\\"\\\\\"]"},
      {"only 1 and 2", dict(true, {{num(1), num(1)}, {num(2), num(2)}}), "!"},
      {"0 and 2", dict(true, {{num(0), num(1)}, {num(2), num(2)}}), "!"},
      {"negative key", dict(true, {{num(-1), num(1)}}), "!"},
      {"0 and -1", dict(true, {{num(0), num(1)}, {num(-1), num(2)}}), "!"},
      {"0 and a", dict(false, {{num(0), num(1)}, {str("a"), num(2)}}), "!"},
      {"TRUE key", dict(false, {{RTElement::True(), num(1)}}), "!"},
      {"dictionary key", dict(false, {{Create::NewImmutableDictionary(false), num(1)}}), "!"},
      {"UTF8 inside", dict(false, {{str("a"), dict(true, {{num(0), Create::NewUTF8(tarvo::utf8_string("u"))}})}}),
       "!"},
      {"BINARY inside", dict(true, {{num(0), binary}}), "!"},
      {"TIME inside", dict(true, {{num(0), Create::NewTime(0L, 0)}}), "!"},
      {"unfit inside", dict(true, {{num(0), dict(false, {{num(3), num(1)}})}}), "!"},
      {"INTEGER root", num(5), "!"},
      {"STRING root", str("s"), "!"},
      {"NIL root", RTElement::NilObject(), "!"},
      {"byte from 0x80", dict(true, {{num(0), str("\xC3\xA9")}}), "!Json error: Invalid string value"},
      {"tab in a key", dict(false, {{str("a\tb"), num(1)}}), "!Json error: Invalid key"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toJson(c.value), c.expected) << c.name;
    EXPECT_FALSE(FlagStack::instance().m_errorPending) << c.name;
  }
}

TEST_F(VornJsonTest, ExportLimits) {
  // With no limits passed, 1000 elements are too many and the 999 left below are accepted, so the
  // two exports lie on either side of the item limit.
  RTElement wide = Create::NewImmutableDictionary(true);
  for (int i = 0; i < 1000; ++i) wide = D_ImmutableDictionary::immutableAdd(wide, num(i), num(i));
  EXPECT_EQ(toJson(wide), "!Json error: Item limit reached");
  // Adding NIL under an existing key removes the entry, leaving keys 0 to 998.
  RTElement narrower = D_ImmutableDictionary::immutableAdd(wide, num(999), RTElement::NilObject());
  // The digits take 10 + 90 * 2 + 899 * 3 = 2887 bytes, the commas 998 and the brackets 2, which
  // makes 3887.
  EXPECT_EQ(toJson(narrower).size(), 3887u);  // [0,1,...,998]

  RTElement chain = Create::NewImmutableDictionary(false);
  // Nesting uses up items just as width does: each dictionary here has a single entry, yet the
  // chain passes a limit of 100.
  for (int i = 0; i < 200; ++i) chain = dict(false, {{str("a"), chain}});
  JsonLimits few = JSON_DEFAULT_LIMITS;
  few.items = 100;
  EXPECT_EQ(toJson(chain, &few), "!Json error: Item limit reached");

  JsonLimits shallow = JSON_DEFAULT_LIMITS;
  shallow.depth = 2;
  // The empty innermost dictionary counts as a level, so this value has depth 3: a limit of 2
  // refuses it and a limit of 3 lets it through.
  const RTElement three = dict(false, {{str("a"), dict(false, {{str("b"), Create::NewImmutableDictionary(false)}})}});
  EXPECT_EQ(toJson(three, &shallow), "!Json error: Depth limit reached");
  shallow.depth = 3;
  EXPECT_EQ(toJson(three, &shallow), "{\"a\":{\"b\":{}}}");

  // What the stream held before is gone, on success and on failure.
  tarvo::ostream_memory<char> out{tarvo::allocator()};
  out << "earlier text";
  EXPECT_TRUE(convert_to_json(out, three));
  EXPECT_EQ(plain(out.str(tarvo::allocator())), "{\"a\":{\"b\":{}}}");
  out << "more";
  // After a failure the checks require just that the old text is gone, not that the stream is
  // empty, so its contents should not be used when the call returns false.
  EXPECT_FALSE(convert_to_json(out, wide));
  EXPECT_EQ(plain(out.str(tarvo::allocator())).find("earlier"), std::string::npos);
  EXPECT_EQ(plain(out.str(tarvo::allocator())).find("more"), std::string::npos);
}

// Whatever the limits, no import makes a value deeper than values may nest: the text is
// refused at the 257th level like any other refusal, with nothing signalled. Writing stops
// at 4096 levels; the walk stops where the writer does, so a value nested far deeper is
// refused without going deeper.
TEST_F(VornJsonTest, NestingIsBoundedWhateverTheLimits) {
  // Far above anything these texts reach, so a refusal here comes from the fixed nesting bound and
  // not from a configured limit.
  const uint64_t huge = uint64_t(1) << 62;
  const JsonLimits limits{huge, huge, huge, huge, huge};
  auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };

  const std::string tooDeep = "Json error: \"Value nested deeper than 256 levels\"";
  // The first text never closes its brackets, yet the depth message is expected and not an
  // unexpected end, so the bound is applied as brackets open. The last text is one level past the
  // bound.
  for (const std::string& text : {std::string(100000, '['), nested(4097), nested(4096), nested(257)}) {
    bool refused = false;
    EXPECT_TRUE(fromJson(text, &limits, &refused).isNil());
    EXPECT_TRUE(refused);
    EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
    EXPECT_EQ(plain(last_json_error()), tooDeep);
    EXPECT_TRUE(last_json_refused_for_depth());
  }

  const RTElement deepest = fromJson(nested(tarvo::kMaxValueDepth), &limits);
  ASSERT_FALSE(deepest.isNil()) << logText();
  EXPECT_EQ(toJson(deepest, &limits), nested(tarvo::kMaxValueDepth));
  // The success resets the depth flag that the refusals above had set.
  EXPECT_FALSE(last_json_refused_for_depth());

  // The deepest value that can be made exports whole under the widest limits.
  RTElement value = Create::NewImmutableDictionary(true);
  // Counting starts at 1 because the empty array is already one level; 255 wrappings then give
  // 256.
  for (int i = 1; i < tarvo::kMaxValueDepth; ++i) value = dict(true, {{num(0), value}});
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  EXPECT_EQ(toJson(value, &limits), nested(tarvo::kMaxValueDepth));
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
}

// Accepted dictionaries must log nothing, and rejected ones exactly one error line, so reporting a
// second bad entry would fail the test too.
TEST_F(VornJsonTest, LimitsDictionary) {
  struct Case {
    const char* name;
    RTElement dictionary;
    std::string error;  // empty: accepted
  };
  // The "iteration order" case lists ws first, but entries are visited in key order, so depth is
  // the one reported. The array case fails as a record because its key is the integer 0 and not a
  // parameter name.
  const Case cases[] = {
      {"empty", Create::NewImmutableDictionary(false), ""},
      {"unknown key", dict(false, {{str("size"), num(5)}}), "Unknown limit parameter \"size\""},
      {"text value", dict(false, {{str("depth"), str("5")}}), "Limit parameter \"depth\" is not integer"},
      {"negative", dict(false, {{str("depth"), num(-1)}}), "Limit parameter \"depth\" is negative"},
      {"array", fromJson("[5]"), "Invalid limits record"},
      {"iteration order", dict(false, {{str("ws"), num(-1)}, {str("depth"), num(-1)}}),
       "Limit parameter \"depth\" is negative"},
      {"not a dictionary", num(1), "Invalid limits record"},
  };
  for (const Case& c : cases) {
    clearErrorState();
    JsonLimits limits = JSON_DEFAULT_LIMITS;
    // Declared outside the guarded block so that the result can be checked after the guard's scope
    // has closed.
    bool ok;
    {
      FlagStack::FlagStackGuard scope;
      ok = init_limits_from_dict(limits, c.dictionary);
    }
    EXPECT_EQ(ok, c.error.empty()) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(logText(), "") << c.name;
    } else {
      EXPECT_EQ(logText(), "EVAL_ERROR: " + c.error + "\n") << c.name;
    }
  }

  // The last case above left an error in the log, so the state is cleared before the accepted
  // dictionary is tried.
  clearErrorState();
  JsonLimits limits = JSON_DEFAULT_LIMITS;
  // The five values differ, so a parameter stored in the wrong field would be noticed. Zero is
  // accepted as a real limit and does not mean unlimited.
  const RTElement all = dict(false, {{str("ws"), num(1)}, {str("depth"), num(2)}, {str("strlen"), num(3)},
                                     {str("keylen"), num(4)}, {str("items"), num(0)}});
  ASSERT_TRUE(init_limits_from_dict(limits, all));
  EXPECT_EQ(limits.whitespace, 1u);
  EXPECT_EQ(limits.depth, 2u);
  EXPECT_EQ(limits.string_length, 3u);
  EXPECT_EQ(limits.key_length, 4u);
  EXPECT_EQ(limits.items, 0u);
  // items 0 refuses every document.
  EXPECT_TRUE(fromJson("[]", &limits).isNil());
}

TEST_F(VornJsonTest, TheRoundTripReachesAFixedPointAtOnce) {
  // Wide enough that generated documents are not refused for their size, which would end the test
  // at its first assertion.
  const uint64_t big = 1 << 20;
  const JsonLimits limits{big, big, big, big, big};
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    const std::string t = DocumentMaker(seed).document();
    const RTElement first = fromJson(t, &limits);
    ASSERT_FALSE(first.isNil()) << t << "\n" << plain(last_json_error());
    // The generated text may differ from this one in spacing or key order, so t is not compared
    // with it. The fixed point is that importing a gives an equal value, and exporting that value
    // gives a again.
    const std::string a = toJson(first, &limits);
    ASSERT_NE(a.substr(0, 1), "!") << t << "\n" << a;
    const RTElement second = fromJson(a, &limits);
    ASSERT_FALSE(second.isNil()) << a;
    EXPECT_TRUE(second == first) << t;
    EXPECT_EQ(toJson(second, &limits), a) << t;
  }
}

}  // namespace

namespace {

// The deepest document there may be, objects all the way down, comes back byte for byte.
TEST_F(VornJsonTest, DeepestObjectsRoundTrip) {
  const uint64_t huge = uint64_t(1) << 62;
  const JsonLimits limits{huge, huge, huge, huge, huge};
  std::string text;
  // 255 objects are opened around the final "[]", which is the 256th level.
  for (int i = 1; i < tarvo::kMaxValueDepth; ++i) text += "{\"a\":";
  text += "[]" + std::string(tarvo::kMaxValueDepth - 1, '}');
  const RTElement value = fromJson(text, &limits);
  ASSERT_FALSE(value.isNil()) << plain(last_json_error());
  const std::string written = toJson(value, &limits);
  // Byte equality with the input can be asked for because the text has no spaces and a single key
  // per object, leaving the writer nothing to reorder or drop.
  EXPECT_EQ(written, text);
  EXPECT_EQ(toJson(fromJson(written, &limits), &limits), text);
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
}

}  // namespace
