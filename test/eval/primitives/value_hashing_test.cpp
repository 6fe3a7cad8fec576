// Value hashing built-ins, the default hash type, and constants naming dangerous functions.
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <string>

#include "domains/creators.h"
#include "domains/hash_code.h"
#include "domains/primitives.h"
#include "domains/value_depth.h"
#include "eval/call_context.h"
#include "eval/packet.h"
#include "eval/primitives/dangerous_constants.h"
#include "general/crypto_hash.h"
#include "general/evaluation_regime.h"
#include "general/serialization/s_annotations.h"
#include "support/error_state.h"

namespace {

RTElement S(const std::string& s) { return Create::NewString(tarvo::basic_string<char>(s, tarvo::allocator())); }

// A free function, since setDefaultInTestMode has no fixture to call on. The vector starts with
// size 0, so it holds no uninitialised elements, and gets a copy of each argument because the
// elements of an initializer_list are const.
RTElement callIn(EvalContext& context, int collection, int index, std::initializer_list<RTElement> arguments) {
  RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  for (const RTElement& a : arguments) v.push_back(RTElement(a));
  CallContext c(context, Create::Primitive(collection, index), std::move(v), RTElement());
  FlagStack::FlagStackGuard scope;
  return c.solveReduction();
}

class ValueHashing : public ErrorStateTest {
 protected:
  Packet packet;
  EvalContext context{packet, true};
  RTElement call(int index, std::initializer_list<RTElement> arguments) { return callIn(context, 0, index, arguments); }
};

// The expected ids come from getHash called directly: 25 must match BL2B at version 1.0, and 24
// the type its metadata names.
TEST_F(ValueHashing, ValueIdIsTheContentHashUnderTheDefault) {
  const RTElement value = S("abc");
  const RTElement id = call(25, {value});
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  EXPECT_TRUE(id == Create::NewHashCode(value.getHash(HashCode::Metadata(HashType::BL2B, VersionNumber{1, 0}))));
  RTElement metadata = Create::NewImmutableDictionary(false);
  // No version is given, yet the expected hash is for 1.0, so 1.0 is what a missing version means.
  metadata = metadata.set(tarvo::basic_string<char>("hash_type", tarvo::allocator()), S("S256"));
  const RTElement custom = call(24, {value, metadata});
  EXPECT_TRUE(custom == Create::NewHashCode(value.getHash(HashCode::Metadata(HashType::S256, VersionNumber{1, 0}))));
  const RTElement shown = call(23, {custom});
  EXPECT_EQ(std::string(shown.Visualize(false).raw_data()).find("S256") != std::string::npos, true)
      << shown.Visualize(false).raw_data();
  call(8, {value});
  EXPECT_NE(logText().find("Parameter domain mismatch, expected BLINDED_DICTIONARY but found STRING"),
            std::string::npos);
}

RTElement entries(std::initializer_list<std::pair<const char*, RTElement>> items) {
  RTElement d = Create::NewImmutableDictionary(false);
  for (const auto& [key, value] : items) d = d.set(tarvo::basic_string<char>(key, tarvo::allocator()), value);
  return d;
}

// Metadata given to _value_id_custom, in each accepted form and each refused one; what
// _get_hash_code_metadata writes reads back to the same hash.
TEST_F(ValueHashing, MetadataFormsThroughTheBuiltIns) {
  // The rows that name no type expect byDefault, which is BL2B's hash only while the process
  // default is still BL2B.
  ASSERT_EQ(DefaultHashType::instance(), HashType::BL2B);
  const RTElement value = entries({{"k", Create::NewInteger(7LL)}});
  const RTElement byDefault = call(25, {value});
  const RTElement bySha = Create::NewHashCode(value.getHash(HashCode::Metadata(HashType::S256)));
  const RTElement I1 = Create::NewInteger(1LL);
  // Type and version may each be left out. The version is either the major number alone or a
  // dictionary with maj and an optional min; both spellings of 1 must give the same hash.
  const struct {
    const char* what;
    RTElement metadata;
    RTElement expected;
  } accepted[] = {
      {"empty", entries({}), byDefault},
      {"type only", entries({{"hash_type", S("BL2B")}}), byDefault},
      {"major only", entries({{"hash_shape_version", I1}}), byDefault},
      {"major in a dictionary", entries({{"hash_shape_version", entries({{"maj", I1}})}}), byDefault},
      {"both, S256", entries({{"hash_type", S("S256")}, {"hash_shape_version", entries({{"maj", I1}, {"min", Create::NewInteger(0LL)}})}}), bySha},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(call(24, {value, c.metadata}) == c.expected);
    EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
  }
  // Were the type ignored when hashing, the S256 row could still pass; this rules that out.
  EXPECT_FALSE(byDefault == bySha);

  // The written metadata: a dictionary of the type's name and {maj, min}.
  const RTElement meta = call(23, {bySha});
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
  const RTElement version = meta[S("hash_shape_version")];
  EXPECT_TRUE(meta[S("hash_type")] == S("S256"));
  EXPECT_EQ(version[S("maj")].getInteger(), 1);
  EXPECT_EQ(version[S("min")].getInteger(), 0);
  EXPECT_TRUE(call(24, {value, meta}) == bySha);
  EXPECT_TRUE(call(23, {byDefault})[S("hash_type")] == S("BL2B"));
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();

  // A type name has to match in case, and a minor version needs its major. CNST is a known name
  // but still refused, hence a different message from bl2b. 65537 is 0x10001: cut to 16 bits it
  // would be 1, an accepted version, so the range has to be checked before narrowing.
  const struct {
    const char* what;
    RTElement metadata;
    const char* message;
  } refused[] = {
      {"lower case", entries({{"hash_type", S("bl2b")}}), "Unrecognized hash type: \"bl2b\""},
      {"type as integer", entries({{"hash_type", Create::NewInteger(2LL)}}),
       "Invalid domain for 'hash_type'. Expected string, but observed INTEGER"},
      {"minor only", entries({{"hash_shape_version", entries({{"min", I1}})}}), "Major version not provided."},
      {"version 2", entries({{"hash_shape_version", Create::NewInteger(2LL)}}), "HasherCore: wrong version"},
      {"CNST", entries({{"hash_type", S("CNST")}}), "Invalid hash type."},
      {"version over 16 bits", entries({{"hash_shape_version", Create::NewInteger(65537LL)}}),
       "Hash shape version number out of range (0 to 65535): 65537"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    clearErrorState();
    EXPECT_TRUE(call(24, {value, c.metadata}).isNil());
    EXPECT_NE(logText().find(c.message), std::string::npos) << logText();
  }
  clearErrorState();
  call(23, {value});
  EXPECT_NE(logText().find("Parameter domain mismatch, expected HASH_CODE but found IMMUTABLE_DICTIONARY"),
            std::string::npos)
      << logText();
}

// In a child in test mode: the default changes process-wide, and CNST is refused.
[[noreturn]] void setDefaultInTestMode() {
  // Runs in the child started by EXPECT_EXIT, so the changed default dies with it and other tests
  // keep BL2B. There are no gtest assertions: results gather in ok, which becomes the exit status.
  EvaluationRegime::TestMode(1);
  Packet packet;
  EvalContext context(packet, true);
  bool ok = true;
  const RTElement before = callIn(context, 0, 25, {S("abc")});
  callIn(context, 13, 0, {S("S256")});
  ok = ok && !FlagStack::instance().m_errorPending && DefaultHashType::instance() == HashType::S256;
  const RTElement after = callIn(context, 0, 25, {S("abc")});
  ok = ok && !(before == after) && callIn(context, 0, 23, {after})[S("hash_type")] == S("S256");
  callIn(context, 13, 0, {S("s256")});
  // A name in the wrong case must fail with this one line and leave S256 in force. The log is
  // compared whole, not searched, so it has to be empty beforehand; hence the clearing before the
  // CNST call.
  ok = ok && std::string(LogAccumulator::current().text()) ==
                 "EVAL_ERROR: Unrecognized hash type: \"s256\"\n" &&
       DefaultHashType::instance() == HashType::S256;
  clearErrorState();
  callIn(context, 13, 0, {S("CNST")});
  ok = ok && std::string(LogAccumulator::current().text()) ==
                 "<NO LOCATION> EVAL_ERROR: Hash type CNST cannot be the default\n" &&
       DefaultHashType::instance() == HashType::S256;
  // _exit ends the child without running static destructors or exit handlers, so the status
  // depends on ok alone.
  _exit(ok ? 0 : 1);
}

TEST(DefaultHashType, SetOnlyInTestModeAndNeverToCnst) {
  // In this style the child re-runs the test binary up to the death test rather than continuing
  // from a bare fork, so it starts with fresh globals and no missing threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(setDefaultInTestMode(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ValueHashing, ConstantsNamingDangerousFunctionsAreFoundAtAnyDepth) {
  RTElement inner = Create::NewImmutableDictionary(false);
  inner = inner.set(tarvo::basic_string<char>("f", tarvo::allocator()), Create::Primitive(7, 1));
  RTElement outer = Create::NewImmutableDictionary(false);
  outer = outer.set(tarvo::basic_string<char>("nested", tarvo::allocator()), inner);
  EXPECT_TRUE(containsDangerousPrimitive(Create::Primitive(7, 0)));
  EXPECT_TRUE(containsDangerousPrimitive(outer));
  EXPECT_FALSE(containsDangerousPrimitive(Create::Primitive(0, 27)));
  RTElement keyed = Create::NewImmutableDictionary(false);
  // Here the function is a key and the value is a plain True, so a search of values alone would
  // miss it.
  keyed = keyed.set(Create::Primitive(7, 1), RTElement::True());
  EXPECT_TRUE(containsDangerousPrimitive(keyed));
  // Deep nesting is walked without native recursion.
  RTElement deep = Create::Primitive(7, 1);
  // Puts the one dangerous primitive at the bottom of kMaxValueDepth nested dictionaries, so
  // finding it means the walk reached the last level.
  for (int i = 0; i < tarvo::kMaxValueDepth; ++i) {
    RTElement d = Create::NewImmutableDictionary(false);
    deep = d.set(tarvo::basic_string<char>("d", tarvo::allocator()), deep);
  }
  EXPECT_TRUE(containsDangerousPrimitive(deep));
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
}

}  // namespace

namespace {

std::string blake2bHex(const std::string& bytes) {
  // Unkeyed BLAKE2b with a 32-byte digest. The hex is in upper case, as in the tree texts: byte
  // 0xAB becomes "AB".
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     nullptr, 0);
  std::string hex;
  for (unsigned char b : digest) hex += "0123456789ABCDEF"[b >> 4], hex += "0123456789ABCDEF"[b & 15];
  return hex;
}
std::string raw(const std::string& hex) {
  std::string out;
  // Two digits give one byte, in either case, so blake2bHex's output can be fed to the next level;
  // a lone last digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The annotated hashing of a value, line by line; every level's digest is assembled here
// from the bytes it is fed, and the top one is the value's _value_id.
TEST_F(ValueHashing, HashTreeShowsEveryLevelWithItsDigest) {
  ASSERT_GE(sodium_init(), 0);
  // Id 4 as four bytes, lowest first, then the value 5 as eight.
  const std::string integerTop = blake2bHex(raw("04000000" "0500000000000000"));
  // The inner level: Signed as one byte, Size as four, then the letters ab. The fsz line of the
  // tree adds no bytes.
  const std::string text = blake2bHex(raw("01" "04000000" "6162"));
  // The outer level is Id 5 and the inner digest as 32 raw bytes, not as hex: 36 bytes in all. A
  // changed letter therefore changes both digests.
  const std::string stringTop = blake2bHex(raw("05000000" + text));
  const struct {
    const char* name;
    RTElement value;
    std::string top;
    std::string tree;
  } cases[] = {
      {"integer", Create::NewInteger(5LL), integerTop,
       "|--Top==[BL2B]==" + integerTop +
           "\n"
           "   |Id=4\n"
           "   |--{{Data\n"
           "      |Value=5\n"
           "      |}}\n"},
      {"string", S("ab"), stringTop,
       "|--Top==[BL2B]==" + stringTop +
           "\n"
           "   |Id=5\n"
           "   |--{{Data\n"
           "      |--Value==[BL2B]==" + text +
           "\n"
           "      |  |Signed=1\n"
           "      |  |Size=4\n"
           "      |  |StringData.fsz=2\n"
           "      |  |StringData.hex=6162\n"
           "      |\n"
           "      |}}\n"},
  };
  // The built-in has to leave annotation as it found it, off; this and the check after each case
  // pin that.
  ASSERT_FALSE(AnnotationHolder::isEnabled());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RTElement tree = call(9, {c.value});
    ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();
    const tarvo::basic_string<char> shown = tree.Visualize(false);
    EXPECT_EQ(std::string(shown.raw_data(), shown.length().v()), c.tree);
    const tarvo::basic_string<char> id = call(25, {c.value}).Visualize(false);
    // The digest at the top of the tree is the one 25 gives, so annotating does not alter the
    // hash.
    EXPECT_EQ(std::string(id.raw_data(), id.length().v()), "0x" + c.top);
    EXPECT_FALSE(AnnotationHolder::isEnabled());
  }
}

}  // namespace
