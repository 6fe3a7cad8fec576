// The JSON writer: its exact bytes, its escapes and refusals, each limit, and the latch
// that keeps the first failure's message.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "general/containers/tarvo_ostream_memory.h"
#include "general/json_writer.h"
#include "support/error_state.h"

namespace {

std::string plain(const tarvo::basic_string<char>& s) {
  return s.raw_data() == nullptr ? std::string() : std::string(s.raw_data(), s.length().v());
}

// Both texts are captured whatever the outcome, so a test can also see that a success left no
// message.
struct Written {
  bool ok;
  std::string out;
  std::string error;
};

// Runs steps on a fresh writer; the output when all succeeded.
Written run(const JsonLimits& limits, const std::function<bool(ToJsonWriter&)>& steps) {
  tarvo::ostream_memory<char> out{tarvo::allocator()};
  ToJsonWriter writer(out, limits);
  // The message stream is shared by all writers, so clearing here keeps an earlier run's message
  // out of this result.
  writer.clear();
  const bool ok = steps(writer);
  return {ok, plain(out.str(tarvo::allocator())), plain(JsonBase::m_err_out().str(tarvo::allocator()))};
}

// Just one limit departs from the defaults, so a refusal can be traced to it. The field is chosen
// by member pointer.
JsonLimits limitsWith(uint64_t JsonLimits::*field, uint64_t value) {
  JsonLimits limits = JSON_DEFAULT_LIMITS;
  limits.*field = value;
  return limits;
}

using JsonWriterTest = ErrorStateTest;

TEST_F(JsonWriterTest, WritesCompactTextWithEscapes) {
  const Written w = run(JSON_DEFAULT_LIMITS, [](ToJsonWriter& j) {
    // The steps are chained with && so the first refusal ends the run. Commas and colons come from
    // the writer, and pop closes the innermost container: first the array, then the object.
    return j.pushObject() && j.setKey("a") && j.writeValue(int64_t(1)) && j.setKey("b") && j.pushArray() &&
           j.writeValue(true) && j.writeValue("x/y") && j.pop() && j.pop();
  });
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.out, "{\"a\":1,\"b\":[true,\"x\\/y\"]}");
  EXPECT_EQ(w.error, "");

  const Written more = run(JSON_DEFAULT_LIMITS, [](ToJsonWriter& j) {
    // INT64_MIN has no positive counterpart, so its digits can't be had by simply negating it. The
    // closing finalize stands in for two pops: it ends the last object and the array around it,
    // giving "{}]".
    return j.pushArray() && j.writeValue(INT64_MIN) && j.writeValue(int64_t(0)) && j.writeValue(false) &&
           j.writeValue("\t\n\r\"/\\ ~") && j.pushObject() && j.setKey("\"/\\") && j.pushArray() && j.pop() &&
           j.pop() && j.pushObject() && j.finalize();
  });
  EXPECT_TRUE(more.ok);
  EXPECT_EQ(more.out, "[-9223372036854775808,0,false,\"\\t\\n\\r\\\"\\/\\\\ ~\",{\"\\\"\\/\\\\\":[]},{}]");
}

