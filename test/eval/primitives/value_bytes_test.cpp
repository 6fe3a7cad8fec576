// Byte forms of values: _write then _read over value kinds, and _read's "err" outcomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "domains/binary.h"
#include "domains/creators.h"
#include "domains/primitives.h"
#include "domains/strings.h"
#include "eval/call_context.h"
#include "eval/packet.h"
#include "support/error_state.h"

namespace {

using Bytes = std::vector<unsigned char>;

class ValueBytes : public ErrorStateTest {
 protected:
  Packet packet;
  // packet is declared first because members are initialised in that order and context is built
  // from it.
  EvalContext context{packet, true};

  // Runs the built-in through a whole reduction. A failure stays pending in FlagStack, and its
  // text in the log, after the return, which is where the tests look for it.
  RTElement call(int collection, int index, const RTElement& argument) {
    CallContext c(context, Create::Primitive(collection, index));
    c.pushArgument(argument);
    FlagStack::FlagStackGuard scope;
    return c.solveReduction();
  }
  RTElement write(const RTElement& v) { return call(0, 6, v); }
  RTElement readOrAbort(const RTElement& v) { return call(7, 0, v); }
  // Unlike readOrAbort, turns a failure into a dictionary: "kind" is "ok" or "err", and "value" is
  // the value read or the error text.
  RTElement read(const RTElement& v) { return call(7, 1, v); }
};

RTElement S(const std::string& s) { return Create::NewString(tarvo::basic_string<char>(s, tarvo::allocator())); }
// The length is passed on, so text holding zero bytes is not cut short.
std::string text(const RTElement& v) {
  const tarvo::basic_string<char> s = D_Strings::a_str(v);
  return std::string(s.raw_data(), s.length().v());
}
Bytes bytesOf(const RTElement& v) {
  const tarvo::basic_string<unsigned char> b = v.getBinary();
  return Bytes(b.raw_data(), b.raw_data() + b.length().v());
}
RTElement B(const Bytes& b) {
  return Create::NewBinary(tarvo::basic_string<unsigned char>(
      b.data(), tarvo::int_e<unsigned int>(static_cast<unsigned int>(b.size())), tarvo::allocator()));
}

TEST_F(ValueBytes, WrittenValuesReadBackEqual) {
  RTElement dictionary = Create::NewImmutableDictionary(false);
  // set returns the changed dictionary, so its result has to be kept.
  dictionary = dictionary.set(tarvo::basic_string<char>("k", tarvo::allocator()), Create::NewInteger(3LL));
  const std::vector<RTElement> values = {RTElement(),       RTElement::True(),           Create::NewInteger(-7LL),
                                         S("text"),         B({0, 1, 2, 255}),           Create::Primitive(0, 27),
                                         dictionary,        Create::NewIntSequence(1, 9, 2)};
  for (const RTElement& v : values) {
    SCOPED_TRACE(v.Visualize(false).raw_data());
    const RTElement bytes = write(v);
    ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
    EXPECT_TRUE(readOrAbort(bytes) == v);
    const RTElement outcome = read(bytes);
    ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
    EXPECT_EQ(text(outcome[tarvo::basic_string<char>("kind", tarvo::allocator())]), "ok");
    EXPECT_TRUE(outcome[tarvo::basic_string<char>("value", tarvo::allocator())] == v);
    // Bytes after the root object are not looked at.
    Bytes longer = bytesOf(bytes);
    longer.push_back(0x42);
    EXPECT_TRUE(readOrAbort(B(longer)) == v);
  }
}

TEST_F(ValueBytes, FailedReadsAreErrOutcomesWithNothingPending) {
  const Bytes good = bytesOf(write(Create::NewInteger(5LL)));
  Bytes version2 = good;
  const Bytes major = {0x94, 0x02, 0x8F, 0x05, 0x01};  // VersionMajor = 1
  // Found by pattern and not by offset; the assertion keeps at[4], the major version's byte, from
  // being written through end().
  auto at = std::search(version2.begin(), version2.end(), major.begin(), major.end());
  ASSERT_NE(at, version2.end());
  at[4] = 0x02;
  // Empty, cut after 40 bytes, short by the last byte, a wrong version, and not a binary at all.
  // good must be at least 40 bytes long, or good.begin() + 40 would lie past its end.
  const std::vector<RTElement> inputs = {B({}), B(Bytes(good.begin(), good.begin() + 40)),
                                         B(Bytes(good.begin(), good.end() - 1)), B(version2), S("text")};
  for (const RTElement& input : inputs) {
    // The flag and log outlast a call, so they are cleared before both reads; failure is copied
    // before the second clearing wipes it.
    clearErrorState();
    readOrAbort(input);
    ASSERT_TRUE(FlagStack::instance().m_errorPending);
    const std::string failure = logText();
    clearErrorState();
    const RTElement outcome = read(input);
    EXPECT_FALSE(FlagStack::instance().m_errorPending);
    EXPECT_EQ(logText(), "");
    EXPECT_EQ(text(outcome[tarvo::basic_string<char>("kind", tarvo::allocator())]), "err");
    // The same lines, without the note the caller's reduction adds on the way out.
    const std::string swallowed = text(outcome[tarvo::basic_string<char>("value", tarvo::allocator())]);
    // Needed because find of an empty text gives 0, and the next check would then pass.
    EXPECT_FALSE(swallowed.empty());
    // Position 0 means the err text is the start of the aborting read's log; what follows it there
    // is the caller's note.
    EXPECT_EQ(failure.find(swallowed), 0u) << failure;
  }
  EXPECT_NE(text(read(S("text"))[tarvo::basic_string<char>("value", tarvo::allocator())]).find("Parameter #1 must be of domain BINARY but found STRING"),
            std::string::npos);
}

}  // namespace
