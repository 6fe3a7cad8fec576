// The JSON reader: what it accepts, what it reports to its client, and the exact message
// and path of every refusal, under each limit.
#include <gtest/gtest.h>

#include <string>

#include "general/containers/tarvo_istream_memory.h"
#include "general/json_reader.h"
#include "support/error_state.h"

namespace {

using SizeT = tarvo::int_e<unsigned int>;

std::string plain(const tarvo::basic_string<char>& s) {
  return s.raw_data() == nullptr ? std::string() : std::string(s.raw_data(), s.length().v());
}

std::string errors() {
  tarvo::ostream_memory<char>& out = JsonBase::m_err_out();
  return plain(out.str(tarvo::allocator()));
}

// The client's calls as one line: "{" "}" "[" "]", k:<key>, s:<text>, integers, true, false.
class Trace final : public FromJsonConstructor {
 public:
  std::string text;
  bool pushObject() override { return add("{"); }
  bool popObject() override { return add("}"); }
  bool pushArray() override { return add("["); }
  bool popArray() override { return add("]"); }
  bool setKey(const tarvo::basic_string<char>& key) override { return add("k:" + plain(key)); }
  bool createValue(const tarvo::basic_string<char>& s) override { return add("s:" + plain(s)); }
  bool createValue(int64_t v) override { return add(std::to_string(v)); }
  bool createValue(bool f) override { return add(f ? "true" : "false"); }

