// A key passed in a slot that is not its own is refused without being quoted: a message
// names a text by its domain and size, whatever built-in or check refuses it. Only the
// functions whose job is to print their argument print it.
#include <string>
#include <vector>

#include "crypto_call.h"
#include "domains/utf8.h"
#include "support/sent_names.h"

namespace {

// BIP32 test vector 1: the master's private key and its extended text.
constexpr const char* kKeyHex = "e8f32e723decf4051aefac8e2c93c9c5b214313817cdb01a1494b917c8436b35";
constexpr int kBinaryToHashCode = 6;  // in collection 3
constexpr const char* kXprv =
    "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuG"
    "BxrMPHi";

class SecretsInMessages : public CryptoCall {
 protected:
  // Whether the log holds the key in any form a message could have given it: any 8 hex
  // digits of the key past its first 4 bytes (a hash code made of it may show those), in
  // either case, or 16 characters of the xprv past its prefix.
  static bool quotes(const std::string& log) {
    std::string upper = kKeyHex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string lower = kKeyHex, xprv = kXprv;
    for (size_t i = 8; i + 8 <= lower.size(); ++i)
      if (log.find(lower.substr(i, 8)) != std::string::npos || log.find(upper.substr(i, 8)) != std::string::npos)
        return true;
    for (size_t i = 4; i + 16 <= xprv.size(); ++i)
      if (log.find(xprv.substr(i, 16)) != std::string::npos) return true;
    return false;
  }
};

TEST_F(SecretsInMessages, AKeyInAWrongSlotIsNamedByDomainAndSize) {
  const RTElement key = BinHex(kKeyHex), xprv = Str(kXprv);
  const RTElement utf8Key =
      Create::NewUTF8(tarvo::utf8_string(tarvo::basic_string<char>(kXprv, tarvo::allocator())));
  const RTElement seed = Bin(std::string(64, '\x01'));
  RTElement hashMetadata = Create::NewImmutableDictionary(false);
  hashMetadata = D_ImmutableDictionary::immutableAdd(hashMetadata, Str("hash_shape_version"), xprv);
  RTElement holder = Create::NewImmutableDictionary(false);
  holder = D_ImmutableDictionary::immutableAdd(holder, Str("key"), xprv);
  const RTElement keyAsHash = call(3, kBinaryToHashCode, {key});
  ASSERT_FALSE(failed()) << logText();
  const struct {
    const char* what;
    int collection, index;
    std::vector<RTElement> arguments;
    std::string message;
  } cases[] = {
      {"private key as the network of _eth_extended_root_key_from_seed",
       6,
       6,
       {seed, key},
       "getInteger() - requires an integer domain, but have BINARY instead (BINARY of 32 bytes)"},
      {"xprv as the network",
       6,
       6,
       {seed, xprv},
       "getInteger() - requires an integer domain, but have STRING instead (STRING of 111 bytes)"},
      {"xprv as UTF8 as the network",
       6,
       6,
       {seed, utf8Key},
       "getInteger() - requires an integer domain, but have UTF8 instead (UTF8 of 111 bytes)"},
      {"a dictionary holding the xprv as the network",
       6,
       6,
       {seed, holder},
       "but have IMMUTABLE_DICTIONARY instead (IMMUTABLE_DICTIONARY of 1 entry)"},
      {"the key made a hash code, as the network",
       6,
       6,
       {seed, keyAsHash},
       "getInteger() - requires an integer domain, but have HASH_CODE instead (HASH_CODE 0xE8F32E72...)"},
      {"private key as the chain of _eth_sign",
       6,
       13,
       {key, Create::NewImmutableDictionary(false), key},
       "getInteger() - requires an integer domain, but have BINARY instead (BINARY of 32 bytes)"},
      {"xprv as the chain of _eth_sign",
       6,
       13,
       {key, Create::NewImmutableDictionary(false), xprv},
       "but have STRING instead (STRING of 111 bytes)"},
      {"xprv in the key slot of _eth_sign",
       6,
       13,
       {xprv, Create::NewImmutableDictionary(false), RTElement()},
       "Parameter domain mismatch, expected BINARY but found STRING"},
      {"private key as the extended key of _eth_derive_private_key",
       6,
       10,
       {key, Create::NewImmutableDictionary(true), Create::NewInteger(0)},
       "Parameter #1 must be of domain STRING but found BINARY instead (argument value is BINARY of 32 "
       "bytes)"},
      {"xprv as the flag of _eth_derive_private_key",
       6,
       10,
       {xprv, Create::NewImmutableDictionary(true), xprv},
       "Parameter #3 must be of domain INTEGER but found STRING instead (argument value is STRING of 111 "
       "bytes)"},
      {"xprv to _str_to_number", 5, 2, {xprv}, "Invalid string STRING of 111 bytes to convert to number"},
      {"xprv as the hash shape version",
       0,
       24,
       {Create::NewInteger(1), hashMetadata},
       "Invalid domain for 'hash_shape_version'. Expected either INTEGER or IMMUTABLE_DICTIONARY, but observed "
       "STRING"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clearErrorState();
    EXPECT_TRUE(call(c.collection, c.index, c.arguments).isNil());
    EXPECT_TRUE(failed());
    EXPECT_TRUE(logged(c.message)) << logText();
    EXPECT_FALSE(quotes(logText())) << logText();
  }
}

// A name that says what to run or set (a limit parameter, a hash type) is shown as sent,
// quoted and escaped, cut at 64 bytes; the values beside it, a key among them, are not.
TEST_F(SecretsInMessages, IdentifiersAreShownAndTheValuesBesideThemAreNot) {
  const RTElement key = BinHex(kKeyHex), xprv = Str(kXprv);
  const auto one = [](const std::string& k, const RTElement& v) {
    return D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false), Str(k), v);
  };
  for (const SentName& n : sentNames("size")) {
    SCOPED_TRACE(n.what);
    clearErrorState();
    RTElement metadata = one("hash_type", Str(n.name));
    metadata = D_ImmutableDictionary::immutableAdd(metadata, Str("hash_shape_version"), xprv);
    const struct {
      const char* what;
      int collection, index;
      std::vector<RTElement> arguments;
      std::string message;
    } sites[] = {
        {"_to_json_with_limits, the key converted", 9, 1, {one(n.name, Create::NewInteger(1)), key},
         "Unknown limit parameter " + n.shown},
        {"_to_json_with_limits, the xprv as the limit", 9, 1, {one(n.name, xprv), Create::NewInteger(1)},
         "Unknown limit parameter " + n.shown},
        {"_from_json_with_limits, the xprv as the text", 9, 4, {one(n.name, Create::NewInteger(1)), xprv},
         "Unknown limit parameter " + n.shown},
        {"_value_id_custom, the key hashed, the xprv as the version", 0, 24, {key, metadata},
         "Unrecognized hash type: " + n.shown},
    };
    for (const auto& s : sites) {
      SCOPED_TRACE(s.what);
      EXPECT_TRUE(call(s.collection, s.index, s.arguments).isNil());
      EXPECT_TRUE(logged("EVAL_ERROR: " + s.message + "\n")) << logText();
      EXPECT_FALSE(quotes(logText())) << logText();
      clearErrorState();
    }
  }
}

// Functions that print their argument keep doing so: the program asked for that text.
TEST_F(SecretsInMessages, AbortingWithATextStillPrintsIt) {
  EXPECT_TRUE(call(0, 28, {Str(kXprv)}).isNil());
  EXPECT_TRUE(logged(kXprv)) << logText();
}

}  // namespace