TEST_F(JsonWriterTest, LimitsAndRefusals) {
  using Steps = std::function<bool(ToJsonWriter&)>;
  // The helpers capture by value because the steps are stored in the table and run later, after
  // the arguments given here are gone.
  auto arrayOf = [](std::function<bool(ToJsonWriter&)> inner) {
    return [inner](ToJsonWriter& j) { return j.pushArray() && inner(j) && j.pop(); };
  };
  // Taking std::string rather than a C string lets a text with a zero byte reach the writer at its
  // full length.
  auto value = [](std::string text) { return [text](ToJsonWriter& j) { return j.writeValue(std::string_view(text)); }; };
  auto key = [](std::string text) {
    return [text](ToJsonWriter& j) { return j.pushObject() && j.setKey(std::string_view(text)) && j.writeValue(true) && j.pop(); };
  };
  struct Case {
    const char* name;
    JsonLimits limits;
    Steps steps;
    std::string expected;  // the output, or the message
  };
  // Containers count as items and keys don't: under items 2, an array with one value fits and a
  // second value is refused, while an object with one key and one value still fits. Key length is
  // measured after escaping: "a/b" becomes a\/b, four characters against a limit of 3.
  const Case cases[] = {
      {"one item under items 2", limitsWith(&JsonLimits::items, 2),
       arrayOf([](ToJsonWriter& j) { return j.writeValue(int64_t(1)); }), "[1]"},
      {"two items under items 2", limitsWith(&JsonLimits::items, 2),
       arrayOf([](ToJsonWriter& j) { return j.writeValue(int64_t(1)) && j.writeValue(int64_t(2)); }),
       "Json error: Item limit reached"},
      {"keys are no items", limitsWith(&JsonLimits::items, 2), key("k"), "{\"k\":true}"},
      {"depth 1", limitsWith(&JsonLimits::depth, 1), arrayOf([](ToJsonWriter&) { return true; }), "[]"},
      {"depth 1 nested", limitsWith(&JsonLimits::depth, 1), arrayOf([](ToJsonWriter& j) { return j.pushArray(); }),
       "Json error: Depth limit reached"},
      {"escaped key too long", limitsWith(&JsonLimits::key_length, 3), key("a/b"),
       "Json error: Key length limit reached"},
      {"key at its limit", limitsWith(&JsonLimits::key_length, 3), key("abc"), "{\"abc\":true}"},
      {"escaped line feed", limitsWith(&JsonLimits::string_length, 2), arrayOf(value("\n")), "[\"\\n\"]"},
      {"string at its limit", limitsWith(&JsonLimits::string_length, 2), arrayOf(value("ab")), "[\"ab\"]"},
      {"string too long", limitsWith(&JsonLimits::string_length, 2), arrayOf(value("abc")),
       "Json error: String lenght limit reached"},
      {"form feed", JSON_DEFAULT_LIMITS, arrayOf(value("\f")), "Json error: Invalid string value"},
      {"delete", JSON_DEFAULT_LIMITS, arrayOf(value("\x7F")), "Json error: Invalid string value"},
      {"UTF-8", JSON_DEFAULT_LIMITS, arrayOf(value("\xC3\xA9")), "Json error: Invalid string value"},
      {"zero byte", JSON_DEFAULT_LIMITS, arrayOf(value(std::string("a\0b", 3))), "Json error: Invalid string value"},
      {"tab in a key", JSON_DEFAULT_LIMITS, key("a\tb"), "Json error: Invalid key"},
      {"zero byte in a key", JSON_DEFAULT_LIMITS, key(std::string("a\0b", 3)), "Json error: Invalid key"},
  };
  for (const Case& c : cases) {
    const Written w = run(c.limits, c.steps);
    // A refused case is judged by its message alone; the partial output is not compared.
    EXPECT_EQ(w.ok ? w.out : w.error, c.expected) << c.name;
    EXPECT_EQ(w.ok, w.error.empty()) << c.name;
  }
}

// Nesting stops at 4096 levels even without limits.
TEST_F(JsonWriterTest, NestingIsBoundedWhateverTheLimits) {
  tarvo::ostream_memory<char> out{tarvo::allocator()};
  // No limits are passed, so the refusal of level 4097 below comes from the writer's own bound.
  ToJsonWriter writer(out);
  writer.clear();
  for (int i = 0; i < 4096; ++i) ASSERT_TRUE(writer.pushArray()) << i;
  EXPECT_FALSE(writer.pushArray());
  EXPECT_EQ(plain(JsonBase::m_err_out().str(tarvo::allocator())), "Json error: Depth limit reached");
}

TEST_F(JsonWriterTest, TheFirstFailureLatchesUntilClear) {
  tarvo::ostream_memory<char> out{tarvo::allocator()};
  // Text is put in the stream beforehand so that the size check after clear() proves the writer
  // empties its output.
  out << "before";
  ToJsonWriter writer(out, limitsWith(&JsonLimits::items, 2));
  writer.clear();
  EXPECT_EQ(out.size().v(), 0u);
  ASSERT_TRUE(writer.pushArray());
  ASSERT_TRUE(writer.writeValue(int64_t(1)));
  // The array took the first of the two items and the value 1 the second, so this value is the one
  // that trips the latch.
  EXPECT_FALSE(writer.writeValue(int64_t(2)));
  // The output is saved after the failure, to show that the refused calls below add nothing to it.
  const std::string written = plain(out.str(tarvo::allocator()));
  EXPECT_FALSE(writer.writeValue("x"));
  EXPECT_FALSE(writer.setKey("k"));
  EXPECT_FALSE(writer.pushObject());
  // An array is still open, so pop and finalize would have something to close; they return false
  // because of the latch.
  EXPECT_FALSE(writer.pop());
  EXPECT_FALSE(writer.finalize());
  EXPECT_EQ(plain(out.str(tarvo::allocator())), written);
  EXPECT_EQ(plain(JsonBase::m_err_out().str(tarvo::allocator())), "Json error: Item limit reached");

  writer.clear();
  EXPECT_EQ(out.size().v(), 0u);
  EXPECT_EQ(JsonBase::m_err_out().size().v(), 0u);
  // The array and the 7 use up both allowed items again, so this passes only if clear() also reset
  // the item count.
  EXPECT_TRUE(writer.pushArray() && writer.writeValue(int64_t(7)) && writer.pop());
  EXPECT_EQ(plain(out.str(tarvo::allocator())), "[7]");
  // The array left open before clear() is forgotten too; otherwise this pop would still find it.
  EXPECT_FALSE(writer.pop());  // nothing open
}

}  // namespace
