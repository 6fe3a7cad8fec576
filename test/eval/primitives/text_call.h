#pragma once
// Test support for the conversion, byte-string and UTF-8 built-ins: a call's outcome as one
// comparable text, so that a table row states the arguments and what must come back.
#include <string>
#include <vector>

#include "crypto_call.h"
#include "domains/hash_code.h"
#include "domains/integers.h"
#include "domains/utf8.h"
#include "general/containers/tarvo_utf8string.h"

inline RTElement Int(long long n) { return Create::NewInteger(n); }
// A UTF8 value of valid UTF-8 bytes.
inline RTElement Utf8(const std::string& bytes) {
  return Create::NewUTF8(tarvo::utf8_string(tarvo::basic_string<char>(bytes, tarvo::allocator())));
}
inline std::string utf8Bytes(const RTElement& v) {
  const tarvo::utf8_string t = v.getUTF8();
  return std::string(t.text().raw_data() == nullptr ? "" : t.text().raw_data(), t.byte_length().v());
}

// One row of a table: arguments and the expected outcome (see TextCall::expectOutcome).
struct CallRow {
  int index;
  std::vector<RTElement> arguments;
  std::string expected;
};

class TextCall : public CryptoCall {
 protected:
  // A value as "kind:content": bin:<hex>, str:<text>, int:<n>, utf8:<bytes>, hash:<hex>, or
  // the plain rendering for everything else (NIL is "%%NIL", TRUE "%%TRUE").
  static std::string describe(const RTElement& v) {
    if (v.matchDomain(D_Binary::instance())) return "bin:" + hexOfValue(v);
    if (v.matchDomain(D_Strings::instance())) return "str:" + textOfValue(v);
    if (v.matchDomain(D_Integers::instance())) return "int:" + std::to_string(v.getInteger());
    if (v.matchDomain(D_UTF8::instance())) return "utf8:" + utf8Bytes(v);
    if (v.matchDomain(D_HashCode::instance())) {
      const HashCode h = v.getHashCode();
      return "hash:" + toHexText(std::string(reinterpret_cast<const char*>(h.data()), 32));
    }
    const tarvo::basic_string<char> s = v.Visualize(false);
    return std::string(s.raw_data() == nullptr ? "" : s.raw_data(), s.length().v());
  }

  // f applied to the arguments as a call applies a built-in, and a result to the arguments
  // it left: describe(result), or "!" and the log when it failed. Clears the error state.
  std::string applied(const RTElement& f, const std::vector<RTElement>& arguments) {
    RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    for (const RTElement& a : arguments) v.push_back(RTElement(a));
    CallContext c(context, f, std::move(v), RTElement());
    RTElement result;
    {
      FlagStack::FlagStackGuard scope;
      result = c.solveReduction();
    }
    std::string out = failed() ? "!" + logText() : describe(result);
    clearErrorState();
    return out;
  }
  std::string outcome(int collection, int index, const std::vector<RTElement>& arguments) {
    return applied(Create::Primitive(collection, index), arguments);
  }
  // The function's evaluate alone on the arguments, none of them applied after: the only
  // way to call it with no argument at all. Same form as applied.
  std::string evaluated(int collection, int index, const std::vector<RTElement>& arguments) {
    RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    for (const RTElement& a : arguments) v.push_back(RTElement(a));
    CallContext c(context, Create::Primitive(collection, index), std::move(v), RTElement());
    RTElement result;
    {
      FlagStack::FlagStackGuard scope;
      result = D_Primitives::instance().lookup(collection, index)->evaluate(c);
    }
    std::string out = failed() ? "!" + logText() : describe(result);
    clearErrorState();
    return out;
  }

  // A call with surplus arguments gives what its result, applied to them, gives: the
  // function leaves them unconsumed. REQUIRES: the call with first alone succeeds.
  void expectSurplusApplied(int collection, int index, const std::vector<RTElement>& first,
                            const std::vector<RTElement>& surplus) {
    RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    for (const RTElement& a : first) v.push_back(RTElement(a));
    CallContext one(context, Create::Primitive(collection, index), std::move(v), RTElement());
    RTElement result;
    {
      FlagStack::FlagStackGuard scope;
      result = one.solveReduction();
    }
    ASSERT_FALSE(failed()) << logText();
    std::vector<RTElement> all = first;
    all.insert(all.end(), surplus.begin(), surplus.end());
    EXPECT_EQ(outcome(collection, index, all), applied(result, surplus));
  }

  // Each row through the collection's function. Rows without arguments call evaluate alone:
  // a call applies nothing then.
  void run(int collection, const std::vector<CallRow>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "row " << i << " expecting " << rows[i].expected);
      const std::vector<RTElement>& arguments = rows[i].arguments;
      expectOutcome(arguments.empty() ? evaluated(collection, rows[i].index, arguments)
                                      : outcome(collection, rows[i].index, arguments),
                    rows[i].expected);
    }
  }

  // Expected "!text": the call failed and its log holds text; otherwise the outcome itself.
  static void expectOutcome(const std::string& got, const std::string& expected) {
    if (!expected.empty() && expected[0] == '!') {
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got[0], '!') << got;
      EXPECT_NE(got.find(expected.substr(1)), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, expected);
    }
  }
};