 private:
  bool add(const std::string& step) {
    text += text.empty() ? step : " " + step;
    return true;
  }
};

JsonLimits limitsWith(uint64_t JsonLimits::*field, uint64_t value) {
  JsonLimits limits = JSON_DEFAULT_LIMITS;
  limits.*field = value;
  return limits;
}

// The trace on success, otherwise the message.
std::string readAll(const std::string& input, const JsonLimits& limits) {
  tarvo::istream_memory<char> in(input.data(), SizeT(static_cast<unsigned>(input.size())), tarvo::allocator());
  FromJsonReader reader(in, limits);
  Trace trace;
  const bool ok = reader.read(trace);
  EXPECT_EQ(ok, errors().empty()) << input;
  return ok ? trace.text : errors();
}

std::string at(const std::string& path, const std::string& text) {
  return "Json path: \"" + path + "\"; Error: \"" + text + "\"";
}

using JsonReaderTest = ErrorStateTest;

// Writes to the error stream while the process exits, after every test has made it: were
// the stream destroyed like an ordinary static, this would write to freed memory (which
// the sanitizer build reports).
struct WritesAtExit {
  ~WritesAtExit() {
    tarvo::ostream_memory<char>& out = JsonBase::m_err_out();
    out.truncate(SizeT(0u));
    out << "Json error: written at exit";
  }
} writesAtExit;

TEST_F(JsonReaderTest, EdgeCases) {
  const JsonLimits d = JSON_DEFAULT_LIMITS;
  const std::string after = "Json error: \"unexpected symbols after json block\"";
  struct Case {
    std::string input;
    JsonLimits limits;
    std::string expected;
  };
  const Case cases[] = {
      {"{}", d, "k: { }"},
      {"[]", d, "k: [ ]"},
      {" { } ", d, "k: { }"},
      {"5", d, at("", "Expected symbol not found")},
      {"true", d, at("", "Expected symbol not found")},
      {"null", d, at("", "Expected symbol not found")},
      {"[null]", d, at("/", "Expected symbol not found")},
      {"\"a\"", d, at("", "Expected symbol not found")},
      {"[-0]", d, "k: [ 0 ]"},
      {"[01]", d, at("/", "Invalid integer")},
      {"[-]", d, at("/", "Invalid integer")},
      {"[9223372036854775807]", d, "k: [ 9223372036854775807 ]"},
      {"[-9223372036854775808]", d, "k: [ -9223372036854775808 ]"},
      {"[9223372036854775808]", d, at("/", "Integer overflow")},
      {"[-9223372036854775809]", d, at("/", "Integer underflow")},
      {"[123456789012345678901234567890]", d, at("/", "Integer overflow")},
      {"[-123456789012345678901234567890]", d, at("/", "Integer underflow")},
      {"[1.5]", d, at("/", "Expected symbol not found")},
      {"[1e3]", d, at("/", "Expected symbol not found")},
      {"[\"a\\u0041\"]", d, at("/", "Invalid escape sequence")},
      {"[\"a\\tb\"]", d, "k: [ s:a\tb ]"},
      {"[\"\\\"\\/\\\\\\n\\r\"]", d, "k: [ s:\"/\\\n\r ]"},
      {"{\"a\\tb\":1}", d, at("/", "Invalid escape sequence")},
      {"{\"\\\"\\/\\\\\":1}", d, "k: { k:\"/\\ 1 }"},
      {"[\"a\tb\"]", d, at("/", "Invalid string")},
      {"{\"a\tb\":1}", d, at("/", "Invalid key")},
      {"[\"\xC3\xA9\"]", d, at("/", "Invalid string")},
      {"[1,  2]", limitsWith(&JsonLimits::whitespace, 2), "k: [ 1 2 ]"},
      {"[1,   2]", limitsWith(&JsonLimits::whitespace, 2), at("/", "Whitespace limit reached")},
      {"[1, 2]", limitsWith(&JsonLimits::whitespace, 0), at("/", "Whitespace limit reached")},
      {" []", limitsWith(&JsonLimits::whitespace, 0), at("", "Whitespace limit reached")},
      {"[] ", limitsWith(&JsonLimits::whitespace, 0), after},
      {"[\"abc\"]", limitsWith(&JsonLimits::string_length, 3), "k: [ s:abc ]"},
      {"[\"abcd\"]", limitsWith(&JsonLimits::string_length, 3), at("/", "String length limit reached")},
      {"[\"a\\nb\"]", limitsWith(&JsonLimits::string_length, 3), "k: [ s:a\nb ]"},
      {"{\"ab\":1}", limitsWith(&JsonLimits::key_length, 2), "k: { k:ab 1 }"},
      {"{\"abc\":1}", limitsWith(&JsonLimits::key_length, 2), at("/", "Key length limit reached")},
      {"[]", limitsWith(&JsonLimits::depth, 1), "k: [ ]"},
      {"[[]]", limitsWith(&JsonLimits::depth, 1), at("/0/", "Depth limit reached")},
      {"[]", limitsWith(&JsonLimits::depth, 0), at("/", "Depth limit reached")},
      {"{\"a\":{\"b\":[]}}", limitsWith(&JsonLimits::depth, 2), at("/a/b/", "Depth limit reached")},
      {"[1]", limitsWith(&JsonLimits::items, 2), "k: [ 1 ]"},
      {"[1,2]", limitsWith(&JsonLimits::items, 2), at("/", "Items limit reached")},
      {"[]", limitsWith(&JsonLimits::items, 0), at("", "Items limit reached")},
      {"{\"a\":1,\"a\":2}", d, at("/", "Key duplicate found")},
      {"{\"a\":[],\"a\":1}", d, at("/", "Key duplicate found")},
      {"{\"x\":{\"a\":1},\"y\":{\"a\":2}}", d, "k: { k:x { k:a 1 } k:y { k:a 2 } }"},
      {"[1,]", d, at("/", "Expected symbol not found")},
      {"{\"a\":1,}", d, at("/", "Expected symbol not found")},
      {"{1:2}", d, at("/", "Expected symbol not found")},
      {"{\"a\" 1}", d, at("/", "Expected symbol not found")},
      {"[1] ", d, "k: [ 1 ]"},
      {"[1]\n", d, "k: [ 1 ]"},
      {"[1] x", d, after},
      {"[1] [2]", d, after},
      {"[1] -", d, after},
      {"[1] \"abc", d, after},
      {"", d, at("", "Unexpected end of stream")},
      {"[1", d, at("/", "Unexpected end of stream")},
      {"[\"ab", d, at("/", "Unexpected end of stream")},
      {"[\"ab\\", d, at("/", "Unexpected end of stream")},
      {"[tru]", d, at("/", "Invalid character")},
      {"[tx]", d, at("/", "Invalid character")},
      {"[truex]", d, at("/", "Expected symbol not found")},
      {"[\x01]", d, at("/", "Invalid character")},
      {"[true,false,\"\"]", d, "k: [ true false s: ]"},
      // A key brings its own bytes into the path, slash included.
      {"{\"a\\/b\":[1,{\"c\":[x]}]}", d, at("/a/b/1/c/", "Expected symbol not found")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readAll(c.input, c.limits), c.expected) << "input: " << c.input;
    EXPECT_FALSE(FlagStack::instance().m_errorPending) << c.input;
  }
}

TEST_F(JsonReaderTest, ASuccessAfterAFailureLeavesNoMessage) {
  EXPECT_EQ(readAll("[1,", JSON_DEFAULT_LIMITS), at("/", "Unexpected end of stream"));
  EXPECT_EQ(readAll("[1]", JSON_DEFAULT_LIMITS), "k: [ 1 ]");
  EXPECT_EQ(errors(), "");
}

// A client that says stop: the read ends at once and the reader adds no message.
TEST_F(JsonReaderTest, AClientRefusalStopsTheReadSilently) {
  class StopAtSecond final : public FromJsonConstructor {
   public:
    int values = 0;
    bool pushObject() override { return true; }
    bool popObject() override { return true; }
    bool pushArray() override { return true; }
    bool popArray() override { return true; }
    bool setKey(const tarvo::basic_string<char>&) override { return true; }
    bool createValue(const tarvo::basic_string<char>&) override { return ++values < 2; }
    bool createValue(int64_t) override { return ++values < 2; }
    bool createValue(bool) override { return ++values < 2; }
  } client;
  const std::string input = "[1,2,3]";
  tarvo::istream_memory<char> in(input.data(), SizeT(7u), tarvo::allocator());
  FromJsonReader reader(in);
  EXPECT_FALSE(reader.read(client));
  EXPECT_EQ(client.values, 2);
  EXPECT_EQ(errors(), "");
}

// Whatever the limits say, no document nests deeper than 4096 levels, and the refusal of a
// deeper one comes as text is read, with the path to the level that broke the bound.
TEST_F(JsonReaderTest, NestingIsBoundedWhateverTheLimits) {
  const uint64_t huge = uint64_t(1) << 62;
  const JsonLimits limits{huge, huge, huge, huge, huge};
  auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };

