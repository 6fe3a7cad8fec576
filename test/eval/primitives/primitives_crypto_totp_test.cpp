// TOTP built-ins: the RFC 6238 and RFC 4226 vectors, keys from the packet's entropy, and
// the guards of both functions.
#include <string>
#include <vector>

#include "cryptography/totp.h"
#include "crypto_call.h"
#include "eval/random_generator.h"

namespace {

// Checks the TOTP key maker and the code maker, both separately and chained. Codes are compared
// with published vectors and with the C++ routine; keys are drawn from entropy that a test must
// first put into the packet. Both functions speak through a dictionary of seckey, digits, period
// and algorithm, so what the key maker returns can be passed straight to the code maker. Tests of
// refusals clear the error state before each case and then look for a part of the expected
// message.
enum Index { kKey = 3, kCode = 4 };

void giveEntropy(Packet& packet, unsigned char seed) {
  unsigned char bytes[256];
  // The sum wraps modulo 256, so each byte value occurs once and the seed sets the starting point:
  // seed 3 starts at 93 and passes 255 to 0 at i = 163.
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<unsigned char>(seed * 31 + i);
  CarryEntropy carry(bytes, sizeof bytes);
  packet.initEntropyBuffer(carry);
}

tarvo::basic_string<char> text(const std::string& s) { return tarvo::basic_string<char>(s, tarvo::allocator()); }

// A dictionary of STRING keys.
RTElement Dict(std::initializer_list<std::pair<std::string, RTElement>> entries) {
  RTElement d = Create::NewImmutableDictionary(false);
  // set returns the changed dictionary and leaves the old one alone, hence the assignment.
  for (const auto& [k, v] : entries) d = d.set(text(k), v);
  return d;
}
RTElement Int(long long v) { return Create::NewInteger(v); }

// Builds exactly the four entries that the code function demands. The numbers are wide so that
// cases can go below zero and beyond 32 bits.
RTElement parameters(const std::string& key, long long digits, long long period, const std::string& algorithm) {
  return Dict({{"seckey", Bin(key)}, {"digits", Int(digits)}, {"period", Int(period)}, {"algorithm", Str(algorithm)}});
}

class Totp : public CryptoCall {
 protected:
  // The time is in seconds from 1970, with the nanoseconds as a separate part.
  RTElement code(const RTElement& params, long seconds, int nanoseconds = 0) {
    return call(10, kCode, {params, Create::NewTime(seconds, nanoseconds)});
  }
  RTElement key(const RTElement& options) { return call(10, kKey, {options}); }
};

// RFC 6238, Appendix B: 8 digits, 30 s, the appendix's ASCII keys of 20, 32 and 64 bytes.
TEST_F(Totp, Rfc6238AppendixB) {
  // Repeating these ten digits gives each key its length: twice for 20 bytes, three times and "12"
  // for 32, six times and "1234" for 64. These are the digest sizes of the three hashes.
  const std::string seed = "1234567890";
  const struct {
    const char* algorithm;
    std::string key;
  } keys[] = {{"SHA1", (seed + seed)},
              {"SHA256", seed + seed + seed + "12"},
              {"SHA512", seed + seed + seed + seed + seed + seed + "1234"}};
  const struct {
    // The last row, 20000000000, needs more than 32 bits, so it also shows that the time is not
    // cut on its way to the counter.
    long time;
    // The codes stand in the order of keys, so one index selects both. They are kept as text
    // because a leading zero, as in 07081804, is part of the code.
    const char* codes[3];
  } rows[] = {
      {59, {"94287082", "46119246", "90693936"}},
      {1111111109, {"07081804", "68084774", "25091201"}},
      {1111111111, {"14050471", "67062674", "99943326"}},
      {1234567890, {"89005924", "91819424", "93441116"}},
      {2000000000, {"69279037", "90698825", "38618901"}},
      {20000000000, {"65353130", "77737706", "47863826"}},
  };
  for (const auto& row : rows) {
    for (int a = 0; a < 3; ++a) {
      SCOPED_TRACE(std::to_string(row.time) + " " + keys[a].algorithm);
      const RTElement params = parameters(keys[a].key, 8, 30, keys[a].algorithm);
      EXPECT_EQ(textOfValue(code(params, row.time)), row.codes[a]) << logText();
      // The nanoseconds do not count.
      EXPECT_EQ(textOfValue(code(params, row.time, 999999999)), row.codes[a]);
    }
  }
  EXPECT_FALSE(failed()) << logText();
}

// RFC 4226, Appendix D: HOTP with SHA-1 and 6 digits, the counter being time / period.
TEST_F(Totp, Rfc4226AppendixD) {
  const char* codes[] = {"755224", "287082", "359152", "969429", "338314",
                         "254676", "287922", "162583", "399871", "520489"};
  const RTElement params = parameters("12345678901234567890", 6, 30, "SHA1");
  for (long count = 0; count < 10; ++count) {
    EXPECT_EQ(textOfValue(code(params, count * 30)), codes[count]) << count;
    // The last second of a period must give the same code as its first: for count 1, times 30 and
    // 59 both divide to counter 1.
    EXPECT_EQ(textOfValue(code(params, count * 30 + 29)), codes[count]) << count;
  }
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(Totp, CodesAreTheRoutinesForEveryDigitCount) {
  const std::string k = "some key";
  // The length is written out as 8 and has to match the key text above it.
  const tarvo::basic_string<unsigned char> bytes(reinterpret_cast<const unsigned char*>(k.data()),
                                                 tarvo::int_e<unsigned int>(8u), tarvo::allocator());
  // This is the full range of digit counts accepted. A 31-bit number has at most ten digits
  // (2147483647), so a code of 16 must begin with six zeros.
  for (unsigned digits = 1; digits <= 16; ++digits) {
    // A period other than the usual 30 shows that the parameter reaches the routine: 1700000000 /
    // 45 gives counter 37777777.
    const tarvo::basic_string<char> expected = totp::generate_totp_code(totp::TOTP_SHA256, bytes, 1700000000, digits, 45);
    const std::string got = textOfValue(code(parameters(k, digits, 45, "SHA256"), 1700000000));
    EXPECT_EQ(got, std::string(expected.raw_data(), expected.length().v()));
    EXPECT_EQ(got.size(), digits);
  }
  // Ten digits and more give the whole 31-bit number, padded.
  EXPECT_EQ(textOfValue(code(parameters(k, 16, 45, "SHA256"), 1700000000)).substr(0, 6), "000000");
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(Totp, KeysComeFromThePacketsEntropy) {
  // Entropy has to be in the packet before the first key is asked for, or the call fails.
  giveEntropy(packet, 3);
  // Nil and an empty dictionary both mean the defaults, including a key of 32 bytes.
  for (const RTElement& options : {RTElement(), Create::NewImmutableDictionary(false)}) {
    const RTElement made = key(options);
    ASSERT_FALSE(failed()) << logText();
    EXPECT_EQ(D_ImmutableDictionary::size(made), 4u);
    EXPECT_EQ(made[text("digits")].getInteger(), 6);
    EXPECT_EQ(made[text("period")].getInteger(), 30);
    EXPECT_EQ(textOfValue(made[text("algorithm")]), "SHA1");
    EXPECT_EQ(bytesOfValue(made[text("seckey")]).size(), 32u);
    // What the key function makes, the code function takes.
    EXPECT_EQ(textOfValue(code(made, 1000)).size(), 6u);
  }
  // The loop above has drawn two keys already, so a and b are the third and fourth draws from this
  // packet. The replay below depends on that count.
  const std::string a = bytesOfValue(key(RTElement())[text("seckey")]);
  const std::string b = bytesOfValue(key(RTElement())[text("seckey")]);
  EXPECT_NE(a, b);

  // The same entropy on a fresh packet draws the same keys.
  Packet replay;
  EvalContext replayContext{replay, true};
  giveEntropy(replay, 3);
  std::vector<std::string> again;
  // The first two draws are needed just to bring the replay to the point where a and b were made.
  for (int i = 0; i < 4; ++i) {
    RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    v.push_back(RTElement());
    // The call is put together by hand so that it runs in the replay's context and draws from the
    // replay's packet, not from the fixture's.
    CallContext c(replayContext, Create::Primitive(10, kKey), std::move(v), RTElement());
    FlagStack::FlagStackGuard scope;
    again.push_back(bytesOfValue(c.solveReduction()[text("seckey")]));
  }
  EXPECT_EQ(again[2], a);
  EXPECT_EQ(again[3], b);

  // Every accepted option shape gives a dictionary the code function takes.
  const RTElement options = Dict({{"digits", Int(16)}, {"period", Int(-30)}, {"key_length", Int(8)}, {"algorithm", Str("SHA512")}});
  const RTElement made = key(options);
  ASSERT_FALSE(failed()) << logText();
  EXPECT_EQ(made[text("digits")].getInteger(), 16);
  // The period is kept as an unsigned 32-bit number, so -30 becomes 4294967296 - 30.
  EXPECT_EQ(made[text("period")].getInteger(), 4294967266LL);
  // key_length counts bits: 8 gives one byte, and the largest value, 4096, gives 512.
  EXPECT_EQ(bytesOfValue(made[text("seckey")]).size(), 1u);
  EXPECT_EQ(textOfValue(code(made, 1)).size(), 16u);
  EXPECT_EQ(bytesOfValue(key(Dict({{"key_length", Int(0)}}))[text("seckey")]).size(), 0u);
  EXPECT_EQ(bytesOfValue(key(Dict({{"key_length", Int(4096)}}))[text("seckey")]).size(), 512u);
  // The low 32 bits are what count, so 2^32 + 6 is read as 6.
  EXPECT_EQ(key(Dict({{"digits", Int((1LL << 32) + 6)}}))[text("digits")].getInteger(), 6);
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(Totp, KeyOptionsAreCheckedInOrder) {
  // Numbers are cut to 32 bits before they are checked, so digits -1 is reported as 4294967295 and
  // a period of 2^32 counts as zero. 2^32 - 8 is divisible by 8 and so gets as far as the upper
  // limit. The row with an unknown key and a text value for digits shows that names are checked
  // before values.
  const struct {
    const char* what;
    RTElement options;
    const char* message;
  } cases[] = {
      {"integer", Int(5), "Invalid argument domain. Expected IMMUTABLE DICTIONARY or NIL, but obtained: INTEGER"},
      {"key 5", Create::NewImmutableDictionary(false).set(Int(5), Int(1)),
       "Invalid key domain in the TOTP parameters dictionary. Expected STRING, but obtained: INTEGER"},
      {"lower-case name", Dict({{"Digits", Int(6)}}),
       "Invalid key value in the TOTP parameters dictionary. Expected either one of [\"digits\", \"period\", "
       "\"key_length\", \"algorithm\"], but obtained: STRING of 6 bytes"},
      {"unknown key before a bad value", Dict({{"digits", Str("6")}, {"extra", Int(1)}}), "but obtained: STRING of 5 bytes"},
      {"digits as text", Dict({{"digits", Str("6")}}),
       "Invalid value domain of the digits parameter. Expected INTEGER, but obtained: STRING"},
      {"period as binary", Dict({{"period", Bin("")}}),
       "Invalid value domain of the period parameter. Expected INTEGER, but obtained: BINARY"},
      {"key_length as text", Dict({{"key_length", Str("8")}}),
       "Invalid value domain of the key_length parameter. Expected INTEGER, but obtained: STRING"},
      {"algorithm as integer", Dict({{"algorithm", Int(1)}}),
       "Invalid value domain of the algorithm parameter. Expected STRING, but obtained: INTEGER"},
      {"digits 0", Dict({{"digits", Int(0)}}), "Length of TOTP code should be within the range [1-16]. Obtained length: 0"},
      {"digits 17", Dict({{"digits", Int(17)}}), "Obtained length: 17"},
      {"digits -1", Dict({{"digits", Int(-1)}}), "Obtained length: 4294967295"},
      {"period 0", Dict({{"period", Int(0)}}), "Time period can't be zero."},
      {"period 2^32", Dict({{"period", Int(1LL << 32)}}), "Time period can't be zero."},
      {"key_length 100", Dict({{"key_length", Int(100)}}), "Invalid length of TOTP key. 100 is not divisible by 8."},
      {"key_length 4104", Dict({{"key_length", Int(4104)}}), "Invalid length of TOTP key. 4104 is above 4096."},
      {"key_length 2^32 - 8", Dict({{"key_length", Int(4294967288LL)}}),
       "Invalid length of TOTP key. 4294967288 is above 4096."},
      {"sha1", Dict({{"algorithm", Str("sha1")}}),
       "Invalid hash algorithm. Expected one of [SHA1, SHA256, SHA512], but obtained: sha1"},
  };
  // With entropy present, a refusal can be put down to the options and not to a lack of random
  // bytes.
  giveEntropy(packet, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clearErrorState();
    EXPECT_TRUE(key(c.options).isNil());
    EXPECT_TRUE(failed());
    EXPECT_TRUE(logged(c.message)) << logText();
  }
  // A long name is shown cut short, as every name in a message is.
  clearErrorState();
  EXPECT_TRUE(key(Dict({{"algorithm", Str(std::string(100 << 10, 'S'))}})).isNil());
  // The name has 102400 bytes, of which 64 may appear. The output on failure is cut as well, to
  // keep the log readable.
  EXPECT_TRUE(logged("but obtained: " + std::string(64, 'S') + "...")) << logText().substr(0, 300);
  EXPECT_FALSE(logged(std::string(65, 'S')));
}

TEST_F(Totp, AKeyNeedsEntropyEvenForNoBytes) {
  // No entropy is given in this test. The second case asks for a key of no bytes and must still be
  // refused.
  for (const RTElement& options : {RTElement(), Dict({{"key_length", Int(0)}})}) {
    clearErrorState();
    EXPECT_TRUE(key(options).isNil());
    EXPECT_TRUE(logged("Requesting secure entropy when none was supplied in this transaction")) << logText();
  }
}

TEST_F(Totp, CodeParametersAndTimesAreChecked) {
  const std::string k = "12345678901234567890";
  // The rows derive their dictionaries from this one, changing what they test. Setting an entry to
  // nil removes it, which is how a row gets three entries.
  const RTElement good = parameters(k, 6, 30, "SHA1");
  // The row without digits adds another entry to keep the count at four; otherwise the count check
  // would answer first. Half a second before 1970 is written as second -1 plus 500000000
  // nanoseconds, so the sign of the seconds decides.
  const struct {
    const char* what;
    RTElement params;
    long seconds;
    int nanoseconds;
    const char* message;
  } cases[] = {
      {"five entries", good.set(text("extra"), Int(1)), 0, 0,
       "Invalid number of field in the TOTP parameters dictionary. Expected: 4, actual: 5"},
      {"three entries", good.set(text("digits"), RTElement()), 0, 0, "Expected: 4, actual: 3"},
      {"seckey as text", good.set(text("seckey"), Str(k)), 0, 0, "Invalid value domain for the \"seckey\" TOTP parameter"},
      {"digits missing", good.set(text("digits"), RTElement()).set(text("other"), Int(6)), 0, 0,
       "Invalid value domain for the \"digits\" TOTP parameter"},
      {"period as text", good.set(text("period"), Str("30")), 0, 0,
       "Invalid value domain for the \"period\" TOTP parameter"},
      {"algorithm as binary", good.set(text("algorithm"), Bin("SHA1")), 0, 0,
       "Invalid value domain for the \"algorithm\" TOTP parameter"},
      {"MD5", parameters(k, 6, 30, "MD5"), 0, 0, "Internal error: invalid hash algorithm obtained."},
      {"digits 0", parameters(k, 0, 30, "SHA1"), 0, 0, "Length of TOTP code should be within the range [1-16]"},
      {"digits 17", parameters(k, 17, 30, "SHA1"), 0, 0, "Obtained length: 17"},
      {"digits 2^32 - 1", parameters(k, -1, 30, "SHA1"), 0, 0, "Obtained length: 4294967295"},
      {"period 0", parameters(k, 6, 0, "SHA1"), 0, 0, "Time period can't be zero."},
      {"period 2^32", parameters(k, 6, 1LL << 32, "SHA1"), 0, 0, "Time period can't be zero."},
      {"one second before 1970", good, -1, 0, "TOTP time before 1970-01-01 is not supported"},
      {"half a second before 1970", good, -1, 500000000, "TOTP time before 1970-01-01 is not supported"},
      {"year 1", good, -62135596800L, 0, "TOTP time before 1970-01-01 is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clearErrorState();
    EXPECT_TRUE(code(c.params, c.seconds, c.nanoseconds).isNil());
    EXPECT_TRUE(failed());
    EXPECT_TRUE(logged(c.message)) << logText();
  }
  clearErrorState();
  // Time 0 is the earliest accepted and gives counter 0, the first RFC 4226 code. It also shows
  // that the unchanged parameters work.
  EXPECT_EQ(textOfValue(code(good, 0)), "755224");
  // Each pair has one argument of a wrong domain, so each message can be traced to its position.
  const RTElement wrong[][2] = {{Int(1), Create::NewTime(0, 0)}, {good, Int(0)}};
  const char* messages[] = {"expected IMMUTABLE_DICTIONARY but found INTEGER", "expected TIME but found INTEGER"};
  for (int i = 0; i < 2; ++i) {
    clearErrorState();
    EXPECT_TRUE(call(10, kCode, {wrong[i][0], wrong[i][1]}).isNil());
    EXPECT_TRUE(logged(messages[i])) << logText();
  }
  clearErrorState();
  EXPECT_TRUE(call(10, kCode, {good}).isNil());
  EXPECT_TRUE(logged("Not enough parameters, must be 2")) << logText();
}

}  // namespace
