// Binary access: lengths, slice clamping and the rendering of a stream's items.
#include <gtest/gtest.h>

#include <string>

#include "domains/binary.h"
#include "domains/creators.h"
#include "domains/primitives.h"
#include "domains/strings.h"
#include "eval/call_context.h"
#include "eval/packet.h"
#include "support/error_state.h"

namespace {

// Calls the functions of collection 4 by index: 0 slices, 1 gives the length, 2 renders a stream.
// No location is set on the context, so errors are logged with <NO LOCATION>.
class BinaryAccess : public ErrorStateTest {
 protected:
  Packet packet;
  EvalContext context{packet, true};

  RTElement call(int index, std::initializer_list<RTElement> arguments) {
    RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    for (const RTElement& a : arguments) v.push_back(RTElement(a));
    CallContext c(context, Create::Primitive(4, index), std::move(v), RTElement());
    FlagStack::FlagStackGuard scope;
    // Goes straight to solveReduction, so it is meant for calls with at least one argument.
    return c.solveReduction();
  }
};

// The size is passed explicitly, so zero bytes in the text are kept.
RTElement B(const std::string& bytes) {
  return Create::NewBinary(tarvo::basic_string<unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                              tarvo::int_e<unsigned int>(static_cast<unsigned int>(bytes.size())),
                                                              tarvo::allocator()));
}
RTElement S(const std::string& s) { return Create::NewString(tarvo::basic_string<char>(s, tarvo::allocator())); }
RTElement I(long long n) { return Create::NewInteger(n); }

std::string bytesOf(const RTElement& v) {
  // Held in a local so that the bytes stay alive while they are copied.
  const tarvo::basic_string<unsigned char> b = v.getBinary();
  return std::string(reinterpret_cast<const char*>(b.raw_data()), b.length().v());
}

TEST_F(BinaryAccess, SlicesAreClampedAtTheEndAndRefuseBadStarts) {
  struct Case {
    std::string source;
    long long start;
    // A value rather than a number, so that a row can pass a text where a length belongs.
    RTElement length;
    const char* expected;  // null: the error
    const char* error;
  };
  // The start must lie inside the data: 4 is refused for four bytes, and an empty binary has no
  // valid start even for length 0. The length is cut to what remains, so 100 from start 1 gives
  // the three bytes bcd. Neither number wraps at 32 bits: 4294967296 as a length takes everything,
  // and as a start it is refused. The start is checked first, so after -1 the text given as length
  // raises no error of its own.
  const Case cases[] = {
      {"abcd", 1, I(2), "bc", nullptr},
      {"abcd", 1, I(100), "bcd", nullptr},
      {"abcd", 3, I(0), "", nullptr},
      {"abcd", 0, I(4294967296LL), "abcd", nullptr},
      {"abcd", 4, I(1), nullptr, "Invalid start point for binary slice"},
      {"", 0, I(0), nullptr, "Invalid start point for binary slice"},
      {"abcd", -1, S("not looked at"), nullptr, "Invalid start point for binary slice"},
      {"abcd", 4294967296LL, I(1), nullptr, "Invalid start point for binary slice"},
      {"abcd", 1, I(-1), nullptr, "Invalid negative length for binary slice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    clearErrorState();
    const RTElement slice = call(0, {B(c.source), I(c.start), c.length});
    // Tested against null, because an empty text is a valid expected slice.
    if (c.expected != nullptr) {
      // Fatal, since reading the bytes below needs a slice that succeeded.
      ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
      EXPECT_EQ(bytesOf(slice), c.expected);
      EXPECT_EQ(call(1, {slice}).getInteger(), static_cast<long long>(std::string(c.expected).size()));
    } else {
      EXPECT_EQ(logText(), std::string("<NO LOCATION> EVAL_ERROR: ") + c.error + "\n");
    }
  }
  clearErrorState();
  EXPECT_EQ(call(1, {B("")}).getInteger(), 0);
  // A text is refused rather than measured.
  call(1, {S("ab")});
  EXPECT_NE(logText().find("Parameter domain mismatch, expected BINARY but found STRING"), std::string::npos);
}

TEST_F(BinaryAccess, ExamineRendersEveryItemOnItsOwnLine) {
  // Root {Version {VersionMajor 1, VersionMinor 0}, Member[0] 0x01AB}, lower-case digits.
  const std::string stream = "008f080302000000" "94018f080302000000" "94028f0501" "94038f0500" "0100070201ab";
  // The stream is passed as hex text, not as a binary. In the result, nested items are indented
  // two spaces per level, each closing brace has its own line, and the bytes 01ab appear in upper
  // case after 0x.
  const RTElement text = call(2, {S(stream)});
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  const tarvo::basic_string<char> shown = D_Strings::a_str(text);
  EXPECT_EQ(std::string(shown.raw_data(), shown.length().v()),
            "|/0|:{\n"
            "  |Version/1025|:{\n"
            "    |VersionMajor/1026|:1\n"
            "    |VersionMinor/1027|:0\n"
            "  }\n"
            "  |Member/1[0]|:0x01AB\n"
            "}\n");
}

// A text item (type 6, its length counting the closing zero byte) shows between quotes,
// without the zero byte.
TEST_F(BinaryAccess, ExamineRendersATextItemBetweenQuotes) {
  // Root {Member[0] "two words"}.
  const std::string stream = "008f080301000000" "0100060a74776f20776f72647300";
  // The length byte 0a is 10: the nine characters of "two words" plus the closing zero byte.
  const RTElement text = call(2, {S(stream)});
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  const tarvo::basic_string<char> shown = D_Strings::a_str(text);
  EXPECT_EQ(std::string(shown.raw_data(), shown.length().v()),
            "|/0|:{\n"
            "  |Member/1[0]|:\"two words\"\n"
            "}\n");
}

TEST_F(BinaryAccess, ExamineRefusesBadTextWithoutEchoingIt) {
  // The first text has three characters and fails on the count; the second has an even count, so
  // it gets as far as the check of its characters. An empty message means that the row checks only
  // that the call fails.
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "Hex value must have an even number of characters, but got 3"},
      {"zz00", "Invalid character in hex string"},
      {"", ""},  // too short for the root keyword: the stream's own message
      {"008f0803ff000000", ""},  // declares more items than there are
  };
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(input);
    clearErrorState();
    EXPECT_TRUE(call(2, {S(input)}).isNil());
    EXPECT_TRUE(FlagStack::instance().m_errorPending);
    if (!message.empty()) {
      EXPECT_NE(logText().find(message), std::string::npos) << logText();
    }
    // An empty text is found in any log, so the check for echoed input would fail on that row for
    // no reason.
    if (!input.empty()) {
      EXPECT_EQ(logText().find(input), std::string::npos) << logText();
    }
  }
}

}  // namespace
