// The JSON built-ins: soft and aborting forms, limits dictionaries, _last_error("json"),
// surplus arguments, bounded nesting and the round trip's fixed point, all through calls.
#include <string>

#include "crypto_call.h"
#include "domains/time.h"
#include "domains/utf8.h"
#include "domains/value_depth.h"
#include "support/json_documents.h"
#include "support/tree_builder.h"

namespace {

enum Index { kToJson, kToJsonWithLimits, kToJsonOrAbort, kFromJson, kFromJsonWithLimits, kFromJsonOrAbort };
constexpr int kLastErrorCollection = 0, kLastErrorIndex = 12;

RTElement I(long long n) { return Create::NewInteger(n); }

// A dictionary with STRING keys.
RTElement Obj(std::initializer_list<std::pair<const char*, RTElement>> entries) {
  RTElement d = Create::NewImmutableDictionary(false);
  for (const auto& [k, v] : entries) d = D_ImmutableDictionary::immutableAdd(d, Str(k), v);
  return d;
}

std::string at(const std::string& path, const std::string& text) {
  return "Json path: \"" + path + "\"; Error: \"" + text + "\"";
}

std::string nested(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

class JsonPrimitives : public CryptoCall {
 protected:
  SourceLocation where = tree::location("lib/j.vorn", 4, 2, 4, 30);
  const std::string prefix = "<j.vorn:4/2-30> ";
  void SetUp() override {
    CryptoCall::SetUp();
    context.location = where;
    context.PushCallLocation(where);
  }

  RTElement json(int index, std::initializer_list<RTElement> arguments) { return call(9, index, arguments); }
  RTElement from(const std::string& text) { return json(kFromJson, {Str(text)}); }
  std::string to(const RTElement& value) { return textOfValue(json(kToJson, {value})); }
  std::string lastError() {
    const RTElement text = call(kLastErrorCollection, kLastErrorIndex, {Str("json")});
    EXPECT_TRUE(text.matchDomain(D_Strings::instance()));
    return textOfValue(text);
  }
  // The log line of an evaluation error raised at the call or node.
  std::string located(const std::string& message) const { return prefix + "EVAL_ERROR: " + message + "\n"; }
};

TEST_F(JsonPrimitives, SoftFormsGiveNilAndKeepTheReason) {
  // One run: each call reads the reason the one before left (a run starts with none).
  EvaluationRun run;
  const RTElement utf8 = Create::NewUTF8(tarvo::utf8_string("u"));
  struct Case {
    const char* name;
    int index;
    RTElement argument;
    std::string result;     // the STRING, or the text of the dictionary written back; "" for NIL
    std::string lastError;  // _last_error("json") afterwards
  };
  const Case cases[] = {
      {"empty dictionary", kToJson, Create::NewImmutableDictionary(false), "{}", ""},
      {"empty array", kToJson, Create::NewImmutableDictionary(true), "[]", ""},
      {"INTEGER", kToJson, I(5), "", ""},
      {"UTF8 inside", kToJson, Array({utf8}), "", ""},
      {"TIME inside", kToJson, Obj({{"t", Create::NewTime(0L, 0)}}), "", ""},
      {"byte from 0x80", kToJson, Array({Str("\xC3\xA9")}), "", "Json error: Invalid string value"},
      {"tab in a key", kToJson, Obj({{"a\tb", I(1)}}), "", "Json error: Invalid key"},
      {"array", kFromJson, Str("[1,2]"), "[1,2]", ""},
      {"null", kFromJson, Str("null"), "", at("", "Expected symbol not found")},
      {"cut off", kFromJson, Str("[1,"), "", at("/", "Unexpected end of stream")},
      {"escape", kFromJson, Str("{\"a\":[\"\\u0041\"]}"), "", at("/a/", "Invalid escape sequence")},
      {"overflow", kFromJson, Str("{\"a\":9223372036854775808}"), "", at("/", "Integer overflow")},
      {"text after", kFromJson, Str("[] x"), "", "Json error: \"unexpected symbols after json block\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RTElement result = json(c.index, {c.argument});
    EXPECT_FALSE(failed()) << logText();
    const std::string reason = lastError();
    if (c.result.empty()) {
      EXPECT_TRUE(result.isNil());
    } else {
      EXPECT_EQ(c.index == kToJson ? textOfValue(result) : to(result), c.result);
    }
    EXPECT_EQ(reason, c.lastError);
  }
  // A success empties the reason again.
  EXPECT_TRUE(from("[1,").isNil());
  EXPECT_NE(lastError(), "");
  EXPECT_EQ(to(from("[[],{}]")), "[[],{}]");
  EXPECT_EQ(lastError(), "");
}

TEST_F(JsonPrimitives, ArraysAndObjectsComeBackInKeyOrder) {
  const RTElement array = from("[1,2]");
  ASSERT_TRUE(array.matchDomain(D_ImmutableDictionary::instance()));
  EXPECT_TRUE(D_ImmutableDictionary::data(array).IsArray);
  EXPECT_TRUE(array == Array({I(1), I(2)}));
  EXPECT_EQ(to(from("{\"b\":[true,\"x/y\"],\"a\":-7}")), "{\"a\":-7,\"b\":[true,\"x\\/y\"]}");
  EXPECT_EQ(lastError(), "");
}

// Where a plain form gives NIL the aborting one fails at the call; otherwise they agree.
TEST_F(JsonPrimitives, AbortingFormsFailWhereThePlainOnesGiveNil) {
  struct Case {
    int plain, abort;
    RTElement argument;
    const char* message;  // nullptr: both succeed
  };
  const Case cases[] = {
      {kToJson, kToJsonOrAbort, Obj({{"k", Array({I(1), Str("x")})}}), nullptr},
      {kToJson, kToJsonOrAbort, I(5), "_to_json_or_abort error"},
      {kToJson, kToJsonOrAbort, Array({Str("\x01")}), "_to_json_or_abort error"},
      {kFromJson, kFromJsonOrAbort, Str("{\"k\":[1,\"x\"]}"), nullptr},
      {kFromJson, kFromJsonOrAbort, Str("null"), "_from_json_or_abort error."},
      {kFromJson, kFromJsonOrAbort, Str("[01]"), "_from_json_or_abort error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message ? c.message : "success");
    clearErrorState();
    const RTElement soft = json(c.plain, {c.argument});
    EXPECT_FALSE(failed());
    const std::string softReason = lastError();
    const RTElement hard = json(c.abort, {c.argument});
    if (c.message == nullptr) {
      EXPECT_FALSE(failed()) << logText();
      EXPECT_TRUE(hard == soft);
      continue;
    }
    EXPECT_TRUE(soft.isNil());
    EXPECT_TRUE(hard.isNil());
    EXPECT_EQ(logText(), located(c.message));
    // The failure's reason is still there for the program that catches the error.
    clearErrorState();
    EXPECT_EQ(lastError(), softReason);
  }
}

TEST_F(JsonPrimitives, LimitsDictionaries) {
  // One run: each call reads the reason the one before left (a run starts with none).
  EvaluationRun run;
  const RTElement huge = I(1LL << 62);
  struct Case {
    const char* name;
    RTElement limits;
    std::string text;
    bool read;
  };
  const Case reads[] = {
      {"items 1 reads []", Obj({{"items", I(1)}}), "[]", true},
      {"items 1 refuses [1]", Obj({{"items", I(1)}}), "[1]", false},
      {"depth 1 refuses [[]]", Obj({{"depth", I(1)}}), "[[]]", false},
      {"ws 0 refuses a blank", Obj({{"ws", I(0)}}), "[1, 2]", false},
      {"strlen 2", Obj({{"strlen", I(2)}}), "[\"abc\"]", false},
      {"keylen 2", Obj({{"keylen", I(2)}}), "{\"ab\":1}", true},
      {"items 0 refuses everything", Obj({{"items", I(0)}}), "{}", false},
      {"absent keys keep 1000", Create::NewImmutableDictionary(false), "[" + std::string(1000, '[') + std::string(1000, ']') + "]", false},
      {"raised", Obj({{"depth", huge}, {"items", huge}}), "[" + nested(200) + "]", true},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.name);
    const RTElement value = json(kFromJsonWithLimits, {c.limits, Str(c.text)});
    EXPECT_FALSE(failed()) << logText();
    EXPECT_EQ(value.isNil(), !c.read);
    EXPECT_EQ(lastError().empty(), c.read);
  }

  // Writing under limits: the escaped length counts.
  EXPECT_EQ(textOfValue(json(kToJsonWithLimits, {Obj({{"strlen", I(4)}}), Array({Str("a/b")})})), "[\"a\\/b\"]");
  EXPECT_TRUE(json(kToJsonWithLimits, {Obj({{"strlen", I(3)}}), Array({Str("a/b")})}).isNil());
  EXPECT_EQ(lastError(), "Json error: String lenght limit reached");
  EXPECT_TRUE(json(kToJsonWithLimits, {Obj({{"items", I(2)}}), Array({I(1), I(2)})}).isNil());
  EXPECT_EQ(lastError(), "Json error: Item limit reached");
  EXPECT_FALSE(failed());

  // A bad dictionary is an error, its first bad entry in key order named, for both forms.
  const struct {
    RTElement limits;
    std::string message;
  } bad[] = {
      {Obj({{"size", I(5)}}), "Unknown limit parameter \"size\""},
      {Obj({{"depth", Str("5")}}), "Limit parameter \"depth\" is not integer"},
      {Obj({{"depth", I(-1)}}), "Limit parameter \"depth\" is negative"},
      {Obj({{"ws", I(-1)}, {"depth", I(-1)}}), "Limit parameter \"depth\" is negative"},
      {Obj({{"ws", I(1)}, {"items", Str("x")}, {"keylen", I(-1)}}), "Limit parameter \"items\" is not integer"},
      {Obj({{"WS", I(1)}}), "Unknown limit parameter \"WS\""},
      {Array({I(5)}), "Invalid limits record"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.message);
    for (int index : {kToJsonWithLimits, kFromJsonWithLimits}) {
      clearErrorState();
      EXPECT_TRUE(json(index, {b.limits, index == kFromJsonWithLimits ? Str("[]") : Array({})}).isNil());
      EXPECT_EQ(logText(), "EVAL_ERROR: " + b.message + "\n");
    }
  }
}

TEST_F(JsonPrimitives, ArgumentsAreCheckedAndSurplusOnesApplied) {
  const struct {
    int collection, index;
    std::vector<RTElement> arguments;
    std::string log;
  } refusals[] = {
      {9, kToJson, {}, located("Not enough parameters, must be 1")},
      {9, kFromJson, {}, located("Not enough parameters, must be 1")},
      {9, kFromJson, {Create::NewUTF8(tarvo::utf8_string("[]"))},
       located("Parameter domain mismatch, expected STRING but found UTF8")},
      {9, kFromJsonOrAbort, {I(1)}, located("Parameter domain mismatch, expected STRING but found INTEGER")},
      {9, kToJsonWithLimits, {I(5), Array({})},
       located("Parameter #1 must be of domain IMMUTABLE_DICTIONARY but found INTEGER instead (argument value is 5)")},
      {9, kToJsonWithLimits, {Array({})}, located("Not enough parameters, must be 2")},
      {9, kFromJsonWithLimits, {Array({}), I(5)}, located("Parameter domain mismatch, expected STRING but found INTEGER")},
      {9, kFromJsonWithLimits, {Str("[]"), Str("[]")},
       located("Parameter domain mismatch, expected IMMUTABLE_DICTIONARY but found STRING")},
      {kLastErrorCollection, kLastErrorIndex, {I(5)},
       located("Parameter #1 must be of domain STRING but found INTEGER instead (argument value is 5)")},
  };
  for (const auto& r : refusals) {
    clearErrorState();
    RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    for (const RTElement& a : r.arguments) v.push_back(RTElement(a));
    CallContext c(context, Create::Primitive(r.collection, r.index), std::move(v), RTElement());
    // A call without arguments is one step, as the call node makes it.
    if (c.count() == 0) {
      FlagStack::FlagStackGuard scope;
      c.producer().getDomain()->evaluateReduction(c);
    } else {
      FlagStack::FlagStackGuard scope;
      c.solveReduction();
    }
    EXPECT_TRUE(failed());
    EXPECT_EQ(logText(), r.log);
  }

  // The result is applied to what is left: a dictionary is indexed, a STRING gives a byte.
  clearErrorState();
  EXPECT_TRUE(json(kFromJson, {Str("[10,20]"), I(1)}) == I(20));
  EXPECT_EQ(textOfValue(json(kToJson, {Array({}), I(0)})), "[");
  EXPECT_TRUE(json(kFromJsonWithLimits, {Obj({}), Str("{\"a\":7}"), Str("a")}) == I(7));
  EXPECT_FALSE(failed()) << logText();

  // Entered with an error pending, nothing is read and NIL comes back.
  ErrorStack::instance().signalError<CAssertFailed>("primitives_json_test", 1, "pending");
  for (int index : {kToJson, kFromJson, kFromJsonOrAbort}) {
    RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    v.push_back(Str("[]"));
    CallContext c(context, Create::Primitive(9, index), std::move(v), RTElement());
    EXPECT_TRUE(D_Primitives::instance().lookup(9, index)->evaluate(c).isNil());
  }
}

// Whatever the limits ask, no document makes a value deeper than values may nest: the
// import refuses it softly at the 257th level, as it refuses any other text, and only the
// aborting form fails, with the bound's own error.
TEST_F(JsonPrimitives, NestingIsBoundedWhateverTheLimits) {
  // One run: each call reads the reason the one before left (a run starts with none).
  EvaluationRun run;
  const RTElement widest = Obj({{"depth", I(1LL << 62)}, {"items", I(1LL << 62)}, {"ws", I(1LL << 62)},
                                {"strlen", I(1LL << 62)}, {"keylen", I(1LL << 62)}});
  const std::string tooDeep = "Json error: \"Value nested deeper than 256 levels\"";
  const struct {
    const char* what;
    std::string text;
  } documents[] = {
      {"257 levels", nested(tarvo::kMaxValueDepth + 1)},
      {"4096 levels", nested(4096)},
      {"4097 levels", nested(4097)},
      {"an object at 257", std::string(256, '[') + "{}" + std::string(256, ']')},
      {"100,000 open", std::string(100000, '[')},
  };
  for (const auto& d : documents) {
    SCOPED_TRACE(d.what);
    // The plain import under the default limits and under the widest.
    EXPECT_TRUE(json(kFromJson, {Str(d.text)}).isNil());
    EXPECT_FALSE(failed()) << logText();
    EXPECT_EQ(lastError(), tooDeep);
    EXPECT_TRUE(json(kFromJsonWithLimits, {widest, Str(d.text)}).isNil());
    EXPECT_FALSE(failed()) << logText();
    EXPECT_EQ(lastError(), tooDeep);
    EXPECT_TRUE(json(kFromJsonOrAbort, {Str(d.text)}).isNil());
    EXPECT_TRUE(failed());
    EXPECT_EQ(logText().find("EVAL_ERROR: Value nested deeper than 256 levels\n"), 0u) << logText();
    clearErrorState();
  }
  // Any other refusal still aborts with the function's own text.
  EXPECT_TRUE(json(kFromJsonOrAbort, {Str("[1,")}).isNil());
  EXPECT_NE(logText().find("_from_json_or_abort error."), std::string::npos) << logText();
  clearErrorState();

  // The deepest value there can be is read and written back whole.
  const RTElement deepest = json(kFromJsonWithLimits, {widest, Str(nested(tarvo::kMaxValueDepth))});
  ASSERT_FALSE(deepest.isNil()) << logText();
  EXPECT_EQ(textOfValue(json(kToJson, {deepest})), nested(tarvo::kMaxValueDepth));
  EXPECT_EQ(textOfValue(json(kToJsonWithLimits, {widest, deepest})), nested(tarvo::kMaxValueDepth));
  EXPECT_TRUE(json(kToJsonWithLimits, {Obj({{"depth", I(255)}}), deepest}).isNil());
  EXPECT_EQ(lastError(), "Json error: Depth limit reached");

  // A value 10^5 deep cannot be made: nesting stops at the values' bound with an error,
  // and what was made exports.
  RTElement value = Create::NewImmutableDictionary(true);
  int depth = 1;
  while (depth < 100000 && !failed()) {
    const RTElement deeper = Array({value});
    if (failed()) break;
    value = deeper;
    ++depth;
  }
  EXPECT_EQ(depth, tarvo::kMaxValueDepth);
  EXPECT_NE(logText().find("Value nested deeper than 256 levels"), std::string::npos) << logText();
  clearErrorState();
  EXPECT_EQ(textOfValue(json(kToJson, {value})), nested(tarvo::kMaxValueDepth));
}

// For random documents t, a = _to_json(_from_json(t)) is read and written back to a.
TEST_F(JsonPrimitives, TheRoundTripReachesAFixedPointAtOnce) {
  const RTElement raised = Obj({{"depth", I(1 << 20)}, {"items", I(1 << 20)}});
  for (uint32_t seed = 1000; seed < 1200; ++seed) {
    const std::string t = DocumentMaker(seed).document();
    const RTElement first = json(kFromJson, {Str(t)});
    ASSERT_FALSE(first.isNil()) << t << "\n" << lastError();
    const RTElement a = json(kToJson, {first});
    ASSERT_FALSE(a.isNil()) << t << "\n" << lastError();
    const RTElement second = json(kFromJsonWithLimits, {raised, a});
    EXPECT_TRUE(second == first) << t;
    EXPECT_TRUE(json(kToJsonWithLimits, {raised, second}) == a) << t;
  }
  EXPECT_FALSE(failed()) << logText();
}

}  // namespace