  std::string expected;
  for (int i = 0; i < 4096; ++i) expected += "[ ";
  for (int i = 0; i < 4096; ++i) expected += i + 1 < 4096 ? "] " : "]";
  EXPECT_EQ(readAll(nested(4096), limits), "k: " + expected);

  std::string path = "/";
  for (int i = 1; i < 4097; ++i) path += "0/";
  EXPECT_EQ(readAll(nested(4097), limits), at(path, "Depth limit reached"));
  EXPECT_EQ(readAll(std::string(100000, '['), limits), at(path, "Depth limit reached"));

  // A reader made without limits keeps the bound too.
  const std::string deep = nested(4097);
  tarvo::istream_memory<char> in(deep.data(), SizeT(static_cast<unsigned>(deep.size())), tarvo::allocator());
  FromJsonReader unlimited(in);
  Trace trace;
  EXPECT_FALSE(unlimited.read(trace));
  EXPECT_EQ(errors(), at(path, "Depth limit reached"));
}

// The reader over bytes where they lie and over a stream taken in chunks gives the same
// trace or message; in a document past the first chunk every kind of token is cut by the
// chunk's end somewhere.
TEST_F(JsonReaderTest, ChunkEndsCutNoToken) {
  const uint64_t huge = uint64_t(1) << 62;
  const JsonLimits wide{huge, huge, huge, huge, huge};
  const std::string tokens[] = {"\"ab\\ncd\\\"e\"", "-1234567", "12345678901234567890", "true", "false",
                                "{\"key\" :  {\"k\":[]}}", "\"text\" , 7", "\"x\u0001\"", "01", "-",
                                "\"abc",       "tru",  "  \n  \t 5"};
  for (const std::string& token : tokens) {
    for (size_t cut = 65536 - 24; cut <= 65536 + 2; ++cut) {
      // The token starts at cut: "[\"aaa...\"," fills the bytes before it.
      const std::string input = "[\"" + std::string(cut - 4, 'a') + "\"," + token + "]";
      tarvo::istream_memory<char> in(input.data(), SizeT(static_cast<unsigned>(input.size())), tarvo::allocator());
      FromJsonReader streamed(in, wide);
      Trace byStream;
      const bool ok = streamed.read(byStream);
      const std::string fromStream = ok ? byStream.text : errors();
      FromJsonReader inPlace(input.data(), input.size(), wide);
      Trace byBytes;
      EXPECT_EQ(inPlace.read(byBytes), ok) << token << " at " << cut;
      EXPECT_EQ(ok ? byBytes.text : errors(), fromStream) << token << " at " << cut;
    }
  }
}

// Duplicate keys are found in objects of every size, at their place, and distinct keys
// are never taken for duplicates however many there are.
TEST_F(JsonReaderTest, DuplicatesInLargeObjects) {
  const uint64_t huge = uint64_t(1) << 62;
  const JsonLimits wide{huge, huge, huge, huge, huge};
  for (int n : {2, 24, 25, 100, 129, 5000}) {
    std::string object = "{";
    for (int i = 0; i < n; ++i) object += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":{}";
    const std::string distinct = object + "}";
    EXPECT_EQ(readAll("[" + distinct + "]", wide).rfind("k: [ {", 0), 0u) << n;
    for (int again : {0, n / 2, n - 1})
      EXPECT_EQ(readAll("[" + object + ",\"k" + std::to_string(again) + "\":1}]", wide), at("/0/", "Key duplicate found"))
          << n << " " << again;
    // The same key in another object, or in a nested one, is no duplicate.
    EXPECT_EQ(readAll("[" + distinct + "," + distinct + "]", wide).substr(0, 6), "k: [ {") << n;
  }
}

}  // namespace
